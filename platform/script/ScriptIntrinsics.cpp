// Built-in routines that work on several types: compiled in place.
#include "platform/script/ScriptParser.h"

namespace psparse {

// ---------------------------------------------------------------------------
// Built-in routines of several types
// ---------------------------------------------------------------------------

TPSExprPtr TParser::ParseIntrinsic(int id, const std::string& name, int pos) {
    // arguments may be type names (High, Low, SizeOf) or variables
    std::vector<TDesig> raw;
    bool parens = Accept(TPSTok::LParen);
    if (parens && !Is(TPSTok::RParen)) {
        do {
            TDesig dd;
            if (Is(TPSTok::Ident) &&
                (Peek().Kind == TPSTok::Comma || Peek().Kind == TPSTok::RParen ||
                 Peek().Kind == TPSTok::Dot || Peek().Kind == TPSTok::LBracket)) {
                size_t save = P;
                dd = ParseDesignator();
                if (!(Is(TPSTok::Comma) || Is(TPSTok::RParen))) {
                    // part of a larger expression: parse again as one
                    P = save;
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
    auto need = [&](size_t lo, size_t hi) {
        if (raw.size() < lo || raw.size() > hi)
            Fail("Invalid number of parameters for '" + name + "'", pos);
    };
    auto val = [&](size_t k) { return ToValue(std::move(raw[k])); };
    auto lval = [&](size_t k) {
        if (raw[k].Prop || raw[k].StrChar || raw[k].TypeRef || !raw[k].E->IsLValue())
            Fail("Variable expected", raw[k].Pos ? raw[k].Pos : pos);
        return std::move(raw[k].E);
    };
    auto typeOf = [&](size_t k) -> const TPSType* {
        if (raw[k].TypeRef) return raw[k].TypeRef;
        if (raw[k].Prop) return raw[k].Prop->Type;
        if (raw[k].StrChar) return raw[k].Str->T->bt == B::WString ? S.WideChar : S.Char;
        return raw[k].E->T;
    };
    auto isStr = [](const TPSType* t) { return t->bt == B::String || t->bt == B::WString; };
    std::vector<TPSExprPtr> args;
    auto mk = [&](const TPSType* t, bool pure) {
        bool isConst = pure;
        for (auto& a : args) isConst = isConst && a->IsConst;
        TPSExprPtr e = Intrinsic(id, std::move(args), t, pos);
        e->IsConst = isConst;
        return Fold(std::move(e));
    };
    switch (id) {
        case piLength: {
            need(1, 1);
            const TPSType* t = typeOf(0);
            if (t->bt == B::StaticArray)
                return Const(TPSValue::Int(t->High - t->Low + 1), S.Integer, pos);
            if (!isStr(t) && t->bt != B::DynArray && t->bt != B::Char && t->bt != B::WChar)
                Fail("Type mismatch in '" + name + "'", pos);
            args.push_back(val(0));
            return mk(S.Integer, true);
        }
        case piSetLength: {
            need(2, 2);
            args.push_back(lval(0));
            if (!isStr(args[0]->T) && args[0]->T->bt != B::DynArray)
                Fail("Type mismatch in '" + name + "'", pos);
            args.push_back(Coerce(val(1), S.Int64, pos));
            return mk(nullptr, false);
        }
        case piCopy: {
            need(2, 3);
            args.push_back(val(0));
            if (args[0]->T->bt == B::Char) args[0] = Coerce(std::move(args[0]), S.String, pos);
            if (args[0]->T->bt == B::WChar) args[0] = Coerce(std::move(args[0]), S.WideString, pos);
            if (!isStr(args[0]->T) && args[0]->T->bt != B::DynArray)
                Fail("Type mismatch in '" + name + "'", pos);
            args.push_back(Coerce(val(1), S.Int64, pos));
            if (raw.size() > 2) args.push_back(Coerce(val(2), S.Int64, pos));
            const TPSType* t = args[0]->T;
            return mk(t, true);
        }
        case piPos: {
            need(2, 2);
            TPSExprPtr sub = val(0), s = val(1);
            bool wide = s->T->bt == B::WString || s->T->bt == B::WChar ||
                        sub->T->bt == B::WString || sub->T->bt == B::WChar;
            const TPSType* t = wide ? S.WideString : S.String;
            args.push_back(Coerce(std::move(sub), t, pos));
            args.push_back(Coerce(std::move(s), t, pos));
            return mk(S.Integer, true);
        }
        case piDelete: {
            need(3, 3);
            args.push_back(lval(0));
            if (!isStr(args[0]->T)) Fail("Type mismatch in '" + name + "'", pos);
            args.push_back(Coerce(val(1), S.Int64, pos));
            args.push_back(Coerce(val(2), S.Int64, pos));
            return mk(nullptr, false);
        }
        case piInsert: {
            need(3, 3);
            TPSExprPtr sub = val(0);
            TPSExprPtr dst = lval(1);
            if (!isStr(dst->T)) Fail("Type mismatch in '" + name + "'", pos);
            args.push_back(Coerce(std::move(sub), dst->T, pos));
            args.push_back(std::move(dst));
            args.push_back(Coerce(val(2), S.Int64, pos));
            return mk(nullptr, false);
        }
        case piHigh:
        case piLow: {
            need(1, 1);
            const TPSType* t = typeOf(0);
            if (PSIsOrdinal(t->bt) || t->bt == B::StaticArray) {
                const TPSType* rt =
                    t->bt == B::StaticArray ? (t->IndexType ? t->IndexType : S.Integer) : t;
                if (PSIsInteger(rt->bt) && rt->bt != B::S64 && rt->bt != B::U32) rt = S.Integer;
                return Const(TPSValue::Int(id == piHigh ? t->High : t->Low), rt, pos);
            }
            if (!isStr(t) && t->bt != B::DynArray) Fail("Type mismatch in '" + name + "'", pos);
            args.push_back(val(0));
            return mk(S.Integer, false);
        }
        case piInc:
        case piDec: {
            need(1, 2);
            args.push_back(lval(0));
            if (!PSIsOrdinal(args[0]->T->bt))
                Fail("Ordinal variable expected in '" + name + "'", pos);
            if (raw.size() > 1) args.push_back(Coerce(val(1), S.Int64, pos));
            return mk(nullptr, false);
        }
        case piOrd: {
            need(1, 1);
            TPSExprPtr a = val(0);
            if (!PSIsOrdinal(a->T->bt)) {
                if (a->T->bt == B::String && a->IsConst)
                    a = Coerce(std::move(a), S.Char, pos);
                else
                    Fail("Ordinal expected in '" + name + "'", pos);
            }
            const TPSType* t = a->T->bt == B::S64 || a->T->bt == B::U32 ? S.Int64 : S.Integer;
            return Fold(Convert(std::move(a), t));
        }
        case piChr: {
            need(1, 1);
            TPSExprPtr a = val(0);
            if (!PSIsInteger(a->T->bt)) Fail("Integer expected in '" + name + "'", pos);
            return Fold(Convert(std::move(a), S.Char));
        }
        case piWideChr: {
            need(1, 1);
            TPSExprPtr a = val(0);
            if (!PSIsInteger(a->T->bt)) Fail("Integer expected in '" + name + "'", pos);
            return Fold(Convert(std::move(a), S.WideChar));
        }
        case piSucc:
        case piPred: {
            need(1, 1);
            args.push_back(val(0));
            if (!PSIsOrdinal(args[0]->T->bt)) Fail("Ordinal expected in '" + name + "'", pos);
            const TPSType* t = args[0]->T;
            return mk(t, true);
        }
        case piAssigned: {
            need(1, 1);
            args.push_back(val(0));
            B b = args[0]->T->bt;
            if (b != B::Class && b != B::Nil && b != B::DynArray)
                Fail("Object expected in '" + name + "'", pos);
            return mk(S.Boolean, false);
        }
        case piInclude:
        case piExclude: {
            need(2, 2);
            args.push_back(lval(0));
            if (args[0]->T->bt != B::Set) Fail("Set variable expected in '" + name + "'", pos);
            args.push_back(Coerce(val(1), args[0]->T->Elem, pos));
            return mk(nullptr, false);
        }
        case piAbs: {
            need(1, 1);
            args.push_back(val(0));
            const TPSType* t = args[0]->T;
            if (t->bt == B::Float) return mk(S.Double, true);
            if (!PSIsInteger(t->bt)) Fail("Number expected in '" + name + "'", pos);
            t = t->bt == B::S64 || t->bt == B::U32 ? S.Int64 : S.Integer;
            args[0] = Coerce(std::move(args[0]), t, pos);
            return mk(t, true);
        }
        case piSizeOf: {
            need(1, 1);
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
                    n = t->IsSingle ? 4 : 8;
                    break;
                case B::Enum:
                    n = t->High < 256 ? 1 : 2;
                    break;
                case B::Set:
                    n = 32;
                    break;
                default:
                    n = 4;
                    break;
            }
            return Const(TPSValue::Int(n), S.Integer, pos);
        }
        case piUpperCase:
        case piLowerCase:
        case piTrim:
        case piTrimLeft:
        case piTrimRight: {
            need(1, 1);
            TPSExprPtr a = val(0);
            const TPSType* t =
                (a->T->bt == B::WString || a->T->bt == B::WChar) ? S.WideString : S.String;
            args.push_back(Coerce(std::move(a), t, pos));
            return mk(t, true);
        }
        case piStringOfChar: {
            need(2, 2);
            TPSExprPtr a = val(0);
            const TPSType* t = a->T->bt == B::WChar ? S.WideString : S.String;
            args.push_back(Coerce(std::move(a), t == S.WideString ? S.WideChar : S.Char, pos));
            args.push_back(Coerce(val(1), S.Int64, pos));
            return mk(t, true);
        }
        case piRaiseException: {
            need(2, 2);
            args.push_back(Coerce(val(0), S.TIFException, pos));
            args.push_back(Coerce(val(1), S.String, pos));
            return mk(nullptr, false);
        }
        case piExceptionMessage:
            need(0, 0);
            return mk(S.String, false);
        case piExceptionType:
            need(0, 0);
            return mk(S.TIFException, false);
        case piExceptionPos:
            need(0, 0);
            return mk(S.Integer, false);
        default:
            Fail("Unknown built-in routine '" + name + "'", pos);
    }
}

}  // namespace psparse
