// TdlgProfileTextEditor: the dialog in which one text field of a profile is
// edited at length, with its character counter, word counter, bad-character
// and spelling marks and an HTML preview; and the same dialog as the editor
// of a product's category list. The rules it applies are in
// unitProfileTextRules.h.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QSyntaxHighlighter>
#include <QTextEdit>
#include <memory>
#include <string>

#include "base/controls/TBYButtons.h"
#include "base/controls/TBYControls.h"
#include "desktop/editors/dialogs/unitProfileTextRules.h"

class TdlgProfileTextEditor;
class TProduct;

// Marks one paragraph of the text box at a time: a keystroke re-marks only
// the paragraph it changed, which keeps a long licence text responsive.
class TProfileTextMarker : public QSyntaxHighlighter {
public:
    // Dialog is borrowed; it owns the marker.
    TProfileTextMarker(QTextDocument* Document, TdlgProfileTextEditor* Dialog);

protected:
    void highlightBlock(const QString& Text) override;

private:
    TdlgProfileTextEditor* FDialog;
};

class TdlgProfileTextEditor : public QDialog {
public:
    explicit TdlgProfileTextEditor(QWidget* Owner = nullptr);
    ~TdlgProfileTextEditor() override;

    TTBYPanel* pnlTop;
    QLabel* lTabCaption;
    QLabel* imTabCaption;
    QLabel* lMessageText;
    QTextEdit* editText;
    QWidget* pnlCategories;
    QListWidget* lbCategories;
    QComboBox* cbCategories;
    TTBYButton *btnAddCategory, *btnDelCategory, *btnUp, *btnDown;
    QLabel *labMaxLength, *labCharsLeft, *labWordsCount;
    TTBYButton *btnOK, *btnCancel, *btnPreviewAsHTML;

    // The state of one run.
    std::string FieldName, Description;
    int CounterMax = 0;
    int MaxLength = 0;  // what the box takes; 0 or less: no limit
    bool MultiLine = true;
    bool CheckNonAscii = false;
    bool CheckControlChars = false;
    bool ShowWordCounter = false;
    bool ForceMemo = false;
    bool Accepted = false;

    // Puts Text (UTF-8, CR LF line breaks) into the box without a refresh.
    void SetText(const std::string& Text);
    // The box's text, UTF-8 with CR LF line breaks.
    std::string Text() const;

    void pnlTopResize();
    // The refresh the box's changes run (see the rules' file).
    void DescChange();
    void btnOKClick();
    void btnCancelClick();
    void btnPreviewAsHTMLClick();
    void lbCategoriesClick();
    void btnAddCategoryClick();
    void btnDelCategoryClick();
    void btnUpClick();
    void btnDownClick();
    // Ctrl+Q: selects the first bad character.
    void SelectFirstBadChar();

    // The marks the box shows now (the marker's result), in text order.
    std::vector<TTextMark> Marks() const;
    TSpellingCache& Spelling() { return *FSpelling; }
    // Spelling is checked with the non-ASCII check; Checker replaces the
    // program's spell checker (a test's, or none).
    void SetSpellChecker(std::function<bool(const std::string&)> Checker);

protected:
    void changeEvent(QEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    void ContentsChange(int Position, int Removed, int Added);
    void PlaceCounters();
    std::unique_ptr<TSpellingCache> FSpelling;
    TProfileTextMarker* FMarker;
    bool FRefreshing = false;
    bool FHadSpelling = false;
    friend class TProfileTextMarker;
};

// Edits Text in the dialog; true (and Text changed) when OK closed it.
bool EditProfileText(QWidget* Owner, const std::string& Caption, const std::string& Description,
                     int HardLimit, bool CheckControlChars, bool ShowPreview, bool ShowWordCounter,
                     bool CheckNonAscii, std::string& Text, bool ForceMemo, bool MultiLine,
                     int CounterMax, const std::string& FieldName);
// Edits the product's "Program_Info/Program_Categories" as a list; true when
// OK closed the dialog with a list that differs from the stored one.
bool EditProfileCategories(QWidget* Owner, const std::string& Caption,
                           const std::string& Description, TProduct* Profile,
                           const std::string& FieldName);
