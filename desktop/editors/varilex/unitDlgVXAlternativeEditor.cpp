/*
 * Runs a modal editor for one text that may contain spinning brackets. EditAlternativeValue fills
 * the dialog, shows it and copies the results back only after Ok. Each text change passes through
 * editValueChange, which redraws the marks and updates the counter, the warning and the Ok button.
 * Ok and Cancel both end in done, where CanClose can refuse because of the spin syntax. The
 * Accepted flag ties these steps together: btnOkClick sets it, CanClose reads and may reset it,
 * and EditAlternativeValue tests it last.
 */
#include "desktop/editors/varilex/unitDlgVXAlternativeEditor.h"
#include "desktop/editors/dialogs/unitDialogMinimize.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "base/controls/unitQtText.h"
#include "base/controls/unitStdMessages.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitTextSpinningRoutines.h"
#include "desktop/editors/varilex/unitDlgVXSelectSite.h"

namespace {

std::u16string U(const QString& S) {
    return S.toStdU16String();
}

// EditAlternativeValue takes this same height off the dialog when it hides the panel, so the
// panel's fixed height must stay tied to it.
constexpr int kSitePanelHeight = 40;
constexpr int kLargeEditHeight = 200;

}  // namespace

// Positions are 1-based. In "{a{b}" the openings 1 and 3 are pushed and the closing bracket pops
// 3, so position 1 is reported. An unmatched closing bracket ends the scan at once and is the only
// position returned.
TBracketCheck CheckSpinBrackets(const std::u16string& Text) {
    TBracketCheck r;
    std::vector<int> stack;
    int depth = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == u'{') {
            stack.push_back(int(i + 1));
            ++depth;
        } else if (Text[i] == u'}') {
            if (!stack.empty()) stack.pop_back();
            if (--depth < 0) {
                r.Message = "Unmatched closing bracket found";
                r.Positions = {int(i + 1)};
                return r;
            }
        }
    }
    if (depth > 0) {
        r.Message = "Unmatched opening bracket found";
        r.Positions = stack;
    }
    return r;
}

// Text lacking either kind of bracket counts as plain and gives 0 without being validated, so a
// lone opening bracket raises no warning.
int SpinCodeOf(const std::u16string& Text) {
    if (Text.find(u'{') == std::u16string::npos || Text.find(u'}') == std::u16string::npos)
        return 0;
    return ValidateSpinTextW(Text);
}

// The bracket message, when there is one, replaces the numeric code, as it tells the user more.
std::string SpinWarningText(int Code, const TBracketCheck& Brackets) {
    if (Code == 0) return "";
    std::string s = "Warning! Incorrect spinning syntax";
    if (!Brackets.Message.empty())
        s += " (" + Brackets.Message + ")";
    else
        s += " (Code: " + std::to_string(Code) + ")";
    return s;
}

// For the field Title, by site with an empty SiteUIN and the language English, the result is: Edit
// "Title"  (Site: not specified Lang: English). A site without a name in Sites is shown by its
// SiteUIN.
std::string AlternativeEditorCaption(const std::string& FieldName, bool BySite,
                                     const TOptionsList& Sites, const std::string& SiteUIN,
                                     const std::string& Language) {
    std::string caption = "Edit  \"" + FieldName + "\"";
    if (!BySite && Language.empty()) return caption;
    std::string site;
    if (BySite) {
        std::string name = SiteUIN.empty() ? "not specified" : Sites.Items(SiteUIN);
        if (name.empty()) name = SiteUIN;
        site = "Site: " + name + (Language.empty() ? "" : " ");
    }
    return caption + "  (" + site + (Language.empty() ? "" : "Lang: " + Language) + ")";
}

TdlgVXAlternativeEditor::TdlgVXAlternativeEditor(QWidget* Parent)
    : QDialog(Parent), FSpelling(std::make_unique<TSpellingCache>(ProgramSpellChecker())) {
    setObjectName("dlgVXAlternativeEditor");
    setWindowTitle("Alternatives Editor");
    auto* layout = new QVBoxLayout(this);
    pnlSite = new QWidget(this);
    pnlSite->setFixedHeight(kSitePanelHeight);
    auto* site = new QHBoxLayout(pnlSite);
    site->setContentsMargins(0, 0, 0, 0);
    btnSelectSite = new TTBYButton(pnlSite);
    btnSelectSite->setText("Change Site");
    labSiteName = new QLabel(pnlSite);
    site->addWidget(btnSelectSite);
    site->addWidget(labSiteName, 1);
    layout->addWidget(pnlSite);
    labValue = new QLabel("Value:", this);
    layout->addWidget(labValue);
    editValue = new QTextEdit(this);
    editValue->setAcceptRichText(false);
    editValue->setLineWrapMode(QTextEdit::NoWrap);
    editValue->setAccessibleName("Value");
    editValue->setFixedHeight(editValue->fontMetrics().height() * 2 + 12);
    labValue->setBuddy(editValue);
    layout->addWidget(editValue);
    auto* bottom = new QHBoxLayout;
    lbChar = new QLabel(this);
    labWarning = new QLabel(this);
    labWarning->hide();
    btnOk = new TTBYButton(this);
    btnOk->setText("Ok");
    btnOk->setDefault(true);
    btnCancel = new TTBYButton(this);
    btnCancel->setText("Cancel");
    bottom->addWidget(lbChar);
    bottom->addSpacing(30);
    bottom->addWidget(labWarning);
    bottom->addStretch(1);
    bottom->addWidget(btnOk);
    bottom->addWidget(btnCancel);
    layout->addLayout(bottom);
    resize(560, sizeHint().height());

    // Connected after the controls exist, because editValueChange uses the counter, the warning
    // label and the Ok button.
    connect(editValue, &QTextEdit::textChanged, this, [this] { editValueChange(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnSelectSite, &QPushButton::clicked, this, [this] { btnSelectSiteClick(); });
}

std::u16string TdlgVXAlternativeEditor::Text() const {
    return U(editValue->toPlainText());
}

// The whole cache is replaced, so no answers of the previous checker survive, and the text is
// marked again at once.
void TdlgVXAlternativeEditor::SetSpellChecker(std::function<bool(const std::string&)> Checker) {
    FSpelling = std::make_unique<TSpellingCache>(std::move(Checker));
    editValueChange();
}

// Has to be called again whenever SiteUIN changes, since the title and the label hold copies of
// the name. Without BySite the label is left alone.
void TdlgVXAlternativeEditor::UpdateCaption() {
    setWindowTitle(Q(AlternativeEditorCaption(FieldName, BySite, Sites, SiteUIN, Language)));
    if (BySite) {
        std::string name = SiteUIN.empty() ? "not specified" : Sites.Items(SiteUIN);
        if (name.empty()) name = SiteUIN;
        labSiteName->setText(Q("Default: " + name));
    }
}

void TdlgVXAlternativeEditor::editValueChange() {
    // Both setPlainText and the format changes below emit textChanged again; without this guard
    // the method would call itself endlessly. The flag must be cleared on every way out, or
    // marking would stop for good.
    if (FChecking) return;
    FChecking = true;
    QTextCursor cursor = editValue->textCursor();
    int position = cursor.position();
    int anchor = cursor.anchor();
    QString text = editValue->toPlainText();
    if (SingleLine && (text.contains('\n') || text.contains('\r'))) {
        // Keep the caret where it was: count the breaks removed before it.
        auto removedBefore = [&](int at) {
            int n = 0;
            for (int i = 0; i < at && i < text.size(); ++i)
                if (text[i] == '\n' || text[i] == '\r') ++n;
            return n;
        };
        // With the text "a", a line break, "b" and the caret at 3, one break lies before the
        // caret, so it moves to 2. The counts must be taken before the breaks are removed from
        // text.
        position -= removedBefore(position);
        anchor -= removedBefore(anchor);
        text.remove('\r');
        text.remove('\n');
        editValue->setPlainText(text);
    }
    // Reset the formatting, then mark.
    QTextCharFormat plain;
    plain.setForeground(Qt::black);
    plain.setFontUnderline(false);
    plain.setUnderlineStyle(QTextCharFormat::NoUnderline);
    // A separate cursor covers the whole document, so the user's selection is not involved. Old
    // marks must go first, because the later ones are merged into the existing format and would
    // otherwise pile up.
    QTextCursor all(editValue->document());
    all.select(QTextCursor::Document);
    all.setCharFormat(plain);
    const std::u16string u = U(text);
    const int code = SpinCodeOf(u);
    TBracketCheck brackets;
    if (code != 0) brackets = CheckSpinBrackets(u);
    auto mark = [&](int from, int length, const QTextCharFormat& f) {
        QTextCursor c(editValue->document());
        c.setPosition(from);
        c.setPosition(from + length, QTextCursor::KeepAnchor);
        c.mergeCharFormat(f);
    };
    if (MaxLength > 0) {
        // The length comes from SpinTextMaxLengthW, not from the raw text. With a MaxLength of 80
        // and a measured 85 the label shows -5 in red; this alone does not disable Ok.
        const int left = MaxLength - SpinTextMaxLengthW(u);
        lbChar->setText(QString("Characters Left: %1").arg(left));
        QPalette p = lbChar->palette();
        p.setColor(QPalette::WindowText,
                   left < 0 ? QColor(Qt::red) : palette().color(QPalette::WindowText));
        lbChar->setPalette(p);
    } else {
        lbChar->clear();
    }
    const std::string warning = SpinWarningText(code, brackets);
    if (!warning.empty()) {
        labWarning->setText(Q(warning));
        labWarning->setToolTip(Q(warning));
        labWarning->setStyleSheet("color: red");
        labWarning->show();
        QTextCharFormat red;
        red.setForeground(Qt::red);
        // Bracket positions start at 1 and cursor positions at 0, hence p - 1.
        for (int p : brackets.Positions) mark(p - 1, 1, red);
    } else {
        labWarning->clear();
        labWarning->hide();
    }
    QTextCharFormat wrong;
    wrong.setForeground(Qt::red);
    wrong.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    wrong.setUnderlineColor(Qt::red);
    for (const TTextMark& m : FindBadRuns(text, MarkNonASCII, MarkControl))
        mark(m.Start, m.Length, wrong);
    // Spelling is checked only when non-ASCII marking is on. This format sets no text colour, so a
    // bad character inside a misspelt word keeps the red given above.
    if (MarkNonASCII) {
        QTextCharFormat unknown;
        unknown.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        unknown.setUnderlineColor(Qt::red);
        for (const TTextMark& m : FSpelling->FindMisspelt(text)) mark(m.Start, m.Length, unknown);
    }
    // Empty text cannot be confirmed; the user can only cancel.
    btnOk->setEnabled(!text.isEmpty());
    QTextCursor restore(editValue->document());
    const int length = int(text.size());
    // The anchor is set first and the caret second with KeepAnchor, which restores a selection in
    // its original direction. Clamping keeps both inside the text after breaks were removed.
    restore.setPosition(std::clamp(anchor, 0, length));
    restore.setPosition(std::clamp(position, 0, length), QTextCursor::KeepAnchor);
    editValue->setTextCursor(restore);
    FChecking = false;
}

void TdlgVXAlternativeEditor::btnOkClick() {
    if (BySite && SiteUIN.empty()) {
        ShowInfo(this, "You need to select a site first.", "OK");
        btnSelectSite->setFocus();
        return;
    }
    // Must be set before accept, which leads through done to CanClose, where the flag tells Ok
    // from Cancel.
    Accepted = true;
    accept();
}

void TdlgVXAlternativeEditor::btnSelectSiteClick() {
    std::string uin;
    // Backing out of the selection leaves the current site and caption as they were.
    if (SelectSite(this, "Select a site", Sites, uin)) {
        SiteUIN = uin;
        UpdateCaption();
    }
}

// Ok is refused whenever the current text has a non-zero code. Cancel is refused only if the
// original text had one as well; when the original was valid, faulty typing can be abandoned.
bool TdlgVXAlternativeEditor::CanClose() {
    const std::u16string text = Text();
    const int code = SpinCodeOf(text);
    const int original = SpinCodeOf(OriginalValue);
    const bool accepted = Accepted;
    if (code != 0 && (accepted || original != 0)) {
        // Reset so that a later Cancel is not taken for an Ok, either here or by
        // EditAlternativeValue.
        Accepted = false;
        ShowError(this,
                  "Incorrect spinning syntax detected (Code: " +
                      std::to_string(accepted ? code : original) +
                      ")\r\nPlease fix it before closing editor.",
                  "Close");
        editValue->setFocus();
        return false;
    }
    return true;
}

// Accept and reject both arrive here. Returning without the base call keeps the dialog open and
// its exec loop running.
void TdlgVXAlternativeEditor::done(int r) {
    if (!CanClose()) return;
    QDialog::done(r);
}

void TdlgVXAlternativeEditor::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Only the first show sets the focus and marks the text; later ones leave the user's place
    // alone. The explicit call is needed because EditAlternativeValue fills the text with signals
    // blocked.
    if (FActivated) return;
    FActivated = true;
    editValue->setFocus();
    editValueChange();
}

void TdlgVXAlternativeEditor::changeEvent(QEvent* e) {
    MinimizeApplicationInstead(this, e);
    QDialog::changeEvent(e);
}

// Returns false with Value and SiteUIN untouched unless Ok went through. Sites is copied into the
// dialog, and only for BySite, as nothing else reads it.
bool EditAlternativeValue(QWidget* Owner, const std::string& FieldName, bool BySite,
                          bool MarkControl, bool MarkNonASCII, std::u16string& Value,
                          int32_t MaxLength, bool MultiLine, const std::string& Language,
                          const TOptionsList& Sites, std::string& SiteUIN) {
    TdlgVXAlternativeEditor d(Owner);
    // Holding Shift while opening gives a single-line value the large wrapped box, but SingleLine
    // is not cleared, so line breaks are still removed.
    const bool large = !MultiLine && (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
    if (MultiLine || large) {
        d.editValue->setLineWrapMode(QTextEdit::WidgetWidth);
        d.editValue->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Measured before the height is changed, so that the dialog grows by exactly what the edit
        // gains.
        const int grow = kLargeEditHeight - d.editValue->height();
        d.editValue->setFixedHeight(kLargeEditHeight);
        d.resize(d.width(), d.height() + grow);
        if (MultiLine) d.SingleLine = false;
    }
    d.BySite = BySite;
    if (!BySite) {
        d.pnlSite->hide();
        d.resize(d.width(), d.height() - kSitePanelHeight);
    } else {
        d.Sites.Assign(Sites);
    }
    d.FieldName = FieldName;
    d.SiteUIN = SiteUIN;
    d.Language = Language;
    d.MaxLength = MaxLength;
    // CanClose compares against this copy, so it must be set before exec.
    d.OriginalValue = Value;
    d.MarkControl = MarkControl;
    d.MarkNonASCII = MarkNonASCII;
    {
        // Blocked so that marking does not run on a dialog that is still being set up; showEvent
        // does it once.
        QSignalBlocker block(d.editValue);
        d.editValue->setPlainText(QString::fromStdU16String(Value));
    }
    d.UpdateCaption();
    d.exec();
    // The flag decides rather than the result of exec, and CanClose has already checked the text
    // by now.
    if (!d.Accepted) return false;
    Value = d.Text();
    SiteUIN = d.SiteUIN;
    return true;
}
