// The template processor's "Script" extension: runs a Pascal Script program
// over a node's text before its references are expanded. The program sees the
// text as TemplateText and the processor's variables as VarsList; what it
// leaves in TemplateText becomes the node's text.
#pragma once

#include <memory>
#include <string>

#include "desktop/engine/unitTmlProcessor.h"
#include "platform/script/PascalScript.h"

class TOptionsList;
class TMultiOptions;
class TStringList;

// A pair of import hooks: the compile-time hook declares names by header
// strings, the run-time hook binds them in a run time. Registering a hook
// that is already registered changes nothing.
using TTmlCompileHook = bool (*)(TPSCompiler& Compiler);
using TTmlRunHook = void (*)(TPSExec& Exec);
void RegisterTmlScriptImport(TTmlCompileHook CompileHook, TTmlRunHook RunHook);

// Declares everything a template script may name (the script library, the
// data classes, the extension's routines, every registered import group and
// the variables TemplateText and VarsList) when UnitName is "SYSTEM"; any
// other unit answers false. The extensions make these declarations once per
// set of import groups and share them, so a template's compile parses only
// its own text.
bool DeclareScriptAPI(TPSCompiler& Compiler, const std::string& UnitName);

// Registers the "Script" extension with the processor's registry (once).
void RegisterTmlScriptExtension();

// The run control of the template run whose script the calling thread is
// executing; nullptr outside a script run. Routines that wait (downloads)
// poll it so that cancelling a run also ends what its scripts wait for.
TTmlRunControl* CurrentTmlRunControl();

// The data classes TOptionsList and TMultiOptions as scripts see them,
// declared with their bindings.
bool DeclareTmlDataClasses(TPSCompiler& Compiler);

// Objects travel to and from scripts as pointers to their root class
// (TStrings for string lists, TStream for streams, TPersistObjList for
// TMultiOptions). A script can cast any object to any class, so every object
// that comes back is checked: these raise EInvalidCast for an object of
// another class, and give nullptr for nil.
void* ScriptObject(TStrings* List);
void* ScriptObject(TStream* Stream);
void* ScriptObject(TMultiOptions* Sections);
TStrings* ScriptStrings(void* Obj);
TStringList* ScriptStringList(void* Obj);
TOptionsList* ScriptOptionsList(void* Obj);
TMultiOptions* ScriptMultiOptions(void* Obj);
TStream* ScriptStream(void* Obj);

class TTmlScriptExtention : public TTmlProcessorExtention {
public:
    explicit TTmlScriptExtention(TTmlProcessor* AOwner);
    ~TTmlScriptExtention() override;
    void Process(TTmlProcessorExtensionParams& AParams) override { RunScript(AParams); }
    static std::string GetName() { return "Script"; }
    void RunScript(TTmlProcessorExtensionParams& AParams);

    TTmlProcessor* Owner;                            // not owned
    TTmlProcessorExtensionParams* Params = nullptr;  // valid during RunScript

    // Longest script text that is compiled.
    static constexpr size_t MaxScriptLength = 70000;

    // Declarations and compiled programs, shared by instances (defined in
    // the unit).
    struct TShared;

private:
    std::shared_ptr<TShared> FShared;  // declarations and compiled programs
    std::unique_ptr<TPSCompiler> Compiler;
    std::unique_ptr<TPSExec> Executer;

    void BindRoutines();
    std::string ResolvePath(const std::string& Name) const;
    TDataListItem* Resolve(const std::string& Name) const;
};
