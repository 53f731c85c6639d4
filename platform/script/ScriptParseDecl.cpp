// Declarations: var, const and type sections, parameters, routines, types.
#include "platform/script/ScriptParser.h"

namespace psparse {

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

void TParser::ParseDeclarations() {
    // Sections may come in any order and number. Each case steps past its keyword, so the section
    // parsers start at the first name. The first token that opens no section ends the loop and is
    // left unread for the caller, which in ParseRoutine goes on to read the body.
    while (true) {
        switch (Kind()) {
            case TPSTok::kwVar:
                ++P;
                ParseVarSection();
                break;
            case TPSTok::kwConst:
                ++P;
                ParseConstSection();
                break;
            case TPSTok::kwType:
                ++P;
                ParseTypeSection();
                break;
            case TPSTok::kwProcedure:
                ++P;
                ParseRoutine(false);
                break;
            case TPSTok::kwFunction:
                ++P;
                ParseRoutine(true);
                break;
            default:
                return;
        }
    }
}

// Reads one name or more, separated by commas. Each position is noted before ExpectIdent moves on,
// so a later message about a name points at that name rather than at the end of the list.
std::vector<std::pair<std::string, int>> TParser::ParseIdentList() {
    std::vector<std::pair<std::string, int>> names;
    do {
        const int pos = Tok().Pos;
        names.push_back({ExpectIdent(), pos});
    } while (Accept(TPSTok::Comma));
    return names;
}

// The variables enter the scope only after their type and initial value are read, so an
// initialiser that uses the same name finds an earlier declaration, not the variable itself.
void TParser::ParseVarSection() {
    while (Is(TPSTok::Ident)) {
        const std::vector<std::pair<std::string, int>> names = ParseIdentList();
        Expect(TPSTok::Colon);
        const TPSType* t = ParseType();
        TPSExprPtr init;
        if (Accept(TPSTok::Equal)) {
            // With a single name the loop below runs once, which is what allows it to move init
            // into the assignment.
            if (names.size() != 1) Fail("Only one variable can be initialised", Tok().Pos);
            int ipos = Tok().Pos;
            init = Coerce(ParseExpr(), t, ipos);
            if (!init->IsConst) Fail("Constant expression expected", ipos);
        }
        Expect(TPSTok::Semicolon);
        for (auto& [n, npos] : names) {
            TSym v = NewVar(t);
            // NewVar gets only the type, so the name of a global is filled in here, as written and
            // in upper case. Locals are known by slot alone and need no such entry.
            if (v.Level == 0) {
                Prog->Globals[static_cast<size_t>(v.Slot)].Name = n;
                Prog->Globals[static_cast<size_t>(v.Slot)].Upper = PSUpper(n);
            }
            if (init) {
                // initialised variables: assigned where the block starts
                TPSExprPtr target =
                    v.Level == 0 ? GlobalVar(v.Slot, t, npos) : LocalVar(0, v.Slot, false, t, npos);
                // A local's initial value goes into the routine's slot defaults and is in place
                // when a frame is set up, with no statement to run. A numeric one therefore does
                // not stop FinishRoutine from marking the slots plain. At program level there is
                // no frame, so an assignment is queued instead.
                TPSRoutine* r = CurRoutine();
                if (r) {
                    // The defaults are only lengthened here as far as the slots known so far;
                    // FinishRoutine brings them to their final length.
                    r->SlotDefaults.resize(r->SlotTypes.size());
                    r->SlotDefaults[static_cast<size_t>(v.Slot)] = ConstValue(init);
                } else {
                    PendingGlobalInits.push_back(Assign(std::move(target), std::move(init), npos));
                }
            }
            Declare(n, v, npos);
        }
    }
}

// A constant with a type gets a slot and an assignment; one without a type is just a value kept in
// its symbol and takes no storage.
void TParser::ParseConstSection() {
    while (Is(TPSTok::Ident)) {
        int npos = Tok().Pos;
        std::string n = ExpectIdent();
        if (Accept(TPSTok::Colon)) {
            // typed constant: an initialised variable
            const TPSType* t = ParseType();
            Expect(TPSTok::Equal);
            int ipos = Tok().Pos;
            TPSExprPtr init;
            if ((t->bt == B::StaticArray) && Is(TPSTok::LParen)) {
                ++P;
                std::vector<TPSExprPtr> items;
                do {
                    int epos = Tok().Pos;
                    items.push_back(Fold(Coerce(ParseExpr(), t->Elem, epos)));
                } while (Accept(TPSTok::Comma));
                Expect(TPSTok::RParen);
                // Both bounds count: an array 1..3 needs 3 - 1 + 1 = 3 items, and a list of two or
                // four is refused.
                if (static_cast<int64_t>(items.size()) != t->High - t->Low + 1)
                    Fail("Wrong number of array elements", ipos);
                init = ArrayCtor(std::move(items), t, false, ipos);
            } else {
                init = Coerce(ParseExpr(), t, ipos);
                if (!init->IsConst) Fail("Constant expression expected", ipos);
            }
            Expect(TPSTok::Semicolon);
            TSym v = NewVar(t);
            TPSExprPtr target =
                v.Level == 0 ? GlobalVar(v.Slot, t, npos) : LocalVar(0, v.Slot, false, t, npos);
            if (v.Level == 0) {
                Prog->Globals[static_cast<size_t>(v.Slot)].Name = n;
                Prog->Globals[static_cast<size_t>(v.Slot)].Upper = PSUpper(n);
                PendingGlobalInits.push_back(Assign(std::move(target), std::move(init), npos));
            } else {
                // Unlike an initialised local variable, this becomes a statement that ParseRoutine
                // puts in front of the body. It runs on each call, so a value changed during one
                // call is not seen by the next.
                PendingLocalInits.push_back(Assign(std::move(target), std::move(init), npos));
            }
            Declare(n, v, npos);
            continue;
        }
        Expect(TPSTok::Equal);
        TPSExprPtr e = ParseExpr();
        // An untyped constant gives no type to aim for, so a bracket list such as [1, 3] is taken
        // as a set here, with nullptr for the wanted type.
        if (dynamic_cast<BracketExpr*>(e.get())) e = BracketToSet(std::move(e), nullptr);
        TSym c;
        c.Kind = TSym::sConst;
        c.Type = e->T;
        c.Value = ConstValue(e);
        Expect(TPSTok::Semicolon);
        Declare(n, c, npos);
    }
}

void TParser::ParseTypeSection() {
    while (Is(TPSTok::Ident)) {
        int npos = Tok().Pos;
        std::string n = ExpectIdent();
        Expect(TPSTok::Equal);
        // The name is passed down for a newly built type to carry. It is declared only afterwards,
        // so a definition cannot refer to itself: in "T = array of T" the inner T must already be
        // known from before.
        const TPSType* t = ParseType(n);
        Expect(TPSTok::Semicolon);
        TSym s;
        s.Kind = TSym::sType;
        s.Type = t;
        Declare(n, s, npos);
    }
}

// Appends to sig one entry per name, with the names of a group sharing type and mode: "var a, b:
// Integer" gives two Var parameters. Both a missing list and "()" leave sig without parameters.
void TParser::ParseParams(TPSSignature& sig) {
    if (!Accept(TPSTok::LParen)) return;
    if (Accept(TPSTok::RParen)) return;
    do {
        TPSParamMode mode = TPSParamMode::Value;
        if (Accept(TPSTok::kwVar))
            mode = TPSParamMode::Var;
        else if (Accept(TPSTok::kwConst))
            mode = TPSParamMode::Const;
        else if (IsWord("OUT") && Peek().Kind == TPSTok::Ident) {
            // OUT is not a reserved word. It is a mode only when a name follows, as in "out x:
            // Integer"; in "out: Integer" or "out, b: Integer" it is itself a parameter name.
            ++P;
            mode = TPSParamMode::Out;
        }
        std::vector<std::string> names;
        do {
            names.push_back(ExpectIdent());
        } while (Accept(TPSTok::Comma));
        int tpos = Tok().Pos;
        if (!Accept(TPSTok::Colon)) Fail("Parameters need a type", tpos);
        const TPSType* t;
        if (Accept(TPSTok::kwArray)) {
            Expect(TPSTok::kwOf);
            if (Accept(TPSTok::kwConst)) {
                t = S.ArrayOfConst;
            } else {
                // Apart from the "array of" forms, a parameter's type must be a plain name, so
                // records, sets or ranges have to be declared in a type section first.
                TPSType* a = NewType(B::DynArray);
                a->Elem = ParseType();
                t = a;
            }
        } else {
            t = TypeByName(ExpectIdent(), tpos);
        }
        for (auto& n : names) sig.Params.push_back({n, t, mode});
    } while (Accept(TPSTok::Semicolon));
    Expect(TPSTok::RParen);
}

// Completes what a call needs to set up a frame. It must run after the body is stored and the last
// slot is added, since it reads both.
void TParser::FinishRoutine(TPSRoutine* r) {
    r->SlotDefaults.resize(r->SlotTypes.size());
    // Starts after the parameters, whose values come from the call. A slot that still holds zero
    // and no text or object gets the starting value of its type; other initial values are kept.
    for (size_t k = r->Sig.Params.size(); k < r->SlotTypes.size(); ++k)
        if (r->SlotDefaults[k].i == 0 && !r->SlotDefaults[k].h && r->SlotDefaults[k].s.empty() &&
            r->SlotDefaults[k].w.empty())
            r->SlotDefaults[k] = PSDefaultValue(r->SlotTypes[k]);
    // Assumes plain slots, then looks for a reason against it. One var parameter, one slot of a
    // type that is neither ordinal nor Float, or one default holding text or an object is enough:
    // a routine with ten integers and one string local is not plain.
    r->PlainSlots = true;
    for (const TPSParam& p : r->Sig.Params)
        if (p.ByRef()) r->PlainSlots = false;
    for (size_t k = 0; k < r->SlotTypes.size(); ++k) {
        const TPSType* t = r->SlotTypes[k];
        const TPSValue& d = r->SlotDefaults[k];
        if (!t || !(PSIsOrdinal(t->bt) || t->bt == TPSBaseType::Float) || d.h || !d.s.empty() ||
            !d.w.empty())
            r->PlainSlots = false;
    }
    // Points into the tree that Body owns, so it is valid only as long as Body is not replaced.
    r->SoleStatement = r->Body ? r->Body->Sole() : nullptr;
    r->PlainDefaults.clear();
    // One number per slot, parameters included, so that index k here is slot k. The list stays
    // empty when the slots are not plain.
    if (r->PlainSlots)
        for (const TPSValue& d : r->SlotDefaults) r->PlainDefaults.push_back(d.i);
}

// Reads a header and, unless FORWARD follows, the declarations and body. The routine is entered in
// the enclosing scope before its body is read, so it can call itself, and a forward header lets
// two routines call each other.
void TParser::ParseRoutine(bool isFunction) {
    int pos = Tok().Pos;
    std::string name = ExpectIdent();
    TPSSignature sig;
    ParseParams(sig);
    if (isFunction) {
        Expect(TPSTok::Colon);
        int tpos = Tok().Pos;
        sig.Result = TypeByName(ExpectIdent(), tpos);
    }
    Expect(TPSTok::Semicolon);
    std::string upper = PSUpper(name);

    TPSRoutine* r = nullptr;
    // Only the innermost scope is searched, so a nested routine may reuse a name from further out.
    auto& names = Scopes.back().Names;
    auto it = names.find(upper);
    if (it != names.end()) {
        // The one repetition allowed is completing a forward routine that has no body yet.
        if (it->second.Kind != TSym::sRoutine || it->second.Routine->Defined)
            Fail("Duplicate identifier '" + name + "'", pos);
        r = it->second.Routine;
        // the body may repeat the forward header or leave the parameters out
        if (!sig.Params.empty() || sig.Result) {
            // Parameter types are compared by base type and mode, not by name. A function has to
            // state its result again, so its header is compared in full; only a procedure can
            // leave its parameters out.
            bool same = sig.Params.size() == r->Sig.Params.size() && sig.Result == r->Sig.Result;
            for (size_t k = 0; same && k < sig.Params.size(); ++k)
                same = sig.Params[k].Type->bt == r->Sig.Params[k].Type->bt &&
                       sig.Params[k].Mode == r->Sig.Params[k].Mode;
            if (!same)
                Fail("Declaration of '" + name + "' differs from its forward declaration", pos);
        }
    } else {
        auto owned = std::make_unique<TPSRoutine>();
        r = owned.get();
        r->Name = name;
        r->Sig = sig;
        r->Level = CurLevel() + 1;
        r->Pos = pos;
        Prog->Routines.push_back(std::move(owned));
        TSym s;
        s.Kind = TSym::sRoutine;
        s.Routine = r;
        names[upper] = s;
    }
    if (IsWord("FORWARD")) {
        ++P;
        Expect(TPSTok::Semicolon);
        return;
    }
    if (Is(TPSTok::Ident) && (Tok().Upper == "EXTERNAL"))
        Fail("External routines are not supported", Tok().Pos);
    r->Defined = true;
    // frame: parameters, result, locals
    TScope sc;
    sc.Level = r->Level;
    sc.Routine = r;
    // Slots are numbered in this order: with parameters a and b, a result and one local, they are
    // 0, 1, 2 and 3. FinishRoutine relies on the parameters coming first.
    r->SlotTypes.clear();
    for (size_t k = 0; k < r->Sig.Params.size(); ++k) {
        // Taken from r->Sig, not from the header just read, which may be empty after a forward.
        // The forward header's parameter names are therefore the ones the body sees.
        const TPSParam& p = r->Sig.Params[k];
        TSym v;
        v.Kind = TSym::sVar;
        v.Type = p.Type;
        v.Level = r->Level;
        v.Slot = static_cast<int>(k);
        v.ByRef = p.ByRef();
        r->SlotTypes.push_back(p.Type);
        std::string pu = PSUpper(p.Name);
        if (sc.Names.count(pu)) Fail("Duplicate identifier '" + p.Name + "'", pos);
        sc.Names[pu] = v;
    }
    if (r->Sig.Result) {
        r->ResultSlot = static_cast<int>(r->SlotTypes.size());
        r->SlotTypes.push_back(r->Sig.Result);
        TSym v;
        v.Kind = TSym::sVar;
        v.Type = r->Sig.Result;
        v.Level = r->Level;
        v.Slot = r->ResultSlot;
        sc.Names["RESULT"] = v;
    }
    Scopes.push_back(std::move(sc));
    // Nested routines are parsed among the outer routine's declarations, so the outer one's queued
    // typed constants are set aside; otherwise they would end up in the nested body.
    auto savedLocalInits = std::move(PendingLocalInits);
    PendingLocalInits.clear();
    int savedLoop = LoopDepth;
    // A loop around one routine does not count for another, so each body starts at depth zero.
    LoopDepth = 0;
    ParseDeclarations();
    int bpos = Tok().Pos;
    TPSStmtPtr body = ParseCompound();
    LoopDepth = savedLoop;
    Expect(TPSTok::Semicolon);
    // The queued assignments go first, in the order declared, so a later constant can use an
    // earlier one and the body sees them set.
    if (!PendingLocalInits.empty()) {
        std::vector<TPSStmtPtr> list = std::move(PendingLocalInits);
        list.push_back(std::move(body));
        body = Block(std::move(list), bpos);
    }
    PendingLocalInits = std::move(savedLocalInits);
    r->Body = std::move(body);
    FinishRoutine(r);
    Scopes.pop_back();
}

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

const TPSType* TParser::ParseType(const std::string& name) {
    int pos = Tok().Pos;
    if (Accept(TPSTok::LParen)) {
        TPSType* t = NewType(B::Enum, name);
        do {
            std::string n = ExpectIdent();
            TSym c;
            c.Kind = TSym::sConst;
            c.Type = t;
            // The count of names so far is the ordinal: (Red, Green, Blue) gives 0, 1 and 2, and
            // High becomes 2. The constants are declared in the current scope, not inside the
            // type.
            c.Value = TPSValue::Int(static_cast<int64_t>(t->EnumNames.size()));
            Declare(n, c, Toks[P - 1].Pos);
            t->EnumNames.push_back(n);
        } while (Accept(TPSTok::Comma));
        Expect(TPSTok::RParen);
        t->Low = 0;
        t->High = static_cast<int64_t>(t->EnumNames.size()) - 1;
        return t;
    }
    if (Accept(TPSTok::kwSet)) {
        Expect(TPSTok::kwOf);
        const TPSType* e = ParseType();
        if (!PSIsOrdinal(e->bt)) Fail("Sets need an ordinal element type", pos);
        // The limits are those of the element type: a set of 0..255 is accepted, while -1..5 and
        // 0..300 are refused.
        if (e->Low < 0 || e->High > 255) Fail("Set elements must lie between 0 and 255", pos);
        TPSType* t = NewType(B::Set, name);
        t->Elem = e;
        return t;
    }
    if (Accept(TPSTok::kwArray)) return ParseArrayType(name, pos);
    if (Accept(TPSTok::kwRecord)) {
        TPSType* t = NewType(B::Record, name);
        while (!Is(TPSTok::kwEnd)) {
            const std::vector<std::pair<std::string, int>> names = ParseIdentList();
            Expect(TPSTok::Colon);
            const TPSType* ft = ParseType();
            for (auto& [n, npos] : names) {
                for (auto& f : t->Fields)
                    if (PSUpper(f.Name) == PSUpper(n))
                        Fail("Duplicate identifier '" + n + "'", npos);
                t->Fields.push_back({n, ft});
            }
            // The semicolon after the last field may be left out; without one, "end" must follow.
            if (!Accept(TPSTok::Semicolon)) break;
        }
        Expect(TPSTok::kwEnd);
        return t;
    }
    // A name directly followed by ".." is a constant that opens a subrange. Otherwise it names an
    // existing type, which is returned as it is, so an alias is the same type object and not a
    // copy.
    if (Is(TPSTok::Ident) && Peek().Kind != TPSTok::DotDot) {
        std::string id = ExpectIdent();
        const TPSType* t = TypeByName(id, pos);
        return t;
    }
    if (Is(TPSTok::kwProcedure) || Is(TPSTok::kwFunction) || Is(TPSTok::Caret))
        Fail("This kind of type is not supported", pos);
    // subrange lo..hi: an ordinal of the bounds' type limited to the range
    TPSExprPtr lo = Fold(ParseSimple());
    Expect(TPSTok::DotDot);
    TPSExprPtr hi = Fold(ParseSimple());
    // The type is read before ConstInt takes the node over. The lower bound alone decides the base
    // type of the range.
    const TPSType* bt = lo->T;
    if (!PSIsOrdinal(bt->bt)) Fail("Ordinal constant expected", pos);
    int64_t l = ConstInt(std::move(lo)), h = ConstInt(std::move(hi));
    TPSType* t = NewType(bt->bt == B::Enum ? B::Enum : bt->bt, name);
    // The full name list is copied so that an ordinal still finds its name: Green..Blue of (Red,
    // Green, Blue) has Low 1 and High 2 but keeps three names.
    if (bt->bt == B::Enum) t->EnumNames = bt->EnumNames;
    t->Low = l;
    t->High = h;
    return t;
}

// After "array": "of T", "of const", or "[dims] of T" as nested static arrays.
const TPSType* TParser::ParseArrayType(const std::string& name, int pos) {
    if (Accept(TPSTok::kwOf)) {
        if (Accept(TPSTok::kwConst)) return S.ArrayOfConst;
        TPSType* t = NewType(B::DynArray, name);
        t->Elem = ParseType();
        return t;
    }
    Expect(TPSTok::LBracket);
    std::vector<std::pair<int64_t, int64_t>> dims;
    std::vector<const TPSType*> idxTypes;
    do {
        int ipos = Tok().Pos;
        // an ordinal type name, or lo..hi
        if (Is(TPSTok::Ident) &&
            (Peek().Kind == TPSTok::Comma || Peek().Kind == TPSTok::RBracket)) {
            TFound f = Lookup(Tok().Upper);
            const TPSType* it = nullptr;
            if (f.Script && f.Script->Kind == TSym::sType) it = f.Script->Type;
            if (f.Host && f.Host->Kind == TPSEnv::TSymbol::skType) it = f.Host->Type;
            if (it) {
                ++P;
                if (!PSIsOrdinal(it->bt)) Fail("Ordinal type expected", ipos);
                dims.push_back({it->Low, it->High});
                idxTypes.push_back(it);
                // In a do loop this goes to the condition, so the comma before a further dimension
                // is still consumed.
                continue;
            }
        }
        TPSExprPtr lo = Fold(ParseExpr());
        Expect(TPSTok::DotDot);
        TPSExprPtr hi = Fold(ParseExpr());
        const TPSType* it = lo->T;
        int64_t l = ConstInt(std::move(lo)), h = ConstInt(std::move(hi));
        if (h < l) Fail("Array upper bound below lower bound", ipos);
        // h - l is one less than the number of elements, so exactly kMaxStaticElements are still
        // allowed.
        if (h - l >= kMaxStaticElements) Fail("Array too large", ipos);
        dims.push_back({l, h});
        idxTypes.push_back(it);
    } while (Accept(TPSTok::Comma));
    Expect(TPSTok::RBracket);
    Expect(TPSTok::kwOf);
    const TPSType* elem = ParseType();
    // every element is a full value: keep a static array to a size a script can use
    int64_t total = 1;
    // Multiplies the dimensions: [1..3, 0..4] counts 5, then 15. The loop after it adds the static
    // arrays inside the element type, so nesting declared types cannot get around the limit.
    for (size_t k = dims.size(); k-- > 0;) {
        total *= dims[k].second - dims[k].first + 1;
        if (total > kMaxStaticElements) Fail("Array too large", pos);
    }
    for (const TPSType* e = elem; e && e->bt == B::StaticArray; e = e->Elem) {
        total *= e->High - e->Low + 1;
        if (total > kMaxStaticElements) Fail("Array too large", pos);
    }
    // Built from the last dimension outwards: for [1..3, 0..4] the 0..4 array is made first and
    // becomes the element of the 1..3 array. Only the outermost carries the declared name, and it
    // is the one returned.
    for (size_t k = dims.size(); k-- > 0;) {
        TPSType* t = NewType(B::StaticArray, k == 0 ? name : std::string());
        t->Low = dims[k].first;
        t->High = dims[k].second;
        t->IndexType = idxTypes[k];
        t->Elem = elem;
        elem = t;
    }
    return elem;
}

}  // namespace psparse
