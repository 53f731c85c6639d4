/*
 * Gathers logs, configuration files and status texts into one Base64 package and posts it with the
 * sender's details as a web form. DoBugReport either sends at once with the remembered sender or
 * shows the dialog, and both ways end in SendBugReport. That runs on the main thread, has the
 * packager build the package behind a busy window, posts the form and reads the server's reply
 * from a temporary file. An empty package means cancelled or failed, and nothing is sent then.
 * Texts pass through the masking of secrets before they are packed.
 */
#include "desktop/shell/unitBugReport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "base/controls/unitAppBusy.h"
#include "base/controls/unitDownload.h"
#include "base/controls/unitStdMessages.h"
#include "base/controls/unitTypeAhead.h"
#include "base/unitExceptions.h"
#include "base/unitFileDataSection.h"
#include "base/unitHTTP.h"
#include "base/unitLog.h"
#include "base/unitMemoryStream.h"
#include "base/unitResultCodes.h"
#include "common/unitSharedRoutines.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/shell/unitSystemReport.h"
#include "platform/os/Folders.h"
#include "platform/rtl/TextLines.h"
#include "platform/rtl/Threads.h"

namespace {

// An unset option and a missing options object both give an empty text, so callers need only one
// test.
std::string Option(const char* Name) {
    return MainOptions ? MainOptions->Items(Name) : std::string();
}

// Puts CR LF between the lines but not after the last: "a" and "b" become "a\r\nb". The reserved
// size counts a line end for each line, two bytes more than needed, so the text is never moved
// while it grows.
std::string JoinLines(const std::vector<std::string>& Lines) {
    std::string out;
    size_t size = 0;
    for (const std::string& l : Lines) size += l.size() + 2;
    out.reserve(size);
    for (size_t i = 0; i < Lines.size(); ++i) {
        if (i) out += "\r\n";
        out += Lines[i];
    }
    return out;
}

// The whole file, or false while it cannot be opened or another process
// holds a lock on it (a log being rotated or written in one piece).
bool TryReadWhole(const std::string& Path, std::string& Bytes) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The shared lock fails only while someone holds an exclusive one. LOCK_NB makes it fail at
    // once instead of blocking, and ReadReportFile does the waiting with its retries.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    Bytes.clear();
    char buf[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n == 0) break;
        if (n < 0) {
            // A signal cut the read short before it delivered anything, so it is simply repeated.
            // Any other error gives false and may leave part of the file in Bytes, which the
            // caller must not use.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        Bytes.append(buf, size_t(n));
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}

// Lines end where the options reader ends them (CR, LF or CR LF), so that a
// configuration line the program reads as its own line is also its own line
// here, where the secrets are masked line by line.
std::string SplitAndJoin(const std::string& Bytes, bool DecodeLines) {
    std::vector<std::string> lines;
    std::string_view line;
    for (size_t i = 0; i < Bytes.size();) {
        // NextTextLine gives the position where the next line starts, which drives the loop. The
        // view it fills is copied into a string before the next round.
        i = NextTextLine(Bytes, i, line);
        lines.push_back(DecodeLines ? DecodeLogLine(std::string(line)) : std::string(line));
    }
    return JoinLines(lines);
}

// One section written into its own stream, so that sections can be packed
// on several threads and joined in order.
std::string PackSection(const TBugReportSection& S) {
    TStringStream source(S.Data);
    TStringStream dest;
    if (WriteDataSection(0, BugReportKey, S.Name, SectionScrambleCipher, SectionCompressBZip2,
                         &source, &dest) != dsOK)
        return {};
    return dest.DataString();
}

std::string LogSectionText(const std::string& Path) {
    std::string text;
    // The result can be ignored: for a log that vanished after the folder was listed, the text has
    // been cleared and stays empty.
    ReadReportFile(Path, true, text);
    return text;
}

// A missing folder name or a failed scan gives an empty list, so the report goes on without these
// logs.
std::vector<std::string> AssertionLogs(const std::string& Folder) {
    std::vector<std::string> files;
    if (Folder.empty()) return files;
    TStringList list;
    if (!ScanFilesFromFolder(Folder, "*assertions*.log", &list, 0, 0)) return files;
    for (int i = 0; i < list.Count(); ++i) files.push_back(list.Get(i));
    return files;
}

// For comparing folders only, not for opening them: "/srv/Logs" and "/srv/logs/" both give
// "/srv/logs/".
std::string FolderKey(std::string Folder) {
    if (!Folder.empty() && Folder.back() != '/') Folder += '/';
    return LowerCase(Folder);
}

// Windows-1251 byte of a Cyrillic letter, 0 for any other character.
unsigned char Cp1251Of(char16_t C) {
    // These 64 letters stand in the same order in both encodings, so a shift is enough: 0x0430
    // gives 0xC0 + 0x20 = 0xE0. The two letters tested below lie outside that run and need their
    // own bytes.
    if (C >= 0x0410 && C <= 0x044F) return static_cast<unsigned char>(0xC0 + (C - 0x0410));
    if (C == 0x0401) return 0xA8;
    if (C == 0x0451) return 0xB8;
    return 0;
}

// The name as Latin letters: Cyrillic letters of the UTF-8 text go through
// the Windows-1251 transliteration, everything else stays as it is.
std::string TransliterateName(const std::string& Name) {
    const QString text = QString::fromUtf8(Name.data(), qsizetype(Name.size()));
    std::string out;
    for (QChar ch : text) {
        const unsigned char b = Cp1251Of(ch.unicode());
        if (b)
            out += TransliterateCyrillic(std::string(1, char(b)));
        else
            out += QString(ch).toUtf8().toStdString();
    }
    return out;
}

std::string FormValue(const std::string& Text) {
    // Every reserved byte encoded: a "+" of a message or of the Base64 package
    // would otherwise reach the script as a blank.
    return QUrl::toPercentEncoding(QByteArray::fromStdString(Text)).toStdString();
}

// A new, empty file of the user's own (mode 0600, a name nobody can guess)
// in the user's temporary folder, which is made private when it is created:
// a fixed name in a shared folder could be planted or read by another user.
// Empty, with Error set, when it cannot be made.
std::string CreateReplyFile(std::string& Error) {
    // The second folder is only a fallback for when the first is unknown. The file name is
    // appended directly, so the folder has to come with its closing slash.
    std::string folder = GetDataFolder(261);
    if (folder.empty()) folder = GetDataFolder(105);
    if (folder.empty()) {
        Error = "Cannot create the reply file: no data folder";
        return {};
    }
    os::ForcePrivateFolder(folder);
    std::string name = folder + "bugreport-reply.XXXXXX";
    // mkstemp replaces the six X in place, so afterwards name holds the real path. Only the file
    // is wanted, so the descriptor is closed; the caller must delete the file.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        Error = "Cannot create the reply file in " + folder + ": " + SysErrorMessage(errno);
        return {};
    }
    ::close(fd);
    return name;
}

// Reading in SenderValue and writing in btnOkClick both build the path here, so they meet at the
// same value.
std::string SenderRegistryPath(const char* Root, const char* Value) {
    return std::string(Root) + "\\Software\\Tervani\\" + AppName + "\\1.0\\" + Value;
}

// Only what the user gave as the sender: the settings, else what an earlier
// report remembered. The active profile's contact is no fallback: it is often
// a third party's company whose PAD file was imported, and a report must never
// go out under a stranger's address.
std::string SenderValue(const char* OptionName) {
    std::string v = Option(OptionName);
    if (v.empty()) v = ReadRegistryValue(SenderRegistryPath("HKCU", OptionName));
    if (v.empty()) v = ReadRegistryValue(SenderRegistryPath("HKLM", OptionName));
    return v;
}

// An automatic report must not interrupt the user, so its failure goes to the log instead of a
// message window.
void ReportSendError(const std::string& Error, bool Automatic) {
    if (Automatic)
        WriteExceptionLog("*** Error sending bug-report:\r\n" + Error);
    else
        ShowError("Error sending bug-report:\r\n" + Error, "Close");
}

// Climbs from the active window to its topmost parent, so a dialog isn't owned by another
// short-lived dialog. Null when no window of the program is active.
QWidget* MainWindow() {
    QWidget* w = QApplication::activeWindow();
    while (w && w->parentWidget()) w = w->parentWidget();
    return w;
}

}  // namespace

// ---- The package ----------------------------------------------------------------

bool ReadReportFile(const std::string& Path, bool DecodeLines, std::string& Text) {
    Text.clear();
    if (!FileExists(Path)) return false;
    // config.dat and the other saved files: a save cut short is put right
    // first; where it cannot be, the report says so above the file.
    std::string note = RecoverInterruptedSave(Path);
    if (!note.empty()) note += "\r\n";
    std::string bytes;
    // Five tries with 100 ms before each but the first, so a locked file holds up the caller for
    // about 400 ms at most.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (TryReadWhole(Path, bytes)) {
            Text = note + SplitAndJoin(bytes, DecodeLines);
            return true;
        }
    }
    Text = note + "Cannot load file: " + Path;
    return true;
}

TBugReportPaths TBugReportPaths::Defaults() {
    TBugReportPaths p;
    p.LocalLogFolder = GetDataFolder(105);
    p.ServerLogFolder = GetDBServerDataFolder();
    p.ConfigFiles = {{"config.dat", GetDataPath(260)},
                     {"alterconfig.dat", GetDataPath(150)},
                     {"profiler.dat", GetDataPath(163)}};
    // The engine writes its log into its lock folder, which the server sets
    // to its data folder unless the user named another.
    std::string lockFolder;
    if (const char* env = std::getenv("FIREBIRD_LOCK")) lockFolder = env;
    // The folder named by the environment is tried first and the first one holding the log wins.
    // With none, FirebirdLog stays empty and Build leaves that section out. The loop variable is a
    // copy, so adding the slash doesn't alter ServerLogFolder.
    for (std::string folder : {lockFolder, p.ServerLogFolder}) {
        if (folder.empty()) continue;
        if (folder.back() != '/') folder += '/';
        if (FileExists(folder + "firebird.log")) {
            p.FirebirdLog = folder + "firebird.log";
            break;
        }
    }
    return p;
}

// The three sources are plain function members so that they can be replaced. Build calls them on
// its own thread, not on a worker, and an empty one yields an empty section.
TBugReportPackager::TBugReportPackager() {
    ServerStatus = [] { return GetServerStatusText(); };
    SystemReport = [] {
        TStringList paths;
        for (int32_t id : {1, 2, 3, 5}) paths.Add(GetDataPath(id));
        return GetSystemInfoReport(sirAll, &paths, MainWindow());
    };
    ProcessesList = [] { return GetProcessesText(); };
}

// Returns the Base64 package, or an empty text when Progress asks to stop; the sections are
// cleared then, so no partial package can be taken for a whole one. The order is fixed: logs,
// configuration files, engine log, server status, system report, processes.
std::string TBugReportPackager::Build() {
    FSections.clear();
    struct TLog {
        std::string Name, Path;
    };
    std::vector<TLog> logs;
    for (const std::string& f : AssertionLogs(Paths.LocalLogFolder))
        logs.push_back({ExtractFileName(f), f});
    // When both settings name one folder its logs are taken once. Otherwise the prefix keeps equal
    // names apart: "assertions.log" in both folders gives "assertions.log" and
    // "AllUsr_assertions.log".
    if (!Paths.ServerLogFolder.empty() &&
        FolderKey(Paths.ServerLogFolder) != FolderKey(Paths.LocalLogFolder))
        for (const std::string& f : AssertionLogs(Paths.ServerLogFolder))
            logs.push_back({"AllUsr_" + ExtractFileName(f), f});

    // One step for each log, then one after the files, one after the server status and one after
    // the system texts. Four logs make 7 steps, and the last call reports 7 of 7. A new step()
    // call below needs this number raised too.
    const int total = int(logs.size()) + 3;
    int done = 0;
    // Atomic because the workers read it while this thread sets it.
    std::atomic<bool> cancelled{false};
    auto step = [&] {
        ++done;
        if (Progress && !Progress(done, total)) cancelled = true;
        return !cancelled;
    };

    // Logs are the bulk of the package: each is read, decoded and packed on
    // a worker of its own (a few at a time), then joined in order.
    struct TPacked {
        TBugReportSection Section;
        std::string Bytes;
    };
    // hardware_concurrency may return 0 when the number is unknown; the outer max still leaves one
    // worker.
    const size_t workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    // Declared after cancelled on purpose of order: futures from std::async wait in their
    // destructors, so if get() throws, the workers have ended before the flag they refer to is
    // gone.
    std::vector<std::future<TPacked>> jobs;
    std::string packed;
    // Keeps at most "workers" jobs ahead of the ones already joined, which also limits how many
    // logs sit in memory unjoined. With 10 logs and 4 workers, launch(0) starts jobs 0 to 3 and
    // launch(1) adds job 4.
    auto launch = [&](size_t Consumed) {
        while (jobs.size() < logs.size() && jobs.size() < Consumed + workers) {
            // Copied, and captured by value below, so the worker has its own name and path.
            const TLog log = logs[jobs.size()];
            jobs.push_back(std::async(std::launch::async, [log, &cancelled] {
                TPacked p;
                // Skips a log whose worker starts after the cancel; one already being packed is
                // finished.
                if (cancelled) return p;
                p.Section = {log.Name, MaskSecretsInText(LogSectionText(log.Path))};
                p.Bytes = PackSection(p.Section);
                return p;
            }));
        }
    };
    launch(0);
    // jobs grows inside the loop through launch, so its size must be read anew in each round.
    // Taking the results by index keeps the logs in list order, whichever worker ends first.
    for (size_t i = 0; i < jobs.size(); ++i) {
        // Keep the busy window's Cancel alive while the workers run.
        while (jobs[i].wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            if (IsMainThread() && QCoreApplication::instance()) QApplication::processEvents();
        TPacked p = jobs[i].get();
        if (!cancelled) {
            packed += p.Bytes;
            FSections.push_back(std::move(p.Section));
        }
        if (!step()) {
            // The remaining workers still read cancelled, a local of this call, so they must end
            // before it returns.
            for (size_t j = i + 1; j < jobs.size(); ++j) jobs[j].wait();
            FSections.clear();
            return {};
        }
        launch(i + 1);
    }

    // No secret leaves the machine, whatever section holds it (a proxy in
    // the environment, a link or a header in a log line, a DSN).
    auto add = [&](const std::string& Name, const std::string& Data) {
        TBugReportSection s{Name, MaskSecretsInText(Data)};
        packed += PackSection(s);
        FSections.push_back(std::move(s));
    };
    for (const auto& [name, path] : Paths.ConfigFiles) {
        std::string text;
        // Logins, passwords and keys never leave the machine.
        if (ReadReportFile(path, false, text)) add(name, RedactSecretLines(text));
    }
    if (!Paths.FirebirdLog.empty()) {
        std::string text;
        if (ReadReportFile(Paths.FirebirdLog, false, text)) add("firebird.log", text);
    }
    if (!step()) return FSections.clear(), std::string();
    add("#Server.Status", ServerStatus ? ServerStatus() : std::string());
    if (!step()) return FSections.clear(), std::string();
    add("#Application.Status", SystemReport ? SystemReport() : std::string());
    add("#Application.ProcessesList", ProcessesList ? ProcessesList() : std::string());
    if (!step()) return FSections.clear(), std::string();
    return Base64EncodeBuf(packed.data(), int32_t(packed.size()));
}

// The reverse of Build. On a section that cannot be read it returns false, and Sections keeps
// those read before it.
bool ReadBugReportPackage(const std::string& Base64, std::vector<TBugReportSection>& Sections) {
    Sections.clear();
    TStringStream in(Base64DecodeString(Base64));
    // The Base64 form pads its last group with zero bits: up to two zero
    // bytes may follow the last section.
    while (in.Size() - in.Position() >= DataSectionHeaderSize) {
        TStringStream out;
        TSectionInfo info;
        if (ReadDataSection(BugReportKey, &in, &out, info) != dsOK) return false;
        Sections.push_back({info.Name, out.DataString()});
    }
    return true;
}

// Describes the outcome as text even when the request fails: the status code is then 0 and the
// socket error tells why. An exception gives an empty text, so a server that is down cannot stop
// the report.
std::string GetServerStatusText() {
    try {
        const std::string host = Trim(Option("QXRemoteIntermediateServerHost"));
        const std::string port = Trim(Option("QXRemoteIntermediateServerPort"));
        const std::string url = "http://" + host + ":" + port + "/?module=info";
        THTTPClient client(0, int64_t(16) << 20);
        client.UserName = Option("QXRemoteIntermediateServerLogin");
        client.Password = Option("QXRemoteIntermediateServerPassword");
        client.Timeout = ServerStatusTimeoutMs;
        client.SetKeepAlive(false);
        const uint64_t start = GetTickCount64();
        const bool ok = client.HTTPMethod("GET", url);
        // Taken right after the request, so that building the text doesn't count towards the time
        // shown.
        const uint64_t elapsed = GetTickCount64() - start;
        const int32_t code = client.SockLastError();
        std::string text = "Result for " + url + "\r\nTimeout: " + IntToStr(ServerStatusTimeoutMs) +
                           "\r\nExecution Time: " + UIntToStr(elapsed) +
                           "\r\nSocket Last Error: " + IntToStr(code) + " (" +
                           Trim(GetSystemErrorMessage(code)) +
                           ")\r\nStatus Code: " + IntToStr(ok ? client.ResultCode() : 0) + " " +
                           (ok ? client.ResultString() : std::string()) + "\r\n" +
                           "------------------------------------\r\n";
        if (ok && client.Document()->Size() > 0)
            text.append(reinterpret_cast<const char*>(client.Document()->Memory()),
                        size_t(client.Document()->Size()));
        return text;
    } catch (...) {
        return {};
    }
}

// ---- Sending --------------------------------------------------------------------

std::string BuildBugReportForm(const std::string& UIN, const std::string& Name,
                               const std::string& Address, const std::string& Body,
                               const std::string& Package) {
    // Commas are removed after the transliteration, so one that it brings in goes too. "Lab, East"
    // becomes "Lab East" and is sent as "Lab%20East".
    std::string name = TransliterateName(Name);
    name.erase(std::remove(name.begin(), name.end(), ','), name.end());
    return "SenderUIN=" + FormValue(UIN) + "&SenderName=" + FormValue(name) +
           "&SenderAddr=" + FormValue(Address) + "&Body=" + FormValue(Body) +
           "&Log=" + FormValue(Package);
}

std::string BugReportTarget() {
    std::string base = Trim(Option("Sites Repository"));
    if (base.empty()) base = DefaultSitesRepository;
    // Joined without a separator, so a repository address set in the options has to end the way
    // the script name needs.
    return base + BugReportScript;
}

std::string GetSenderName() {
    return SenderValue("Sender_Name");
}

std::string GetSenderEmail() {
    return SenderValue("Sender_Email");
}

std::string GatherBugReportLogs() {
    TBugReportPackager packager;
    TdlgAppBusy* busy = dlgAppBusy();
    // Reset before the window opens: a flag left from an earlier cancelled run would stop this one
    // at its first step.
    busy->Cancelled = false;
    busy->BeginBusy("Gathering info", true, 0);
    packager.Progress = [busy](int Done, int Total) {
        busy->SetProgress(Done, Total, false);
        // Lets a waiting click on Cancel be handled before the flag is read in the next line. A
        // cancel takes effect when the next step completes, since the flag is looked at only here.
        QApplication::processEvents();
        return !busy->Cancelled;
    };
    std::string package;
    try {
        package = packager.Build();
    } catch (const std::exception& e) {
        // Caught here so that EndBusy still runs. The package stays empty, which the sender treats
        // like a cancel.
        LogException(e);
    }
    busy->EndBusy();
    return package;
}

bool SendBugReport(std::string Name, std::string Address, const std::string& Body, bool Automatic) {
    // Without an address the name is replaced as well, so the report goes out wholly anonymous.
    // The dialog refuses an empty address, so this serves automatic reports and other callers.
    if (Trim(Address).empty()) {
        Name = "no reply";
        Address = NoReplyAddress;
    }
    std::string error;
    bool sent = false;
    // The block works on this call's locals by reference and sent is read right after it, so it
    // relies on RunInMainThread returning only once the block has run.
    RunInMainThread([&] {
        const std::string package = GatherBugReportLogs();
        // Cancelled, or failed and already logged: false is returned without another message.
        if (package.empty()) return;
        TStringList fields;
        fields.Add(BuildBugReportForm(Option("User_UIN"), Name, Address, Body, package));
        const std::string reply = CreateReplyFile(error);
        if (reply.empty()) {
            ReportSendError(error, Automatic);
            return;
        }
        std::string transferError;
        const int32_t rc =
            PostFormWithProgress(BugReportTarget(), &fields, reply,
                                 Option("Passive FTP") != "FALSE", false, transferError);
        if (rc != 0) {
            error =
                transferError.empty() ? "Transfer failed (" + IntToStr(rc) + ")" : transferError;
        } else if (FileExists(reply)) {
            // The script answers with nothing on success, so whatever text the reply holds becomes
            // the error. A reply that cannot be read counts as a failure too, because its "Cannot
            // load file" line lands here.
            ReadReportFile(reply, false, error);
        }
        DeleteFile(reply);
        sent = error.empty();
        if (!sent) ReportSendError(error, Automatic);
    });
    return sent;
}

bool DoBugReport(bool Automatic, const std::string& Text) {
    if (Automatic)
        return SendBugReport(GetSenderName(), GetSenderEmail(),
                             Text.empty() ? std::string(AutomaticReportText) : Text, true);
    bool result = false;
    RunInMainThread([&] {
        auto d = std::make_unique<TdlgBugReport>(MainWindow());
        d->Prepare();
        // True only when the user pressed Send and the transfer worked; closing the dialog or a
        // failed transfer gives false. Prepare has to come first, as the constructor leaves the
        // captions and fields empty.
        result = d->exec() == QDialog::Accepted && d->SendResult();
    });
    return result;
}

// ---- The dialog -----------------------------------------------------------------

TdlgBugReport::TdlgBugReport(QWidget* Owner) : QDialog(Owner) {
    // The keys typed while it comes up go into it.
    TTypeAhead::Welcome(this);
    setObjectName("dlgBugReport");
    setWindowTitle("Bug report");
    resize(520, 440);
    auto* top = new TTBYPanel(this);
    top->SetSolidBackground(true);
    top->SetColor(clWindow);
    top->SetBevelOuter(TBevelCut::bvNone);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(12, 8, 12, 8);
    lPageCaption = new QLabel(top);
    lPageCaption->setObjectName("lPageCaption");
    QFont bold = font();
    bold.setBold(true);
    lPageCaption->setFont(bold);
    // Plain text, so that a program name put in by Prepare is shown as it is and not read as
    // markup.
    lPageCaption->setTextFormat(Qt::PlainText);
    lPageText = new QLabel(top);
    lPageText->setObjectName("lPageText");
    lPageText->setTextFormat(Qt::PlainText);
    lPageText->setWordWrap(true);
    topLayout->addWidget(lPageCaption);
    topLayout->addWidget(lPageText);

    auto* main = new TTBYPanel(this);
    main->SetBevelOuter(TBevelCut::bvNone);
    auto* mainLayout = new QVBoxLayout(main);
    mainLayout->setContentsMargins(12, 8, 12, 8);
    auto* lMessage = new QLabel("&Message text:", main);
    memoMessage = new TTBYMemo(main);
    memoMessage->setObjectName("memoMessage");
    memoMessage->setAccessibleName("Message text");
    lMessage->setBuddy(memoMessage);
    mainLayout->addWidget(lMessage);
    mainLayout->addWidget(memoMessage, 1);
    auto* senderRow = new QHBoxLayout;
    auto* lSender = new QLabel("Sender:", main);
    editSender = new TTBYTntEdit(main);
    editSender->setObjectName("editSender");
    editSender->setAccessibleName("Sender");
    lSender->setBuddy(editSender);
    auto* lEmail = new QLabel("E-Mail:", main);
    editEmail = new TTBYTntEdit(main);
    editEmail->setObjectName("editEmail");
    editEmail->setAccessibleName("E-Mail");
    lEmail->setBuddy(editEmail);
    senderRow->addWidget(lSender);
    senderRow->addWidget(editSender, 1);
    senderRow->addSpacing(8);
    senderRow->addWidget(lEmail);
    senderRow->addWidget(editEmail, 1);
    mainLayout->addLayout(senderRow);
    cbSaveSenderInfo = new TTBYCheckBox(main);
    cbSaveSenderInfo->setObjectName("cbSaveSenderInfo");
    cbSaveSenderInfo->setText("Remember sender info in the registry");
    mainLayout->addWidget(cbSaveSenderInfo);

    auto* bottom = new TTBYPanel(this);
    bottom->SetUseDockBackground(true);
    bottom->SetBevelOuter(TBevelCut::bvNone);
    auto* buttons = new QHBoxLayout(bottom);
    buttons->setContentsMargins(12, 8, 12, 8);
    buttons->addStretch(1);
    btnOk = new TTBYButton(bottom);
    btnOk->setObjectName("btnOk");
    btnOk->setText("&Send");
    // With auto-default off on both buttons, Enter in the sender or e-mail field doesn't send the
    // report by accident.
    btnOk->setAutoDefault(false);
    btnOk->setMinimumWidth(80);
    btnCancel = new TTBYButton(bottom);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setText("&Cancel");
    btnCancel->setAutoDefault(false);
    btnCancel->setMinimumWidth(80);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    layout->addWidget(main, 1);
    layout->addWidget(bottom);
    // Each call places the second widget after the first, so the chain has to be built from its
    // start to its end.
    setTabOrder(memoMessage, editSender);
    setTabOrder(editSender, editEmail);
    setTabOrder(editEmail, cbSaveSenderInfo);
    setTabOrder(cbSaveSenderInfo, btnOk);
    setTabOrder(btnOk, btnCancel);

    connect(btnOk, &QAbstractButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QAbstractButton::clicked, this, &QDialog::reject);
}

void TdlgBugReport::Prepare() {
    // Puts the running program's name in place of the fixed one, in any letter case, so the texts
    // below need no version of their own for each program.
    auto named = [](std::string Text) {
        return QString::fromStdString(Text).replace("Velocast", QString::fromStdString(AppName),
                                                    Qt::CaseInsensitive);
    };
    lPageCaption->setText(named("Velocast Developers"));
    lPageText->setText(named("You are reporting this bug to the Velocast Developers. \r\n\r\n"
                             "Your message along with additional System Information will be "
                             "submitted to the Velocast web server.")
                           .replace("\r\n", "\n"));
    memoMessage->clear();
    const std::string name = GetSenderName();
    const std::string email = GetSenderEmail();
    editSender->setText(QString::fromStdString(name));
    editEmail->setText(QString::fromStdString(email));
    // Ticked when something is remembered already; left unticked, pressing Send would erase it.
    cbSaveSenderInfo->setChecked(!name.empty() || !email.empty());
    memoMessage->setFocus();
}

void TdlgBugReport::btnOkClick() {
    const std::string name = Trim(editSender->text().toStdString());
    const std::string email = Trim(editEmail->text().toStdString());
    const std::string body = memoMessage->toPlainText().toStdString();
    const bool remember = cbSaveSenderInfo->isChecked();
    // The sender is saved or forgotten before the checks below, so what was typed is kept even
    // when the dialog refuses to send.
    if (MainOptions) {
        for (const auto& [option, value] :
             {std::pair{"Sender_Name", name}, std::pair{"Sender_Email", email}}) {
            if (remember) {
                MainOptions->SetItems(option, value);
            } else {
                const int i = MainOptions->IndexOfName(option);
                // The index is below zero when the option was never set, and there is nothing to
                // delete then.
                if (i >= 0) MainOptions->Delete(i);
            }
        }
    }
    for (const char* root : {"HKCU", "HKLM"}) {
        // Unticked, both places are overwritten with an empty text, which SenderValue reads as not
        // set. Clearing just one would let the old sender come back from the other.
        WriteRegistryValue(SenderRegistryPath(root, "Sender_Name"), remember ? name : "");
        WriteRegistryValue(SenderRegistryPath(root, "Sender_Email"), remember ? email : "");
    }
    if (email.empty()) {
        ShowError(this,
                  "The e-mail address field cannot be empty. Please, specify your contact "
                  "e-mail address.",
                  "Close");
        return;
    }
    // Catches the sample address left in place, also inside a longer text. Only the typed side is
    // lowered, so the constant has to be in lower case.
    if (LowerCase(email).find(SampleProfileEmail) != std::string::npos) {
        ShowError(this,
                  "Sorry, you forgot to specify your e-mail address. This is a required "
                  "field.\r\nPlease, specify your valid contact e-mail address.",
                  "Close");
        return;
    }
    if (Trim(body).empty()) {
        ShowError(this, "The \"Message text\" field cannot be empty", "Close");
        return;
    }
    // The dialog closes whatever the outcome, since SendBugReport has already shown any transfer
    // error. The result is kept for DoBugReport, which reads it after exec returns.
    FSendResult = SendBugReport(name, email, body, false);
    accept();
}

void TdlgBugReport::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(e);
}
