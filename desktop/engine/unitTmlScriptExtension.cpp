/*
 * Lets a template node carry a script that changes the text being processed and reaches other
 * nodes, variables and host classes. Import hooks, collected under a lock, are turned into one set
 * of declarations that extension instances share until another hook is added; each instance has
 * its own compiler and executer, with the routines bound to itself. RunScript takes the node's
 * Text, compiles it or reuses the cached program, loads it, attaches VarsList and TemplateText,
 * runs it under a step guard and hands TemplateText back. Objects cross into scripts as untyped
 * pointers to an agreed root class, and the Script* functions check the class on the way back. A
 * hook must be registered before an extension is constructed to be visible in it.
 */
#include "desktop/engine/unitTmlScriptExtension.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "base/unitOptionsList.h"
#include "base/unitStrUtils.h"
#include "platform/script/ScriptCasts.h"
#include "platform/script/ScriptNodes.h"

namespace {

// ---- import hooks ---------------------------------------------------------------

struct THooks {
    // Guards both lists and the generation, which must be read together: a copy of the lists is
    // only meaningful with the generation it was taken at.
    std::mutex Lock;
    std::vector<TTmlCompileHook> Compile;
    std::vector<TTmlRunHook> Run;
    uint64_t Generation = 1;  // changes whenever a hook is added
};

// Created on first use, so a hook can be registered from another unit's static initialiser
// whatever order the units start in.
THooks& Hooks() {
    static THooks h;
    return h;
}

// One value per thread, set by RunScript for the length of a run and then put back to what it was,
// so host routines called by a script can find the control of their own run.
thread_local TTmlRunControl* GCurrentControl = nullptr;

[[noreturn]] void InvalidCast() {
    throw EInvalidCast("Invalid class typecast");
}

// Indexed by the node's DataType, so the order must follow those values: a DataType of 4 answers
// "integer". User data is not in the table; GetNodeType handles it apart.
const char* const kNodeTypes[] = {"string", "widestring", "utf8string", "boolean", "integer",
                                  "int64",  "float",      "datetime",   "blob",    "uint"};

}  // namespace

// ---- objects handed to scripts ----------------------------------------------------

void* ScriptObject(TStrings* List) {
    return List;
}
void* ScriptObject(TStream* Stream) {
    return Stream;
}
void* ScriptObject(TMultiOptions* Sections) {
    // The upcast comes before the conversion to void*, because a base class may lie at another
    // address than the whole object. Whoever takes the pointer back must start from the same root,
    // TPersistObjList.
    return static_cast<TPersistObjList*>(Sections);
}

namespace {

// Turns a script's untyped pointer back into a T. Root must be the class the pointer had when it
// became void*, or the check would read the object at the wrong address. Nil passes through as
// nullptr and is left to the caller; an object of another class raises EInvalidCast.
template <class T, class Root>
T* Checked(void* Obj) {
    if (!Obj) return nullptr;
    T* p = PSCheckedCast<T, Root>(Obj);
    if (!p) InvalidCast();
    return p;
}

}  // namespace

TStrings* ScriptStrings(void* Obj) {
    return Checked<TStrings, TStrings>(Obj);
}
TStringList* ScriptStringList(void* Obj) {
    return Checked<TStringList, TStrings>(Obj);
}
TOptionsList* ScriptOptionsList(void* Obj) {
    return Checked<TOptionsList, TStrings>(Obj);
}
TMultiOptions* ScriptMultiOptions(void* Obj) {
    // The root here is TPersistObjList, not TStrings as for the lists above, matching the
    // ScriptObject overload for sections.
    return Checked<TMultiOptions, TPersistObjList>(Obj);
}
TStream* ScriptStream(void* Obj) {
    return Checked<TStream, TStream>(Obj);
}

namespace {

// The object behind a property or method call on TOptionsList. Unlike ScriptOptionsList it refuses
// nil, so the handlers below can use the result without a test and the script gets an exception
// instead of a crash.
TOptionsList* OL(void* self) {
    TOptionsList* o = ScriptOptionsList(self);
    if (!o) throw Exception("Nil object");
    return o;
}

TMultiOptions* MO(void* self) {
    TMultiOptions* m = ScriptMultiOptions(self);
    if (!m) throw Exception("Nil object");
    return m;
}

TStream& StreamArg(TPSCallArgs& a, size_t i) {
    TStream* s = ScriptStream(a.Obj(i));
    if (!s) throw Exception("Nil object passed to a routine that needs one");
    return *s;
}

}  // namespace

// Declares the data classes for the compiler together with their handlers. The standard classes
// must be declared first, since TStringList, TStrings and TStream are named here. TPersistObjList
// precedes TOptionsList, whose ParentList has that type, and TOptionsList precedes TMultiOptions,
// whose items have that type. False means some declaration was refused.
bool DeclareTmlDataClasses(TPSCompiler& c) {
    TPSClassDecl* pol = c.FindClass("TPersistObjList");
    // The class may already be known to the compiler; it is then reused, and only its instance
    // check is set again.
    if (!pol) pol = c.AddClass("TPersistObjList", "TObject");
    if (!pol) return false;
    pol->InstanceCheck = [](void* self) {
        return PSCheckedCast<TPersistObjList, TPersistObjList>(self) != nullptr;
    };

    TPSClassDecl* opt = c.AddClass("TOptionsList", "TStringList");
    if (!opt) return false;
    // The constructor below hands out a TStrings*, so the void* must be read back as exactly that
    // before deleting.
    opt->Destructor = [](void* self) { delete static_cast<TStrings*>(self); };
    opt->InstanceCheck = [](void* self) {
        return PSCheckedCast<TOptionsList, TStrings>(self) != nullptr;
    };
    bool ok = opt->RegisterConstructor("constructor Create", [](TPSCallArgs&) -> void* {
        return static_cast<TStrings*>(new TOptionsList);
    });
    // Once a registration fails, ok stays false and the remaining ones are skipped, so a single
    // test at the end covers them all.
    auto prop = [&](const char* h, TPSMethodHandler g, TPSMethodHandler s) {
        ok = ok && opt->RegisterProperty(h, std::move(g), std::move(s));
    };
    auto meth = [&](const char* h, TPSMethodHandler m) {
        ok = ok && opt->RegisterMethod(h, std::move(m));
    };
    prop(
        "property Index: integer;", [](void* s, TPSCallArgs& a) { a.SetResult(OL(s)->Index()); },
        [](void* s, TPSCallArgs& a) { OL(s)->SetIndex(static_cast<int32_t>(a.Int(0))); });
    prop(
        "property UIN: string;", [](void* s, TPSCallArgs& a) { a.SetResult(OL(s)->UIN()); },
        [](void* s, TPSCallArgs& a) { OL(s)->SetUIN(a.Str(0)); });
    prop(
        "property ParentList: TPersistObjList;",
        [](void* s, TPSCallArgs& a) {
            a.SetResultObj(static_cast<TPersistObjList*>(OL(s)->ParentList()));
        },
        [](void* s, TPSCallArgs& a) {
            // Nil is accepted here and clears the parent; only an object of another class raises.
            auto* p = Checked<TPersistObjList, TPersistObjList>(a.Obj(0));
            OL(s)->SetParentList(p);
        });
    // For an indexed property the index is argument 0, and the setter finds the new value in
    // argument 1.
    prop(
        "property Items[Name: string]: string; default;",
        [](void* s, TPSCallArgs& a) { a.SetResult(OL(s)->Items(a.Str(0))); },
        [](void* s, TPSCallArgs& a) { OL(s)->SetItems(a.Str(0), a.Str(1)); });
    prop(
        "property Ints[Name: string]: integer;",
        [](void* s, TPSCallArgs& a) { a.SetResult(static_cast<int64_t>(OL(s)->Ints(a.Str(0)))); },
        [](void* s, TPSCallArgs& a) { OL(s)->SetInts(a.Str(0), static_cast<int32_t>(a.Int(1))); });
    prop(
        "property Bool[Name: string]: boolean;",
        [](void* s, TPSCallArgs& a) { a.SetResult(OL(s)->Bool(a.Str(0))); },
        [](void* s, TPSCallArgs& a) { OL(s)->SetBool(a.Str(0), a.Bool(1)); });
    // Answers the same object seen as TStrings, not a copy, so changes made through Strings change
    // the options list itself.
    ok = ok && opt->RegisterProperty(
                   "property Strings: TStrings read;",
                   [](void* s, TPSCallArgs& a) { a.SetResultObj(static_cast<TStrings*>(OL(s))); });
    meth("procedure SaveToStream(Stream: TStream)", [](void* s, TPSCallArgs& a) {
        static_cast<TStrings*>(OL(s))->SaveToStream(StreamArg(a, 0));
    });
    meth("procedure LoadFromStream(Stream: TStream)", [](void* s, TPSCallArgs& a) {
        static_cast<TStrings*>(OL(s))->LoadFromStream(StreamArg(a, 0));
    });
    meth("procedure SaveToFile(fname: string)",
         [](void* s, TPSCallArgs& a) { static_cast<TStrings*>(OL(s))->SaveToFile(a.Str(0)); });
    meth("procedure LoadFromFile(fname: string)",
         [](void* s, TPSCallArgs& a) { static_cast<TStrings*>(OL(s))->LoadFromFile(a.Str(0)); });
    meth("function SaveToRegistry(Key: string; Root: HKEY): boolean", [](void* s, TPSCallArgs& a) {
        a.SetResult(OL(s)->SaveToRegistry(a.Str(0), static_cast<HKEY>(a.Int(1))));
    });
    meth("function LoadFromRegistry(Key: string; Root: HKEY): boolean",
         [](void* s, TPSCallArgs& a) {
             a.SetResult(OL(s)->LoadFromRegistry(a.Str(0), static_cast<HKEY>(a.Int(1))));
         });
    // The GetVal* procedures have no result; they answer by writing to argument 1, the var
    // parameter.
    meth("procedure GetValStr(idstring: string; var Val: string);",
         [](void* s, TPSCallArgs& a) { a.SetStr(1, OL(s)->Items(a.Str(0))); });
    meth("procedure GetValInt(idstring: string; var Val: integer);",
         [](void* s, TPSCallArgs& a) { a.SetInt(1, OL(s)->Ints(a.Str(0))); });
    meth("procedure GetValBool(idstring: string; var Val: boolean);",
         [](void* s, TPSCallArgs& a) { a.SetBool(1, OL(s)->Bool(a.Str(0))); });
    meth("procedure SetValStr(idstring: string; Val: string);",
         [](void* s, TPSCallArgs& a) { OL(s)->SetItems(a.Str(0), a.Str(1)); });
    meth("procedure SetValInt(idstring: string; Val: integer);",
         [](void* s, TPSCallArgs& a) { OL(s)->SetInts(a.Str(0), static_cast<int32_t>(a.Int(1))); });
    meth("procedure SetValBool(idstring: string; Val: boolean);",
         [](void* s, TPSCallArgs& a) { OL(s)->SetBool(a.Str(0), a.Bool(1)); });
    meth("function GetItemByIndex(index: integer): string", [](void* s, TPSCallArgs& a) {
        TOptionsList* o = OL(s);
        int i = static_cast<int>(a.Int(0));
        // Checked here so that a bad index becomes a script exception before the list is touched:
        // with a Count of 3, indexes 0 to 2 pass, while -1 and 3 raise.
        if (i < 0 || i >= o->Count())
            throw EListError("List index out of bounds (" + std::to_string(i) + ")");
        a.SetResult(o->GetItemByIndex(i));
    });
    meth("function GetValueByIndex(index: integer): string", [](void* s, TPSCallArgs& a) {
        TOptionsList* o = OL(s);
        int i = static_cast<int>(a.Int(0));
        if (i < 0 || i >= o->Count())
            throw EListError("List index out of bounds (" + std::to_string(i) + ")");
        a.SetResult(o->GetValueByIndex(i));
    });
    meth("procedure SetValueByIndex(index: integer; value: string)", [](void* s, TPSCallArgs& a) {
        TOptionsList* o = OL(s);
        int i = static_cast<int>(a.Int(0));
        if (i < 0 || i >= o->Count())
            throw EListError("List index out of bounds (" + std::to_string(i) + ")");
        o->SetValueByIndex(i, a.Str(1));
    });
    meth("procedure SortByIntValues", [](void* s, TPSCallArgs&) { OL(s)->SortByIntValues(); });
    if (!ok) return false;

    TPSClassDecl* mo = c.AddClass("TMultiOptions", "TPersistObjList");
    if (!mo) return false;
    // Sections travel as TPersistObjList*, so they are also deleted through that type, as the
    // constructor below returns it.
    mo->Destructor = [](void* self) { delete static_cast<TPersistObjList*>(self); };
    mo->InstanceCheck = [](void* self) {
        return PSCheckedCast<TMultiOptions, TPersistObjList>(self) != nullptr;
    };
    auto mmeth = [&](const char* h, TPSMethodHandler m) {
        ok = ok && mo->RegisterMethod(h, std::move(m));
    };
    ok = ok && mo->RegisterConstructor("constructor Create", [](TPSCallArgs&) -> void* {
        return static_cast<TPersistObjList*>(new TMultiOptions);
    });
    ok = ok &&
         mo->RegisterProperty(
             "property Fname: string;", [](void* s, TPSCallArgs& a) { a.SetResult(MO(s)->Fname); },
             [](void* s, TPSCallArgs& a) { MO(s)->Fname = a.Str(0); });
    ok = ok && mo->RegisterProperty(
                   "property Items[Index: integer]: TOptionsList read; default;",
                   [](void* s, TPSCallArgs& a) {
                       TMultiOptions* m = MO(s);
                       int i = static_cast<int>(a.Int(0));
                       if (i < 0 || i >= m->Count())
                           throw EListError("List index out of bounds (" + std::to_string(i) + ")");
                       // Sections go out as TStrings*, the root that ScriptOptionsList expects for
                       // a TOptionsList, although their container uses TPersistObjList. The script
                       // receives the section itself, so its edits land in the container.
                       a.SetResultObj(static_cast<TStrings*>(m->Items(i)));
                   });
    ok = ok && mo->RegisterProperty("property Count: integer read;",
                                    [](void* s, TPSCallArgs& a) { a.SetResult(MO(s)->Count()); });
    mmeth("function AddItem: TOptionsList;", [](void* s, TPSCallArgs& a) {
        a.SetResultObj(static_cast<TStrings*>(MO(s)->AddItem()));
    });
    mmeth("function AddItem2(UIN: string): TOptionsList;", [](void* s, TPSCallArgs& a) {
        a.SetResultObj(static_cast<TStrings*>(MO(s)->AddItem2(a.Str(0))));
    });
    mmeth("procedure Save", [](void* s, TPSCallArgs&) {
        TMultiOptions* m = MO(s);
        // The text form, written to Fname.
        TStringStream out;
        // Everything is written to memory first, so if SaveToStream raises, the file named by
        // Fname has not been touched yet.
        m->SaveToStream(out);
        SaveStringToFile(out.DataString(), m->Fname);
    });
    mmeth("procedure Clear", [](void* s, TPSCallArgs&) { MO(s)->Clear(); });
    mmeth("procedure SaveToStream(Stream: TStream)",
          [](void* s, TPSCallArgs& a) { MO(s)->SaveToStream(StreamArg(a, 0)); });
    mmeth("procedure LoadFromStream(Stream: TStream)",
          [](void* s, TPSCallArgs& a) { MO(s)->LoadFromStream(StreamArg(a, 0)); });
    // The qualified name calls the TPersistObjList routine directly, without virtual dispatch and
    // whatever TMultiOptions declares under the same name.
    mmeth("procedure SaveToFile(fname: string)",
          [](void* s, TPSCallArgs& a) { MO(s)->TPersistObjList::SaveToFile(a.Str(0)); });
    mmeth("procedure LoadFromFile(fname: string)",
          [](void* s, TPSCallArgs& a) { MO(s)->TPersistObjList::LoadFromFile(a.Str(0)); });
    mmeth("function SaveToRegistry(Key: string; Root: HKEY): boolean", [](void* s, TPSCallArgs& a) {
        a.SetResult(MO(s)->SaveToRegistry(a.Str(0), static_cast<HKEY>(a.Int(1))));
    });
    mmeth("function LoadFromRegistry(Key: string; Root: HKEY): boolean",
          [](void* s, TPSCallArgs& a) {
              a.SetResult(MO(s)->LoadFromRegistry(a.Str(0), static_cast<HKEY>(a.Int(1))));
          });
    mmeth("function GetItemByID(idstring: string): TOptionsList", [](void* s, TPSCallArgs& a) {
        a.SetResultObj(static_cast<TStrings*>(MO(s)->GetItemByID(a.Str(0))));
    });
    return ok;
}

// ---- registry of imports ------------------------------------------------------------

void RegisterTmlScriptImport(TTmlCompileHook CompileHook, TTmlRunHook RunHook) {
    // Either hook may be null, and one already listed is not added again, so registering the same
    // pair twice is harmless: the generation goes from 1 to 2 and stays at 2. Hooks keep their
    // order of registration, which is the order they run in. Extensions that already exist keep
    // the set they were built with.
    THooks& h = Hooks();
    std::lock_guard<std::mutex> g(h.Lock);
    bool changed = false;
    if (CompileHook &&
        std::find(h.Compile.begin(), h.Compile.end(), CompileHook) == h.Compile.end()) {
        h.Compile.push_back(CompileHook);
        changed = true;
    }
    if (RunHook && std::find(h.Run.begin(), h.Run.end(), RunHook) == h.Run.end()) {
        h.Run.push_back(RunHook);
        changed = true;
    }
    if (changed) ++h.Generation;
}

TTmlRunControl* CurrentTmlRunControl() {
    // Null when no script is running on the calling thread.
    return GCurrentControl;
}

// Declarations are built once per set of hooks and shared by every extension
// instance (declaring the whole API costs more than running a rule), and so
// are the programs compiled against them, kept by their text.
struct TTmlScriptExtention::TShared {
    std::shared_ptr<TPSEnv> Env;
    // Copied at the same moment as the compile hooks that built Env, so that what a script may
    // name and what the executer has bound come from the same set of hooks.
    std::vector<TTmlRunHook> RunHooks;
    // False when a declaration or hook failed. The object is still kept and shared, and its
    // Messages tell each later compilation why.
    bool Declared = false;
    std::vector<TPSCompilerMessage> Messages;
    TPSProgramCache Programs{1024};
};

namespace {

// Each routine declared here needs a RegisterFunctionName of the same name in BindRoutines; a
// declaration alone would let a script compile without anything to call.
const char* const kRoutines[] = {
    "function GetNodeType(const Name: string): string;",
    "function GetNodeValue(const Name: string): string;",
    "procedure GetNodeChildren(const Name: string; SL: TStringList);",
    "function ProcessNode(const Path: string; VarsList: TOptionsList): string;",
    "procedure WriteStream(const Text: string);",
    "procedure Log(const Str: string; Kind: integer; NewLine: boolean);",
    "function  GetProfileValue(SectionName,ValueName: string): string;",
    "function  GetAlternativeInfo(Path: string; Index: Integer): string;",
    "function  GetAlternativeCount(Path: string): integer;",
};

// Everything a template script may name, in its order, with the given
// compile-time hooks.
bool DeclareAll(TPSCompiler& c, const std::vector<TTmlCompileHook>& compile) {
    bool ok = PSDeclareStdClasses(c) && PSDeclareClassesLibrary(c, true) &&
              PSDeclareDateTimeLibrary(c) && DeclareTmlDataClasses(c);
    for (const char* r : kRoutines) ok = ok && c.AddFunction(r);
    for (TTmlCompileHook hook : compile) {
        if (!ok) break;
        // A hook that throws a standard exception becomes a compiler message and a failed
        // declaration, so the error shows up as a compile error of the script rather than escaping
        // from the constructor of the extension.
        try {
            ok = hook(c);
        } catch (const std::exception& e) {
            c.AddMessage(TPSCompilerMessage::Error, std::string("Import failed: ") + e.what(), 0);
            ok = false;
        }
    }
    // RunScript sets these two variables by name before each run, so the names and types here must
    // agree with its SetObject, SetString and GetString calls.
    return ok && c.AddVariable("TemplateText", "string") &&
           c.AddVariable("VarsList", "TOptionsList");
}

// Builds one complete set from copies of the hook lists. The compiler is only a tool for filling
// Env and goes away at the end, while the declarations stay in Env. A failed set is returned too,
// marked by Declared.
std::shared_ptr<TTmlScriptExtention::TShared> BuildShared(
    const std::vector<TTmlCompileHook>& compile, const std::vector<TTmlRunHook>& run) {
    auto sh = std::make_shared<TTmlScriptExtention::TShared>();
    sh->RunHooks = run;
    sh->Env = std::make_shared<TPSEnv>();
    sh->Env->Parent = PSBuiltinEnv();
    TPSCompiler c(sh->Env);
    sh->Declared = DeclareAll(c, compile);
    sh->Messages = c.Messages();
    return sh;
}

// Answers the current set, building it anew when the hooks have changed: if the cached set is of
// generation 1 and a hook has raised it to 2, the next call rebuilds. Extensions holding the old
// set keep it alive through their shared pointer.
std::shared_ptr<TTmlScriptExtention::TShared> SharedDeclarations() {
    static std::mutex lock;
    static std::shared_ptr<TTmlScriptExtention::TShared> cached;
    static uint64_t cachedGeneration = 0;
    std::vector<TTmlCompileHook> compile;
    std::vector<TTmlRunHook> run;
    uint64_t generation;
    {
        THooks& h = Hooks();
        // Held only for the copying. The hooks run later without it, so a hook may itself call
        // RegisterTmlScriptImport, which would otherwise wait for this lock forever.
        std::lock_guard<std::mutex> g(h.Lock);
        compile = h.Compile;
        run = h.Run;
        generation = h.Generation;
    }
    // Held during the build, so threads that arrive together get one set instead of each building
    // their own. For the same reason a compile hook must not construct an extension, as that would
    // take this lock again on the same thread.
    std::lock_guard<std::mutex> g(lock);
    if (!cached || cachedGeneration != generation) {
        cached = BuildShared(compile, run);
        cachedGeneration = generation;
    }
    return cached;
}

}  // namespace

bool DeclareScriptAPI(TPSCompiler& Compiler, const std::string& UnitName) {
    // Declares everything straight into the caller's compiler, without the shared set or its
    // cache. Other unit names are answered with false.
    if (UnitName != "SYSTEM") return false;
    std::vector<TTmlCompileHook> compile;
    {
        THooks& h = Hooks();
        std::lock_guard<std::mutex> g(h.Lock);
        compile = h.Compile;
    }
    return DeclareAll(Compiler, compile);
}

// ---- the extension ------------------------------------------------------------------

TTmlScriptExtention::TTmlScriptExtention(TTmlProcessor* AOwner)
    : Owner(AOwner), FShared(SharedDeclarations()) {
    Compiler = std::make_unique<TPSCompiler>(FShared->Env);
    // The callback holds its own reference to the shared set and does not capture this.
    auto shared = FShared;
    // The declarations are already in Env, so nothing is declared here. After a failed build the
    // stored messages are repeated, because each compilation needs them in its own message list.
    Compiler->OnUses = [shared](TPSCompiler& c, const std::string& unit) {
        if (unit != "SYSTEM") return false;
        if (!shared->Declared)
            for (const auto& m : shared->Messages) c.AddMessage(m.Kind, m.Text, m.Pos);
        return shared->Declared;
    };
    Executer = std::make_unique<TPSExec>();
    PSBindStdClasses(*Executer);
    PSBindClassesLibrary(*Executer, true);
    PSBindDateTimeLibrary(*Executer);
    BindRoutines();
    // Taken from the shared set rather than the live registry, so a hook registered in between
    // cannot be bound without its declarations.
    for (TTmlRunHook hook : FShared->RunHooks) hook(*Executer);
}

TTmlScriptExtention::~TTmlScriptExtention() = default;

std::string TTmlScriptExtention::ResolvePath(const std::string& Name) const {
    // Names are taken relative to the node being processed. Params is set only while RunScript is
    // active, so this and Resolve must not be called outside it.
    return ConcatPath(Params->NodePath, Name, Params->Separator);
}

TDataListItem* TTmlScriptExtention::Resolve(const std::string& Name) const {
    return Params->Template->FindByPath(ResolvePath(Name), Params->Separator);
}

// Binds the host side of kRoutines. This happens once per instance, and the handlers read Params
// at each call, so one binding serves every node processed later.
void TTmlScriptExtention::BindRoutines() {
    TPSExec& e = *Executer;
    auto params = [this]() -> TTmlProcessorExtensionParams& {
        if (!Params) throw Exception("No template node is being processed");
        return *Params;
    };
    e.RegisterFunctionName("GetNodeType", [this, params](TPSCallArgs& a) {
        params();
        TDataListItem* n = Resolve(a.Str(0));
        // Stays empty for a node that is not found and for a type outside the table.
        std::string t;
        if (n && n->DataType < std::size(kNodeTypes)) t = kNodeTypes[n->DataType];
        if (n && n->DataType == dltUserData) t = "user";
        a.SetResult(t);
    });
    e.RegisterFunctionName("GetNodeValue", [this, params](TPSCallArgs& a) {
        TTmlProcessorExtensionParams& p = params();
        const std::string& name = a.Str(0);
        const std::string lang = p.Vars ? p.Vars->Items("intLanguage") : std::string();
        std::string dir = name, last;
        // The search starts at the last character but one, so a "~" that ends the name is not
        // taken as the split: "A~B" and "A~B~" are both cut after "A~".
        size_t cut = name.size() > 1 ? name.rfind('~', name.size() - 2) : std::string::npos;
        if (cut != std::string::npos) {
            dir = name.substr(0, cut + 1);
            last = name.substr(cut + 1);
        }
        // The most specific node comes first. For "A~B" with language "en" and "~" as Separator
        // the order is "A~Override_MV_B~en", "A~B~en", "A~Override_MV_B", "A~B". The first node
        // that exists wins, even if its value is empty. Without a language only the last two are
        // tried.
        std::vector<std::string> candidates;
        if (!lang.empty()) {
            candidates.push_back(dir + "Override_MV_" + last + p.Separator + lang);
            candidates.push_back(name + p.Separator + lang);
        }
        candidates.push_back(dir + "Override_MV_" + last);
        candidates.push_back(name);
        for (const std::string& c : candidates) {
            if (TDataListItem* n = Resolve(c)) {
                a.SetResult(n->GetAsString());
                return;
            }
        }
        a.SetResult(std::string());
    });
    e.RegisterFunctionName("GetNodeChildren", [this, params](TPSCallArgs& a) {
        TTmlProcessorExtensionParams& p = params();
        TStringList* sl = ScriptStringList(a.Obj(1));
        if (!sl) throw Exception("Nil object passed to a routine that needs one");
        // Cleared before the lookup, so an unknown node or one without children leaves an empty
        // list, not the previous contents.
        sl->Clear();
        std::string path = ResolvePath(a.Str(0));
        TDataListItem* n = p.Template->FindByPath(path, p.Separator);
        if (!n || !n->Children) return;
        // The list gets full paths, not bare names: for the node "A~B" a child "C" is added as
        // "A~B~C" when Separator is "~".
        for (int i = 0; i < n->Children->Count(); ++i)
            sl->Add(path + p.Separator + n->Children->GetItem(i)->Name);
    });
    // Processes another node in a processor of its own and answers the output as a string; nothing
    // is written to the owner's output. The path is passed on as given, not made relative to the
    // current node by ResolvePath.
    e.RegisterFunctionName("ProcessNode", [this, params](TPSCallArgs& a) {
        TTmlProcessorExtensionParams& p = params();
        TOptionsList* vars = ScriptOptionsList(a.Obj(1));
        TTmlRunControl& control = *Owner->RunControl;
        // The count lives in the run control, which nested processors share, so it covers the
        // whole chain of calls. With MaxNestedRuns at 2, a script may start a node whose script
        // starts another, and the third level raises. This ends templates that refer to each other
        // in a circle.
        if (control.NestedRuns.load() >= control.MaxNestedRuns) {
            TTmlProcessorErrorInfo i;
            i.Code = tmlErrMaxDepth;
            i.Kind = 1;
            i.Message = "Max recursion depth exceeded! Maybe there are circular reference links";
            i.Path = a.Str(0);
            throw ETmlProcessorException(i);
        }
        ++control.NestedRuns;
        // Gives the level back on every way out, including an exception from the nested run;
        // otherwise failed runs would use up the limit.
        struct TLeave {
            TTmlRunControl& C;
            ~TLeave() { --C.NestedRuns; }
        } leave{control};
        TTmlProcessor nested(65536, 32768);
        nested.Alternatives = Owner->Alternatives;
        nested.SetTemplate(p.Template);
        nested.OnLog = p.OnLog;
        nested.Separator = p.Separator;
        // The nested run gets only the depth that is left: with a limit of 100 and a current depth
        // of 30 it may go 70 deeper.
        nested.MaxDepth = p.MaxDepth - p.Depth;
        // Sharing the control lets a cancel reach scripts inside the nested run and keeps
        // NestedRuns a single count.
        nested.RunControl = Owner->RunControl;
        std::string path = a.Str(0);
        // The language comes from the variables of the current run, not from the list the script
        // passes. If the target has a child named after the language, that child is processed
        // instead: "A" becomes "A~en" when it exists.
        const std::string lang = p.Vars ? p.Vars->Items("intLanguage") : std::string();
        if (!lang.empty() && nested.Template()->FindByPath(path + p.Separator + lang, p.Separator))
            path += p.Separator + lang;
        nested.Execute(path, vars, true);
        a.SetResult(nested.GetOutput());
    });
    e.RegisterFunctionName("WriteStream", [this, params](TPSCallArgs& a) {
        params();
        // Goes to the owner's output at once, whereas TemplateText is handed back only after the
        // script has ended normally.
        Owner->WriteOutput(a.Str(0));
    });
    e.RegisterFunctionName("Log", [this](TPSCallArgs& a) {
        if (Owner->OnLog)
            Owner->OnLog(UTF8ToWideString(a.Str(0)), static_cast<int32_t>(a.Int(1)), a.Bool(2));
    });
    e.RegisterFunctionName("GetProfileValue", [this](TPSCallArgs& a) {
        std::string v;
        try {
            if (Owner->OnGetProfileValue) Owner->OnGetProfileValue(a.Str(0), a.Str(1), v);
        } catch (...) {
            // Any failure of the handler reads as an empty value to the script; the clearing drops
            // whatever was assigned before the exception.
            v.clear();
        }
        a.SetResult(v);
    });
    e.RegisterFunctionName("GetAlternativeCount", [this](TPSCallArgs& a) {
        TMultiOptions* alt = Owner->Alternatives;
        int64_t n = 0;
        if (alt) {
            // An empty path counts the lines of all sections, so sections of 3 and 2 lines give 5.
            // Otherwise the first section whose UIN equals the path, without regard to case,
            // decides, and an unknown path gives 0.
            const std::string& path = a.Str(0);
            for (int i = 0; i < alt->Count(); ++i) {
                TOptionsList* s = alt->Items(i);
                if (path.empty()) {
                    n += s->Count();
                } else if (SameText(s->UIN(), path)) {
                    n = s->Count();
                    break;
                }
            }
        }
        a.SetResult(n);
    });
    e.RegisterFunctionName("GetAlternativeInfo", [this](TPSCallArgs& a) {
        TMultiOptions* alt = Owner->Alternatives;
        // Set first, so every early return below answers an empty string.
        a.SetResult(std::string());
        if (!alt) return;
        const std::string& path = a.Str(0);
        int64_t index = a.Int(1);
        TOptionsList* section = nullptr;
        for (int i = 0; i < alt->Count() && !section; ++i) {
            TOptionsList* s = alt->Items(i);
            // With an empty path the sections are numbered as one long list, matching
            // GetAlternativeCount. For sections of 3 and 2 lines, index 4 passes the first,
            // becomes 1 and picks the second line of the second section.
            if (path.empty()) {
                if (index < s->Count())
                    section = s;
                else
                    index -= s->Count();
            } else if (SameText(s->UIN(), path)) {
                section = s;
            }
        }
        // Needed after the search as well: a negative index is smaller than any Count and picks
        // the first section, and with a given path the index has not been compared yet.
        if (!section || index < 0 || index >= section->Count()) return;
        const int i = static_cast<int>(index);
        const std::string line = section->GetItemByIndex(i);
        std::string name = section->Names(i);
        TOptionsList info;
        info.SetItems("Src", line);
        // Only the part before the first "|" is kept: "a|b" gives "a". Without a "|" find answers
        // npos and substr keeps the whole name.
        info.SetItems("IssuePath", name.substr(0, name.find('|')));
        // Only the value of a named line is decoded; a line without a name is taken as it is.
        info.SetItems("Value", name.empty() ? section->GetValueByIndex(i)
                                            : DecodeOptionValue(section->ValueFromIndex(i)));
        a.SetResult(info.Text());
    });
}

void TTmlScriptExtention::RunScript(TTmlProcessorExtensionParams& AParams) {
    Params = &AParams;
    // Undoes both settings on every exit, including the errors raised below. The previous control
    // is remembered because a script may run inside another on the same thread through
    // ProcessNode.
    struct TReset {
        TTmlScriptExtention* X;
        TTmlRunControl* Prev;
        ~TReset() {
            X->Params = nullptr;
            GCurrentControl = Prev;
        }
    } reset{this, GCurrentControl};
    const std::string errPath = AParams.NodePath + AParams.Separator + "Text";

    std::string script;
    if (TDataListItem* t = AParams.Node ? AParams.Node->FindItem("Text", false) : nullptr)
        script = t->GetAsString();
    // A text that starts with "{{" names the node holding the real script. In "{{A~B}}" the
    // closing braces are at 5, so substr(2, 3) gives "A~B", looked up relative to the current
    // node. Anything after the braces is ignored, and the fetched text is not checked for a
    // further reference.
    if (script.compare(0, 2, "{{") == 0) {
        size_t close = script.find("}}");
        if (close == std::string::npos)
            RaiseTmlError(-2, "Invalid template: \"}}\" not found", errPath);
        std::string name = script.substr(2, close - 2);
        TDataListItem* n = Resolve(name);
        if (!n) RaiseTmlError(-2, "Invalid template: \"" + name + "\" node not found", errPath);
        script = n->GetAsString();
    }
    // Tested after the reference is replaced, so the limit applies to the script that will really
    // be compiled.
    if (script.size() > MaxScriptLength) RaiseTmlError(-1, "Script is too long", errPath);

    std::shared_ptr<const TPSProgram> program = FShared->Programs.Get(*Compiler, script);
    if (!program) {
        std::string m;
        for (const auto& msg : Compiler->Messages()) m += msg.MessageToString() + "\r\n";
        int pos = Compiler->Messages().empty() ? 0 : Compiler->Messages()[0].Pos;
        RaiseTmlError(-2, "Compiler report an error: \r\n" + m, errPath, pos);
    }
    // The variables belong to the loaded program, so loading has to come before VarsList and
    // TemplateText are attached.
    if (!Executer->LoadProgram(program))
        RaiseTmlError(-3, "Cannot load compiled data: " + Executer->LastError(), errPath);
    // The cast picks the TStrings overload, the root that TOptionsList handlers expect. The script
    // works on the caller's own list, so its changes to VarsList remain even when the run fails
    // later.
    if (!Executer->SetObject("VarsList", ScriptObject(static_cast<TStrings*>(AParams.Vars))))
        RaiseTmlError(-3, "Unable to attach the VarsList", errPath);
    if (!Executer->SetString("TemplateText", AParams.Text))
        RaiseTmlError(-3, "Unable to attach the TemplateText", errPath);

    // The step guard: a looping rule must never block Stop or closing the editor.
    TTmlRunControl* control = Owner->RunControl.get();
    GCurrentControl = control;
    const auto start = std::chrono::steady_clock::now();
    int64_t steps = 0;
    std::string stopReason;
    // Called by the executer as the script advances; answering false stops it. Cancelling is
    // looked at on every call. A step limit of 1000 lets 1000 steps through and stops at the next,
    // and a limit of 0 turns that check off.
    Executer->OnStep = [&](TPSExec&) {
        ++steps;
        if (control->IsCancelled()) {
            stopReason = "the run was cancelled";
            return false;
        }
        if (control->MaxScriptSteps > 0 && steps > control->MaxScriptSteps) {
            stopReason = "the step limit was reached";
            return false;
        }
        // The clock is read only at every 256th step to keep the guard cheap, so the time limit
        // can be noticed a little late. A routine of the host is not interrupted; the check comes
        // with the steps after it.
        if ((steps & 255) == 0 && control->MaxScriptMilliseconds > 0 &&
            std::chrono::steady_clock::now() - start >
                std::chrono::milliseconds(control->MaxScriptMilliseconds)) {
            stopReason = "the time limit was reached";
            return false;
        }
        return true;
    };
    Executer->RunScript();
    // The callback refers to local variables of this function, so it must not stay set after they
    // are gone.
    Executer->OnStep = nullptr;

    if (Executer->ExitStatus() == TPSExitStatus::Exception) {
        const int pos = Executer->ExceptionPos();
        // Turns the offset into a line and column, both counted from 1. For "a", a line feed and
        // "bc", offset 3 gives 2:2, the "c". Columns count bytes, so a character of several UTF-8
        // bytes advances by more than one; an offset past the end stops at the end.
        int line = 1, col = 1;
        for (int i = 0; i < pos && i < static_cast<int>(script.size()); ++i) {
            if (script[static_cast<size_t>(i)] == '\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
        RaiseTmlError(-2,
                      "Runtime error: \r\n" + Executer->ExceptionString() + " (" +
                          std::to_string(line) + ":" + std::to_string(col) + ")",
                      errPath, pos);
    }
    // A run cancelled while the script waited in a host routine (a download)
    // ends as cancelled even when the script had no step left to take.
    if (Executer->ExitStatus() == TPSExitStatus::Normal && control->IsCancelled())
        RaiseTmlError(-2, "Script stopped: the run was cancelled", errPath);
    // An empty reason means the stop did not come from the guard above.
    if (Executer->ExitStatus() == TPSExitStatus::Stopped)
        RaiseTmlError(
            -2, "Script stopped: " + (stopReason.empty() ? "stopped by the host" : stopReason),
            errPath);
    // Reached only after a run that did not fail, so on any error the caller's text is left as it
    // was.
    AParams.Text = Executer->GetString("TemplateText");
}

void RegisterTmlScriptExtension() {
    static std::once_flag once;
    // Later calls, from whatever thread, do nothing, so the extension is registered once. The
    // factory captures nothing and makes a new instance for the processor it is given.
    std::call_once(once, [] {
        RegisterTmlExtension({TTmlScriptExtention::GetName(), [](TTmlProcessor* owner) {
                                  return std::make_unique<TTmlScriptExtention>(owner);
                              }});
    });
}
