// The log lines a client's request makes the server's database layer write.
//
// A client can make a command fail as fast as it sends it (a company that
// does not exist, a product another client deleted), and every layer below
// the command used to log each failure in full: the open of the file, its
// time, the engine's message, the step that gave up. While a request of a
// client runs on a thread, that thread's lines go instead to the request's
// sink, which logs the first of each kind in an interval and counts the
// others; a kind is the place in the source that writes the line, so the
// values a client chooses (identifiers, paths) never make a new kind.
//
// Contract: outside a request nothing changes (the line goes straight to
// the default log, as before); inside one no line is lost from the count,
// and nothing is held: the sink decides at once. The exceptions raised on
// the thread meanwhile (the engine's own, caught inside it, included) are
// lines of the request as well. Cost: one thread-local read a line.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

class TClientLogScope {
public:
    // Kind: where the line comes from (or what it is about); Line: the line.
    using TSink = std::function<void(const std::string& Kind, const std::string& Line)>;
    // While it lives, the lines this thread writes through ServerLog go to
    // Sink. Scopes nest: the inner one's sink serves until it ends.
    explicit TClientLogScope(TSink Sink);
    ~TClientLogScope();
    TClientLogScope(const TClientLogScope&) = delete;
    TClientLogScope& operator=(const TClientLogScope&) = delete;

    // Whether a client's request runs on this thread.
    static bool Active();

private:
    TSink FSink;
    TClientLogScope* FOuter;
    void (*FOuterRoute)(const std::string&, uintptr_t);
};

// One line of the server's database layer: to the request's sink while a
// client's request runs on this thread (the kind is the calling line, which
// both compilers fill in at the call), else to the default log.
void ServerLog(const std::string& Text, const char* File = __builtin_FILE(),
               int Line = __builtin_LINE());
// The same with a kind of the caller's own (a failed step and its code).
void ServerLogAs(const std::string& Kind, const std::string& Line);
// An exception caught by the database layer: as LogException outside a
// request, its message as one line of the calling line's kind inside one.
void ServerLogException(const std::exception& E, const char* File = __builtin_FILE(),
                        int Line = __builtin_LINE());
