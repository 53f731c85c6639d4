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
  std::string Output; // what the script wrote through WriteLn and Write
};

struct TPSRunOptions {
  bool WithStreams = true;
  // Extra declarations and bindings of the host, called inside the uses
  // handler for "SYSTEM" and before loading.
  std::function<bool(TPSCompiler &)> Declare;
  std::function<void(TPSExec &)> Bind;
  std::function<bool(TPSExec &)> OnStep;
  // When set, written text goes here as it is written instead of to Output.
  std::function<void(const std::string &)> OnOutput;
};

// Compiles and runs a program with the standard classes, the classes
// library, the date and time routines and "procedure WriteLn(const S:
// string);" / "procedure Write(const S: string);" collecting output.
TPSRunResult PSRunProgram(const std::string &text, const TPSRunOptions &options = {});
