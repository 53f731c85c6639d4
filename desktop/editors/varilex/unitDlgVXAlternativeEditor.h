// The editor of one Varilex alternative value: characters left, the text
// spinning syntax checked while typing, marks on characters that do not
// belong in the field and on unknown English words, and the site of a
// by-site alternative.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QTextEdit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/controls/TBYButtons.h"
#include "base/unitOptionsList.h"
#include "desktop/editors/dialogs/unitProfileTextRules.h"

// An unmatched brace of a spinning text: the message and the 1-based
// positions of the braces at fault; an empty message when they match.
struct TBracketCheck {
    std::string Message;
    std::vector<int> Positions;
};
TBracketCheck CheckSpinBrackets(const std::u16string& Text);
// The warning shown for a spinning error code (0: none).
std::string SpinWarningText(int Code, const TBracketCheck& Brackets);
// "Edit  \"Name\"" with the site and language part.
std::string AlternativeEditorCaption(const std::string& FieldName, bool BySite,
                                     const TOptionsList& Sites, const std::string& SiteUIN,
                                     const std::string& Language);
// The spinning error code of a text: 0 unless it holds both "{" and "}".
int SpinCodeOf(const std::u16string& Text);

class TdlgVXAlternativeEditor : public QDialog {
public:
    explicit TdlgVXAlternativeEditor(QWidget* Parent = nullptr);

    QWidget* pnlSite;
    TTBYButton* btnSelectSite;
    QLabel* labSiteName;
    QLabel* labValue;
    QTextEdit* editValue;
    QLabel* lbChar;
    QLabel* labWarning;
    TTBYButton* btnOk;
    TTBYButton* btnCancel;

    // Single-line values lose their line breaks (the Part's Tag 100).
    bool SingleLine = true;
    std::string FieldName;
    bool BySite = false;
    TOptionsList Sites;
    std::string SiteUIN;
    std::string Language;
    int32_t MaxLength = 0;
    std::u16string OriginalValue;
    bool MarkNonASCII = false;
    bool MarkControl = false;
    bool Accepted = false;

    void UpdateCaption();
    // The check that runs while the user types.
    void editValueChange();
    void btnOkClick();
    void btnSelectSiteClick();
    // Whether the dialog may close now (FormCloseQuery).
    bool CanClose();
    std::u16string Text() const;
    // Spelling is marked with the non-ASCII marks; Checker replaces the
    // program's spell checker (an empty one marks nothing).
    void SetSpellChecker(std::function<bool(const std::string&)> Checker);

protected:
    void showEvent(QShowEvent* e) override;
    void done(int r) override;
    void changeEvent(QEvent* e) override;

private:
    // Each word is asked once per dialog, however often the text is checked.
    std::unique_ptr<TSpellingCache> FSpelling;
    bool FChecking = false;
    bool FActivated = false;
};

bool EditAlternativeValue(QWidget* Owner, const std::string& FieldName, bool BySite,
                          bool MarkControl, bool MarkNonASCII, std::u16string& Value,
                          int32_t MaxLength, bool MultiLine, const std::string& Language,
                          const TOptionsList& Sites, std::string& SiteUIN);
