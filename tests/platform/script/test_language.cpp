// Statements, operators, types and built-in routines of the script language:
// each case is a small program and the text it writes.
#include <gtest/gtest.h>

#include <tuple>

#include "platform/script/PascalScript.h"

namespace {

// One table row. Output is compared as a whole, so it has to contain the line break each WriteLn
// adds.
struct TCase {
    const char* Name;
    const char* Program;
    const char* Output;
};

// Gathers whatever went wrong in a run for the failure text. The exception part is added just for
// a run that ended with one, since its text and position mean nothing otherwise.
std::string Describe(const TPSRunResult& r) {
    std::string s;
    for (auto& m : r.Messages) s += m.MessageToString() + "\n";
    if (!r.LoadError.empty()) s += "load: " + r.LoadError + "\n";
    if (r.Status == TPSExitStatus::Exception)
        s += "exception: " + r.ExceptionText + " at " + std::to_string(r.ExceptionRow) + ":" +
             std::to_string(r.ExceptionCol) + "\n";
    return s;
}

// Runs each program on its own, so no state passes from one case to the next. A program that
// doesn't compile or load ends this function and with it the rest of its list, because a fatal
// check leaves the function it stands in; a wrong status or output is noted and the next case
// still runs.
void RunCases(const std::vector<TCase>& cases) {
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPSRunResult r = PSRunProgram(c.Program);
        ASSERT_TRUE(r.Compiled) << Describe(r);
        ASSERT_TRUE(r.Loaded) << Describe(r);
        // Each case has to end normally, so a program that provokes an exception must catch it in
        // the script and write something about it.
        EXPECT_EQ(r.Status, TPSExitStatus::Normal) << Describe(r);
        EXPECT_EQ(r.Output, c.Output);
    }
}

// Covers branching, loops, case and exit. Several cases are built so that a wrong jump changes the
// text: in "dangling else" an else bound to the outer if would write nothing, and an exit that
// ended the whole program inside P would lose the line 'after'.
TEST(ScriptLanguage, Statements) {
    // In the while case the even numbers are skipped by continue and 11 breaks the loop, which
    // leaves 1 + 3 + 5 + 7 + 9 = 25. The repeat case tests after the body and goes 3, 6, 9, 12. In
    // the nested loops the break at j = 3 leaves two rounds of the inner loop for each of the
    // three outer ones, hence 6; a break out of both loops would give 2.
    RunCases({
        {"if else",
         "begin if 1 < 2 then WriteLn('a') else WriteLn('b'); if 1 > 2 then WriteLn('c') else "
         "WriteLn('d'); end.",
         "a\nd\n"},
        {"dangling else binds inner",
         "begin if true then if false then WriteLn('x') else WriteLn('inner'); end.", "inner\n"},
        {"for to and downto",
         "var i: Integer; s: string; begin for i := 1 to 3 do s := s + IntToStr(i); for i := 3 "
         "downto 1 do s := s + IntToStr(i); WriteLn(s); end.",
         "123321\n"},
        {"for with empty range leaves body out",
         "var i, n: Integer; begin n := 0; for i := 5 to 1 do n := n + 1; WriteLn(IntToStr(n)); "
         "end.",
         "0\n"},
        {"while with break and continue",
         "var i, s: Integer; begin i := 0; s := 0; while true do begin i := i + 1; if i > 10 then "
         "break; if i mod 2 = 0 then continue; s := s + i; end; WriteLn(IntToStr(s)); end.",
         "25\n"},
        {"repeat until",
         "var i: Integer; begin i := 0; repeat i := i + 3; until i > 10; WriteLn(IntToStr(i)); "
         "end.",
         "12\n"},
        {"case ordinal with ranges and lists",
         "procedure T(x: Integer); begin case x of 1: WriteLn('one'); 2, 3: WriteLn('two or "
         "three'); 4..9: WriteLn('small'); else WriteLn('other'); end; end;\n"
         "begin T(1); T(3); T(7); T(42); end.",
         "one\ntwo or three\nsmall\nother\n"},
        {"case on strings",
         "procedure T(const s: string); begin case s of 'apple': WriteLn('fruit'); 'carrot', "
         "'leek': WriteLn('veg'); else WriteLn('?'); end; end;\n"
         "begin T('apple'); T('leek'); T('stone'); end.",
         "fruit\nveg\n?\n"},
        {"case on enumeration",
         "type TColor = (clRed, clGreen, clBlue); var c: TColor; begin c := clGreen; case c of "
         "clRed: WriteLn('r'); clGreen: WriteLn('g'); end; end.",
         "g\n"},
        {"exit leaves the routine only",
         "procedure P; begin WriteLn('in'); exit; WriteLn('never'); end; begin P; "
         "WriteLn('after'); end.",
         "in\nafter\n"},
        {"exit in main program ends it", "begin WriteLn('a'); Exit; WriteLn('b'); end.", "a\n"},
        {"nested loops break inner only",
         "var i, j, n: Integer; begin n := 0; for i := 1 to 3 do for j := 1 to 10 do begin if j > "
         "2 then break; n := n + 1; end; WriteLn(IntToStr(n)); end.",
         "6\n"},
    });
}

// The logical operators bind tighter than comparisons in Pascal, so the parentheses in (a = 1) and
// (b = 2) are needed: without them 1 and b would be taken together first. In the short-circuit
// case Boom writes a line when it is called, so its absence from the output proves that the right
// side was skipped.
TEST(ScriptLanguage, OperatorsAndPrecedence) {
    // Division drops the fraction and mod takes the sign of the left side: -7 div 2 is -3 and -7
    // mod 3 is -1. A store wraps to the variable's width, so a Byte holding 255 + 2 = 257 becomes
    // 1 and a Word holding -1 becomes 65535. In the last case the true quotient, 2 to the power
    // 63, doesn't fit an Int64; the same division in C++ is undefined, and here the result wraps
    // back to the smallest value with a remainder of 0.
    RunCases({
        {"precedence of * over +", "begin WriteLn(IntToStr(2 + 3 * 4)); end.", "14\n"},
        {"parentheses", "begin WriteLn(IntToStr((2 + 3) * 4)); end.", "20\n"},
        {"div and mod truncate toward zero",
         "begin WriteLn(IntToStr(7 div 2) + ' ' + IntToStr(-7 div 2) + ' ' + IntToStr(7 mod 3) + ' "
         "' + IntToStr(-7 mod 3)); end.",
         "3 -3 1 -1\n"},
        {"unary minus",
         "var a: Integer; begin a := 5; WriteLn(IntToStr(-a * 2) + ' ' + IntToStr(- -a)); end.",
         "-10 5\n"},
        {"shl shr and xor or",
         "begin WriteLn(IntToStr(1 shl 4) + ' ' + IntToStr(256 shr 4) + ' ' + IntToStr(12 and 10) "
         "+ ' ' + IntToStr(12 or 3) + ' ' + IntToStr(12 xor 10)); end.",
         "16 16 8 15 6\n"},
        {"relational binds weaker than and",
         "var a, b: Integer; begin a := 1; b := 2; if (a = 1) and (b = 2) then WriteLn('yes'); "
         "end.",
         "yes\n"},
        {"not on booleans and integers",
         "begin if not (1 > 2) then WriteLn('t'); WriteLn(IntToStr(not 0)); end.", "t\n-1\n"},
        {"boolean short-circuit",
         "function Boom: Boolean; begin WriteLn('evaluated'); Result := true; end;\n"
         "begin if false and Boom then WriteLn('x'); if true or Boom then WriteLn('y'); end.",
         "y\n"},
        {"integer wraps at 32 bits",
         "var a: Integer; b: Int64; begin a := MaxInt; a := a + 1; b := MaxInt; b := b + 1; "
         "WriteLn(IntToStr(a) + ' ' + IntToStr(b)); end.",
         "-2147483648 2147483648\n"},
        {"byte and word wrap on store",
         "var b: Byte; w: Word; begin b := 255; b := b + 2; w := 0; w := w - 1; "
         "WriteLn(IntToStr(b) + ' ' + IntToStr(w)); end.",
         "1 65535\n"},
        {"float arithmetic",
         "var d: Double; begin d := 7 / 2; WriteLn(FloatToStr(d) + ' ' + FloatToStr(1.5 * 2)); "
         "end.",
         "3.5 3\n"},
        {"mixed comparison",
         "begin if 3 > 2.5 then WriteLn('gt'); if 2 = 2.0 then WriteLn('eq'); end.", "gt\neq\n"},
        {"string comparison",
         "begin if 'abc' < 'abd' then WriteLn('lt'); if 'a' = 'a' then WriteLn('eq'); if 'B' <> "
         "'b' then WriteLn('ne'); end.",
         "lt\neq\nne\n"},
        {"hex literals", "begin WriteLn(IntToStr($FF) + ' ' + IntToStr($10 + 1)); end.",
         "255 17\n"},
        {"int64 min div -1 does not trap",
         "var a: Int64; begin a := -9223372036854775807 - 1; WriteLn(IntToStr(a div -1)); "
         "WriteLn(IntToStr(a mod -1)); end.",
         "-9223372036854775808\n0\n"},
    });
}

// String positions count from 1. Control characters written as #13#10 join the quoted parts around
// them into one literal, so 'x'#13#10'y' has length 4, and 'a'#65#$42'c' mixes decimal and hex
// codes to give aABc.
TEST(ScriptLanguage, StringsAndCharacters) {
    // Copy with start 0 and count 2 gives 'ab', so the start is moved to 1 and the count is kept;
    // a count past the end is cut, and a start past the end gives an empty string. Round goes to
    // the even neighbour at a half, so 2.5 gives 2 and 3.5 gives 4, written together as "24",
    // while Trunc(-2.7) goes toward zero to -2. Padl('long', 2) shows that padding doesn't shorten
    // a text.
    RunCases({
        {"char literals and concatenation",
         "var s: string; begin s := 'a'#65#$42'c'; WriteLn(s); "
         "WriteLn(IntToStr(Length('x'#13#10'y'))); end.",
         "aABc\n4\n"},
        {"doubled quotes", "begin WriteLn('it''s'); end.", "it's\n"},
        {"indexing reads and writes",
         "var s: string; begin s := 'hello'; s[1] := 'J'; WriteLn(s + ' ' + s[5]); end.",
         "Jello o\n"},
        {"copy pos delete insert",
         "var s: string; begin s := 'Hello World'; WriteLn(Copy(s, 7, 5)); "
         "WriteLn(IntToStr(Pos('World', s))); Delete(s, 1, 6); WriteLn(s); Insert('Big ', s, 1); "
         "WriteLn(s); end.",
         "World\n7\nWorld\nBig World\n"},
        {"copy clamps its range",
         "begin WriteLn('[' + Copy('abc', 0, 2) + '][' + Copy('abc', 3, 100) + '][' + Copy('abc', "
         "5, 1) + ']'); end.",
         "[ab][c][]\n"},
        {"case and trim",
         "begin WriteLn(UpperCase('aBc') + LowerCase('XyZ') + '[' + Trim('  t  ') + ']'); end.",
         "ABCxyz[t]\n"},
        {"setlength and stringofchar",
         "var s: string; begin s := 'abcdef'; SetLength(s, 3); WriteLn(s + StringOfChar('-', 3)); "
         "end.",
         "abc---\n"},
        {"ord chr succ pred",
         "begin WriteLn(IntToStr(Ord('A')) + Chr(66) + Succ('C') + Pred('E') + "
         "IntToStr(Ord(true))); end.",
         "65BDD1\n"},
        {"widestring round trip",
         "var w: WideString; s: string; begin w := 'abc'; w := w + 'd'; s := w; WriteLn(s + "
         "IntToStr(Length(w))); end.",
         "abcd4\n"},
        {"format",
         "begin WriteLn(Format('%d-%s-%.2f|%5s|%-3d|', [42, 'x', 3.14159, 'ab', 7])); end.",
         "42-x-3.14|   ab|7  |\n"},
        {"conversions",
         "begin WriteLn(IntToStr(StrToInt('123') + 1) + ' ' + IntToStr(StrToIntDef('x', -1)) + ' ' "
         "+ IntToStr(Round(2.5)) + IntToStr(Round(3.5)) + ' ' + IntToStr(Trunc(-2.7))); end.",
         "124 -1 24 -2\n"},
        {"padding",
         "begin WriteLn('[' + Padl('ab', 4) + '][' + Padr('ab', 3) + '][' + Padz('7', 3) + '][' + "
         "Replicate('=', 2) + '][' + Padl('long', 2) + ']'); end.",
         "[  ab][ab ][007][==][long]\n"},
        {"string case of non-ASCII stays", "begin WriteLn(UpperCase('straße')); end.", "STRAßE\n"},
    });
}

// Bytes from 0x80 up are letters of UTF-8 text, never blanks: a name written
// only in non-Latin letters must come through the trim and case routines whole,
// in both string kinds, while the ASCII blanks and letters around it change.
TEST(ScriptLanguage, NonLatinTextThroughTrimAndCase) {
    // The first element names the sample in the trace, the second is the text. The mixed sample
    // also has ASCII letters, whose case must change, and inner blanks, which trimming has to
    // leave in place.
    const std::vector<std::pair<const char*, const char*>> texts = {
        {"Japanese", "\u30bd\u30d5\u30c8\u30a6\u30a7\u30a2"},
        {"Russian", "\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430"},
        {"Greek", "\u03a0\u03c1\u03cc\u03b3\u03c1\u03b1\u03bc\u03bc\u03b1"},
        {"Arabic", "\u0628\u0631\u0646\u0627\u0645\u062c"},
        {"Chinese", "\u8f6f\u4ef6"},
        {"mixed with ASCII", "Ab \u00e0\u2026 Cd"},  // ends in the bytes A0 and A6
    };
    // The same three characters the program puts in front of the text as '  '#9, used below to
    // build the expected output.
    const std::string blanks = "  \t";
    for (const char* type : {"string", "WideString"}) {
        for (const auto& [name, text] : texts) {
            SCOPED_TRACE(std::string(type) + " " + name);
            const std::string t = text;
            // The expected case forms are made by moving the ASCII letters alone by 32, so 'A'
            // (65) becomes 'a' (97). Bytes from 0x80 up fall outside both letter ranges whether
            // char is signed or not, so they stay as they are.
            std::string lower = t, upper = t;
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            // a wide value is made from the UTF-8 text and written back as UTF-8
            const bool wide = std::string(type) == "WideString";
            // For the wide kind the literal goes through UTF8Decode, so that the routines work on
            // characters there and on bytes for the plain string kind.
            const std::string in = wide ? "UTF8Decode('" + t + "')" : "'" + t + "'";
            // The variable v holds the bare text, and p the same text with two spaces and a tab
            // before it and CR, LF and a space behind it. One WriteLn then shows six results in
            // brackets, so that blanks left over or lost at either end become visible.
            const std::string program = std::string("var v, p: ") + type + "; begin v := " + in +
                                        "; p := '  '#9 + v + #13#10' '; WriteLn(" +
                                        (wide ? "UTF8Encode(" : "(") +
                                        "'[' + Trim(v) + '][' + Trim(p) + '][' + TrimLeft(p) + "
                                        "'][' + TrimRight(p) + '][' + "
                                        "UpperCase(p) + '][' + LowerCase(v) + ']')); end.";
            TPSRunResult r = PSRunProgram(program);
            ASSERT_EQ(r.Status, TPSExitStatus::Normal) << Describe(r);
            // Read in the order of the brackets: both Trim calls give the bare text, TrimLeft
            // keeps the tail, TrimRight keeps the head, UpperCase keeps both ends and changes the
            // letters, and LowerCase works on v, which has no blanks around it.
            EXPECT_EQ(r.Output, "[" + t + "][" + t + "][" + t + "\r\n ][" + blanks + t + "][" +
                                    blanks + upper + "\r\n ][" + lower + "]\n");
        }
    }
}

// "s := s + ..." appends to the variable in place; what the script sees must
// stay what the plain assignment gives, whatever the right side does.
TEST(ScriptLanguage, AppendingToAStringVariable) {
    // In the chain case s is 'ab' and is read again in the middle, so it has to give 'ab' and not
    // the 'ab-' built so far. When Touch assigns 'changed' during the evaluation, the left operand
    // has already been taken, so the result is 'old+'. When t[5] fails on a text of two
    // characters, 'x' must not have reached s yet. In the var parameter case w goes from 'y' to
    // 'yzhi!' and then to 'yzhi!zhi!!'.
    RunCases({
        {"a loop of pieces",
         "var i: Integer; s: string; begin for i := 1 to 12 do s := s + IntToStr(i mod 10); "
         "WriteLn(s); end.",
         "123456789012\n"},
        {"a chain of parts and the variable itself",
         "var s, t: string; begin s := 'ab'; t := '-'; s := s + t + s + 'c' + Chr(68); WriteLn(s); "
         "end.",
         "ab-abcD\n"},
        {"result and a character of a parameter",
         "function StripCR(const S: string): string; var i: Integer; begin Result := ''; for i := "
         "1 to Length(S) do if S[i] <> #13 then Result := Result + S[i]; end;\n"
         "begin WriteLn(StripCR('a'#13'b'#13#13'c')); end.",
         "abc\n"},
        {"a var parameter and a wide string",
         "procedure Add(var x: string; var w: WideString); begin x := x + '!'; w := w + 'z'; "
         "w := w + x; end;\n"
         "var s: string; w: WideString; begin s := 'hi'; w := 'y'; Add(s, w); Add(s, w); "
         "WriteLn(s + ' ' + w); end.",
         "hi!! yzhi!zhi!!\n"},
        {"characters of both kinds",
         "var w: WideString; s: string; c: Char; begin w := UTF8Decode('\xd0\xb6'); w := w + w[1]; "
         "c := 'q'; s := 'p'; s := s + c; s := s + s[1]; w := w + c; WriteLn(s + UTF8Encode(w)); "
         "end.",
         "pqp\xd0\xb6\xd0\xb6q\n"},
        {"a right side that changes the variable sees the old value",
         "var s: string;\n"
         "function Touch: string; begin s := 'changed'; Result := '+'; end;\n"
         "begin s := 'old'; s := s + Touch; WriteLn(s); end.",
         "old+\n"},
        {"a right side that fails leaves the variable as it was",
         "var s, t: string; begin s := 'keep'; t := 'ab'; try s := s + 'x' + t[5]; except "
         "WriteLn('raised'); end; WriteLn(s); end.",
         "raised\nkeep\n"},
        {"an element of an array of strings",
         "var a: array of string; i: Integer; begin SetLength(a, 2); for i := 1 to 3 do "
         "a[1] := a[1] + IntToStr(i); WriteLn(a[1] + '|' + a[0]); end.",
         "123|\n"},
    });
}

// Covers the composite types and who owns their contents: dynamic arrays are shared on assignment,
// while static arrays and records are copied. Writing 2 through d2 therefore shows in d1[0], but
// writing through s2 leaves s1[0] at 1, which gives "21".
TEST(ScriptLanguage, SetsArraysRecords) {
    // With a = [Mon, Wed] and b = [Wed..Fri], the intersection is [Wed], the union lacks Tue and
    // the difference is [Mon]. The matrix is filled as i * 3 + j, so its diagonal is 0 + 4 + 8 =
    // 12, and reading it as m[i][i] shows that this means the same as m[i, i]. The constant N is
    // 6, so the bounds 0..N - 1 give six elements. In the record array a[0].N was not assigned and
    // reads 0.
    RunCases({
        {"set membership and operations",
         "type TDay = (Mon, Tue, Wed, Thu, Fri); TDays = set of TDay; var a, b: TDays;\n"
         "begin a := [Mon, Wed]; b := [Wed..Fri]; if Wed in a * b then WriteLn('common'); if not "
         "(Tue in a + b) then WriteLn('no tue');\n"
         "if (a - b) = [Mon] then WriteLn('diff'); Include(a, Tue); if [Mon, Tue] <= a then "
         "WriteLn('subset'); Exclude(a, Mon); if not (Mon in a) then WriteLn('gone'); end.",
         "common\nno tue\ndiff\nsubset\ngone\n"},
        {"char sets",
         "var c: Char; n: Integer; begin n := 0; for c := 'a' to 'z' do if c in ['a', 'e', 'i', "
         "'o', 'u'] then n := n + 1; WriteLn(IntToStr(n)); end.",
         "5\n"},
        {"static arrays with bounds",
         "var a: array[1..5] of Integer; i, s: Integer; begin for i := Low(a) to High(a) do a[i] "
         ":= i * i; s := 0; for i := 1 to 5 do s := s + a[i]; WriteLn(IntToStr(s) + ' ' + "
         "IntToStr(Length(a))); end.",
         "55 5\n"},
        {"dynamic arrays",
         "var a: array of string; i: Integer; begin SetLength(a, 3); for i := 0 to High(a) do a[i] "
         ":= IntToStr(i); SetLength(a, 4); a[3] := 'x'; WriteLn(a[0] + a[1] + a[2] + a[3] + "
         "IntToStr(Length(a))); end.",
         "012x4\n"},
        {"dynamic arrays share, static arrays copy",
         "type TA = array[0..1] of Integer; var d1, d2: array of Integer; s1, s2: TA;\n"
         "begin SetLength(d1, 1); d1[0] := 1; d2 := d1; d2[0] := 2; s1[0] := 1; s2 := s1; s2[0] := "
         "2; WriteLn(IntToStr(d1[0]) + IntToStr(s1[0])); end.",
         "21\n"},
        {"records are values",
         "type TPoint = record X, Y: Integer; Name: string; end; var p, q: TPoint;\n"
         "begin p.X := 1; p.Y := 2; p.Name := 'p'; q := p; q.X := 10; q.Name := 'q'; "
         "WriteLn(IntToStr(p.X) + p.Name + IntToStr(q.X) + q.Name + IntToStr(q.Y)); end.",
         "1p10q2\n"},
        {"array of records and nested fields",
         "type TItem = record Tags: array[0..1] of string; N: Integer; end; var a: array of "
         "TItem;\n"
         "begin SetLength(a, 2); a[1].Tags[1] := 'deep'; a[1].N := 7; WriteLn(a[1].Tags[1] + "
         "IntToStr(a[1].N) + IntToStr(a[0].N)); end.",
         "deep70\n"},
        {"two dimensional array",
         "var m: array[0..2, 0..2] of Integer; i, j, t: Integer; begin for i := 0 to 2 do for j := "
         "0 to 2 do m[i, j] := i * 3 + j; t := 0; for i := 0 to 2 do t := t + m[i][i]; "
         "WriteLn(IntToStr(t)); end.",
         "12\n"},
        {"enum ord high low",
         "type TE = (eA, eB, eC); begin WriteLn(IntToStr(Ord(eC)) + IntToStr(Ord(High(TE))) + "
         "IntToStr(Ord(Low(TE)))); end.",
         "220\n"},
        {"typed constants and constant expressions",
         "const N = 2 * 3; Names: array[0..2] of string = ('a', 'b', 'c'); Greeting = 'hi ' + "
         "'there';\n"
         "var a: array[0..N - 1] of Integer; begin WriteLn(IntToStr(Length(a)) + Names[2] + "
         "Greeting); end.",
         "6chi there\n"},
    });
}

// Arrays of numbers keep their elements at their own width; every way a
// script reaches an element must read and write what an array of variables
// would, including the moment an element becomes a var argument.
TEST(ScriptLanguage, ArraysOfNumbers) {
    // Stores wrap to the element type: 300 becomes 44 in a Byte, 200 becomes -56 in a ShortInt,
    // 40000 becomes -25536 in a SmallInt. A Single can't hold 0.1 as exactly as a Double, so it
    // compares unequal yet lies within 1e-7. In the resize case b shares a's elements until
    // SetLength(a, 2) gives a its own; b still has its five, and c, a copy of elements 1 to 3,
    // holds 1, 2, 0 before its first one is set to 7.
    RunCases({
        {"each width wraps as its type",
         "type TE = (eA, eB, eC); var b: array of Byte; si: array of ShortInt; w: array of Word; "
         "sm: array of SmallInt; i: array of Integer; c: array of Cardinal; i64: array of Int64; "
         "e: array of TE; bo: array[0..1] of Boolean; ch: array of Char; wc: array of WideChar;\n"
         "begin SetLength(b, 1); SetLength(si, 1); SetLength(w, 1); SetLength(sm, 1); "
         "SetLength(i, 1); SetLength(c, 1); SetLength(i64, 1); SetLength(e, 1); SetLength(ch, 1); "
         "SetLength(wc, 1);\n"
         "b[0] := 300; si[0] := 200; w[0] := -1; sm[0] := 40000; i[0] := -5; c[0] := -1; "
         "i64[0] := -9000000000; e[0] := eC; bo[1] := True; ch[0] := 'z'; wc[0] := #$263A;\n"
         "WriteLn(IntToStr(b[0]) + ' ' + IntToStr(si[0]) + ' ' + IntToStr(w[0]) + ' ' + "
         "IntToStr(sm[0]) + ' ' + IntToStr(i[0]) + ' ' + IntToStr(c[0]) + ' ' + IntToStr(i64[0]) + "
         "' ' + IntToStr(Ord(e[0])) + ' ' + IntToStr(Ord(bo[0])) + IntToStr(Ord(bo[1])) + ' ' + "
         "ch[0] + ' ' + IntToStr(Ord(wc[0]))); end.",
         "44 -56 65535 -25536 -5 4294967295 -9000000000 2 01 z 9786\n"},
        {"floats keep their precision",
         "var d: array of Double; s: array[1..2] of Single; begin SetLength(d, 2); d[1] := 0.1; "
         "s[2] := 0.1; if d[1] = 0.1 then Write('double '); if s[2] <> 0.1 then Write('single '); "
         "if Abs(s[2] - 0.1) < 1e-7 then Write('close '); if d[0] = 0 then WriteLn('zero'); end.",
         "double single close zero\n"},
        {"an element as a var argument, then as before",
         "procedure Bump(var x: Integer); begin x := x + 10; end;\n"
         "var a: array of Integer; k: Integer; begin SetLength(a, 3); for k := 0 to 2 do a[k] := "
         "k; "
         "Bump(a[1]); Inc(a[2]); a[0] := a[0] + a[1]; SetLength(a, 4); for k := 0 to 3 do "
         "Write(IntToStr(a[k]) + ' '); WriteLn(''); end.",
         "11 11 3 0 \n"},
        {"resize, copy, high and sharing",
         "var a, b, c: array of Integer; begin SetLength(a, 5); a[4] := 4; a[1] := 1; b := a; "
         "b[2] := 2; c := Copy(a, 1, 3); SetLength(a, 2); c[0] := 7; WriteLn(IntToStr(Length(a)) + "
         "IntToStr(a[1]) + ' ' + IntToStr(b[2]) + IntToStr(High(b)) + ' ' + IntToStr(c[0]) + "
         "IntToStr(c[1]) + IntToStr(c[2]) + IntToStr(Length(c)) + ' ' + IntToStr(b[1])); end.",
         "21 24 7203 1\n"},
        {"static arrays are values",
         "type TA = array[1..3] of Integer; var a, b: TA; begin a[1] := 1; b := a; b[1] := 2; "
         "WriteLn(IntToStr(a[1]) + IntToStr(b[1])); end.",
         "12\n"},
        {"out of range",
         "var a: array of Boolean; begin SetLength(a, 2); try a[2] := True; except "
         "WriteLn('write'); end; try if a[-1] then WriteLn('no'); except WriteLn('read'); end; "
         "end.",
         "write\nread\n"},
        {"a sieve",
         "var f: array of Boolean; i, j, n: Integer; begin SetLength(f, 101); for i := 2 to 100 "
         "do f[i] := True; n := 0; for i := 2 to 100 do if f[i] then begin n := n + 1; j := i + "
         "i; while j <= 100 do begin f[j] := False; j := j + i; end; end; WriteLn(IntToStr(n)); "
         "end.",
         "25\n"},
    });
}

// Every call starts with its own locals: a record or static array a call
// changed is not what the next call (or a recursive one) finds.
TEST(ScriptLanguage, EachCallHasFreshLocals) {
    // P writes its locals before it changes them, so a value left from an earlier or outer call
    // would appear in place of "00[]"; P(1) covers the recursive call and P(0) the next one. Sum
    // adds up the digits of the numbers from 1 to n: for 1500 that is 9 + 180 + 2700 + 501 * 4 =
    // 4893, and n = 0 ends the recursion without adding its own digit.
    RunCases({
        {"records, static arrays, strings",
         "type TR = record N: Integer; S: string; end;\n"
         "procedure P(depth: Integer); var r: TR; a: array[0..1] of Integer; t: string; begin "
         "Write(IntToStr(r.N) + IntToStr(a[1]) + '[' + t + '] '); r.N := r.N + 1; a[1] := 5; "
         "t := 'x'; r.S := 'y'; if depth > 0 then P(depth - 1); end;\n"
         "begin P(1); P(0); WriteLn(''); end.",
         "00[] 00[] 00[] \n"},
        {"deep recursion frees its frames",
         "function Sum(n: Integer): Integer; var s: string; begin s := IntToStr(n); if n = 0 then "
         "Result := 0 else Result := Length(s) + Sum(n - 1); end;\n"
         "begin WriteLn(IntToStr(Sum(1500)) + ' ' + IntToStr(Sum(3))); end.",
         "4893 3\n"},
    });
}

// Routines whose parameters, Result and locals are all numbers get their
// frames set up without the general binding: each call still starts from
// its locals' initial values, takes every kind of number, and leaves the
// caller's locals, the call depth and the slots as they were, also when an
// exception leaves many such frames at once.
TEST(ScriptLanguage, CallsOfRoutinesOfNumbers) {
    // G reads Result and k before assigning them, so both must start at 0, and m at 5: four calls
    // give 20, while values left over would give 7 + 1 per call. In the nested case both Step
    // calls are done before acc is read, so 20 + 30 + (1 + 50) = 101. In the last case 900 frames
    // are dropped at once by the exception, and Depth(1200) and Safe(901) then need the call depth
    // to be back where it was.
    RunCases({
        {"locals start from their initial value each call",
         "function G(n: Integer): Integer; var k: Integer; m: Integer = 5;\n"
         "begin Result := Result + k + m; k := 7; m := 1; if n > 0 then Result := Result + "
         "G(n - 1); end;\n"
         "begin WriteLn(IntToStr(G(3)) + ' ' + IntToStr(G(0))); end.",
         "20 5\n"},
        {"floats, Booleans, characters and Int64 as parameters and Result",
         "function Half(x: Double): Double; begin Result := x / 2; end;\n"
         "function Pick(b: Boolean; c: Char; w: Int64): Int64; begin if b then Result := w + "
         "Ord(c) else Result := -w; end;\n"
         "function Shrink(s: Single): Single; begin Result := s; end;\n"
         "var d: Double; begin d := Half(Half(5)); WriteLn(FloatToStr(d) + ' ' + "
         "IntToStr(Pick(True, 'A', 5000000000)) + ' ' + IntToStr(Pick(False, 'A', 3)) + ' ' + "
         "IntToStr(Round(Shrink(2.5) * 4))); end.",
         "1.25 5000000065 -3 10\n"},
        {"a procedure and a function called as a statement",
         "var total: Integer; procedure Add(k: Integer); begin total := total + k; end;\n"
         "function Bump(k: Integer): Integer; begin total := total + k; Result := total; end;\n"
         "begin total := 0; Add(2); Bump(3); Add(Bump(1)); WriteLn(IntToStr(total)); end.",
         "12\n"},
        {"nested routine of numbers reads and writes the outer locals",
         "function Outer(n: Integer): Integer; var acc: Integer;\n"
         "  function Step(k: Integer): Integer; var t: Integer; begin t := k * n; acc := acc + t; "
         "Result := t; end;\n"
         "begin acc := 1; Result := Step(2) + Step(3) + acc; end;\n"
         "begin WriteLn(IntToStr(Outer(10))); end.",
         "101\n"},
        {"an exception through many frames leaves the catcher's locals and slots intact",
         "function Down(n: Integer): Integer; var pad1, pad2: Integer; begin pad1 := n; pad2 := "
         "n; if n = 0 then raise Exception.Create('bottom'); Result := Down(n - 1) + pad1 - "
         "pad2; end;\n"
         "function Safe(n: Integer): Integer; var mine: Integer; begin mine := n; try Result := "
         "Down(n); except Result := mine; end; end;\n"
         "function Depth(n: Integer): Integer; begin if n = 0 then Result := 0 else Result := "
         "Depth(n - 1) + 1; end;\n"
         "begin WriteLn(IntToStr(Safe(900)) + ' ' + IntToStr(Safe(5)) + ' ' + "
         "IntToStr(Depth(1200)) + ' ' + IntToStr(Safe(901))); end.",
         "900 5 1200 901\n"},
    });
}

// Covers how arguments, results and outer variables are passed. Assigning to a function's own name
// inside its body sets the result, as B := 2 does, and doesn't call the function again. The
// case-insensitive sample writes keywords, types, variables and built-in routines in mixed case.
TEST(ScriptLanguage, Routines) {
    // With x = 1 and y = 10, P raises its own copy of a to 2 and adds that to y, so x stays 1, y
    // becomes 12 and t grows to 'ab'. The nested Add multiplies by the n of the enclosing call: 1
    // * 10 + 2 * 10 = 30. Walk calls itself a hundred times deep, yet each level has to find the
    // same total in the one active frame of Sum, which ends at 5050.
    RunCases({
        {"function result through Result and the name",
         "function A: Integer; begin Result := 1; end; function B: Integer; begin B := 2; end; "
         "begin WriteLn(IntToStr(A + B)); end.",
         "3\n"},
        {"var, const and value parameters",
         "procedure P(a: Integer; var b: Integer; const c: string; var s: string); begin a := a + "
         "1; b := b + a; s := s + c; end;\n"
         "var x, y: Integer; t: string; begin x := 1; y := 10; t := 'a'; P(x, y, 'b', t); "
         "WriteLn(IntToStr(x) + ' ' + IntToStr(y) + ' ' + t); end.",
         "1 12 ab\n"},
        {"recursion",
         "function F(n: Integer): Integer; begin if n < 2 then Result := n else Result := F(n - 1) "
         "+ F(n - 2); end; begin WriteLn(IntToStr(F(20))); end.",
         "6765\n"},
        {"nested routines see outer locals",
         "function Outer(n: Integer): Integer; var acc: Integer;\n"
         "  procedure Add(k: Integer); begin acc := acc + k * n; end;\n"
         "  procedure Twice; begin Add(1); Add(2); end;\n"
         "begin acc := 0; Twice; Result := acc; end; begin WriteLn(IntToStr(Outer(10))); end.",
         "30\n"},
        {"recursive nested routine keeps its own frames",
         "function Sum(n: Integer): Integer; var total: Integer; procedure Walk(k: Integer); begin "
         "if k = 0 then exit; total := total + k; Walk(k - 1); end;\n"
         "begin total := 0; Walk(n); Result := total; end; begin WriteLn(IntToStr(Sum(100))); end.",
         "5050\n"},
        {"forward declaration",
         "function IsEven(n: Integer): Boolean; forward; function IsOdd(n: Integer): Boolean; "
         "begin if n = 0 then Result := false else Result := IsEven(n - 1); end;\n"
         "function IsEven(n: Integer): Boolean; begin if n = 0 then Result := true else Result := "
         "IsOdd(n - 1); end;\n"
         "begin if IsEven(10) and IsOdd(7) then WriteLn('ok'); end.",
         "ok\n"},
        {"records by value and by reference",
         "type TR = record V: Integer; end; procedure ByVal(r: TR); begin r.V := 99; end; "
         "procedure ByRef(var r: TR); begin r.V := 7; end;\n"
         "var r: TR; begin r.V := 1; ByVal(r); WriteLn(IntToStr(r.V)); ByRef(r); "
         "WriteLn(IntToStr(r.V)); end.",
         "1\n7\n"},
        {"var parameter of an array element",
         "procedure Bump(var x: Integer); begin Inc(x, 5); end; var a: array[0..1] of Integer; "
         "begin Bump(a[1]); Bump(a[1]); WriteLn(IntToStr(a[1])); end.",
         "10\n"},
        {"inc dec",
         "var i: Integer; c: Char; begin i := 5; Inc(i); Dec(i, 3); c := 'a'; Inc(c); "
         "WriteLn(IntToStr(i) + c); end.",
         "3b\n"},
        {"open array parameter",
         "function Sum(const A: array of Integer): Integer; var i: Integer; begin Result := 0; for "
         "i := 0 to High(A) do Result := Result + A[i]; end;\n"
         "begin WriteLn(IntToStr(Sum([1, 2, 3, 4]))); end.",
         "10\n"},
        {"names are case-insensitive",
         "VAR Counter: INTEGER; BEGIN counter := 3; COUNTER := counter + 1; "
         "writeln(inttostr(CoUnTeR)); END.",
         "4\n"},
        {"comments of three styles",
         "begin { brace } (* paren star *) // line\n WriteLn('c'); {$R+} end.", "c\n"},
        {"uses system is accepted", "program P; uses System; begin WriteLn('u'); end.", "u\n"},
    });
}

// Covers how exceptions move through handlers and frames. The line 'no' after a raise must not
// appear, and an exit inside try still has to pass through finally, so 'fin1' is written although
// P is left early.
TEST(ScriptLanguage, Exceptions) {
    // Handlers are tried from the top: StrToInt('1z') raises an EConvertError, the first one
    // matches, and the handler for Exception behind it is not used. In the nested case the inner
    // finally writes 'fin2' before the outer except writes 'handled'. A bare raise sends the
    // current exception on with its message unchanged, so the outer handler still reads 'inner'.
    RunCases({
        {"except catches raise",
         "begin try raise Exception.Create('boom'); WriteLn('no'); except WriteLn('caught ' + "
         "ExceptionParam); end; end.",
         "caught boom\n"},
        {"on E: class do",
         "begin try StrToInt('1z'); except on E: EConvertError do WriteLn('convert: ' + "
         "E.Message); on E: Exception do WriteLn('other'); end; end.",
         "convert: '1z' is not a valid integer value\n"},
        {"finally runs on normal and exceptional exit",
         "procedure P; begin try WriteLn('body'); exit; finally WriteLn('fin1'); end; end;\n"
         "begin P; try try raise Exception.Create('e'); finally WriteLn('fin2'); end; except "
         "WriteLn('handled'); end; end.",
         "body\nfin1\nfin2\nhandled\n"},
        {"re-raise",
         "begin try try raise Exception.Create('inner'); except WriteLn('log'); raise; end; except "
         "on E: Exception do WriteLn('outer ' + E.Message); end; end.",
         "log\nouter inner\n"},
        {"RaiseException and ExceptionType",
         "begin try RaiseException(erCustomError, 'mine'); except if ExceptionType = erCustomError "
         "then WriteLn(ExceptionParam); end; end.",
         "mine\n"},
        {"division by zero is catchable",
         "var a, b: Integer; begin a := 1; b := 0; try a := a div b; except WriteLn('div0 ' + "
         "ExceptionParam); end; end.",
         "div0 Division by zero\n"},
        {"exception unwinds script frames",
         "procedure Deep(n: Integer); begin if n = 0 then raise Exception.Create('bottom'); Deep(n "
         "- 1); end;\n"
         "begin try Deep(50); except WriteLn(ExceptionParam); end; end.",
         "bottom\n"},
    });
}

// Integer statements in every operand shape the run time may treat apart
// (variables of the routine, of an enclosing routine and of the program,
// constants on either side, expressions, mixed widths), checked against the
// same arithmetic done here: 64-bit, wrapped to the result's width.
int64_t Wrap32(int64_t v) {
    // The unsigned steps drop the upper 32 bits in a defined way, and the final cast reads bit 31
    // as the sign: 2147483648 becomes -2147483648, and 4294967295 becomes -1.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// Works out the expected value of one operation in 64 bits. The letters are those of the Op column
// in the test's table, and one that has no case of its own is taken as xor. Callers add Wrap32
// where the script's result is an Integer.
int64_t Apply(char op, int64_t a, int64_t b) {
    // Addition, subtraction and multiplication go through unsigned numbers because signed overflow
    // is undefined in C++. It does occur here: 123456789 times the wide value is about 1.36e20,
    // far beyond the Int64 range.
    const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    switch (op) {
        case '+':
            return static_cast<int64_t>(ua + ub);
        case '-':
            return static_cast<int64_t>(ua - ub);
        case '*':
            return static_cast<int64_t>(ua * ub);
        case '&':
            return a & b;
        case '|':
            return a | b;
        default:
            return a ^ b;
    }
}

// Generates a program for each of three scopes and six number pairs, 18 in all, together with the
// text it should write. Statements and expected lines are built side by side, so script and C++
// compute the same thing independently.
TEST(ScriptLanguage, IntegerShapesComputeAsTheirWidth) {
    // Op selects the operation in Apply, Text is how the script spells it.
    const struct {
        char Op;
        const char* Text;
    } ops[] = {{'+', "+"}, {'-', "-"}, {'*', "*"}, {'&', "and"}, {'|', "or"}, {'^', "xor"}};
    // Values for a and b chosen around the edges of 32 bits. 2147483647 + 1 and -2147483648 - 1
    // each leave the range by one, while 65535 * 65537 is 4294967295 and has to wrap to -1. The
    // pair with 0 makes sure that zero on the left is treated like other values.
    const int64_t ints[][2] = {
        {2147483647, 1}, {-2147483647 - 1, -1}, {123456789, 987654}, {-98765, 40000},
        {0, -7},         {65535, 65537}};
    // This is 1099511627779, whose lower 32 bits are just 3. If an operand were cut to 32 bits on
    // the way, 65535 would compare greater than it instead of less, and sums would come out small.
    const int64_t wide = (int64_t(1) << 40) + 3;
    const char* cmps[] = {"=", "<>", "<", ">", "<=", ">="};
    // The same statements are run on variables of the main program, on locals of a routine, and on
    // locals of an enclosing routine seen from a nested one.
    for (const char* scope : {"program", "routine", "outer"}) {
        for (const auto& v : ints) {
            // a, b: Integer; x: Int64; r: Integer; q: Int64
            std::string body, expect;
            // Adds one statement and the line it must produce, keeping body and expect in step.
            // The first letter decides what is printed: a statement starting with 'q' shows q,
            // while the others, including those that begin with "if" or "t", leave their answer in
            // r.
            auto line = [&](const std::string& stmt, int64_t value) {
                body += stmt + " WriteLn(IntToStr(" + (stmt[0] == 'q' ? "q" : "r") + "));\n";
                expect += std::to_string(value) + "\n";
            };
            const int64_t a = v[0], b = v[1];
            for (const auto& o : ops) {
                const std::string op = std::string(" ") + o.Text + " ";
                // Both operands are variables here; the next two lines put a constant on the right
                // and then on the left, which matters for subtraction, where the order changes the
                // result.
                line("r := a" + op + "b;", Wrap32(Apply(o.Op, a, b)));
                line("r := a" + op + "77;", Wrap32(Apply(o.Op, a, 77)));
                line("r := 77" + op + "a;", Wrap32(Apply(o.Op, 77, a)));
                // The xor with 0 leaves the values alone but turns each operand into an
                // expression, so this must give the same number as the plain variables did.
                line("r := (a xor 0)" + op + "(b xor 0);", Wrap32(Apply(o.Op, a, b)));
                // The target is also the left operand, so the old value has to be read before the
                // new one is stored.
                line("r := a; r := r" + op + "b;", Wrap32(Apply(o.Op, a, b)));
                // One Int64 operand makes the whole operation 64 bits wide, so no Wrap32 is
                // applied here or in the mirrored statement below.
                line("q := a" + op + "x;", Apply(o.Op, a, wide));
                line("q := x" + op + "b;", Apply(o.Op, wide, b));
                // The target is an Int64, but both operands are Integers, so the result wraps to
                // 32 bits before it is stored: 2147483647 + 1 leaves -2147483648 in q, not
                // 2147483648.
                line("q := a" + op + "b;", Wrap32(Apply(o.Op, a, b)));
                // Uses the q left by the statement before it, so these two lines must stay
                // together and in this order. The operation runs in 64 bits, and the result wraps
                // when it is stored in r.
                line("r := q" + op + "a;", Wrap32(Apply(o.Op, Wrap32(Apply(o.Op, a, b)), a)));
            }
            for (const char* c : cmps) {
                const std::string cmp = std::string(" ") + c + " ";
                auto holds = [&](int64_t l, int64_t r) {
                    // Made a std::string so that == compares the characters; on two char pointers
                    // it would compare addresses.
                    const std::string k = c;
                    return k == "="    ? l == r
                           : k == "<>" ? l != r
                           : k == "<"  ? l < r
                           : k == ">"  ? l > r
                           : k == "<=" ? l <= r
                                       : l >= r;
                };
                // The pairs mix the operand kinds: two Integers, an Integer with an Int64 on
                // either side, and a variable with a negative constant. Script text and C++ value
                // stand next to each other and have to agree.
                for (const auto& [lhs, rhs, l, r] :
                     {std::tuple<const char*, const char*, int64_t, int64_t>{"a", "b", a, b},
                      {"a", "x", a, wide},
                      {"b", "-5", b, -5},
                      {"x", "a", wide, a}}) {
                    const std::string cond = std::string(lhs) + cmp + rhs;
                    // Here the comparison decides the branch directly, while the next statement
                    // stores it in a Boolean first. That one uses 2 and 3 in place of 1 and 0, so
                    // an r left over from this line would be noticed.
                    line("if " + cond + " then r := 1 else r := 0;", holds(l, r) ? 1 : 0);
                    line("t := " + cond + "; if t then r := 2 else r := 3;", holds(l, r) ? 2 : 3);
                }
            }
            const std::string decl = "var a, b, r: Integer; x, q: Int64; t: Boolean;\n";
            // The starting values go into the program as literals, so the negative ones, down to
            // -2147483648, also have to be read correctly as constants.
            const std::string init = "a := " + std::to_string(a) + "; b := " + std::to_string(b) +
                                     "; x := " + std::to_string(wide) + ";\n";
            std::string program;
            // Places the same declarations and statements according to the scope. In the outer
            // form the variables belong to P and the statements to Inner, which has no locals of
            // its own, so each access crosses one routine level.
            if (std::string(scope) == "program")
                program = decl + "begin\n" + init + body + "end.";
            else if (std::string(scope) == "routine")
                program = "procedure P; " + decl + "begin\n" + init + body + "end;\nbegin P; end.";
            else
                program = "procedure P; " + decl + "procedure Inner; begin\n" + init + body +
                          "end;\nbegin Inner; end;\nbegin P; end.";
            SCOPED_TRACE(std::string(scope) + " a=" + std::to_string(a) +
                         " b=" + std::to_string(b));
            TPSRunResult run = PSRunProgram(program);
            // Prints the generated program along with the error, since its text exists nowhere
            // else. The check is fatal and ends the test at the first program that doesn't finish
            // normally.
            ASSERT_EQ(run.Status, TPSExitStatus::Normal) << Describe(run) << program;
            EXPECT_EQ(run.Output, expect);
        }
    }
    // both operands are evaluated, the left one first
    RunCases({{"left operand first",
               "function F(k: Integer): Integer; begin WriteLn(IntToStr(k)); Result := k; end;\n"
               "var r: Integer; begin r := F(1) + F(2); if F(3) < F(4) then r := F(5) * F(6); "
               "WriteLn(IntToStr(r)); end.",
               "1\n2\n3\n4\n5\n6\n30\n"}});
}

}  // namespace
