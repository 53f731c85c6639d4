// Typed integer nodes: arithmetic, comparisons and assignments whose operands
// are variables of the running routine or the globals, or constants, get a
// node made for that shape, so a loop of integer statements reads its
// operands in place instead of calling a node for each. They compute exactly
// what the general nodes compute: the same 64-bit arithmetic, wrapped to the
// same width, with the operands evaluated left to right.
#include "platform/script/ScriptNodeParts.h"

#include <type_traits>

namespace psnodes {
namespace {

using B = TPSBaseType;

// ---- operands ----

struct GlobalInt {
    int Slot;
    int64_t Get(TPSRunCtx& c) const { return c.Globals[Slot].i; }
    int64_t& At(TPSRunCtx& c) const { return c.Globals[Slot].i; }
    bool WritesNothing() const { return true; }
};

struct LocalInt {
    int Slot;
    int64_t Get(TPSRunCtx& c) const { return c.L[Slot].i; }
    int64_t& At(TPSRunCtx& c) const { return c.L[Slot].i; }
    bool WritesNothing() const { return true; }
};

struct ConstInt {
    int64_t V;
    int64_t Get(TPSRunCtx&) const { return V; }
    bool WritesNothing() const { return true; }
};

struct AnyInt {
    TPSExprPtr E;
    int64_t Get(TPSRunCtx& c) const { return E->EvalInt(c); }
    bool WritesNothing() const { return PSWritesNothing(E); }
};

// ---- widths ----

struct Wrap32 {
    int64_t operator()(int64_t v) const { return static_cast<int32_t>(v); }
};
struct Wrap64 {
    int64_t operator()(int64_t v) const { return v; }
};

template <Op O>
int64_t IntOp(int64_t a, int64_t b) {
    const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    if constexpr (O == Op::Add) return static_cast<int64_t>(ua + ub);
    if constexpr (O == Op::Sub) return static_cast<int64_t>(ua - ub);
    if constexpr (O == Op::Mul) return static_cast<int64_t>(ua * ub);
    if constexpr (O == Op::And) return a & b;
    if constexpr (O == Op::Or) return a | b;
    if constexpr (O == Op::Xor) return a ^ b;
}

template <Op O>
int64_t IntCmp(int64_t a, int64_t b) {
    if constexpr (O == Op::Eq) return a == b;
    if constexpr (O == Op::Ne) return a != b;
    if constexpr (O == Op::Lt) return a < b;
    if constexpr (O == Op::Gt) return a > b;
    if constexpr (O == Op::Le) return a <= b;
    if constexpr (O == Op::Ge) return a >= b;
}

// ---- nodes ----

// Typed nodes that can hand their work to a statement that uses it, so
// "x := a + b" and "if a < b then" run as one node each. The node gives up
// its operands doing so.
struct FusableInt : TPSExpr {
    virtual TPSStmtPtr AssignTo(const GlobalInt& to, int pos) = 0;
    virtual TPSStmtPtr AssignTo(const LocalInt& to, int pos) = 0;
    // Leaves then and els as they are when it makes no node.
    virtual TPSStmtPtr IfThen(TPSStmtPtr& then, TPSStmtPtr& els, int pos) = 0;
};

// x := a op b, with x as wide as the operation's result.
template <class Target, Op O, class L, class R, class W>
struct AssignBinT : TPSStmt {
    Target To;
    L A;
    R Bx;
    TPSFlow Exec(TPSRunCtx& c) override {
        const int64_t a = A.Get(c);
        const int64_t b = Bx.Get(c);
        To.At(c) = W()(IntOp<O>(a, b));
        return TPSFlow::Normal;
    }
};

// The branch taken follows the condition, as in the general if node.
template <class Cond>
struct IfT : TPSStmt {
    Cond C;
    TPSStmtPtr Then, Else;
    TPSFlow Exec(TPSRunCtx& c) override { return RunBranch(c, C.Test(c), Then, Else); }
};

template <Op O, class L, class R>
struct CmpCond {
    L A;
    R Bx;
    bool Test(TPSRunCtx& c) const {
        const int64_t a = A.Get(c);
        const int64_t b = Bx.Get(c);
        return IntCmp<O>(a, b) != 0;
    }
};

template <Op O, class L, class R, class W>
struct IntBinT : FusableInt {
    L A;
    R Bx;
    int64_t EvalInt(TPSRunCtx& c) override {
        const int64_t a = A.Get(c);
        const int64_t b = Bx.Get(c);
        return W()(IntOp<O>(a, b));
    }
    TPSValue Eval(TPSRunCtx& c) override { return TPSValue::Int(EvalInt(c)); }
    bool WritesNothing() const override { return A.WritesNothing() && Bx.WritesNothing(); }
    template <class Target>
    TPSStmtPtr Fuse(const Target& to, int pos) {
        auto n = std::make_unique<AssignBinT<Target, O, L, R, W>>();
        n->Pos = pos;
        n->To = to;
        n->A = std::move(A);
        n->Bx = std::move(Bx);
        return n;
    }
    TPSStmtPtr AssignTo(const GlobalInt& to, int pos) override { return Fuse(to, pos); }
    TPSStmtPtr AssignTo(const LocalInt& to, int pos) override { return Fuse(to, pos); }
    TPSStmtPtr IfThen(TPSStmtPtr&, TPSStmtPtr&, int) override { return nullptr; }
};

template <Op O, class L, class R>
struct IntCmpT : FusableInt {
    L A;
    R Bx;
    int64_t EvalInt(TPSRunCtx& c) override {
        const int64_t a = A.Get(c);
        const int64_t b = Bx.Get(c);
        return IntCmp<O>(a, b);
    }
    TPSValue Eval(TPSRunCtx& c) override { return TPSValue::Int(EvalInt(c)); }
    bool WritesNothing() const override { return A.WritesNothing() && Bx.WritesNothing(); }
    TPSStmtPtr AssignTo(const GlobalInt&, int) override { return nullptr; }
    TPSStmtPtr AssignTo(const LocalInt&, int) override { return nullptr; }
    TPSStmtPtr IfThen(TPSStmtPtr& then, TPSStmtPtr& els, int pos) override {
        auto n = std::make_unique<IfT<CmpCond<O, L, R>>>();
        n->Pos = pos;
        n->C.A = std::move(A);
        n->C.Bx = std::move(Bx);
        n->Then = std::move(then);
        n->Else = std::move(els);
        return n;
    }
};

template <class Target, class W>
struct AssignIntT : TPSStmt {
    Target To;
    TPSExprPtr Value;
    TPSFlow Exec(TPSRunCtx& c) override {
        To.At(c) = W()(Value->EvalInt(c));
        return TPSFlow::Normal;
    }
};

// x := y, with y a variable or a constant.
template <class Target, class W, class V>
struct AssignOperandT : TPSStmt {
    Target To;
    V Value;
    TPSFlow Exec(TPSRunCtx& c) override {
        To.At(c) = W()(Value.Get(c));
        return TPSFlow::Normal;
    }
};

// ---- choosing a node ----

// A conversion to Int64 of an ordinal value leaves the value as it is (the
// comparisons put one around each side); the operand is then what it converts.
TPSExpr* Unconverted(TPSExpr* e) {
    auto* cv = dynamic_cast<ConvertNode*>(e);
    if (cv && cv->T->bt == B::S64 && PSIsOrdinal(cv->E->T->bt)) return cv->E.get();
    return e;
}

TPSExprPtr TakeUnconverted(TPSExprPtr& e) {
    if (Unconverted(e.get()) == e.get()) return std::move(e);
    return std::move(static_cast<ConvertNode*>(e.get())->E);
}

// Calls f with the operand e stands for: a variable slot, a constant, or the
// node itself.
template <class F>
auto WithOperand(TPSExprPtr& e, F&& f) -> decltype(f(ConstInt{})) {
    TPSExpr* x = Unconverted(e.get());
    if (auto* g = dynamic_cast<GlobalNode*>(x)) return f(GlobalInt{g->Slot});
    if (auto* l = dynamic_cast<LocalNode*>(x)) return f(LocalInt{l->Slot});
    if (auto* k = dynamic_cast<ConstNode*>(x)) return f(ConstInt{k->V.i});
    return f(AnyInt{TakeUnconverted(e)});
}

// The left operand: a constant there is rare, so it goes as a node.
template <class F>
TPSExprPtr WithLeftOperand(TPSExprPtr& e, F&& f) {
    TPSExpr* x = Unconverted(e.get());
    if (auto* g = dynamic_cast<GlobalNode*>(x)) return f(GlobalInt{g->Slot});
    if (auto* l = dynamic_cast<LocalNode*>(x)) return f(LocalInt{l->Slot});
    return f(AnyInt{TakeUnconverted(e)});
}

template <template <Op> class Make, class... Args>
TPSExprPtr ForOp(Op op, Args&&... args) {
    switch (op) {
        case Op::Add:
            return Make<Op::Add>::Run(std::forward<Args>(args)...);
        case Op::Sub:
            return Make<Op::Sub>::Run(std::forward<Args>(args)...);
        case Op::Mul:
            return Make<Op::Mul>::Run(std::forward<Args>(args)...);
        case Op::And:
            return Make<Op::And>::Run(std::forward<Args>(args)...);
        case Op::Or:
            return Make<Op::Or>::Run(std::forward<Args>(args)...);
        case Op::Xor:
            return Make<Op::Xor>::Run(std::forward<Args>(args)...);
        case Op::Eq:
            return Make<Op::Eq>::Run(std::forward<Args>(args)...);
        case Op::Ne:
            return Make<Op::Ne>::Run(std::forward<Args>(args)...);
        case Op::Lt:
            return Make<Op::Lt>::Run(std::forward<Args>(args)...);
        case Op::Gt:
            return Make<Op::Gt>::Run(std::forward<Args>(args)...);
        case Op::Le:
            return Make<Op::Le>::Run(std::forward<Args>(args)...);
        case Op::Ge:
            return Make<Op::Ge>::Run(std::forward<Args>(args)...);
        default:
            return nullptr;
    }
}

bool IsArith(Op op) {
    return op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::And || op == Op::Or ||
           op == Op::Xor;
}

template <Op O>
struct MakeBin {
    template <class W>
    static TPSExprPtr Run(TPSExprPtr& a, TPSExprPtr& b, const TPSType* t, int pos, W) {
        if constexpr (O == Op::Add || O == Op::Sub || O == Op::Mul || O == Op::And || O == Op::Or ||
                      O == Op::Xor) {
            return WithLeftOperand(a, [&](auto l) {
                return WithOperand(b, [&](auto r) -> TPSExprPtr {
                    auto n = Make<IntBinT<O, decltype(l), decltype(r), W>>(t, pos);
                    n->A = std::move(l);
                    n->Bx = std::move(r);
                    return n;
                });
            });
        } else {
            return nullptr;
        }
    }
};

template <Op O>
struct MakeCmp {
    static TPSExprPtr Run(TPSExprPtr& a, TPSExprPtr& b, const TPSType* t, int pos) {
        if constexpr (O == Op::Eq || O == Op::Ne || O == Op::Lt || O == Op::Gt || O == Op::Le ||
                      O == Op::Ge) {
            return WithLeftOperand(a, [&](auto l) {
                return WithOperand(b, [&](auto r) -> TPSExprPtr {
                    auto n = Make<IntCmpT<O, decltype(l), decltype(r)>>(t, pos);
                    n->A = std::move(l);
                    n->Bx = std::move(r);
                    return n;
                });
            });
        } else {
            return nullptr;
        }
    }
};

}  // namespace

TPSExprPtr TypedIntBinary(Op op, TPSExprPtr& a, TPSExprPtr& b, const TPSType* t, int pos) {
    if (!t || !IsArith(op) || !PSIsOrdinal(a->T->bt) || !PSIsOrdinal(b->T->bt)) return nullptr;
    if (t->bt == B::S32) return ForOp<MakeBin>(op, a, b, t, pos, Wrap32());
    if (t->bt == B::S64) return ForOp<MakeBin>(op, a, b, t, pos, Wrap64());
    return nullptr;
}

TPSExprPtr TypedIntCompare(Op op, TPSExprPtr& a, TPSExprPtr& b, const TPSType* t, int pos) {
    if (op < Op::Eq || op > Op::Ge || !PSIsOrdinal(a->T->bt) || !PSIsOrdinal(b->T->bt))
        return nullptr;
    return ForOp<MakeCmp>(op, a, b, t, pos);
}

TPSStmtPtr TypedIntAssign(TPSExpr* target, TPSExprPtr& value, int pos) {
    const B bt = target->T->bt;
    if (bt != B::S32 && bt != B::S64) return nullptr;
    auto make = [&](auto to) -> TPSStmtPtr {
        // a result of the target's own width needs no second wrap
        if (auto* f = dynamic_cast<FusableInt*>(value.get()); f && value->T->bt == bt)
            if (TPSStmtPtr fused = f->AssignTo(to, pos)) return fused;
        using To = std::remove_cvref_t<decltype(to)>;
        auto build = [&](auto w) -> TPSStmtPtr {
            using W = std::remove_cvref_t<decltype(w)>;
            return WithOperand(value, [&](auto v) -> TPSStmtPtr {
                if constexpr (std::is_same_v<decltype(v), AnyInt>) {
                    auto n = std::make_unique<AssignIntT<To, W>>();
                    n->Pos = pos;
                    n->To = to;
                    n->Value = std::move(v.E);
                    return n;
                } else {
                    auto n = std::make_unique<AssignOperandT<To, W, decltype(v)>>();
                    n->Pos = pos;
                    n->To = to;
                    n->Value = v;
                    return n;
                }
            });
        };
        return bt == B::S32 ? build(Wrap32()) : build(Wrap64());
    };
    if (auto* g = dynamic_cast<GlobalNode*>(target)) return make(GlobalInt{g->Slot});
    if (auto* l = dynamic_cast<LocalNode*>(target)) return make(LocalInt{l->Slot});
    return nullptr;
}

TPSStmtPtr TypedIntIf(TPSExprPtr& cond, TPSStmtPtr& then, TPSStmtPtr& els, int pos) {
    auto* f = dynamic_cast<FusableInt*>(cond.get());
    if (!f || cond->T->bt != B::Bool) return nullptr;
    return f->IfThen(then, els, pos);
}

}  // namespace psnodes
