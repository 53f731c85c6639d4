/*
 * Expands a profile text either by running it as a small script or by handing it to the expression
 * evaluator. SubstituteProfileValue makes that choice; for a script, TProfileAction compiles
 * against one shared environment, binds the native functions to a fresh executor, runs it under a
 * step and time guard and reads ResultString. Scripts reach the profile through the Values
 * pointer, which is set for the run, and share variables through the mutex-guarded
 * TProfileGlobalVars.
 */
#include "desktop/engine/unitProfileActions.h"

#include <memory>

#include "base/unitOptionsList.h"
#include "base/unitStrUtils.h"
#include "desktop/engine/unitTemplateExpressions.h"
#include "desktop/engine/unitTmlRoutines.h"
#include "platform/rtl/CodePage.h"
#include "platform/script/PascalScript.h"

namespace {

// Each declaration needs a handler registered under its upper-case name in RunProfileScript, which
// reads the arguments by position; a changed parameter order must be changed there too.
const char* const kDeclarations[] = {
    "procedure SetVar(FieldName, FieldValue: string);",
    "function GetVar(FieldName: string): string;",
    "function GetValue(FieldName: string): WideString;",
    "function GetInt(FieldName: string): integer;",
    "function GetBool(FieldName: string): boolean;",
    "function Replace(Str, FromStr, ToStr: string): string;",
    "function FieldsCount(Str: string; Separator: char): integer;",
    "function GetField(Str: string; Num: integer; Separator: char): string;",
    // One declaration over two lines: the parentheses tell clang so.
    ("function ReplaceByTemplate(InputStr, InputTml, OutputTml: string; CaseSensitive: boolean): "
     "string;"),
};

// The action API never changes, so its declarations are built once and the
// programs compiled against them are kept by their text.
struct TActionShared {
    std::shared_ptr<TPSEnv> Env;
    bool Declared = false;
    TPSProgramCache Programs{256};
};

TActionShared& Shared() {
    // The static initializer runs once even when threads race for it, and the object is never
    // deleted, so it stays usable during process shutdown. The ok chain stops at the first failed
    // declaration and leaves Declared false, which makes OnUses refuse the SYSTEM unit.
    static TActionShared* s = [] {
        auto* sh = new TActionShared;
        sh->Env = std::make_shared<TPSEnv>();
        sh->Env->Parent = PSBuiltinEnv();
        TPSCompiler c(sh->Env);
        bool ok = c.AddVariable("ResultString", "WideString");
        for (const char* d : kDeclarations) ok = ok && c.AddFunction(d);
        ok = ok && PSDeclareStdClasses(c) && PSDeclareClassesLibrary(c, false);
        sh->Declared = ok;
        return sh;
    }();
    return *s;
}

bool IsProfileAction(const std::u16string& W) {
    // A plain, case-sensitive substring search: the two words may stand anywhere and in either
    // order, while "BEGIN" does not count.
    return W.find(u"begin") != std::u16string::npos && W.find(u"end.") != std::u16string::npos;
}

}  // namespace

TProfileGlobalVars& TProfileGlobalVars::Instance() {
    static TProfileGlobalVars store;
    return store;
}

void TProfileGlobalVars::SetVar(const std::string& Name, const std::string& Value) {
    std::lock_guard<std::mutex> g(FLock);
    int i = FList.IndexOfName(Name);
    if (i < 0) {
        FList.Add(Name + "=" + Value);
        // New names go to the end, so index 0 is the oldest: adding a 101st entry drops it.
        // Overwriting keeps an entry's place and does not make it younger.
        if (FList.Count() > MaxEntries) FList.Delete(0);
    } else if (Value.empty()) {
        // Setting an existing variable to an empty value removes it; GetVar then returns the same
        // empty string as before, but the slot is free.
        FList.Delete(i);
    } else {
        FList.Put(i, Name + "=" + Value);
    }
}

std::string TProfileGlobalVars::GetVar(const std::string& Name) {
    std::lock_guard<std::mutex> g(FLock);
    int i = FList.IndexOfName(Name);
    return i < 0 ? std::string() : FList.ValueFromIndex(i);
}

std::string ReplaceByTemplate(const std::string& InputStr, const std::string& InputTml,
                              const std::string& OutputTml, bool CaseSensitive) {
    try {
        TOptionsList vars;
        if (CaseSensitive) {
            if (ExtractVarsByTemplate(InputStr, InputStr, InputTml, vars, 1) >= 0)
                return InsertVarsByTemplate(OutputTml, vars, true);
            return std::string();
        }
        // Ignoring case needs both the text and the template lowered; the original text is passed
        // along as well. A negative result means no match, and that, like an exception, ends in
        // the empty string.
        if (ExtractVarsByTemplate(InputStr, LocaleLowerCase(InputStr), LowerTemplateText(InputTml),
                                  vars, 1) >= 0)
            return InsertVarsByTemplate(OutputTml, vars, true);
    } catch (const std::exception&) {}
    return std::string();
}

std::string TProfileAction::RunProfileScript(const TOptionsList* AValues,
                                             const std::string& Script) {
    // 10000 bytes still run, 10001 do not. SubstituteProfileValue puts this message in place of
    // the text like any other result.
    if (Script.size() > MaxScriptLength) return "Script is too long";
    Values = AValues;
    StepCount = 0;
    // The clock starts before compilation, so compile time counts towards MaxMilliseconds.
    StartTick = std::chrono::steady_clock::now();

    TActionShared& sh = Shared();
    TPSCompiler compiler(sh.Env);
    compiler.OnUses = [&sh](TPSCompiler&, const std::string& unit) {
        return unit == "SYSTEM" && sh.Declared;
    };
    // Programs are cached by script text, so a repeated action skips compilation; a null program
    // means that the script did not compile.
    std::shared_ptr<const TPSProgram> program = sh.Programs.Get(compiler, Script);
    if (!program) return std::string();

    TPSExec exec;
    // These bindings are the run-time side of the classes declared in Shared() and must be kept in
    // step with them, including the false argument.
    PSBindStdClasses(exec);
    PSBindClassesLibrary(exec, false);
    exec.RegisterFunctionName("SETVAR", [](TPSCallArgs& a) {
        try {
            TProfileGlobalVars::Instance().SetVar(a.Str(0), a.Str(1));
        } catch (const std::exception&) {}
    });
    exec.RegisterFunctionName("GETVAR", [](TPSCallArgs& a) {
        std::string v;
        try {
            v = TProfileGlobalVars::Instance().GetVar(a.Str(0));
        } catch (const std::exception&) {}
        a.SetResult(v);
    });
    exec.RegisterFunctionName("GETVALUE", [this](TPSCallArgs& a) {
        std::u16string v;
        try {
            if (Values) v = UTF8ToWideString(Values->Items(a.Str(0)));
        } catch (const std::exception&) {}
        a.SetResult(v);
    });
    exec.RegisterFunctionName("GETINT", [this](TPSCallArgs& a) {
        int32_t n = -1;
        // A missing list or a value that is no number reads as -1, which a script cannot tell from
        // a stored "-1". The reset covers a failed conversion that has altered n.
        if (!Values || !TryStrToInt(Values->Items(a.Str(0)), n)) n = -1;
        a.SetResult(static_cast<int64_t>(n));
    });
    exec.RegisterFunctionName("GETBOOL", [this](TPSCallArgs& a) {
        // Only the exact upper-case text "TRUE" counts as true; "True" or "1" gives false.
        a.SetResult(Values && Values->Items(a.Str(0)) == "TRUE");
    });
    exec.RegisterFunctionName("REPLACE", [](TPSCallArgs& a) {
        a.SetResult(ReplaceString(a.Str(0), a.Str(1), a.Str(2)));
    });
    exec.RegisterFunctionName("FIELDSCOUNT", [](TPSCallArgs& a) {
        a.SetResult(static_cast<int64_t>(FieldsCount(a.Str(0), a.Char(1))));
    });
    exec.RegisterFunctionName("GETFIELD", [](TPSCallArgs& a) {
        a.SetResult(GetField(a.Str(0), static_cast<int>(a.Int(1)), a.Char(2)));
    });
    exec.RegisterFunctionName("REPLACEBYTEMPLATE", [](TPSCallArgs& a) {
        a.SetResult(ReplaceByTemplate(a.Str(0), a.Str(1), a.Str(2), a.Bool(3)));
    });
    exec.OnStep = [this](TPSExec&) {
        ++StepCount;
        if (StepCount > MaxSteps) return false;
        // The clock is read only on every 1024th step (1024, 2048 and so on) to keep the guard
        // cheap. It is checked between steps, so a long native call is not interrupted midway.
        if ((StepCount & 1023) == 0 && std::chrono::steady_clock::now() - StartTick >
                                           std::chrono::milliseconds(MaxMilliseconds))
            return false;
        return true;
    };
    if (!exec.LoadProgram(program)) return std::string();
    exec.RunScript();
    // ResultString is read however the run ended, so a stopped script still yields what it had
    // assigned so far. Characters outside the system code page do not survive this conversion.
    std::string result = WideToMultiByte(exec.GetWideString("ResultString"), CP_ACP);
    // The list belongs to the caller and may be gone after the return.
    Values = nullptr;
    return result;
}

void SubstituteProfileValue(const TOptionsList& Values, char Delimiter, std::string& Text,
                            const std::string& Prefix) {
    const std::u16string w = UTF8ToWideString(Text);
    if (IsProfileAction(w)) {
        try {
            TProfileAction action;
            std::string r = action.RunProfileScript(&Values, WideToMultiByte(w, CP_ACP));
            // Text is assigned only after the run, so an exception leaves it as it was, whereas a
            // script that does not compile makes it empty. Delimiter and Prefix play no part for
            // actions.
            Text = WideStringToUTF8(MultiByteToWide(r, CP_ACP));
        } catch (const std::exception&) {}
        return;
    }
    EvaluateTemplateExpressions(Values, Delimiter, Text, Prefix);
}

void SubstituteProfileValue(const TOptionsList& Values, char Delimiter, std::string& Text,
                            const std::string& Prefix, const std::string& AppendedValue) {
    SubstituteProfileValue(Values, Delimiter, Text, Prefix);
    // The value is appended even when the action produced nothing; the result is then
    // AppendedValue alone.
    Text += AppendedValue;
}
