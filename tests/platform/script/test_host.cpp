// The host side: declarations from header strings, bindings of routines,
// classes and variables, the uses handler, errors with positions, the step
// callback, deep recursion and parallel runs.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "platform/rtl/Classes.h"
#include "platform/script/PascalScript.h"

namespace {

// A host class the script knows only through declarations: a name/value
// store with a default string-indexed property.
class THostSettings {
public:
    virtual ~THostSettings() = default;
    std::map<std::string, std::string> Values;
    // Goes up once per run of the Items getter that BindSettings registers. Reads the test makes
    // straight on Values don't count.
    int Reads = 0;
};

// The calls are chained with &&, so the first refused declaration ends the chain and the result is
// false, which the uses handler passes on as a failed compilation. The class comes first because
// the members are added through its pointer and the variable and the routines after it name
// TSettings as a type.
bool DeclareSettings(TPSCompiler& c) {
    TPSClassDecl* cls = c.AddClass("TSettings", "TObject");
    return cls && cls->RegisterConstructor("constructor Create;") &&
           cls->RegisterProperty("property Items[Name: string]: string; default;") &&
           cls->RegisterProperty("property Count: Integer read;") &&
           cls->RegisterMethod("procedure Clear;") &&
           cls->RegisterMethod("function Has(const Name: string): Boolean;") &&
           c.AddVariable("Settings", "TSettings") &&
           c.AddFunction("procedure Replace(var S: TSettings; Other: TSettings);") &&
           c.AddFunction("procedure NewList(var L: TStringList);") &&
           c.AddFunction("function Fail(const Why: string): Integer;");
}

// Gives a body to what DeclareSettings announces, so the names here have to match the ones in
// those headers. The lambdas keep references to made and hostList, which means both must outlive
// the run time they are registered in.
void BindSettings(TPSExec& e, std::vector<std::unique_ptr<THostSettings>>& made,
                  TStringList& hostList) {
    TPSRuntimeClass& rc = e.RegisterClass("TSettings");
    // The script gets a raw pointer while the unique_ptr in made keeps ownership. When the vector
    // grows it moves the unique_ptrs, not the objects, so pointers handed out earlier stay valid.
    rc.RegisterConstructor("Create", [&made](TPSCallArgs&) -> void* {
        made.push_back(std::make_unique<THostSettings>());
        return made.back().get();
    });
    // objects made here are owned by the test, so the script's Free does nothing
    rc.RegisterDestructor([](void*) {});
    // For an indexed property the index arrives as argument 0, and the setter finds the new value
    // in argument 1. The getter uses operator[] of the map, so reading a name that isn't there
    // inserts it with an empty string and raises Count by one.
    rc.PropertyRW<THostSettings>(
        "Items",
        [](THostSettings* s, TPSCallArgs& a) {
            ++s->Reads;
            a.SetResult(s->Values[a.Str(0)]);
        },
        [](THostSettings* s, TPSCallArgs& a) { s->Values[a.Str(0)] = a.Str(1); });
    rc.PropertyR<THostSettings>("Count", [](THostSettings* s, TPSCallArgs& a) {
        a.SetResult(static_cast<int64_t>(s->Values.size()));
    });
    rc.Method<THostSettings>("Clear", [](THostSettings* s, TPSCallArgs&) { s->Values.clear(); });
    // Asks with count rather than operator[], so a question about a missing name adds no entry and
    // leaves Reads alone.
    rc.Method<THostSettings>("Has", [](THostSettings* s, TPSCallArgs& a) {
        a.SetResult(s->Values.count(a.Str(0)) > 0);
    });
    // Writes the object of the second argument into the var parameter. The object the variable
    // held before isn't destroyed by this; if the script made it, it stays in the made vector.
    e.RegisterFunctionName("Replace", [](TPSCallArgs& a) { a.SetObj(0, a.Obj(1)); });
    // Hands out the host's own list, not a copy, so whatever the script adds afterwards lands in
    // hostList. Clearing first makes the list start with exactly one entry on every call.
    e.RegisterFunctionName("NewList", [&hostList](TPSCallArgs& a) {
        hostList.Clear();
        hostList.Add("from host");
        a.SetObj(0, static_cast<TStrings*>(&hostList));
    });
    // This body has no normal return: the exception has to travel from host code into the script.
    // Fail('no') gives the message "host says no".
    e.RegisterFunctionName(
        "Fail", [](TPSCallArgs& a) -> void { throw EConvertError("host says " + a.Str(0)); });
}

// Holds everything a script can reach on the host side. The run time is a local of RunWithVar and
// is gone when that returns, while Host, Made and HostList live on, so a test can look at what the
// script did to them.
struct THostRun {
    THostSettings Host;
    std::vector<std::unique_ptr<THostSettings>> Made;
    TStringList HostList;
    TPSRunResult Run(const std::string& program) {
        TPSRunOptions o;
        o.Declare = DeclareSettings;
        o.Bind = [this](TPSExec& e) {
            BindSettings(e, Made, HostList);
            e.SetObject("Settings", &Host);
        };
        // SetObject must follow LoadProgram: bind it through a step-free wrapper
        return RunWithVar(program, o);
    }
    // Goes through the stages by hand: compile, bind, load, set the object, run, copy the outcome.
    // Routines have to be registered before LoadProgram, because a program with an unbound import
    // is refused there, while the variable Settings can be set once the program is loaded.
    TPSRunResult RunWithVar(const std::string& program, const TPSRunOptions& o) {
        TPSCompiler comp;
        // A unit other than SYSTEM is refused by the first test. The class library is declared
        // before o.Declare runs because DeclareSettings uses TStringList in the header of NewList.
        comp.OnUses = [&](TPSCompiler& c, const std::string& unit) {
            return unit == "SYSTEM" && PSDeclareStdClasses(c) && PSDeclareClassesLibrary(c, true) &&
                   c.AddFunction("procedure WriteLn(const S: string);") && o.Declare(c);
        };
        TPSRunResult r;
        r.Compiled = comp.Compile(program);
        // Copied before the early return, so a test that expected success can still print why
        // compilation failed.
        r.Messages = comp.Messages();
        if (!r.Compiled) return r;
        TPSExec exec;
        exec.RegisterFunctionName("WriteLn", [&r](TPSCallArgs& a) { r.Output += a.Str(0) + "\n"; });
        BindSettings(exec, Made, HostList);
        r.Loaded = exec.LoadProgram(comp.Program());
        // Read before the check on Loaded, so that a refused load reaches the caller with its
        // reason.
        r.LoadError = exec.LastError();
        if (!r.Loaded) return r;
        // A fatal ASSERT can't be used here, since those macros need a function returning void and
        // this one returns a result.
        EXPECT_TRUE(exec.SetObject("Settings", &Host));
        exec.RunScript();
        // The outcome is copied out of the run time because exec is destroyed at the end of this
        // function.
        r.Status = exec.ExitStatus();
        r.ExceptionText = exec.ExceptionString();
        r.ExceptionRow = exec.ExceptionRow();
        r.ExceptionCol = exec.ExceptionCol();
        return r;
    }
};

// Builds the text printed when an assertion fails: compiler messages one to a line, followed by
// the load error and the exception text, which may both be empty.
std::string Messages(const TPSRunResult& r) {
    std::string s;
    for (auto& m : r.Messages) s += m.MessageToString() + "\n";
    return s + r.LoadError + r.ExceptionText;
}

// Shows that script and host work on one object. The getter runs twice, once for the first WriteLn
// and once on the right side of the assignment to 'b', which becomes '1' + '2' = "12". Has and
// Count don't pass through that getter, so Reads ends at 2, and the two entries 'a' and 'b' give
// the "2" in the output.
TEST(ScriptHost, BoundObjectVariableIsTheHostsObject) {
    THostRun h;
    h.Host.Values["a"] = "0";
    TPSRunResult r = h.Run(
        "begin WriteLn(Settings['a']); Settings['a'] := '1'; Settings.Items['b'] := Settings['a'] "
        "+ '2';"
        " if Settings.Has('b') then WriteLn(IntToStr(Settings.Count)); end.");
    ASSERT_EQ(r.Status, TPSExitStatus::Normal) << Messages(r);
    EXPECT_EQ(r.Output, "0\n2\n");
    EXPECT_EQ(h.Host.Values["a"], "1");
    EXPECT_EQ(h.Host.Values["b"], "12");
    EXPECT_EQ(h.Host.Reads, 2);
}

// After Replace the variable s no longer means the object the script created with k = 'mine' but
// the host's Host, so s['k'] reads 'host'. In the same way NewList turns the nil in l into a
// reference to HostList.
TEST(ScriptHost, VarParametersOfClassType) {
    THostRun h;
    h.Host.Values["k"] = "host";
    TPSRunResult r = h.Run(
        "var s: TSettings; l: TStringList;\n"
        "begin s := TSettings.Create; s['k'] := 'mine'; Replace(s, Settings); WriteLn(s['k']);\n"
        " l := nil; NewList(l); WriteLn(l[0] + ' ' + IntToStr(l.Count)); l.Add('from script'); "
        "end.");
    ASSERT_EQ(r.Status, TPSExitStatus::Normal) << Messages(r);
    EXPECT_EQ(r.Output, "host\nfrom host 1\n");
    // The script wrote a count of 1 before it called Add, and that Add went straight into the
    // host's list, which makes 2. The check is fatal because the next line reads index 1.
    ASSERT_EQ(h.HostList.Count(), 2);
    EXPECT_EQ(h.HostList.Strings(1), "from script");
}

// The same host error is met twice. The first is caught by a handler for EConvertError, which
// shows that the C++ class is matched by its script name; the second has no handler and ends the
// run.
TEST(ScriptHost, HostExceptionsBecomeScriptExceptions) {
    THostRun h;
    TPSRunResult r = h.Run(
        "var n: Integer; begin try n := Fail('no'); except on E: EConvertError do WriteLn('caught: "
        "' + E.Message); end;\n"
        "  n := Fail('again'); end.");
    // Text written before the failing statement stays in Output although the run ends with an
    // exception.
    EXPECT_EQ(r.Output, "caught: host says no\n");
    ASSERT_EQ(r.Status, TPSExitStatus::Exception);
    EXPECT_EQ(r.ExceptionText, "host says again");
    EXPECT_EQ(r.ExceptionRow, 2);
    // The position is that of the call: in "  n := Fail('again')" the name Fail starts at column 8
    // of the program's second line.
    EXPECT_EQ(r.ExceptionCol, 8);
}

TEST(ScriptHost, DeclarationsFromHeaderStringsAsTheEngineWritesThem) {
    // the exact forms scripts are declared with, odd spacing and missing
    // semicolons included
    TPSCompiler c;
    // The order matters: TOptionsList below descends from TStringList and its members name TStream
    // and TStrings, so the libraries have to be declared before it.
    ASSERT_TRUE(PSDeclareStdClasses(c));
    ASSERT_TRUE(PSDeclareClassesLibrary(c, true));
    ASSERT_TRUE(PSDeclareDateTimeLibrary(c));
    // Declared without members, since it is needed just as a type name for the ParentList property
    // further down.
    TPSClassDecl* pol = c.AddClass("TPersistObjList", "TObject");
    ASSERT_NE(pol, nullptr);
    TPSClassDecl* opt = c.AddClass("TOptionsList", "TStringList");
    ASSERT_NE(opt, nullptr);
    const char* optMembers[] = {"procedure SaveToStream(Stream: TStream)",
                                "procedure LoadFromFile(fname: string)",
                                "function SaveToRegistry(Key: string; Root: HKEY): boolean",
                                "procedure GetValStr(idstring: string; var Val: string);",
                                "procedure GetValInt(idstring: string; var Val: integer);",
                                "procedure SetValBool(idstring: string; Val: boolean);",
                                "function GetItemByIndex(index: integer): string",
                                "procedure SetValueByIndex(index: integer; value: string)",
                                "procedure SortByIntValues"};
    // The member text is streamed into the failure message, because otherwise a refusal in the
    // loop would not tell which header caused it.
    for (const char* m : optMembers) EXPECT_TRUE(opt->RegisterMethod(m)) << m;
    EXPECT_TRUE(opt->RegisterConstructor("constructor Create"));
    EXPECT_TRUE(opt->RegisterProperty("property Items[Name: string]: string; default;"));
    EXPECT_TRUE(opt->RegisterProperty("property Ints[Name: string]: integer;"));
    EXPECT_TRUE(opt->RegisterProperty("property ParentList: TPersistObjList;"));
    EXPECT_TRUE(opt->RegisterProperty("property Strings: TStrings read;"));
    // These headers lean on the declarations above: several take a TOptionsList or TStringList,
    // and one returns a TMemoryStream. The list also varies the spacing and the case of the
    // keywords.
    const char* routines[] = {
        "function GetNodeType(const Name: string): string;",
        "procedure GetNodeChildren(const Name: string; SL: TStringList);",
        "function ProcessNode(const Path: string; VarsList: TOptionsList): string;",
        "procedure Log(const Str: string; Kind: integer; NewLine: boolean);",
        "function  GetProfileValue(SectionName,ValueName: string): string;",
        "Function ReplaceString( Str : string; FromStr, ToStr : string) : string",
        "function UTF8ToWideString(Str: string): WideString",
        "Function PosFromPos(SubString, SrcString : string; FromPos : integer; CaseSensitive : "
        "boolean) : integer",
        "Function HexToInt( HexStr : string) : int64;",
        "function IntToHex(Value: Integer; Digits: Integer): string;",
        "function WideCharChr(aCode: integer): WideChar;",
        "function ExtractAnsiChar(const aStr: WideString; Position: integer): Char;",
        "function GetDataFromTag(Data: string; aTagName, aContentName, aNameName, aNameValue: "
        "string; aFromPos: integer; var FoundedPos: integer): string;",
        "function ExtractVarsByTemplate(var Input, InputLC, Tml: string; Vars: TOptionsList; "
        "StartPos: integer): integer;",
        "function CheckMask(const InputStr, Mask: string): boolean",
        "function FieldsCount(Str: string; Separator: char): integer;",
        "function GetMemoryStream(const Name: string): TMemoryStream;",
        "procedure SetVar(FieldName, FieldValue: string);",
    };
    for (const char* h : routines) EXPECT_TRUE(c.AddFunction(h)) << h;
    // The second argument is the body of a type declaration as it would stand after the equals
    // sign, and a null result means refusal. The element names become usable as well: the program
    // at the end assigns XML_PARSEERROR.
    EXPECT_NE(
        c.AddType("TXMLError", "(XML_NOERROR, XML_NOTINSTALLED, XML_FILENOTFOUND, XML_PARSEERROR)"),
        nullptr);
    // No type is named here: one constant is given as a number and the next as a string, and the
    // program below compares the first with 46 and assigns the second to a WideString.
    EXPECT_TRUE(c.AddConstant("icoBarcode", 46));
    EXPECT_TRUE(c.AddConstant("optHTML", "HTML"));
    EXPECT_TRUE(c.AddVariable("VarsList", "TOptionsList"));
    EXPECT_TRUE(c.AddVariable("ResultString", "WideString"));
    // a later host declaration may hide a built-in one; a second one of the same name may not
    EXPECT_FALSE(c.AddFunction("function IntToHex(Value: Integer; Digits: Integer): string;"));
    // broken headers are refused with a message
    EXPECT_FALSE(c.AddFunction("function Broken(a: NoSuchType): string;"));
    // This header has no routine name between the keyword and the parameter list.
    EXPECT_FALSE(c.AddFunction("procedure (x: Integer);"));
    // Object Pascal allows default just on a property with an index, and this one has none.
    EXPECT_FALSE(opt->RegisterProperty("property Items: string; default;"));
    EXPECT_FALSE(c.Messages().empty());
    // The refused declarations above must not spoil the compiler for this program, while the
    // accepted ones are still there. No uses handler is set, so the names come from the direct
    // calls before Compile.
    ASSERT_TRUE(
        c.Compile("var e: TXMLError; begin e := XML_PARSEERROR; if icoBarcode = 46 then "
                  "ResultString := optHTML; end."))
        << (c.Messages().empty() ? "" : c.Messages()[0].MessageToString());
}

// The lambdas are given along with the headers and travel inside the compiled program, so the run
// time below registers nothing and still loads it.
TEST(ScriptHost, DeclarationsCarryingTheirBindings) {
    // one call declares and binds: the program runs in any run time
    THostSettings host;
    TPSCompiler c;
    c.OnUses = [](TPSCompiler& comp, const std::string&) {
        TPSClassDecl* cls = comp.AddClass("TSettings", "TObject");
        return cls &&
               cls->Property<THostSettings>(
                   "property Items[Name: string]: string; default;",
                   [](THostSettings* s, TPSCallArgs& a) { a.SetResult(s->Values[a.Str(0)]); },
                   [](THostSettings* s, TPSCallArgs& a) { s->Values[a.Str(0)] = a.Str(1); }) &&
               cls->Method<THostSettings>(
                   "procedure Clear;", [](THostSettings* s, TPSCallArgs&) { s->Values.clear(); }) &&
               comp.AddVariable("Settings", "TSettings") &&
               comp.AddFunction("function Twice(const S: string): string;",
                                [](TPSCallArgs& a) { a.SetResult(a.Str(0) + a.Str(0)); });
    };
    ASSERT_TRUE(c.Compile("begin Settings.Clear; Settings['k'] := Twice('ab'); end."));
    TPSExec e;
    ASSERT_TRUE(e.LoadProgram(c.Program())) << e.LastError();
    // Set after loading and before the run, so that it is the script's Clear that has to remove
    // it. The final comparison is with the whole map, so a leftover "old" would fail the test, and
    // 'k' holds "ab" doubled.
    host.Values["old"] = "x";
    ASSERT_TRUE(e.SetObject("Settings", &host));
    ASSERT_TRUE(e.RunScript()) << e.ExitMessage();
    EXPECT_EQ(host.Values, (std::map<std::string, std::string>{{"k", "abab"}}));
}

// Here the compiler gets headers alone, and the bodies are registered by name in the run time,
// where LoadProgram brings the two together.
TEST(ScriptHost, DeclaringAndBindingApart) {
    TPSCompiler c;
    c.OnUses = [](TPSCompiler& comp, const std::string& unit) {
        return unit == "SYSTEM" && comp.AddFunction("function Twice(X: Integer): Integer;") &&
               comp.AddFunction("procedure Swap(var A, B: string);");
    };
    // Compilation fails because the main program assigns to Result, which exists in functions. The
    // next program does the same work with a variable r in its place and compiles on the same
    // compiler object.
    ASSERT_TRUE(c.Compile("var a, b: string; n: Integer; begin a := 'x'; b := 'y'; Swap(a, b); n "
                          ":= Twice(21); Result := b + a + IntToStr(n); end.") == false);
    ASSERT_TRUE(
        c.Compile("var a, b, r: string; begin a := 'x'; b := 'y'; Swap(a, b); r := a + b + "
                  "IntToStr(Twice(21)); end."));
    {
        // With no body registered the program is refused at load time, before any statement runs,
        // and LastError tells the cause.
        TPSExec unbound;
        EXPECT_FALSE(unbound.LoadProgram(c.Program()));
        EXPECT_NE(unbound.LastError().find("Cannot import"), std::string::npos);
    }
    TPSExec e;
    // Declared as Twice and registered as TWICE, and likewise Swap as swap: names are matched
    // without regard to case.
    e.RegisterFunctionName("TWICE", [](TPSCallArgs& a) { a.SetResult(a.Int(0) * 2); });
    // The arguments of var parameters are reached in place through a[0] and a[1], so swapping
    // their strings changes the script's own variables. Afterwards a is 'y' and b is 'x', and with
    // Twice(21) = 42 the program builds "yx42".
    e.RegisterFunctionName("swap", [](TPSCallArgs& a) { std::swap(a[0].s, a[1].s); });
    ASSERT_TRUE(e.LoadProgram(c.Program())) << e.LastError();
    ASSERT_TRUE(e.RunScript()) << e.ExitMessage();
    EXPECT_EQ(e.GetString("r"), "yx42");
}

TEST(ScriptHost, UsesHandler) {
    TPSCompiler c;
    std::vector<std::string> asked;
    // Unit names reach the handler in upper case, which is why it compares with "SYSTEM" although
    // the script writes System.
    c.OnUses = [&](TPSCompiler&, const std::string& unit) {
        asked.push_back(unit);
        return unit == "SYSTEM";
    };
    EXPECT_TRUE(c.Compile("uses System; begin end."));
    EXPECT_FALSE(c.Compile("uses Foo;\nbegin end."));
    ASSERT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(c.Messages()[0].Row, 1);
    // "uses " takes up five columns, so the refused name Foo starts at column 6.
    EXPECT_EQ(c.Messages()[0].Col, 6);
    // SYSTEM is asked for in every compilation. The first program names it explicitly and still
    // causes one question, not two; the second asks for SYSTEM first and then for FOO.
    EXPECT_EQ(asked, (std::vector<std::string>{"SYSTEM", "SYSTEM", "FOO"}));
    // If SYSTEM itself is refused, even an empty program doesn't compile.
    c.OnUses = [](TPSCompiler&, const std::string&) { return false; };
    EXPECT_FALSE(c.Compile("begin end."));
    // declarations of one compilation do not leak into the next
    c.OnUses = [](TPSCompiler& comp, const std::string&) {
        return comp.AddVariable("Once", "Integer");
    };
    EXPECT_TRUE(c.Compile("begin Once := 1; end."));
    EXPECT_TRUE(c.Compile("begin Once := 2; end."));
}

// Row and Col count from 1. Contains is a piece of the expected message, so the rest of the
// wording may change without breaking a case.
struct TErrorCase {
    const char* Program;
    int Row, Col;
    const char* Contains;
};

// The columns fix what an error points at. A mismatch inside an expression points at the operator:
// in "  s := 1 + 'a'" the plus is column 10. A mismatch in an assignment points at the value,
// column 8 in "  i := 'text'". A missing semicolon is reported at the next token, here on the
// following line, and a missing final period just past the end of the text, column 23 after 22
// characters.
TEST(ScriptHost, CompileErrorsCarryPositions) {
    const TErrorCase cases[] = {
        {"begin\n  x := 1;\nend.", 2, 3, "Unknown identifier 'x'"},
        {"var s: string;\nbegin\n  s := 1 + 'a';\nend.", 3, 10, "Type mismatch"},
        {"var i: Integer;\nbegin\n  i := 'text';\nend.", 3, 8, "Type mismatch"},
        {"begin\n  WriteLn('a')\n  WriteLn('b');\nend.", 3, 3, "';' expected"},
        {"begin\n  WriteLn('open);\nend.", 2, 11, "Unterminated string"},
        {"begin\n  break;\nend.", 2, 3, "outside a loop"},
        {"var a: Integer;\n    a: string;\nbegin end.", 2, 5, "Duplicate identifier"},
        {"begin\n  WriteLn('a', 'b');\nend.", 2, 16, "Invalid number of parameters"},
        {"const C = 1;\nbegin\n  C := 2;\nend.", 3, 3, "Cannot assign"},
        {"procedure P; forward;\nbegin end.", 1, 11, "forward"},
        {"begin\n  if 1 then WriteLn('x');\nend.", 2, 6, "Boolean"},
        {"var l: TStringList;\nbegin\n  l.NoSuch;\nend.", 3, 5, "Unknown member"},
        {"begin\n  (* never closed\nend.", 2, 3, "Unterminated comment"},
        {"var i: Integer;\nbegin i := 10 div 0; end.", 2, 15, "Division by zero"},
        {"begin WriteLn('x') end", 1, 23, "'.' expected"},
    };
    for (const TErrorCase& t : cases) {
        SCOPED_TRACE(t.Program);
        TPSRunResult r = PSRunProgram(t.Program);
        ASSERT_FALSE(r.Compiled);
        ASSERT_FALSE(r.Messages.empty());
        // The first message is the one compared, so further errors that follow from it don't
        // matter. The fatal check before it keeps this index valid.
        const TPSCompilerMessage& m = r.Messages[0];
        EXPECT_EQ(m.Kind, TPSCompilerMessage::Error);
        EXPECT_EQ(m.Row, t.Row) << m.MessageToString();
        EXPECT_EQ(m.Col, t.Col) << m.MessageToString();
        EXPECT_NE(m.Text.find(t.Contains), std::string::npos) << m.MessageToString();
    }
}

TEST(ScriptHost, RuntimeErrorsCarryCodeAndPosition) {
    // Positions point at the operation, not at the start of the statement: div in "  a := a div b"
    // is column 10. An array store points at the bracket, column 4 in "  a[2] := 1", whereas a
    // store into a string character points at the variable, column 18. A method call points at the
    // member name after the dot.
    const struct {
        const char* Program;
        TPSError Code;
        int Row, Col;
        const char* Text;
    } cases[] = {
        {"var a, b: Integer;\nbegin\n  a := 1; b := 0;\n  a := a div b;\nend.", erDivideByZero, 4,
         10, "Division by zero"},
        {"var a, b: Integer;\nbegin\n  b := 0;\n  a := 7 mod b;\nend.", erDivideByZero, 4, 10,
         "Division by zero"},
        {"var d: Double;\nbegin d := 0; d := 1 / d; end.", erDivideByZero, 2, 22,
         "Division by zero"},
        {"var a: array of Integer;\nbegin\n  SetLength(a, 2);\n  a[2] := 1;\nend.", erOutOfRange, 4,
         4, "Out of range"},
        {"var s: string;\nbegin s := 'ab'; s[3] := 'x'; end.", erOutOfRange, 2, 18,
         "Out of string range"},
        {"var l: TStringList;\nbegin\n  l.Add('x');\nend.", erNullPointerException, 3, 5,
         "Nil object reference"},
        {"begin\n  RaiseException(erCustomError, 'custom');\nend.", erCustomError, 2, 3, "custom"},
        {"begin\n  raise Exception.Create('plain');\nend.", erException, 2, 3, "plain"},
        {"var l: TStringList;\nbegin\n  l := TStringList.Create;\n  l.Delete(5);\nend.",
         erException, 4, 5, "out of bounds"},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.Program);
        TPSRunResult r = PSRunProgram(t.Program);
        // The programs have to get past the compiler. That is why the divisors are variables: a
        // constant 10 div 0 is refused at compile time, as the table of compile errors shows.
        ASSERT_TRUE(r.Compiled) << Messages(r);
        ASSERT_EQ(r.Status, TPSExitStatus::Exception);
        EXPECT_EQ(r.ExceptionCode, t.Code);
        EXPECT_EQ(r.ExceptionRow, t.Row);
        EXPECT_EQ(r.ExceptionCol, t.Col);
        EXPECT_NE(r.ExceptionText.find(t.Text), std::string::npos) << r.ExceptionText;
    }
}

TEST(ScriptHost, StepCallbackStopsARun) {
    // the profile-action guard: stop past 500,000 steps
    int steps = 0;
    TPSRunOptions o;
    // Returning false asks for the stop. The counter is raised before the comparison, so calls 1
    // to 500,000 continue and call 500,001 stops; the exact count checked below also shows that
    // the callback isn't called again after that.
    o.OnStep = [&steps](TPSExec&) { return ++steps <= 500000; };
    TPSRunResult r = PSRunProgram("begin WriteLn('start'); while true do ; end.", o);
    EXPECT_EQ(r.Status, TPSExitStatus::Stopped);
    EXPECT_EQ(r.Output, "start\n");
    EXPECT_EQ(steps, 500001);
    // a stop inside try..finally runs no more script code
    steps = 0;
    // This limit of 100 stays in force for the loop programs below, which reuse the same options.
    o.OnStep = [&steps](TPSExec&) { return ++steps <= 100; };
    // A stop is not a script exception: the finally part is skipped, so 'fin' is missing from the
    // output.
    r = PSRunProgram("begin try repeat until false; finally WriteLn('fin'); end; end.", o);
    EXPECT_EQ(r.Status, TPSExitStatus::Stopped);
    EXPECT_EQ(r.Output, "");
    // every kind of loop and a plain statement list reach the callback
    const char* loops[] = {"var i: Integer; begin for i := 1 to 1000000 do ; end.",
                           "begin repeat until false; end.",
                           "procedure P; begin P; end; begin P; end."};
    for (const char* p : loops) {
        steps = 0;
        r = PSRunProgram(p, o);
        // The endless recursion may use up the call stack before the 100 steps are over, so an
        // exception is accepted too. A Normal status would mean that the for loop had gone through
        // its million rounds without being stopped.
        EXPECT_TRUE(r.Status == TPSExitStatus::Stopped || r.Status == TPSExitStatus::Exception)
            << p;
        EXPECT_GT(steps, 0) << p;
    }
}

TEST(ScriptHost, HostRoutineCanStopTheRun) {
    TPSRunOptions o;
    o.Declare = [](TPSCompiler& c) { return c.AddFunction("procedure Halt;"); };
    o.Bind = [](TPSExec& e) {
        // Stop is requested from inside the call, and the run ends once the routine has returned:
        // 'b' is not written, and the status is the same as after a stop by the step callback.
        e.RegisterFunctionName("Halt", [](TPSCallArgs& a) { a.Exec().Stop(); });
    };
    TPSRunResult r = PSRunProgram("begin WriteLn('a'); Halt; WriteLn('b'); end.", o);
    EXPECT_EQ(r.Status, TPSExitStatus::Stopped);
    EXPECT_EQ(r.Output, "a\n");
}

TEST(ScriptHost, DeepRecursionIsAScriptError) {
    // The first program recurses inside an expression and handles numbers alone. The second goes
    // back and forth between two routines, one of which has a string local, so the depth limit is
    // tried with frames that own memory as well.
    const char* programs[] = {
        "function F(n: Integer): Integer; begin Result := F(n + 1) + 1; end; begin "
        "WriteLn(IntToStr(F(0))); end.",
        "procedure A(n: Integer); forward; procedure B(n: Integer); var s: string; begin s := "
        "IntToStr(n); A(n + 1); end;\n"
        "procedure A(n: Integer); begin B(n); end; begin A(0); end."};
    for (const char* p : programs) {
        TPSRunResult r = PSRunProgram(p);
        ASSERT_TRUE(r.Compiled) << Messages(r);
        EXPECT_EQ(r.Status, TPSExitStatus::Exception);
        EXPECT_EQ(r.ExceptionCode, erOutOfStackRange);
    }
    // the same in a thread of its own
    TPSRunResult r;
    // A thread's stack may be smaller than the main one, so the limit has to hold there too. The
    // lambda writes to r by reference, which is why r is read after the join.
    std::thread t([&r, &programs]() { r = PSRunProgram(programs[0]); });
    t.join();
    EXPECT_EQ(r.ExceptionCode, erOutOfStackRange);
    // deeply nested expressions fail to compile instead of overflowing the parser
    std::string deep = "var i: Integer; begin i := " + std::string(50000, '(') + "1" +
                       std::string(50000, ')') + "; end.";
    // The expression is a 1 inside 50,000 pairs of parentheses. The test asks for a refusal and
    // leaves its wording open.
    r = PSRunProgram(deep);
    EXPECT_FALSE(r.Compiled);
}

TEST(ScriptHost, ParallelRunsOfOneProgram) {
    TPSCompiler c;
    c.OnUses = [](TPSCompiler& comp, const std::string& unit) {
        return unit == "SYSTEM" && PSDeclareClassesLibrary(comp, false) &&
               comp.AddVariable("Seed", "Integer");
    };
    ASSERT_TRUE(
        c.Compile("var l: TStringList; i, sum: Integer; begin l := TStringList.Create; try for i "
                  ":= 1 to 2000 do l.Add(IntToStr(i * Seed));\n"
                  " sum := 0; for i := 0 to l.Count - 1 do sum := sum + StrToInt(l[i]); Seed := "
                  "sum; finally l.Free; end; end."));
    // The compiled program is shared between the threads as a const object, while the variables
    // belong to each run time. This lets every thread set its own Seed.
    std::shared_ptr<const TPSProgram> prog = c.Program();
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 1; t <= 4; ++t)
        threads.emplace_back([prog, t, &good]() {
            // The thread number t is captured by value because the loop that starts the threads
            // goes on changing its own t. The counter good is shared by reference and is therefore
            // atomic.
            for (int round = 0; round < 5; ++round) {
                TPSExec e;
                if (!e.LoadProgram(prog)) return;
                e.SetInteger("Seed", t);
                // The list holds i * Seed for i from 1 to 2000, and 1 + 2 + ... + 2000 is
                // 2,001,000, so thread 3 expects 6,003,000. The largest sum, 8,004,000 for thread
                // 4, still fits an Integer. Four threads with five rounds each give the 20 checked
                // below.
                if (e.RunScript() && e.GetInteger("Seed") == t * 2001000) ++good;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 20);
}

TEST(ScriptHost, NestedRunFromAHostRoutine) {
    TPSRunOptions o;
    o.Declare = [](TPSCompiler& c) {
        return c.AddFunction("function Eval(const Code: string): string;");
    };
    o.Bind = [](TPSExec& e) {
        e.RegisterFunctionName("Eval", [](TPSCallArgs& a) {
            // Starts a complete second run, with its own compiler output and its own variables,
            // while the outer script is still inside this call.
            TPSRunResult inner = PSRunProgram(a.Str(0));
            // An inner failure is turned into a host exception, so the outer script can catch it
            // with try..except and read the text through ExceptionParam.
            if (inner.Status != TPSExitStatus::Normal)
                throw Exception("inner failed: " + inner.ExceptionText);
            // Output already ends with the line break of the inner WriteLn. The outer WriteLn adds
            // another, which explains the empty line after "outer 42" in the expected text.
            a.SetResult(inner.Output);
        });
    };
    TPSRunResult r = PSRunProgram(
        "begin WriteLn('outer ' + Eval('begin WriteLn(IntToStr(6 * 7)); end.'));\n"
        "try Eval('begin RaiseException(erCustomError, ''x''); end.'); except "
        "WriteLn(ExceptionParam); end; end.",
        o);
    ASSERT_EQ(r.Status, TPSExitStatus::Normal) << Messages(r);
    EXPECT_EQ(r.Output, "outer 42\n\ninner failed: x\n");
}

TEST(ScriptHost, HostVariablesAndCallFunction) {
    TPSCompiler c;
    c.OnUses = [](TPSCompiler& comp, const std::string&) {
        return comp.AddVariable("TemplateText", "string") &&
               comp.AddVariable("ResultString", "WideString");
    };
    ASSERT_TRUE(c.Compile(
        "function Greet(const Who: string; var Count: Integer): string; begin Inc(Count); Result "
        ":= 'hi ' + Who; end;\n"
        "begin TemplateText := TemplateText + '!'; ResultString := 'w' + TemplateText; end."));
    TPSExec e;
    ASSERT_TRUE(e.LoadProgram(c.Program()));
    // The variable is set between loading and running, so the script's first statement already
    // finds "x" and makes it "x!"; ResultString then becomes "wx!".
    EXPECT_TRUE(e.SetString("TemplateText", "x"));
    // A name the program doesn't have is reported by the return value and doesn't raise an error.
    EXPECT_FALSE(e.SetString("NoSuchVar", "x"));
    ASSERT_TRUE(e.RunScript());
    EXPECT_EQ(e.GetString("TemplateText"), "x!");
    EXPECT_EQ(e.GetString("ResultString"), "wx!");
    std::vector<TPSValue> args{TPSValue::Str("Bob"), TPSValue::Int(1)};
    TPSValue res;
    // A routine can be called by name after the main program has ended, and the case of the name
    // doesn't matter. The arguments are given in declaration order, with the second element
    // standing for the var parameter Count.
    ASSERT_TRUE(e.CallFunction("greet", args, &res));
    EXPECT_EQ(res.s, "hi Bob");
}

// Nothing in the script calls Free. The hard cast TStream(...) puts a string list into m
// unchecked, so the later "as TMemoryStream" has to look at the object itself and raises, which
// writes 'bad cast'. The same assignment takes the last reference to the memory stream away.
TEST(ScriptHost, ObjectsTheScriptForgetsAreFreed) {
    // run under the sanitizers this shows no leak; "is" and "as" see the real class
    TPSRunResult r = PSRunProgram(
        "var l: TStringList; s: TStrings; m: TStream;\n"
        "begin l := TStringList.Create; l.Add('kept'); s := l; if s is TStringList then "
        "WriteLn('is list');\n"
        " m := TMemoryStream.Create; if not (m is TFileStream) then WriteLn('not file'); "
        "WriteLn((s as TStringList)[0]);\n"
        " try m := TStream(s as TObject); WriteLn(IntToStr((m as TMemoryStream).Size)); except "
        "WriteLn('bad cast'); end; end.");
    ASSERT_EQ(r.Status, TPSExitStatus::Normal) << Messages(r);
    EXPECT_EQ(r.Output, "is list\nnot file\nkept\nbad cast\n");
}

}  // namespace
