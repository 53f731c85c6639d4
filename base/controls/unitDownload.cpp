/*
 * Runs one transfer at a time behind a small window, on the thread that owns that window. Each
 * entry routine builds a form, which fills its labels in Prepare and then hands FCancel and a
 * progress callback to a unitInet routine through RunTransfer. That call blocks until the transfer
 * ends, so TransferProgress both refreshes the labels and pumps Qt's events; without the pumping a
 * click on Cancel would not arrive. Cancelling only raises FCancel, and the window stays up until
 * the transfer returns. Showing the form disables the other windows, and hiding or destroying it
 * enables them again.
 */
#include "base/controls/unitDownload.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <memory>

#include "base/controls/TBYTheme.h"
#include "base/controls/unitQtText.h"
#include "base/controls/unitStdMessages.h"
#include "base/controls/unitTypeAhead.h"
#include "base/unitInet.h"
#include "base/unitResultCodes.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Pages flying from the globe to the folder while a transfer runs.
class TTransferAnimation : public QWidget {
public:
    explicit TTransferAnimation(QWidget* parent) : QWidget(parent) {
        FTimer.setInterval(80);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
            // Frames run from 0 to 11, so at 80 ms each a page makes its trip in 960 ms.
            FFrame = (FFrame + 1) % 12;
            update();
        });
    }
    void SetRunning(bool on) {
        if (on)
            FTimer.start();
        else
            FTimer.stop();
        // Needed when stopping as well: paintEvent leaves the page out once the timer is inactive,
        // and no further tick would ask for that repaint.
        update();
    }
    bool Upload = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int h = height();
        QRectF globe(8, h / 2 - 20, 40, 40), folder(width() - 56, h / 2 - 16, 48, 34);
        p.setPen(QPen(QColor(0x20, 0x50, 0x90), 1.5));
        p.setBrush(QColor(0x70, 0xA8, 0xE8));
        p.drawEllipse(globe);
        p.drawLine(QPointF(globe.left(), globe.center().y()),
                   QPointF(globe.right(), globe.center().y()));
        p.drawEllipse(globe.adjusted(12, 0, -12, 0));
        p.setPen(QPen(QColor(0x90, 0x70, 0x10), 1.5));
        p.setBrush(QColor(0xF4, 0xD0, 0x60));
        p.drawRoundedRect(folder, 3, 3);
        if (!FTimer.isActive()) return;
        // The 14 is a 2 pixel gap after the globe plus the page's own width of 12, so at t = 1 the
        // page just touches the folder. At the form's width of 272 the globe ends at 48 and the
        // folder starts at 216, which gives a span of 154 and a page travelling from x = 50 to
        // 204.
        const double span = folder.left() - globe.right() - 14;
        double t = FFrame / 12.0;
        // The globe stays on the left in both directions; an upload only runs the same path
        // backwards, from the folder.
        if (Upload) t = 1 - t;
        // The sine lifts the page by up to 6 pixels halfway, so it flies in a shallow arc.
        QRectF page(globe.right() + 2 + span * t, h / 2 - 8 - 6 * std::sin(t * 3.14159), 12, 16);
        p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
        p.setBrush(Qt::white);
        p.drawRect(page);
    }

private:
    QTimer FTimer;
    int FFrame = 0;
};

}  // namespace

TfrmDownload::TfrmDownload(QWidget* owner) : QWidget(owner, Qt::Dialog) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle("File download");
    // Its owner stays enabled (disabling it would disable this window too);
    // the modality keeps the user from it meanwhile.
    if (owner) setWindowModality(Qt::WindowModal);
    setFixedSize(465, 279);
    tbypDownload = new TTBYPanel(this);
    tbypDownload->setGeometry(0, 0, 465, 259);
    tbypDownload->SetBevelOuter(TBevelCut::bvNone);
    tbypDownload->SetUseDockBackground(true);
    ImgBackground = new QWidget(tbypDownload);
    ImgBackground->setAutoFillBackground(true);
    QPalette white = ImgBackground->palette();
    white.setColor(QPalette::Window, Qt::white);
    ImgBackground->setPalette(white);
    aniMain = new TTransferAnimation(tbypDownload);
    aniMain->setGeometry(8, 8, 272, 60);
    // The white sheet lies behind the animation, which paints no background of its own; hence the
    // raise that follows.
    ImgBackground->setGeometry(8, 8, aniMain->width() + 1, aniMain->height() + 1);
    aniMain->raise();

    auto label = [this](const char* text, int x, int y, int w, const char* name = nullptr) {
        auto* l = new QLabel(text, tbypDownload);
        l->setGeometry(x, y, w, 18);
        if (name) l->setObjectName(name);
        return l;
    };
    auto bar = [this](const char* name, int y, int h) {
        auto* b = new TTBYPanel(tbypDownload);
        b->setObjectName(name);
        b->SetProgressMode(TTBYProgressMode::prHorizontal);
        b->SetBevelOuter(TBevelCut::bvLowered);
        b->setGeometry(8, y, 449, h);
        return b;
    };
    Label1 = label("Download:", 8, 78, 100);
    stURL = label("", 112, 78, 345, "stURL");
    Label3 = label("Download to:", 8, 98, 100);
    stFileName = label("", 112, 98, 345, "stFileName");
    Label2 = label("Estimated Time:", 8, 118, 100);
    stTime = label("", 112, 118, 345, "stTime");
    Label4 = label("Transfer speed:", 8, 138, 100);
    stSpeed = label("", 112, 138, 80, "stSpeed");
    Label5 = label("BPS", 196, 138, 40);
    pbMain = bar("pbMain", 162, 18);
    stCounter = label("", 8, 186, 300, "stCounter");
    pbGlobal = bar("pbGlobal", 206, 12);
    btnCancel = new TTBYButton(tbypDownload);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setText("Cancel");
    btnCancel->setGeometry(382, 226, 75, 25);
    QObject::connect(btnCancel, &QAbstractButton::clicked, this, [this] { btnCancelClick(); });
    // A key typed on after the one that started the transfer cancels
    // nothing: the window is answered only once it could be read.
    TAnswerGuard::Guard(this, {});
    sbMain = new TTBYPanel(this);
    sbMain->setObjectName("sbMain");
    sbMain->setGeometry(0, 259, 465, 20);
    sbMain->SetBevelOuter(TBevelCut::bvLowered);
    sbMain->SetUseDockBackground(true);
    sbMainPanel = new QLabel(sbMain);
    sbMainPanel->setGeometry(4, 1, 457, 18);
    const QRect scr = QGuiApplication::primaryScreen()->geometry();
    move(scr.center() - QPoint(width() / 2, height() / 2));
    // A single file needs no overall bar or counter, so this hides both until a caller sets a
    // larger count.
    SetFileCount(1);
    FFileCount = 1;
}

// Covers a form destroyed while still visible: when the base destructor runs, this class's
// hideEvent can no longer be reached. After a normal hide the list is already empty and nothing
// happens here.
TfrmDownload::~TfrmDownload() {
    EnableWindows(FDisabled);
}

// Starts a batch of Count files. A count of 0 means the batch is over and hides the window; the
// overall bar and the counter appear only above 1. The number of finished files starts again from
// 0 in either case.
void TfrmDownload::SetFileCount(int Count) {
    FFileCount = Count;
    FFilesDone = 0;
    pbGlobal->SetProgressMax(Count);
    pbGlobal->SetProgressPos(0);
    if (Count == 0) hide();
    pbGlobal->setVisible(Count > 1);
    stCounter->setVisible(Count > 1);
}

// Keeps the window open between the files of a batch. With a count of 3 the first two calls only
// add to FFilesDone, and the third resets the counts and hides the window.
void TfrmDownload::FileDone() {
    ++FFilesDone;
    if (FFilesDone >= FFileCount) SetFileCount(0);
}

void TfrmDownload::SetAnimation(bool on) {
    // The header knows aniMain only as a QWidget because its class is local to this file. The cast
    // relies on the constructor storing a TTransferAnimation there.
    static_cast<TTransferAnimation*>(aniMain)->Upload = FUpload;
    static_cast<TTransferAnimation*>(aniMain)->SetRunning(on);
}

void TfrmDownload::Prepare(bool upload, const std::string& url, const std::string& fileName) {
    FUpload = upload;
    setWindowTitle(upload ? "File upload" : "File download");
    Label1->setText(upload ? "Upload" : "Download");
    Label3->setText(upload ? "Upload from:" : "Download to:");
    // A count of 0 is left behind by a finished batch, so a form used again without SetFileCount
    // handles one file.
    if (FFileCount == 0) SetFileCount(1);
    show();
    FURL = url;
    // Logins never reach the screen.
    const QString shown = Q(InetMaskURL(url));
    // Cutting in the middle keeps both the start and the end of the address in view; the tooltip
    // has it whole, masked as well.
    stURL->setText(stURL->fontMetrics().elidedText(shown, Qt::ElideMiddle, stURL->width()));
    stURL->setToolTip(shown);
    stFileName->setText(Q(ShortenPathText(fileName)));
    stTime->setText(upload ? "unknown (stored 0 Kb)" : "unknown (opened 0 Kb)");
    stSpeed->setText("0");
    pbMain->SetProgressMax(0);
    pbMain->SetProgressPos(0);
    sbMainPanel->setText("");
    // Lets the first report of this file through the 500 ms limit in TransferProgress, however
    // recent the last refresh of the previous file was.
    FRefreshed = false;
}

// When the user declines to overwrite, the file still counts as done, so a batch moves on and the
// window can close. The result is then 0, the same code that GetErrorText words as "No error".
int32_t TfrmDownload::DownloadFile(std::string& URL, const std::string& FileName, bool Overwrite,
                                   bool Passive, const TStrings* PostData) {
    Prepare(false, URL, FileName);
    QFileInfo info(Q(FileName));
    if (info.exists() && !Overwrite) {
        const QString text = QString(
                                 "File already exists!\r\n\r\nFile size: %1\r\nDownloaded: "
                                 "%2\r\n\r\nOverwrite it?")
                                 .arg(info.size())
                                 .arg(info.lastModified().toString("dd-MM-yyyy hh:mm:ss"));
        // The program's own question: logged, and answered only once read.
        if (!ShowConfirm(this, text.toStdString(), "Yes", "No")) {
            FileDone();
            return 0;
        }
    }
    return RunTransfer([&](const TInetProgress& Progress) {
        return InetDownloadToFile(URL, FileName, FCancel, Progress, Passive, PostData, false);
    });
}

int32_t TfrmDownload::UploadFile(const std::string& URL, const std::string& FileName,
                                 const std::string& User, const std::string& Password, bool Passive,
                                 bool KeepSession, TInetFTPSecurity Security) {
    Prepare(true, URL, FileName);
    return RunTransfer([&](const TInetProgress& Progress) {
        return InetUploadFile(URL, FileName, User, Password, FCancel, Progress, Passive,
                              KeepSession, Security);
    });
}

int32_t TfrmDownload::PostForm(const std::string& URL, const TStrings* Fields,
                               const std::string& FileName, bool Passive) {
    Prepare(true, URL, FileName);
    // The transfer gets a copy, so the caller's address stays as it is; DownloadFile passes on the
    // caller's own string instead.
    std::string url = URL;
    return RunTransfer([&](const TInetProgress& Progress) {
        return InetDownloadToFile(url, FileName, FCancel, Progress, Passive, Fields, false);
    });
}

int32_t TfrmDownload::RunTransfer(const std::function<int32_t(const TInetProgress&)>& Transfer) {
    // Cleared for each file, so a cancel during one transfer does not stop the next one on the
    // same form.
    FCancel = false;
    FStart = TBYTickCount();
    SetAnimation(true);
    FLastResult = Transfer([this](int64_t d, int64_t t, int32_t s) { TransferProgress(d, t, s); });
    SetAnimation(false);
    // Comes after the animation has stopped, since it may hide the window.
    FileDone();
    return FLastResult;
}

void TfrmDownload::TransferProgress(int64_t Done, int64_t Total, int32_t State) {
    const uint32_t now = TBYTickCount();
    if (State == inetStateTick) {
        // The wait's own poll: no refresh, but the window stays responsive
        // (Cancel, and login dialogs that a transfer thread asks for).
        QApplication::processEvents();
        return;
    }
    if (State == inetStateDownloading || State == inetStateUploading) {
        // Only the frequent data reports are limited to one refresh per 500 ms; changes such as
        // connecting show at once. The unsigned subtraction survives a wrap of the tick counter:
        // from 4294967200 to 100 it still gives 196.
        if (FRefreshed && now - FLastRefresh < 500) return;
    }
    FRefreshed = true;
    FLastRefresh = now;
    ++FRefreshes;
    const int64_t seconds = (now - FStart) / 1000;
    // A negative Total means the size is unknown. The bar counts in Kb, which keeps files of many
    // gigabytes within an int.
    if (Total >= 0) {
        pbMain->SetProgressMax(int(Total / 1024));
        pbMain->SetProgressPos(int(Done / 1024));
        // Guards the division below, which assumes the average speed so far continues: 1 Mb of 4
        // Mb done in 10 seconds leaves 10 * 3 / 1 = 30 seconds.
        if (Done > 0)
            stTime->setText(QString("%1 sec (opened %2 of %3 Kb)")
                                .arg(seconds * (Total - Done) / Done)
                                .arg(Done / 1024)
                                .arg(Total / 1024));
    } else {
        stTime->setText(QString("unknown (opened %1 Kb)").arg(Done / 1024));
    }
    // The average in bytes per second since the start, not the momentary speed. During the first
    // second the "0" from Prepare stays, which also avoids dividing by zero.
    if (seconds > 0) stSpeed->setText(QString::number(Done / seconds));
    pbGlobal->SetProgressPos(FFilesDone);
    pbGlobal->setToolTip(QString("Processed %1 of %2 files").arg(FFilesDone).arg(FFileCount));
    stCounter->setText(QString("%1 of %2 files downloaded.").arg(FFilesDone).arg(FFileCount));
    static const char* const states[] = {" Initializing Internet Services", " Connecting to host",
                                         " Downloading...", " Uploading...", " Disconnecting"};
    // The table is indexed by the state's number, so its order must follow the inetState values.
    // Other numbers leave the previous text standing.
    if (State >= 0 && State <= 4) sbMainPanel->setText(states[State]);
    sbMain->repaint();
    // Clicks are delivered inside this call, so FCancel may have been set by the time it returns.
    QApplication::processEvents();
}

void TfrmDownload::GetErrorText(int32_t Code, std::string& Text) {
    static const char* const texts[] = {
        "No error",       "Bad header",   "Authorization required", "Access denied",
        "Cannot load",    "Cannot save",  "WinInet error",          "Connection failed",
        "File not found", "Server error", "Server timeout",         "Aborted"};
    // Codes outside 0 to 11 give an empty text, not an error.
    Text = Code >= 0 && Code <= 11 ? texts[Code] : "";
}

void TfrmDownload::btnCancelClick() {
    FCancel = true;
}

void TfrmDownload::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Assigning replaces the old list, so each show needs a hide before the next one.
    // DisableOtherWindows skips windows that are already disabled, and a second list would
    // therefore lack those of the first.
    FDisabled = DisableOtherWindows(this);
}

void TfrmDownload::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // Enables just the windows this form disabled; those destroyed meanwhile have become null
    // pointers and are skipped.
    EnableWindows(FDisabled);
}

void TfrmDownload::closeEvent(QCloseEvent* e) {
    // Closing would leave the transfer running: it is cancelled instead.
    FCancel = true;
    // Refusing the event keeps the window up until the transfer returns and FileDone hides it.
    e->ignore();
}

std::string ShortenPathText(const std::string& Path) {
    if (Path.size() <= 40) return Path;
    const size_t sep = Path.find_last_of("\\/");
    const std::string tail = sep == std::string::npos ? std::string() : Path.substr(sep);
    // Computed as int so that a long tail gives a negative number and not a huge unsigned one. A
    // tail of 10 leaves 27 for the head, and 27 + 3 + 10 makes 40. A tail above 37 is kept whole,
    // so the result then exceeds 40.
    const int headLength = std::max(0, 37 - int(tail.size()));
    return Path.substr(0, size_t(headLength)) + "..." + tail;
}

namespace {
template <class Run>
int32_t WithForm(std::string& ErrorText, Run run) {
    // A fresh form for each call, owned by the active window if there is one and destroyed on
    // return. ErrorText is filled on success too.
    auto form = std::make_unique<TfrmDownload>(QApplication::activeWindow());
    int32_t result = run(*form);
    TfrmDownload::GetErrorText(result, ErrorText);
    return result;
}
}  // namespace

int32_t DownloadFileWithProgress(std::string& URL, const std::string& FileName, bool Overwrite,
                                 bool Passive, const TStrings* PostData, std::string& ErrorText) {
    return WithForm(ErrorText, [&](TfrmDownload& f) {
        return f.DownloadFile(URL, FileName, Overwrite, Passive, PostData);
    });
}

int32_t UploadFileWithProgress(const std::string& URL, const std::string& FileName,
                               const std::string& User, const std::string& Password, bool Passive,
                               bool KeepSession, TInetFTPSecurity Security,
                               std::string& ErrorText) {
    return WithForm(ErrorText, [&](TfrmDownload& f) {
        return f.UploadFile(URL, FileName, User, Password, Passive, KeepSession, Security);
    });
}

int32_t PostFormWithProgress(const std::string& URL, const TStrings* Fields,
                             const std::string& FileName, bool Passive, bool /*Unused*/,
                             std::string& ErrorText) {
    return WithForm(ErrorText,
                    [&](TfrmDownload& f) { return f.PostForm(URL, Fields, FileName, Passive); });
}

std::string TransferHost(const std::string& URL) {
    const size_t scheme = URL.find("://");
    std::string rest = scheme == std::string::npos ? URL : URL.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    // An IPv6 address has colons of its own, so it is cut at its bracket: "[::1]:8080" gives
    // "[::1]". Without a closing bracket the result is empty, as npos + 1 is 0.
    if (!rest.empty() && rest[0] == '[') return rest.substr(0, rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

std::string TransferFailedText(const std::string& What, const std::string& URL,
                               const std::string& Error, int32_t Code,
                               const std::string& Response) {
    std::string why = Trim(Error).empty() ? std::string("no answer") : Trim(Error);
    if (Code != 0) {
        std::string detail = Trim(GetErrorString(resWinError, Code));
        // The system's text is added only if it says more than the error itself, ignoring case.
        if (!detail.empty() && !SameText(detail, why)) {
            // It continues a sentence inside brackets, hence the small letter. The cast matters
            // because tolower is undefined for negative char values.
            detail[0] = char(std::tolower(static_cast<unsigned char>(detail[0])));
            why += " (" + detail + ")";
        }
    }
    if (const std::string said = Trim(Response); !said.empty()) why += ":\r\n" + said;
    const std::string host = TransferHost(URL);
    return "Could not " + What + (host.empty() ? std::string() : " " + host) + ": " + why +
           "\r\n(" + InetMaskURL(URL) + ").";
}
