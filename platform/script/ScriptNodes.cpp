/*
 * Builds and runs the tree of nodes that a compiled script consists of, together with the run-time
 * support the nodes lean on. The builder functions near the end take typed operand nodes, choose a
 * node class for the case and return it as an owned tree. Running a script means calling Eval,
 * EvalInt, EvalFloat or Exec, which recurse into the child nodes. The nodes share one TPSRunCtx:
 * script calls change its running frame, slot stack and depth, and guards put them back. Variables
 * are reached through Ref, temporaries through Eval. Failures travel as TPSRuntimeError, into
 * which call nodes turn host exceptions.
 */
#include "platform/script/ScriptNodes.h"

#include <pthread.h>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"
#include "platform/script/ScriptCompiler.h"
#include "platform/script/ScriptExec.h"
#include "platform/script/ScriptNodeParts.h"

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

void PSRaise(TPSError code, const std::string& msg, int pos) {
    // Attaches no exception object. A negative pos raised inside a host handler is replaced with
    // the position of the calling node by RethrowHost.
    throw TPSRuntimeError{code, msg, pos, nullptr};
}

// Converts v in place, moving its content between the members the types use: i for ordinals, d for
// floats, s and w for the two string kinds, p, c and h for objects. A pair of types without a
// branch here leaves the value as it was and raises nothing.
void PSConvert(TPSValue& v, const TPSType* from, const TPSType* to) {
    // Compares descriptors, not base types: two float types that differ in IsSingle must still
    // reach the rounding below.
    if (from == to || !to || !from) return;
    using B = TPSBaseType;
    B f = from->bt, t = to->bt;
    if (t == B::Float) {
        if (PSIsOrdinal(f)) v.d = static_cast<double>(v.i);
        // A single is stored in a double but may hold no more than single precision, so 0.1
        // becomes about 0.10000000149.
        if (to->IsSingle) v.d = static_cast<float>(v.d);
        return;
    }
    if (PSIsOrdinal(t)) {
        if (f == B::String && (t == B::Char || t == B::WChar)) {
            // The first character is taken and an empty string gives 0. Going through uint8_t
            // keeps a byte such as 0xE9 at 233 instead of letting it turn negative.
            v.i = v.s.empty() ? 0 : static_cast<uint8_t>(v.s[0]);
            // Up to 127 a byte and a UTF-16 unit share the same number. Above that the number
            // depends on the code page, so the byte is decoded, and one that decodes to nothing
            // gives 0.
            if (t == B::WChar && v.i > 127) {
                std::u16string w = MultiByteToWide(v.s.substr(0, 1));
                v.i = w.empty() ? 0 : w[0];
            }
            v.s.clear();
        } else if (f == B::WString && (t == B::Char || t == B::WChar)) {
            v.i = v.w.empty() ? 0 : v.w[0];
            v.w.clear();
            // The opposite direction: a unit above 127 is encoded, and the first byte of the
            // encoded text becomes the character.
            if (t == B::Char && v.i > 127) {
                std::string s = WideToMultiByte(std::u16string(1, static_cast<char16_t>(v.i)));
                v.i = s.empty() ? 0 : static_cast<uint8_t>(s[0]);
            }
        } else if (f == B::Char && t == B::WChar && v.i > 127) {
            std::u16string w = MultiByteToWide(std::string(1, static_cast<char>(v.i)));
            v.i = w.empty() ? 0 : w[0];
        } else if (f == B::WChar && t == B::Char && v.i > 127) {
            std::string s = WideToMultiByte(std::u16string(1, static_cast<char16_t>(v.i)));
            v.i = s.empty() ? 0 : static_cast<uint8_t>(s[0]);
        } else if (f == B::Float) {
            // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
            v.i = static_cast<int64_t>(v.d);
        }
        // Reached by the branches above and also by plain integer to integer, which has no branch
        // of its own, so the result is fitted to the target type in one place.
        v.i = PSWrapInt(v.i, t);
        return;
    }
    if (t == B::String) {
        if (f == B::Char)
            v.s.assign(1, static_cast<char>(v.i));
        else if (f == B::WChar)
            v.s = WideToMultiByte(std::u16string(1, static_cast<char16_t>(v.i)));
        else if (f == B::WString) {
            // The source text is dropped once converted, so the value does not go on carrying both
            // forms.
            v.s = WideToMultiByte(v.w);
            v.w.clear();
        }
        return;
    }
    if (t == B::WString) {
        if (f == B::Char)
            v.w = MultiByteToWide(std::string(1, static_cast<char>(v.i)));
        else if (f == B::WChar)
            v.w.assign(1, static_cast<char16_t>(v.i));
        else if (f == B::String) {
            v.w = MultiByteToWide(v.s);
            v.s.clear();
        }
        return;
    }
    // A nil literal turned into an object reference must have no pointer, no known class and no
    // owner left in h.
    if (t == B::Class && f == B::Nil) {
        v.p = nullptr;
        v.c = nullptr;
        v.h.reset();
    }
}

// ---------------------------------------------------------------------------
// Run context
// ---------------------------------------------------------------------------

uintptr_t PSThreadStackLow() {
    static thread_local uintptr_t low = 0;
    // Zero means this thread has not been asked yet. The answer is kept per thread, since threads
    // have separate stacks and the query is too slow to repeat on calls.
    if (low == 0) {
        pthread_attr_t attr;
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            // The address reported is the lowest one of the stack, the end towards which it grows.
            pthread_attr_getstack(&attr, &addr, &size);
            pthread_attr_destroy(&attr);
        }
        low = reinterpret_cast<uintptr_t>(addr);
        // A failed query is stored as 1 rather than 0. That prevents further queries and tells
        // CheckStackSlow that the bound is unknown.
        if (low == 0) low = 1;
    }
    return low;
}

namespace {

// Room kept free below the deepest script call for host routines and the
// unwinding of the error; sanitizer builds use much larger frames.
#if defined(__SANITIZE_ADDRESS__)
constexpr uintptr_t kStackReserve = 1024 * 1024;
#else
constexpr uintptr_t kStackReserve = 256 * 1024;
#endif
}  // namespace

// Stops runaway recursion with a script error by two separate limits: the number of nested script
// calls, and the native stack that is really left. The second is needed because deeply nested
// expressions use native stack without adding to Depth.
void TPSRunCtx::CheckStackSlow(int pos) {
    if (Depth >= Exec->MaxCallDepth) PSRaise(erOutOfStackRange, "Out of stack range", pos);
    // The address of a local serves as the current stack position. The stack grows downwards, so a
    // smaller address means deeper nesting.
    char probe;
    uintptr_t here = reinterpret_cast<uintptr_t>(&probe);
    // UINTPTR_MAX marks a limit not worked out yet. With the 256 KB reserve, a low end of
    // 0x7000000 gives a limit of 0x7040000. When the low end is unknown the limit becomes 1, which
    // no local lies below, so just the depth limit remains in force.
    if (StackLimit == UINTPTR_MAX) {
        const uintptr_t low = PSThreadStackLow();
        StackLimit = low > 1 ? low + kStackReserve : 1;
    }
    if (here < StackLimit) PSRaise(erOutOfStackRange, "Out of stack range", pos);
}

// Makes a block with room for n contiguous slots the current one. Blocks already in use are not
// moved or resized, because running frames hold raw pointers into them; even when FBlocks grows,
// just the owning pointers move.
void TPSSlotStack::NextBlock(size_t n) {
    constexpr size_t kBlockSlots = 1024;
    // A request for 10 slots allocates 1024, one for 3000 allocates exactly 3000.
    const size_t size = n > kBlockSlots ? n : kBlockSlots;
    // with no block in use the first one serves; else the rest of the current
    // one is left unused
    if (FTop) ++FBlock;
    // FBlocks and FSizes grow in step. The new entry has size 0, so the size test below allocates
    // it.
    if (FBlock == FBlocks.size()) {
        FBlocks.emplace_back();
        FSizes.push_back(0);
    }
    // the blocks past the current one are free: one too small is replaced
    if (FSizes[FBlock] < n) {
        FBlocks[FBlock] = std::make_unique<TPSValue[]>(size);
        FSizes[FBlock] = size;
    }
    // The top is set to the start of the block and not yet advanced; taking the n slots is left to
    // the caller.
    FTop = FBlocks[FBlock].get();
    FEnd = FTop + FSizes[FBlock];
}

namespace psnodes {

// Converts a host exception into a script exception at pos.
[[noreturn]] void RethrowHost(TPSRunCtx& c, int pos) {
    // Rethrowing inside a try sorts the current exception by type in one place. This requires that
    // the function be called from within a catch handler: with no exception in flight, a bare
    // throw ends the program. Types not listed here pass through unchanged.
    try {
        throw;
    } catch (TPSRuntimeError& e) {
        // The exception is caught by reference, so the position written here is still there after
        // the rethrow. A position already set, for example by a script routine the host called
        // back, is more exact and is kept.
        if (e.Pos < 0) e.Pos = pos;
        throw;
    } catch (TPSStopSignal&) {
        // The stop signal is no script error and must not become one, or a script could handle it
        // and run on.
        throw;
    } catch (const Exception& e) {
        // The object is given to the script error so that handlers can look at message and class,
        // not just at the code.
        auto obj = std::make_shared<TPSExceptionObj>();
        obj->Message = e.Message();
        obj->Code = erException;
        // the script sees the host's exception class when it declares one by that name
        const TPSProgram* prog = c.Exec->Program();
        if (prog && prog->Env) {
            // The lookup uses the upper-cased class name, and the symbol must be a type, a class
            // and an exception class. Otherwise obj->Class stays unset and the script sees an
            // exception without a declared class.
            auto* sym = prog->Env->Find(PSUpper(e.ClassName()));
            if (sym && sym->Kind == TPSEnv::TSymbol::skType &&
                sym->Type->bt == TPSBaseType::Class && sym->Type->Class->IsException)
                obj->Class = sym->Type->Class;
        }
        throw TPSRuntimeError{erException, e.Message(), pos, obj};
    } catch (const std::bad_alloc&) {
        // Must stand before the std::exception handler, which would also match bad_alloc and
        // report it under the general code.
        throw TPSRuntimeError{erOutOfMemory, "Out of memory", pos, nullptr};
    } catch (const std::exception& e) {
        throw TPSRuntimeError{erException, e.what(), pos, nullptr};
    }
}

// Returns the host pointer of an object for a method or property call, or raises at the position
// of that call if the reference is nil.
void* NeedSelf(const TPSValue& v, int pos) {
    if (!v.p) PSRaise(erNullPointerException, "Nil object reference", pos);
    return v.p;
}

namespace {

using B = TPSBaseType;

// ---- values ----

// A variable of an enclosing routine, or a var parameter (its slot holds
// the address of the caller's variable).
struct FarLocalNode : TPSExpr {
    int Hops, Slot;
    bool ByRef;
    TPSValue* Ref(TPSRunCtx& c) override {
        // Hops counts the steps outwards along Outer. With 0 the variable is in the running frame,
        // with 2 it belongs to the routine two levels further out.
        TPSFrame* f = c.F;
        for (int k = 0; k < Hops; ++k) f = f->Outer;
        TPSValue* v = &f->Slots[Slot];
        return ByRef ? static_cast<TPSValue*>(v->p) : v;
    }
    TPSValue Eval(TPSRunCtx& c) override { return *Ref(c); }
    int64_t EvalInt(TPSRunCtx& c) override { return Ref(c)->i; }
    double EvalFloat(TPSRunCtx& c) override { return Ref(c)->d; }
    bool IsLValue() const override { return true; }
    bool WritesNothing() const override { return true; }
    // Equal hops, slot and mode mean the same storage within one running frame. TypedAppend relies
    // on this to recognise a variable on both sides of an assignment.
    bool SameVariable(const TPSExpr& o) const override {
        auto* f = dynamic_cast<const FarLocalNode*>(&o);
        return f && f->Hops == Hops && f->Slot == Slot && f->ByRef == ByRef;
    }
};

// A record keeps its fields in the heap data behind h, so a value without it has no field to give
// and raises.
TPSArrayData* NeedAgg(const TPSValue& v, int pos) {
    if (!v.h) PSRaise(erOutofRecordRange, "Out of record fields range", pos);
    return v.Arr();
}

// Reads or refers to one field of a record. The field index is fixed when the tree is built and is
// not checked at run time; the check covers just whether the record has data.
struct FieldNode : TPSExpr {
    TPSExprPtr Rec;
    int Idx;
    TPSValue* Ref(TPSRunCtx& c) override {
        TPSValue* r = Rec->Ref(c);
        return &NeedAgg(*r, Pos)->Items[Idx];
    }
    TPSValue* RefKeep(TPSRunCtx& c, std::shared_ptr<TPSHeapData>& keep) override {
        TPSValue* r = Rec->RefKeep(c, keep);
        NeedAgg(*r, Pos);
        // Replaces the container reported by the inner node with the record's own data, since that
        // is what holds the field.
        keep = r->h;
        return &r->Arr()->Items[Idx];
    }
    TPSValue Eval(TPSRunCtx& c) override {
        if (Rec->IsLValue()) return *Ref(c);
        // The record is a temporary here. It lives until the field has been copied into the return
        // value, which is why Eval returns a value and does not go through Ref.
        TPSValue r = Rec->Eval(c);
        return NeedAgg(r, Pos)->Items[Idx];
    }
    bool IsLValue() const override { return Rec->IsLValue(); }
    bool WritesNothing() const override { return PSWritesNothing(Rec); }
};

// One array element. Arrays store their elements either packed, with a nonzero Width, or as full
// values in Items. Reads and numeric stores handle both forms, while taking a reference forces the
// second one.
struct IndexNode : TPSExpr {
    TPSExprPtr Arr, Idx;
    // The array and the position of element i in it; raises when out of range.
    TPSArrayData* At(const TPSValue& a, int64_t i, size_t& k) {
        const TPSType* at = Arr->T;
        // Static arrays may start at any bound: with Low 5, index 7 is position 2. Other arrays
        // count from 0.
        const int64_t x = at->bt == B::StaticArray ? i - at->Low : i;
        TPSArrayData* d = a.Arr();
        // An array without data counts as empty, so whatever the index, it is out of range.
        // Testing x < 0 first matters, as the cast to size_t would turn -1 into a huge position.
        if (!d || x < 0 || x >= static_cast<int64_t>(d->Count()))
            PSRaise(erOutOfRange, "Out of range", Pos);
        k = static_cast<size_t>(x);
        return d;
    }
    // The element as a variable of its own: a packed array is unpacked for it.
    TPSValue* Elem(const TPSValue& a, int64_t i) {
        size_t k;
        TPSArrayData* d = At(a, i, k);
        // A packed element has no TPSValue to point at, so the whole array changes its form before
        // the address is taken. The array stays unpacked afterwards, which makes Read the better
        // choice when a copy is enough.
        d->Unpack();
        return &d->Items[k];
    }
    // Reads the element without making it a variable.
    TPSValue Read(const TPSValue& a, int64_t i) {
        size_t k;
        return At(a, i, k)->Get(k);
    }
    TPSValue* Ref(TPSRunCtx& c) override {
        // The index comes before the array reference because it can run script code that resizes
        // or replaces the array; a reference taken earlier could then point to freed memory. The
        // other lvalue paths of this node keep the same order.
        int64_t i = Idx->EvalInt(c);
        return Elem(*Arr->Ref(c), i);
    }
    TPSValue* RefKeep(TPSRunCtx& c, std::shared_ptr<TPSHeapData>& keep) override {
        int64_t i = Idx->EvalInt(c);
        TPSValue* a = Arr->RefKeep(c, keep);
        TPSValue* e = Elem(*a, i);
        // The caller gets shared ownership of the array that holds the element, so the element
        // outlives a reassignment of the array variable, for instance during a call with a var
        // parameter.
        keep = a->h;
        return e;
    }
    TPSValue Eval(TPSRunCtx& c) override {
        if (Arr->IsLValue()) {
            int64_t i = Idx->EvalInt(c);
            return Read(*Arr->Ref(c), i);
        }
        // A temporary array is evaluated first and held in a local. The index expression cannot
        // reach it, so the order needed for variables does not matter here.
        TPSValue a = Arr->Eval(c);
        return Read(a, Idx->EvalInt(c));
    }
    int64_t EvalInt(TPSRunCtx& c) override {
        if (Arr->IsLValue()) {
            int64_t i = Idx->EvalInt(c);
            size_t k;
            const TPSArrayData* d = At(*Arr->Ref(c), i, k);
            // Reads the number straight from either form, without building a TPSValue as Eval
            // does.
            return d->Width ? d->GetInt(k) : d->Items[k].i;
        }
        return Eval(c).i;
    }
    double EvalFloat(TPSRunCtx& c) override {
        if (Arr->IsLValue()) {
            int64_t i = Idx->EvalInt(c);
            size_t k;
            const TPSArrayData* d = At(*Arr->Ref(c), i, k);
            return d->Width ? d->GetFloat(k) : d->Items[k].d;
        }
        return Eval(c).d;
    }
    // Stores a number into the element, packed or not: the value is
    // evaluated first, as for any assignment.
    void StoreInt(TPSRunCtx& c, int64_t v) {
        // The value is stored as given; AssignElemNode has already fitted it to the element type.
        int64_t i = Idx->EvalInt(c);
        size_t k;
        TPSArrayData* d = At(*Arr->Ref(c), i, k);
        if (d->Width)
            d->SetInt(k, v);
        else
            d->Items[k].i = v;
    }
    void StoreFloat(TPSRunCtx& c, double v) {
        int64_t i = Idx->EvalInt(c);
        size_t k;
        TPSArrayData* d = At(*Arr->Ref(c), i, k);
        if (d->Width)
            d->SetFloat(k, v);
        else
            d->Items[k].d = v;
    }
    bool IsLValue() const override { return Arr->IsLValue(); }
    bool WritesNothing() const override { return PSWritesNothing(Arr) && PSWritesNothing(Idx); }
};

// One character of a string, returned as its number. It offers no Ref, as a character inside a
// string is not a TPSValue that could be pointed at.
struct StrIndexNode : TPSExpr {
    TPSExprPtr Str, Idx;
    int64_t Get(const TPSValue& s, int64_t i) {
        if (Str->T->bt == B::WString) {
            // Script strings count from 1: in a string of length 3 the indexes 1 to 3 are accepted
            // and map to positions 0 to 2. An empty string accepts none.
            if (i < 1 || i > static_cast<int64_t>(s.w.size()))
                PSRaise(erOutOfRange, "Out of string range", Pos);
            return s.w[static_cast<size_t>(i - 1)];
        }
        if (i < 1 || i > static_cast<int64_t>(s.s.size()))
            PSRaise(erOutOfRange, "Out of string range", Pos);
        return static_cast<uint8_t>(s.s[static_cast<size_t>(i - 1)]);
    }
    int64_t EvalInt(TPSRunCtx& c) override {
        // Evaluated before the string is referenced, since the index expression may assign to that
        // string.
        int64_t i = Idx->EvalInt(c);
        if (Str->IsLValue()) return Get(*Str->Ref(c), i);
        TPSValue s = Str->Eval(c);
        return Get(s, i);
    }
    TPSValue Eval(TPSRunCtx& c) override { return TPSValue::Int(EvalInt(c)); }
    bool WritesNothing() const override { return PSWritesNothing(Str) && PSWritesNothing(Idx); }
};

// ---- operators ----

struct IntBinNode : TPSExpr {
    Op O;
    TPSExprPtr A, Bx;
    int64_t EvalInt(TPSRunCtx& c) override {
        int64_t a = A->EvalInt(c);
        int64_t b = Bx->EvalInt(c);
        // Add, Sub and Mul work on unsigned copies, where overflow wraps by definition; on signed
        // numbers it would be undefined behaviour.
        uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
        bool wide = T->bt == B::S64;
        int64_t r;
        switch (O) {
            case Op::Add:
                r = static_cast<int64_t>(ua + ub);
                break;
            case Op::Sub:
                r = static_cast<int64_t>(ua - ub);
                break;
            case Op::Mul:
                r = static_cast<int64_t>(ua * ub);
                break;
            case Op::IntDiv:
                if (b == 0) PSRaise(erDivideByZero, "Division by zero", Pos);
                // Dividing the smallest 64-bit number by -1 overflows and can trap in the
                // processor. Negating through unsigned arithmetic yields the wrapped result
                // instead.
                r = b == -1 ? static_cast<int64_t>(0 - ua) : a / b;
                break;
            case Op::Mod:
                if (b == 0) PSRaise(erDivideByZero, "Division by zero", Pos);
                // The remainder for -1 is 0 for whatever a is, and computing it with % would hit
                // the same overflow as the division.
                r = b == -1 ? 0 : a % b;
                break;
            case Op::And:
                r = a & b;
                break;
            case Op::Or:
                r = a | b;
                break;
            case Op::Xor:
                r = a ^ b;
                break;
            case Op::Shl:
                // Masking the count keeps the C++ shift defined. For types other than S64 a count
                // of 33 is masked with 31 and shifts by 1.
                r = static_cast<int64_t>(ua << (b & (wide ? 63 : 31)));
                break;
            case Op::Shr:
                // A logical shift that fills with zeros. Narrow operands are first cut to 32 bits,
                // or the sign bits of the 64-bit copy would move in: -1 shr 28 gives 15.
                r = wide ? static_cast<int64_t>(ua >> (b & 63))
                         : static_cast<int64_t>(static_cast<uint32_t>(ua) >> (b & 31));
                break;
            default:
                r = 0;
                break;
        }
        // The work above is done in 64 bits; this brings the result back into the range of the
        // node's type.
        return PSWrapInt(r, T->bt);
    }
    TPSValue Eval(TPSRunCtx& c) override { return TPSValue::Int(EvalInt(c)); }
    bool WritesNothing() const override { return PSWritesNothing(A) && PSWritesNothing(Bx); }
};

struct FloatBinNode : TPSExpr {
    Op O;
    TPSExprPtr A, Bx;
    double EvalFloat(TPSRunCtx& c) override {
        double a = A->EvalFloat(c);
        double b = Bx->EvalFloat(c);
        switch (O) {
            case Op::Add:
                return a + b;
            case Op::Sub:
                return a - b;
            case Op::Mul:
                return a * b;
            case Op::Div:
                // Raised explicitly because floating-point division by zero would otherwise yield
                // an infinity or NaN and let the script run on. Negative zero compares equal to 0
                // and raises too.
                if (b == 0) PSRaise(erDivideByZero, "Division by zero", Pos);
                return a / b;
            default:
                return 0;
        }
    }
    TPSValue Eval(TPSRunCtx& c) override { return TPSValue::Float(EvalFloat(c)); }
    bool WritesNothing() const override { return PSWritesNothing(A) && PSWritesNothing(Bx); }
};

struct BoolBinNode : TPSExpr {  // and/or short-circuit, xor
    Op O;
    TPSExprPtr A, Bx;
    int64_t EvalInt(TPSRunCtx& c) override {
        // And and Or rely on the C++ operators to skip the right operand when the left one
        // decides. Xor needs both, and comparing each with 0 first makes differing nonzero values
        // count as equal.
        switch (O) {
            case Op::And:
                return A->EvalInt(c) && Bx->EvalInt(c) ? 1 : 0;
            case Op::Or:
                return A->EvalInt(c) || Bx->EvalInt(c) ? 1 : 0;
            default:
                return (A->EvalInt(c) != 0) != (Bx->EvalInt(c) != 0) ? 1 : 0;
        }
    }
    TPSValue Eval(TPSRunCtx& c) override { return TPSValue::Int(EvalInt(c)); }
    bool WritesNothing() const override { return PSWritesNothing(A) && PSWritesNothing(Bx); }
};

// Joins two strings of the node's type, using the left operand's own copy as the buffer for the
// result. Both operands must already have been converted to that type.
struct ConcatNode : TPSExpr {
    TPSExprPtr A, Bx;
    TPSValue Eval(TPSRunCtx& c) override {
        TPSValue a = A->Eval(c);
        TPSValue b = Bx->Eval(c);
        if (T->bt == B::WString)
            a.w += b.w;
        else
            a.s += b.s;
        return a;
    }
    bool WritesNothing() const override { return PSWritesNothing(A) && PSWritesNothing(Bx); }
};

// s := s + a + b ...: the parts are evaluated first, then appended to the
// variable, which keeps its buffer, so building a string a piece at a time
// costs what the pieces cost rather than a copy of the whole each turn. The
// parts write no variable, so the variable they would have been appended to
// is the same one they are appended to now; when one raises, the variable is
// left as it was, as with the plain assignment.
struct AppendNode : TPSStmt {
    TPSExprPtr Target;
    std::vector<TPSExprPtr> Parts;
    bool Wide = false;
    TPSExpr* Ch = nullptr;  // a single part that converts a character of the same kind
    TPSFlow Exec(TPSRunCtx& c) override {
        if (Parts.size() == 1 && Ch) {  // "s := s + s[i]": the character itself
            // The character is read before the target is touched, so s[i] sees the old text and an
            // index error leaves s unchanged.
            const int64_t ch = Ch->EvalInt(c);
            TPSValue* t = Target->Ref(c);
            if (Wide)
                t->w.push_back(static_cast<char16_t>(ch));
            else
                t->s.push_back(static_cast<char>(ch));
            return TPSFlow::Normal;
        }
        TPSValue tail = Parts[0]->Eval(c);
        if (Parts.size() == 1) {
            TPSValue* t = Target->Ref(c);
            if (Wide)
                t->w += tail.w;
            else
                t->s += tail.s;
            return TPSFlow::Normal;
        }
        // Parts are collected in tail instead of going to the variable one by one, because a later
        // part may read that variable. For s := s + 'a' + s with s = 'x', tail becomes 'ax' and s
        // ends as 'xax'; direct appending would give 'xaxa'.
        for (size_t k = 1; k < Parts.size(); ++k) {
            TPSValue v = Parts[k]->Eval(c);
            if (Wide)
                tail.w += v.w;
            else
                tail.s += v.s;
        }
        TPSValue* t = Target->Ref(c);
        if (Wide)
            t->w += tail.w;
        else
            t->s += tail.s;
        return TPSFlow::Normal;
    }
};

struct SetBinNode : TPSExpr {
    Op O;
    TPSExprPtr A, Bx;
    TPSValue Eval(TPSRunCtx& c) override {
        TPSValue a = A->Eval(c), b = Bx->Eval(c);
        // The result gets data of its own. Operands may share their data with variables, so
        // changing it in place would change those variables.
        auto d = std::make_shared<TPSSetData>();
        const auto& x = a.Set()->Bits;
        const auto& y = b.Set()->Bits;
        // Besides union and difference, whatever operator arrives here is treated as intersection.
        // For [1,2,3] and [2], difference gives [1,3].
        if (O == Op::Add)
            d->Bits = x | y;
        else if (O == Op::Sub)
            d->Bits = x & ~y;
        else
            d->Bits = x & y;
        TPSValue r;
        r.h = std::move(d);
        return r;
    }
};

enum class CmpKind : uint8_t { Int, Float, Str, Wide, Set, Obj };

// Compares two operands of the same kind, with K selecting the members to compare. Ordered kinds
// are reduced to -1, 0 or 1, which Res turns into the answer for the operator.
struct CompareNode : TPSExpr {
    Op O;
    CmpKind K;
    TPSExprPtr A, Bx;
    static int64_t Res(Op o, int cmp) {
        switch (o) {
            case Op::Eq:
                return cmp == 0;
            case Op::Ne:
                return cmp != 0;
            case Op::Lt:
                return cmp < 0;
            case Op::Gt:
                return cmp > 0;
            case Op::Le:
                return cmp <= 0;
            default:
                return cmp >= 0;
        }
    }
    int64_t EvalInt(TPSRunCtx& c) override {
        switch (K) {
            case CmpKind::Int: {
                int64_t a = A->EvalInt(c), b = Bx->EvalInt(c);
                return Res(O, a < b ? -1 : a > b ? 1 : 0);
            }
            case CmpKind::Float: {
                double a = A->EvalFloat(c), b = Bx->EvalFloat(c);
                return Res(O, a < b ? -1 : a > b ? 1 : 0);
            }
            case CmpKind::Str: {
                TPSValue a = A->Eval(c), b = Bx->Eval(c);
                int r = a.s.compare(b.s);
                return Res(O, r < 0 ? -1 : r > 0 ? 1 : 0);
            }
            case CmpKind::Wide: {
                TPSValue a = A->Eval(c), b = Bx->Eval(c);
                int r = a.w.compare(b.w);
                return Res(O, r < 0 ? -1 : r > 0 ? 1 : 0);
            }
            case CmpKind::Set: {
                TPSValue a = A->Eval(c), b = Bx->Eval(c);
                const auto& x = a.Set()->Bits;
                const auto& y = b.Set()->Bits;
                switch (O) {
                    case Op::Eq:
                        return x == y;
                    case Op::Ne:
                        return x != y;
                    // On sets, <= means subset: no member of x may be missing from y. [1,2] <=
                    // [1,2,3] holds, and the default branch tests the same with the sides swapped.
                    case Op::Le:
                        return (x & ~y).none();
                    default:
                        return (y & ~x).none();
                }
            }
            case CmpKind::Obj: {
                TPSValue a = A->Eval(c), b = Bx->Eval(c);
                // Objects are equal when they are the same host instance; the class recorded in c
                // plays no part.
                return O == Op::Eq ? a.p == b.p : a.p != b.p;
            }
        }
        return 0;
    }
    TPSValue Eval(TPSRunCtx& c) override { return TPSValue::Int(EvalInt(c)); }
    bool WritesNothing() const override { return PSWritesNothing(A) && PSWritesNothing(Bx); }
};

struct InNode : TPSExpr {
    TPSExprPtr A, Bx;
    int64_t EvalInt(TPSRunCtx& c) override {
        int64_t e = A->EvalInt(c);
        TPSValue s = Bx->Eval(c);
        // The bit set has 256 places, and test throws beyond them. A number outside, such as 300
        // or -1, is simply not a member, so the range is checked first.
        return e >= 0 && e < 256 && s.Set()->Bits.test(static_cast<size_t>(e));
    }
    TPSValue Eval(TPSRunCtx& c) override { return TPSValue::Int(EvalInt(c)); }
};

struct UnaryNode : TPSExpr {
    Op O;
    TPSExprPtr A;
    int64_t EvalInt(TPSRunCtx& c) override {
        int64_t a = A->EvalInt(c);
        // Negation runs on unsigned numbers so that the smallest 64-bit value wraps to itself
        // instead of overflowing.
        if (O == Op::Neg)
            return PSWrapInt(static_cast<int64_t>(0 - static_cast<uint64_t>(a)), T->bt);
        // Boolean not must yield 0 or 1. A bitwise not of 1 would give -2, which still counts as
        // true.
        if (T->bt == B::Bool) return a ? 0 : 1;
        return PSWrapInt(~a, T->bt);
    }
    // Negation is the one unary operator on floats, so O is not looked at.
    double EvalFloat(TPSRunCtx& c) override { return -A->EvalFloat(c); }
    TPSValue Eval(TPSRunCtx& c) override {
        if (T->bt == B::Float) return TPSValue::Float(EvalFloat(c));
        return TPSValue::Int(EvalInt(c));
    }
    bool WritesNothing() const override { return PSWritesNothing(A); }
};

struct IsNode : TPSExpr {
    TPSExprPtr A;
    const TPSClassDecl* Cls;
    int64_t EvalInt(TPSRunCtx& c) override {
        TPSValue v = A->Eval(c);
        // Nil is an instance of no class, so the test gives false without asking the executor.
        return v.p && c.Exec->IsInstanceOf(v.p, v.c, Cls);
    }
    TPSValue Eval(TPSRunCtx& c) override { return TPSValue::Int(EvalInt(c)); }
};

struct AsNode : TPSExpr {
    TPSExprPtr A;
    const TPSClassDecl* Cls;
    bool Hard;
    TPSValue Eval(TPSRunCtx& c) override {
        TPSValue v = A->Eval(c);
        // Nil passes through both kinds of cast unchanged and raises nothing.
        if (!v.p) return v;
        if (Hard) {
            // a hard cast keeps what is known of the object unless it tells more
            if (!v.c || Cls->InheritsFrom(v.c)) v.c = Cls;
            return v;
        }
        if (!c.Exec->IsInstanceOf(v.p, v.c, Cls))
            PSRaise(erTypeMismatch, "Invalid class typecast", Pos);
        // The recorded class is replaced when the target is more specific. Casting an object known
        // as a descendant to its ancestor keeps the descendant, so a later cast down still has
        // that knowledge.
        if (!v.c || Cls->InheritsFrom(v.c)) v.c = Cls;
        return v;
    }
};

struct SetCtorNode : TPSExpr {
    std::vector<SetElem> Elems;
    TPSValue Eval(TPSRunCtx& c) override {
        auto d = std::make_shared<TPSSetData>();
        for (auto& e : Elems) {
            int64_t lo = e.Lo->EvalInt(c);
            // An element without Hi is a single value and is handled as a range of one.
            int64_t hi = e.Hi ? e.Hi->EvalInt(c) : lo;
            if (lo < 0 || hi > 255) PSRaise(erOutOfRange, "Out of set range", Pos);
            // A reversed range such as 5..3 adds nothing. The check above has kept the numbers
            // within the 256 bits.
            for (int64_t k = lo; k <= hi; ++k) d->Bits.set(static_cast<size_t>(k));
        }
        TPSValue r;
        r.h = std::move(d);
        return r;
    }
};

struct ArrayCtorNode : TPSExpr {
    std::vector<TPSExprPtr> Elems;
    bool Tagged;
    TPSValue Eval(TPSRunCtx& c) override {
        auto d = std::make_shared<TPSArrayData>();
        d->Items.reserve(Elems.size());
        for (auto& e : Elems) {
            TPSValue v = e->Eval(c);
            // Writes the static base type of the element into the value, so that elements of
            // different types in one array can be told apart later.
            if (Tagged) v.Tag = e->T->bt;
            d->Items.push_back(std::move(v));
        }
        TPSValue r;
        r.h = std::move(d);
        return r;
    }
};

// ---- calls ----

// The running frame, its local slots and the depth as a call found them.
struct SavedRun {
    TPSRunCtx& C;
    TPSFrame* SavedF;
    TPSValue* SavedL;
    int SavedDepth;
    explicit SavedRun(TPSRunCtx& c) : C(c), SavedF(c.F), SavedL(c.L), SavedDepth(c.Depth) {}
    SavedRun(const SavedRun&) = delete;
    SavedRun& operator=(const SavedRun&) = delete;
    // Has to run before the called routine's TPSFrame is used again: that frame is a local of
    // Enter, and C.F points at it until this resets the pointer.
    void Restore() const {
        C.Depth = SavedDepth;
        C.F = SavedF;
        C.L = SavedL;
    }
};

// What a call changes in the run time (the slots taken, the running frame,
// the depth), put back when the call ends, however it ends.
struct FrameGuard : SavedRun {
    TPSSlotStack::Mark M;
    TPSValue* S;
    // The base class records the context before the slots are pushed. The mark lets the pop return
    // to an earlier block if this push moved on to a new one.
    FrameGuard(TPSRunCtx& c, size_t n) : SavedRun(c) { S = c.Stack.Push(n, M); }
    ~FrameGuard() {
        C.Stack.Pop(M);
        Restore();
    }
};

// The same for a call whose slots the block in use had room for: the slots
// go back by moving the top.
struct TopGuard : SavedRun {
    TPSValue* Top;
    TopGuard(TPSRunCtx& c, TPSValue* top) : SavedRun(c), Top(top) {}
    ~TopGuard() {
        // Top is the address where this call's slots begin, so resetting to it frees them and
        // whatever lay beyond.
        C.Stack.PopTo(Top);
        Restore();
    }
};

// One call of a routine with slots for more than numbers: the slots start as
// the routine's defaults (aggregates cloned, so no call sees another call's
// record) and are cleared before they are given back.
struct CallFrame {
    FrameGuard G;
    const TPSRoutine* R;
    size_t N;
    CallFrame(TPSRunCtx& c, const TPSRoutine* r)
        : G(c, r->SlotTypes.size()), R(r), N(r->SlotTypes.size()) {}
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
    // Kept apart from the constructor because copying an aggregate can throw. By then the
    // CallFrame is complete, so its destructor runs and clears the slots filled so far; an
    // exception in the constructor would skip that.
    void Init() {
        for (size_t k = 0; k < N; ++k) {
            const TPSType* t = R->SlotTypes[k];
            if (t && PSIsAggregate(t->bt))
                G.S[k] = PSCopyValue(R->SlotDefaults[k], t);
            else
                G.S[k] = R->SlotDefaults[k];
        }
    }
    // This body runs before the destructor of G, so the slots are emptied while they still belong
    // to this call. Anything left would be found by the next user of the slots and keep its
    // objects alive until then.
    ~CallFrame() {
        for (size_t k = 0; k < N; ++k) {
            TPSValue& v = G.S[k];
            // Swapping with an empty string also frees the buffer, while clear would leave a large
            // one attached to an idle slot.
            std::string().swap(v.s);
            std::u16string().swap(v.w);
            v.h.reset();
            v.p = nullptr;
            v.c = nullptr;
        }
    }
};

// Calls a script routine. Routines whose slots hold just numbers take CallPlain, which skips
// cloning and clearing; the rest take CallFramed. In both, slots are pushed first, then arguments
// are evaluated in the caller's frame, then Enter switches frames. Nested calls within the
// arguments therefore take slots beyond these.
struct CallScriptNode : TPSExpr {
    TPSRoutine* R;
    int Hops;
    std::vector<TPSExprPtr> Args;
    // How each argument is passed, from the parameter's mode and type.
    enum class Pass : uint8_t { Ref, Int, Float, Value, Aggregate };
    std::vector<Pass> How;
    bool IntResult = false, FloatResult = false;
    bool IntArgs = true;  // every argument is an ordinal passed by value

    // Settles per parameter how its argument is passed, so that calls need not inspect types.
    // ByRef is tested first, as a var parameter of an ordinal type must pass an address, not a
    // number. R has to be set before, and one argument per parameter is expected.
    void Plan() {
        for (size_t k = 0; k < R->Sig.Params.size(); ++k) {
            const TPSParam& p = R->Sig.Params[k];
            const B bt = p.Type->bt;
            How.push_back(p.ByRef()           ? Pass::Ref
                          : PSIsOrdinal(bt)   ? Pass::Int
                          : bt == B::Float    ? Pass::Float
                          : PSIsAggregate(bt) ? Pass::Aggregate
                                              : Pass::Value);
            IntArgs = IntArgs && How.back() == Pass::Int;
        }
        IntResult = T && PSIsOrdinal(T->bt);
        FloatResult = T && T->bt == B::Float;
    }
    // Runs the body in the frame of the given slots, the arguments bound.
    [[gnu::always_inline]] void Enter(TPSRunCtx& c, TPSValue* slots) {
        TPSFrame fr;
        fr.Slots = slots;
        if (R->Level > 1) {
            // The enclosing frame is looked up from the caller's, so this must happen before c.F
            // is changed. With 0 hops the caller itself encloses the routine; with 1 the two share
            // the same enclosing routine, as in a recursive call.
            TPSFrame* o = c.F;
            for (int k = 0; k < Hops; ++k) o = o->Outer;
            fr.Outer = o;
        }
        ++c.Depth;
        c.F = &fr;
        c.L = slots;
        // A body of one statement is run directly. As Body is bypassed, the step notification is
        // issued here.
        if (TPSStmt* s = R->SoleStatement) {
            if (c.HasStep) c.Step(s->Pos);
            s->Exec(c);
        } else {
            R->Body->Exec(c);
        }
    }
    // A routine whose slots all hold numbers (parameters by value, Result and
    // locals): the arguments fill their slots directly, the other slots take
    // their starting numbers, and nothing needs clearing afterwards. take
    // reads the result from the slots before they are given back.
    template <class Take>
    auto CallPlain(TPSRunCtx& c, Take take) {
        // Checked before slots are taken or arguments evaluated, so that a call refused for depth
        // has changed nothing.
        c.CheckStack(Pos);
        const size_t n = R->PlainDefaults.size();
        // TryPush fails when the current block has too little room left. The slower guard then
        // takes the slots by Push and remembers the way back with a mark.
        if (TPSValue* slots = c.Stack.TryPush(n)) {
            TopGuard g(c, slots);
            return RunPlain(c, slots, n, take);
        }
        FrameGuard g(c, n);
        return RunPlain(c, g.S, n, take);
    }
    template <class Take>
    [[gnu::always_inline]] auto RunPlain(TPSRunCtx& c, TPSValue* slots, size_t n, Take take) {
        const size_t np = Args.size();
        const int64_t* d = R->PlainDefaults.data();
        // mostly just Result: its slot goes first, so that the loop, set up
        // for many slots, is left out
        if (np < n) {
            // Slots still hold numbers of earlier calls, so those past the arguments need their
            // starting values. With 2 arguments and 4 slots, slot 2 is set here and slot 3 by the
            // loop; slots 0 and 1 are filled by the arguments.
            slots[np].i = d[np];
            for (size_t k = np + 1; k < n; ++k) slots[k].i = d[k];
        }
        if (IntArgs)
            for (size_t k = 0; k < np; ++k) slots[k].i = Args[k]->EvalInt(c);
        else
            for (size_t k = 0; k < np; ++k) {
                if (How[k] == Pass::Int)
                    slots[k].i = Args[k]->EvalInt(c);
                else
                    slots[k].d = Args[k]->EvalFloat(c);
            }
        // The arguments must be complete by now: they read the caller's variables through c.F and
        // c.L, which Enter redirects.
        Enter(c, slots);
        return take(slots);
    }
    // Any other routine: the slots start as its defaults, the arguments are
    // bound by their parameters' modes, and the slots are cleared afterwards.
    template <class Take>
    auto CallFramed(TPSRunCtx& c, Take take) {
        c.CheckStack(Pos);
        // Clears and returns the slots when the scope ends, also if an argument or the body
        // raises. The result is taken before that happens.
        CallFrame f(c, R);
        f.Init();
        TPSValue* slots = f.G.S;
        for (size_t k = 0; k < Args.size(); ++k) {
            switch (How[k]) {
                case Pass::Ref:
                    // the slot's h keeps an array element's container alive for the call
                    slots[k].p = Args[k]->RefKeep(c, slots[k].h);
                    break;
                case Pass::Int:
                    slots[k].i = Args[k]->EvalInt(c);
                    break;
                case Pass::Float:
                    slots[k].d = Args[k]->EvalFloat(c);
                    break;
                case Pass::Value:
                    slots[k] = Args[k]->Eval(c);
                    break;
                case Pass::Aggregate:
                    // Records and other aggregates share their data when copied as plain values,
                    // so a value parameter gets a clone; otherwise changes made by the routine
                    // would show in the caller's variable.
                    slots[k] = PSCopyValue(Args[k]->Eval(c), R->Sig.Params[k].Type);
                    break;
            }
        }
        Enter(c, slots);
        return take(slots);
    }
    TPSValue Eval(TPSRunCtx& c) override {
        // Negative for a routine without a result, which then yields an empty value. It is read at
        // call time and not stored by Plan.
        const int rs = R->ResultSlot;
        if (R->PlainSlots)
            return CallPlain(c, [rs](const TPSValue* s) {
                return rs >= 0 ? TPSValue::Int(s[rs].i) : TPSValue();
            });
        // The result is moved out, as its slot is about to be cleared anyway; strings and
        // aggregates are handed over without a copy.
        return CallFramed(c, [rs](TPSValue* s) { return rs >= 0 ? std::move(s[rs]) : TPSValue(); });
    }
    int64_t EvalInt(TPSRunCtx& c) override {
        // Results of other types go through Eval. Past this test ResultSlot is used without a
        // check, since a routine with an ordinal result has a slot for it.
        if (!IntResult) return Eval(c).i;
        const int rs = R->ResultSlot;
        auto take = [rs](const TPSValue* s) { return s[rs].i; };
        return R->PlainSlots ? CallPlain(c, take) : CallFramed(c, take);
    }
    double EvalFloat(TPSRunCtx& c) override {
        if (!FloatResult) return Eval(c).d;
        const int rs = R->ResultSlot;
        auto take = [rs](const TPSValue* s) { return s[rs].d; };
        return R->PlainSlots ? CallPlain(c, take) : CallFramed(c, take);
    }
};

// Brings a value set by a host handler into the form script nodes expect: ordinals within range,
// singles rounded, objects with a class, aggregates with data. An object that already names its
// class keeps it. A dynamic array without data is left alone, since IndexNode treats that as
// empty. A null t means there is no result.
void NormalizeResult(TPSValue& r, const TPSType* t) {
    if (!t) return;
    if (PSIsOrdinal(t->bt))
        r.i = PSWrapInt(r.i, t->bt);
    else if (t->bt == B::Class && r.p && !r.c)
        r.c = t->Class;
    else if (t->bt == B::Float && t->IsSingle)
        r.d = static_cast<float>(r.d);
    else if (PSIsAggregate(t->bt) && !r.h && t->bt != B::DynArray)
        r = PSDefaultValue(t);
}

// Calls a registered host function. Arguments are loaded into h, the handler works on them through
// a, then var parameters are written back and the result is normalized.
struct CallExternalNode : TPSExpr {
    int Index;
    const TPSExternalDecl* D;
    std::vector<TPSExprPtr> Args;
    TPSValue Eval(TPSRunCtx& c) override {
        HostArgs h;
        h.Load(c, D->Sig, Args);
        TPSCallArgs a(*c.Exec, D->Sig, h.Vals);
        try {
            c.Exec->ExternalHandler(Index)(a);
        } catch (...) {
            RethrowHost(c, Pos);
        }
        // Reached after a normal return alone: if the handler throws, the caller's variables keep
        // their old values.
        h.WriteBack(D->Sig);
        NormalizeResult(a.Result, D->Sig.Result);
        return std::move(a.Result);
    }
    // TypedAppend asks this to decide whether a part may be evaluated ahead of the append. A var
    // parameter could write the very string being extended, so one is enough to say no.
    bool WritesNothing() const override {
        for (const TPSParam& p : D->Sig.Params)
            if (p.ByRef()) return false;
        return PSWritesNothing(Args);
    }
};

struct CallMethodNode : TPSExpr {
    int Index;
    const TPSMethodDecl* M;
    TPSExprPtr Self;
    std::vector<TPSExprPtr> Args;
    TPSValue Eval(TPSRunCtx& c) override {
        // The object is evaluated and checked for nil before the arguments, so a nil call raises
        // without running their side effects. The local copy stays in place until the handler
        // returns.
        TPSValue self = Self->Eval(c);
        void* p = NeedSelf(self, Pos);
        HostArgs h;
        h.Load(c, M->Sig, Args);
        TPSCallArgs a(*c.Exec, M->Sig, h.Vals);
        try {
            c.Exec->MethodHandler(Index)(p, a);
        } catch (...) {
            RethrowHost(c, Pos);
        }
        h.WriteBack(M->Sig);
        NormalizeResult(a.Result, M->Sig.Result);
        return std::move(a.Result);
    }
};

struct ConstructNode : TPSExpr {
    int Index;
    const TPSMethodDecl* M;
    const TPSClassDecl* Cls;
    std::vector<TPSExprPtr> Args;
    TPSValue Eval(TPSRunCtx& c) override {
        HostArgs h;
        h.Load(c, M->Sig, Args);
        // Script exception objects are built here, without a host constructor. The first argument,
        // if there is one, becomes the message.
        if (Cls->IsException) {
            auto obj = std::make_shared<TPSExceptionObj>();
            obj->Class = Cls;
            obj->Message = h.Vals.empty() ? std::string() : h.Vals[0].s;
            // The raw pointer is taken before ownership moves into r.h. The object then lives as
            // long as some value shares h.
            TPSValue r = TPSValue::Obj(obj.get(), Cls);
            r.h = std::move(obj);
            return r;
        }
        TPSCallArgs a(*c.Exec, M->Sig, h.Vals);
        void* obj = nullptr;
        try {
            obj = c.Exec->ConstructorHandler(Index)(a);
        } catch (...) {
            RethrowHost(c, Pos);
        }
        h.WriteBack(M->Sig);
        // Host objects have no owner in the value, so the executor is told about them. A
        // constructor that returned null yields a nil reference and nothing to track.
        if (obj) c.Exec->TrackObject(obj, Cls);
        return TPSValue::Obj(obj, Cls);
    }
};

// Reads a property through its host getter, with the index expressions passed as arguments. Unlike
// the call nodes it writes nothing back to them.
struct PropGetNode : TPSExpr {
    int Index;
    const TPSPropertyDecl* P;
    TPSExprPtr Self;
    std::vector<TPSExprPtr> Idx;
    TPSValue Eval(TPSRunCtx& c) override {
        TPSValue self = Self->Eval(c);
        void* p = NeedSelf(self, Pos);
        HostArgs h;
        h.Load(c, P->ReadSig, Idx);
        TPSCallArgs a(*c.Exec, P->ReadSig, h.Vals);
        const TPSMethodHandler* g = c.Exec->PropertyGetter(Index);
        try {
            (*g)(p, a);
        } catch (...) {
            RethrowHost(c, Pos);
        }
        NormalizeResult(a.Result, P->Type);
        return std::move(a.Result);
    }
};

// a[i] := x for an element that is a number: stored without making the
// element a variable, so a packed array stays packed.
struct AssignElemNode : TPSStmt {
    std::unique_ptr<IndexNode> Target;
    TPSExprPtr Value;
    TPSFlow Exec(TPSRunCtx& c) override {
        const TPSType* t = Target->T;
        if (t->bt == B::Float) {
            // The value is evaluated before the index and the array, which happens inside the
            // store. If it resizes the array, the store works on the new one.
            double v = Value->EvalFloat(c);
            Target->StoreFloat(c, t->IsSingle ? static_cast<float>(v) : v);
        } else {
            Target->StoreInt(c, PSWrapInt(Value->EvalInt(c), t->bt));
        }
        return TPSFlow::Normal;
    }
};

}  // namespace

// Returns null, with target and value untouched, when the target is no numeric element of an array
// variable; the caller can then build a general assignment. On success both are taken over.
TPSStmtPtr TypedElementAssign(TPSExprPtr& target, TPSExprPtr& value, int pos) {
    auto* ix = dynamic_cast<IndexNode*>(target.get());
    const B bt = target->T->bt;
    if (!ix || !ix->IsLValue() || !(PSIsOrdinal(bt) || bt == B::Float)) return nullptr;
    auto n = std::make_unique<AssignElemNode>();
    n->Pos = pos;
    // Ownership passes from the general pointer to the typed one. The dynamic_cast above has
    // proved the type, so the static cast holds.
    n->Target.reset(static_cast<IndexNode*>(target.release()));
    n->Value = std::move(value);
    return n;
}

// Recognises s := s + ... and builds an AppendNode. The tests come before the first move, so a
// null return leaves both trees whole for the ordinary assignment.
TPSStmtPtr TypedAppend(TPSExprPtr& target, TPSExprPtr& value, int pos) {
    const B bt = target->T->bt;
    if ((bt != B::String && bt != B::WString) || value->T->bt != bt) return nullptr;
    if (!target->WritesNothing() || !target->IsLValue()) return nullptr;
    // the chain of concatenations down its left side, ending at the variable
    std::vector<ConcatNode*> chain;
    // s + a + b is parsed as (s + a) + b. The walk collects the outer node with b, then the inner
    // one with a, and stops with e at s.
    TPSExpr* e = value.get();
    while (auto* cat = dynamic_cast<ConcatNode*>(e)) {
        if (cat->T->bt != bt) return nullptr;
        chain.push_back(cat);
        e = cat->A.get();
    }
    if (chain.empty() || !target->SameVariable(*e)) return nullptr;
    for (ConcatNode* cat : chain)
        if (!PSWritesNothing(cat->Bx)) return nullptr;
    auto n = std::make_unique<AppendNode>();
    n->Pos = pos;
    n->Wide = bt == B::WString;
    // The chain runs from the last part to the first, so it is read backwards to get a, b in
    // source order.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        n->Parts.push_back(std::move((*it)->Bx));
    // For a single converted character of the matching kind, the conversion to a string can be
    // skipped. Ch does not own its node; it points into Parts[0], which lives as long as the
    // statement.
    if (auto* cv = dynamic_cast<ConvertNode*>(n->Parts[0].get()); cv && n->Parts.size() == 1) {
        const B from = cv->E->T->bt;
        if (from == (n->Wide ? B::WChar : B::Char)) n->Ch = cv->E.get();
    }
    n->Target = std::move(target);
    // Frees what is left of the expression: the concatenations, now without right sides, and the
    // second node for the variable.
    value.reset();
    return n;
}

TPSExprPtr Const(TPSValue v, const TPSType* t, int pos) {
    auto n = Make<ConstNode>(t, pos);
    n->V = std::move(v);
    n->IsConst = true;
    return n;
}

TPSExprPtr GlobalVar(int slot, const TPSType* t, int pos) {
    auto n = Make<GlobalNode>(t, pos);
    n->Slot = slot;
    return n;
}

TPSExprPtr LocalVar(int hops, int slot, bool byRef, const TPSType* t, int pos) {
    // A by-value variable of the running routine gets the direct node; hops or a var parameter
    // need the one that follows frames and addresses.
    if (hops == 0 && !byRef) {
        auto n = Make<LocalNode>(t, pos);
        n->Slot = slot;
        return n;
    }
    auto n = Make<FarLocalNode>(t, pos);
    n->Hops = hops;
    n->Slot = slot;
    n->ByRef = byRef;
    return n;
}

TPSExprPtr Field(TPSExprPtr rec, int index, const TPSType* t, int pos) {
    auto n = Make<FieldNode>(t, pos);
    n->Rec = std::move(rec);
    n->Idx = index;
    return n;
}

TPSExprPtr Index(TPSExprPtr arr, TPSExprPtr idx, const TPSType* t, int pos) {
    auto n = Make<IndexNode>(t, pos);
    n->Arr = std::move(arr);
    n->Idx = std::move(idx);
    return n;
}

TPSExprPtr StrIndex(TPSExprPtr str, TPSExprPtr idx, const TPSType* t, int pos) {
    auto n = Make<StrIndexNode>(t, pos);
    n->Str = std::move(str);
    n->Idx = std::move(idx);
    return n;
}

TPSExprPtr Convert(TPSExprPtr e, const TPSType* to) {
    if (e->T == to) return e;
    // Position and constness are read before e is moved from. A converted constant stays constant.
    int pos = e->Pos;
    bool isConst = e->IsConst;
    auto n = Make<ConvertNode>(to, pos);
    n->E = std::move(e);
    n->IsConst = isConst;
    return n;
}

// Picks the node from the operator first and the result type second. Comparisons must come early,
// as their result is Boolean and would otherwise land in the Boolean branch. The operands are
// expected to share a type already, since just the left one is examined. The typed integer
// builders are tried before the general nodes, and falling through relies on their leaving a and b
// in place when they return null.
TPSExprPtr Binary(Op op, TPSExprPtr a, TPSExprPtr b, const TPSType* t, int pos) {
    // Read now, because the branches below move both operands away.
    bool isConst = a->IsConst && b->IsConst;
    TPSExprPtr r;
    const TPSType* at = a->T;
    if (op == Op::In) {
        auto n = Make<InNode>(t, pos);
        n->A = std::move(a);
        n->Bx = std::move(b);
        r = std::move(n);
    } else if (op >= Op::Eq && op <= Op::Ge && (r = TypedIntCompare(op, a, b, t, pos))) {
    } else if (op >= Op::Eq && op <= Op::Ge) {
        auto n = Make<CompareNode>(t, pos);
        n->O = op;
        switch (at->bt) {
            case B::Float:
                n->K = CmpKind::Float;
                break;
            case B::String:
                n->K = CmpKind::Str;
                break;
            case B::WString:
                n->K = CmpKind::Wide;
                break;
            case B::Set:
                n->K = CmpKind::Set;
                break;
            case B::Class:
            case B::Nil:
                n->K = CmpKind::Obj;
                break;
            default:
                n->K = CmpKind::Int;
                break;
        }
        n->A = std::move(a);
        n->Bx = std::move(b);
        r = std::move(n);
    } else if (t->bt == B::Set) {
        auto n = Make<SetBinNode>(t, pos);
        n->O = op;
        n->A = std::move(a);
        n->Bx = std::move(b);
        r = std::move(n);
    } else if (t->bt == B::String || t->bt == B::WString) {
        // On strings the one operator besides comparison is concatenation, so op is not stored.
        auto n = Make<ConcatNode>(t, pos);
        n->A = std::move(a);
        n->Bx = std::move(b);
        r = std::move(n);
    } else if (t->bt == B::Float) {
        auto n = Make<FloatBinNode>(t, pos);
        n->O = op;
        n->A = std::move(a);
        n->Bx = std::move(b);
        r = std::move(n);
    } else if (t->bt == B::Bool) {
        auto n = Make<BoolBinNode>(t, pos);
        n->O = op;
        n->A = std::move(a);
        n->Bx = std::move(b);
        r = std::move(n);
    } else if ((r = TypedIntBinary(op, a, b, t, pos))) {
    } else {
        auto n = Make<IntBinNode>(t, pos);
        n->O = op;
        n->A = std::move(a);
        n->Bx = std::move(b);
        r = std::move(n);
    }
    r->IsConst = isConst;
    return r;
}

TPSExprPtr Unary(Op op, TPSExprPtr a, const TPSType* t, int pos) {
    bool isConst = a->IsConst;
    auto n = Make<UnaryNode>(t, pos);
    n->O = op;
    n->A = std::move(a);
    n->IsConst = isConst;
    return n;
}

TPSExprPtr IsClass(TPSExprPtr a, const TPSClassDecl* cls, const TPSType* boolType, int pos) {
    auto n = Make<IsNode>(boolType, pos);
    n->A = std::move(a);
    n->Cls = cls;
    return n;
}

TPSExprPtr AsClass(TPSExprPtr a, const TPSClassDecl* cls, const TPSType* t, int pos) {
    auto n = Make<AsNode>(t, pos);
    n->A = std::move(a);
    n->Cls = cls;
    n->Hard = false;
    return n;
}

// Builds the unchecked form of AsNode: the object is relabelled without asking the executor, and a
// wrong cast raises nothing here.
TPSExprPtr HardCastClass(TPSExprPtr a, const TPSClassDecl* cls, const TPSType* t) {
    auto n = Make<AsNode>(t, a->Pos);
    n->A = std::move(a);
    n->Cls = cls;
    n->Hard = true;
    return n;
}

TPSExprPtr SetCtor(std::vector<SetElem> elems, const TPSType* t, int pos) {
    auto n = Make<SetCtorNode>(t, pos);
    bool isConst = true;
    // The set is constant if its bounds are. A missing Hi does not count against it.
    for (auto& e : elems) isConst = isConst && e.Lo->IsConst && (!e.Hi || e.Hi->IsConst);
    n->Elems = std::move(elems);
    n->IsConst = isConst;
    return n;
}

TPSExprPtr ArrayCtor(std::vector<TPSExprPtr> elems, const TPSType* t, bool tagged, int pos) {
    auto n = Make<ArrayCtorNode>(t, pos);
    n->Elems = std::move(elems);
    n->Tagged = tagged;
    return n;
}

TPSExprPtr CallScript(TPSRoutine* r, int hops, std::vector<TPSExprPtr> args, int pos) {
    auto n = Make<CallScriptNode>(r->Sig.Result, pos);
    n->R = r;
    n->Hops = hops;
    n->Args = std::move(args);
    // Must follow the assignment of R, whose parameters it reads.
    n->Plan();
    return n;
}

TPSExprPtr CallExternal(int index, const TPSExternalDecl* d, std::vector<TPSExprPtr> args,
                        int pos) {
    auto n = Make<CallExternalNode>(d->Sig.Result, pos);
    n->Index = index;
    n->D = d;
    n->Args = std::move(args);
    return n;
}

TPSExprPtr CallMethod(int index, const TPSMethodDecl* m, TPSExprPtr self,
                      std::vector<TPSExprPtr> args, int pos) {
    auto n = Make<CallMethodNode>(m->Sig.Result, pos);
    n->Index = index;
    n->M = m;
    n->Self = std::move(self);
    n->Args = std::move(args);
    return n;
}

// The result type is passed separately, unlike for other calls, because the new object has the
// type of cls and not one taken from the signature.
TPSExprPtr Construct(int index, const TPSMethodDecl* m, const TPSClassDecl* cls,
                     std::vector<TPSExprPtr> args, const TPSType* t, int pos) {
    auto n = Make<ConstructNode>(t, pos);
    n->Index = index;
    n->M = m;
    n->Cls = cls;
    n->Args = std::move(args);
    return n;
}

TPSExprPtr PropGet(int index, const TPSPropertyDecl* p, TPSExprPtr self,
                   std::vector<TPSExprPtr> idx, int pos) {
    auto n = Make<PropGetNode>(p->Type, pos);
    n->Index = index;
    n->P = p;
    n->Self = std::move(self);
    n->Idx = std::move(idx);
    return n;
}

}  // namespace psnodes
