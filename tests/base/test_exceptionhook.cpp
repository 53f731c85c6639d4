/*
 * Exercises the exception hook, which turns a throw or a fatal signal into one log line holding
 * the message and the code addresses of the stack. In the fixture tests the lines go to an
 * in-memory list, which each check empties, so that it sees only what came since the last one.
 * Addresses are compared with the offsets of known functions in the program. Fatal signals end the
 * process, so those cases run in a forked child that writes an encrypted log file, which the
 * parent decodes afterwards.
 */
#include "base/unitExceptions.h"

#include "base/unitLog.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <link.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::mutex CapturedLock;
std::vector<std::string> Captured;

// The hook calls this on the thread that throws, so the list needs a lock.
void Capture(const std::string& line) {
    std::lock_guard<std::mutex> guard(CapturedLock);
    Captured.push_back(line);
}

// Swapping under the lock hands over the lines and leaves the list empty in one step, so no line
// is lost or seen twice.
std::vector<std::string> TakeCaptured() {
    std::lock_guard<std::mutex> guard(CapturedLock);
    std::vector<std::string> out;
    out.swap(Captured);
    return out;
}

// The main program is reported first by dl_iterate_phdr, and returning 1 stops the walk there.
// Subtracting this load address from a function pointer gives the offset that log lines use.
uintptr_t ImageBias() {
    uintptr_t bias = 0;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            *static_cast<uintptr_t*>(data) = info->dlpi_addr;
            return 1;
        },
        &bias);
    return bias;
}

// Needs a "[" followed by eight hex digits, and a message without a "[" of its own, as the first
// one found is taken.
uint32_t FirstAddress(const std::string& line) {
    size_t p = line.find('[');
    return static_cast<uint32_t>(std::stoul(line.substr(p + 1, 8), nullptr, 16));
}

// Accepts capitals only, and gives false when fewer than eight characters are left.
bool IsHex8(const std::string& s, size_t at) {
    if (s.size() < at + 8) return false;
    for (size_t i = at; i < at + 8; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i])) && (s[i] < 'A' || s[i] > 'F'))
            return false;
    return true;
}

// text "[" address {", " address " "} "]"
bool IsHookLine(const std::string& line, const std::string& text) {
    if (line.compare(0, text.size(), text) != 0 || line.size() < text.size() + 10 ||
        line[text.size()] != '[' || !IsHex8(line, text.size() + 1))
        return false;
    // Skips "[" and the first address. For "x[00001234, 00005678 ]" p starts at 10, moves by 11
    // over ", 00005678 " to 21, and finds the closing bracket as the last of 22 characters.
    size_t p = text.size() + 9;
    while (p + 11 <= line.size() && line.compare(p, 2, ", ") == 0 && IsHex8(line, p + 2) &&
           line[p + 10] == ' ')
        p += 11;
    return p + 1 == line.size() && line[p] == ']';
}

// Addresses joined by ", ".
bool IsStackText(const std::string& s) {
    size_t p = 0;
    // Allows 1 to 31 addresses. An empty string, a trailing ", " or a 32nd address gives false.
    for (int n = 0; n < 31; ++n) {
        if (!IsHex8(s, p)) return false;
        p += 8;
        if (p == s.size()) return true;
        if (s.compare(p, 2, ", ") != 0) return false;
        p += 2;
    }
    return false;
}

std::atomic<int> Sink{0};  // keeps the throwing functions from being folded away

// Must stay out of line: a test checks that the logged address lies within this function's own
// code.
__attribute__((noinline)) void ThrowConvertError(const char* message) {
    Sink.fetch_add(1, std::memory_order_relaxed);
    throw EConvertError(message);
}

__attribute__((noinline)) void CallThrower(const char* message) {
    Sink.fetch_add(1, std::memory_order_relaxed);
    ThrowConvertError(message);
    // Work after the call rules out a tail call, which would take this function's frame off the
    // stack that the test inspects.
    Sink.fetch_add(1, std::memory_order_relaxed);
}

// Throws something that is no Exception and so carries no message.
__attribute__((noinline)) void ThrowInt() {
    Sink.fetch_add(1, std::memory_order_relaxed);
    throw 42;
}

class ExceptionHookTest : public ::testing::Test {
protected:
    // Logging of raised exceptions must be off after this, since the first test throws before
    // switching it on and expects silence. Emptying the list drops lines from an earlier test.
    void SetUp() override {
        InitExceptionLog();
        SetExceptionLogWriter(Capture);
        TakeCaptured();
    }
    void TearDown() override { DoneExceptionLog(); }
};

}  // namespace

TEST_F(ExceptionHookTest, LanguageExceptionsAreLoggedOnlyWhenSwitchedOn) {
    try {
        ThrowConvertError("quiet");
    } catch (const Exception&) {}
    EXPECT_TRUE(TakeCaptured().empty());

    SetLogRaisedExceptions(true);
    try {
        try {
            CallThrower("'x' is not a valid integer value");
        } catch (const Exception&) {
            throw;  // a rethrow is the same exception: no second line
        }
    } catch (const Exception&) {}
    const auto lines = TakeCaptured();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(IsHookLine(lines[0], "'x' is not a valid integer value")) << lines[0];

    // The address is an offset into the program that addr2line can resolve:
    // it lies inside the function that threw.
    const uintptr_t fn = reinterpret_cast<uintptr_t>(&ThrowConvertError) - ImageBias();
    const uint32_t at = FirstAddress(lines[0]);
    // The logged address lies past the function's first byte, hence the strict comparison. 4096 is
    // a generous limit for the size of so small a function.
    EXPECT_GT(at, fn);
    EXPECT_LT(at, fn + 4096);
    // The stack goes on with the caller, none of the hook's own frames first.
    const uintptr_t caller = reinterpret_cast<uintptr_t>(&CallThrower) - ImageBias();
    // The second address follows the first ", " and belongs to the calling function.
    const uint32_t next =
        static_cast<uint32_t>(std::stoul(lines[0].substr(lines[0].find(", ") + 2, 8), nullptr, 16));
    EXPECT_GT(next, caller);
    EXPECT_LT(next, caller + 4096);
}

TEST_F(ExceptionHookTest, IgnoredTextsAndEmptyMessages) {
    SetLogRaisedExceptions(true);
    // The ignored text matches as a part of the message: the date in front of it does not matter.
    AddIgnoredException("is not a valid date and time");
    try {
        ThrowConvertError("'32-13-2020' is not a valid date and time");
    } catch (const Exception&) {}
    EXPECT_TRUE(TakeCaptured().empty());

    try {
        ThrowConvertError("'x' Is Not A Valid Date And Time");  // case matters
    } catch (const Exception&) {}
    EXPECT_EQ(TakeCaptured().size(), 1u);

    // The unary plus turns both lambdas into plain function pointers, giving the list the single
    // element type it needs.
    for (auto thrower : {+[] { ThrowInt(); }, +[] { ThrowConvertError(""); }}) {
        try {
            thrower();
        } catch (...) {}
        const auto lines = TakeCaptured();
        ASSERT_EQ(lines.size(), 1u);
        // With no message to show, the line starts directly with the bracket.
        EXPECT_EQ(lines[0].substr(0, 1), "[");
    }
}

TEST_F(ExceptionHookTest, LogExceptionWriteExceptionLogAndCallStack) {
    SetLogRaisedExceptions(true);
    try {
        ThrowConvertError("x");
    } catch (const Exception& e) {
        LogException(e);
    }
    const auto lines = TakeCaptured();
    ASSERT_EQ(lines.size(), 2u);
    // LogException writes a single address and no stack: "x", two brackets and eight digits make
    // 11 characters.
    EXPECT_TRUE(lines[1].size() == 11 && lines[1].compare(0, 2, "x[") == 0 && IsHex8(lines[1], 2) &&
                lines[1][10] == ']')
        << lines[1];
    // The address is that of the throw, not of the handler calling LogException. It starts at 2 in
    // both lines because the message is one letter long.
    EXPECT_EQ(lines[1].substr(2, 8), lines[0].substr(2, 8)) << "same throw address";

    WriteExceptionLog("");
    WriteExceptionLog("own line");
    EXPECT_EQ(TakeCaptured(), (std::vector<std::string>{"", "own line"}));

    const std::string stack = GetCallStack();
    EXPECT_TRUE(IsStackText(stack)) << stack;

    // With no writer set, both direct lines and raised exceptions are dropped without an error.
    SetExceptionLogWriter(nullptr);
    WriteExceptionLog("dropped");
    try {
        ThrowConvertError("dropped too");
    } catch (const Exception&) {}
    EXPECT_TRUE(TakeCaptured().empty());
}

TEST_F(ExceptionHookTest, EachThreadsThrowGivesOneLine) {
    SetLogRaisedExceptions(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                try {
                    ThrowConvertError(("thread " + std::to_string(t)).c_str());
                } catch (const Exception&) {}
            }
        });
    for (auto& t : threads) t.join();
    // 4 threads with 50 throws each; a lost or doubled line would change the total.
    EXPECT_EQ(TakeCaptured().size(), 200u);
}

TEST_F(ExceptionHookTest, WritingThroughTheLogUnitDoesNotDeadlock) {
    // The hook must not hold its own lock while the log writer takes the log's.
    char tmpl[] = "/tmp/mv_hooklog_XXXXXX";
    // mkdtemp writes the final name into the array, which therefore cannot be a string constant.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    InitLogs(dir.string());
    SetupDefaultLog(dir.string() + "/hook.log", false, false);
    SetExceptionLogWriter(WriteToDefaultLog);
    SetLogRaisedExceptions(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                try {
                    ThrowConvertError("logged");
                } catch (const Exception&) {}
                WriteExceptionLog("own");
                GetCallStack();
            }
        });
    // A deadlock would show as a join that does not return.
    for (auto& t : threads) t.join();
    std::ifstream in(dir / "hook.log");
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    // Each of the 200 passes leaves two lines, the raised exception and "own"; GetCallStack writes
    // none. The log is still open here, so the lines must already have reached the file.
    EXPECT_EQ(count, 400);
    DoneLogs();
    // Sets the log unit up again for tests that run later in this process.
    InitLogs();
    fs::remove_all(dir);
}

namespace {

// Runs `crash` in a child that logs through the real default log, and returns
// the decoded lines the child left.
std::vector<std::string> CrashChild(void (*crash)()) {
    char tmpl[] = "/tmp/mv_crash_XXXXXX";
    if (!mkdtemp(tmpl)) return {"mkdtemp failed"};
    const fs::path dir = tmpl;
    pid_t pid = fork();
    if (pid == 0) {
        // If the alarm ends the child, no hook line is in the file and the caller's count fails.
        alarm(10);  // a child stuck on a lock some other thread held at fork ends anyway
        InitLogs(dir.string());
        SetupDefaultLog(dir.string() + "/crash.log", false, true);
        EnableLogEncryption();
        InitExceptionLog();
        // Raised exceptions are not switched on here: fatal signals are logged without that.
        SetExceptionLogWriter(WriteToDefaultLog);  // its signal-safe twin comes along
        crash();
        // Reached only if `crash` returned. _exit skips the exit handlers and stream buffers
        // copied from the parent, and status 0 marks the child as a survivor.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<std::string> lines;
    // The process must have ended by the signal (or by a sanitizer's report).
    if (!(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)))
        lines.push_back("child survived");
    std::ifstream in(dir / "crash.log", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // Opened as binary, the file keeps its CR LF line ends; the CR must go before decoding.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(DecodeLogLine(line));
    }
    fs::remove_all(dir);
    return lines;
}

}  // namespace

TEST(ExceptionHookFatal, AFatalSignalLeavesItsLineBeforeTheProcessEnds) {
    struct TCase {
        void (*Crash)();
        const char* Text;
    };
    std::vector<TCase> cases = {
        {+[] {
             // Being volatile, the address is unknown to the compiler, which has to keep the write
             // to this unmapped location.
             volatile uintptr_t address = 16;
             *reinterpret_cast<volatile int*>(address) = 1;
         },
         "Access violation"},
        {+[] { abort(); }, ""},
    };
#if defined(__x86_64__)
    cases.push_back(
        {+[] {
             int zero = 0, result = 0;
             // Division by zero is undefined in C++ and could be optimised away, so the
             // instruction is written out. cltd extends eax into edx, as idivl divides the pair,
             // hence the edx clobber.
             asm volatile("cltd\n\tidivl %2" : "=a"(result) : "a"(1), "r"(zero) : "edx");
             Sink = result;
         },
         "Devision by zero"});
#endif
    for (const TCase& c : cases) {
        const auto lines = CrashChild(c.Crash);
        ASSERT_EQ(lines.size(), 1u) << c.Text;
        SCOPED_TRACE(c.Text);
        // Drops the time and user prefix, which ends at the first ") ".
        const std::string after = lines[0].substr(lines[0].find(") ") + 2);
        EXPECT_TRUE(IsHookLine(after, c.Text)) << lines[0];
        // Not daily, with the user prefix: "dd-mm-yyyy hh:nn:ss (user) ".
        EXPECT_EQ(lines[0].substr(2, 1) + lines[0].substr(5, 1) + lines[0].substr(10, 1) +
                      lines[0].substr(13, 1) + lines[0].substr(16, 1) + lines[0].substr(19, 2),
                  "-- :: (")
            << lines[0];
    }
}
