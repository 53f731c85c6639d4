// Script text comes from profiles and rule files: truncated and mangled
// programs must give compiler messages or run-time errors, never a crash or
// a hang (run under the sanitizers to see the difference).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/script/PascalScript.h"

namespace {

std::vector<std::string> SamplePrograms() {
    std::vector<std::string> out;
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(MV_TEST_DIR) / "programs")) {
        if (e.path().extension() != ".pas") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        out.push_back(s.str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Compiles and, when that works, runs with a step budget.
void Try(const std::string& text) {
    TPSRunOptions o;
    int steps = 0;
    o.OnStep = [&steps](TPSExec&) { return ++steps < 20000; };
    o.OnOutput = [](const std::string&) {};
    TPSRunResult r = PSRunProgram(text, o);
    if (!r.Compiled) {
        ASSERT_FALSE(r.Messages.empty());
        for (auto& m : r.Messages) {
            EXPECT_GE(m.Pos, 0);
            EXPECT_LE(m.Pos, static_cast<int>(text.size()));
        }
    }
}

TEST(ScriptFuzz, TruncatedPrograms) {
    for (const std::string& p : SamplePrograms())
        for (size_t len = 0; len < p.size(); len += 7) Try(p.substr(0, len));
}

TEST(ScriptFuzz, MangledPrograms) {
    std::mt19937 rng(12345);
    const char pieces[] = "();:=[]'#$.,+-*/<>{}^@ \n0123456789abcxyz";
    for (const std::string& p : SamplePrograms()) {
        for (int round = 0; round < 150; ++round) {
            std::string t = p;
            int edits = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < edits && !t.empty(); ++k) {
                size_t at = rng() % t.size();
                switch (rng() % 3) {
                    case 0:
                        t[at] = pieces[rng() % (sizeof(pieces) - 1)];
                        break;
                    case 1:
                        t.erase(at, 1 + rng() % 8);
                        break;
                    default:
                        t.insert(at, 1, static_cast<char>(rng() % 256));
                        break;
                }
            }
            Try(t);
        }
    }
}

TEST(ScriptFuzz, HostileButValidPrograms) {
    const char* programs[] = {
        // huge allocations are refused instead of taken
        "var s: string; begin SetLength(s, 2147483647 * 4); end.",
        "var a: array of Integer; begin SetLength(a, 9000000000); end.",
        "begin WriteLn(StringOfChar('x', -5) + Copy('abc', -100, -100)); end.",
        "var a: array[0..99999999] of Byte; begin end.",
        // shifts and divisions at the edges
        "var i: Int64; begin i := -9223372036854775807 - 1; i := i shl 70; i := i shr -1; i := "
        "Abs(i); end.",
        "var d: Double; begin d := 1e308 * 10; WriteLn(IntToStr(Round(d))); end.",
        "var s: TReplaceFlags; begin Include(s, rfIgnoreCase); end.",
        "begin WriteLn(Format('%d %s %*d %', [1])); end.",
        "begin WriteLn(Format('%5:d', [1])); end.",
        // a var argument whose array is resized during the call stays valid storage
        "var a: array of Integer; procedure P(var x: Integer); begin SetLength(a, 100000); x := 5; "
        "end;\n"
        "begin SetLength(a, 1); P(a[0]); end.",
        "type TR = record S: string; end; var a: array of TR; procedure P(var s: string); begin "
        "SetLength(a, 0); s := s + 'x'; end;\n"
        "begin SetLength(a, 1); a[0].S := 'abc'; P(a[0].S); end.",
        "var a: array of string; begin SetLength(a, 1); Insert('x', a[0], 1); Delete(a[0], 1, "
        "Length(a[0])); end.",
    };
    for (const char* p : programs) {
        SCOPED_TRACE(p);
        Try(p);
    }
}

}  // namespace
