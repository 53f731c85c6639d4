// Statements.
#include "platform/script/ScriptParser.h"

namespace psparse {

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

std::vector<TPSStmtPtr> TParser::ParseStatementList(std::initializer_list<TPSTok> enders) {
    // Collects statements until one of the enders is the current token. The ender stays
    // unconsumed, so the caller has to Expect it. Empty statements come back as nullptr and are
    // dropped: for ";; end" both semicolons are consumed and the list stays empty.
    std::vector<TPSStmtPtr> list;
    while (true) {
        bool end = false;
        for (TPSTok e : enders) end = end || Is(e);
        if (end) break;
        TPSStmtPtr s = ParseStatement();
        if (s) list.push_back(std::move(s));
        // The last statement may lack its semicolon, but then an ender must follow directly. This
        // also stops at tokens where ParseStatement returned nullptr without moving, such as a
        // stray 'else', so the loop can't spin on them.
        if (!Accept(TPSTok::Semicolon)) {
            bool fine = false;
            for (TPSTok e : enders) fine = fine || Is(e);
            if (!fine) Fail("';' expected but " + Describe(Tok()) + " found", Tok().Pos);
            break;
        }
    }
    return list;
}

TPSStmtPtr TParser::ParseCompound() {
    int pos = Tok().Pos;
    Expect(TPSTok::kwBegin);
    std::vector<TPSStmtPtr> list = ParseStatementList({TPSTok::kwEnd});
    Expect(TPSTok::kwEnd);
    return Block(std::move(list), pos);
}

TPSStmtPtr TParser::ParseStatement() {
    // Nested statements recurse through here, so the remaining stack is checked before going a
    // level deeper.
    GuardStack(Tok().Pos);
    int pos = Tok().Pos;
    switch (Kind()) {
        case TPSTok::kwBegin:
            return ParseCompound();
        case TPSTok::kwIf:
            return ParseIf();
        case TPSTok::kwWhile:
            return ParseWhile();
        case TPSTok::kwRepeat:
            return ParseRepeat();
        case TPSTok::kwFor:
            return ParseFor();
        case TPSTok::kwCase:
            return ParseCase();
        case TPSTok::kwTry:
            return ParseTry();
        case TPSTok::kwRaise:
            return ParseRaise();
        case TPSTok::kwExit:
            ++P;
            if (Accept(TPSTok::LParen)) Expect(TPSTok::RParen);
            return Jump(TPSFlow::Exit, pos);
        case TPSTok::kwBreak:
        case TPSTok::kwContinue: {
            // Read before P moves on, since Is looks at the current token.
            bool brk = Is(TPSTok::kwBreak);
            ++P;
            // While, repeat and for raise LoopDepth around their bodies; if, case and try leave it
            // alone, so Break in a try block within a loop is accepted.
            if (LoopDepth == 0)
                Fail(std::string(brk ? "'Break'" : "'Continue'") + " outside a loop", pos);
            return Jump(brk ? TPSFlow::Break : TPSFlow::Continue, pos);
        }
        case TPSTok::Semicolon:
        case TPSTok::kwEnd:
        case TPSTok::kwElse:
        case TPSTok::kwUntil:
        case TPSTok::kwExcept:
        case TPSTok::kwFinally:
            // The token stays unconsumed because it belongs to the caller. In "if A then else B"
            // the 'else' arrives here, the then branch becomes nullptr and ParseIf goes on to
            // accept the 'else'.
            return nullptr;  // empty statement
        case TPSTok::Ident:
            return ParseAssignOrCall();
        case TPSTok::LParen:
            return ParseAssignOrCall();
        default:
            Fail("Statement expected but " + Describe(Tok()) + " found", pos);
    }
}

TPSStmtPtr TParser::ParseAssignOrCall() {
    int pos = Tok().Pos;
    // assignment to the function's own name sets its result
    if (Is(TPSTok::Ident) && Peek().Kind == TPSTok::Assign) {
        TFound f = Lookup(Tok().Upper);
        if (f.Script && f.Script->Kind == TSym::sRoutine) {
            TPSRoutine* r = f.Script->Routine;
            // Walks outwards and stops before scope 0, the program level, so the name stands for
            // the result only inside the function itself or in a routine nested in it. LocalVar
            // gets the level difference: assigning from level 2 to a function whose scope has
            // level 1 passes 1. An exception handler's scope shares its routine's level and so
            // doesn't change the count.
            for (int k = static_cast<int>(Scopes.size()) - 1; k >= 1; --k) {
                if (Scopes[static_cast<size_t>(k)].Routine == r && r->ResultSlot >= 0) {
                    P += 2;
                    TPSExprPtr target = LocalVar(CurLevel() - Scopes[static_cast<size_t>(k)].Level,
                                                 r->ResultSlot, false, r->Sig.Result, pos);
                    // Taken before the call below, because C++ leaves the order of argument
                    // evaluation open and ParseExpr moves the current token.
                    int vpos = Tok().Pos;
                    return Assign(std::move(target), Coerce(ParseExpr(), r->Sig.Result, vpos), pos);
                }
            }
        }
    }
    TDesig d;
    // ParseFactor gives a bare expression and IsCall stays false, so a statement that opens with a
    // parenthesis can pass only as the target of an assignment; "(X);" is refused by the last
    // check.
    if (Is(TPSTok::LParen)) {
        d.E = ParseFactor();
        d.Pos = pos;
    } else {
        d = ParseDesignator();
    }
    if (Accept(TPSTok::Assign)) {
        int vpos = Tok().Pos;
        // The value is parsed before the target is checked, so an error in it is reported ahead of
        // a read-only property. Coercion waits until the kind of target has settled the type.
        TPSExprPtr value = ParseExpr();
        if (d.Prop) {
            if (!d.Prop->CanWrite) Fail("Property '" + d.Prop->Name + "' is read-only", d.Pos);
            value = Coerce(std::move(value), d.Prop->Type, vpos);
            return PropSet(PropIndex(d.Prop), d.Prop, std::move(d.Self), std::move(d.PropIdx),
                           std::move(value), pos);
        }
        if (d.StrChar) {
            // The width of the character follows the string being changed, not the value assigned.
            const TPSType* ct = d.Str->T->bt == B::WString ? S.WideChar : S.Char;
            if (!d.Str->IsLValue()) Fail("Variable expected", pos);
            return AssignStrChar(std::move(d.Str), std::move(d.Idx),
                                 Coerce(std::move(value), ct, vpos), pos);
        }
        if (d.TypeRef || !d.E || !d.E->IsLValue()) Fail("Cannot assign to this expression", pos);
        // Copied out first: once d.E has been moved into Assign's parameter, reading its type in
        // the other argument would go through an empty pointer.
        const TPSType* t = d.E->T;
        return Assign(std::move(d.E), Coerce(std::move(value), t, vpos), pos);
    }
    // A bare value such as "X;" has no effect and is refused; ParseDesignator has to have marked
    // the expression as a call.
    if (!d.IsCall || !d.E) Fail("Statement expected: a call or an assignment", pos);
    return ExprStmt(std::move(d.E));
}

TPSStmtPtr TParser::ParseIf() {
    int pos = Tok().Pos;
    Expect(TPSTok::kwIf);
    int cpos = Tok().Pos;
    TPSExprPtr cond = ParseExpr();
    // The condition isn't coerced, so an integer is refused here rather than tested against zero.
    if (cond->T->bt != B::Bool) Fail("Type mismatch: Boolean expression expected", cpos);
    Expect(TPSTok::kwThen);
    TPSStmtPtr then = ParseStatement();
    TPSStmtPtr els;
    // The innermost open 'if' gets here first and takes the 'else': in "if A then if B then X else
    // Y", Y belongs to B. Without an 'else', els stays nullptr.
    if (Accept(TPSTok::kwElse)) els = ParseStatement();
    return If(std::move(cond), std::move(then), std::move(els), pos);
}

TPSStmtPtr TParser::ParseWhile() {
    int pos = Tok().Pos;
    Expect(TPSTok::kwWhile);
    int cpos = Tok().Pos;
    TPSExprPtr cond = ParseExpr();
    if (cond->T->bt != B::Bool) Fail("Type mismatch: Boolean expression expected", cpos);
    Expect(TPSTok::kwDo);
    // Raised for the body alone, and lowered again so that a Break after the loop is judged by the
    // surrounding code.
    ++LoopDepth;
    TPSStmtPtr body = ParseStatement();
    --LoopDepth;
    return While(std::move(cond), std::move(body), pos);
}

TPSStmtPtr TParser::ParseRepeat() {
    int pos = Tok().Pos;
    Expect(TPSTok::kwRepeat);
    ++LoopDepth;
    std::vector<TPSStmtPtr> body = ParseStatementList({TPSTok::kwUntil});
    --LoopDepth;
    Expect(TPSTok::kwUntil);
    int cpos = Tok().Pos;
    TPSExprPtr cond = ParseExpr();
    if (cond->T->bt != B::Bool) Fail("Type mismatch: Boolean expression expected", cpos);
    return Repeat(std::move(body), std::move(cond), pos);
}

TPSStmtPtr TParser::ParseFor() {
    int pos = Tok().Pos;
    Expect(TPSTok::kwFor);
    int vpos = Tok().Pos;
    TDesig d = ParseDesignator();
    // The order of the tests matters: properties, string characters and type names are ruled out
    // before d.E is dereferenced.
    if (d.Prop || d.StrChar || d.TypeRef || !d.E->IsLValue() || !PSIsOrdinal(d.E->T->bt))
        Fail("Ordinal variable expected as the loop counter", vpos);
    TPSExprPtr var = std::move(d.E);
    Expect(TPSTok::Assign);
    int fpos = Tok().Pos;
    // Both bounds are converted to the counter's type, so var has to keep its expression until the
    // final call moves it.
    TPSExprPtr from = Coerce(ParseExpr(), var->T, fpos);
    bool down = false;
    if (Accept(TPSTok::kwDownto))
        down = true;
    else
        Expect(TPSTok::kwTo);
    int tpos = Tok().Pos;
    TPSExprPtr to = Coerce(ParseExpr(), var->T, tpos);
    Expect(TPSTok::kwDo);
    ++LoopDepth;
    TPSStmtPtr body = ParseStatement();
    --LoopDepth;
    return For(std::move(var), std::move(from), std::move(to), down, std::move(body), pos);
}

TPSStmtPtr TParser::ParseCase() {
    int pos = Tok().Pos;
    Expect(TPSTok::kwCase);
    int spos = Tok().Pos;
    TPSExprPtr sel = ParseExpr();
    const TPSType* st = sel->T;
    // Chooses how labels are compared at run time; any other selector has to be ordinal.
    bool isString = st->bt == B::String || st->bt == B::WString;
    if (!isString && !PSIsOrdinal(st->bt)) Fail("Ordinal or string expression expected", spos);
    Expect(TPSTok::kwOf);
    std::vector<CaseBranch> branches;
    TPSStmtPtr els;
    while (!Is(TPSTok::kwEnd)) {
        // The else part runs up to 'end', so no further labels can follow it.
        if (Accept(TPSTok::kwElse)) {
            int epos = Tok().Pos;
            std::vector<TPSStmtPtr> list = ParseStatementList({TPSTok::kwEnd});
            els = Block(std::move(list), epos);
            break;
        }
        CaseBranch b;
        do {
            int lpos = Tok().Pos;
            TPSExprPtr lo = Coerce(ParseExpr(), st, lpos);
            TPSValue lv = ConstValue(lo);
            // A single label is stored as a range with equal ends: "1, 5..7:" gives {1, 1} and {5,
            // 7}. Both ends must be constant, which ConstValue enforces.
            TPSValue hv = lv;
            if (Accept(TPSTok::DotDot)) {
                int hpos = Tok().Pos;
                TPSExprPtr hi = Coerce(ParseExpr(), st, hpos);
                hv = ConstValue(hi);
            }
            b.Ranges.push_back({std::move(lv), std::move(hv)});
        } while (Accept(TPSTok::Comma));
        Expect(TPSTok::Colon);
        b.Body = ParseStatement();
        // ParseStatement returns nullptr for an empty branch such as "1: ;". An empty block takes
        // its place, so Body is set in each stored branch.
        if (!b.Body) b.Body = Block({}, Tok().Pos);
        branches.push_back(std::move(b));
        // The semicolon may be left out just before 'end' or 'else'; without this check a missing
        // one would make the next label start unnoticed.
        if (!Accept(TPSTok::Semicolon)) {
            if (!Is(TPSTok::kwEnd) && !Is(TPSTok::kwElse))
                Fail("';' expected but " + Describe(Tok()) + " found", Tok().Pos);
        }
    }
    Expect(TPSTok::kwEnd);
    return Case(std::move(sel), isString, std::move(branches), std::move(els), pos);
}

TPSStmtPtr TParser::ParseTry() {
    int pos = Tok().Pos;
    Expect(TPSTok::kwTry);
    std::vector<TPSStmtPtr> body = ParseStatementList({TPSTok::kwExcept, TPSTok::kwFinally});
    if (Accept(TPSTok::kwFinally)) {
        std::vector<TPSStmtPtr> fin = ParseStatementList({TPSTok::kwEnd});
        Expect(TPSTok::kwEnd);
        return TryFinally(std::move(body), std::move(fin), pos);
    }
    Expect(TPSTok::kwExcept);
    std::vector<ExceptHandler> handlers;
    TPSStmtPtr elseBody;
    // "on" is an ordinary identifier to the lexer, so its spelling decides the form. Without it
    // the whole section becomes elseBody, which is then an empty block rather than nullptr even
    // for "except end".
    bool hasOn = IsWord("ON");
    if (!hasOn) {
        int epos = Tok().Pos;
        std::vector<TPSStmtPtr> list = ParseStatementList({TPSTok::kwEnd});
        elseBody = Block(std::move(list), epos);
    } else {
        while (IsWord("ON")) {
            ++P;
            ExceptHandler h;
            int npos = Tok().Pos;
            std::string first = ExpectIdent();
            std::string varName;
            // The first identifier is taken as the class until a colon shows it to be the
            // variable: "on E: EFoo do" against "on EFoo do".
            std::string typeName = first;
            if (Accept(TPSTok::Colon)) {
                varName = first;
                npos = Tok().Pos;
                typeName = ExpectIdent();
            }
            const TPSType* t = TypeByName(typeName, npos);
            if (t->bt != B::Class || !t->Class->IsException) Fail("Exception class expected", npos);
            h.Class = t->Class;
            Expect(TPSTok::kwDo);
            bool scoped = !varName.empty();
            if (scoped) {
                // E lives in a slot of the enclosing routine, visible only in the handler
                TSym v = NewVar(t);
                // NewVar allocated in the current routine or, at level 0, among the globals, so no
                // level has to be crossed and VarHops is 0.
                h.VarSlot = v.Slot;
                h.VarGlobal = v.Level == 0;
                h.VarHops = 0;
                // The extra scope repeats the current level and routine. Variables allocated while
                // parsing the handler therefore still go to the same routine, and only the name
                // lookup changes.
                TScope sc;
                sc.Level = CurLevel();
                sc.Routine = CurRoutine();
                sc.Names[PSUpper(varName)] = v;
                Scopes.push_back(std::move(sc));
            }
            h.Body = ParseStatement();
            if (scoped) Scopes.pop_back();
            handlers.push_back(std::move(h));
            // Without a semicolon no further handler may follow, and the next token has to be
            // 'else' or 'end'.
            if (!Accept(TPSTok::Semicolon)) break;
        }
        if (Accept(TPSTok::kwElse)) {
            int epos = Tok().Pos;
            std::vector<TPSStmtPtr> list = ParseStatementList({TPSTok::kwEnd});
            elseBody = Block(std::move(list), epos);
        }
    }
    Expect(TPSTok::kwEnd);
    return TryExcept(std::move(body), std::move(handlers), std::move(elseBody), hasOn, pos);
}

TPSStmtPtr TParser::ParseRaise() {
    int pos = Tok().Pos;
    Expect(TPSTok::kwRaise);
    // These are the tokens at which ParseStatement sees an empty statement; here they mean that no
    // exception object was given, and Raise receives nullptr.
    if (Is(TPSTok::Semicolon) || Is(TPSTok::kwEnd) || Is(TPSTok::kwElse) || Is(TPSTok::kwUntil) ||
        Is(TPSTok::kwExcept) || Is(TPSTok::kwFinally))
        return Raise(nullptr, pos);
    int epos = Tok().Pos;
    TPSExprPtr e = ParseExpr();
    if (e->T->bt != B::Class || !e->T->Class->IsException) Fail("Exception object expected", epos);
    return Raise(std::move(e), pos);
}

}  // namespace psparse
