// pscript: compiles and runs a Pascal Script program with the standard
// library. What the script writes with WriteLn/Write goes to stdout; the
// compiler's messages and how the run ended go to stderr.
//
//   pscript [--no-streams] [--max-steps N] [--max-ms N] file.pas
//
// Exit status: 0 finished, 1 compile error, 2 load error, 3 run-time
// exception, 4 stopped by the step limit, 64 bad usage or unreadable file.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/script/PascalScript.h"

namespace {

int Usage() {
    std::cerr << "usage: pscript [--no-streams] [--max-steps N] [--max-ms N] file.pas\n";
    return 64;
}

bool ParseCount(const char* s, long long& out) {
    char* end = nullptr;
    out = std::strtoll(s, &end, 10);
    return end && *end == '\0' && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    TPSRunOptions options;
    long long maxSteps = 0, maxMs = 0;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-streams")
            options.WithStreams = false;
        else if (a == "--max-steps" && i + 1 < argc) {
            if (!ParseCount(argv[++i], maxSteps)) return Usage();
        } else if (a == "--max-ms" && i + 1 < argc) {
            if (!ParseCount(argv[++i], maxMs)) return Usage();
        } else if (!a.empty() && a[0] == '-')
            return Usage();
        else if (!file)
            file = argv[i];
        else
            return Usage();
    }
    if (!file) return Usage();
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "pscript: cannot read " << file << "\n";
        return 64;
    }
    std::stringstream text;
    text << in.rdbuf();

    long long steps = 0;
    auto start = std::chrono::steady_clock::now();
    if (maxSteps > 0 || maxMs > 0)
        options.OnStep = [&](TPSExec&) {
            if (maxSteps > 0 && ++steps > maxSteps) return false;
            if (maxMs > 0 && (steps & 1023) == 0) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
                if (ms > maxMs) return false;
            }
            return true;
        };
    options.OnOutput = [](const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); };

    TPSRunResult r = PSRunProgram(text.str(), options);
    std::fflush(stdout);
    for (const TPSCompilerMessage& m : r.Messages) std::cerr << m.MessageToString() << "\n";
    if (!r.Compiled) return 1;
    if (!r.Loaded) {
        std::cerr << "Cannot load: " << r.LoadError << "\n";
        return 2;
    }
    switch (r.Status) {
        case TPSExitStatus::Exception:
            std::cerr << "Runtime error: " << r.ExceptionText << " (" << r.ExceptionRow << ":"
                      << r.ExceptionCol << ")\n";
            return 3;
        case TPSExitStatus::Stopped:
            std::cerr << "Stopped\n";
            return 4;
        default:
            return 0;
    }
}
