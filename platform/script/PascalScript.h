// The Pascal Script interpreter: one include for hosts.
//
//   TPSCompiler comp;                      // declarations + Compile(text)
//   comp.OnUses = [](TPSCompiler &c, const std::string &unit) {
//     if (unit != "SYSTEM") return false;
//     PSDeclareStdClasses(c);
//     return c.AddFunction("procedure Say(const S: string);");
//   };
//   comp.Compile(text);
//   TPSExec exec;                          // bindings + LoadProgram + RunScript
//   exec.RegisterFunctionName("Say", [](TPSCallArgs &a) { puts(a.Str(0).c_str()); });
//   exec.LoadProgram(comp.Program());
//   exec.RunScript();
//
// The language: "program"/"uses" headers; var, const (plain and typed), type
// sections; procedures and functions with value, const, var and out
// parameters, Result and the function name, nesting, recursion and forward
// declarations; if, case (ordinal and string), for to/downto, while, repeat,
// break, continue, exit, try..except (with "on E: Class do" and "else"),
// try..finally, raise and RaiseException; the integer types, Boolean, Char,
// WideChar, string, WideString, Single/Double/Extended/TDateTime,
// enumerations, sets, static and dynamic arrays, open array and "array of
// const" parameters, records, host classes. Not supported: "with", goto,
// pointers, Variant, procedural types, classes declared by scripts and
// overloading of script routines.
//
// Limits a script cannot pass: 1,000,000 elements in a static array, 16
// million in a dynamic one, 1 GB in a string, TPSExec::MaxCallDepth nested
// calls (the native stack is watched too); past them the run ends with an
// exception instead of exhausting the process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/script/ScriptCache.h"
#include "platform/script/ScriptCompiler.h"
#include "platform/script/ScriptExec.h"
#include "platform/script/ScriptLibrary.h"
#include "platform/script/ScriptTypes.h"

struct TPSRunResult {
    bool Compiled = false;
    bool Loaded = false;
    std::vector<TPSCompilerMessage> Messages;
    std::string LoadError;
    TPSExitStatus Status = TPSExitStatus::NotRun;
    TPSError ExceptionCode = erNoError;
    std::string ExceptionText;
    int ExceptionPos = -1, ExceptionRow = 0, ExceptionCol = 0;
    std::string Output;  // what the script wrote through WriteLn and Write
};

struct TPSRunOptions {
    bool WithStreams = true;
    // Extra declarations and bindings of the host, called inside the uses
    // handler for "SYSTEM" and before loading.
    std::function<bool(TPSCompiler&)> Declare;
    std::function<void(TPSExec&)> Bind;
    std::function<bool(TPSExec&)> OnStep;
    // When set, written text goes here as it is written instead of to Output.
    std::function<void(const std::string&)> OnOutput;
};

// Compiles and runs a program with the standard classes, the classes
// library, the date and time routines and "procedure WriteLn(const S:
// string);" / "procedure Write(const S: string);" collecting output.
TPSRunResult PSRunProgram(const std::string& text, const TPSRunOptions& options = {});
