#include "base/unitExceptions.h"

#include "base/unitCriticalSection.h"
#include "base/unitLog.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <vector>

namespace {

using TRealThrow = void (*)(void*, std::type_info*, void (*)(void*));

// ---------------------------------------------------------------------------
// Unit state. Plain atomics and a lazily made lock: the throw entry point can
// run before main and after static destruction has begun.
// ---------------------------------------------------------------------------

std::atomic<bool> Installed{false};
std::atomic<bool> LogRaised{false};
std::atomic<TExceptionLogWriter> Writer{nullptr};
std::atomic<TExceptionLogSignalWriter> SignalWriter{nullptr};
std::atomic<TRealThrow> RealThrow{nullptr};

struct THookState {
    TCriticalSection Lock{"unitExceptions"};
    std::vector<std::string> Ignored GUARDED_BY(Lock);
};

// Never destroyed, for the reason above.
THookState& Hook() {
    static THookState* state = new THookState;
    return *state;
}

// Set while this thread builds or writes a line: an exception raised by the
// logging itself must not be logged again.
thread_local bool InHook = false;
thread_local TRaisedExceptionRoute RaisedRoute = nullptr;
// The last object this thread threw and where, for LogException.
thread_local const void* LastThrownObject = nullptr;
thread_local uintptr_t LastThrowAddress = 0;

// The executable's code, from its loaded segments. Found once; when it cannot
// be found, stack scanning is off.
struct TImage {
    uintptr_t Bias = 0;
    uintptr_t CodeStart[8] = {};
    uintptr_t CodeEnd[8] = {};
    int Ranges = 0;
};
TImage Image;
std::atomic<bool> ImageKnown{false};

int FindMainImage(struct dl_phdr_info* info, size_t, void* data) {
    // The first object reported is the program itself.
    TImage& img = *static_cast<TImage*>(data);
    img.Bias = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum && img.Ranges < 8; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
            img.CodeStart[img.Ranges] = info->dlpi_addr + ph.p_vaddr;
            img.CodeEnd[img.Ranges] = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
            ++img.Ranges;
        }
    }
    return 1;
}

void LocateImage() {
    if (ImageKnown.load(std::memory_order_acquire)) return;
    TImage img;
    dl_iterate_phdr(FindMainImage, &img);
    if (img.Ranges > 0) {
        Image = img;
        ImageKnown.store(true, std::memory_order_release);
    }
}

bool InImage(uintptr_t a) {
    if (!ImageKnown.load(std::memory_order_acquire)) return false;
    for (int i = 0; i < Image.Ranges; ++i)
        if (a > Image.CodeStart[i] && a < Image.CodeEnd[i]) return true;
    return false;
}

// 8 upper-case hexadecimal digits of the address as an offset from the image
// (what addr2line expects for the program file). Async-signal-safe.
void Hex8(uintptr_t address, char out[8]) {
    // Its own digits, not AppendHexByte: a fatal-signal handler may not allocate.
    static const char digits[] = "0123456789ABCDEF";
    uint32_t v = static_cast<uint32_t>(address - (ImageKnown.load() ? Image.Bias : 0));
    for (int i = 7; i >= 0; --i) {
        out[i] = digits[v & 15];
        v >>= 4;
    }
}

std::string Hex8(uintptr_t address) {
    char buf[8];
    Hex8(address, buf);
    return std::string(buf, 8);
}

// Return addresses inside the program, innermost first, at most 31. With
// `after` (a return address known to be on the stack, such as the one into
// the code that threw) the frames up to and including it are left out, so
// the logging code's own frames never show, whatever the compiler inlined;
// without it only the caller's frame is. `last` is not repeated first.
__attribute__((noinline)) int CollectStack(uintptr_t* out, uintptr_t after, uintptr_t last = 0) {
    void* frames[64];
    int n = backtrace(frames, 64);
    int start = 1;
    if (after)
        for (int i = 0; i < n; ++i)
            if (reinterpret_cast<uintptr_t>(frames[i]) == after) {
                start = i + 1;
                break;
            }
    int stored = 0;
    for (int i = start; i < n && stored < 31; ++i) {
        uintptr_t a = reinterpret_cast<uintptr_t>(frames[i]);
        if (!InImage(a) || a == last) continue;
        out[stored++] = a;
        last = a;
    }
    return stored;
}

// The message of a thrown object when it is a std::exception.
std::string MessageOf(void* obj, std::type_info* tinfo) {
    if (!obj || !tinfo) return std::string();
    void* p = obj;
    if (typeid(std::exception).__do_catch(tinfo, &p, 1) && p)
        return static_cast<std::exception*>(p)->what();
    return std::string();
}

// The line of a raised exception: text "[" address {", " frame " "} "]".
std::string BuildLine(const std::string& text, uintptr_t address, uintptr_t throwReturn) {
    std::string line = text;
    line += '[';
    line += Hex8(address);
    uintptr_t frames[32];
    int n = CollectStack(frames, throwReturn, address);
    for (int i = 0; i < n; ++i) {
        line += ", ";
        line += Hex8(frames[i]);
        line += ' ';
    }
    line += ']';
    return line;
}

struct TInHookGuard {
    TInHookGuard() { InHook = true; }
    ~TInHookGuard() { InHook = false; }
};

void LogRaisedException(void* obj, std::type_info* tinfo, uintptr_t address) {
    if (InHook || !Installed.load(std::memory_order_acquire) ||
        !LogRaised.load(std::memory_order_acquire))
        return;
    TExceptionLogWriter writer = Writer.load(std::memory_order_acquire);
    if (!writer) return;
    TInHookGuard inHook;
    try {
        std::string line;
        {
            THookState& hook = Hook();
            std::lock_guard<TCriticalSection> guard(hook.Lock);
            std::string message = MessageOf(obj, tinfo);
            for (const std::string& ignored : hook.Ignored)
                if (!message.empty() && message.find(ignored) != std::string::npos) return;
            const uintptr_t throwReturn = address;
            if (!InImage(address)) {
                // Thrown from a library: the first frame inside the program says more.
                uintptr_t first[32];
                if (CollectStack(first, throwReturn) > 0) address = first[0];
            }
            line = BuildLine(message, address, throwReturn);
        }
        // Written outside our lock: the writer takes the log's own lock.
        if (TRaisedExceptionRoute route = RaisedRoute)
            route(line, address);
        else
            writer(line);
    } catch (...) {}
}

// ---------------------------------------------------------------------------
// Fatal signals
// ---------------------------------------------------------------------------

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction PreviousActions[sizeof FatalSignals / sizeof FatalSignals[0]];
std::atomic<bool> InFatalHandler{false};

alignas(16) char AltStack[64 * 1024];
uintptr_t MainStackLow = 0;

const char* SignalText(int sig, const siginfo_t* si) {
    switch (sig) {
        case SIGSEGV: {
            uintptr_t a = reinterpret_cast<uintptr_t>(si->si_addr);
            if (MainStackLow && a + 65536 >= MainStackLow && a < MainStackLow + 65536)
                return "Stack overflow";
            return "Access violation";
        }
        case SIGBUS:
            return "Access violation";
        case SIGFPE:
            switch (si->si_code) {
                case FPE_INTDIV:
                    return "Devision by zero";
                case FPE_INTOVF:
                    return "Integer overflow";
                case FPE_FLTDIV:
                    return "Float devision by zero";
                case FPE_FLTOVF:
                    return "Float overflow";
                case FPE_FLTUND:
                    return "Float underflow";
                case FPE_FLTRES:
                    return "Float inexact result";
                case FPE_FLTINV:
                    return "Float invalid operation";
                case FPE_FLTSUB:
                    return "Array bounds exceeded";
                default:
                    return "";
            }
        case SIGILL:
            if (si->si_code == ILL_PRVOPC || si->si_code == ILL_PRVREG)
                return "Priveleged instruction";
            return "";
        default:
            return "";
    }
}

uintptr_t FaultAddress(void* context) {
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    if (!uc) return 0;
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    return 0;
#endif
}

void RestorePrevious(int sig) {
    for (size_t i = 0; i < sizeof FatalSignals / sizeof FatalSignals[0]; ++i)
        if (FatalSignals[i] == sig) sigaction(sig, &PreviousActions[i], nullptr);
}

// Builds the line in fixed buffers and hands it to the signal-safe writer;
// then the previous handler (or the default action) ends the process.
void FatalSignalHandler(int sig, siginfo_t* si, void* context) {
    const int savedErrno = errno;
    TExceptionLogSignalWriter writer = SignalWriter.load();
    if (writer && !InFatalHandler.exchange(true)) {
        char line[1024];
        size_t n = 0;
        const char* text = SignalText(sig, si);
        size_t tl = strlen(text);
        memcpy(line, text, tl);
        n += tl;
        line[n++] = '[';
        void* frames[40];
        int count = backtrace(frames, 40);
        uintptr_t fault = FaultAddress(context);
        int first = 1;
        if (!InImage(fault)) {
            // Raised inside a library (abort, raise): name the program's own
            // instruction that led there.
            while (first < count && !InImage(reinterpret_cast<uintptr_t>(frames[first]))) ++first;
            if (first < count) fault = reinterpret_cast<uintptr_t>(frames[first++]);
        }
        Hex8(fault, line + n);
        n += 8;
        int stored = 0;
        uintptr_t last = fault;  // the interrupted frame reports the fault address again
        for (int i = first; i < count && stored < 31; ++i) {
            uintptr_t a = reinterpret_cast<uintptr_t>(frames[i]);
            if (!InImage(a) || a == last) continue;
            last = a;
            ++stored;
            line[n++] = ',';
            line[n++] = ' ';
            Hex8(a, line + n);
            n += 8;
            line[n++] = ' ';
        }
        line[n++] = ']';
        writer(line, n);
    }
    RestorePrevious(sig);
    errno = savedErrno;
    // A fault returns to the faulting instruction, which now meets the
    // previous handler; a signal that was sent (abort, kill) is sent again.
    if (si == nullptr || si->si_code <= 0 || sig == SIGABRT) raise(sig);
}

void InstallSignalHandlers() {
    stack_t ss{};
    ss.ss_sp = AltStack;
    ss.ss_size = sizeof AltStack;
    ss.ss_flags = 0;
    sigaltstack(&ss, nullptr);

    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0)
            MainStackLow = reinterpret_cast<uintptr_t>(addr);
        pthread_attr_destroy(&attr);
    }

    // backtrace may load the unwinder on first use; do that now, not inside a
    // signal handler.
    void* warm[4];
    backtrace(warm, 4);

    struct sigaction sa {};
    sa.sa_sigaction = FatalSignalHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof FatalSignals / sizeof FatalSignals[0]; ++i)
        sigaction(FatalSignals[i], &sa, &PreviousActions[i]);
}

}  // namespace

// ---------------------------------------------------------------------------
// The runtime's throw entry point, interposed. It records where the throw
// happened, logs when switched on, and always goes on to the real one.
// ---------------------------------------------------------------------------

extern "C" [[noreturn]] void __cxa_throw(void* obj, std::type_info* tinfo, void (*dest)(void*)) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    LastThrownObject = obj;
    LastThrowAddress = address;
    if (Installed.load(std::memory_order_relaxed)) LogRaisedException(obj, tinfo, address);
    TRealThrow real = RealThrow.load(std::memory_order_acquire);
    if (!real) {
        real = reinterpret_cast<TRealThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
        if (!real) std::abort();  // without the runtime's entry point nothing can be thrown
        RealThrow.store(real, std::memory_order_release);
    }
    real(obj, tinfo, dest);
    __builtin_unreachable();
}

// ---------------------------------------------------------------------------
// Interface
// ---------------------------------------------------------------------------

void InitExceptionLog() {
    if (Installed.load()) return;
    THookState& hook = Hook();
    std::lock_guard<TCriticalSection> guard(hook.Lock);
    if (Installed.load()) return;
    LocateImage();
    if (!RealThrow.load())
        RealThrow.store(reinterpret_cast<TRealThrow>(dlsym(RTLD_NEXT, "__cxa_throw")));
    InstallSignalHandlers();
    Installed.store(true);
}

void DoneExceptionLog() {
    THookState& hook = Hook();
    std::lock_guard<TCriticalSection> guard(hook.Lock);
    if (Installed.exchange(false)) {
        for (size_t i = 0; i < sizeof FatalSignals / sizeof FatalSignals[0]; ++i)
            sigaction(FatalSignals[i], &PreviousActions[i], nullptr);
        stack_t ss{};
        ss.ss_flags = SS_DISABLE;
        sigaltstack(&ss, nullptr);
    }
    Writer.store(nullptr);
    SignalWriter.store(nullptr);
    LogRaised.store(false);
    hook.Ignored.clear();
}

void SetExceptionLogWriter(TExceptionLogWriter NewWriter,
                           TExceptionLogSignalWriter NewSignalWriter) {
    // The default log has a signal-safe path of its own; programs that route
    // the exception log to it get fatal signals logged without asking.
    if (!NewSignalWriter && NewWriter == &WriteToDefaultLog)
        NewSignalWriter = &WriteToDefaultLogSignalSafe;
    Writer.store(NewWriter);
    SignalWriter.store(NewSignalWriter);
}

void SetThreadRaisedExceptionRoute(TRaisedExceptionRoute Route) {
    RaisedRoute = Route;
}

TRaisedExceptionRoute ThreadRaisedExceptionRoute() {
    return RaisedRoute;
}

void SetLogRaisedExceptions(bool Value) {
    LogRaised.store(Value);
}

void AddIgnoredException(const std::string& Text) {
    try {
        THookState& hook = Hook();
        std::lock_guard<TCriticalSection> guard(hook.Lock);
        hook.Ignored.push_back(Text);
    } catch (...) {}
}

void WriteExceptionLog(const std::string& Text) {
    TExceptionLogWriter writer = Writer.load();
    if (!writer) return;
    TInHookGuard inHook;
    try {
        writer(Text);
    } catch (...) {}
}

void LogException(const std::exception& E) {
    try {
        LocateImage();
        uintptr_t address = LastThrownObject == static_cast<const void*>(&E) ? LastThrowAddress : 0;
        WriteExceptionLog(std::string(E.what()) + "[" + (address ? Hex8(address) : "00000000") +
                          "]");
    } catch (...) {}
}

std::string GetCallStack() {
    try {
        LocateImage();
        THookState& hook = Hook();
        std::lock_guard<TCriticalSection> guard(hook.Lock);
        uintptr_t frames[32];
        int n = CollectStack(frames, 0);
        std::string out;
        for (int i = 0; i < n; ++i) {
            if (i) out += ", ";
            out += Hex8(frames[i]);
        }
        return out;
    } catch (...) {
        return std::string();
    }
}
