// The preferences window: the interface theme (shown live while the user
// picks), the colours of the profile editor tree's four levels, the answers
// kept per FTP server (a login sent in the clear allowed or refused, a
// certificate trusted), and the key sequence that switches Admin mode on.
#pragma once

#include <QColorDialog>
#include <QDialog>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/controls/TBYButtons.h"
#include "base/controls/TBYControls.h"
#include "base/controls/TBYTabControl.h"
#include "base/unitOptionsList.h"
#include "desktop/shell/unitImportExportRules.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class TKeyPreview;

// The text typed in the window that switches Admin mode on.
inline constexpr const char* AdminKeySequence = "Grant full access";

// Follows the typed characters through the admin key sequence: a match
// advances, a mismatch starts again at the first character (the wrong
// character is not taken as a new first one).
class TAdminKeyMatcher {
public:
    // True when Ch completes the sequence (the matcher then starts again).
    bool Feed(QChar Ch);

private:
    int FPos = 0;
};

class TdlgOptions : public QDialog {
public:
    // Snapshot: the program's options as they were when the window was made.
    explicit TdlgOptions(const TOptionsList& Snapshot, QWidget* Parent = nullptr);

    TTBYTabControl* PageControl;
    TTBYTabSheet* tsThemes;
    TTBYTabSheet* tsColors;
    TTBYTabSheet* tsFTPServers;
    // One row per kept answer: host, answer. Changes apply on Save.
    QTreeWidget* twFTPAnswers;
    QPushButton* btnFTPAnswerChange;  // a login answer: allowed <-> refused
    QPushButton* btnFTPAnswerRemove;  // asked again at the next upload
    TTBYListBox* tbylbTheme;
    std::array<TTBYPanel*, 4> pnlColorPELevel{};
    std::array<QLabel*, 4> lColorPELevel{};
    std::array<TTBYButton*, 4> btnColorPELevel{};
    std::array<TTBYButton*, 4> btnBgColorPELevel{};
    TTBYButton* btnSave;
    TTBYButton* btnCancel;
    QColorDialog* ColorDialog;

    // Fills, shows modally and applies the outcome; the dialog's result.
    int Run();

    void tbylbThemeClick();
    void btnColorPELevelClick(int Level);
    void btnBgColorPELevelClick(int Level);
    void FormKeyPress(QChar Ch);
    void btnFTPAnswerChangeClick();
    void btnFTPAnswerRemoveClick();
    // The level colours as the samples show them (font colour first).
    QColor SampleFontColor(int Level) const;
    QColor SampleBackColor(int Level) const;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillThemes();
    void FillFTPAnswers();
    void ShowFTPAnswers();
    void SetSample(int Level, const QColor& Font, const QColor& Back);
    // Opens the colour dialog at Start; false when the user cancelled.
    bool PickColor(QColor& Color);
    void SaveOptions();
    TOptionsList FSnapshot;
    // The answers as shown, the removed ones with an empty value.
    std::vector<TFTPHostAnswer> FFTPAnswers;
    bool FClosedByWindow = false;
    TAdminKeyMatcher FAdminKeys;
};

// Makes the window with a snapshot of the program's options, runs it and
// frees it.
void ShowPreferences();
