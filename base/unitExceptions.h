// The process-wide exception log.
//
// C++ cannot observe a catch, so the hook logs each language exception when
// it is thrown (the runtime's throw entry point is interposed) and logs the
// fatal signals SIGSEGV, SIGFPE, SIGILL and SIGABRT from an async-signal-safe
// handler before the process ends. Addresses are offsets from the executable
// image, so "addr2line -e <program> 0x<offset>" resolves them.
//
// Nothing is logged until InitExceptionLog has been called and a writer is
// installed; language exceptions need SetLogRaisedExceptions(true) as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

// A routine that takes one line (WriteToDefaultLog in both programs).
using TExceptionLogWriter = void (*)(const std::string& Text);
// Its async-signal-safe counterpart, used from the fatal-signal handler
// (WriteToDefaultLogSignalSafe in both programs).
using TExceptionLogSignalWriter = void (*)(const char* Text, size_t Len);

// Installs the hook and the fatal-signal handlers (once per process; later
// calls do nothing). Programs call it at start-up; it also makes sure the
// interposed throw entry point is linked into the program.
void InitExceptionLog();
// Puts the previous signal handlers back, removes the writers, clears the
// ignore list and switches language-exception logging off.
void DoneExceptionLog();

// With WriteToDefaultLog as the writer and no signal writer given,
// WriteToDefaultLogSignalSafe serves fatal signals.
void SetExceptionLogWriter(TExceptionLogWriter Writer,
                           TExceptionLogSignalWriter SignalWriter = nullptr);
void SetLogRaisedExceptions(bool Value);
// A language exception whose message contains Text (case-sensitive) is not
// logged.
void AddIgnoredException(const std::string& Text);
// While one is set on a thread, the lines of the exceptions raised on that
// thread go to it instead of the writer, with the address they were raised
// at (a server counts what its clients' requests raise instead of logging
// each). Nothing else changes: what is ignored stays ignored, and the line
// is the one the writer would have had. nullptr puts the writer back.
using TRaisedExceptionRoute = void (*)(const std::string& Line, uintptr_t Address);
void SetThreadRaisedExceptionRoute(TRaisedExceptionRoute Route);
TRaisedExceptionRoute ThreadRaisedExceptionRoute();
// Passes Text to the writer when one is installed.
void WriteExceptionLog(const std::string& Text);
// Writes E's message, "[", the throw address (8 upper-case hex digits) and
// "]". Call it inside the handler that caught E.
void LogException(const std::exception& E);
// The current call stack: return addresses inside the program, at most 31,
// each as 8 upper-case hex digits, joined by ", "; empty when the program's
// image could not be located.
std::string GetCallStack();
