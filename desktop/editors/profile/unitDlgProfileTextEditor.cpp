/*
 * Runs a modal dialog that edits either one long profile text or a product's category list, and
 * hands the result back only after OK. The entry points at the end fill the dialog's public state,
 * refresh it and run it through RunPlaced. In text mode an edit first passes ContentsChange, which
 * trims input past MaxLength, then DescChange, which normalises the text and updates the counters,
 * while the marker underlines paragraphs on its own. FRefreshing is shared by these steps and
 * keeps the dialog's own changes from starting them again. State such as the check flags has to be
 * set before SetText, and DescChange called after it.
 */
#include "desktop/editors/profile/unitDlgProfileTextEditor.h"
#include "desktop/editors/dialogs/unitDialogMinimize.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QVBoxLayout>

#include "base/browser/unitHTMLView.h"
#include "base/controls/unitQtText.h"
#include "base/controls/unitStdMessages.h"
#include "base/controls/unitTypeAhead.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"
#include "desktop/editors/classic/unitClassicEditorRules.h"
#include "desktop/editors/dialogs/unitCharLimit.h"
#include "desktop/editors/dialogs/unitIncludes.h"
#include "desktop/editors/profile/unitProfileRepairs.h"
#include "desktop/engine/widgets/unitLayoutTargets.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr int kMaxDescriptionLines = 14;
// Pixels between the end of one counter's text and the start of the next in PlaceCounters.
constexpr int kCounterGap = 15;
// Leaves the 25 pixel high buttons, placed at y = 8, with 7 pixels below them.
constexpr int kBottomHeight = 40;
constexpr const char* kCategoriesKey = "Program_Info/Program_Categories";

// The red foreground is more than looks: Marks() tells a bad character from a misspelt word by it,
// since both formats share the red wave underline.
QTextCharFormat BadFormat() {
    QTextCharFormat f;
    f.setForeground(Qt::red);
    f.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    f.setUnderlineColor(Qt::red);
    return f;
}

// Must stay without a red foreground, or Marks() would report misspelt words as bad characters.
QTextCharFormat SpellingFormat() {
    QTextCharFormat f;
    f.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    f.setUnderlineColor(Qt::red);
    return f;
}

// Without MainOptions this gives an empty string, which RunPlaced takes as "no placement stored".
std::string Option(const std::string& Name) {
    return MainOptions ? MainOptions->Items(Name) : std::string();
}

void SetOption(const std::string& Name, const std::string& Value) {
    if (MainOptions) MainOptions->SetItems(Name, Value);
}

// Runs Dialog modally with its placement kept in the option Key, and hides
// the edit menu's "Undo" meanwhile (the refresh rewrites the text, so an
// undo would only bring back a stale version of it).
int RunPlaced(TdlgProfileTextEditor* Dialog, const std::string& Key) {
    TQtFormTarget placement(Dialog);
    const std::string stored = Option(Key);
    // With nothing stored, the dialog keeps the size its constructor or entry point gave it.
    if (!stored.empty()) SetFormPlacement(placement, stored);
    // The former value is kept and put back after exec(), not simply cleared, so a caller that had
    // already hidden Undo still finds it hidden.
    const bool hadUndoHidden = frmIncludes && frmIncludes->HideUndo;
    if (frmIncludes) {
        frmIncludes->HideUndo = true;
        frmIncludes->AttachEditMenu(Dialog->editText);
    }
    const int result = Dialog->exec();
    if (frmIncludes) frmIncludes->HideUndo = hadUndoHidden;
    // Saved however the dialog was closed, so a cancelled run also keeps the user's new size and
    // position.
    SetOption(Key, GetFormPlacement(placement));
    return result;
}

}  // namespace

// ---- the marker ----------------------------------------------------------------

TProfileTextMarker::TProfileTextMarker(QTextDocument* Document, TdlgProfileTextEditor* Dialog)
    : QSyntaxHighlighter(Document), FDialog(Dialog) {}

// Qt calls this for one paragraph, so the marks' positions count from the paragraph's start. With
// both checks off it sets no misspelling marks, and btnOKClick and btnCancelClick use that to
// clear the box before closing.
void TProfileTextMarker::highlightBlock(const QString& Text) {
    static const QTextCharFormat bad = BadFormat(), spelling = SpellingFormat();
    for (const TTextMark& m : FindBadRuns(Text, FDialog->CheckNonAscii, FDialog->CheckControlChars))
        setFormat(m.Start, m.Length, bad);
    // Set after the bad runs on purpose to note: setFormat replaces what was there, so where a
    // misspelt word overlaps a bad run, the spelling format wins for the shared characters.
    if (FDialog->CheckNonAscii)
        for (const TTextMark& m : FDialog->FSpelling->FindMisspelt(Text))
            setFormat(m.Start, m.Length, spelling);
}

// ---- the dialog ----------------------------------------------------------------

TdlgProfileTextEditor::TdlgProfileTextEditor(QWidget* Owner) : QDialog(Owner) {
    // The keys typed while it comes up go into it.
    TTypeAhead::Welcome(this);
    setObjectName("dlgProfileTextEditor");
    setMinimumSize(630, 300);
    resize(690, 477);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The panel has no layout. pnlTopResize places its labels and also sets the panel's height,
    // because the description's line count depends on the width.
    pnlTop = new TTBYPanel(this);
    pnlTop->setObjectName("pnlTop");
    lTabCaption = new QLabel(pnlTop);
    lTabCaption->setObjectName("lTabCaption");
    QFont captionFont("Tahoma");
    captionFont.setPixelSize(13);
    captionFont.setBold(true);
    lTabCaption->setFont(captionFont);
    lTabCaption->setTextFormat(Qt::PlainText);
    lTabCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lTabCaption->move(8, 8);
    imTabCaption = new QLabel(pnlTop);
    imTabCaption->setObjectName("imTabCaption");
    imTabCaption->setFixedSize(48, 48);
    imTabCaption->setPixmap(QPixmap(":/includes/48/document-edit.png"));
    pnlTop->OnResize = [this] { pnlTopResize(); };
    layout->addWidget(pnlTop);

    auto* main = new QWidget(this);
    auto* mainLayout = new QVBoxLayout(main);
    mainLayout->setContentsMargins(8, 6, 8, 4);
    lMessageText = new QLabel(main);
    lMessageText->setObjectName("lMessageText");
    lMessageText->setTextFormat(Qt::PlainText);
    mainLayout->addWidget(lMessageText);
    editText = new QTextEdit(main);
    editText->setObjectName("editText");
    // Only plain text is ever read back from the box, so pasted formatting would be shown and then
    // lost.
    editText->setAcceptRichText(false);
    // A bar that is always there keeps the line width constant, so the text does not rewrap when
    // it outgrows the box.
    editText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont standard("Tahoma");
    standard.setPixelSize(13);
    standard.setStyleHint(QFont::SansSerif);
    editText->setFont(standard);
    QPalette p = editText->palette();
    p.setColor(QPalette::Text, Qt::black);
    editText->setPalette(p);
    // Lets eventFilter see a key before the box acts on it, which is how line breaks are kept out
    // of one-line fields.
    editText->installEventFilter(this);
    mainLayout->addWidget(editText, 1);
    // The caption above the box ("Keywords:") is its name for a screen reader.
    lMessageText->setBuddy(editText);

    // The category mode's controls, hidden for text editing.
    pnlCategories = new QWidget(main);
    pnlCategories->setObjectName("pnlCategories");
    auto* categories = new QHBoxLayout(pnlCategories);
    categories->setContentsMargins(0, 0, 0, 0);
    lbCategories = new QListWidget(pnlCategories);
    lbCategories->setObjectName("lbCategories");
    lbCategories->setToolTip(
        "Categories the author feels best fits the program. Comma or newline delimitted.");
    categories->addWidget(lbCategories, 1);
    auto* side = new QVBoxLayout;
    cbCategories = new QComboBox(pnlCategories);
    cbCategories->setObjectName("cbCategories");
    cbCategories->setEditable(true);
    cbCategories->setMinimumWidth(220);
    side->addWidget(cbCategories);
    // Captures by reference, so it may only be used while the constructor runs. An empty hint
    // leaves the button without a tooltip.
    auto makeButton = [&](const char* name, const char* caption, const char* hint) {
        auto* b = new TTBYButton(pnlCategories);
        b->setObjectName(name);
        b->setText(caption);
        if (*hint) b->setToolTip(hint);
        side->addWidget(b);
        return b;
    };
    btnAddCategory = makeButton("btnAddCategory", "Add", "Add category");
    btnDelCategory = makeButton("btnDelCategory", "Delete", "Delete category from list");
    btnUp = makeButton("btnUp", "Up", "");
    btnDown = makeButton("btnDown", "Down", "");
    side->addStretch(1);
    categories->addLayout(side);
    mainLayout->addWidget(pnlCategories, 1);
    pnlCategories->hide();
    layout->addWidget(main, 1);

    auto* bottom = new TTBYPanel(this);
    bottom->setObjectName("pnlBottom");
    bottom->setFixedHeight(kBottomHeight);
    labMaxLength = new QLabel(bottom);
    labMaxLength->setObjectName("labMaxLength");
    labCharsLeft = new QLabel(bottom);
    labCharsLeft->setObjectName("labCharsLeft");
    labWordsCount = new QLabel(bottom);
    labWordsCount->setObjectName("labWordsCount");
    labWordsCount->hide();
    btnOK = new TTBYButton(bottom);
    btnOK->setObjectName("btnOK");
    btnOK->setText("OK");
    btnOK->setDefault(true);
    btnCancel = new TTBYButton(bottom);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setText("Cancel");
    btnPreviewAsHTML = new TTBYButton(bottom);
    btnPreviewAsHTML->setObjectName("btnPreviewAsHTML");
    btnPreviewAsHTML->setText("Preview");
    btnPreviewAsHTML->setToolTip("Preview as HTML page");
    btnPreviewAsHTML->hide();
    // Places the buttons from the right edge. At a width of 690, Cancel starts at 607, OK at 524
    // and Preview at 433, which leaves a gap of 8 between OK and Cancel and 16 between Preview and
    // OK.
    bottom->OnResize = [this, bottom] {
        const int w = bottom->width();
        btnCancel->setGeometry(w - 8 - 75, 8, 75, 25);
        btnOK->setGeometry(w - 8 - 75 - 8 - 75, 8, 75, 25);
        btnPreviewAsHTML->setGeometry(w - 8 - 3 * 75 - 24, 8, 75, 25);
        PlaceCounters();
    };
    layout->addWidget(bottom);

    // Has to exist before the marker, whose highlightBlock uses it through the dialog without a
    // null check.
    FSpelling = std::make_unique<TSpellingCache>(ProgramSpellChecker());
    FHadSpelling = bool(ProgramSpellChecker());
    // The document becomes the marker's parent and deletes it, so there is no delete here.
    FMarker = new TProfileTextMarker(editText->document(), this);

    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnPreviewAsHTML, &QPushButton::clicked, this, [this] { btnPreviewAsHTMLClick(); });
    connect(btnAddCategory, &QPushButton::clicked, this, [this] { btnAddCategoryClick(); });
    connect(btnDelCategory, &QPushButton::clicked, this, [this] { btnDelCategoryClick(); });
    connect(btnUp, &QPushButton::clicked, this, [this] { btnUpClick(); });
    connect(btnDown, &QPushButton::clicked, this, [this] { btnDownClick(); });
    connect(lbCategories, &QListWidget::itemClicked, this, [this] { lbCategoriesClick(); });
    // The document reports contentsChange, with the position and sizes, before the box emits
    // textChanged. ContentsChange therefore sees the raw edit before DescChange can rewrite the
    // text.
    connect(editText->document(), &QTextDocument::contentsChange, this,
            [this](int pos, int removed, int added) { ContentsChange(pos, removed, added); });
    connect(editText, &QTextEdit::textChanged, this, [this] { DescChange(); });
}

TdlgProfileTextEditor::~TdlgProfileTextEditor() = default;

void TdlgProfileTextEditor::SetSpellChecker(std::function<bool(const std::string&)> Checker) {
    // Read before the next line moves Checker away, after which it could no longer be tested.
    FHadSpelling = bool(Checker);
    // A new cache, because answers remembered from the former checker would not hold for this one.
    // The rehighlight below then replaces the marks already shown.
    FSpelling = std::make_unique<TSpellingCache>(std::move(Checker));
    FMarker->rehighlight();
}

void TdlgProfileTextEditor::SetText(const std::string& Text) {
    QString t = Q(Text);
    // The box works with single line feeds; Text() turns them back into CR LF.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // While the flag is set, ContentsChange does not trim and DescChange does not run, so a stored
    // text longer than MaxLength arrives whole. The earlier value is restored so that a call from
    // within a refresh does not end that refresh's protection.
    const bool was = FRefreshing;
    FRefreshing = true;
    editText->setPlainText(t);
    FRefreshing = was;
}

std::string TdlgProfileTextEditor::Text() const {
    QString t = editText->toPlainText();
    // Each line feed becomes two characters, so "a" and "b" on two lines are returned as four. A
    // lone line feed given to SetText also comes back as CR LF.
    t.replace(u'\n', QStringLiteral("\r\n"));
    return t.toStdString();
}

// Wraps the description to the room left of the icon and fits the panel to it. At a panel width of
// 690 the icon goes to 634 and the text gets 634 - 8 - 10 = 616 pixels. Needs Description to be
// set, so the entry points call it again after filling that in.
void TdlgProfileTextEditor::pnlTopResize() {
    imTabCaption->move(pnlTop->width() - imTabCaption->width() - 8, 8);
    const int width = std::max(40, imTabCaption->x() - lTabCaption->x() - 10);
    std::string hint;
    const std::string text = WrapDescriptionText(Description, QFontMetrics(lTabCaption->font()),
                                                 width, kMaxDescriptionLines, &hint);
    lTabCaption->setText(Q(text));
    lTabCaption->setToolTip(Q(hint));
    // Measured after setText, so the height belongs to the newly wrapped text.
    lTabCaption->resize(width, lTabCaption->sizeHint().height());
    // The floor of 64 is the 48 pixel icon with 8 above and below; a taller description adds the
    // label's top margin twice.
    pnlTop->setFixedHeight(std::max(64, 2 * lTabCaption->y() + lTabCaption->height()));
}

void TdlgProfileTextEditor::ContentsChange(int Position, int Removed, int Added) {
    // Only an edit that makes the text longer can go past the limit, so deletions and replacements
    // of equal size pass without a look at the whole text.
    if (FRefreshing || MaxLength <= 0 || Added <= Removed) return;
    // The box takes no more than its maximum: what was typed or pasted past
    // it is dropped, while a text that was longer from the start stays.
    const QString text = editText->toPlainText();
    const int excess = StoredLength(text) - MaxLength;
    if (excess <= 0) return;
    // Characters, not UTF-16 units: an emoji typed at the limit goes whole.
    const int drop = UnitsToDrop(text, Position, Position + Added, excess);
    if (drop <= 0) return;
    FRefreshing = true;
    QTextCursor c(editText->document());
    // Selects the tail of what was just inserted, never the text around it. With Position 40,
    // Added 5 and drop 3, the selection runs from 42 to 45 and the first two units stay.
    c.setPosition(Position + Added - drop);
    c.setPosition(Position + Added, QTextCursor::KeepAnchor);
    // Queued: the document is in the middle of reporting its change.
    QMetaObject::invokeMethod(
        this,
        [this, c]() mutable {
            // Keeps the removal's own textChanged from running DescChange; it is called once
            // afterwards, so the counters show the trimmed text.
            FRefreshing = true;
            c.removeSelectedText();
            FRefreshing = false;
            DescChange();
        },
        Qt::QueuedConnection);
    FRefreshing = false;
}

void TdlgProfileTextEditor::DescChange() {
    // The replacements below emit textChanged again, which would otherwise re-enter this method.
    if (FRefreshing) return;
    FRefreshing = true;
    QString text = editText->toPlainText();
    // Typography and, for a one-line field, the line breaks: replaced where
    // they are, so the cursor and the scroll position stay.
    std::u16string fixed(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
    const bool typography = FixTypography(fixed, false);
    QString wanted = typography ? QString::fromStdU16String(fixed) : text;
    if (!MultiLine) wanted = FlattenLines(wanted);
    // A changed length means positions no longer match one to one, so the whole text is replaced
    // and the cursor is set again, clamped to the new end: from 12 in a text that shrank to 10 it
    // lands on 10. setPlainText also drops the undo history.
    if (wanted.size() != text.size()) {
        const int at = editText->textCursor().position();
        editText->setPlainText(wanted);
        QTextCursor c = editText->textCursor();
        c.setPosition(std::min(at, int(wanted.size())));
        editText->setTextCursor(c);
        text = wanted;
    } else if (wanted != text) {
        // Equal lengths allow replacing only the units that differ, at the same index in string
        // and document. A cursor of its own leaves the user's alone, and the edit block joins the
        // replacements into one change and one undo step.
        QTextCursor c(editText->document());
        c.beginEditBlock();
        for (int i = 0; i < int(text.size()) && i < int(wanted.size()); ++i) {
            if (text[i] == wanted[i]) continue;
            c.setPosition(i);
            c.setPosition(i + 1, QTextCursor::KeepAnchor);
            c.insertText(QString(wanted[i]));
        }
        c.endEditBlock();
        text = wanted;
    }

    if (CounterMax <= 0) {
        labMaxLength->hide();
        labCharsLeft->hide();
    } else {
        // May go below zero, because CounterMax can be smaller than the MaxLength the box
        // enforces: 260 characters against a CounterMax of 250 show -10 in red.
        const int left = CounterMax - StoredLength(text);
        labMaxLength->setText(QString("Max length: %1").arg(CounterMax));
        labCharsLeft->setText(QString("Characters left: %1").arg(left));
        QPalette pal = labCharsLeft->palette();
        // The normal colour comes from the dialog's palette, since the label's own may still hold
        // the red of an earlier refresh.
        pal.setColor(QPalette::WindowText,
                     left < 0 ? QColor(Qt::red) : palette().color(QPalette::WindowText));
        labCharsLeft->setPalette(pal);
        labMaxLength->show();
        labCharsLeft->show();
    }
    if (ShowWordCounter) {
        labWordsCount->setText(QString("Words: %1").arg(CountWords(text)));
        labWordsCount->show();
    }
    // The texts may have changed width, and a counter may have been shown or hidden, so the row is
    // laid out again.
    PlaceCounters();
    FRefreshing = false;
}

void TdlgProfileTextEditor::PlaceCounters() {
    const int y = 12;
    int x = 8;
    for (QLabel* l : {labMaxLength, labCharsLeft, labWordsCount}) {
        l->adjustSize();
        // isHidden() rather than !isVisible(): before the dialog is shown its labels are not
        // visible yet, but those not explicitly hidden must still be placed. A hidden label takes
        // no room, so the next one moves left.
        if (l->isHidden()) continue;
        l->move(x, y);
        x += l->fontMetrics().horizontalAdvance(l->text()) + kCounterGap;
    }
}

// Reads the formats the highlighter left in each paragraph's layout, so the result is as current
// as its last pass. Starts are turned into document positions: a mark at 3 in a paragraph that
// begins at 20 is returned as 23.
std::vector<TTextMark> TdlgProfileTextEditor::Marks() const {
    std::vector<TTextMark> out;
    for (QTextBlock b = editText->document()->begin(); b.isValid(); b = b.next()) {
        if (!b.layout()) continue;
        for (const QTextLayout::FormatRange& r : b.layout()->formats()) {
            if (r.format.underlineStyle() != QTextCharFormat::WaveUnderline) continue;
            const bool bad = r.format.foreground().color() == QColor(Qt::red);
            out.push_back({b.position() + r.start, r.length, bad});
        }
    }
    return out;
}

// Searches from the start of the text, not from the cursor, so pressing Ctrl+Q again after mending
// one character leads to the next. With nothing found, the selection stays as it was.
void TdlgProfileTextEditor::SelectFirstBadChar() {
    const int at = FirstBadChar(editText->toPlainText(), CheckNonAscii, CheckControlChars);
    if (at < 0) return;
    QTextCursor c = editText->textCursor();
    c.setPosition(at);
    c.setPosition(at + 1, QTextCursor::KeepAnchor);
    editText->setTextCursor(c);
}

bool TdlgProfileTextEditor::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == editText && Event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(Event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool lineFeed = key->key() == Qt::Key_J && (key->modifiers() & Qt::ControlModifier);
        // Swallowed here, Enter neither breaks the line nor reaches the default OK button. Line
        // breaks that arrive by pasting are flattened in DescChange instead.
        if (!MultiLine && (enter || lineFeed)) return true;
        if (key->key() == Qt::Key_Q && (key->modifiers() & Qt::ControlModifier)) {
            SelectFirstBadChar();
            return true;
        }
    }
    return QDialog::eventFilter(Watched, Event);
}

void TdlgProfileTextEditor::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape) {
        // Escape in the category box does not close the dialog. It is accepted in either case, so
        // QDialog's own Escape handling never runs and closing goes through btnCancelClick.
        if (!cbCategories->hasFocus() &&
            !(cbCategories->lineEdit() && cbCategories->lineEdit()->hasFocus()))
            btnCancelClick();
        Event->accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TdlgProfileTextEditor::resizeEvent(QResizeEvent* Event) {
    QDialog::resizeEvent(Event);
    pnlTopResize();
}

void TdlgProfileTextEditor::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    pnlTopResize();
}

void TdlgProfileTextEditor::btnOKClick() {
    // A text past the box's limit would be cut or refused on its way to the
    // database: the user shortens it here, where the counter shows by how much.
    if (const std::string why = OverLimitMessage(editText->toPlainText(), MaxLength);
        !why.empty()) {
        // Reached by a text that was too long from the start, which ContentsChange lets stand. The
        // dialog remains open with the text untouched.
        ShowError(this, why, "Close");
        editText->setFocus();
        return;
    }
    // The entry points decide by this flag, not by the result of exec().
    Accepted = true;
    // The flags must be off before the rehighlight, which then finds nothing to mark and clears
    // the box.
    CheckNonAscii = CheckControlChars = false;
    FMarker->rehighlight();
    accept();
}

void TdlgProfileTextEditor::btnCancelClick() {
    // Accepted is left false here, so the entry points discard the edits.
    CheckNonAscii = CheckControlChars = false;
    FMarker->rehighlight();
    reject();
}

void TdlgProfileTextEditor::btnPreviewAsHTMLClick() {
    TfrmHTMLView view(this, "Close", "Close");
    view.setWindowTitle("Preview as HTML");
    view.lDescription->setText(Q(Description + ":"));
    // Declared outside the braces so that the guard ends before the error message or the preview
    // opens.
    bool loaded = false;
    {
        // This dialog stays put while the page loads: the wait runs the event loop.
        TBrowserWaitGuard ownerWait(this);
        loaded = LoadHTMLIntoBrowser(XhtmlPreviewPage(editText->toPlainText().toStdString()),
                                     view.embdwbmain);
    }
    if (!loaded) {
        ShowError(this, "Error at loading data to browser!", "Close");
        return;
    }
    view.exec();
}

void TdlgProfileTextEditor::lbCategoriesClick() {
    if (QListWidgetItem* item = lbCategories->currentItem())
        cbCategories->setCurrentText(item->text());
}

void TdlgProfileTextEditor::btnAddCategoryClick() {
    const QString text = cbCategories->currentText();
    if (text.isEmpty()) {
        ShowInfo(this, "Please, select a category", "OK");
        return;
    }
    // The match is case-sensitive, so "Games" and "games" can both be listed, while an exact
    // duplicate is ignored without a message.
    if (lbCategories->findItems(text, Qt::MatchExactly).isEmpty()) lbCategories->addItem(text);
}

void TdlgProfileTextEditor::btnDelCategoryClick() {
    const int row = lbCategories->currentRow();
    // A row can be current without being selected, so both are asked for. The row is tested first
    // because currentItem() is null when there is none.
    if (row < 0 || !lbCategories->currentItem()->isSelected()) {
        ShowInfo(this, "Please, select a category", "OK");
        return;
    }
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete lbCategories->takeItem(row);
}

void TdlgProfileTextEditor::btnUpClick() {
    const int row = lbCategories->currentRow();
    // Covers both no current row (-1) and the first row, which cannot go higher.
    if (row <= 0) return;
    QListWidgetItem* item = lbCategories->takeItem(row);
    lbCategories->insertItem(row - 1, item);
    // Taking the item out moved the current row elsewhere; setting it again lets repeated clicks
    // carry the same entry on.
    lbCategories->setCurrentRow(row - 1);
}

void TdlgProfileTextEditor::btnDownClick() {
    const int row = lbCategories->currentRow();
    if (row < 0 || row + 1 >= lbCategories->count()) return;
    QListWidgetItem* item = lbCategories->takeItem(row);
    // The index counts after the removal: taking B from A, B, C leaves A, C, and inserting at 2
    // gives A, C, B. The check above keeps it within the list.
    lbCategories->insertItem(row + 1, item);
    lbCategories->setCurrentRow(row + 1);
}

// ---- entry points --------------------------------------------------------------

bool EditProfileText(QWidget* Owner, const std::string& Caption, const std::string& Description,
                     int HardLimit, bool CheckControlChars, bool ShowPreview, bool ShowWordCounter,
                     bool CheckNonAscii, std::string& Text, bool ForceMemo, bool MultiLine,
                     int CounterMax, const std::string& FieldName) {
    TdlgProfileTextEditor dlg(Owner);
    dlg.setWindowTitle(Q(Caption));
    dlg.FieldName = FieldName;
    dlg.Description = Description;
    dlg.lMessageText->setText(Q(FieldName + ":"));
    dlg.btnPreviewAsHTML->setVisible(ShowPreview);
    dlg.CounterMax = CounterMax;
    // A positive HardLimit is what the box enforces, otherwise CounterMax is. With 500 and 250 the
    // counter turns red from 251 on while the box takes 500; with 0 and 250 typing stops at 250.
    dlg.MaxLength = HardLimit > 0 ? HardLimit : CounterMax;
    dlg.MultiLine = MultiLine;
    dlg.CheckNonAscii = CheckNonAscii;
    dlg.CheckControlChars = CheckControlChars;
    dlg.ShowWordCounter = ShowWordCounter;
    dlg.ForceMemo = ForceMemo;
    // Comes after the limits and check flags, because the marker and the refresh read them when
    // the text arrives.
    dlg.SetText(Text);
    // Typing goes on at the end of the text (a key typed on the field's row
    // is already there).
    dlg.editText->moveCursor(QTextCursor::End);
    // SetText suppressed the refresh, so it is run by hand. Typography fixes and flattened line
    // breaks are therefore in the text from the start, and OK returns them even if the user typed
    // nothing.
    dlg.DescChange();
    dlg.pnlTopResize();
    dlg.editText->setFocus();
    RunPlaced(&dlg, "Window_dlgProfileTextEditor");
    // After a cancel the caller's Text is left as it was.
    if (dlg.Accepted) Text = dlg.Text();
    return dlg.Accepted;
}

bool EditProfileCategories(QWidget* Owner, const std::string& Caption,
                           const std::string& Description, TProduct* Profile,
                           const std::string& FieldName) {
    if (!Profile) return false;
    TdlgProfileTextEditor dlg(Owner);
    dlg.setWindowTitle(Q(Caption));
    dlg.FieldName = FieldName;
    dlg.Description = Description;
    dlg.lMessageText->setText(Q(FieldName + ":"));
    dlg.resize(550, dlg.height());
    dlg.setMinimumWidth(550);
    dlg.editText->hide();
    dlg.labCharsLeft->hide();
    dlg.labMaxLength->hide();
    dlg.pnlCategories->show();
    if (CategoriesList)
        for (int i = 0; i < CategoriesList->Count(); ++i)
            dlg.cbCategories->addItem(Q(CategoriesList->Strings(i)));
    // Filling the list selects its first entry; clearing it makes Add ask for a category until one
    // is chosen or typed.
    dlg.cbCategories->setCurrentText(QString());
    const std::string stored = Profile->Items(kCategoriesKey);
    for (const std::string& c : SplitCategories(stored)) dlg.lbCategories->addItem(Q(c));
    dlg.pnlTopResize();
    RunPlaced(&dlg, "Window_dlgProfileCategoriesEditor");
    if (!dlg.Accepted) return false;
    std::string joined;
    for (int i = 0; i < dlg.lbCategories->count(); ++i)
        joined += (i ? "," : "") + dlg.lbCategories->item(i)->text().toStdString();
    // Compares strings, not sets, so a new order alone counts as a change. OK on an unchanged
    // string returns false, just as a cancel does, and leaves the profile unwritten.
    if (joined == stored) return false;
    Profile->SetItems(kCategoriesKey, joined);
    return true;
}

void TdlgProfileTextEditor::changeEvent(QEvent* Event) {
    // Runs ahead of QDialog's handling, and the event is passed on whatever this call did.
    MinimizeApplicationInstead(this, Event);
    QDialog::changeEvent(Event);
}
