// A real X server for one test process: Xvfb on a display it picks itself,
// a window manager (focus and stacking as users have them), the keyboard
// layout a test asks for, and keys typed through the X test extension by
// xdotool, as a keyboard sends them to whichever window has the focus.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLoggingCategory>
#include <QProcess>
#include <QSocketNotifier>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unitLog.h"
#include "tests/support/Deadline.h"
#include "tests/support/EndWithParent.h"
#include "tests/support/QtTestSupport.h"

namespace xtest {

// Runs the loop until Pred holds (true) or the suite's deadline passes.
inline bool Until(const std::function<bool()>& Pred) {
    QElapsedTimer since;
    since.start();
    while (!Pred()) {
        if (since.elapsed() > testsupport::kEventDeadlineMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Every event the X server made before now has reached the program and
// been handled. A round trip on the program's connection is not enough: Qt
// reads the X server's events in a thread of its own, which a loaded machine
// may run only after the loop has looked, and a key typed before would come
// after the test had judged. So the program sends itself an event through
// the X server, to a window of its own, and runs its loop until that event
// is back: the X server sends a client its events in order, and Qt handles
// them in that order.
class TSettle : public QAbstractNativeEventFilter {
public:
    static TSettle& Instance() {
        static TSettle* settle = new TSettle;
        return *settle;
    }
    bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override {
        if (Type != "xcb_generic_event_t") return false;
        auto* e = static_cast<xcb_generic_event_t*>(Message);
        if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        auto* m = static_cast<xcb_client_message_event_t*>(Message);
        if (m->window != FWindow || m->type != FAtom) return false;
        FBack = m->data.data32[0];
        return true;
    }
    bool Wait() {
        const uint32_t mine = Send();
        return Until([&] { return Back(mine); });
    }
    // Sends the program's own event; Back(its number) once it came back,
    // from whichever loop runs then: a check that runs no loop of its own.
    uint32_t Send() {
        const uint32_t mine = ++FSent;
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = FWindow;
        e.type = FAtom;
        e.data.data32[0] = mine;
        // With no event mask the X server sends it to the client that made
        // the window: this program.
        xcb_send_event(FConnection, 0, FWindow, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&e));
        xcb_flush(FConnection);
        return mine;
    }
    bool Back(uint32_t Mine) const { return int32_t(FBack - Mine) >= 0; }

private:
    TSettle() {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        FConnection = x11->connection();
        FWindow = xcb_generate_id(FConnection);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
        xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, FWindow, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const char name[] = "MV_TEST_SETTLE";
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            FConnection, xcb_intern_atom(FConnection, 0, sizeof name - 1, name), nullptr);
        FAtom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        qApp->installNativeEventFilter(this);
    }
    xcb_connection_t* FConnection = nullptr;
    xcb_window_t FWindow = XCB_NONE;
    xcb_atom_t FAtom = XCB_ATOM_NONE;
    uint32_t FSent = 0;
    uint32_t FBack = 0;
};

inline void Settle() {
    EXPECT_TRUE(TSettle::Instance().Wait())
        << "the program's own event never came back through the X server";
    // And what handling those events posted.
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The program's connection to its session bus, where Fcitx's module talks
// to the input method, goes through this relay. It passes every byte as it
// comes, unless a test holds back what the input method sends about a key,
// as a busy machine delivers it late: in order, only later. A thread of its
// own: the program waits for its bus (to connect) without running its loop.
class TBusRelay {
public:
    static TBusRelay& Instance() {
        static TBusRelay* relay = new TBusRelay;
        return *relay;
    }
    // Relays the bus at Address (unix:path= or unix:abstract=); the address
    // the program is to connect to instead, or "" if it could not.
    std::string Start(const std::string& Address) {
        if (!Locate(Address)) return {};
        const std::string name = "mv-typeahead-bus-" + std::to_string(getpid());
        sockaddr_un here{};
        here.sun_family = AF_UNIX;
        std::memcpy(here.sun_path + 1, name.data(), name.size());
        FListen = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&here), length) != 0 ||
            listen(FListen, 16) != 0 || pipe2(FWake, O_NONBLOCK | O_CLOEXEC) != 0)
            return {};
        FThread = std::thread([this] { Run(); });
        return "unix:abstract=" + name;
    }
    void Stop() {
        if (!FThread.joinable()) return;
        {
            const std::lock_guard lock(FMutex);
            FStop = true;
        }
        Wake();
        FThread.join();
    }
    bool Running() const { return FThread.joinable(); }
    // What the bus sends after its answer to the next key the program asks
    // the input method about waits. Once the program asks the input method
    // again (a Ping), what came before the key itself (ForwardKey) goes on;
    // the rest waits for Release().
    void HoldAfterNextKey() {
        const std::lock_guard lock(FMutex);
        FState = kArmed;
    }
    // -1 until the program asked again; then how many of the input method's
    // signals (of the key's interface) went on as it did.
    int PassedOnAsking() const {
        const std::lock_guard lock(FMutex);
        return FState == kAsked ? FPassed : -1;
    }
    // The interface the program asked about the key on.
    QString Interface() const {
        const std::lock_guard lock(FMutex);
        return QString::fromStdString(FInterface);
    }
    void Release() {
        {
            const std::lock_guard lock(FMutex);
            for (TLink& l : FLinks) {
                for (const std::string& m : l.Held) l.ToProgram += m;
                l.Held.clear();
            }
            FState = kOff;
        }
        Wake();
    }

private:
    enum TState { kOff, kArmed, kAnswering, kHolding, kAsked };
    struct TMessage {
        uint8_t Type = 0;  // 1 call, 2 return, 3 error, 4 signal
        uint32_t Serial = 0, ReplySerial = 0;
        std::string Interface, Member;
    };
    // One connection of the program: its bytes each way, parsed into the
    // bus's messages once the authentication is over.
    struct TLink {
        int Program = -1, Bus = -1;
        std::string FromProgram, ToBus, FromBus, ToProgram;
        bool ProgramAuth = true, NulSeen = false;
        int Commands = 0, Answers = 0;  // authentication lines each way
        std::deque<std::string> Held;
        bool Dead = false;
    };
    // The socket of the bus at Address, if it is a local one.
    bool Locate(const std::string& Address) {
        const std::string rest = Address.rfind("unix:", 0) == 0 ? Address.substr(5) : "";
        for (size_t at = 0; at < rest.size();) {
            const size_t end = std::min(rest.find(',', at), rest.size());
            const std::string pair = rest.substr(at, end - at);
            at = end + 1;
            const size_t eq = pair.find('=');
            const std::string key = pair.substr(0, std::min(eq, pair.size()));
            if (eq == std::string::npos || (key != "path" && key != "abstract")) continue;
            std::string value;
            for (size_t i = eq + 1; i < pair.size(); ++i)
                if (pair[i] == '%' && i + 2 < pair.size()) {
                    value += char(std::stoi(pair.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    value += pair[i];
                }
            if (value.size() + 2 > sizeof FBus.sun_path) continue;
            // An abstract name follows a nul; a path ends with one.
            const size_t skip = key == "abstract" ? 1 : 0;
            FBus = sockaddr_un{};
            FBus.sun_family = AF_UNIX;
            std::memcpy(FBus.sun_path + skip, value.data(), value.size());
            FBusLength = socklen_t(offsetof(sockaddr_un, sun_path) + value.size() + 1);
            return true;
        }
        return false;
    }
    void Wake() {
        const char c = 0;
        [[maybe_unused]] const ssize_t n = write(FWake[1], &c, 1);
    }
    static uint32_t U32(const std::string& M, size_t At) {
        uint32_t v = 0;
        std::memcpy(&v, M.data() + At, 4);
        return M[0] == 'l' ? v : __builtin_bswap32(v);
    }
    // The whole message at the start of Buffer, if it is all there.
    static size_t MessageLength(const std::string& Buffer) {
        if (Buffer.size() < 16) return 0;
        const size_t fields = U32(Buffer, 12), body = U32(Buffer, 4);
        const size_t length = 16 + ((fields + 7) & ~size_t(7)) + body;
        return Buffer.size() >= length ? length : 0;
    }
    static TMessage Parse(const std::string& M) {
        TMessage m;
        m.Type = uint8_t(M[1]);
        m.Serial = U32(M, 8);
        const size_t end = 16 + U32(M, 12);
        for (size_t at = 16; at < end;) {
            at = (at + 7) & ~size_t(7);
            if (at + 3 > end) break;
            const uint8_t code = uint8_t(M[at]);
            const size_t signature = uint8_t(M[at + 1]);
            const char type = M[at + 2];
            at += 2 + signature + 1;
            if (type == 's' || type == 'o') {
                at = (at + 3) & ~size_t(3);
                if (at + 4 > end) break;
                const size_t n = U32(M, at);
                const std::string value = M.substr(at + 4, n);
                at += 4 + n + 1;
                if (code == 2) m.Interface = value;
                if (code == 3) m.Member = value;
            } else if (type == 'g') {
                at += 1 + uint8_t(M[at]) + 1;
            } else if (type == 'u' || type == 'h') {
                at = (at + 3) & ~size_t(3);
                if (code == 5) m.ReplySerial = U32(M, at);
                at += 4;
            } else {
                break;  // no other field the bus uses
            }
        }
        return m;
    }
    void FromProgram(TLink& L) {
        std::string& in = L.FromProgram;
        while (L.ProgramAuth) {
            if (!L.NulSeen) {
                if (in.empty()) return;
                L.ToBus += in[0];
                in.erase(0, 1);
                L.NulSeen = true;
            }
            const size_t eol = in.find("\r\n");
            if (eol == std::string::npos) return;
            const std::string line = in.substr(0, eol);
            in.erase(0, eol + 2);
            if (line == "NEGOTIATE_UNIX_FD") {
                // No descriptor passes through the relay.
                L.ToProgram += "ERROR\r\n";
                continue;
            }
            L.ToBus += line + "\r\n";
            if (line == "BEGIN")
                L.ProgramAuth = false;
            else
                ++L.Commands;
        }
        while (const size_t length = MessageLength(in)) {
            const std::string message = in.substr(0, length);
            in.erase(0, length);
            L.ToBus += message;
            const TMessage m = Parse(message);
            if (m.Type != 1) continue;
            if (FState == kArmed && m.Member == "ProcessKeyEvent") {
                FState = kAnswering;
                FLink = &L;
                FSerial = m.Serial;
                FInterface = m.Interface;
            } else if (FState == kHolding && FLink == &L && m.Member == "Ping") {
                FState = kAsked;
                FPassed = 0;
                while (!L.Held.empty()) {
                    const TMessage held = Parse(L.Held.front());
                    if (held.Type == 4 && held.Member == "ForwardKey") break;
                    if (held.Type == 4 && held.Interface == FInterface) ++FPassed;
                    L.ToProgram += L.Held.front();
                    L.Held.pop_front();
                }
            }
        }
    }
    void FromBus(TLink& L) {
        std::string& in = L.FromBus;
        while (L.Answers < L.Commands || L.ProgramAuth) {
            const size_t eol = in.find("\r\n");
            if (eol == std::string::npos) return;
            L.ToProgram += in.substr(0, eol + 2);
            in.erase(0, eol + 2);
            ++L.Answers;
        }
        while (const size_t length = MessageLength(in)) {
            std::string message = in.substr(0, length);
            in.erase(0, length);
            if (FLink == &L && (FState == kHolding || FState == kAsked)) {
                L.Held.push_back(std::move(message));
                continue;
            }
            const TMessage m = Parse(message);
            L.ToProgram += message;
            if (FLink == &L && FState == kAnswering && m.Type == 2 && m.ReplySerial == FSerial)
                FState = kHolding;
        }
    }
    // Reads what Fd has into In; false once it is closed.
    static bool Read(int Fd, std::string& In) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(Fd, buffer, sizeof buffer);
            if (n > 0) {
                In.append(buffer, size_t(n));
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EINTR);
        }
    }
    static bool Write(int Fd, std::string& Out) {
        while (!Out.empty()) {
            const ssize_t n = send(Fd, Out.data(), Out.size(), MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == EINTR;
            Out.erase(0, size_t(n));
        }
        return true;
    }
    void Run() {
        for (;;) {
            std::vector<pollfd> fds{{FWake[0], POLLIN, 0}, {FListen, POLLIN, 0}};
            {
                const std::lock_guard lock(FMutex);
                for (const TLink& l : FLinks) {
                    fds.push_back(
                        {l.Program, short(POLLIN | (l.ToProgram.empty() ? 0 : POLLOUT)), 0});
                    fds.push_back({l.Bus, short(POLLIN | (l.ToBus.empty() ? 0 : POLLOUT)), 0});
                }
            }
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            const std::lock_guard lock(FMutex);
            char drain[64];
            while (read(FWake[0], drain, sizeof drain) > 0) {}
            if (FStop) break;
            if (fds[1].revents & POLLIN)
                while (true) {
                    const int program =
                        accept4(FListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (program < 0) break;
                    const int bus = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    if (bus < 0 ||
                        connect(bus, reinterpret_cast<const sockaddr*>(&FBus), FBusLength) != 0) {
                        close(program);
                        if (bus >= 0) close(bus);
                        continue;
                    }
                    fcntl(bus, F_SETFL, O_NONBLOCK);
                    FLinks.push_back({});
                    FLinks.back().Program = program;
                    FLinks.back().Bus = bus;
                }
            for (TLink& l : FLinks) {
                if (!Read(l.Program, l.FromProgram) || !Read(l.Bus, l.FromBus)) l.Dead = true;
                FromProgram(l);
                FromBus(l);
                if (!Write(l.Program, l.ToProgram) || !Write(l.Bus, l.ToBus)) l.Dead = true;
            }
            for (auto l = FLinks.begin(); l != FLinks.end();) {
                if (!l->Dead) {
                    ++l;
                    continue;
                }
                if (FLink == &*l) {
                    FState = kOff;
                    FLink = nullptr;
                }
                close(l->Program);
                close(l->Bus);
                l = FLinks.erase(l);
            }
        }
        for (TLink& l : FLinks) {
            close(l.Program);
            close(l.Bus);
        }
        FLinks.clear();
        for (const int fd : {FListen, FWake[0], FWake[1]}) close(fd);
    }
    sockaddr_un FBus{};
    socklen_t FBusLength = 0;
    int FListen = -1;
    int FWake[2] = {-1, -1};
    std::thread FThread;
    mutable std::mutex FMutex;
    bool FStop = false;
    std::list<TLink> FLinks;  // a list: the armed one is pointed at
    TState FState = kOff;
    TLink* FLink = nullptr;  // the program's connection to the input method
    uint32_t FSerial = 0;    // its call about the key
    std::string FInterface;
    int FPassed = 0;
};

class XServerEnvironment : public ::testing::Environment {
public:
    // Stops or resumes the window manager, as a busy machine does: it acts
    // on what happened meanwhile once it runs again.
    static void PauseWindowManager(bool Pause) {
        if (FWindowManager > 0) kill(FWindowManager, Pause ? SIGSTOP : SIGCONT);
    }
    // Stops or resumes the input method's daemon (IBus with its engine, or
    // Fcitx), as a busy machine does: its answers to the keys come late.
    // False where the keys go through none.
    static bool PauseInputMethod(bool Pause) {
        const int signal = Pause ? SIGSTOP : SIGCONT;
        if (FMethodGroup > 0) return kill(-FMethodGroup, signal) == 0;
        const pid_t fcitx = InGroupNamed(FBusDaemon, "fcitx5");
        return fcitx > 0 && kill(fcitx, signal) == 0;
    }
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t self = getpid();
        FXvfb = fork();
        if (FXvfb == 0) {
            testsupport::EndWithParent(self);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execl(MV_XVFB, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
                  "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string display;
        char ch = 0;
        while (read(fds[0], &ch, 1) == 1 && ch != '\n') display += ch;
        close(fds[0]);
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + display).c_str(), 1);
        FOpenbox = fork();
        if (FOpenbox == 0) {
            testsupport::EndWithParent(self);
            execl(MV_OPENBOX, "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        FWindowManager = FOpenbox;
        ASSERT_TRUE(WaitForWindowManager()) << "no window manager came up";
        // The compose tables of the input method follow the character type.
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("QT_SCALE_FACTOR");
        // Nothing of the desktop the tests run on reaches the program: its
        // input method, its session bus (an accessibility bus, an IBus on
        // it) and the folders they keep their state in are the test's own.
        for (const char* v : {"QT_IM_MODULE", "XMODIFIERS", "IBUS_ADDRESS", "GTK_IM_MODULE",
                              "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY"})
            unsetenv(v);
        FHome = std::make_unique<QTemporaryDir>();
        for (const char* d : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const QString path = FHome->path() + "/" + d;
            ASSERT_TRUE(QDir().mkpath(path));
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            setenv(d, path.toUtf8().constData(), 1);
        }
        // The program's logs (the messages log) in a folder of the run's
        // own, named in MV_TEST_LOGS for the tests that read them back.
        const QString logs = FHome->path() + "/logs";
        ASSERT_TRUE(QDir().mkpath(logs));
        setenv("MV_TEST_LOGS", logs.toUtf8().constData(), 1);
        InitLogs(logs.toStdString());
        ASSERT_NO_FATAL_FAILURE(StartSessionBus());
        // MV_TYPEAHEAD_IM=ibus: the keys go through IBus, which filters
        // them asynchronously, as on most GNOME desktops.
        // MV_TYPEAHEAD_IM=fcitx: through Fcitx 5, whose Qt module filters
        // them asynchronously too (a keyboard engine, which composes).
        const std::string im = getenv("MV_TYPEAHEAD_IM") ? getenv("MV_TYPEAHEAD_IM") : "";
        if (im == "ibus") {
            ASSERT_NO_FATAL_FAILURE(StartIBus());
            setenv("QT_IM_MODULE", "ibus", 1);
        } else if (im == "fcitx") {
            ASSERT_NO_FATAL_FAILURE(StartFcitx());
            setenv("QT_IM_MODULE", "fcitx", 1);
            // The program reaches the bus, and the input method on it, through
            // the relay.
            const std::string relayed =
                TBusRelay::Instance().Start(getenv("DBUS_SESSION_BUS_ADDRESS"));
            ASSERT_FALSE(relayed.empty()) << "the relay of the session bus did not start";
            setenv("DBUS_SESSION_BUS_ADDRESS", relayed.c_str(), 1);
        }
        static int argc = 1;
        static char name[] = "mervantis-typeahead-tests";
        static char* argv[] = {name, nullptr};
        FApp = new QApplication(argc, argv);
        QApplication::setStyle("Fusion");
        // Qt falls back to its own composing when the module it is asked
        // for is missing: the keys would not go through the input method.
        if (!im.empty()) {
            const QByteArray plugin = im == "ibus" ? "/libibusplatforminputcontextplugin.so"
                                                   : "/libfcitx5platforminputcontextplugin.so";
            QFile maps("/proc/self/maps");
            ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
            ASSERT_TRUE(maps.readAll().contains(plugin)) << "Qt did not load " << plugin.data();
        }
        // A dialog whose keys never come would hold its exec() for good.
        qtsupport::ModalWatchdog::Install();
    }
    void TearDown() override {
        qtsupport::EndApp();
        FApp = nullptr;
        TBusRelay::Instance().Stop();
        DoneLogs();
        // Each started as a process group of its own, with its helpers.
        for (pid_t p : {FIBus, FBus})
            if (p > 0) {
                kill(-p, SIGTERM);
                waitpid(p, nullptr, 0);
            }
        for (pid_t p : {FOpenbox, FXvfb})
            if (p > 0) {
                kill(p, SIGTERM);
                waitpid(p, nullptr, 0);
            }
    }

private:
    // Runs the program File with Args in a process group of its own
    // that ends with the test; its standard output to Out when Out >= 0.
    static pid_t Start(const char* File, std::vector<const char*> Args, int Out = -1) {
        const pid_t self = getpid();
        Args.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            testsupport::EndWithParent(self);
            setpgid(0, 0);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            if (Out >= 0) dup2(Out, 1);
            execv(File, const_cast<char* const*>(Args.data()));
            _exit(127);
        }
        return pid;
    }
    void StartSessionBus() {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        FBus = Start(MV_DBUS_DAEMON, {"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                     fds[1]);
        FBusDaemon = FBus;
        close(fds[1]);
        std::string address;
        char ch = 0;
        while (read(fds[0], &ch, 1) == 1 && ch != '\n') address += ch;
        close(fds[0]);
        ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    void StartIBus() {
        // Its bus on an abstract socket named below /tmp, not below the
        // test's cache folder (its default): that name grows with TMPDIR, and
        // past the 107 bytes a socket's name may have, the daemon's library
        // cuts it where the D-Bus library of Qt's module refuses it.
        FIBus = Start(MV_IBUS_DAEMON, {"ibus-daemon", "--xim", "--panel=disable",
                                       "--emoji-extension=disable", "--address=unix:tmpdir=/tmp"});
        ASSERT_GT(FIBus, 0);
        FMethodGroup = FIBus;
        // Up once its command line tool sets the keyboard engine (which
        // composes dead keys): IBus filters every key then.
        const bool up = testsupport::WaitFor([] {
            const pid_t tool = Start(MV_IBUS, {"ibus", "engine", "xkb:us::eng"});
            int status = 0;
            return tool > 0 && waitpid(tool, &status, 0) == tool && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0;
        });
        ASSERT_TRUE(up) << "IBus did not come up";
        // Qt's module is given the daemon's address rather than reading
        // the file the daemon writes.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t tool = Start(MV_IBUS, {"ibus", "address"}, fds[1]);
        close(fds[1]);
        std::string address;
        char ch = 0;
        while (read(fds[0], &ch, 1) == 1 && ch != '\n') address += ch;
        close(fds[0]);
        waitpid(tool, nullptr, 0);
        ASSERT_NE(address.find(':'), std::string::npos) << "IBus named no address: " << address;
        setenv("IBUS_ADDRESS", address.c_str(), 1);
    }
    void StartFcitx() {
        // One input method, the keyboard (whose engine composes dead keys as
        // the layout of the X server has them), and only the addons that
        // serve a Qt program on the bus: no panel, no X input method.
        // Started by the bus on the first call, as on a desktop, so that
        // no second one races it for its name.
        const QString dir = qEnvironmentVariable("XDG_CONFIG_HOME") + "/fcitx5";
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile profile(dir + "/profile");
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write(
            "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=keyboard-us\n\n"
            "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
            "[GroupOrder]\n0=Default\n");
        profile.close();
        QFile config(dir + "/config");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(
            "[Behavior/EnabledAddons]\n0=dbus\n1=dbusfrontend\n2=keyboard\n\n"
            "[Behavior/DisabledAddons]\n0=all\n");
        config.close();
        const bool up = testsupport::WaitFor([] {
            // It prints the state of the input method: not for the log.
            const int null = open("/dev/null", O_WRONLY);
            const pid_t tool = Start(MV_FCITX5_REMOTE, {"fcitx5-remote"}, null);
            close(null);
            int status = 0;
            return tool > 0 && waitpid(tool, &status, 0) == tool && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0;
        });
        ASSERT_TRUE(up) << "Fcitx did not come up";
    }
    static bool WaitForWindowManager() {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) return false;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        bool up = false;
        if (atom) {
            up = testsupport::WaitFor([&] {
                xcb_get_property_reply_t* r = xcb_get_property_reply(
                    c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
                const bool there = r && xcb_get_property_value_length(r) > 0;
                free(r);
                return there;
            });
            free(atom);
        }
        xcb_disconnect(c);
        return up;
    }
    // The process named Name in the process group Group (the bus starts
    // Fcitx, which leaves it for the background but not its group), or -1.
    static pid_t InGroupNamed(pid_t Group, const QByteArray& Name) {
        if (Group <= 0) return -1;
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = entry.toInt(&number);
            if (!number) continue;
            QFile stat("/proc/" + entry + "/stat");
            if (!stat.open(QIODevice::ReadOnly)) continue;
            // pid (name) state ppid pgrp ...
            const QByteArray line = stat.readAll();
            const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
            if (open < 0 || close < open) continue;
            const QList<QByteArray> rest = line.mid(close + 2).split(' ');
            if (line.mid(open + 1, close - open - 1) == Name && rest.size() > 2 &&
                rest[2].toInt() == Group)
                return pid;
        }
        return -1;
    }
    pid_t FXvfb = -1;
    pid_t FOpenbox = -1;
    static inline pid_t FMethodGroup = -1;  // IBus's process group
    static inline pid_t FBusDaemon = -1;
    static inline pid_t FWindowManager = -1;
    pid_t FBus = -1;
    pid_t FIBus = -1;
    std::unique_ptr<QTemporaryDir> FHome;
    QApplication* FApp = nullptr;
};

// The X server's clock now (ms): the one it stamps keys and clicks with.
inline uint32_t XServerTime() {
    static xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    static const xcb_window_t w = [] {
        const xcb_window_t id = xcb_generate_id(c);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &mask);
        return id;
    }();
    // A property changed by nothing: the X server stamps its notice.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(c);
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        const bool notice = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
        const uint32_t time = notice ? reinterpret_cast<xcb_property_notify_event_t*>(e)->time : 0;
        free(e);
        if (notice) return time;
    }
    return 0;
}

// The window the X server gives the keys typed now (its input focus).
inline xcb_window_t XFocus() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t focus = r ? r->focus : XCB_NONE;
    free(r);
    return focus;
}

inline xcb_atom_t NetActiveWindowAtom() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    static const xcb_atom_t atom = [c] {
        const char name[] = "_NET_ACTIVE_WINDOW";
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    }();
    return atom;
}

// The window the window manager calls active (_NET_ACTIVE_WINDOW).
inline xcb_window_t NetActiveWindow() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const xcb_atom_t atom = NetActiveWindowAtom();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t active = XCB_NONE;
    if (r && xcb_get_property_value_length(r) >= int(sizeof active))
        active = *static_cast<xcb_window_t*>(xcb_get_property_value(r));
    free(r);
    return active;
}

// Where each key went: every key press and release that reached a widget
// (its window and the widget), every key and button the gate dropped, every
// answer ignored on a question, and the focus as Qt, the X server and the
// window manager saw it, in order; a failing test prints it.
class TKeyTrace : public QObject, public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override {
        if (Type != "xcb_generic_event_t") return false;
        auto* e = static_cast<xcb_generic_event_t*>(Message);
        const uint8_t kind = e->response_type & 0x7f;
        if (kind == XCB_FOCUS_IN || kind == XCB_FOCUS_OUT) {
            FLines << "X " + Focus(static_cast<xcb_focus_in_event_t*>(Message));
        } else if (kind == XCB_MAPPING_NOTIFY) {
            FLines << "X MappingNotify";
        } else if (kind == XCB_PROPERTY_NOTIFY) {
            auto* p = static_cast<xcb_property_notify_event_t*>(Message);
            if (p->atom == NetActiveWindowAtom())
                FLines << QString("X _NET_ACTIVE_WINDOW now 0x%1").arg(NetActiveWindow(), 0, 16);
        }
        return false;
    }

    static TKeyTrace& Instance() {
        static TKeyTrace* trace = [] {
            auto* t = new TKeyTrace;
            qApp->installEventFilter(t);
            qApp->installNativeEventFilter(t);
            t->StartWitness();
            QObject::connect(qApp, &QGuiApplication::focusWindowChanged, t, [t](QWindow* W) {
                t->FLines << QString("active window: \"%1\"").arg(W ? W->title() : QString("none"));
            });
            QLoggingCategory::setFilterRules("mervantis.*.debug=true");
            FPrevious = qInstallMessageHandler(&Message);
            return t;
        }();
        return *trace;
    }
    void Note(const QString& Line) { FLines << Line; }
    // The press of the key Keycode was dropped or made nothing, or the key
    // Name (as Qt names it: "Alt+Y") was ignored on a question, and a line
    // says so.
    bool Told(uint8_t Keycode, const QString& Name) {
        Witnessed();
        const QString press = QString("key press %1 ").arg(Keycode);
        return std::any_of(FLines.begin(), FLines.end(), [&](const QString& L) {
            return (L.startsWith(press) &&
                    (L.contains(" dropped: ") || L.contains(" made nothing: "))) ||
                   L.startsWith("Ignored the key " + Name + " on ");
        });
    }
    void Clear() {
        Witnessed();
        FLines.clear();
        FShown = 0;
    }
    // The lines so far; the X server's own copies of the keys first taken in.
    std::string Text() {
        Witnessed();
        FShown = FLines.size();
        return "where the keys went:\n  " + FLines.join("\n  ").toStdString();
    }
    // The lines that came after the last Text(): what reached the program
    // after a test had failed.
    std::string Later() {
        Witnessed();
        const QStringList later = FLines.mid(FShown);
        FShown = FLines.size();
        return later.isEmpty() ? std::string()
                               : "and after that:\n  " + later.join("\n  ").toStdString();
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        const QEvent::Type type = Event->type();
        QString what;
        switch (type) {
            case QEvent::Show:
                if (auto* w = qobject_cast<QWidget*>(Watched); w && w->isWindow()) Witness(w);
                return false;
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride: {
                auto* key = static_cast<QKeyEvent*>(Event);
                what = QString("%1 %2 (X time %3)")
                           .arg(type == QEvent::KeyPress     ? "press"
                                : type == QEvent::KeyRelease ? "release"
                                                             : "shortcut override",
                                QKeySequence(key->keyCombination()).toString())
                           .arg(key->timestamp());
                break;
            }
            case QEvent::Shortcut:
                what = "shortcut " + static_cast<QShortcutEvent*>(Event)->key().toString();
                break;
            case QEvent::InputMethod: {
                const QString text = static_cast<QInputMethodEvent*>(Event)->commitString();
                if (text.isEmpty()) return false;
                what = "input method text \"" + text + "\"";
                break;
            }
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
                what = type == QEvent::MouseButtonPress ? "mouse press" : "mouse release";
                break;
            default:
                return false;
        }
        if (auto* w = qobject_cast<QWidget*>(Watched))
            FLines << QString("%1 to %2 \"%3\" in \"%4\"")
                          .arg(what, w->metaObject()->className(), w->objectName(),
                               w->window()->windowTitle());
        else if (auto* window = qobject_cast<QWindow*>(Watched); window && Event->spontaneous())
            // Qt took it from the window system (or the input method).
            FLines << QString("Qt: %1 for window \"%2\"").arg(what, window->title());
        return false;
    }

private:
    static QString Focus(const xcb_focus_in_event_t* F) {
        return QString("%1 0x%2 detail %3 mode %4")
            .arg((F->response_type & 0x7f) == XCB_FOCUS_IN ? "FocusIn" : "FocusOut")
            .arg(F->event, 0, 16)
            .arg(F->detail)
            .arg(F->mode);
    }
    // A second client of the X server that asks for a copy of every key
    // and focus change on each window of ours (X sends such events to every
    // client that asks): what the server did, in its order, whatever the
    // program made of it.
    void StartWitness() {
        FWitness = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(FWitness)) {
            xcb_disconnect(FWitness);
            FWitness = nullptr;
            return;
        }
        auto* n =
            new QSocketNotifier(xcb_get_file_descriptor(FWitness), QSocketNotifier::Read, this);
        connect(n, &QSocketNotifier::activated, this, [this] { Drain(); });
    }
    void Witness(QWidget* W) {
        if (!FWitness || !W->windowHandle()) return;
        const uint32_t mask =
            XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_change_window_attributes(FWitness, xcb_window_t(W->winId()), XCB_CW_EVENT_MASK, &mask);
        xcb_flush(FWitness);
    }
    // Every copy the server sent before now.
    void Witnessed() {
        if (!FWitness) return;
        free(xcb_get_input_focus_reply(FWitness, xcb_get_input_focus(FWitness), nullptr));
        Drain();
    }
    void Drain() {
        if (!FWitness) return;
        while (xcb_generic_event_t* e = xcb_poll_for_event(FWitness)) {
            const uint8_t kind = e->response_type & 0x7f;
            if (kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE) {
                auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
                FLines << QString("server: key %1 %2 at %3 in 0x%4 state 0x%5")
                              .arg(kind == XCB_KEY_PRESS ? "press" : "release")
                              .arg(k->detail)
                              .arg(k->time)
                              .arg(k->event, 0, 16)
                              .arg(k->state, 0, 16);
            } else if (kind == XCB_FOCUS_IN || kind == XCB_FOCUS_OUT) {
                FLines << "server: " + Focus(reinterpret_cast<xcb_focus_in_event_t*>(e));
            }
            free(e);
        }
    }
    static void Message(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
        if (Context.category && QByteArray(Context.category).startsWith("mervantis.")) {
            Instance().FLines << Text;
            return;
        }
        if (FPrevious) FPrevious(Type, Context, Text);
    }
    static inline QtMessageHandler FPrevious = nullptr;
    QStringList FLines;
    qsizetype FShown = 0;  // lines Text() gave
    xcb_connection_t* FWitness = nullptr;
};

inline std::string KeyTrace() {
    return TKeyTrace::Instance().Text();
}

// Shows W and waits until it is the active window for Qt, for the X server
// and for the window manager alike: keys typed at once go to it. A busy
// window manager gives the focus back from a closed dialog late: until it
// has, it may take the focus away once more (Qt then has no active window,
// and a key reaching W runs no shortcut and composes no dead key).
inline bool ShowActive(QWidget* W) {
    W->show();
    W->activateWindow();
    // A window manager that was busy as the window mapped may have let the
    // request go by: it is asked again while the wait lasts.
    QElapsedTimer asked;
    asked.start();
    const bool ok = Until([W, &asked] {
        const auto id = xcb_window_t(W->winId());
        if (QApplication::activeWindow() == W && XFocus() == id && NetActiveWindow() == id)
            return true;
        if (asked.elapsed() > 1000) {
            W->activateWindow();
            asked.restart();
        }
        return false;
    });
    if (ok) TKeyTrace::Instance().Note(QString("shown active: 0x%1").arg(W->winId(), 0, 16));
    return ok;
}

// xdotool's commands that click the middle of W, placed where the X server
// has W's window when the click is made: a busy window manager may still
// move a window after Qt has placed it.
inline QStringList ClickOn(const QWidget* W) {
    const QPoint at = W->mapTo(W->window(), W->rect().center());
    return {"mousemove",
            "--window",
            QString::number(W->window()->winId()),
            QString::number(at.x()),
            QString::number(at.y()),
            "click",
            "1"};
}

// The keyboard layout of the X server (setxkbmap's layout and variant).
inline bool SetLayout(const QString& Layout, const QString& Variant = {}) {
    QStringList args{"-layout", Layout};
    if (!Variant.isEmpty()) args << "-variant" << Variant;
    return QProcess::execute(MV_SETXKBMAP, args) == 0;
}

// Keys typed by xdotool (keysym names), DelayMs apart, while the loop runs;
// or its commands of any kind (a click).
class TTypist {
public:
    TTypist(const QStringList& Keys, int DelayMs)
        : TTypist(QStringList{"key", "--delay", QString::number(DelayMs)} + Keys) {}
    // Any xdotool commands, chained ("key --delay 5 a b mousemove 10 20 click 1").
    explicit TTypist(const QStringList& Commands) {
        FProcess.setProcessChannelMode(QProcess::ForwardedChannels);
        const QString line = "xdotool " + Commands.join(' ');
        QObject::connect(&FProcess, &QProcess::finished,
                         [line](int Code, QProcess::ExitStatus How) {
                             TKeyTrace::Instance().Note(
                                 QString("done: %1 (%2 %3)")
                                     .arg(line, How == QProcess::NormalExit ? "exit" : "crashed")
                                     .arg(Code));
                         });
        QObject::connect(&FProcess, &QProcess::errorOccurred, [line](QProcess::ProcessError E) {
            TKeyTrace::Instance().Note(QString("failed: %1 (error %2)").arg(line).arg(E));
        });
        TKeyTrace::Instance().Note("typing: " + line);
        FProcess.start(MV_XDOTOOL, Commands);
    }
    ~TTypist() {
        if (FProcess.state() == QProcess::NotRunning ||
            FProcess.waitForFinished(testsupport::kEventDeadlineMs))
            return;
        ADD_FAILURE() << "xdotool still typed after the event deadline";
        FProcess.kill();
        FProcess.waitForFinished(testsupport::kEventDeadlineMs);
    }
    // Waits (without running the loop) until every key is typed: what the
    // program does next comes after them, as after a fast typist's keys.
    bool WaitTyped() {
        // Done already, and seen so by the loop: waitForFinished says false.
        return FProcess.state() == QProcess::NotRunning ||
               FProcess.waitForFinished(testsupport::kEventDeadlineMs);
    }
    bool Typed() const { return FProcess.state() == QProcess::NotRunning; }

private:
    QProcess FProcess;
};

}  // namespace xtest
