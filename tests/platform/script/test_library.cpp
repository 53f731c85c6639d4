// The library parts: streams, string lists with and without streams, the
// date and time routines with the suite's fixed formats, and the program cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/rtl/Classes.h"
#include "platform/script/PascalScript.h"

namespace {

// Joins the compiler messages, the load error and the exception text, so a failed status assertion
// shows which stage went wrong.
std::string Report(const TPSRunResult& r) {
    std::string s;
    for (auto& m : r.Messages) s += m.MessageToString() + "\n";
    return s + r.LoadError + " " + r.ExceptionText;
}

// Creates its directory on construction and deletes the whole tree on destruction, so a test that
// leaves early through a failed ASSERT still cleans up. The random suffix keeps concurrent runs
// apart.
struct TTempDir {
    std::filesystem::path Path;
    TTempDir() {
        const char* base = std::getenv("TMPDIR");
        std::mt19937_64 rng(std::random_device{}());
        // An unset TMPDIR and an empty one both fall back to /tmp.
        Path = std::filesystem::path(base && *base ? base : "/tmp") /
               ("pscript-test-" + std::to_string(rng()));
        std::filesystem::create_directories(Path);
    }
    ~TTempDir() {
        std::error_code ec;
        // The error_code overload reports failure through ec instead of throwing, which matters
        // because an exception leaving a destructor would end the process.
        std::filesystem::remove_all(Path, ec);
    }
};

TEST(ScriptLibrary, Streams) {
    TTempDir dir;
    std::string file = (dir.Path / "out.txt").string();
    // The path as a string literal of the script: a quote in TMPDIR doubled.
    std::string literal;
    // Pascal writes a quote inside a string as two, so a path such as /tmp/it's becomes /tmp/it''s
    // and does not end the literal early.
    for (const char c : file) literal += c == '\'' ? std::string("''") : std::string(1, c);
    std::string program =
        "var m: TMemoryStream; s: TStringStream; f: TFileStream; l: TStringList; buf: string; n: "
        "Integer;\n"
        "begin\n"
        "  m := TMemoryStream.Create; s := TStringStream.Create('hello world'); l := "
        "TStringList.Create;\n"
        "  try\n"
        "    m.Write('abcdef', 6); WriteLn(IntToStr(m.Size) + ' ' + IntToStr(m.Position));\n"
        "    m.Position := 2; n := m.Read(buf, 100); WriteLn(buf + ' ' + IntToStr(n));\n"
        "    m.Seek(-3, soFromEnd); m.Read(buf, 2); WriteLn(buf);\n"
        "    m.Clear; m.CopyFrom(s, 0); WriteLn(IntToStr(m.Size));\n"
        "    s.Position := 6; WriteLn(s.ReadString(5) + '|' + s.DataString);\n"
        "    l.Add('line 1'); l.Add('line 2'); m.Clear; l.SaveToStream(m); m.Position := 0;\n"
        "    l.Clear; l.LoadFromStream(m); WriteLn(IntToStr(l.Count) + l[1]);\n"
        "    f := TFileStream.Create('" +
        literal +
        "', fmCreate);\n"
        "    try f.Write('file text', 9); finally f.Free; end;\n"
        "    f := TFileStream.Create('" +
        literal +
        "', fmOpenRead);\n"
        "    try f.Read(buf, f.Size); WriteLn(buf); finally f.Free; end;\n"
        "    try m.ReadBuffer(buf, 1000); except on E: EReadError do WriteLn('short read'); end;\n"
        "    try TFileStream.Create('" +
        literal +
        ".missing', fmOpenRead); except on E: EFOpenError do WriteLn('no file'); end;\n"
        "  finally m.Free; s.Free; l.Free; end;\n"
        "end.";
    TPSRunResult r = PSRunProgram(program);
    ASSERT_EQ(r.Status, TPSExitStatus::Normal) << Report(r);
    // After six bytes are written, size and position are both 6. Reading 100 from position 2
    // yields only the 4 bytes left, cdef. Seeking to -3 from the end lands on 3, giving de.
    // CopyFrom with count 0 takes the whole source, 11 bytes. The list comes back with 2 items,
    // and l[1] is the second.
    EXPECT_EQ(r.Output,
              "6 6\ncdef 4\nde\n11\nworld|hello world\n2line 2\nfile text\nshort read\nno file\n");
    std::ifstream in(file);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "file text");
}

TEST(ScriptLibrary, ClassesWithoutStreams) {
    TPSRunOptions o;
    o.WithStreams = false;
    TPSRunResult r = PSRunProgram(
        "var l: TStringList; begin l := TStringList.Create; l.CommaText := 'b,a'; l.Sort; "
        "WriteLn(l.Text); l.Free; end.",
        o);
    ASSERT_EQ(r.Status, TPSExitStatus::Normal) << Report(r);
    // The list ends each line with CRLF, while WriteLn adds a bare LF, hence the uneven ending.
    EXPECT_EQ(r.Output, "a\r\nb\r\n\n");
    r = PSRunProgram("var m: TMemoryStream; begin end.", o);
    EXPECT_FALSE(r.Compiled);
    // The list class itself is still declared here, so it is the stream method that the compiler
    // must reject. Passing nil avoids naming a stream type.
    r = PSRunProgram("var l: TStringList; begin l.SaveToStream(nil); end.", o);
    EXPECT_FALSE(r.Compiled);
}

TEST(ScriptLibrary, DatesAndTimes) {
    TPSRunResult r = PSRunProgram(
        "var d: TDateTime; y, m, dd: Word; h, n, s, ms: Word;\n"
        "begin\n"
        "  d := EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 9, 0);\n"
        "  WriteLn(DateToStr(d) + ' ' + TimeToStr(d));\n"
        "  WriteLn(FormatDateTime('yyyy/mm/dd hh:nn', d));\n"
        "  DecodeDate(d + 1, y, m, dd); WriteLn(IntToStr(y) + '-' + IntToStr(m) + '-' + "
        "IntToStr(dd));\n"
        "  DecodeTime(d, h, n, s, ms); WriteLn(IntToStr(h * 3600 + n * 60 + s));\n"
        "  WriteLn(IntToStr(DayOfWeek(d)) + ' ' + BoolToStr(IsLeapYear(2024)) + ' ' + "
        "FloatToStr(EncodeDate(1899, 12, 31)));\n"
        "  WriteLn(DateToStr(StrToDate('05-06-2023')));\n"
        "  if Now > EncodeDate(2020, 1, 1) then WriteLn('now is later');\n"
        "  try EncodeDate(2023, 2, 30); except on E: EConvertError do WriteLn('bad date'); end;\n"
        "end.");
    ASSERT_EQ(r.Status, TPSExitStatus::Normal) << Report(r);
    // Adding 1 to 29 February 2024 gives 1 March. The time in seconds is 13 * 3600 + 5 * 60 + 9 =
    // 47109. Days count from Sunday as 1, so that Thursday is 5. Day zero is 30 December 1899,
    // which makes the next day 1. The slashes in the format stand for the date separator and print
    // as dashes.
    EXPECT_EQ(r.Output,
              "29-02-2024 13:05:09\n2024-02-29 13:05\n2024-3-1\n47109\n5 True 1\n05-06-2023\nnow "
              "is later\nbad date\n");
}

TEST(ScriptLibrary, BindingApartFromDeclaring) {
    // declarations without bindings, and the library bound into the run time by name
    TPSCompiler c;
    // Supplies declarations for SYSTEM alone and returns false for other units. The && chain stops
    // at the first declaration that fails and passes that failure on.
    c.OnUses = [](TPSCompiler& comp, const std::string& unit) {
        if (unit != "SYSTEM") return false;
        TPSClassDecl* cls = comp.AddClass("TStringList", "TObject");
        return cls && cls->RegisterConstructor("constructor Create;") &&
               cls->RegisterMethod("function Add(const S: string): Integer;") &&
               cls->RegisterProperty("property Count: Integer read;") &&
               comp.AddFunction("function Date: TDateTime;");
    };
    ASSERT_TRUE(
        c.Compile("var l: TStringList; n: Integer; begin l := TStringList.Create; l.Add('x'); n := "
                  "l.Count; if Date > 0 then n := n + 10; l.Free; end."));
    TPSExec e;
    // Compiling needed only the declarations, but loading must resolve them to native code, and
    // nothing is bound yet.
    EXPECT_FALSE(e.LoadProgram(c.Program()));
    // the library's bindings are found by class and routine name
    PSBindStdClasses(e);
    PSBindClassesLibrary(e, false);
    PSBindDateTimeLibrary(e);
    // The same executor loads the same program again, so a failed load must leave it usable.
    ASSERT_TRUE(e.LoadProgram(c.Program())) << e.LastError();
    ASSERT_TRUE(e.RunScript()) << e.ExitMessage();
    // Count is 1 after the single Add, and a positive Date adds 10, so 11 proves that both the
    // class and the routine were bound.
    EXPECT_EQ(e.GetInteger("n"), 11);
}

TEST(ScriptLibrary, ProgramCache) {
    TPSProgramCache cache(2);
    TPSCompiler c;
    auto a = cache.Get(c, "var x: Integer; begin x := 1; end.");
    ASSERT_NE(a, nullptr);
    // Equal source text returns the same program object, not an equal copy.
    EXPECT_EQ(cache.Get(c, "var x: Integer; begin x := 1; end."), a);
    EXPECT_EQ(cache.Get(c, "begin nonsense; end."), nullptr);
    EXPECT_FALSE(c.Messages().empty());
    // The failed compile took no slot; its messages stay with the compiler.
    EXPECT_EQ(cache.Count(), 1u);
    auto b = cache.Get(c, "begin end.");
    auto d = cache.Get(c, "var y: string; begin y := 'd'; end.");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(cache.Count(), 2u);
    // The capacity is 2, so storing b and d pushed out the first program. The test still holds a,
    // so its address cannot be reused by the recompiled program and the comparison is reliable.
    EXPECT_NE(cache.Get(c, "var x: Integer; begin x := 1; end."),
              a);  // dropped as least recently used
    // a cached program outlives its compiler and runs in other threads
    std::shared_ptr<const TPSProgram> kept;
    {
        TPSCompiler temp;
        kept = cache.Get(temp, "var s: string; begin s := 'kept'; end.");
    }
    std::string out;
    // The lambda captures kept and out by reference, so both must outlive the thread. A failed
    // load or run leaves out empty, and the check after the join reports it.
    std::thread t([&]() {
        TPSExec e;
        if (e.LoadProgram(kept) && e.RunScript()) out = e.GetString("s");
    });
    // The join must come before out is read, since no lock guards it.
    t.join();
    EXPECT_EQ(out, "kept");
}

}  // namespace
