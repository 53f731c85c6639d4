// The compiled form of a script: a tree of nodes whose names are already
// resolved to slots, routines and host bindings, so running never looks at
// the text again. Internal to the script library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/script/ScriptTypes.h"

class TPSExec;
struct TPSEnv;

// A script exception object ("Exception.Create(...)", or a host failure).
struct TPSExceptionObj : TPSHeapData {
    const TPSClassDecl* Class = nullptr;
    std::string Message;
    TPSError Code = erException;
};

// Thrown through the node tree for script exceptions; try/except catches it.
struct TPSRuntimeError {
    TPSError Code;
    std::string Message;
    int Pos;
    std::shared_ptr<TPSExceptionObj> Obj;  // set when the script can see it as an object
};

// Thrown when the step callback says stop; nothing in the script catches it.
struct TPSStopSignal {};

struct TPSFrame {
    TPSValue* Slots = nullptr;
    TPSFrame* Outer = nullptr;  // frame of the lexically enclosing routine
};

// The slots of the routines running, taken and given back call by call, so a
// call does not allocate. Blocks never move: the address of a slot (passed
// as a var argument) stays valid while its frame lives. Free slots hold no
// text, aggregate or reference.
class TPSSlotStack {
public:
    struct Mark {
        TPSValue *Top, *End;
        size_t Block;
    };
    TPSValue* Push(size_t n, Mark& m) {
        m = {FTop, FEnd, FBlock};
        if (static_cast<size_t>(FEnd - FTop) < n) NextBlock(n);
        TPSValue* r = FTop;
        FTop += n;
        return r;
    }
    void Pop(const Mark& m) {
        FTop = m.Top;
        FEnd = m.End;
        FBlock = m.Block;
    }
    // Takes n slots from the block in use when it has room for them; nullptr
    // when not, or while no block is in use (Push then takes them from the
    // next block).
    TPSValue* TryPush(size_t n) {
        if (static_cast<size_t>(reinterpret_cast<char*>(FEnd) - reinterpret_cast<char*>(FTop)) <
            n * sizeof(TPSValue))
            return nullptr;
        TPSValue* r = FTop;
        FTop += n;
        return r;
    }
    // Gives back the slots from top on, top being what TryPush returned (the
    // calls made since have given back theirs, and the block in use with them).
    void PopTo(TPSValue* top) { FTop = top; }

private:
    std::vector<std::unique_ptr<TPSValue[]>> FBlocks;
    std::vector<size_t> FSizes;
    // the free part of the block in use; both null while no block is in use
    TPSValue *FTop = nullptr, *FEnd = nullptr;
    size_t FBlock = 0;
    void NextBlock(size_t n);
};

struct TPSRunCtx {
    TPSExec* Exec = nullptr;
    TPSValue* Globals = nullptr;
    TPSFrame* F = nullptr;
    TPSValue* L = nullptr;  // F's slots, read by every access to a local
    // Makes f the running frame.
    void SetFrame(TPSFrame* f) {
        F = f;
        L = f ? f->Slots : nullptr;
    }
    bool HasStep = false;
    int Pos = 0;
    int Depth = 0;
    // lowest stack address a call may start at; the highest address until
    // known, so that the first call looks it up
    uintptr_t StackLimit = UINTPTR_MAX;
    // exceptions whose except block is running, innermost last ("raise;")
    std::vector<TPSRuntimeError> Handling;
    TPSSlotStack Stack;
    void Step(int pos);  // calls the host's step callback; throws TPSStopSignal
    // Throws erOutOfStackRange when the calls are too deep or the native stack runs low.
    void CheckStack(int pos) {
        char probe;
        if (Depth >= MaxDepth || reinterpret_cast<uintptr_t>(&probe) < StackLimit)
            CheckStackSlow(pos);
    }
    int MaxDepth = 0;  // the run time's MaxCallDepth when the run started
    void CheckStackSlow(int pos);
};

// Lowest address of the calling thread's stack (1 when unknown), looked up
// once per thread.
uintptr_t PSThreadStackLow();
[[noreturn]] void PSRaise(TPSError code, const std::string& msg, int pos);
// The value v as a variable of base type bt holds it (integers wrap to their
// width, Booleans become 0 or 1).
inline int64_t PSWrapInt(int64_t v, TPSBaseType bt) {
    switch (bt) {
        case TPSBaseType::U8:
        case TPSBaseType::Char:
            return static_cast<uint8_t>(v);
        case TPSBaseType::S8:
            return static_cast<int8_t>(v);
        case TPSBaseType::U16:
        case TPSBaseType::WChar:
            return static_cast<uint16_t>(v);
        case TPSBaseType::S16:
            return static_cast<int16_t>(v);
        case TPSBaseType::S32:
            return static_cast<int32_t>(v);
        case TPSBaseType::U32:
            return static_cast<uint32_t>(v);
        case TPSBaseType::Bool:
            return v != 0 ? 1 : 0;
        default:
            return v;
    }
}
// Converts v in place from a value of type `from` to type `to`.
void PSConvert(TPSValue& v, const TPSType* from, const TPSType* to);

// ---- expressions ----------------------------------------------------------

struct TPSExpr {
    const TPSType* T = nullptr;
    int Pos = 0;
    bool IsConst = false;
    virtual ~TPSExpr() = default;
    virtual TPSValue Eval(TPSRunCtx& c) = 0;
    virtual int64_t EvalInt(TPSRunCtx& c) { return Eval(c).i; }
    virtual double EvalFloat(TPSRunCtx& c) { return Eval(c).d; }
    // Addressable expressions (variables, fields, elements) return their storage.
    virtual TPSValue* Ref(TPSRunCtx&) { return nullptr; }
    // Ref for storage that must outlive more evaluation (var arguments): keep
    // receives the container holding it, so resizing the array meanwhile
    // cannot free it.
    virtual TPSValue* RefKeep(TPSRunCtx& c, std::shared_ptr<TPSHeapData>& keep) {
        (void)keep;
        return Ref(c);
    }
    virtual bool IsLValue() const { return false; }
    // True when evaluating the expression writes no variable of the script
    // (it may still raise): reads, arithmetic, the built-ins that only compute,
    // and host routines without var parameters, as host routines reach the
    // script's variables through var parameters only.
    virtual bool WritesNothing() const { return false; }
    // True when both are the same plain variable (not an element or a field).
    virtual bool SameVariable(const TPSExpr&) const { return false; }
};
using TPSExprPtr = std::unique_ptr<TPSExpr>;

inline bool PSWritesNothing(const TPSExprPtr& e) {
    return !e || e->WritesNothing();
}
inline bool PSWritesNothing(const std::vector<TPSExprPtr>& es) {
    for (const auto& e : es)
        if (!PSWritesNothing(e)) return false;
    return true;
}

// ---- statements -----------------------------------------------------------

enum class TPSFlow : uint8_t { Normal, Break, Continue, Exit };

struct TPSStmt {
    int Pos = 0;
    virtual ~TPSStmt() = default;
    virtual TPSFlow Exec(TPSRunCtx& c) = 0;
    // The one statement a block of one statement runs (stepped as the block
    // would step it); nullptr for anything else.
    virtual TPSStmt* Sole() { return nullptr; }
};
using TPSStmtPtr = std::unique_ptr<TPSStmt>;

// ---- program --------------------------------------------------------------

struct TPSRoutine {
    std::string Name;
    TPSSignature Sig;
    int Level = 1;  // 1 for routines of the program, deeper when nested
    int ResultSlot = -1;
    std::vector<const TPSType*> SlotTypes;  // parameters, result, locals
    std::vector<TPSValue> SlotDefaults;
    TPSStmtPtr Body;
    // Every slot holds a number (no text, aggregate, object or var
    // parameter), so a frame is set up by copying numbers and needs no
    // clearing. Set when the routine's declarations are complete.
    bool PlainSlots = false;
    std::vector<int64_t> PlainDefaults;  // the slots' starting numbers, when PlainSlots
    TPSStmt* SoleStatement = nullptr;    // the body's only statement, run without its block
    bool Defined = false;
    int Pos = 0;
};

struct TPSGlobalInfo {
    std::string Name;
    std::string Upper;
    const TPSType* Type = nullptr;
    bool Host = false;  // declared by the host rather than the script
};

// The compiled program. Immutable once compiled: several run times may run it
// at once in different threads.
class TPSProgram {
public:
    std::shared_ptr<TPSEnv> Env;  // keeps the declarations the nodes point at alive
    std::vector<std::unique_ptr<TPSType>> Types;
    std::vector<std::unique_ptr<TPSRoutine>> Routines;
    TPSStmtPtr Main;
    std::vector<TPSGlobalInfo> Globals;
    std::vector<const TPSExternalDecl*> Externals;
    std::vector<const TPSMethodDecl*> Methods;
    std::vector<const TPSPropertyDecl*> Properties;
    // constructors are bound per class created: (class, constructor)
    std::vector<std::pair<const TPSClassDecl*, const TPSMethodDecl*>> Constructors;
    std::string Source;
};

// Node factories used by the compiler (ScriptNodes.cpp).
namespace psnodes {

TPSExprPtr Const(TPSValue v, const TPSType* t, int pos);
TPSExprPtr GlobalVar(int slot, const TPSType* t, int pos);
TPSExprPtr LocalVar(int hops, int slot, bool byRef, const TPSType* t, int pos);
TPSExprPtr Field(TPSExprPtr rec, int index, const TPSType* t, int pos);
TPSExprPtr Index(TPSExprPtr arr, TPSExprPtr idx, const TPSType* t, int pos);
TPSExprPtr StrIndex(TPSExprPtr str, TPSExprPtr idx, const TPSType* t, int pos);
TPSExprPtr Convert(TPSExprPtr e, const TPSType* to);
enum class Op : uint8_t {
    Add,
    Sub,
    Mul,
    Div,
    IntDiv,
    Mod,
    And,
    Or,
    Xor,
    Shl,
    Shr,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    In,
    Neg,
    Not
};
TPSExprPtr Binary(Op op, TPSExprPtr a, TPSExprPtr b, const TPSType* t, int pos);
TPSExprPtr Unary(Op op, TPSExprPtr a, const TPSType* t, int pos);
TPSExprPtr IsClass(TPSExprPtr a, const TPSClassDecl* cls, const TPSType* boolType, int pos);
TPSExprPtr AsClass(TPSExprPtr a, const TPSClassDecl* cls, const TPSType* t, int pos);
TPSExprPtr HardCastClass(TPSExprPtr a, const TPSClassDecl* cls, const TPSType* t);
struct SetElem {
    TPSExprPtr Lo, Hi;  // Hi empty for a single element
};
TPSExprPtr SetCtor(std::vector<SetElem> elems, const TPSType* t, int pos);
TPSExprPtr ArrayCtor(std::vector<TPSExprPtr> elems, const TPSType* t, bool tagged, int pos);
TPSExprPtr CallScript(TPSRoutine* r, int hops, std::vector<TPSExprPtr> args, int pos);
TPSExprPtr CallExternal(int index, const TPSExternalDecl* d, std::vector<TPSExprPtr> args, int pos);
TPSExprPtr CallMethod(int index, const TPSMethodDecl* m, TPSExprPtr self,
                      std::vector<TPSExprPtr> args, int pos);
TPSExprPtr Construct(int index, const TPSMethodDecl* m, const TPSClassDecl* cls,
                     std::vector<TPSExprPtr> args, const TPSType* t, int pos);
TPSExprPtr PropGet(int index, const TPSPropertyDecl* p, TPSExprPtr self,
                   std::vector<TPSExprPtr> idx, int pos);
// Built-in routines that work on several types (Length, Copy, Inc...).
TPSExprPtr Intrinsic(int id, std::vector<TPSExprPtr> args, const TPSType* t, int pos);

// A node of type N with its static type and source position.
template <class N>
std::unique_ptr<N> Make(const TPSType* t, int pos) {
    auto n = std::make_unique<N>();
    n->T = t;
    n->Pos = pos;
    return n;
}
// The object a method is called on; raises for nil.
void* NeedSelf(const TPSValue& v, int pos);

TPSStmtPtr ExprStmt(TPSExprPtr e);
TPSStmtPtr Assign(TPSExprPtr target, TPSExprPtr value, int pos);
TPSStmtPtr AssignStrChar(TPSExprPtr str, TPSExprPtr idx, TPSExprPtr value, int pos);
TPSStmtPtr PropSet(int index, const TPSPropertyDecl* p, TPSExprPtr self,
                   std::vector<TPSExprPtr> idx, TPSExprPtr value, int pos);
TPSStmtPtr Block(std::vector<TPSStmtPtr> body, int pos);
TPSStmtPtr If(TPSExprPtr cond, TPSStmtPtr then, TPSStmtPtr els, int pos);
TPSStmtPtr While(TPSExprPtr cond, TPSStmtPtr body, int pos);
TPSStmtPtr Repeat(std::vector<TPSStmtPtr> body, TPSExprPtr cond, int pos);
TPSStmtPtr For(TPSExprPtr var, TPSExprPtr from, TPSExprPtr to, bool down, TPSStmtPtr body, int pos);
struct CaseBranch {
    std::vector<std::pair<TPSValue, TPSValue>> Ranges;  // lo..hi (equal for a single value)
    TPSStmtPtr Body;
};
TPSStmtPtr Case(TPSExprPtr sel, bool isString, std::vector<CaseBranch> branches, TPSStmtPtr els,
                int pos);
struct ExceptHandler {
    const TPSClassDecl* Class = nullptr;  // "on E: Class do"
    int VarSlot = -1;                     // slot of E in the current frame or globals
    int VarHops = 0;
    bool VarGlobal = false;
    TPSStmtPtr Body;
};
TPSStmtPtr TryExcept(std::vector<TPSStmtPtr> body, std::vector<ExceptHandler> handlers,
                     TPSStmtPtr elseBody, bool hasOn, int pos);
TPSStmtPtr TryFinally(std::vector<TPSStmtPtr> body, std::vector<TPSStmtPtr> fin, int pos);
TPSStmtPtr Raise(TPSExprPtr obj, int pos);  // obj empty: raise the exception being handled
TPSStmtPtr Jump(TPSFlow flow, int pos);

}  // namespace psnodes

// Hands every name scripts may call a built-in routine by, with its id.
void PSForEachIntrinsicName(const std::function<void(const char* name, int id)>& add);

// Intrinsic ids (see Intrinsic()).
enum TPSIntrinsic : int {
    piLength,
    piSetLength,
    piCopy,
    piPos,
    piDelete,
    piInsert,
    piHigh,
    piLow,
    piInc,
    piDec,
    piOrd,
    piChr,
    piSucc,
    piPred,
    piAssigned,
    piInclude,
    piExclude,
    piAbs,
    piSizeOf,
    piUpperCase,
    piLowerCase,
    piTrim,
    piTrimLeft,
    piTrimRight,
    piStringOfChar,
    piRaiseException,
    piExceptionMessage,
    piExceptionType,
    piWideChr,
    piFreeObject,
    piClassName,
    piExceptionPos,
    piStrGet,
    piStrSet,
    piAssert
};
