// The program's classes and routines offered to template scripts, in import
// groups (each a compile-time and a run-time hook registered with
// RegisterTmlScriptImport): named host objects shared by all scripts, masks,
// XML, issue constants and web routines, string utilities, error texts,
// regular expressions, template routines and the domain routine.
#pragma once

#include <string>

class TStringList;
class TOptionsList;
class TMultiOptions;
class TStream;

// Registers the "Script" extension and every group after the data classes,
// in their order (once; later calls do nothing). Called at the start-up of
// the check thread's unit.
void RegisterTmlScriptAPI();

// The external object registry: objects by name (without regard to case),
// shared by every script of every processor and thread until the program
// ends. Get* answer the object only when it is of exactly that class.
namespace ExternalObjects {
TStringList* GetStringList(const std::string& Name);
TOptionsList* GetOptionsList(const std::string& Name);
TMultiOptions* GetMultiOptions(const std::string& Name);
TStream* GetMemoryStream(const std::string& Name);
TStringList* AddStringList(const std::string& Name);
TOptionsList* AddOptionsList(const std::string& Name);
TMultiOptions* AddMultiOptions(const std::string& Name);
// A stream of the script library's own memory stream class.
TStream* AddMemoryStream(const std::string& Name);
void DelStringList(const std::string& Name);
void DelOptionsList(const std::string& Name);
void DelMultiOptions(const std::string& Name);
void DelMemoryStream(const std::string& Name);
// Frees every object (the end of the program; tests).
void Clear();
}  // namespace ExternalObjects

// Text routines of the string-utilities group that are the API's own.
int WideCharOrd(const std::u16string& aStr, int Position);
char ExtractAnsiChar(const std::u16string& aStr, int Position);
// Whether the regular expression matches somewhere in the input; false for
// an invalid expression. An expression that runs into the matching limits
// raises ERegExprLimit, which the running script reports.
bool ExecRegExpr(const std::string& ARegExpr, const std::string& AInputStr);
