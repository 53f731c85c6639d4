/*
 * Compiles a script's text and runs it in one call, gathering what happened in a single result.
 * Each stage starts only if the one before it succeeded: compile, load, run. The compiler's
 * messages are kept even when compilation fails. Through the options a caller can add declarations
 * for the compiler and the matching bindings for the executor.
 */
#include "platform/script/PascalScript.h"

TPSRunResult PSRunProgram(const std::string& text, const TPSRunOptions& options) {
    TPSRunResult r;
    TPSCompiler comp;
    comp.OnUses = [&](TPSCompiler& c, const std::string& unit) {
        if (unit != "SYSTEM") return false;
        if (!PSDeclareStdClasses(c) || !PSDeclareClassesLibrary(c, options.WithStreams) ||
            !PSDeclareDateTimeLibrary(c))
            return false;
        if (!c.AddFunction("procedure WriteLn(const S: string);") ||
            !c.AddFunction("procedure Write(const S: string);"))
            return false;
        return !options.Declare || options.Declare(c);
    };
    r.Compiled = comp.Compile(text);
    r.Messages = comp.Messages();
    if (!r.Compiled) return r;
    TPSExec exec;
    // Both output handlers keep a copy of this closure, but it refers to r and options, so no copy
    // may outlive this call.
    auto out = [&r, &options](const std::string& s) {
        if (options.OnOutput)
            options.OnOutput(s);
        else
            r.Output += s;
    };
    exec.RegisterFunctionName("WriteLn", [out](TPSCallArgs& a) { out(a.Str(0) + "\n"); });
    exec.RegisterFunctionName("Write", [out](TPSCallArgs& a) { out(a.Str(0)); });
    if (options.Bind) options.Bind(exec);
    if (options.OnStep) exec.OnStep = options.OnStep;
    r.Loaded = exec.LoadProgram(comp.Program());
    if (!r.Loaded) {
        r.LoadError = exec.LastError();
        return r;
    }
    exec.RunScript();
    r.Status = exec.ExitStatus();
    r.ExceptionCode = exec.ExceptionCode();
    r.ExceptionText = exec.ExceptionString();
    r.ExceptionPos = exec.ExceptionPos();
    r.ExceptionRow = exec.ExceptionRow();
    r.ExceptionCol = exec.ExceptionCol();
    return r;
}
