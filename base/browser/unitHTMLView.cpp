/*
 * A modal dialog lays out a description panel, a browser and a row of buttons, and turns a click
 * into the caption text the caller reads afterwards. The caption string is split once to build the
 * buttons and again on a click, so a button's tag has to stay its field number in that string.
 * Accept, reject and closing meet in done(), which fills in the default answer and refuses to
 * close while the busy flag is set. The wait guard sets that flag and disables the window for as
 * long as it lives, and LoadHTMLIntoBrowser holds such a guard around the load.
 */
#include "base/browser/unitHTMLView.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <fstream>

#include "base/controls/unitStdMessages.h"
#include "base/controls/unitTypeAhead.h"
#include "base/unitStrUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {
constexpr int kTopHeight = 56;
constexpr int kBottomHeight = 32;
constexpr int kButtonGap = 15;
}  // namespace

TfrmHTMLView::TfrmHTMLView(QWidget* Owner, const std::string& Buttons,
                           const std::string& DefaultResult)
    : QDialog(Owner), FButtons_(Buttons), FDefaultResult(DefaultResult) {
    // The keys typed while it comes up go into it.
    TTypeAhead::Welcome(this);
    setObjectName("frmHTMLView");
    setWindowTitle("HTMLView");
    setMinimumSize(600, 500);
    resize(600, 500);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    tntpnltop = new TTBYPanel(this);
    tntpnltop->setFixedHeight(kTopHeight);
    lDescription = new QLabel(tntpnltop);
    QFont bold = lDescription->font();
    bold.setBold(true);
    lDescription->setFont(bold);
    lDescription->setWordWrap(true);
    lDescription->setTextFormat(Qt::PlainText);
    lDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    imgmain = new QLabel(tntpnltop);
    imgmain->setFixedSize(48, 48);
    // The label and the image are in no layout, so they are placed here by hand. At a width of 600
    // the label spans 8 to 540 and the image 548 to 596.
    tntpnltop->OnResize = [this] {
        const int w = tntpnltop->width();
        imgmain->move(w - 48 - 4, 4);
        lDescription->setGeometry(8, 4, std::max(0, w - 48 - 20), kTopHeight - 8);
    };
    layout->addWidget(tntpnltop);

    embdwbmain = new TEmbeddedBrowser(this);
    layout->addWidget(embdwbmain, 1);

    tntpnlbottom = new TTBYPanel(this);
    tntpnlbottom->setFixedHeight(kBottomHeight);
    layout->addWidget(tntpnlbottom);

    // Button width: the widest caption in the form's font plus room, at
    // least the usual 75.
    const QFontMetrics fm(font());
    FButtonCount = FieldsCount(Buttons, '|');
    // The first pass only finds the common width, as the second needs the final value for every
    // button. A caption 60 wide gives 90, one 20 wide keeps the starting 75.
    for (int i = 0; i < FButtonCount; ++i)
        FButtonWidth =
            std::max(FButtonWidth,
                     fm.horizontalAdvance(QString::fromStdString(GetField(Buttons, i, '|'))) + 30);
    for (int i = 0; i < FButtonCount; ++i) {
        const std::string caption = GetField(Buttons, i, '|');
        // The null keeps the positions in FButtons equal to the field numbers, so later buttons
        // keep their place and their tag.
        if (caption.empty()) {
            FButtons.push_back(nullptr);
            continue;
        }
        auto* b = new TTBYButton(tntpnlbottom);
        b->setText(QString::fromStdString(caption));
        b->resize(FButtonWidth, 25);
        SetWidgetTag(b, i);
        connect(b, &QPushButton::clicked, this, [this, b] { ButtonClick(b); });
        FButtons.push_back(b);
    }
    // The window grows when the row does not fit.
    const int row = FButtonCount * (FButtonWidth + kButtonGap) - kButtonGap;
    // Seven buttons 90 wide make a row of 7 * 105 - 15 = 720, so the window becomes 736 wide. The
    // minimum rises too, or the user could shrink the window below the row.
    if (width() < row + 16) {
        setMinimumWidth(row + 16);
        resize(row + 16, height());
    }
    tntpnlbottom->OnResize = [this] { PlaceButtons(); };
    PlaceButtons();
}

// Aligns the row to the right: the last button ends 8 pixels before the panel's edge, and the gaps
// of empty captions stay open.
void TfrmHTMLView::PlaceButtons() {
    const int row = FButtonCount * (FButtonWidth + kButtonGap) - kButtonGap;
    // Before the panel has a width, the window's own width stands in.
    const int w = tntpnlbottom->width() > 0 ? tntpnlbottom->width() : width();
    for (int i = 0; i < int(FButtons.size()); ++i)
        if (FButtons[size_t(i)])
            FButtons[size_t(i)]->move(i * (FButtonWidth + kButtonGap) + w - row - 8,
                                      kBottomHeight - 27);
}

void TfrmHTMLView::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    PlaceButtons();
}

// FChosen must be set before accept(), because accept() runs done(), which would otherwise put the
// default over the choice.
void TfrmHTMLView::ButtonClick(TTBYButton* Button) {
    ChosenButton = GetField(FButtons_, WidgetTag(Button), '|');
    FChosen = true;
    accept();
}

void TfrmHTMLView::SetBusy(bool Busy) {
    FBusy = Busy;
    for (TTBYButton* b : FButtons)
        if (b) b->setEnabled(!Busy);
}

void TfrmHTMLView::done(int r) {
    // Closing is allowed unless a page is being loaded or read; without a
    // button it answers the default.
    if (FBusy) return;
    if (!FChosen) ChosenButton = FDefaultResult;
    // Cleared so that a later showing of the same window starts without a choice.
    FChosen = false;
    QDialog::done(r);
}

void TfrmHTMLView::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        if (FBusy) return;
        reject();
        return;
    }
    QDialog::keyPressEvent(e);
}

TBrowserWaitGuard::TBrowserWaitGuard(QWidget* Window)
    : FWindow(Window ? Window->window() : nullptr) {
    if (!FWindow) return;
    // The earlier state is kept so that a window already disabled stays disabled when the guard
    // goes.
    FWasEnabled = FWindow->isEnabled();
    FWindow->setEnabled(false);
    FWindow->installEventFilter(this);
    // The event filter stops close events only; the busy flag also stops accept() and reject(),
    // which go through done().
    if (auto* view = dynamic_cast<TfrmHTMLView*>(FWindow.data())) view->SetBusy(true);
}

TBrowserWaitGuard::~TBrowserWaitGuard() {
    // The QPointer is null if the window was destroyed during the wait, and then nothing is left
    // to restore.
    if (!FWindow) return;
    FWindow->removeEventFilter(this);
    FWindow->setEnabled(FWasEnabled);
    if (auto* view = dynamic_cast<TfrmHTMLView*>(FWindow.data())) view->SetBusy(false);
}

bool TBrowserWaitGuard::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == FWindow && Event->type() == QEvent::Close) {
        Event->ignore();
        return true;
    }
    return QObject::eventFilter(Watched, Event);
}

std::string LoadFileToString(const std::string& FileName, bool NulToBlank) {
    constexpr size_t kLimit = 1000000;
    // A save of it cut short is put right first; where it cannot be, the
    // user is told where its old content is, and the file is read as it stands.
    if (const std::string note = RecoverInterruptedSave(FileName); !note.empty()) ShowWarning(note);
    std::ifstream f(FileName, std::ios::binary);
    if (!f) return std::string();
    std::string s(kLimit, '\0');
    f.read(s.data(), std::streamsize(kLimit));
    // A shorter file ends the read early, and gcount() still tells how many bytes came, so the
    // buffer is cut to them.
    s.resize(size_t(f.gcount()));
    if (NulToBlank)
        for (char& c : s)
            if (c == '\0') c = ' ';
    return s;
}

bool LoadHTMLIntoBrowser(const std::string& Html, TEmbeddedBrowser* Browser) {
    if (!Browser) return false;
    // Made outside the try block, so it lives until the function returns and the window is
    // restored after an exception too.
    TBrowserWaitGuard guard(Browser);
    try {
        return Browser->LoadHTML(Html);
    } catch (...) {
        return false;
    }
}
