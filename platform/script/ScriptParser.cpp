// Whole programs and the header texts the host declares routines, properties
// and types with.
#include "platform/script/ScriptParser.h"

namespace psparse {

// ---------------------------------------------------------------------------
// Program and header texts
// ---------------------------------------------------------------------------

std::shared_ptr<TPSProgram> TParser::ParseProgram(
    const std::function<bool(const std::string&)>& uses) {
    Tokenize(Text);
    auto prog = std::make_shared<TPSProgram>();
    // Set before anything is declared, because NewType and NewVar store through it. It doesn't own
    // the program; the returned shared_ptr does.
    Prog = prog.get();
    if (Accept(TPSTok::kwProgram)) {
        ExpectIdent();
        Expect(TPSTok::Semicolon);
    }
    if (Accept(TPSTok::kwUses)) {
        do {
            int upos = Tok().Pos;
            std::string unit = PSUpper(ExpectIdent());
            // SYSTEM is accepted without asking the callback, which receives other names in upper
            // case. ExpectIdent has already moved on, so P - 1 is the unit's token with its
            // spelling as written.
            if (unit != "SYSTEM" && !uses(unit))
                Fail("Unknown unit '" + Toks[P - 1].Text + "'", upos);
        } while (Accept(TPSTok::Comma));
        Expect(TPSTok::Semicolon);
    }
    // host variables come first among the globals, outermost declarations first
    std::vector<const TPSEnv*> chain;
    // The chain is gathered from the innermost environment outwards and then walked backwards. If
    // the parent holds A and B and the child holds C, they get slots 0, 1 and 2.
    for (const TPSEnv* e = Env; e; e = e->Parent.get()) chain.push_back(e);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (auto& v : (*it)->Variables) {
            int slot = static_cast<int>(Prog->Globals.size());
            Prog->Globals.push_back({v.Name, PSUpper(v.Name), v.Type, true});
            // A variable repeated in an inner environment gets a slot of its own, and the later
            // write here makes its name refer to the inner one.
            HostVarSlots[PSUpper(v.Name)] = slot;
        }
    // Must be pushed before the declarations are parsed: with no scope open, Declare would write
    // into the host's environment instead.
    TScope global;
    global.Level = 0;
    Scopes.push_back(std::move(global));
    ParseDeclarations();
    int pos = Tok().Pos;
    if (!Is(TPSTok::kwBegin)) Fail("'BEGIN' expected but " + Describe(Tok()) + " found", pos);
    TPSStmtPtr main = ParseCompound();
    Expect(TPSTok::Dot);
    // Bodies can come anywhere among the declarations, so a forward declaration can be judged only
    // now. The program scope is still at the front; the second loop goes by the routine list
    // instead and doesn't depend on a name in that scope.
    for (auto& [n, s] : Scopes.front().Names)
        if (s.Kind == TSym::sRoutine && !s.Routine->Defined)
            Fail("Unsatisfied forward declaration '" + s.Routine->Name + "'", s.Routine->Pos);
    for (auto& r : Prog->Routines)
        if (!r->Defined) Fail("Unsatisfied forward declaration '" + r->Name + "'", r->Pos);
    // Initial values collected from the declarations run ahead of the main block, in the order
    // they were collected.
    if (!PendingGlobalInits.empty()) {
        std::vector<TPSStmtPtr> list = std::move(PendingGlobalInits);
        list.push_back(std::move(main));
        main = Block(std::move(list), pos);
    }
    Prog->Main = std::move(main);
    Prog->Source = Text;
    return prog;
}

void TParser::ParseRoutineHeaderText(const std::string& header, std::string& name,
                                     TPSSignature& sig, bool& isConstructor,
                                     bool allowConstructor) {
    Tokenize(header);
    bool isFunction = false;
    isConstructor = false;
    // A constructor header passes only if the caller allows it; otherwise it fails with the same
    // message as any other wrong first word.
    if (Accept(TPSTok::kwFunction))
        isFunction = true;
    else if (Accept(TPSTok::kwProcedure))
        isFunction = false;
    else if (allowConstructor && Accept(TPSTok::kwConstructor))
        isConstructor = true;
    else
        Fail("'function' or 'procedure' expected", Tok().Pos);
    name = ExpectIdent();
    ParseParams(sig);
    // For procedures and constructors sig.Result is left as the caller passed it.
    if (isFunction) {
        Expect(TPSTok::Colon);
        int tpos = Tok().Pos;
        sig.Result = TypeByName(ExpectIdent(), tpos);
    }
    // trailing directives ("overload;", "virtual;"...) mean nothing here
    while (Accept(TPSTok::Semicolon) || Accept(TPSTok::Ident)) {}
    // A result type on a procedure ends up here, since its colon is neither a semicolon nor an
    // identifier.
    if (!Is(TPSTok::Eof)) Fail("Unexpected " + Describe(Tok()), Tok().Pos);
}

void TParser::ParsePropertyText(const std::string& header, TPSPropertyDecl& p, bool& isDefault) {
    Tokenize(header);
    // The leading keyword is optional, so "Count: Integer" and "property Count: Integer" read
    // alike.
    Accept(TPSTok::kwProperty);
    p.Name = ExpectIdent();
    if (Accept(TPSTok::LBracket)) {
        do {
            // The mode is reset for each group: "[const A, B: Integer; C: String]" gives A and B
            // as Const and C as Value. Entries are appended, so p.Index should arrive empty.
            TPSParamMode mode = TPSParamMode::Value;
            if (Accept(TPSTok::kwConst)) mode = TPSParamMode::Const;
            std::vector<std::string> names;
            do {
                names.push_back(ExpectIdent());
            } while (Accept(TPSTok::Comma));
            Expect(TPSTok::Colon);
            int tpos = Tok().Pos;
            const TPSType* t = TypeByName(ExpectIdent(), tpos);
            for (auto& n : names) p.Index.push_back({n, t, mode});
        } while (Accept(TPSTok::Semicolon));
        Expect(TPSTok::RBracket);
    }
    Expect(TPSTok::Colon);
    int tpos = Tok().Pos;
    p.Type = TypeByName(ExpectIdent(), tpos);
    bool r = false, w = false;
    isDefault = false;
    while (!Is(TPSTok::Eof)) {
        if (Accept(TPSTok::Semicolon)) continue;
        if (Is(TPSTok::Ident)) {
            // The specifiers stand alone, in any order. Accessor names aren't supported: in "read
            // GetX" the second word is refused.
            std::string u = Tok().Upper;
            if (u == "READ")
                r = true;
            else if (u == "WRITE")
                w = true;
            else if (u == "DEFAULT")
                isDefault = true;
            else
                Fail("Unexpected '" + Tok().Text + "'", Tok().Pos);
            ++P;
            continue;
        }
        Fail("Unexpected " + Describe(Tok()), Tok().Pos);
    }
    // Naming neither access grants both, while "read" alone gives a read-only property, which
    // ParseAssignOrCall refuses to assign to.
    if (!r && !w) r = w = true;
    p.CanRead = r;
    p.CanWrite = w;
    if (isDefault && p.Index.empty()) Fail("A default property needs an index", 0);
}

// Parses one type declaration with an optional final semicolon. If neither Prog nor a scope is
// set, NewType allocates in the environment and enumeration names are declared there as constants,
// so they outlast this parser.
const TPSType* TParser::ParseTypeText(const std::string& name, const std::string& decl) {
    Tokenize(decl);
    const TPSType* t = ParseType(name);
    Accept(TPSTok::Semicolon);
    if (!Is(TPSTok::Eof)) Fail("Unexpected " + Describe(Tok()), Tok().Pos);
    return t;
}

}  // namespace psparse
