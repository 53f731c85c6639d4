// The Pascal Script run time: loads a compiled program, binds its host
// routines and classes, runs it and reports how the run ended.
//
// One TPSExec runs one program at a time in the calling thread; several
// TPSExec objects may run (the same or different programs) in parallel, and
// a host routine may start another TPSExec from inside a run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/script/ScriptTypes.h"

class TPSProgram;
struct TPSRunCtx;

// Run-time bindings of one script class, found by the class's name.
class TPSRuntimeClass {
public:
    void RegisterMethod(const std::string& name, TPSMethodHandler handler);
    void RegisterConstructor(const std::string& name, TPSConstructorHandler handler);
    void RegisterDestructor(TPSDestructorHandler handler);
    // Either accessor may be empty for read-only or write-only properties.
    void RegisterProperty(const std::string& name, TPSMethodHandler getter,
                          TPSMethodHandler setter);
    void RegisterInstanceCheck(TPSInstanceCheck check);

    // Typed conveniences: the instance arrives as T*.
    template <class T, class F>
    void Method(const std::string& name, F f) {
        RegisterMethod(name, [f](void* self, TPSCallArgs& a) { f(static_cast<T*>(self), a); });
    }
    template <class T, class G>
    void PropertyR(const std::string& name, G g) {
        RegisterProperty(
            name, [g](void* self, TPSCallArgs& a) { g(static_cast<T*>(self), a); }, nullptr);
    }
    template <class T, class G, class S>
    void PropertyRW(const std::string& name, G g, S s) {
        RegisterProperty(
            name, [g](void* self, TPSCallArgs& a) { g(static_cast<T*>(self), a); },
            [s](void* self, TPSCallArgs& a) { s(static_cast<T*>(self), a); });
    }
    // Deletes instances as T and answers "is" with dynamic_cast from Root.
    template <class T, class Root>
    void Typed() {
        RegisterDestructor([](void* self) { delete static_cast<T*>(self); });
        RegisterInstanceCheck(
            [](void* self) { return dynamic_cast<T*>(static_cast<Root*>(self)) != nullptr; });
    }

    std::map<std::string, TPSMethodHandler> Methods;  // upper-case names
    std::map<std::string, TPSConstructorHandler> Constructors;
    std::map<std::string, std::pair<TPSMethodHandler, TPSMethodHandler>> Properties;
    TPSDestructorHandler Destructor;
    TPSInstanceCheck InstanceCheck;
    std::string ParentName;
};

enum class TPSExitStatus { NotRun, Normal, Stopped, Exception };

class TPSExec {
public:
    TPSExec();
    ~TPSExec();
    TPSExec(const TPSExec&) = delete;
    TPSExec& operator=(const TPSExec&) = delete;

    // --- bindings (before LoadProgram) ---
    // Binds a declared host routine by name; wins over a handler given with
    // the declaration.
    void RegisterFunctionName(const std::string& name, TPSHandler handler);
    // Bindings for a class declared to the compiler under the same name. A
    // method or property without a binding of its own is looked up in the
    // bindings of parentName and its parents.
    TPSRuntimeClass& RegisterClass(const std::string& name, const std::string& parentName = {});
    // Called before every statement and loop turn; returning false stops the run.
    std::function<bool(TPSExec&)> OnStep;

    // --- loading ---
    // Binds every host routine, method and property the program uses; false
    // (with LastError) when one has no binding. Global variables start empty.
    bool LoadProgram(std::shared_ptr<const TPSProgram> program);
    const std::string& LastError() const { return FLastError; }

    // --- global variables (after LoadProgram) ---
    bool HasVar(const std::string& name) const;
    TPSValue* GetVarRef(const std::string& name);
    bool SetVar(const std::string& name, const TPSValue& v);
    bool SetString(const std::string& name, const std::string& v);
    bool SetWideString(const std::string& name, const std::u16string& v);
    bool SetInteger(const std::string& name, int64_t v);
    // Binds a class-typed variable to a host object: the script works on the
    // object itself, so the host sees every change. The object must outlive the run.
    bool SetObject(const std::string& name, void* obj);
    std::string GetString(const std::string& name) const;
    std::u16string GetWideString(const std::string& name) const;
    int64_t GetInteger(const std::string& name) const;

    // --- running ---
    // Runs the main program. True when it ended normally.
    bool RunScript();
    // Calls a routine of the script by name with the given arguments (after a
    // RunScript, or without one: globals then hold their starting values).
    bool CallFunction(const std::string& name, std::vector<TPSValue> args,
                      TPSValue* result = nullptr);

    TPSExitStatus ExitStatus() const { return FExitStatus; }
    TPSError ExceptionCode() const { return FExceptionCode; }
    const std::string& ExceptionString() const { return FExceptionText; }
    int ExceptionPos() const { return FExceptionPos; }  // byte offset, -1 when unknown
    int ExceptionRow() const;                           // from 1
    int ExceptionCol() const;                           // from 1
    // "Exception: Division by zero at 3:10" style summary of the last run.
    std::string ExitMessage() const;

    // Ends at the next step (may be called from a host routine or the step callback).
    void Stop();
    // How deep script routines may call each other before the run fails with
    // erOutOfStackRange (the native stack is watched as well).
    int MaxCallDepth = 2000;

    // Frees objects a script created and did not free (called when another
    // program is loaded and when the run time is destroyed). Free in a script
    // frees only objects the script created; the host's objects stay the host's.
    void FreeScriptObjects();

    // --- used by the compiled nodes ---
    const TPSHandler& ExternalHandler(int index) const { return *FExternals[index]; }
    const TPSMethodHandler& MethodHandler(int index) const { return *FMethods[index]; }
    const TPSConstructorHandler& ConstructorHandler(int index) const {
        return *FConstructors[index];
    }
    const TPSMethodHandler* PropertyGetter(int index) const { return FGetters[index]; }
    const TPSMethodHandler* PropertySetter(int index) const { return FSetters[index]; }
    void TrackObject(void* obj, const TPSClassDecl* cls);
    void FreeObject(void* obj, const TPSClassDecl* cls, int pos);
    bool IsInstanceOf(void* obj, const TPSClassDecl* objClass, const TPSClassDecl* cls) const;
    bool StepCallback() {
        if (FStopRequested) return false;
        if (OnStep && !OnStep(*this)) {
            FStopRequested = true;
            return false;
        }
        return true;
    }
    const TPSProgram* Program() const { return FProgram.get(); }

private:
    std::map<std::string, TPSHandler> FFunctions;
    std::map<std::string, std::unique_ptr<TPSRuntimeClass>> FClasses;
    std::shared_ptr<const TPSProgram> FProgram;
    std::vector<const TPSHandler*> FExternals;
    std::vector<const TPSMethodHandler*> FMethods;
    std::vector<const TPSConstructorHandler*> FConstructors;
    std::vector<const TPSMethodHandler*> FGetters, FSetters;
    std::vector<TPSValue> FGlobals;
    std::map<void*, const TPSClassDecl*> FOwnedObjects;
    std::string FLastError;
    TPSExitStatus FExitStatus = TPSExitStatus::NotRun;
    TPSError FExceptionCode = erNoError;
    std::string FExceptionText;
    int FExceptionPos = -1;
    bool FStopRequested = false;
    bool FRunning = false;
    TPSRunCtx* FCtx = nullptr;

    const TPSRuntimeClass* FindRuntimeClass(const std::string& name) const;
    // The binding of a member in the run-time class of that name or its parents.
    template <class M, class F>
    auto FindMember(const std::string& className, F pick) const -> const M*;
    int FindGlobal(const std::string& name) const;
    bool Execute(const std::function<void(TPSRunCtx&)>& body);
    friend struct TPSRunCtx;
};
