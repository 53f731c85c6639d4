// What the node files share (expressions in ScriptNodes.cpp, statements in
// ScriptNodeStmt.cpp, built-in routines in ScriptIntrinsics.cpp). Not for use
// outside platform/script.
#pragma once

#include <memory>
#include <vector>

#include "platform/script/ScriptExec.h"
#include "platform/script/ScriptNodes.h"

// Inline: with a step callback installed it runs before every statement.
inline void TPSRunCtx::Step(int pos) {
    Pos = pos;
    if (!Exec->StepCallback()) throw TPSStopSignal{};
}

namespace psnodes {

// Variables of the globals and of the running routine: the statement
// factories give integer assignments to them a quicker node.
struct GlobalNode : TPSExpr {
    int Slot;
    TPSValue Eval(TPSRunCtx& c) override { return c.Globals[Slot]; }
    int64_t EvalInt(TPSRunCtx& c) override { return c.Globals[Slot].i; }
    double EvalFloat(TPSRunCtx& c) override { return c.Globals[Slot].d; }
    TPSValue* Ref(TPSRunCtx& c) override { return &c.Globals[Slot]; }
    bool IsLValue() const override { return true; }
    bool WritesNothing() const override { return true; }
    bool SameVariable(const TPSExpr& o) const override {
        auto* g = dynamic_cast<const GlobalNode*>(&o);
        return g && g->Slot == Slot;
    }
};

struct LocalNode : TPSExpr {
    int Slot;
    TPSValue Eval(TPSRunCtx& c) override { return c.L[Slot]; }
    int64_t EvalInt(TPSRunCtx& c) override { return c.L[Slot].i; }
    double EvalFloat(TPSRunCtx& c) override { return c.L[Slot].d; }
    TPSValue* Ref(TPSRunCtx& c) override { return &c.L[Slot]; }
    bool IsLValue() const override { return true; }
    bool WritesNothing() const override { return true; }
    bool SameVariable(const TPSExpr& o) const override {
        auto* l = dynamic_cast<const LocalNode*>(&o);
        return l && l->Slot == Slot;
    }
};

struct ConstNode : TPSExpr {
    TPSValue V;
    TPSValue Eval(TPSRunCtx&) override { return V; }
    int64_t EvalInt(TPSRunCtx&) override { return V.i; }
    double EvalFloat(TPSRunCtx&) override { return V.d; }
    bool WritesNothing() const override { return true; }
};

struct ConvertNode : TPSExpr {
    TPSExprPtr E;
    TPSValue Eval(TPSRunCtx& c) override {
        TPSValue v = E->Eval(c);
        PSConvert(v, E->T, T);
        return v;
    }
    int64_t EvalInt(TPSRunCtx& c) override {
        if (PSIsOrdinal(E->T->bt) && PSIsOrdinal(T->bt)) return PSWrapInt(E->EvalInt(c), T->bt);
        return Eval(c).i;
    }
    double EvalFloat(TPSRunCtx& c) override {
        if (T->bt == TPSBaseType::Float && PSIsOrdinal(E->T->bt)) {
            double d = static_cast<double>(E->EvalInt(c));
            return T->IsSingle ? static_cast<float>(d) : d;
        }
        return Eval(c).d;
    }
    bool WritesNothing() const override { return PSWritesNothing(E); }
};

// "s := s + x" on a string variable, made a statement that appends to the
// variable in place: nullptr, with both untouched, for other shapes.
TPSStmtPtr TypedAppend(TPSExprPtr& target, TPSExprPtr& value, int pos);
// "a[i] := x" for an element that is a number (packed arrays stay packed).
TPSStmtPtr TypedElementAssign(TPSExprPtr& target, TPSExprPtr& value, int pos);

// Nodes typed for integer work (ScriptNodeInt.cpp): nullptr, with the
// arguments untouched, when the shape has none.
TPSExprPtr TypedIntBinary(Op op, TPSExprPtr& a, TPSExprPtr& b, const TPSType* t, int pos);
TPSExprPtr TypedIntCompare(Op op, TPSExprPtr& a, TPSExprPtr& b, const TPSType* t, int pos);
TPSStmtPtr TypedIntAssign(TPSExpr* target, TPSExprPtr& value, int pos);
TPSStmtPtr TypedIntIf(TPSExprPtr& cond, TPSStmtPtr& then, TPSStmtPtr& els, int pos);

// The branch an if statement takes, stepped like any other statement.
inline TPSFlow RunBranch(TPSRunCtx& c, bool cond, const TPSStmtPtr& then, const TPSStmtPtr& els) {
    const TPSStmtPtr& s = cond ? then : els;
    if (!s) return TPSFlow::Normal;
    if (c.HasStep) c.Step(s->Pos);
    return s->Exec(c);
}

// Converts the host exception being handled into a script exception at pos.
[[noreturn]] void RethrowHost(TPSRunCtx& c, int pos);

// Evaluates arguments for a host call: values, and the addresses of var
// arguments so the values can be written back.
struct HostArgs {
    std::vector<TPSValue> Vals;
    std::vector<TPSValue*> Refs;
    std::vector<std::shared_ptr<TPSHeapData>> Keep;
    void Load(TPSRunCtx& c, const TPSSignature& sig, std::vector<TPSExprPtr>& args,
              size_t offset = 0) {
        size_t n = args.size();
        Vals.resize(n + offset);
        Refs.assign(n + offset, nullptr);
        for (size_t k = 0; k < n; ++k) {
            const TPSParam& p = sig.Params[k + offset];
            if (p.ByRef()) {
                Keep.emplace_back();
                Refs[k + offset] = args[k]->RefKeep(c, Keep.back());
                Vals[k + offset] = *Refs[k + offset];
            } else {
                Vals[k + offset] = args[k]->Eval(c);
            }
        }
    }
    void WriteBack(const TPSSignature& sig) {
        for (size_t k = 0; k < Refs.size(); ++k)
            if (Refs[k]) {
                const TPSType* t = sig.Params[k].Type;
                if (t && PSIsOrdinal(t->bt)) Vals[k].i = PSWrapInt(Vals[k].i, t->bt);
                if (t && t->bt == TPSBaseType::Class && Vals[k].p == nullptr) Vals[k].c = nullptr;
                if (t && t->bt == TPSBaseType::Class && Vals[k].p && !Vals[k].c)
                    Vals[k].c = t->Class;
                *Refs[k] = std::move(Vals[k]);
            }
    }
};

}  // namespace psnodes
