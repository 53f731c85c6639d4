/*
 * Binds a compiled script program to its host handlers, keeps its global variables, runs it and
 * records how the run ended. LoadProgram resolves the routines, methods, constructors and
 * properties the program lists into tables of pointers, in the order of the program's own lists,
 * so an index means the same entry in both. RunScript and CallFunction both go through Execute,
 * which lends the globals to a run context and turns C++ exceptions into an exit status, code,
 * text and position. Handlers have to be registered before LoadProgram to be found by it. Globals
 * keep their values from one run to the next until another load. Objects passed to TrackObject
 * belong to the run time until FreeObject or FreeScriptObjects destroys them.
 */
#include "platform/script/ScriptExec.h"

#include "platform/script/ScriptBuiltins.h"
#include "platform/script/ScriptCompiler.h"
#include "platform/script/ScriptNodes.h"

// ---------------------------------------------------------------------------
// TPSRuntimeClass
// ---------------------------------------------------------------------------

void TPSRuntimeClass::RegisterMethod(const std::string& name, TPSMethodHandler handler) {
    // Keys are upper-cased here and again at lookup, so case does not matter. Registering a name
    // twice keeps the last handler.
    Methods[PSUpper(name)] = std::move(handler);
}

void TPSRuntimeClass::RegisterConstructor(const std::string& name, TPSConstructorHandler handler) {
    Constructors[PSUpper(name)] = std::move(handler);
}

void TPSRuntimeClass::RegisterDestructor(TPSDestructorHandler handler) {
    Destructor = std::move(handler);
}

void TPSRuntimeClass::RegisterProperty(const std::string& name, TPSMethodHandler getter,
                                       TPSMethodHandler setter) {
    // Both accessors are replaced as a pair: a second call for the same name that gives only a
    // setter drops the getter stored before.
    Properties[PSUpper(name)] = {std::move(getter), std::move(setter)};
}

void TPSRuntimeClass::RegisterInstanceCheck(TPSInstanceCheck check) {
    InstanceCheck = std::move(check);
}

// ---------------------------------------------------------------------------
// TPSExec
// ---------------------------------------------------------------------------

TPSExec::TPSExec() = default;

// The body runs before the members are destroyed, so the destructor handlers held in FClasses can
// still be found and called.
TPSExec::~TPSExec() {
    FreeScriptObjects();
}

void TPSExec::RegisterFunctionName(const std::string& name, TPSHandler handler) {
    FFunctions[PSUpper(name)] = std::move(handler);
}

// Can be called again for the same class to add bindings: the existing entry is returned, and an
// empty parentName leaves the parent set earlier. The entry lives behind a unique_ptr, so the
// reference stays good while other classes are added.
TPSRuntimeClass& TPSExec::RegisterClass(const std::string& name, const std::string& parentName) {
    auto& slot = FClasses[PSUpper(name)];
    if (!slot) slot = std::make_unique<TPSRuntimeClass>();
    if (!parentName.empty()) slot->ParentName = parentName;
    return *slot;
}

// Asks pick about the named class, then about each ParentName in turn, until it returns a pointer.
// With TChild naming TBase as parent, a member bound only in TBase is found on the second turn. A
// name that has no run-time class ends the search with null.
template <class M, class F>
auto TPSExec::FindMember(const std::string& className, F pick) const -> const M* {
    std::string name = className;
    // a bounded walk: a cycle of parent names must not hang the load
    for (int k = 0; k < 64 && !name.empty(); ++k) {
        const TPSRuntimeClass* rc = FindRuntimeClass(name);
        if (!rc) return nullptr;
        if (const M* m = pick(*rc)) return m;
        name = rc->ParentName;
    }
    return nullptr;
}

const TPSRuntimeClass* TPSExec::FindRuntimeClass(const std::string& name) const {
    auto it = FClasses.find(PSUpper(name));
    return it == FClasses.end() ? nullptr : it->second.get();
}

// On failure no program is loaded and LastError names the first import that could not be bound.
bool TPSExec::LoadProgram(std::shared_ptr<const TPSProgram> program) {
    FLastError.clear();
    // A running program reads the very tables and globals that are cleared below.
    if (FRunning) {
        FLastError = "Cannot load a program while one runs";
        return false;
    }
    // Goes before the old program is dropped: finding the destructors reads class declarations
    // that the program may be keeping alive.
    FreeScriptObjects();
    FProgram.reset();
    FExternals.clear();
    FMethods.clear();
    FConstructors.clear();
    FGetters.clear();
    FSetters.clear();
    FGlobals.clear();
    FExitStatus = TPSExitStatus::NotRun;
    if (!program) {
        FLastError = "No program";
        return false;
    }
    for (const TPSExternalDecl* d : program->Externals) {
        // A handler registered by name is tried before the one in the declaration. The table
        // stores the address of the map entry, which std::map keeps in place when other names are
        // added later.
        auto it = FFunctions.find(PSUpper(d->Name));
        if (it != FFunctions.end())
            FExternals.push_back(&it->second);
        else if (d->Handler)
            FExternals.push_back(&d->Handler);
        else {
            FLastError = "Cannot import " + d->Name;
            return false;
        }
    }
    for (const TPSMethodDecl* m : program->Methods) {
        std::string mu = PSUpper(m->Name);
        const TPSMethodHandler* h =
            FindMember<TPSMethodHandler>(m->Owner->Name, [&mu](const TPSRuntimeClass& rc) {
                auto it = rc.Methods.find(mu);
                return it != rc.Methods.end() ? &it->second : nullptr;
            });
        if (!h && m->Handler) h = &m->Handler;
        if (!h) {
            FLastError = "Cannot import " + m->Owner->Name + "." + m->Name;
            return false;
        }
        FMethods.push_back(h);
    }
    for (auto& [cls, m] : program->Constructors) {
        const TPSConstructorHandler* h = nullptr;
        // Exception classes need no host constructor. They still get a null entry below, because
        // leaving one out would shift the index of every constructor after it.
        if (!cls->IsException) {
            for (const TPSClassDecl* c = cls; c && !h; c = c->Parent) {
                if (const TPSRuntimeClass* rc = FindRuntimeClass(c->Name)) {
                    auto it = rc->Constructors.find(PSUpper(m->Name));
                    // Only a binding registered for the class being created counts. One found on a
                    // parent is not used, so a derived class needs its own constructor binding.
                    if (it != rc->Constructors.end() && c == cls) h = &it->second;
                }
                if (c == m->Owner) break;
            }
            // The declaration's handler is taken only when the class itself declares the
            // constructor, not when it inherits it.
            if (!h && m->Constructor && cls == m->Owner) h = &m->Constructor;
            if (!h) {
                FLastError = "Cannot import " + cls->Name + "." + m->Name;
                return false;
            }
        }
        FConstructors.push_back(h);
    }
    for (const TPSPropertyDecl* p : program->Properties) {
        std::string pu = PSUpper(p->Name);
        // Getter and setter are searched separately, and an empty accessor counts as not found. A
        // class may thus bind its own getter while the setter comes from a parent.
        const TPSMethodHandler* g =
            FindMember<TPSMethodHandler>(p->Owner->Name, [&pu](const TPSRuntimeClass& rc) {
                auto it = rc.Properties.find(pu);
                return it != rc.Properties.end() && it->second.first ? &it->second.first : nullptr;
            });
        const TPSMethodHandler* s =
            FindMember<TPSMethodHandler>(p->Owner->Name, [&pu](const TPSRuntimeClass& rc) {
                auto it = rc.Properties.find(pu);
                return it != rc.Properties.end() && it->second.second ? &it->second.second
                                                                      : nullptr;
            });
        if (!g && p->Getter) g = &p->Getter;
        if (!s && p->Setter) s = &p->Setter;
        // Only an accessor the declaration allows is required. For a read-only property the setter
        // entry may stay null, which is why PropertySetter returns a pointer.
        if ((p->CanRead && !g) || (p->CanWrite && !s)) {
            FLastError = "Cannot import " + p->Owner->Name + "." + p->Name;
            return false;
        }
        FGetters.push_back(g);
        FSetters.push_back(s);
    }
    FGlobals.reserve(program->Globals.size());
    // One value per program global in the same order, so an index from FindGlobal serves both
    // lists.
    for (auto& g : program->Globals) FGlobals.push_back(PSDefaultValue(g.Type));
    // Assigned last, so a load that fails halfway leaves FProgram null and Execute refuses to run.
    FProgram = std::move(program);
    return true;
}

// Returns the index of the variable, or -1 when it is unknown or no program is loaded. Callers
// must check for -1 before they touch FProgram or FGlobals.
int TPSExec::FindGlobal(const std::string& name) const {
    if (!FProgram) return -1;
    std::string u = PSUpper(name);
    // host variables first: the script cannot hide them from the host
    for (size_t k = 0; k < FProgram->Globals.size(); ++k)
        if (FProgram->Globals[k].Host && FProgram->Globals[k].Upper == u)
            return static_cast<int>(k);
    for (size_t k = 0; k < FProgram->Globals.size(); ++k)
        if (FProgram->Globals[k].Upper == u) return static_cast<int>(k);
    return -1;
}

bool TPSExec::HasVar(const std::string& name) const {
    return FindGlobal(name) >= 0;
}

// The pointer leads straight into FGlobals, so it is valid only until the next LoadProgram, and
// writes through it bypass the copying and wrapping done by SetVar.
TPSValue* TPSExec::GetVarRef(const std::string& name) {
    int k = FindGlobal(name);
    return k < 0 ? nullptr : &FGlobals[static_cast<size_t>(k)];
}

bool TPSExec::SetVar(const std::string& name, const TPSValue& v) {
    int k = FindGlobal(name);
    if (k < 0) return false;
    const TPSType* t = FProgram->Globals[static_cast<size_t>(k)].Type;
    // The value is copied for the variable's declared type, and an ordinal is then wrapped to that
    // type, so the script does not meet a number its type cannot hold.
    TPSValue c = PSCopyValue(v, t);
    if (PSIsOrdinal(t->bt)) c.i = PSWrapInt(c.i, t->bt);
    FGlobals[static_cast<size_t>(k)] = std::move(c);
    return true;
}

namespace {
// The index is tested first, so a null program is fine here: FindGlobal gives -1 in that case.
bool IsType(const TPSProgram* p, int k, TPSBaseType bt) {
    return k >= 0 && p->Globals[static_cast<size_t>(k)].Type->bt == bt;
}
}  // namespace

// Accepts string and wide string variables, converting for the latter. For a variable of another
// type it changes nothing and returns false.
bool TPSExec::SetString(const std::string& name, const std::string& v) {
    int k = FindGlobal(name);
    if (IsType(FProgram.get(), k, TPSBaseType::String)) {
        FGlobals[static_cast<size_t>(k)].s = v;
        return true;
    }
    if (IsType(FProgram.get(), k, TPSBaseType::WString)) {
        TPSValue x = TPSValue::Str(v);
        PSConvert(x, PSStd().String, FProgram->Globals[static_cast<size_t>(k)].Type);
        FGlobals[static_cast<size_t>(k)].w = std::move(x.w);
        return true;
    }
    return false;
}

bool TPSExec::SetWideString(const std::string& name, const std::u16string& v) {
    int k = FindGlobal(name);
    if (!IsType(FProgram.get(), k, TPSBaseType::WString)) return false;
    FGlobals[static_cast<size_t>(k)].w = v;
    return true;
}

bool TPSExec::SetInteger(const std::string& name, int64_t v) {
    int k = FindGlobal(name);
    if (k < 0 || !PSIsOrdinal(FProgram->Globals[static_cast<size_t>(k)].Type->bt)) return false;
    FGlobals[static_cast<size_t>(k)].i =
        PSWrapInt(v, FProgram->Globals[static_cast<size_t>(k)].Type->bt);
    return true;
}

bool TPSExec::SetObject(const std::string& name, void* obj) {
    int k = FindGlobal(name);
    if (!IsType(FProgram.get(), k, TPSBaseType::Class)) return false;
    TPSValue& g = FGlobals[static_cast<size_t>(k)];
    // The object is recorded with the variable's declared class, which may be a base of its real
    // one. A null object carries no class.
    g = TPSValue::Obj(obj, obj ? FProgram->Globals[static_cast<size_t>(k)].Type->Class : nullptr);
    return true;
}

// An unknown name and a variable that is not string-like both give an empty string; HasVar tells a
// missing variable from an empty one.
std::string TPSExec::GetString(const std::string& name) const {
    int k = FindGlobal(name);
    if (k < 0) return {};
    // Works on a copy, because PSConvert changes the value it is given.
    TPSValue v = FGlobals[static_cast<size_t>(k)];
    const TPSType* t = FProgram->Globals[static_cast<size_t>(k)].Type;
    if (t->bt == TPSBaseType::String) return v.s;
    if (PSIsStringLike(t->bt)) {
        PSConvert(v, t, PSStd().String);
        return v.s;
    }
    return {};
}

std::u16string TPSExec::GetWideString(const std::string& name) const {
    int k = FindGlobal(name);
    if (k < 0) return {};
    TPSValue v = FGlobals[static_cast<size_t>(k)];
    const TPSType* t = FProgram->Globals[static_cast<size_t>(k)].Type;
    if (t->bt == TPSBaseType::WString) return v.w;
    if (PSIsStringLike(t->bt)) {
        PSConvert(v, t, PSStd().WideString);
        return v.w;
    }
    return {};
}

// An unknown name gives 0, the same as a variable holding 0.
int64_t TPSExec::GetInteger(const std::string& name) const {
    int k = FindGlobal(name);
    return k < 0 ? 0 : FGlobals[static_cast<size_t>(k)].i;
}

void TPSExec::Stop() {
    FStopRequested = true;
    // The context may have been started without a step callback. Setting HasStep makes the running
    // program ask StepCallback, which then sees the stop request.
    if (FCtx) FCtx->HasStep = true;
}

// Runs body with a fresh context and returns true only if it ended without an exception. A
// refusal, with no program or during another run, is reported through LastError and leaves the
// status at NotRun.
bool TPSExec::Execute(const std::function<void(TPSRunCtx&)>& body) {
    FExitStatus = TPSExitStatus::NotRun;
    FExceptionCode = erNoError;
    FExceptionText.clear();
    FExceptionPos = -1;
    if (!FProgram) {
        FLastError = "No program loaded";
        return false;
    }
    if (FRunning) {
        FLastError = "The run time is already running a program";
        return false;
    }
    // Each run starts with the request cleared, so a Stop made between runs does not affect the
    // next one.
    FStopRequested = false;
    TPSRunCtx c;
    c.Exec = this;
    c.Globals = FGlobals.data();
    c.HasStep = static_cast<bool>(OnStep);
    c.MaxDepth = MaxCallDepth;
    FRunning = true;
    FCtx = &c;
    // Resets the running state on every way out, including an exception type not caught below.
    // Otherwise later runs and loads would be refused, and FCtx would point to a dead local.
    struct Done {
        TPSExec& E;
        ~Done() {
            E.FRunning = false;
            E.FCtx = nullptr;
        }
    } done{*this};
    // The order of the handlers matters: std::bad_alloc derives from std::exception, so it must be
    // caught first to be reported as erOutOfMemory.
    try {
        body(c);
        FExitStatus = TPSExitStatus::Normal;
    } catch (const TPSStopSignal&) {
        FExitStatus = TPSExitStatus::Stopped;
    } catch (const TPSRuntimeError& e) {
        FExitStatus = TPSExitStatus::Exception;
        FExceptionCode = e.Code;
        FExceptionText = e.Message;
        FExceptionPos = e.Pos;
    } catch (const std::bad_alloc&) {
        FExitStatus = TPSExitStatus::Exception;
        FExceptionCode = erOutOfMemory;
        FExceptionText = "Out of memory";
        // A standard exception carries no script position, so the one last noted in the context is
        // used.
        FExceptionPos = c.Pos;
    } catch (const std::exception& e) {
        FExitStatus = TPSExitStatus::Exception;
        FExceptionCode = erException;
        FExceptionText = e.what();
        FExceptionPos = c.Pos;
    }
    return FExitStatus == TPSExitStatus::Normal;
}

bool TPSExec::RunScript() {
    return Execute([this](TPSRunCtx& c) { FProgram->Main->Exec(c); });
}

// Finds a routine with Level 1 by name, ignoring case, and requires exactly as many arguments as
// it has parameters. The frame is built here, then the body runs through Execute like the main
// program.
bool TPSExec::CallFunction(const std::string& name, std::vector<TPSValue> args, TPSValue* result) {
    if (!FProgram) {
        FLastError = "No program loaded";
        return false;
    }
    std::string u = PSUpper(name);
    TPSRoutine* r = nullptr;
    for (auto& x : FProgram->Routines)
        if (x->Level == 1 && PSUpper(x->Name) == u) r = x.get();
    if (!r || args.size() != r->Sig.Params.size()) {
        FLastError = "Cannot call " + name;
        return false;
    }
    std::vector<TPSValue> slots(r->SlotDefaults);
    // a local record or static array of its own, not the routine's default
    for (size_t k = 0; k < slots.size(); ++k)
        if (r->SlotTypes[k] && PSIsAggregate(r->SlotTypes[k]->bt))
            slots[k] = PSCopyValue(slots[k], r->SlotTypes[k]);
    for (size_t k = 0; k < args.size(); ++k) {
        // Parameter k uses slot k. A by-reference slot points at the element of args, which is
        // this function's own vector, so what the routine writes there does not reach the caller's
        // values.
        if (r->Sig.Params[k].ByRef())
            slots[k].p = &args[k];
        else
            slots[k] = PSCopyValue(args[k], r->Sig.Params[k].Type);
    }
    bool ok = Execute([&](TPSRunCtx& c) {
        TPSFrame f;
        f.Slots = slots.data();
        c.SetFrame(&f);
        c.Depth = 1;
        r->Body->Exec(c);
    });
    // The result is read from its slot only after a normal end; after a stop or an error *result
    // is left untouched.
    if (ok && result && r->ResultSlot >= 0) *result = slots[static_cast<size_t>(r->ResultSlot)];
    return ok;
}

// Gives 0 when the position is unknown, since real rows start at 1. The offset is counted in the
// source text kept by the program.
int TPSExec::ExceptionRow() const {
    int row = 0, col = 0;
    if (FProgram && FExceptionPos >= 0) PSPosToRowCol(FProgram->Source, FExceptionPos, row, col);
    return row;
}

int TPSExec::ExceptionCol() const {
    int row = 0, col = 0;
    if (FProgram && FExceptionPos >= 0) PSPosToRowCol(FProgram->Source, FExceptionPos, row, col);
    return col;
}

std::string TPSExec::ExitMessage() const {
    switch (FExitStatus) {
        case TPSExitStatus::NotRun:
            return "Not run";
        case TPSExitStatus::Normal:
            return "Finished";
        case TPSExitStatus::Stopped:
            return "Stopped";
        case TPSExitStatus::Exception:
            // With the text "Division by zero" at row 3, column 10 this gives "Runtime error:
            // Division by zero (3:10)".
            return "Runtime error: " + FExceptionText + " (" + std::to_string(ExceptionRow()) +
                   ":" + std::to_string(ExceptionCol()) + ")";
    }
    return {};
}

void TPSExec::TrackObject(void* obj, const TPSClassDecl* cls) {
    FOwnedObjects[obj] = cls;
}

namespace {
// For each declared class, from cls up through its parents, the run-time class and its ParentName
// chain are tried first, then the handler in the declaration. A destructor bound to a run-time
// parent therefore wins over one declared with the class itself.
const TPSDestructorHandler* FindDestructor(
    const TPSExec& exec, const TPSClassDecl* cls,
    const std::function<const TPSRuntimeClass*(const std::string&)>& find) {
    (void)exec;
    for (const TPSClassDecl* c = cls; c; c = c->Parent) {
        std::string name = c->Name;
        for (int k = 0; k < 64 && !name.empty(); ++k) {
            const TPSRuntimeClass* rc = find(name);
            if (!rc) break;
            if (rc->Destructor) return &rc->Destructor;
            name = rc->ParentName;
        }
        if (c->Destructor) return &c->Destructor;
    }
    return nullptr;
}
}  // namespace

void TPSExec::FreeObject(void* obj, const TPSClassDecl* cls, int pos) {
    (void)cls;
    // only objects this script created are freed: the host's objects stay the host's
    auto it = FOwnedObjects.find(obj);
    if (it == FOwnedObjects.end()) return;
    // The class noted at creation decides which destructor runs, not the class of the variable
    // that Free was called through.
    const TPSClassDecl* created = it->second;
    const TPSDestructorHandler* d = FindDestructor(
        *this, created, [this](const std::string& n) { return FindRuntimeClass(n); });
    // Removed before the destructor is called, so a second Free of the same object, even from
    // inside the handler, finds nothing to do.
    FOwnedObjects.erase(it);
    if (!d) PSRaise(erCouldNotCallProc, "Cannot free an object of class " + created->Name, pos);
    (*d)(obj);
}

void TPSExec::FreeScriptObjects() {
    // The list is moved out first, so a destructor handler that frees or tracks objects cannot
    // change the map being walked. Objects are visited in address order, not in order of creation.
    auto objects = std::move(FOwnedObjects);
    FOwnedObjects.clear();
    for (auto& [obj, cls] : objects) {
        const TPSDestructorHandler* d = FindDestructor(
            *this, cls, [this](const std::string& n) { return FindRuntimeClass(n); });
        if (!d) continue;
        try {
            (*d)(obj);
        } catch (...) {
            // a failing destructor must not stop the others from running
        }
    }
}

// Answers by declared inheritance first. If that does not settle it, a host check may look at the
// object itself, as a variable of a base class can hold a derived object.
bool TPSExec::IsInstanceOf(void* obj, const TPSClassDecl* objClass, const TPSClassDecl* cls) const {
    if (!obj) return false;
    if (objClass && objClass->InheritsFrom(cls)) return true;
    // Script exception objects are judged by their declared class alone and are not passed to a
    // host check, which would cast the pointer to a host type.
    if (objClass && objClass->IsException) return false;
    // A check registered at run time takes the place of the one in the declaration. With neither,
    // the answer is false.
    if (const TPSRuntimeClass* rc = FindRuntimeClass(cls->Name))
        if (rc->InstanceCheck) return rc->InstanceCheck(obj);
    if (cls->InstanceCheck) return cls->InstanceCheck(obj);
    return false;
}
