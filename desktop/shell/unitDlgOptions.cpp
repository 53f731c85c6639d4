/*
 * Shows the modal "Preferences" dialog and writes its answers for theme, editor tree colours and
 * FTP servers into the global options. ShowPreferences copies the options first; Run then fills
 * the pages, waits for the dialog to end and either saves, asks or puts things back. A theme
 * picked in the list is applied at once as a preview, so each way out of Run has to leave the
 * applied theme in step with the options. Colours and FTP answers wait in the widgets and in
 * FFTPAnswers until SaveOptions copies them over. Keys typed in the dialog also pass through a
 * matcher that switches on admin mode.
 */
#include "desktop/shell/unitDlgOptions.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/controls/unitMnemonics.h"
#include "base/controls/unitStdMessages.h"
#include "base/controls/unitTypeAhead.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitWindowLayouts.h"
#include "desktop/editors/dialogs/unitKeyPreview.h"

namespace {

QColor ToQColor(TColor c) {
    return TColorToQColor(c);
}

// Only red, green and blue are carried over; the alpha of the QColor is dropped.
TColor FromQColor(const QColor& c) {
    return RGBColor(c.red(), c.green(), c.blue());
}

// Does nothing when the theme is already the current one, so callers may call it on every way out
// without switching again.
void ApplyTheme(const std::string& name) {
    if (CurrentTBXThemeName() != name) SetCurrentTBXTheme(name);
}

std::string OptionTheme() {
    return MainOptions ? MainOptions->Items("Theme") : std::string();
}

}  // namespace

// FPos counts the characters matched so far and lives on between calls, so the sequence may arrive
// over many key presses. With a sequence of three characters, the first two calls raise FPos to 1
// and 2 and return false; the third raises it to 3, sets it back to 0 for another round and
// returns true.
bool TAdminKeyMatcher::Feed(QChar Ch) {
    const QString seq = QString::fromLatin1(AdminKeySequence);
    if (Ch != seq[FPos]) {
        FPos = 0;
        return false;
    }
    if (++FPos < seq.size()) return false;
    FPos = 0;
    return true;
}

// Only builds and connects the widgets; the theme list, the colours and the FTP answers stay
// unfilled until Run. Snapshot has to hold the options as they were before the dialog, because Run
// compares with it and restores from it.
TdlgOptions::TdlgOptions(const TOptionsList& Snapshot, QWidget* Parent)
    : QDialog(Parent), FSnapshot(Snapshot) {
    // The keys typed while it comes up go into it.
    TTypeAhead::Welcome(this);
    setObjectName("dlgOptions");
    setWindowTitle("Preferences");
    resize(460, 380);
    setMinimumSize(400, 330);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    PageControl = new TTBYTabControl(this);
    PageControl->setObjectName("PageControl");
    root->addWidget(PageControl, 1);

    tsThemes = new TTBYTabSheet(PageControl);
    tsThemes->setObjectName("tsThemes");
    tsThemes->SetTabCaption("Themes");
    tsThemes->SetTabControl(PageControl);
    auto* themes = new QVBoxLayout(tsThemes);
    themes->setContentsMargins(8, 8, 8, 8);
    tbylbTheme = new TTBYListBox(tsThemes);
    tbylbTheme->setObjectName("tbylbTheme");
    tbylbTheme->setAccessibleName("Themes");
    themes->addWidget(tbylbTheme);

    tsColors = new TTBYTabSheet(PageControl);
    tsColors->setObjectName("tsColors");
    tsColors->SetTabCaption("Editor colors");
    tsColors->SetTabControl(PageControl);
    auto* grid = new QGridLayout(tsColors);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setVerticalSpacing(8);
    for (int i = 0; i < 4; ++i) {
        const int n = i + 1;
        auto* panel = new TTBYPanel(tsColors);
        panel->setObjectName(QString("pnlColorPELevel%1").arg(n));
        panel->SetSolidBackground(true);
        panel->SetBevelOuter(TBevelCut::bvLowered);
        panel->setMinimumHeight(30);
        auto* inPanel = new QHBoxLayout(panel);
        inPanel->setContentsMargins(8, 4, 8, 4);
        auto* label = new QLabel(QString("Profile Editor Tree Level %1").arg(n), panel);
        label->setObjectName(QString("lColorPELevel%1").arg(n));
        inPanel->addWidget(label);
        auto* font = new TTBYButton(tsColors);
        font->setObjectName(QString("btnColorPELevel%1").arg(n));
        font->setText("Font Color");
        font->setAccessibleName(QString("Font color of level %1").arg(n));
        auto* back = new TTBYButton(tsColors);
        back->setObjectName(QString("btnBgColorPELevel%1").arg(n));
        back->setText("Background");
        back->setAccessibleName(QString("Background of level %1").arg(n));
        // The tag carries the level, 1 to 4, which eventFilter reads back to learn which sample
        // was clicked. The arrays below count from 0, so level n sits at index n - 1.
        for (QWidget* w : std::initializer_list<QWidget*>{panel, label, font, back})
            SetWidgetTag(w, n);
        grid->addWidget(panel, i, 0);
        grid->addWidget(font, i, 1);
        grid->addWidget(back, i, 2);
        pnlColorPELevel[size_t(i)] = panel;
        lColorPELevel[size_t(i)] = label;
        btnColorPELevel[size_t(i)] = font;
        btnBgColorPELevel[size_t(i)] = back;
        connect(font, &QPushButton::clicked, this, [this, n] { btnColorPELevelClick(n); });
        connect(back, &QPushButton::clicked, this, [this, n] { btnBgColorPELevelClick(n); });
        label->installEventFilter(this);
        if (n == 1) panel->installEventFilter(this);
    }
    grid->setColumnStretch(0, 1);
    // Row 4 is empty and takes the spare height, which keeps the four level rows together at the
    // top.
    grid->setRowStretch(4, 1);

    tsFTPServers = new TTBYTabSheet(PageControl);
    tsFTPServers->setObjectName("tsFTPServers");
    tsFTPServers->SetTabCaption("FTP servers");
    tsFTPServers->SetTabControl(PageControl);
    auto* ftp = new QVBoxLayout(tsFTPServers);
    ftp->setContentsMargins(8, 8, 8, 8);
    auto* ftpNote = new QLabel(
        "Your answers for FTP servers: sending the login unencrypted to a server without "
        "TLS, and trusting a certificate this system does not vouch for. A removed answer is "
        "asked again at the next upload.",
        tsFTPServers);
    ftpNote->setWordWrap(true);
    ftp->addWidget(ftpNote);
    twFTPAnswers = new QTreeWidget(tsFTPServers);
    twFTPAnswers->setObjectName("twFTPAnswers");
    twFTPAnswers->setAccessibleName("Answers for FTP servers");
    twFTPAnswers->setHeaderLabels({"Server", "Answer"});
    twFTPAnswers->setRootIsDecorated(false);
    twFTPAnswers->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ftpNote->setBuddy(twFTPAnswers);
    ftp->addWidget(twFTPAnswers, 1);
    auto* ftpButtons = new QHBoxLayout();
    btnFTPAnswerChange = new QPushButton("Change", tsFTPServers);
    btnFTPAnswerChange->setObjectName("btnFTPAnswerChange");
    btnFTPAnswerChange->setAccessibleName("Allow or refuse what the answer is about");
    btnFTPAnswerRemove = new QPushButton("Remove", tsFTPServers);
    btnFTPAnswerRemove->setObjectName("btnFTPAnswerRemove");
    btnFTPAnswerRemove->setAccessibleName("Remove the answer");
    ftpButtons->addStretch(1);
    ftpButtons->addWidget(btnFTPAnswerChange);
    ftpButtons->addWidget(btnFTPAnswerRemove);
    ftp->addLayout(ftpButtons);
    connect(btnFTPAnswerChange, &QPushButton::clicked, this, [this] { btnFTPAnswerChangeClick(); });
    connect(btnFTPAnswerRemove, &QPushButton::clicked, this, [this] { btnFTPAnswerRemoveClick(); });
    // Each row carries its index in FFTPAnswers, as removed answers have no row and row numbers
    // can differ from indexes. "Change" needs at least one selected answer that is not a
    // certificate, since a certificate can only be kept or removed; "Remove" needs any selection.
    connect(twFTPAnswers, &QTreeWidget::itemSelectionChanged, this, [this] {
        bool login = false;
        for (QTreeWidgetItem* item : twFTPAnswers->selectedItems())
            login = login || !FFTPAnswers[size_t(item->data(0, Qt::UserRole).toInt())].Certificate;
        btnFTPAnswerChange->setEnabled(login);
        btnFTPAnswerRemove->setEnabled(!twFTPAnswers->selectedItems().isEmpty());
    });

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnSave = new TTBYButton(this);
    btnSave->setObjectName("btnSave");
    btnSave->setText("Save");
    btnSave->setMinimumWidth(75);
    btnCancel = new TTBYButton(this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setText("Cancel");
    btnCancel->setMinimumWidth(75);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnCancel);
    root->addLayout(buttons);
    {
        // Every button answers to an Alt key of its own.
        std::vector<QAbstractButton*> all = {btnSave, btnCancel, btnFTPAnswerChange,
                                             btnFTPAnswerRemove};
        for (size_t i = 0; i < 4; ++i) all.push_back(btnColorPELevel[i]);
        for (size_t i = 0; i < 4; ++i) all.push_back(btnBgColorPELevel[i]);
        QStringList plain;
        for (QAbstractButton* b : all) plain << b->text();
        // The labels come back in the order of the texts handed in, and labels[i] is put on
        // all[i], so both lists must keep the same order. The button texts have to be set before
        // this point.
        const QStringList labels = WithMnemonics(plain);
        for (size_t i = 0; i < all.size(); ++i) all[i]->setText(labels[qsizetype(i)]);
    }
    connect(btnSave, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

    ColorDialog = new QColorDialog(this);
    ColorDialog->setObjectName("ColorDialog");

    connect(tbylbTheme, &QListWidget::currentRowChanged, this, [this] { tbylbThemeClick(); });
    // Sees the keys before the focused control does. A key without text, such as Shift alone,
    // feeds nothing and so does not disturb a sequence already begun.
    new TKeyPreview(this, [this](QKeyEvent* e) {
        for (QChar ch : e->text()) FormKeyPress(ch);
        return false;  // the focused control still gets its key
    });
}

// Lists the themes by name with "Default" moved to the front: Amber, Blue, Default, Green becomes
// Default, Amber, Blue, Green. When the current theme is not among the names, no row is selected
// here.
void TdlgOptions::FillThemes() {
    std::vector<std::string> names = TBXThemeNames();
    std::sort(names.begin(), names.end());
    auto def = std::find(names.begin(), names.end(), "Default");
    if (def != names.end()) std::rotate(names.begin(), def, def + 1);
    // Selecting the row would otherwise emit currentRowChanged and run tbylbThemeClick while the
    // list is still being filled.
    const QSignalBlocker block(tbylbTheme);
    tbylbTheme->clear();
    const std::string current = CurrentTBXThemeName();
    for (const auto& n : names) {
        tbylbTheme->addItem(QString::fromStdString(n));
        if (n == current) tbylbTheme->setCurrentRow(tbylbTheme->count() - 1);
    }
}

// The label's palette and the panel's colour are the only place where a chosen but unsaved colour
// is kept; SampleFontColor and SampleBackColor read it back for SaveOptions. Level must be 1 to 4.
void TdlgOptions::SetSample(int Level, const QColor& Font, const QColor& Back) {
    QLabel* label = lColorPELevel[size_t(Level - 1)];
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Font);
    label->setPalette(pal);
    pnlColorPELevel[size_t(Level - 1)]->SetColor(FromQColor(Back));
}

QColor TdlgOptions::SampleFontColor(int Level) const {
    return lColorPELevel[size_t(Level - 1)]->palette().color(QPalette::WindowText);
}

QColor TdlgOptions::SampleBackColor(int Level) const {
    return ToQColor(pnlColorPELevel[size_t(Level - 1)]->Color());
}

// FFTPAnswers is the dialog's working copy: "Change" and "Remove" alter it alone, so leaving with
// Cancel keeps the stored answers as they were.
void TdlgOptions::FillFTPAnswers() {
    FFTPAnswers = MainOptions ? FTPHostAnswers(*MainOptions) : std::vector<TFTPHostAnswer>();
    ShowFTPAnswers();
}

void TdlgOptions::ShowFTPAnswers() {
    // With the signals blocked, clearing the tree does not reach the selection handler, so both
    // buttons are disabled by hand at the end to match the empty selection.
    const QSignalBlocker block(twFTPAnswers);
    twFTPAnswers->clear();
    for (size_t i = 0; i < FFTPAnswers.size(); ++i) {
        const TFTPHostAnswer& a = FFTPAnswers[i];
        if (a.Value.empty()) continue;  // removed
        // The order of the tests matters: for a certificate Value is the fingerprint, while for
        // the two other kinds it is a yes or no, where anything but "TRUE" reads as no.
        const std::string answer =
            a.Certificate ? "Certificate trusted, SHA-256 " + a.Value
            : a.InPlace   ? (a.Value == "TRUE" ? "Uploads written straight into the published file"
                                               : "Uploads not written straight into the published "
                                                 "file")
            : a.Value == "TRUE" ? "Unencrypted login allowed"
                                : "Unencrypted login refused";
        auto* item = new QTreeWidgetItem(
            twFTPAnswers, {QString::fromStdString(a.Host), QString::fromStdString(answer)});
        // The index in FFTPAnswers, not the row: with answer 0 removed, the first row carries 1.
        item->setData(0, Qt::UserRole, int(i));
    }
    twFTPAnswers->resizeColumnToContents(0);
    btnFTPAnswerChange->setEnabled(false);
    btnFTPAnswerRemove->setEnabled(false);
}

// Flips the selected answers in the working copy and skips certificates. The tree is rebuilt only
// after the loop, because rebuilding deletes the items being walked.
void TdlgOptions::btnFTPAnswerChangeClick() {
    for (QTreeWidgetItem* item : twFTPAnswers->selectedItems()) {
        TFTPHostAnswer& a = FFTPAnswers[size_t(item->data(0, Qt::UserRole).toInt())];
        if (a.Certificate) continue;
        if (a.InPlace) {
            a.Value = a.Value == "TRUE" ? "FALSE" : "TRUE";
            continue;
        }
        // A host whose certificate is trusted never gets the login in the
        // clear: its answer stays "refused" while the certificate is kept.
        const bool trusted =
            std::any_of(FFTPAnswers.begin(), FFTPAnswers.end(), [&](const auto& c) {
                // A certificate removed in this dialog has an empty Value and no longer counts. So
                // a refused login stays "FALSE" while the host's certificate is kept, and turns
                // "TRUE" at the next "Change" once that certificate is removed.
                return c.Certificate && !c.Value.empty() && SameText(c.Host, a.Host);
            });
        a.Value = a.Value == "TRUE" || trusted ? "FALSE" : "TRUE";
    }
    ShowFTPAnswers();
}

// The answers are emptied, not erased: the other rows' indexes stay valid, and SaveOptions still
// finds the Key of the option it has to delete.
void TdlgOptions::btnFTPAnswerRemoveClick() {
    for (QTreeWidgetItem* item : twFTPAnswers->selectedItems())
        FFTPAnswers[size_t(item->data(0, Qt::UserRole).toInt())].Value.clear();
    ShowFTPAnswers();
}

// Fills the pages from the current options, runs the dialog and settles the result. The return
// value is mrOk also when the user closed the window and then declined to save.
int TdlgOptions::Run() {
    FillThemes();
    FillFTPAnswers();
    PageControl->SetActiveTab(tsThemes);
    const TFontLevels levels = GetFontLevels();
    for (int n = 1; n <= 4; ++n)
        SetSample(n, ToQColor(levels[size_t(n - 1)].first), ToQColor(levels[size_t(n - 1)].second));

    // Has to be cleared before exec, as closeEvent sets it while the dialog runs.
    FClosedByWindow = false;
    const int result = exec();
    if (result == mrOk) {
        // Saving comes before the question, because only then can the options be compared with the
        // snapshot to see whether anything changed. On "No" the snapshot is copied back and its
        // theme applied again.
        SaveOptions();
        if (FClosedByWindow && MainOptions && !SameOptions(*MainOptions, FSnapshot)) {
            if (!ShowConfirm(this, "Save changes?", "Yes", "No")) {
                MainOptions->Assign(FSnapshot);
                ApplyTheme(OptionTheme());
            }
        } else {
            ApplyTheme(OptionTheme());
        }
    } else {
        // Nothing was saved, so the stored theme replaces whatever was being previewed.
        ApplyTheme(OptionTheme());
    }
    return result;
}

void TdlgOptions::SaveOptions() {
    if (!MainOptions) return;
    // Without a selected row the stored theme is left alone.
    if (QListWidgetItem* item = tbylbTheme->currentItem())
        MainOptions->SetItems("Theme", item->text().toStdString());
    // Only a level the user changed is written: the stored default of an
    // untouched level would otherwise count as a change when closing.
    const TFontLevels stored = GetFontLevels();
    for (int n = 1; n <= 4; ++n) {
        // Font and background are compared and written as a pair, so changing only the background
        // of level 2 writes its font colour again too.
        const std::pair<TColor, TColor> shown{FromQColor(SampleFontColor(n)),
                                              FromQColor(SampleBackColor(n))};
        if (shown != stored[size_t(n - 1)]) SetFontLevel(n, shown.first, shown.second);
    }
    // An answer with a value is written only when it differs from the stored one; an emptied
    // answer has its option deleted, if there is one.
    for (const TFTPHostAnswer& a : FFTPAnswers) {
        if (!a.Value.empty()) {
            if (MainOptions->Items(a.Key) != a.Value) MainOptions->SetItems(a.Key, a.Value);
        } else if (const int i = MainOptions->IndexOfName(a.Key); i >= 0) {
            MainOptions->Delete(i);
        }
    }
}

// The event is ignored and the dialog ended with mrOk instead, since QDialog's own handling would
// reject it and Run would take that for a cancel.
void TdlgOptions::closeEvent(QCloseEvent* e) {
    // The close box counts as Save; Run then asks when something changed.
    FClosedByWindow = true;
    e->ignore();
    done(mrOk);
}

// A mouse release on a watched sample opens the background colour choice for the level in its tag,
// and is consumed. Other events go on to QDialog.
bool TdlgOptions::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (auto* w = qobject_cast<QWidget*>(watched)) {
            btnBgColorPELevelClick(WidgetTag(w));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Previews the theme under the list's current row; the option itself is written only by
// SaveOptions.
void TdlgOptions::tbylbThemeClick() {
    if (QListWidgetItem* item = tbylbTheme->currentItem()) ApplyTheme(item->text().toStdString());
}

// Color is both the colour shown first and the result; it stays unchanged when the user cancels.
bool TdlgOptions::PickColor(QColor& Color) {
    ColorDialog->setCurrentColor(Color);
    if (ColorDialog->exec() != QDialog::Accepted) return false;
    Color = ColorDialog->currentColor();
    return true;
}

// The level is checked because it becomes an array index: level 0 would turn into a huge one after
// the subtraction. SetSample takes both colours, so the background is passed on as it is.
void TdlgOptions::btnColorPELevelClick(int Level) {
    if (Level < 1 || Level > 4) return;
    QColor c = SampleFontColor(Level);
    if (PickColor(c)) SetSample(Level, c, SampleBackColor(Level));
}

void TdlgOptions::btnBgColorPELevelClick(int Level) {
    if (Level < 1 || Level > 4) return;
    QColor c = SampleBackColor(Level);
    if (PickColor(c)) SetSample(Level, SampleFontColor(Level), c);
}

// Acts only on the key that completes the sequence. AdminMode is set at once and does not depend
// on how the dialog ends; Cancel does not take it back.
void TdlgOptions::FormKeyPress(QChar Ch) {
    if (!FAdminKeys.Feed(Ch)) return;
    AdminMode = true;
    ShowMessage("Admin mode", "OK");
}

// The copy is taken before the dialog exists, so it holds the options untouched by it, and being
// declared first it also outlives the dialog. Without MainOptions the dialog still opens, but
// SaveOptions then stores nothing.
void ShowPreferences() {
    TOptionsList snapshot;
    if (MainOptions) snapshot.Assign(*MainOptions);
    TdlgOptions dlg(snapshot);
    dlg.Run();
}
