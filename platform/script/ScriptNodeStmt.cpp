// Statement nodes: what a compiled statement runs.
#include "platform/script/ScriptNodeParts.h"

#include <algorithm>

#include "platform/rtl/SysUtils.h"
#include "platform/script/ScriptCompiler.h"

namespace psnodes {
namespace {

using B = TPSBaseType;

// ---- statements ----

struct ExprStmtNode : TPSStmt {
    TPSExprPtr E;
    TPSFlow Exec(TPSRunCtx& c) override {
        E->Eval(c);
        return TPSFlow::Normal;
    }
};

// General assignment, for the targets that Assign finds no quicker node for. The value is worked
// out before Target->Ref is called, so code run by the value (a function call, say) has finished
// before the target's address is taken, and that address is used at once.
struct AssignNode : TPSStmt {
    TPSExprPtr Target, Value;
    TPSFlow Exec(TPSRunCtx& c) override {
        const TPSType* t = Target->T;
        if (PSIsOrdinal(t->bt)) {
            // Ordinals are cut to the target's width before the store: in a 32-bit target
            // 2147483648 becomes -2147483648.
            int64_t v = PSWrapInt(Value->EvalInt(c), t->bt);
            Target->Ref(c)->i = v;
        } else if (t->bt == B::Float) {
            double v = Value->EvalFloat(c);
            // A Single target rounds through float, so the slot holds a double with no more
            // precision than the declared type.
            Target->Ref(c)->d = t->IsSingle ? static_cast<float>(v) : v;
        } else if (t->bt == B::String) {
            TPSValue v = Value->Eval(c);
            Target->Ref(c)->s = std::move(v.s);
        } else if (t->bt == B::WString) {
            TPSValue v = Value->Eval(c);
            Target->Ref(c)->w = std::move(v.w);
        } else {
            TPSValue v = Value->Eval(c);
            // An aggregate goes through PSCopyValue before the store, so the target gets a value
            // of its own instead of the source's.
            if (PSIsAggregate(t->bt)) v = PSCopyValue(v, t);
            *Target->Ref(c) = std::move(v);
        }
        return TPSFlow::Normal;
    }
};

// Integer assignment to a local of the running routine: the hot path of loops.
struct AssignLocalIntNode : TPSStmt {
    int Slot;
    // Taken from the target's type when the node is built, as the target node itself is not kept.
    B Bt;
    TPSExprPtr Value;
    TPSFlow Exec(TPSRunCtx& c) override {
        c.L[Slot].i = PSWrapInt(Value->EvalInt(c), Bt);
        return TPSFlow::Normal;
    }
};
struct AssignGlobalIntNode : TPSStmt {
    int Slot;
    B Bt;
    TPSExprPtr Value;
    TPSFlow Exec(TPSRunCtx& c) override {
        c.Globals[Slot].i = PSWrapInt(Value->EvalInt(c), Bt);
        return TPSFlow::Normal;
    }
};

// Writes one character of a string in place. The value is evaluated first, then the index, and the
// string's address is taken last, since either of them may run code that changes the string.
struct AssignStrCharNode : TPSStmt {
    TPSExprPtr Str, Idx, Value;
    TPSFlow Exec(TPSRunCtx& c) override {
        int64_t ch = Value->EvalInt(c);
        int64_t i = Idx->EvalInt(c);
        TPSValue* s = Str->Ref(c);
        if (Str->T->bt == B::WString) {
            // Indexes are 1-based and checked against the present length: with three characters 1
            // to 3 pass, and 3 writes element 2. An empty string refuses every index, as an
            // assignment here never lengthens it.
            if (i < 1 || i > static_cast<int64_t>(s->w.size()))
                PSRaise(erOutOfRange, "Out of string range", Pos);
            s->w[static_cast<size_t>(i - 1)] = static_cast<char16_t>(ch);
        } else {
            if (i < 1 || i > static_cast<int64_t>(s->s.size()))
                PSRaise(erOutOfRange, "Out of string range", Pos);
            // Only the low 8 bits of the value are kept; the wide branch keeps 16.
            s->s[static_cast<size_t>(i - 1)] = static_cast<char>(ch);
        }
        return TPSFlow::Normal;
    }
};

// Sets a property through its host setter. The object is evaluated first, then the index
// arguments, then the value, and the setter gets the index arguments followed by the value, in the
// order of P->WriteSig.
struct PropSetNode : TPSStmt {
    int Index;
    const TPSPropertyDecl* P;
    TPSExprPtr Self;
    std::vector<TPSExprPtr> Idx;
    TPSExprPtr Value;
    TPSFlow Exec(TPSRunCtx& c) override {
        TPSValue self = Self->Eval(c);
        void* p = NeedSelf(self, Pos);
        HostArgs h;
        h.Load(c, P->WriteSig, Idx);
        TPSValue v = Value->Eval(c);
        if (PSIsOrdinal(P->Type->bt)) v.i = PSWrapInt(v.i, P->Type->bt);
        h.Vals.push_back(std::move(v));
        // Keeps Refs as long as Vals; a null entry marks an argument passed by value.
        h.Refs.push_back(nullptr);
        TPSCallArgs a(*c.Exec, P->WriteSig, h.Vals);
        try {
            (*c.Exec->PropertySetter(Index))(p, a);
        } catch (...) {
            // RethrowHost works on the exception being handled, so it has to be called inside the
            // catch. Only the setter call is in the try: errors from evaluating the operands pass
            // through as they are.
            RethrowHost(c, Pos);
        }
        return TPSFlow::Normal;
    }
};

struct BlockNode : TPSStmt {
    std::vector<TPSStmtPtr> Body;
    // Gives the single statement of a one-statement block, or nullptr for an empty or longer one.
    // The block still owns it.
    TPSStmt* Sole() override { return Body.size() == 1 ? Body[0].get() : nullptr; }
    TPSFlow Exec(TPSRunCtx& c) override {
        for (auto& s : Body) {
            if (c.HasStep) c.Step(s->Pos);
            TPSFlow f = s->Exec(c);
            // Anything but Normal ends the block at once and is handed up unchanged, for the
            // enclosing loop or routine to act on.
            if (f != TPSFlow::Normal) return f;
        }
        return TPSFlow::Normal;
    }
};

// Runs a bare statement list the way BlockNode runs its body, for the repeat and try nodes, which
// hold their lists directly.
TPSFlow RunList(TPSRunCtx& c, std::vector<TPSStmtPtr>& body) {
    for (auto& s : body) {
        if (c.HasStep) c.Step(s->Pos);
        TPSFlow f = s->Exec(c);
        if (f != TPSFlow::Normal) return f;
    }
    return TPSFlow::Normal;
}

// Used for conditions that TypedIntIf made no node for.
struct IfNode : TPSStmt {
    TPSExprPtr Cond;
    TPSStmtPtr Then, Else;
    TPSFlow Exec(TPSRunCtx& c) override { return RunBranch(c, Cond->EvalInt(c) != 0, Then, Else); }
};

struct WhileNode : TPSStmt {
    TPSExprPtr Cond;
    TPSStmtPtr Body;
    TPSFlow Exec(TPSRunCtx& c) override {
        while (true) {
            // Steps on each pass, also the last one that finds the condition false. The callback
            // can therefore stop a loop that has no body.
            if (c.HasStep) c.Step(Pos);
            if (!Cond->EvalInt(c)) break;
            if (!Body) continue;
            TPSFlow f = Body->Exec(c);
            // Break is used up here and the loop ends as Normal, while Exit is passed on to leave
            // the routine. Any other result just goes on to the next test.
            if (f == TPSFlow::Break) break;
            if (f == TPSFlow::Exit) return f;
        }
        return TPSFlow::Normal;
    }
};

// Runs the body before the first test, so at least once, and ends when the condition is true.
struct RepeatNode : TPSStmt {
    std::vector<TPSStmtPtr> Body;
    TPSExprPtr Cond;
    TPSFlow Exec(TPSRunCtx& c) override {
        while (true) {
            if (c.HasStep) c.Step(Pos);
            TPSFlow f = RunList(c, Body);
            if (f == TPSFlow::Break) break;
            if (f == TPSFlow::Exit) return f;
            // Reached after every result but Break and Exit, so a body cut short in another way
            // still has the condition tested.
            if (Cond->EvalInt(c)) break;
        }
        return TPSFlow::Normal;
    }
};

struct ForNode : TPSStmt {
    TPSExprPtr Var, From, To;
    bool Down;
    TPSStmtPtr Body;
    TPSFlow Exec(TPSRunCtx& c) override {
        // Both bounds are evaluated once, from before to, so changes the body makes to variables
        // used in them don't alter the number of passes.
        int64_t from = From->EvalInt(c);
        int64_t to = To->EvalInt(c);
        // An empty range, such as 5 to 3 going up, returns before the counter is written, so the
        // variable keeps its old value.
        if (Down ? from < to : from > to) return TPSFlow::Normal;
        B bt = Var->T->bt;
        int64_t i = from;
        // the counter is a variable of a frame or the globals: its address holds for the loop
        TPSValue* counter = Var->Ref(c);
        while (true) {
            // The pass count lives in i, not in the variable: whatever the body assigns to the
            // counter is overwritten on the next pass. The store comes before the step, so the
            // callback finds the new value.
            counter->i = PSWrapInt(i, bt);
            if (c.HasStep) c.Step(Pos);
            if (Body) {
                TPSFlow f = Body->Exec(c);
                if (f == TPSFlow::Break) break;
                if (f == TPSFlow::Exit) return f;
            }
            // Tested before i moves, so a bound at the end of the 64-bit range can't overflow.
            // From 1 to 3 the counter takes 1, 2 and 3 and is left at 3.
            if (i == to) break;
            i = Down ? i - 1 : i + 1;
        }
        return TPSFlow::Normal;
    }
};

struct CaseNode : TPSStmt {
    TPSExprPtr Sel;
    bool IsString;
    std::vector<CaseBranch> Branches;
    TPSStmtPtr Else;
    TPSFlow Exec(TPSRunCtx& c) override {
        TPSStmt* chosen = nullptr;
        if (IsString) {
            TPSValue v = Sel->Eval(c);
            // The selector's type decides which string member of the value is compared, so the
            // range ends must be held in that same member.
            bool wide = Sel->T->bt == B::WString;
            for (auto& b : Branches) {
                for (auto& r : b.Ranges)
                    if (wide ? (v.w >= r.first.w && v.w <= r.second.w)
                             : (v.s >= r.first.s && v.s <= r.second.s)) {
                        chosen = b.Body.get();
                        break;
                    }
                if (chosen) break;
            }
        } else {
            int64_t v = Sel->EvalInt(c);
            for (auto& b : Branches) {
                for (auto& r : b.Ranges)
                    if (v >= r.first.i && v <= r.second.i) {
                        chosen = b.Body.get();
                        break;
                    }
                if (chosen) break;
            }
        }
        if (!chosen) chosen = Else.get();
        if (!chosen) return TPSFlow::Normal;
        if (c.HasStep) c.Step(chosen->Pos);
        return chosen->Exec(c);
    }
};

// Keeps an error on c.Handling while its handler runs, which is where a bare raise finds it. The
// destructor pops it even when the handler throws, so nested handlers always see their own error
// on top.
struct HandlingGuard {
    TPSRunCtx& C;
    HandlingGuard(TPSRunCtx& c, TPSRuntimeError e) : C(c) { C.Handling.push_back(std::move(e)); }
    ~HandlingGuard() { C.Handling.pop_back(); }
};

// Runs Body and, on an error, picks the handler. The error is first turned into a TPSRuntimeError,
// then frame and depth are restored, and only then is a handler chosen and run.
struct TryExceptNode : TPSStmt {
    std::vector<TPSStmtPtr> Body;
    std::vector<ExceptHandler> Handlers;
    TPSStmtPtr ElseBody;
    bool HasOn;
    TPSFlow Exec(TPSRunCtx& c) override {
        TPSRuntimeError err;
        // An error may come from a routine called deep inside Body, with c.F and c.Depth still set
        // for that routine.
        TPSFrame* savedF = c.F;
        int savedDepth = c.Depth;
        try {
            return RunList(c, Body);
        } catch (TPSStopSignal&) {
            // A stop request is no script error: no handler may catch it, or the script would run
            // on.
            throw;
        } catch (...) {
            try {
                // Rethrown and caught on the spot, so whatever was thrown, host exceptions
                // included, ends up in err as a script error.
                RethrowHost(c, c.Pos);
            } catch (TPSRuntimeError& e) {
                err = std::move(e);
            }
        }
        // Must come before any handler code, which reaches its local variables through the current
        // frame.
        c.SetFrame(savedF);
        c.Depth = savedDepth;
        // Without "on" clauses ElseBody is the whole except part and takes every error.
        if (!HasOn) {
            HandlingGuard g(c, err);
            return Body2(c, ElseBody.get());
        }
        for (auto& h : Handlers) {
            const TPSClassDecl* ec = err.Obj ? err.Obj->Class : nullptr;
            // Errors raised by the runtime or the host may carry no object. They count as the
            // class Exception itself, so a handler for that class takes them and one for a derived
            // class does not.
            if (!ec) ec = c.Exec->Program() ? ExceptionRoot(c) : nullptr;
            // A handler without a class takes any error. When no class could be found for the
            // error, only such a handler matches.
            if (h.Class && !(ec && ec->InheritsFrom(h.Class))) continue;
            if (h.VarSlot >= 0) {
                auto obj = err.Obj;
                // The handler's variable needs an object, so one is made from the error's message
                // and code when there is none.
                if (!obj) {
                    obj = std::make_shared<TPSExceptionObj>();
                    obj->Message = err.Message;
                    obj->Code = err.Code;
                    obj->Class = ec;
                }
                TPSValue v = TPSValue::Obj(obj.get(), obj->Class ? obj->Class : h.Class);
                // The shared handle keeps the object alive for as long as the variable holds it;
                // the plain pointer alone would not.
                v.h = obj;
                TPSValue* slot;
                if (h.VarGlobal)
                    slot = &c.Globals[h.VarSlot];
                else {
                    TPSFrame* f = c.F;
                    // The variable may belong to an enclosing routine: each hop goes one frame
                    // outward, and 0 hops means the running routine's own.
                    for (int k = 0; k < h.VarHops; ++k) f = f->Outer;
                    slot = &f->Slots[h.VarSlot];
                }
                *slot = std::move(v);
            }
            HandlingGuard g(c, err);
            return Body2(c, h.Body.get());
        }
        if (ElseBody) {
            HandlingGuard g(c, err);
            return Body2(c, ElseBody.get());
        }
        // No clause matched and there is no else, so the error goes on to the next try outside.
        throw err;
    }
    // Runs a handler body as a stepped statement. An empty one still counts as handling the error
    // and gives Normal.
    static TPSFlow Body2(TPSRunCtx& c, TPSStmt* s) {
        if (!s) return TPSFlow::Normal;
        if (c.HasStep) c.Step(s->Pos);
        return s->Exec(c);
    }
    static const TPSClassDecl* ExceptionRoot(TPSRunCtx& c) {
        const TPSProgram* p = c.Exec->Program();
        if (!p->Env) return nullptr;
        auto* sym = p->Env->Find("EXCEPTION");
        return sym && sym->Type && sym->Type->bt == B::Class ? sym->Type->Class : nullptr;
    }
};

// Runs Fin after Body whether it ended normally, by a jump such as Exit, or by an error; only a
// stop request skips it.
struct TryFinallyNode : TPSStmt {
    std::vector<TPSStmtPtr> Body, Fin;
    TPSFlow Exec(TPSRunCtx& c) override {
        TPSFlow f;
        TPSFrame* savedF = c.F;
        int savedDepth = c.Depth;
        try {
            f = RunList(c, Body);
        } catch (TPSStopSignal&) {
            throw;  // a stopped run runs nothing more
        } catch (...) {
            // Fin must see the frame of this statement, not that of the routine that failed.
            c.SetFrame(savedF);
            c.Depth = savedDepth;
            TPSRuntimeError err;
            try {
                RethrowHost(c, c.Pos);
            } catch (TPSRuntimeError& e) {
                err = std::move(e);
            }
            RunList(c, Fin);
            // Reached only if Fin raised nothing; an error from Fin takes the place of this one.
            throw err;
        }
        TPSFlow g = RunList(c, Fin);
        // A jump out of Fin wins over the body's result; otherwise the body's goes on, so an Exit
        // in Body still leaves the routine after Fin has run.
        return g != TPSFlow::Normal ? g : f;
    }
};

struct RaiseNode : TPSStmt {
    TPSExprPtr Obj;
    TPSFlow Exec(TPSRunCtx& c) override {
        if (!Obj) {
            if (c.Handling.empty())
                PSRaise(erException, "Re-raise outside an exception handler", Pos);
            // Thrown as a copy, since unwinding runs the HandlingGuard that removes the entry from
            // the stack.
            TPSRuntimeError e = c.Handling.back();
            throw e;
        }
        TPSValue v = Obj->Eval(c);
        auto obj = std::dynamic_pointer_cast<TPSExceptionObj>(v.h);
        if (!obj) PSRaise(erNullPointerException, "Nil object reference", Pos);
        // The object travels with the error, so handlers can match its class and receive the same
        // object in their variable.
        throw TPSRuntimeError{obj->Code, obj->Message, Pos, obj};
    }
};

// Does nothing but return its flow value: statement lists stop on it, and the loops and the
// routine give it its meaning.
struct JumpNode : TPSStmt {
    TPSFlow F;
    TPSFlow Exec(TPSRunCtx&) override { return F; }
};

}  // namespace

TPSStmtPtr ExprStmt(TPSExprPtr e) {
    auto n = std::make_unique<ExprStmtNode>();
    // The position is read before e is moved from; e must not be null.
    n->Pos = e->Pos;
    n->E = std::move(e);
    return n;
}

// Tries the special nodes first and falls back to AssignNode. Each attempt that returns nullptr
// leaves target and value untouched, which is what lets the next one use them.
TPSStmtPtr Assign(TPSExprPtr target, TPSExprPtr value, int pos) {
    const TPSType* t = target->T;
    if (PSIsOrdinal(t->bt)) {
        if (TPSStmtPtr typed = TypedIntAssign(target.get(), value, pos)) return typed;
        // TypedIntAssign takes 32-bit and 64-bit variables, so these two nodes serve the other
        // ordinal types.
        if (auto* l = dynamic_cast<LocalNode*>(target.get())) {
            auto n = std::make_unique<AssignLocalIntNode>();
            n->Pos = pos;
            n->Slot = l->Slot;
            n->Bt = t->bt;
            n->Value = std::move(value);
            return n;
        }
        if (auto* g = dynamic_cast<GlobalNode*>(target.get())) {
            auto n = std::make_unique<AssignGlobalIntNode>();
            n->Pos = pos;
            n->Slot = g->Slot;
            n->Bt = t->bt;
            n->Value = std::move(value);
            return n;
        }
    }
    if (TPSStmtPtr append = TypedAppend(target, value, pos)) return append;
    if (TPSStmtPtr elem = TypedElementAssign(target, value, pos)) return elem;
    auto n = std::make_unique<AssignNode>();
    n->Pos = pos;
    n->Target = std::move(target);
    n->Value = std::move(value);
    return n;
}

TPSStmtPtr AssignStrChar(TPSExprPtr str, TPSExprPtr idx, TPSExprPtr value, int pos) {
    auto n = std::make_unique<AssignStrCharNode>();
    n->Pos = pos;
    n->Str = std::move(str);
    n->Idx = std::move(idx);
    n->Value = std::move(value);
    return n;
}

// The declaration p is kept as a plain pointer, so it must outlive the node.
TPSStmtPtr PropSet(int index, const TPSPropertyDecl* p, TPSExprPtr self,
                   std::vector<TPSExprPtr> idx, TPSExprPtr value, int pos) {
    auto n = std::make_unique<PropSetNode>();
    n->Pos = pos;
    n->Index = index;
    n->P = p;
    n->Self = std::move(self);
    n->Idx = std::move(idx);
    n->Value = std::move(value);
    return n;
}

TPSStmtPtr Block(std::vector<TPSStmtPtr> body, int pos) {
    auto n = std::make_unique<BlockNode>();
    n->Pos = pos;
    n->Body = std::move(body);
    return n;
}

TPSStmtPtr If(TPSExprPtr cond, TPSStmtPtr then, TPSStmtPtr els, int pos) {
    // On nullptr cond, then and els are still whole and go into the general node.
    if (TPSStmtPtr typed = TypedIntIf(cond, then, els, pos)) return typed;
    auto n = std::make_unique<IfNode>();
    n->Pos = pos;
    n->Cond = std::move(cond);
    n->Then = std::move(then);
    n->Else = std::move(els);
    return n;
}

TPSStmtPtr While(TPSExprPtr cond, TPSStmtPtr body, int pos) {
    auto n = std::make_unique<WhileNode>();
    n->Pos = pos;
    n->Cond = std::move(cond);
    n->Body = std::move(body);
    return n;
}

TPSStmtPtr Repeat(std::vector<TPSStmtPtr> body, TPSExprPtr cond, int pos) {
    auto n = std::make_unique<RepeatNode>();
    n->Pos = pos;
    n->Body = std::move(body);
    n->Cond = std::move(cond);
    return n;
}

TPSStmtPtr For(TPSExprPtr var, TPSExprPtr from, TPSExprPtr to, bool down, TPSStmtPtr body,
               int pos) {
    auto n = std::make_unique<ForNode>();
    n->Pos = pos;
    n->Var = std::move(var);
    n->From = std::move(from);
    n->To = std::move(to);
    n->Down = down;
    n->Body = std::move(body);
    return n;
}

// isString must agree with the selector's type, as it decides whether the ranges are compared as
// strings or as integers.
TPSStmtPtr Case(TPSExprPtr sel, bool isString, std::vector<CaseBranch> branches, TPSStmtPtr els,
                int pos) {
    auto n = std::make_unique<CaseNode>();
    n->Pos = pos;
    n->Sel = std::move(sel);
    n->IsString = isString;
    n->Branches = std::move(branches);
    n->Else = std::move(els);
    return n;
}

// With hasOn false, elseBody is the entire except part and handlers are not looked at; with it
// true, elseBody is the else after the "on" clauses and may be null.
TPSStmtPtr TryExcept(std::vector<TPSStmtPtr> body, std::vector<ExceptHandler> handlers,
                     TPSStmtPtr elseBody, bool hasOn, int pos) {
    auto n = std::make_unique<TryExceptNode>();
    n->Pos = pos;
    n->Body = std::move(body);
    n->Handlers = std::move(handlers);
    n->ElseBody = std::move(elseBody);
    n->HasOn = hasOn;
    return n;
}

TPSStmtPtr TryFinally(std::vector<TPSStmtPtr> body, std::vector<TPSStmtPtr> fin, int pos) {
    auto n = std::make_unique<TryFinallyNode>();
    n->Pos = pos;
    n->Body = std::move(body);
    n->Fin = std::move(fin);
    return n;
}

// A null obj makes the bare raise, which throws the error being handled again.
TPSStmtPtr Raise(TPSExprPtr obj, int pos) {
    auto n = std::make_unique<RaiseNode>();
    n->Pos = pos;
    n->Obj = std::move(obj);
    return n;
}

TPSStmtPtr Jump(TPSFlow flow, int pos) {
    auto n = std::make_unique<JumpNode>();
    n->Pos = pos;
    n->F = flow;
    return n;
}

}  // namespace psnodes
