// Built-in routines that work on several types (Length, Copy, Inc...). Each
// is one row of the table below: the names scripts call it by, its id, the
// check that compiles a call (arguments, result type, constant folding) and
// the evaluation that runs it. The compiler and the interpreter both look
// here, so a routine is added in one place.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <type_traits>

#include "platform/rtl/SysUtils.h"
#include "platform/script/ScriptExec.h"
#include "platform/script/ScriptParser.h"

namespace psparse {

// One call being compiled: its raw arguments and the parser's rules.
class TIntrinsicCall {
public:
    // The parser, its standard types and the name are kept by reference, so the object must not
    // outlive the parse call that made it. The raw arguments are moved in and used up one by one
    // by the check.
    TIntrinsicCall(TParser& parser, int id, const std::string& name, int pos,
                   std::vector<TDesig> raw)
        : P(parser), S(parser.S), id(id), name(name), pos(pos), raw(std::move(raw)) {}

    TPSExprPtr CheckLength() {
        need(1, 1);
        // The type is read first because val() moves the designator out of raw.
        const TPSType* t = typeOf(0);
        // The bounds are part of the type, so the argument is dropped and the call becomes a
        // number: bounds 1 to 10 give 10 - 1 + 1 = 10.
        if (t->bt == B::StaticArray)
            return Const(TPSValue::Int(t->High - t->Low + 1), S.Integer, pos);
        if (!isStr(t) && t->bt != B::DynArray && t->bt != B::Char && t->bt != B::WChar)
            Fail("Type mismatch in '" + name + "'", pos);
        args.push_back(val(0));
        return mk(S.Integer, true);
    }
    // The target must be a variable, since EvalSetLength writes through its reference. The null
    // result type marks a call that yields no value.
    TPSExprPtr CheckSetLength() {
        need(2, 2);
        args.push_back(lval(0));
        if (!isStr(args[0]->T) && args[0]->T->bt != B::DynArray)
            Fail("Type mismatch in '" + name + "'", pos);
        // The length stays 64 bits wide so that EvalSetLength can test its range before narrowing
        // it.
        args.push_back(Coerce(val(1), S.Int64, pos));
        return mk(nullptr, false);
    }
    TPSExprPtr CheckCopy() {
        need(2, 3);
        args.push_back(val(0));
        // A single character is made a string here, which leaves EvalCopy with just three cases:
        // byte string, wide string and dynamic array.
        if (args[0]->T->bt == B::Char) args[0] = Coerce(std::move(args[0]), S.String, pos);
        if (args[0]->T->bt == B::WChar) args[0] = Coerce(std::move(args[0]), S.WideString, pos);
        if (!isStr(args[0]->T) && args[0]->T->bt != B::DynArray)
            Fail("Type mismatch in '" + name + "'", pos);
        args.push_back(Coerce(val(1), S.Int64, pos));
        // When the count is left out, EvalCopy sees two arguments and copies to the end.
        if (raw.size() > 2) args.push_back(Coerce(val(2), S.Int64, pos));
        const TPSType* t = args[0]->T;
        return mk(t, true);
    }
    TPSExprPtr CheckPos() {
        need(2, 2);
        TPSExprPtr sub = val(0), s = val(1);
        // One wide operand makes both wide. EvalPos relies on this: it looks at the type of the
        // second argument alone to decide which text field to read from both.
        bool wide = s->T->bt == B::WString || s->T->bt == B::WChar || sub->T->bt == B::WString ||
                    sub->T->bt == B::WChar;
        const TPSType* t = wide ? S.WideString : S.String;
        args.push_back(Coerce(std::move(sub), t, pos));
        args.push_back(Coerce(std::move(s), t, pos));
        return mk(S.Integer, true);
    }
    // Takes strings only; unlike Copy, it refuses dynamic arrays.
    TPSExprPtr CheckDelete() {
        need(3, 3);
        args.push_back(lval(0));
        if (!isStr(args[0]->T)) Fail("Type mismatch in '" + name + "'", pos);
        args.push_back(Coerce(val(1), S.Int64, pos));
        args.push_back(Coerce(val(2), S.Int64, pos));
        return mk(nullptr, false);
    }
    TPSExprPtr CheckInsert() {
        need(3, 3);
        TPSExprPtr sub = val(0);
        TPSExprPtr dst = lval(1);
        if (!isStr(dst->T)) Fail("Type mismatch in '" + name + "'", pos);
        // The inserted text takes the type of the destination, so InsertT gets two strings of one
        // kind. The arguments are stored as text, destination, index, the order in which
        // EvalInsert reads them.
        args.push_back(Coerce(std::move(sub), dst->T, pos));
        args.push_back(std::move(dst));
        args.push_back(Coerce(val(2), S.Int64, pos));
        return mk(nullptr, false);
    }
    TPSExprPtr CheckHighLow() {
        need(1, 1);
        const TPSType* t = typeOf(0);
        // Ordinal types and static arrays have their bounds in the type, so the answer is a
        // constant and the argument is not evaluated.
        if (PSIsOrdinal(t->bt) || t->bt == B::StaticArray) {
            const TPSType* rt =
                t->bt == B::StaticArray ? (t->IndexType ? t->IndexType : S.Integer) : t;
            // Narrow integer types report their bound as Integer, while the 64-bit and unsigned
            // 32-bit types keep their own type.
            if (PSIsInteger(rt->bt) && rt->bt != B::S64 && rt->bt != B::U32) rt = S.Integer;
            return Const(TPSValue::Int(id == piHigh ? t->High : t->Low), rt, pos);
        }
        if (!isStr(t) && t->bt != B::DynArray) Fail("Type mismatch in '" + name + "'", pos);
        args.push_back(val(0));
        // Not marked pure, so even a literal string is measured at run time.
        return mk(S.Integer, false);
    }
    TPSExprPtr CheckIncDec() {
        need(1, 2);
        args.push_back(lval(0));
        if (!PSIsOrdinal(args[0]->T->bt)) Fail("Ordinal variable expected in '" + name + "'", pos);
        // The step is optional; EvalIncDec takes 1 when there is no second argument.
        if (raw.size() > 1) args.push_back(Coerce(val(1), S.Int64, pos));
        return mk(nullptr, false);
    }
    TPSExprPtr CheckOrd() {
        need(1, 1);
        TPSExprPtr a = val(0);
        if (!PSIsOrdinal(a->T->bt)) {
            // A quoted character may arrive as a string constant, as in Ord('A'), so a constant
            // string is coerced to Char first. A string that is not constant is refused.
            if (a->T->bt == B::String && a->IsConst)
                a = Coerce(std::move(a), S.Char, pos);
            else
                Fail("Ordinal expected in '" + name + "'", pos);
        }
        // Signed 64-bit and unsigned 32-bit arguments give Int64, the other ordinals Integer. The
        // result is a plain conversion node, so the table row for Ord has no evaluation.
        const TPSType* t = a->T->bt == B::S64 || a->T->bt == B::U32 ? S.Int64 : S.Integer;
        return Fold(Convert(std::move(a), t));
    }
    TPSExprPtr CheckChr() {
        need(1, 1);
        TPSExprPtr a = val(0);
        if (!PSIsInteger(a->T->bt)) Fail("Integer expected in '" + name + "'", pos);
        // Like Ord, this compiles to a conversion, and Fold gets the chance to reduce a constant
        // argument to a character constant.
        return Fold(Convert(std::move(a), S.Char));
    }
    TPSExprPtr CheckWideChr() {
        need(1, 1);
        TPSExprPtr a = val(0);
        if (!PSIsInteger(a->T->bt)) Fail("Integer expected in '" + name + "'", pos);
        return Fold(Convert(std::move(a), S.WideChar));
    }
    TPSExprPtr CheckSuccPred() {
        need(1, 1);
        args.push_back(val(0));
        if (!PSIsOrdinal(args[0]->T->bt)) Fail("Ordinal expected in '" + name + "'", pos);
        // The result keeps the argument's own type, and EvalSuccPred wraps to that type.
        const TPSType* t = args[0]->T;
        return mk(t, true);
    }
    TPSExprPtr CheckAssigned() {
        need(1, 1);
        args.push_back(val(0));
        // Nil is accepted as a type of its own, so the literal can be passed as well as an object
        // or a dynamic array.
        B b = args[0]->T->bt;
        if (b != B::Class && b != B::Nil && b != B::DynArray)
            Fail("Object expected in '" + name + "'", pos);
        return mk(S.Boolean, false);
    }
    TPSExprPtr CheckIncludeExclude() {
        need(2, 2);
        args.push_back(lval(0));
        if (args[0]->T->bt != B::Set) Fail("Set variable expected in '" + name + "'", pos);
        // The element is coerced to the set's element type, but its range is tested only when the
        // call runs, in EvalIncludeExclude.
        args.push_back(Coerce(val(1), args[0]->T->Elem, pos));
        return mk(nullptr, false);
    }
    TPSExprPtr CheckAbs() {
        need(1, 1);
        args.push_back(val(0));
        const TPSType* t = args[0]->T;
        if (t->bt == B::Float) return mk(S.Double, true);
        if (!PSIsInteger(t->bt)) Fail("Number expected in '" + name + "'", pos);
        // Widening comes before the absolute value is taken, so a signed byte holding -128 gives
        // 128 instead of wrapping in its own type.
        t = t->bt == B::S64 || t->bt == B::U32 ? S.Int64 : S.Integer;
        args[0] = Coerce(std::move(args[0]), t, pos);
        return mk(t, true);
    }
    TPSExprPtr CheckSizeOf() {
        need(1, 1);
        // Only the type is looked at; the argument produces no code, and a type name works as well
        // as a variable.
        const TPSType* t = typeOf(0);
        int64_t n;
        switch (t->bt) {
            case B::U8:
            case B::S8:
            case B::Bool:
            case B::Char:
                n = 1;
                break;
            case B::U16:
            case B::S16:
            case B::WChar:
                n = 2;
                break;
            case B::S64:
                n = 8;
                break;
            case B::Float:
                // Both float sizes share one base type, and the IsSingle flag tells them apart.
                n = t->IsSingle ? 4 : 8;
                break;
            case B::Enum:
                // The highest ordinal decides: 255 still fits one byte, 256 needs two.
                n = t->High < 256 ? 1 : 2;
                break;
            case B::Set:
                // A set takes 256 bits, one for each element from 0 to 255, which is the range
                // EvalIncludeExclude accepts.
                n = 32;
                break;
            default:
                n = 4;
                break;
        }
        return Const(TPSValue::Int(n), S.Integer, pos);
    }
    // Serves the upper, lower and trim routines alike. They differ only in id, which
    // EvalCaseOrTrim tests; whatever is not wide is coerced to a byte string.
    TPSExprPtr CheckCaseOrTrim() {
        need(1, 1);
        TPSExprPtr a = val(0);
        const TPSType* t =
            (a->T->bt == B::WString || a->T->bt == B::WChar) ? S.WideString : S.String;
        args.push_back(Coerce(std::move(a), t, pos));
        return mk(t, true);
    }
    TPSExprPtr CheckStringOfChar() {
        need(2, 2);
        TPSExprPtr a = val(0);
        const TPSType* t = a->T->bt == B::WChar ? S.WideString : S.String;
        // The character is coerced to the kind that matches the result, so a literal such as '-'
        // that arrives as a string becomes a Char. EvalStringOfChar then goes by the result type
        // alone.
        args.push_back(Coerce(std::move(a), t == S.WideString ? S.WideChar : S.Char, pos));
        args.push_back(Coerce(val(1), S.Int64, pos));
        return mk(t, true);
    }
    TPSExprPtr CheckRaiseException() {
        need(2, 2);
        // The code comes first and the message second, as EvalRaiseException reads them.
        args.push_back(Coerce(val(0), S.TIFException, pos));
        args.push_back(Coerce(val(1), S.String, pos));
        return mk(nullptr, false);
    }
    TPSExprPtr CheckExceptionMessage() {
        need(0, 0);
        return mk(S.String, false);
    }
    TPSExprPtr CheckExceptionType() {
        need(0, 0);
        return mk(S.TIFException, false);
    }
    TPSExprPtr CheckExceptionPos() {
        need(0, 0);
        return mk(S.Integer, false);
    }

private:
    // Each check calls this before anything else, because val, lval and typeOf index raw without a
    // bounds test.
    void need(size_t lo, size_t hi) {
        if (raw.size() < lo || raw.size() > hi)
            Fail("Invalid number of parameters for '" + name + "'", pos);
    }
    // Moves the argument out, so an index can be used once, and typeOf for the same index has to
    // come earlier.
    TPSExprPtr val(size_t k) { return P.ToValue(std::move(raw[k])); }
    TPSExprPtr lval(size_t k) {
        // Properties, single characters of a string and type names have no storage to refer to, so
        // they are refused before E is looked at. The error points at the argument where its
        // position is known, else at the call.
        if (raw[k].Prop || raw[k].StrChar || raw[k].TypeRef || !raw[k].E->IsLValue())
            Fail("Variable expected", raw[k].Pos ? raw[k].Pos : pos);
        return std::move(raw[k].E);
    }
    // Finds the type of an argument without consuming it, whichever form the designator took. An
    // element of a string is WideChar or Char, depending on the string.
    const TPSType* typeOf(size_t k) {
        if (raw[k].TypeRef) return raw[k].TypeRef;
        if (raw[k].Prop) return raw[k].Prop->Type;
        if (raw[k].StrChar) return raw[k].Str->T->bt == B::WString ? S.WideChar : S.Char;
        return raw[k].E->T;
    }
    static bool isStr(const TPSType* t) { return t->bt == B::String || t->bt == B::WString; }
    // The call's node, folded to a constant when it is pure and its arguments are.
    TPSExprPtr mk(const TPSType* t, bool pure) {
        // A call counts as constant when the routine is pure and all its arguments are constant:
        // Length('abc') can become 3, while Length(s) stays a node. The arguments are moved into
        // the node, so a check calls this once, as its last step.
        bool isConst = pure;
        for (auto& a : args) isConst = isConst && a->IsConst;
        TPSExprPtr e = Intrinsic(id, std::move(args), t, pos);
        // Has to be set before Fold, which receives the finished node.
        e->IsConst = isConst;
        return Fold(std::move(e));
    }
    TPSExprPtr Coerce(TPSExprPtr e, const TPSType* to, int at) {
        return P.Coerce(std::move(e), to, at);
    }
    TPSExprPtr Fold(TPSExprPtr e) { return P.Fold(std::move(e)); }

    TParser& P;
    const TPSStdTypes& S;
    int id;
    const std::string& name;
    int pos;
    std::vector<TDesig> raw;
    // Compiled arguments, in the order in which the Eval methods read them as A[0], A[1] and so
    // on.
    std::vector<TPSExprPtr> args;
};

}  // namespace psparse

namespace psnodes {
namespace {

using B = TPSBaseType;

// Blanks are the control codes and the space; a byte of a UTF-8 sequence
// (0x80 and up) is text, so the comparison is made on the unsigned code.
template <class S>
S TrimT(const S& s, bool left, bool right) {
    using U = std::make_unsigned_t<typename S::value_type>;
    auto blank = [](typename S::value_type ch) { return static_cast<U>(ch) <= U(' '); };
    // Text made only of blanks moves b up to e, the second loop then has nothing to do, and the
    // result is empty.
    size_t b = 0, e = s.size();
    if (left)
        while (b < e && blank(s[b])) ++b;
    if (right)
        while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}
template <class S>
S CopyT(const S& s, int64_t index, int64_t count) {
    int64_t len = static_cast<int64_t>(s.size());
    // A start below 1 is moved to 1 without shortening the count, so index 0 and count 2 on
    // "hello" give "he".
    if (index < 1) index = 1;
    if (count < 0 || index > len) return S();
    // The count is compared with what is left instead of adding it to the index, which would
    // overflow for the INT64_MAX that EvalCopy passes. For "hello" from index 4, 5 - 4 + 1 = 2
    // characters remain, "lo".
    if (count > len - index + 1) count = len - index + 1;
    return s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count));
}
template <class S>
void DeleteT(S& s, int64_t index, int64_t count) {
    int64_t len = static_cast<int64_t>(s.size());
    // A start outside the text leaves it unchanged, where CopyT would move a low start to 1.
    if (index < 1 || index > len || count <= 0) return;
    if (count > len - index + 1) count = len - index + 1;
    s.erase(static_cast<size_t>(index - 1), static_cast<size_t>(count));
}
template <class S>
void InsertT(const S& sub, S& s, int64_t index) {
    int64_t len = static_cast<int64_t>(s.size());
    // Both ends are clamped: in "abc", index 0 inserts at the front and index 99 becomes 4, which
    // appends.
    if (index < 1) index = 1;
    if (index > len + 1) index = len + 1;
    s.insert(static_cast<size_t>(index - 1), sub);
}
template <class S>
int64_t PosT(const S& sub, const S& s) {
    // An empty search text counts as not found. Without this test find would return offset 0, and
    // the result would be 1.
    if (sub.empty()) return 0;
    size_t k = s.find(sub);
    return k == S::npos ? 0 : static_cast<int64_t>(k) + 1;
}

struct TIntrinsicRow;

// One node class runs the whole table. Row selects the Eval method, and Id lets a method shared by
// several routines tell them apart.
struct IntrinsicNode : TPSExpr {
    // Points into the static table and is not owned. It stays null for an id without a row, which
    // Eval reports as an error.
    const TIntrinsicRow* Row = nullptr;
    int Id = 0;
    std::vector<TPSExprPtr> A;

    // The static type of an argument, which tells which field of its value holds the data: s for
    // byte strings, w for wide ones, h for arrays and sets.
    B ArgBt(size_t k) const { return A[k]->T->bt; }
    TPSValue Eval(TPSRunCtx& c) override;
    // The routines listed change nothing themselves, so the answer depends on their arguments. A
    // new routine counts as writing until its id is added here.
    bool WritesNothing() const override {
        switch (Id) {
            case piLength:
            case piCopy:
            case piPos:
            case piHigh:
            case piLow:
            case piOrd:
            case piChr:
            case piSucc:
            case piPred:
            case piAssigned:
            case piAbs:
            case piSizeOf:
            case piUpperCase:
            case piLowerCase:
            case piTrim:
            case piTrimLeft:
            case piTrimRight:
            case piStringOfChar:
            case piWideChr:
            case piStrGet:
                return PSWritesNothing(A);
            default:
                return false;
        }
    }
    // Runs the full evaluation and takes one field, so it suits only calls whose result is kept in
    // i, as EvalFloat suits those kept in d.
    int64_t EvalInt(TPSRunCtx& c) override { return Eval(c).i; }
    double EvalFloat(TPSRunCtx& c) override { return Eval(c).d; }

    TPSValue EvalLength(TPSRunCtx& c) {
        if (ArgBt(0) == B::Char || ArgBt(0) == B::WChar) return TPSValue::Int(1);
        const TPSValue* v;
        TPSValue tmp;
        // A variable is read in place, which avoids copying a long string or sharing an array just
        // to count it. Any other expression is held in tmp, which has to live as long as v points
        // to it.
        if (A[0]->IsLValue())
            v = A[0]->Ref(c);
        else {
            tmp = A[0]->Eval(c);
            v = &tmp;
        }
        if (ArgBt(0) == B::String) return TPSValue::Int(static_cast<int64_t>(v->s.size()));
        if (ArgBt(0) == B::WString) return TPSValue::Int(static_cast<int64_t>(v->w.size()));
        // An array that was never allocated has no data object and counts as empty.
        return TPSValue::Int(v->h ? static_cast<int64_t>(v->Arr()->Count()) : 0);
    }
    TPSValue EvalSetLength(TPSRunCtx& c) {
        // The length is evaluated before the reference is taken, so no script expression runs
        // while the pointer is held. The other routines that write to a variable keep the same
        // order.
        int64_t n = A[1]->EvalInt(c);
        TPSValue* v = A[0]->Ref(c);
        if (n < 0) n = 0;
        // bounded before anything is allocated: 1 GB of text, 16 million elements
        bool isText = ArgBt(0) == B::String || ArgBt(0) == B::WString;
        if (n > (isText ? (int64_t(1) << 30) : (int64_t(1) << 24)))
            PSRaise(erOutOfMemory, "Out of memory", Pos);
        try {
            if (ArgBt(0) == B::String)
                v->s.resize(static_cast<size_t>(n), ' ');
            else if (ArgBt(0) == B::WString)
                v->w.resize(static_cast<size_t>(n), u' ');
            else {
                // a fresh array every time: other references keep the old contents
                const size_t len = static_cast<size_t>(n);
                auto d = PSNewArray(A[0]->T->Elem, len);
                if (const TPSArrayData* old = v->h ? v->Arr() : nullptr) {
                    // Only the common part is carried over: going from 5 elements to 3 keeps the
                    // first 3, and going from 3 to 5 leaves the last two as PSNewArray made them.
                    const size_t keep = std::min(len, old->Count());
                    // Equal packed widths allow one block copy. Otherwise elements go over one at
                    // a time, converted into the packed form or taken through Get when the new
                    // array is not packed.
                    if (d->Width && old->Width == d->Width)
                        std::memcpy(d->Packed.data(), old->Packed.data(), keep * d->Width);
                    else if (d->Width)
                        for (size_t k = 0; k < keep; ++k) {
                            if (d->IsFloat)
                                d->SetFloat(k, old->Items[k].d);
                            else
                                d->SetInt(k, old->Items[k].i);
                        }
                    else
                        for (size_t k = 0; k < keep; ++k) d->Items[k] = old->Get(k);
                }
                // The variable is switched over only after the copy is complete, so a failed
                // allocation leaves the old array in place.
                v->h = std::move(d);
            }
        } catch (const std::bad_alloc&) {
            PSRaise(erOutOfMemory, "Out of memory", Pos);
        }
        return TPSValue();
    }
    TPSValue EvalCopy(TPSRunCtx& c) {
        TPSValue v = A[0]->Eval(c);
        int64_t idx = A[1]->EvalInt(c);
        // A missing count means everything from the index on; both CopyT and the array code below
        // cut it to what is left.
        int64_t cnt = A.size() > 2 ? A[2]->EvalInt(c) : INT64_MAX;
        if (ArgBt(0) == B::String) return TPSValue::Str(CopyT(v.s, idx, cnt));
        if (ArgBt(0) == B::WString) return TPSValue::Wide(CopyT(v.w, idx, cnt));
        // dynamic arrays: 0-based
        TPSValue r;
        // The result gets its own data object, even when the source is empty, so replacing an
        // element in it does not touch the source.
        auto d = std::make_shared<TPSArrayData>();
        if (v.h) {
            const TPSArrayData* src = v.Arr();
            int64_t len = static_cast<int64_t>(src->Count());
            if (idx < 0) idx = 0;
            if (src->Width) {
                // Width, sign and float flag are copied together because they say how the packed
                // bytes are to be read.
                d->Width = src->Width;
                d->Signed = src->Signed;
                d->IsFloat = src->IsFloat;
                if (idx < len && cnt > 0) {
                    // With 5 elements, index 3 and no count, n is min(INT64_MAX, 2) = 2, so
                    // elements 3 and 4 are copied. The offsets below are in bytes, hence the
                    // factor Width.
                    const int64_t n = std::min(cnt, len - idx);
                    d->Packed.assign(src->Packed.begin() + idx * src->Width,
                                     src->Packed.begin() + (idx + n) * src->Width);
                }
            } else {
                // Written as k - idx < cnt because idx + cnt would overflow when the count is
                // INT64_MAX.
                for (int64_t k = idx; k < len && k - idx < cnt; ++k)
                    d->Items.push_back(src->Items[static_cast<size_t>(k)]);
            }
        }
        r.h = std::move(d);
        return r;
    }
    TPSValue EvalPos(TPSRunCtx& c) {
        TPSValue sub = A[0]->Eval(c), s = A[1]->Eval(c);
        if (ArgBt(1) == B::WString) return TPSValue::Int(PosT(sub.w, s.w));
        return TPSValue::Int(PosT(sub.s, s.s));
    }
    TPSValue EvalDelete(TPSRunCtx& c) {
        int64_t idx = A[1]->EvalInt(c), cnt = A[2]->EvalInt(c);
        TPSValue* v = A[0]->Ref(c);
        if (ArgBt(0) == B::WString)
            DeleteT(v->w, idx, cnt);
        else
            DeleteT(v->s, idx, cnt);
        return TPSValue();
    }
    TPSValue EvalInsert(TPSRunCtx& c) {
        TPSValue sub = A[0]->Eval(c);
        int64_t idx = A[2]->EvalInt(c);
        TPSValue* v = A[1]->Ref(c);
        if (ArgBt(1) == B::WString)
            InsertT(sub.w, v->w, idx);
        else
            InsertT(sub.s, v->s, idx);
        return TPSValue();
    }
    TPSValue EvalHighLow(TPSRunCtx& c) {
        // only dynamic arrays and strings get here; the rest is constant
        TPSValue v = A[0]->Eval(c);
        // Strings count from 1 and dynamic arrays from 0, so the lower bound depends on the type
        // alone.
        if (Id == piLow) return TPSValue::Int(ArgBt(0) == B::DynArray ? 0 : 1);
        if (ArgBt(0) == B::String) return TPSValue::Int(static_cast<int64_t>(v.s.size()));
        if (ArgBt(0) == B::WString) return TPSValue::Int(static_cast<int64_t>(v.w.size()));
        // An array of 3 elements gives 2 and an empty or unallocated one gives -1, so a loop from
        // 0 to High does not run at all.
        return TPSValue::Int(v.h ? static_cast<int64_t>(v.Arr()->Count()) - 1 : -1);
    }
    TPSValue EvalIncDec(TPSRunCtx& c) {
        int64_t n = A.size() > 1 ? A[1]->EvalInt(c) : 1;
        TPSValue* v = A[0]->Ref(c);
        // The sum is made unsigned because signed overflow is undefined in C++. PSWrapInt then
        // fits the result to the variable's type, so a byte at 255 is first 256 and then wrapped.
        uint64_t u = static_cast<uint64_t>(v->i);
        u = Id == piInc ? u + static_cast<uint64_t>(n) : u - static_cast<uint64_t>(n);
        v->i = PSWrapInt(static_cast<int64_t>(u), ArgBt(0));
        return TPSValue();
    }
    TPSValue EvalSuccPred(TPSRunCtx& c) {
        int64_t v = A[0]->EvalInt(c);
        uint64_t u = static_cast<uint64_t>(v);
        // Steps in unsigned arithmetic for the same reason as EvalIncDec, then wraps to the result
        // type, which is the argument's type.
        return TPSValue::Int(PSWrapInt(static_cast<int64_t>(Id == piSucc ? u + 1 : u - 1), T->bt));
    }
    TPSValue EvalAssigned(TPSRunCtx& c) {
        TPSValue v = A[0]->Eval(c);
        // An array counts as assigned only when it has elements. SetLength to 0 leaves a data
        // object behind, so testing h alone would answer True for it.
        if (ArgBt(0) == B::DynArray) return TPSValue::Bool(v.h && v.Arr()->Count() > 0);
        return TPSValue::Bool(v.p != nullptr);
    }
    TPSValue EvalIncludeExclude(TPSRunCtx& c) {
        int64_t e = A[1]->EvalInt(c);
        TPSValue* v = A[0]->Ref(c);
        // Has to come before the bit is set, since an index outside the 256 bits is not valid
        // there.
        if (e < 0 || e > 255) PSRaise(erOutOfRange, "Out of set range", Pos);
        // The set is copied, changed and put back, because other values may share the same data
        // and must keep their elements.
        auto d = std::make_shared<TPSSetData>(*v->Set());
        // Include sets the bit and Exclude clears it; repeating either one changes nothing.
        d->Bits.set(static_cast<size_t>(e), Id == piInclude);
        v->h = std::move(d);
        return TPSValue();
    }
    TPSValue EvalAbs(TPSRunCtx& c) {
        if (T->bt == B::Float) return TPSValue::Float(std::fabs(A[0]->EvalFloat(c)));
        int64_t v = A[0]->EvalInt(c);
        // The negation is made unsigned because -v overflows for the lowest 64-bit value, which
        // comes back unchanged.
        return TPSValue::Int(
            PSWrapInt(v < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : v, T->bt));
    }
    TPSValue EvalCaseOrTrim(TPSRunCtx& c) {
        TPSValue v = A[0]->Eval(c);
        bool wide = ArgBt(0) == B::WString;
        if (Id == piUpperCase || Id == piLowerCase) {
            if (wide) {
                // Only the letters A to Z change, by the fixed distance of 32 between the cases
                // ('a' is 97, 'A' is 65). Other wide characters stay as they are.
                for (auto& ch : v.w)
                    if (Id == piUpperCase ? (ch >= u'a' && ch <= u'z') : (ch >= u'A' && ch <= u'Z'))
                        ch = static_cast<char16_t>(Id == piUpperCase ? ch - 32 : ch + 32);
            } else {
                v.s = Id == piUpperCase ? UpperCase(std::move(v.s)) : LowerCase(std::move(v.s));
            }
            return v;
        }
        // Trim leaves both flags set, while TrimLeft and TrimRight each turn off the opposite
        // side.
        bool l = Id != piTrimRight, r = Id != piTrimLeft;
        if (wide)
            v.w = TrimT(v.w, l, r);
        else
            v.s = TrimT(v.s, l, r);
        return v;
    }
    TPSValue EvalStringOfChar(TPSRunCtx& c) {
        int64_t ch = A[0]->EvalInt(c), n = A[1]->EvalInt(c);
        // A negative count gives an empty string, and the upper limit is the one EvalSetLength
        // uses for text, tested before anything is allocated.
        if (n < 0) n = 0;
        if (n > (int64_t(1) << 30)) PSRaise(erOutOfMemory, "Out of memory", Pos);
        if (T->bt == B::WString)
            return TPSValue::Wide(
                std::u16string(static_cast<size_t>(n), static_cast<char16_t>(ch)));
        return TPSValue::Str(std::string(static_cast<size_t>(n), static_cast<char>(ch)));
    }
    // Leaves by a C++ throw and does not return. The error carries the code and message directly
    // and also as an object, along with the position of the call.
    TPSValue EvalRaiseException(TPSRunCtx& c) {
        int64_t code = A[0]->EvalInt(c);
        TPSValue msg = A[1]->Eval(c);
        auto obj = std::make_shared<TPSExceptionObj>();
        obj->Code = static_cast<TPSError>(code);
        obj->Message = msg.s;
        throw TPSRuntimeError{obj->Code, msg.s, Pos, obj};
    }
    TPSValue EvalExceptionMessage(TPSRunCtx& c) {
        // The exceptions being handled form a stack with the innermost last, so a nested handler
        // sees its own. Outside a handler this gives an empty text, and the two routines below
        // give erNoError and -1.
        return TPSValue::Str(c.Handling.empty() ? std::string() : c.Handling.back().Message);
    }
    TPSValue EvalExceptionType(TPSRunCtx& c) {
        return TPSValue::Int(c.Handling.empty() ? erNoError : c.Handling.back().Code);
    }
    TPSValue EvalExceptionPos(TPSRunCtx& c) {
        return TPSValue::Int(c.Handling.empty() ? -1 : c.Handling.back().Pos);
    }
    TPSValue EvalFreeObject(TPSRunCtx& c) {
        TPSValue v = A[0]->Eval(c);
        // Nil is ignored. A value that also has a shared holder in h is left alone, since the
        // object's lifetime is then tied to that holder.
        if (v.p && !v.h) c.Exec->FreeObject(v.p, v.c, Pos);
        return TPSValue();
    }
    TPSValue EvalClassName(TPSRunCtx& c) {
        TPSValue v = A[0]->Eval(c);
        // Called for its check of the object before the name is taken; the pointer itself is not
        // needed.
        void* p = NeedSelf(v, Pos);
        (void)p;
        // The class stored with the value comes first, as it may be a descendant of the declared
        // one. The declared class is used when the value carries none.
        return TPSValue::Str(v.c ? v.c->Name : A[0]->T->Class->Name);
    }
};

struct TIntrinsicRow {
    TPSIntrinsic Id;
    std::vector<const char*> Names;                  // none: only the compiler makes the call
    TPSExprPtr (psparse::TIntrinsicCall::*Check)();  // none: made by the compiler
    TPSValue (IntrinsicNode::*Eval)(TPSRunCtx&);     // none: compiled to other nodes
};

using Call = psparse::TIntrinsicCall;
using Node = IntrinsicNode;

// Routines that share a method rely on it to test the id. Ord, Chr, WideChr and SizeOf have no
// evaluation because their checks return conversions or constants instead of an IntrinsicNode.
const TIntrinsicRow kIntrinsics[] = {
    {piLength, {"Length"}, &Call::CheckLength, &Node::EvalLength},
    {piSetLength, {"SetLength"}, &Call::CheckSetLength, &Node::EvalSetLength},
    {piCopy, {"Copy"}, &Call::CheckCopy, &Node::EvalCopy},
    {piPos, {"Pos"}, &Call::CheckPos, &Node::EvalPos},
    {piDelete, {"Delete"}, &Call::CheckDelete, &Node::EvalDelete},
    {piInsert, {"Insert"}, &Call::CheckInsert, &Node::EvalInsert},
    {piHigh, {"High"}, &Call::CheckHighLow, &Node::EvalHighLow},
    {piLow, {"Low"}, &Call::CheckHighLow, &Node::EvalHighLow},
    {piInc, {"Inc"}, &Call::CheckIncDec, &Node::EvalIncDec},
    {piDec, {"Dec"}, &Call::CheckIncDec, &Node::EvalIncDec},
    {piOrd, {"Ord"}, &Call::CheckOrd, nullptr},
    {piChr, {"Chr"}, &Call::CheckChr, nullptr},
    {piWideChr, {"WideChr"}, &Call::CheckWideChr, nullptr},
    {piSucc, {"Succ"}, &Call::CheckSuccPred, &Node::EvalSuccPred},
    {piPred, {"Pred"}, &Call::CheckSuccPred, &Node::EvalSuccPred},
    {piAssigned, {"Assigned"}, &Call::CheckAssigned, &Node::EvalAssigned},
    {piInclude, {"Include"}, &Call::CheckIncludeExclude, &Node::EvalIncludeExclude},
    {piExclude, {"Exclude"}, &Call::CheckIncludeExclude, &Node::EvalIncludeExclude},
    {piAbs, {"Abs"}, &Call::CheckAbs, &Node::EvalAbs},
    {piSizeOf, {"SizeOf"}, &Call::CheckSizeOf, nullptr},
    {piUpperCase,
     {"UpperCase", "AnsiUpperCase", "WideUpperCase"},
     &Call::CheckCaseOrTrim,
     &Node::EvalCaseOrTrim},
    {piLowerCase,
     {"LowerCase", "AnsiLowerCase", "WideLowerCase"},
     &Call::CheckCaseOrTrim,
     &Node::EvalCaseOrTrim},
    {piTrim, {"Trim"}, &Call::CheckCaseOrTrim, &Node::EvalCaseOrTrim},
    {piTrimLeft, {"TrimLeft"}, &Call::CheckCaseOrTrim, &Node::EvalCaseOrTrim},
    {piTrimRight, {"TrimRight"}, &Call::CheckCaseOrTrim, &Node::EvalCaseOrTrim},
    {piStringOfChar, {"StringOfChar"}, &Call::CheckStringOfChar, &Node::EvalStringOfChar},
    {piRaiseException, {"RaiseException"}, &Call::CheckRaiseException, &Node::EvalRaiseException},
    {piExceptionMessage,
     {"ExceptionParam", "GetExceptionMessage"},
     &Call::CheckExceptionMessage,
     &Node::EvalExceptionMessage},
    {piExceptionType, {"ExceptionType"}, &Call::CheckExceptionType, &Node::EvalExceptionType},
    {piExceptionPos, {"ExceptionPos"}, &Call::CheckExceptionPos, &Node::EvalExceptionPos},
    {piFreeObject, {}, nullptr, &Node::EvalFreeObject},
    {piClassName, {}, nullptr, &Node::EvalClassName},
};

// A linear search, made while compiling; the node keeps the row, so running a call does not search
// again.
const TIntrinsicRow* RowOf(int id) {
    for (const TIntrinsicRow& row : kIntrinsics)
        if (row.Id == id) return &row;
    return nullptr;
}

TPSValue IntrinsicNode::Eval(TPSRunCtx& c) {
    // Catches a node built for an id without a row, or for a row whose routine should have been
    // compiled to something else.
    if (!Row || !Row->Eval) PSRaise(erInternalError, "Unknown built-in routine", Pos);
    return (this->*Row->Eval)(c);
}

}  // namespace

// Does not check the arguments: the caller must pass them already coerced, in the order the Eval
// method expects. An unknown id is noticed only when the node runs.
TPSExprPtr Intrinsic(int id, std::vector<TPSExprPtr> args, const TPSType* t, int pos) {
    auto n = Make<IntrinsicNode>(t, pos);
    n->Row = RowOf(id);
    n->Id = id;
    n->A = std::move(args);
    return n;
}

}  // namespace psnodes

// Reports each alias with the id of its row. Rows without names add nothing, so scripts cannot
// reach them by name.
void PSForEachIntrinsicName(const std::function<void(const char* name, int id)>& add) {
    for (const auto& row : psnodes::kIntrinsics)
        for (const char* n : row.Names) add(n, row.Id);
}

namespace psparse {

TPSExprPtr TParser::ParseIntrinsic(int id, const std::string& name, int pos) {
    // arguments may be type names (High, Low, SizeOf) or variables
    std::vector<TDesig> raw;
    // The parentheses may be left out or empty, as in ExceptionPos. A routine that needs arguments
    // then fails in its own check with the parameter count message.
    bool parens = Accept(TPSTok::LParen);
    if (parens && !Is(TPSTok::RParen)) {
        do {
            TDesig dd;
            // An identifier followed by one of these tokens may be a whole argument, and only
            // ParseDesignator keeps it as a type name, property or string character. The checks
            // need that form for High, SizeOf and for variables to write to.
            if (Is(TPSTok::Ident) &&
                (Peek().Kind == TPSTok::Comma || Peek().Kind == TPSTok::RParen ||
                 Peek().Kind == TPSTok::Dot || Peek().Kind == TPSTok::LBracket)) {
                // In Length(r.Name + 'x') the designator stops at the plus sign, so the parser
                // goes back to this token and reads the argument as an expression.
                size_t save = P;
                dd = ParseDesignator();
                if (!(Is(TPSTok::Comma) || Is(TPSTok::RParen))) {
                    // part of a larger expression: parse again as one
                    P = save;
                    // Cleared so that no property or type found by the first attempt stays beside
                    // the new expression.
                    dd = TDesig();
                    dd.E = ParseExpr();
                }
            } else {
                dd.E = ParseExpr();
            }
            raw.push_back(std::move(dd));
        } while (Accept(TPSTok::Comma));
    }
    if (parens) Expect(TPSTok::RParen);
    const psnodes::TIntrinsicRow* row = psnodes::RowOf(id);
    // Rows without a check belong to calls the compiler makes itself and are refused here as
    // unknown.
    if (!row || !row->Check) Fail("Unknown built-in routine '" + name + "'", pos);
    TIntrinsicCall call(*this, id, name, pos, std::move(raw));
    return (call.*row->Check)();
}

}  // namespace psparse
