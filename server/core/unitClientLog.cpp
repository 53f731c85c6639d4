#include "server/core/unitClientLog.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/unitExceptions.h"

namespace {

thread_local TClientLogScope* gInnermost = nullptr;
thread_local const TClientLogScope::TSink* gSink = nullptr;

// The engine's libraries throw and catch inside themselves (a file that is
// not there is such an exception), and every throw in the process is
// logged with its stack: on a request's thread those lines are the
// request's too, of the kind of the place they were raised at.
void RouteRaised(const std::string& Line, uintptr_t Address) {
    char kind[32];
    std::snprintf(kind, sizeof kind, "raised at %08llX", static_cast<unsigned long long>(Address));
    ServerLogAs(kind, Line);
}

std::string KindOf(const char* File, int Line) {
    const char* file = File;
    const char* slash = std::strrchr(file, '/');
    return std::string("line ") + (slash ? slash + 1 : file) + ":" + std::to_string(Line);
}

}  // namespace

TClientLogScope::TClientLogScope(TSink Sink)
    : FSink(std::move(Sink)), FOuter(gInnermost), FOuterRoute(ThreadRaisedExceptionRoute()) {
    gInnermost = this;
    gSink = FSink ? &FSink : nullptr;
    SetThreadRaisedExceptionRoute(&RouteRaised);
}

TClientLogScope::~TClientLogScope() {
    gInnermost = FOuter;
    gSink = FOuter && FOuter->FSink ? &FOuter->FSink : nullptr;
    SetThreadRaisedExceptionRoute(FOuterRoute);
}

bool TClientLogScope::Active() {
    return gSink != nullptr;
}

void ServerLogAs(const std::string& Kind, const std::string& Line) {
    if (gSink) {
        // The sink may log, and logging must not come back here: it is
        // taken off the thread while it runs.
        const TClientLogScope::TSink* sink = gSink;
        gSink = nullptr;
        try {
            (*sink)(Kind, Line);
        } catch (...) {}
        gSink = sink;
        return;
    }
    WriteExceptionLog(Line);
}

void ServerLog(const std::string& Text, const char* File, int Line) {
    if (!gSink) {
        WriteExceptionLog(Text);
        return;
    }
    ServerLogAs(KindOf(File, Line), Text);
}

void ServerLogException(const std::exception& E, const char* File, int Line) {
    if (!gSink) {
        LogException(E);
        return;
    }
    ServerLogAs(KindOf(File, Line), E.what());
}
