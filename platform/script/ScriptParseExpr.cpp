// Type rules, expressions and designators.
#include "platform/script/ScriptParser.h"

namespace psparse {

// ---------------------------------------------------------------------------
// Type rules
// ---------------------------------------------------------------------------

const TPSType* IntResult(const TPSType* a, const TPSType* b, const TPSStdTypes& S) {
    // Both operands must be 32-bit unsigned to stay Cardinal. This test has to come first, because
    // the next line sends a lone U32 operand to Int64.
    if (a->bt == B::U32 && b->bt == B::U32) return S.Cardinal;
    // Int64 holds the full range of both Integer and Cardinal, so mixing them keeps the value: -1
    // plus a Cardinal of 4294967295 is computed as 4294967294. Pairs with no S64 or U32 operand
    // fall through to Integer.
    if (a->bt == B::S64 || b->bt == B::S64 || a->bt == B::U32 || b->bt == B::U32) return S.Int64;
    return S.Integer;
}

// Answers whether a value of type from may be stored in type to, without converting anything. The
// relation is not symmetric: Integer fits Float and Char fits String, but not the other way round,
// so argument order matters at each call. Coerce turns a positive answer into a conversion node
// where one is needed.
bool TParser::Compatible(const TPSType* from, const TPSType* to) const {
    if (from == to) return true;
    B f = from->bt, t = to->bt;
    // Range is not considered here, so a wide integer is accepted for a narrow one.
    if (PSIsInteger(t) && PSIsInteger(f)) return true;
    if (t == B::Float && (PSIsInteger(f) || f == B::Float)) return true;
    if ((t == B::String || t == B::WString) && PSIsStringLike(f)) return true;
    if (t == B::Char && (f == B::Char || f == B::WChar)) return true;
    if (t == B::WChar && (f == B::Char || f == B::WChar)) return true;
    if (t == B::Bool && f == B::Bool) return true;
    // Two type objects describe the same enumeration when their EnumNames are equal; the type
    // objects themselves may differ.
    if (t == B::Enum && f == B::Enum) return from->EnumNames == to->EnumNames;
    if (t == B::Class && f == B::Nil) return true;
    // A descendant may stand in for its ancestor, not the reverse. Going down the hierarchy takes
    // an explicit cast or 'as'.
    if (t == B::Class && f == B::Class) return from->Class->InheritsFrom(to->Class);
    if (t == B::Set && f == B::Set) {
        // An empty constructor with no known target produces a set type without Elem, so a missing
        // element type has to match every set.
        if (!from->Elem || !to->Elem) return true;
        B fe = from->Elem->bt, te = to->Elem->bt;
        // If either side holds an enumeration, both must hold the same one. Without this test the
        // fe == te check below would accept sets over two unrelated enumerations.
        if (fe == B::Enum || te == B::Enum)
            return fe == te && from->Elem->EnumNames == to->Elem->EnumNames;
        return (PSIsInteger(fe) && PSIsInteger(te)) || fe == te;
    }
    // Element types must share the same bt as well as being compatible. An array of Integer
    // therefore does not pass as an array of Double, although a single Integer would, because the
    // stored elements are not converted.
    if (t == B::DynArray && f == B::DynArray)
        return from->Elem == to->Elem ||
               (Compatible(from->Elem, to->Elem) && from->Elem->bt == to->Elem->bt);
    if (t == B::DynArray && f == B::Nil) return true;
    if (t == B::ArrayOfConst && (f == B::ArrayOfConst)) return true;
    return false;
}

// Turns an untyped bracket list into a set constructor. With a null setType the first element
// decides the element type and a new set type is made, so ['a', 3] fails when 3 is coerced to
// Char. An empty list leaves the element type null.
TPSExprPtr TParser::BracketToSet(TPSExprPtr e, const TPSType* setType) {
    // The cast is unchecked: callers must already have found a BracketExpr with dynamic_cast.
    auto* b = static_cast<BracketExpr*>(e.get());
    const TPSType* elemType = setType ? setType->Elem : nullptr;
    for (auto& el : b->Elems) {
        if (!PSIsOrdinal(el.Lo->T->bt) && !(el.Lo->T->bt == B::String && el.Lo->IsConst))
            Fail("Set elements must be ordinal", el.Lo->Pos);
        if (!elemType) elemType = el.Lo->T->bt == B::String ? S.Char : el.Lo->T;
        el.Lo = Coerce(std::move(el.Lo), elemType, b->Pos);
        // Hi has no ordinal test of its own. Coercing it to the element type, which Lo has already
        // satisfied or fixed, rejects a bound of another kind.
        if (el.Hi) el.Hi = Coerce(std::move(el.Hi), elemType, b->Pos);
    }
    if (!setType) {
        TPSType* t = NewType(B::Set);
        t->Elem = elemType;
        setType = t;
    }
    TPSExprPtr r = SetCtor(std::move(b->Elems), setType, b->Pos);
    return r;
}

// The gateway for implicit conversion: it returns an expression usable as type to or reports a
// mismatch at pos. It takes ownership of e, so callers must keep what they need from e before the
// call.
TPSExprPtr TParser::Coerce(TPSExprPtr e, const TPSType* to, int pos) {
    if (e->T == to) return e;
    // Bracket lists must be handled before Compatible, since their placeholder type says nothing
    // about whether they are meant as a set or an array.
    if (auto* b = dynamic_cast<BracketExpr*>(e.get())) {
        if (to->bt == B::Set) return BracketToSet(std::move(e), to);
        if (to->bt == B::ArrayOfConst || to->bt == B::DynArray) {
            std::vector<TPSExprPtr> items;
            for (auto& el : b->Elems) {
                if (el.Hi) Fail("Ranges are not allowed in an array", el.Lo->Pos);
                if (to->bt == B::DynArray) {
                    // The recursive call gives nested lists their type too, so [[1, 2], [3]] can
                    // fill an array of arrays.
                    items.push_back(Coerce(std::move(el.Lo), to->Elem, pos));
                } else {
                    TPSExprPtr x = std::move(el.Lo);
                    // Items of an array of const keep their own types, since there is no element
                    // type to convert to. A lone wide character is the exception and is passed as
                    // a WideString.
                    if (x->T->bt == B::WChar) x = Convert(std::move(x), S.WideString);
                    // A nested list has no target type here that could decide whether it is a set
                    // or an array, so it is refused.
                    if (dynamic_cast<BracketExpr*>(x.get())) Fail("Type mismatch", x->Pos);
                    items.push_back(std::move(x));
                }
            }
            return ArrayCtor(std::move(items), to, to->bt == B::ArrayOfConst, b->Pos);
        }
        Fail("Type mismatch: a set or array constructor cannot be " + PSTypeName(to), pos);
    }
    if (!Compatible(e->T, to))
        Fail("Type mismatch: " + PSTypeName(e->T) + " cannot be assigned to " + PSTypeName(to),
             pos);
    // Integers and floats are left out because they go through Convert even when bt agrees.
    // Classes are left out too, but the next branch returns them unchanged.
    if (e->T->bt == to->bt && to->bt != B::Float && !PSIsInteger(to->bt) && to->bt != B::Class) {
        // same representation: no conversion node needed
        return e;
    }
    if (to->bt == B::Class || to->bt == B::Set || to->bt == B::DynArray) {
        // Nil gets a conversion node so that the result carries the target type. A descendant
        // object already serves as its ancestor and passes as it is.
        if (e->T->bt == B::Nil) return Convert(std::move(e), to);
        return e;
    }
    return Fold(Convert(std::move(e), to));
}

// Checks the operand types, brings both sides to a common type and builds the node. Operands are
// moved into Coerce, so each branch works out its result type before touching them.
TPSExprPtr TParser::MakeBinary(Op op, TPSExprPtr a, TPSExprPtr b, int pos) {
    // set constructors take their type from the other side
    if (dynamic_cast<BracketExpr*>(a.get()))
        a = BracketToSet(std::move(a), b->T->bt == B::Set ? b->T : nullptr);
    // The left operand is already settled at this point, so a list on the right can adopt its set
    // type. For 'x in [1, 2]' there is no set on the left, so one is built over the type of x and
    // the elements are coerced to that type.
    if (dynamic_cast<BracketExpr*>(b.get())) {
        const TPSType* st = nullptr;
        if (a->T->bt == B::Set)
            st = a->T;
        else if (op == Op::In && PSIsOrdinal(a->T->bt)) {
            TPSType* t = NewType(B::Set);
            t->Elem = a->T;
            st = t;
        }
        b = BracketToSet(std::move(b), st);
    }
    // Read only after bracket lists have become sets, otherwise the placeholder type would be
    // tested below.
    const TPSType *ta = a->T, *tb = b->T;
    B x = ta->bt, y = tb->bt;
    auto mismatch = [&]() -> TPSExprPtr {
        Fail("Type mismatch: operator not applicable to " + PSTypeName(ta) + " and " +
                 PSTypeName(tb),
             pos);
    };
    bool numA = PSIsInteger(x) || x == B::Float, numB = PSIsInteger(y) || y == B::Float;
    switch (op) {
        case Op::Add:
        case Op::Sub:
        case Op::Mul: {
            if (PSIsInteger(x) && PSIsInteger(y)) {
                const TPSType* t = IntResult(ta, tb, S);
                return Fold(
                    Binary(op, Coerce(std::move(a), t, pos), Coerce(std::move(b), t, pos), t, pos));
            }
            if (numA && numB)
                return Fold(Binary(op, Coerce(std::move(a), S.Double, pos),
                                   Coerce(std::move(b), S.Double, pos), S.Double, pos));
            // Two characters also land here and are widened first, so 'a' + 'b' has type String.
            // One wide operand is enough to make the whole result WideString.
            if (op == Op::Add && PSIsStringLike(x) && PSIsStringLike(y)) {
                const TPSType* t =
                    (x == B::WString || x == B::WChar || y == B::WString || y == B::WChar)
                        ? S.WideString
                        : S.String;
                return Fold(
                    Binary(op, Coerce(std::move(a), t, pos), Coerce(std::move(b), t, pos), t, pos));
            }
            // The result takes the left operand's set type, so the right one must be compatible
            // with it.
            if (x == B::Set && y == B::Set && Compatible(tb, ta))
                return Binary(op, std::move(a), std::move(b), ta, pos);
            return mismatch();
        }
        case Op::Div:
            // The slash operator yields Double even for two integers: 7 / 2 is 3.5, while 7 div 2
            // goes through IntDiv and keeps an integer type.
            if (numA && numB)
                return Fold(Binary(op, Coerce(std::move(a), S.Double, pos),
                                   Coerce(std::move(b), S.Double, pos), S.Double, pos));
            return mismatch();
        case Op::IntDiv:
        case Op::Mod:
        case Op::Shl:
        case Op::Shr:
            if (PSIsInteger(x) && PSIsInteger(y)) {
                // A shift takes its type from the left operand alone, since the count says nothing
                // about the size of the result. Integer shl Int64 stays Integer, while Integer div
                // Int64 becomes Int64. The count itself is coerced to Int64.
                const TPSType* t = (op == Op::Shl || op == Op::Shr)
                                       ? (x == B::S64 ? S.Int64 : IntResult(ta, ta, S))
                                       : IntResult(ta, tb, S);
                return Fold(
                    Binary(op, Coerce(std::move(a), t, pos),
                           Coerce(std::move(b), op == Op::Shl || op == Op::Shr ? S.Int64 : t, pos),
                           t, pos));
            }
            return mismatch();
        case Op::And:
        case Op::Or:
        case Op::Xor:
            // Boolean and integer operands share these operators, and the operand types pick the
            // meaning. A mix of the two matches neither test and is an error.
            if (x == B::Bool && y == B::Bool)
                return Fold(Binary(op, std::move(a), std::move(b), S.Boolean, pos));
            if (PSIsInteger(x) && PSIsInteger(y)) {
                const TPSType* t = IntResult(ta, tb, S);
                return Fold(
                    Binary(op, Coerce(std::move(a), t, pos), Coerce(std::move(b), t, pos), t, pos));
            }
            return mismatch();
        case Op::In:
            if (PSIsOrdinal(x) && y == B::Set)
                return Binary(op, std::move(a), std::move(b), S.Boolean, pos);
            return mismatch();
        default: {
            // comparisons
            const TPSType* common = nullptr;
            // Comparing as Int64 keeps signs right across mixed operands: -1 < Cardinal 1 holds,
            // whereas in 32-bit unsigned form -1 would be 4294967295. The order of this chain
            // matters, as the integer case must be taken before the general numeric one.
            if (PSIsInteger(x) && PSIsInteger(y))
                common = S.Int64;
            else if (numA && numB)
                common = S.Double;
            else if ((x == B::Char || x == B::WChar) && (y == B::Char || y == B::WChar))
                common = S.WideChar;
            else if (PSIsStringLike(x) && PSIsStringLike(y))
                common = (x == B::WString || x == B::WChar || y == B::WString || y == B::WChar)
                             ? S.WideString
                             : S.String;
            else if (x == B::Bool && y == B::Bool)
                common = S.Boolean;
            else if (x == B::Enum && y == B::Enum && Compatible(ta, tb))
                common = ta;
            else if ((x == B::Class || x == B::Nil) && (y == B::Class || y == B::Nil) &&
                     (op == Op::Eq || op == Op::Ne))
                common = nullptr;
            else if (x == B::Set && y == B::Set && Compatible(tb, ta) && op != Op::Lt &&
                     op != Op::Gt)
                common = ta;
            else
                return mismatch();
            // A null common type means a comparison of object references or nil, whose operands
            // are left as they are. Only equality and inequality get that far.
            if (common) {
                // Two narrow characters need no widening, so the wide type chosen above is
                // replaced.
                if (x == B::Char && y == B::Char) common = S.Char;
                a = Coerce(std::move(a), common, pos);
                b = Coerce(std::move(b), common, pos);
            }
            return Fold(Binary(op, std::move(a), std::move(b), S.Boolean, pos));
        }
    }
}

// ---------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------

TPSExprPtr TParser::ParseExpr() {
    // The recursion has two entry points that need this call. Parentheses, indexes and arguments
    // come back through ParseExpr, while a chain such as 'not not x' recurses in ParseFactor
    // alone.
    GuardStack(Tok().Pos);
    TPSExprPtr a = ParseSimple();
    while (true) {
        // Saved before the operator is consumed, so a type error points at the operator and not at
        // its right operand.
        int pos = Tok().Pos;
        Op op;
        switch (Kind()) {
            case TPSTok::Equal:
                op = Op::Eq;
                break;
            case TPSTok::NotEqual:
                op = Op::Ne;
                break;
            case TPSTok::Less:
                op = Op::Lt;
                break;
            case TPSTok::Greater:
                op = Op::Gt;
                break;
            case TPSTok::LessEq:
                op = Op::Le;
                break;
            case TPSTok::GreaterEq:
                op = Op::Ge;
                break;
            case TPSTok::kwIn:
                op = Op::In;
                break;
            // The right side of 'is' is a type name and not an expression, so this case consumes
            // its own tokens and skips the shared path through MakeBinary.
            case TPSTok::kwIs: {
                ++P;
                int tpos = Tok().Pos;
                const TPSType* t = TypeByName(ExpectIdent(), tpos);
                if (t->bt != B::Class || a->T->bt != B::Class) Fail("Class type expected", tpos);
                a = IsClass(std::move(a), t->Class, S.Boolean, pos);
                continue;
            }
            default:
                return a;
        }
        ++P;
        TPSExprPtr b = ParseSimple();
        a = MakeBinary(op, std::move(a), std::move(b), pos);
    }
}

// The additive level, where 'or' and 'xor' rank with plus and minus. In 'a or b = c' the 'or'
// therefore groups first, giving (a or b) = c.
TPSExprPtr TParser::ParseSimple() {
    TPSExprPtr a = ParseTerm();
    while (true) {
        int pos = Tok().Pos;
        Op op;
        switch (Kind()) {
            case TPSTok::Plus:
                op = Op::Add;
                break;
            case TPSTok::Minus:
                op = Op::Sub;
                break;
            case TPSTok::kwOr:
                op = Op::Or;
                break;
            case TPSTok::kwXor:
                op = Op::Xor;
                break;
            default:
                return a;
        }
        ++P;
        TPSExprPtr b = ParseTerm();
        a = MakeBinary(op, std::move(a), std::move(b), pos);
    }
}

// The multiplicative level, which includes 'and' and the shifts. Because 'and' binds tighter than
// comparisons, 'x > 0 and y > 0' groups as x > (0 and y) > 0; scripts need parentheses around each
// comparison.
TPSExprPtr TParser::ParseTerm() {
    TPSExprPtr a = ParseFactor();
    while (true) {
        int pos = Tok().Pos;
        Op op;
        switch (Kind()) {
            case TPSTok::Star:
                op = Op::Mul;
                break;
            case TPSTok::Slash:
                op = Op::Div;
                break;
            case TPSTok::kwDiv:
                op = Op::IntDiv;
                break;
            case TPSTok::kwMod:
                op = Op::Mod;
                break;
            case TPSTok::kwAnd:
                op = Op::And;
                break;
            case TPSTok::kwShl:
                op = Op::Shl;
                break;
            case TPSTok::kwShr:
                op = Op::Shr;
                break;
            case TPSTok::kwAs: {
                ++P;
                int tpos = Tok().Pos;
                const TPSType* t = TypeByName(ExpectIdent(), tpos);
                if (t->bt != B::Class || a->T->bt != B::Class) Fail("Class type expected", tpos);
                // The static type becomes the named class, so selectors applied to the
                // parenthesized result look up members there.
                a = AsClass(std::move(a), t->Class, t, pos);
                continue;
            }
            default:
                return a;
        }
        ++P;
        TPSExprPtr b = ParseFactor();
        a = MakeBinary(op, std::move(a), std::move(b), pos);
    }
}

// Parses one operand, including prefix operators. These apply to the next factor only, so '-a * b'
// negates a before multiplying and 'not a = b' compares (not a) with b.
TPSExprPtr TParser::ParseFactor() {
    GuardStack(Tok().Pos);
    // The token is still read through t after P has advanced, so the reference must stay bound to
    // the token seen on entry.
    const TPSToken& t = Tok();
    int pos = t.Pos;
    switch (t.Kind) {
        case TPSTok::Integer: {
            ++P;
            int64_t v = t.IntValue;
            // The smallest fitting type is chosen: 2147483647 is Integer and 2147483648 is Int64.
            // The sign is a separate token, so -2147483648 starts as an Int64 literal and stays
            // Int64.
            const TPSType* ty = (v >= INT32_MIN && v <= INT32_MAX) ? S.Integer : S.Int64;
            return Const(TPSValue::Int(v), ty, pos);
        }
        case TPSTok::Float:
            ++P;
            return Const(TPSValue::Float(t.FloatValue), S.Double, pos);
        case TPSTok::String: {
            ++P;
            if (t.IsWide) {
                // A literal of length one is typed as a character and stored as its code. Coerce
                // can still widen it to a string, whereas a String is not compatible with Char.
                if (t.WideText.size() == 1)
                    return Const(TPSValue::Int(t.WideText[0]), S.WideChar, pos);
                return Const(TPSValue::Wide(t.WideText), S.WideString, pos);
            }
            // The cast to uint8_t keeps codes above 127 positive where char is signed: byte 233
            // would otherwise be stored as -23.
            if (t.Text.size() == 1)
                return Const(TPSValue::Int(static_cast<uint8_t>(t.Text[0])), S.Char, pos);
            return Const(TPSValue::Str(t.Text), S.String, pos);
        }
        case TPSTok::kwNil:
            ++P;
            return Const(TPSValue(), S.Nil, pos);
        case TPSTok::LParen: {
            ++P;
            TPSExprPtr e = ParseExpr();
            Expect(TPSTok::RParen);
            // A selector after the closing parenthesis needs a designator to work on, so the value
            // is wrapped in one. This allows forms such as (x as T).Name and (s + t)[1].
            if (Is(TPSTok::Dot) || Is(TPSTok::LBracket)) {
                TDesig d;
                d.E = std::move(e);
                d.Pos = pos;
                ParseSelectors(d);
                return ToValue(std::move(d));
            }
            return e;
        }
        case TPSTok::kwNot: {
            ++P;
            TPSExprPtr a = ParseFactor();
            if (a->T->bt == B::Bool) return Fold(Unary(Op::Not, std::move(a), S.Boolean, pos));
            if (PSIsInteger(a->T->bt)) {
                const TPSType* ty = a->T;
                return Fold(Unary(Op::Not, std::move(a), ty, pos));
            }
            Fail("Type mismatch: 'not' needs a Boolean or an integer", pos);
        }
        case TPSTok::Minus:
        case TPSTok::Plus: {
            bool neg = t.Kind == TPSTok::Minus;
            ++P;
            TPSExprPtr a = ParseFactor();
            if (!PSIsInteger(a->T->bt) && a->T->bt != B::Float)
                Fail("Type mismatch: number expected", pos);
            if (!neg) return a;
            // Negating a Cardinal is done in Int64, because the result does not fit an unsigned
            // type: 5 becomes -5. Smaller integers use Integer.
            const TPSType* ty = a->T->bt == B::Float                         ? S.Double
                                : (a->T->bt == B::S64 || a->T->bt == B::U32) ? S.Int64
                                                                             : S.Integer;
            return Fold(Unary(Op::Neg, Coerce(std::move(a), ty, pos), ty, pos));
        }
        case TPSTok::LBracket: {
            ++P;
            // Whether this is a set or an array is unknown until the context is seen, so it gets a
            // placeholder type. MakeBinary and Coerce settle it later.
            auto b = std::make_unique<BracketExpr>();
            b->Pos = pos;
            b->T = S.Bracket;
            // Starts true so that an empty list counts as constant; one non-constant bound clears
            // it for the whole list.
            b->IsConst = true;
            if (!Is(TPSTok::RBracket)) {
                do {
                    SetElem e;
                    e.Lo = ParseExpr();
                    if (Accept(TPSTok::DotDot)) e.Hi = ParseExpr();
                    b->IsConst = b->IsConst && e.Lo->IsConst && (!e.Hi || e.Hi->IsConst);
                    b->Elems.push_back(std::move(e));
                } while (Accept(TPSTok::Comma));
            }
            Expect(TPSTok::RBracket);
            return b;
        }
        case TPSTok::Ident:
            return ParseValue();
        case TPSTok::At:
            Fail("Addresses ('@') are not supported", pos);
        default:
            Fail("Expression expected but " + Describe(t) + " found", pos);
    }
}

// Takes the address of a var argument: it must be a variable of the same kind.
TPSExprPtr TParser::AddrOf(TPSExprPtr e, const TPSParam& p) {
    if (!e->IsLValue()) Fail("Variable expected", e->Pos);
    const TPSType *a = e->T, *t = p.Type;
    // Classes must match exactly: if a descendant variable were accepted, the callee could store
    // an ancestor object in it. Records and static arrays must share the same type object.
    bool ok = a == t ||
              (a->bt == t->bt && (a->bt != B::Class && a->bt != B::Enum && a->bt != B::Record &&
                                  a->bt != B::StaticArray && a->bt != B::DynArray)) ||
              (PSIsInteger(a->bt) && PSIsInteger(t->bt) && a->bt == t->bt) ||
              (a->bt == B::Class && t->bt == B::Class && a->Class == t->Class) ||
              (a->bt == B::Enum && t->bt == B::Enum && a->EnumNames == t->EnumNames) ||
              (a->bt == B::DynArray && t->bt == B::DynArray && a->Elem == t->Elem);
    if (!ok)
        Fail("Type mismatch: var parameter '" + p.Name + "' needs a variable of type " +
                 PSTypeName(t),
             e->Pos);
    return e;
}

// Reads an optional parenthesized argument list and matches it against sig. 'F' and 'F()' are
// equivalent for a routine without parameters. The result holds one expression for each parameter,
// in declaration order.
std::vector<TPSExprPtr> TParser::ParseArgs(const TPSSignature& sig, const std::string& what,
                                           bool required) {
    std::vector<TPSExprPtr> args;
    int pos = Tok().Pos;
    if (Accept(TPSTok::LParen)) {
        if (!Is(TPSTok::RParen)) {
            do {
                size_t k = args.size();
                // Must precede the lookup of Params[k], which would otherwise run past the end on
                // a surplus argument. Too few arguments are caught after the list is closed.
                if (k >= sig.Params.size())
                    Fail("Invalid number of parameters for '" + what + "'", Tok().Pos);
                const TPSParam& p = sig.Params[k];
                int apos = Tok().Pos;
                // A by-reference parameter takes a designator through ParseValue, while a value
                // parameter accepts a whole expression and is coerced to the declared type.
                if (p.ByRef()) {
                    args.push_back(AddrOf(ParseValue(), p));
                } else {
                    args.push_back(Coerce(ParseExpr(), p.Type, apos));
                }
            } while (Accept(TPSTok::Comma));
        }
        Expect(TPSTok::RParen);
    } else if (required && !sig.Params.empty()) {
        Fail("Invalid number of parameters for '" + what + "'", pos);
    }
    if (args.size() != sig.Params.size())
        Fail("Invalid number of parameters for '" + what + "'", pos);
    return args;
}

TPSExprPtr TParser::CallRoutine(TPSRoutine* r, int scopeLevel, int pos) {
    std::vector<TPSExprPtr> args = ParseArgs(r->Sig, r->Name, false);
    // the callee's frame links to the frame of the routine that declares it
    int hops = CurLevel() - scopeLevel;
    return CallScript(r, hops, std::move(args), pos);
}

// Turns a parsed designator into a readable value and consumes it. Property reads and string
// characters stay pending until here, so read access is checked only when the value is really
// wanted.
TPSExprPtr TParser::ToValue(TDesig d) {
    if (d.TypeRef)
        Fail("Expression expected but type '" + PSTypeName(d.TypeRef) + "' found", d.Pos);
    if (d.Prop) {
        if (!d.Prop->CanRead) Fail("Property '" + d.Prop->Name + "' cannot be read", d.Pos);
        return PropGet(PropIndex(d.Prop), d.Prop, std::move(d.Self), std::move(d.PropIdx), d.Pos);
    }
    if (d.StrChar) {
        // The character type must be worked out before d.Str is moved into the node on the next
        // line.
        const TPSType* ct = d.Str->T->bt == B::WString ? S.WideChar : S.Char;
        return StrIndex(std::move(d.Str), std::move(d.Idx), ct, d.Pos);
    }
    // A call with a null type is a procedure. It is valid as a designator but has no value to use
    // in an expression.
    if (!d.E->T) Fail("Procedure has no value", d.Pos);
    // E is a member, and members are not moved implicitly on return, so the move has to be written
    // out.
    return std::move(d.E);
}

// Resolves a leading name and then applies selectors. The result may still be a bare type, a
// property or a string character, which ToValue resolves. Script symbols are tested before host
// symbols, so a script declaration takes precedence when both are found.
TDesig TParser::ParseDesignator() {
    TDesig d;
    int pos = Tok().Pos;
    d.Pos = pos;
    std::string name = ExpectIdent();
    std::string upper = PSUpper(name);
    TFound f = Lookup(upper);
    if (f.Script) {
        const TSym& s = *f.Script;
        switch (s.Kind) {
            case TSym::sVar:
                // Level 0 variables are addressed by slot alone. Others also need the number of
                // levels between the current routine and the declaring one: from level 3, a level
                // 1 variable is 2 away.
                if (s.Level == 0)
                    d.E = GlobalVar(s.Slot, s.Type, pos);
                else
                    d.E = LocalVar(CurLevel() - s.Level, s.Slot, s.ByRef, s.Type, pos);
                break;
            case TSym::sConst:
                d.E = Const(s.Value, s.Type, pos);
                break;
            case TSym::sType:
                d.TypeRef = s.Type;
                break;
            case TSym::sRoutine:
                // The level passed is that of the scope in which the name was found, since the
                // frame link depends on where the routine was declared. Naming a routine is
                // already a call, with or without parentheses.
                d.E = CallRoutine(s.Routine, Scopes[static_cast<size_t>(f.ScopeIndex)].Level, pos);
                d.IsCall = true;
                break;
            default:
                break;
        }
    } else if (f.Host) {
        const TPSEnv::TSymbol& h = *f.Host;
        switch (h.Kind) {
            case TPSEnv::TSymbol::skVar: {
                // Host variables live in global slots and are looked up by their upper-case name.
                // A host symbol without a slot is reported as unknown.
                auto it = HostVarSlots.find(upper);
                if (it == HostVarSlots.end()) Fail("Unknown identifier '" + name + "'", pos);
                d.E = GlobalVar(it->second, h.Type, pos);
                break;
            }
            case TPSEnv::TSymbol::skConst:
                d.E = Const(h.Value, h.Type, pos);
                break;
            case TPSEnv::TSymbol::skType:
                d.TypeRef = h.Type;
                break;
            case TPSEnv::TSymbol::skExternal: {
                std::vector<TPSExprPtr> args = ParseArgs(h.External->Sig, h.External->Name, false);
                d.E = CallExternal(ExternalIndex(h.External), h.External, std::move(args), pos);
                d.IsCall = true;
                break;
            }
            case TPSEnv::TSymbol::skIntrinsic:
                d.E = ParseIntrinsic(h.Intrinsic, name, pos);
                d.IsCall = true;
                break;
        }
    } else {
        Fail("Unknown identifier '" + name + "'", pos);
    }

    // type names: casts T(x) and class references T.Create
    if (d.TypeRef) {
        const TPSType* t = d.TypeRef;
        if (Is(TPSTok::LParen)) {
            ++P;
            TPSExprPtr e = ParseExpr();
            Expect(TPSTok::RParen);
            // Cleared so that the result counts as a value; ToValue would otherwise reject it as a
            // type name.
            d.TypeRef = nullptr;
            // Saved because e is moved away in the branches below.
            B from = e->T->bt;
            if (t->bt == B::Class) {
                // Nil only needs a typed conversion. For an object, no inheritance test is made at
                // this point, unlike with 'as', which goes through AsClass.
                if (from != B::Class && from != B::Nil) Fail("Invalid type cast", pos);
                d.E = from == B::Nil ? Coerce(std::move(e), t, pos)
                                     : HardCastClass(std::move(e), t->Class, t);
            } else if (PSIsOrdinal(t->bt) && PSIsOrdinal(from)) {
                d.E = Fold(Convert(std::move(e), t));
            } else if (PSIsOrdinal(t->bt) && from == B::String && e->IsConst && t->bt == B::Char) {
                d.E = Fold(Convert(std::move(e), t));
            } else if (Compatible(e->T, t)) {
                d.E = Coerce(std::move(e), t, pos);
            } else {
                Fail("Invalid type cast", pos);
            }
        } else if (Is(TPSTok::Dot) && t->bt == B::Class) {
            ++P;
            int mpos = Tok().Pos;
            std::string mname = ExpectIdent();
            TPSMethodDecl* m = t->Class->FindMethod(PSUpper(mname));
            if (!m || !m->IsConstructor)
                Fail("Unknown constructor '" + mname + "' of " + t->Class->Name, mpos);
            std::vector<TPSExprPtr> args = ParseArgs(m->Sig, mname, false);
            // constructors are bound per class that is created
            int idx = -1;
            auto& ctors = Prog->Constructors;
            // Reuses the entry when the same class and constructor pair has been seen, so repeated
            // T.Create calls share one index. The class is part of the key because a descendant
            // can be created through an inherited constructor and then needs its own entry.
            for (size_t k = 0; k < ctors.size(); ++k)
                if (ctors[k].first == t->Class && ctors[k].second == m) idx = static_cast<int>(k);
            if (idx < 0) {
                ctors.push_back({t->Class, m});
                // Construct receives this position as the constructor's index, so existing entries
                // must not be reordered or removed.
                idx = static_cast<int>(ctors.size() - 1);
            }
            d.TypeRef = nullptr;
            d.E = Construct(idx, m, t->Class, std::move(args), t, mpos);
            d.IsCall = true;
        } else {
            // A bare type name has no value for selectors to work on, so it is returned as it is
            // and the caller decides whether a type is acceptable.
            return d;
        }
    }
    ParseSelectors(d);
    return d;
}

// Applies '.' and '[' repeatedly. Each round first reads what d denotes as a value and then starts
// a fresh designator, so only the last selector stays pending. In a.P.X the property P is read,
// while X is left for the caller.
void TParser::ParseSelectors(TDesig& d) {
    while (true) {
        int pos = Tok().Pos;
        if (Is(TPSTok::Dot)) {
            ++P;
            int npos = Tok().Pos;
            std::string member = ExpectIdent();
            std::string mu = PSUpper(member);
            // The old designator must be consumed before d is reset, since base takes over its
            // expression.
            TPSExprPtr base = ToValue(std::move(d));
            d = TDesig();
            d.Pos = npos;
            const TPSType* bt = base->T;
            if (bt->bt == B::Record) {
                int idx = -1;
                for (size_t k = 0; k < bt->Fields.size(); ++k)
                    if (PSUpper(bt->Fields[k].Name) == mu) idx = static_cast<int>(k);
                if (idx < 0) Fail("Unknown field '" + member + "'", npos);
                d.E = Field(std::move(base), idx, bt->Fields[static_cast<size_t>(idx)].Type, npos);
                continue;
            }
            if (bt->bt != B::Class)
                Fail("Record or object expected before '." + member + "'", npos);
            const TPSClassDecl* cls = bt->Class;
            // Tested before the method lookup, so these names go to the intrinsic even if the
            // class declares them. The null type makes the call unusable as a value.
            if (mu == "FREE" || mu == "DESTROY") {
                std::vector<TPSExprPtr> args;
                args.push_back(std::move(base));
                if (Accept(TPSTok::LParen)) Expect(TPSTok::RParen);
                d.E = Intrinsic(piFreeObject, std::move(args), nullptr, npos);
                d.IsCall = true;
                continue;
            }
            // The built-in name gives way to a method that the class declares itself.
            if (mu == "CLASSNAME" && !cls->FindMethod(mu)) {
                std::vector<TPSExprPtr> args;
                args.push_back(std::move(base));
                if (Accept(TPSTok::LParen)) Expect(TPSTok::RParen);
                d.E = Intrinsic(piClassName, std::move(args), S.String, npos);
                continue;
            }
            // Methods are looked up before properties, so a method wins if both carry the name.
            if (TPSMethodDecl* m = cls->FindMethod(mu)) {
                if (m->IsConstructor) Fail("Constructors are called on a class", npos);
                std::vector<TPSExprPtr> args = ParseArgs(m->Sig, member, false);
                d.E = CallMethod(MethodIndex(m), m, std::move(base), std::move(args), npos);
                d.IsCall = true;
                continue;
            }
            if (TPSPropertyDecl* p = cls->FindProperty(mu)) {
                d.Prop = p;
                d.Self = std::move(base);
                // An indexed property must be followed by all its indexes at once, so they are
                // read here. For a property without indexes, a following '[' is left to the next
                // round and indexes the value read from it.
                if (!p->Index.empty()) {
                    Expect(TPSTok::LBracket);
                    TPSSignature sig;
                    sig.Params = p->Index;
                    for (size_t k = 0; k < p->Index.size(); ++k) {
                        if (k) Expect(TPSTok::Comma);
                        int apos = Tok().Pos;
                        d.PropIdx.push_back(Coerce(ParseExpr(), p->Index[k].Type, apos));
                    }
                    Expect(TPSTok::RBracket);
                }
                continue;
            }
            Fail("Unknown member '" + member + "' of " + cls->Name, npos);
        }
        if (Is(TPSTok::LBracket)) {
            ++P;
            // With a pending property this builds its read, so the index applies to the value
            // returned.
            TPSExprPtr base = ToValue(std::move(d));
            d = TDesig();
            d.Pos = pos;
            bool first = true;
            while (true) {
                if (!first) {
                    // a[i, j] is a[i][j]
                    base = ToValue(std::move(d));
                    d = TDesig();
                    d.Pos = pos;
                }
                first = false;
                const TPSType* bt = base->T;
                // A character in a string is recorded as string plus index and not yet as a node;
                // ToValue builds the read.
                if (bt->bt == B::String || bt->bt == B::WString) {
                    int ipos = Tok().Pos;
                    d.StrChar = true;
                    d.Str = std::move(base);
                    d.Idx = Coerce(ParseExpr(), S.Int64, ipos);
                } else if (bt->bt == B::StaticArray || bt->bt == B::DynArray) {
                    int ipos = Tok().Pos;
                    TPSExprPtr idx = ParseExpr();
                    // An array indexed by an enumeration accepts only that enumeration, so a bare
                    // number is refused here. Character indexes follow the same rule in the next
                    // branch.
                    if (bt->bt == B::StaticArray && bt->IndexType && bt->IndexType->bt == B::Enum)
                        idx = Coerce(std::move(idx), bt->IndexType, ipos);
                    else if (bt->bt == B::StaticArray && bt->IndexType &&
                             (bt->IndexType->bt == B::Char || bt->IndexType->bt == B::WChar))
                        idx = Coerce(std::move(idx), bt->IndexType, ipos);
                    else if (!PSIsInteger(idx->T->bt))
                        Fail("Type mismatch: integer index expected", ipos);
                    d.E = Index(std::move(base), Coerce(std::move(idx), S.Int64, ipos), bt->Elem,
                                pos);
                } else if (bt->bt == B::Class) {
                    // Indexing an object means its default property. All its indexes are taken at
                    // once, so obj[i, j] is one access with two indexes and not obj[i][j].
                    TPSPropertyDecl* p = bt->Class->FindDefaultProperty();
                    if (!p) Fail(bt->Class->Name + " has no default property", pos);
                    d.Prop = p;
                    d.Self = std::move(base);
                    for (size_t k = 0; k < p->Index.size(); ++k) {
                        if (k) Expect(TPSTok::Comma);
                        int apos = Tok().Pos;
                        d.PropIdx.push_back(Coerce(ParseExpr(), p->Index[k].Type, apos));
                    }
                    // This branch closes the bracket itself and leaves the loop. In a[k, i] over
                    // an array of objects, a[k] is read first, then i goes to the default property
                    // and the bracket is closed here.
                    Expect(TPSTok::RBracket);
                    break;
                } else {
                    Fail("Array, string or object expected before '['", pos);
                }
                if (!Accept(TPSTok::Comma)) break;
            }
            // d was reset in this round, so Prop is set only by the default property branch, which
            // has already consumed the bracket.
            if (!d.Prop) Expect(TPSTok::RBracket);
            continue;
        }
        if (Is(TPSTok::Caret)) Fail("Pointers are not supported", pos);
        // A token that is not a selector ends the designator and is left for the caller.
        return;
    }
}

}  // namespace psparse
