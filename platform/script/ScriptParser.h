// The script compiler's parser, shared by the files that hold its parts:
// ScriptParser.cpp (programs and host header texts), ScriptParseDecl.cpp
// (declarations and types), ScriptParseExpr.cpp (type rules, expressions and
// designators), ScriptParseStmt.cpp (statements) and the built-in routines'
// table in ScriptIntrinsics.cpp. Not for use outside platform/script.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/script/ScriptBuiltins.h"
#include "platform/script/ScriptCompiler.h"
#include "platform/script/ScriptLexer.h"
#include "platform/script/ScriptNodes.h"

namespace psparse {

using B = TPSBaseType;
using namespace psnodes;

// Carries an error out of the parser through Fail. It has no base class, so a handler for
// std::exception won't catch it.
struct TCompileError {
    std::string Message;
    int Pos;
};

// Being noreturn, it may end a function that returns a value, as in TypeByName, and code after a
// failed check can rely on the condition.
[[noreturn]] inline void Fail(const std::string& msg, int pos) {
    throw TCompileError{msg, pos};
}

constexpr int64_t kMaxStaticElements = 1000000;

// Names declared by the script itself, one scope per routine level.
struct TSym {
    // Tells which of the fields below count: Value for constants, Level and Slot for variables,
    // Routine for routines.
    enum TKind { sType, sConst, sVar, sRoutine } Kind = sVar;
    const TPSType* Type = nullptr;
    TPSValue Value;  // constants
    int Level = 0;   // 0: global
    // Index into Prog->Globals at level 0, otherwise into the SlotTypes of the routine that holds
    // the variable.
    int Slot = 0;
    bool ByRef = false;  // var parameters
    TPSRoutine* Routine = nullptr;
};

struct TScope {
    // Keyed by the upper-case name, which makes lookups ignore case.
    std::map<std::string, TSym> Names;
    // Not necessarily the position in Scopes: an exception handler opens a scope with the level of
    // the routine around it.
    int Level = 0;
    TPSRoutine* Routine = nullptr;  // nullptr for the program level
};

// Parsed "[...]" before its use says whether it is a set or an array.
struct BracketExpr : TPSExpr {
    std::vector<SetElem> Elems;
    // Has to be replaced by a set or an array before the expression is evaluated; Fold leaves it
    // alone for that reason.
    TPSValue Eval(TPSRunCtx&) override { PSRaise(erInternalError, "Unresolved constructor", Pos); }
};

// A designator that is not a plain value yet: a property, a character of a
// string, or the result of the function being compiled.
struct TDesig {
    // May be empty when the designator is one of the special forms below, so those are tested
    // before it is used.
    TPSExprPtr E;
    // If set, the designator is a property, with Self as its object and PropIdx as its index
    // values.
    const TPSPropertyDecl* Prop = nullptr;
    TPSExprPtr Self;
    std::vector<TPSExprPtr> PropIdx;
    bool StrChar = false;
    // Used when StrChar is set: the string expression and the position of the character in it.
    TPSExprPtr Str, Idx;
    // Lets ParseAssignOrCall accept the designator as a statement of its own.
    bool IsCall = false;
    const TPSType* TypeRef = nullptr;  // a bare type name (for casts, High, Low...)
    int Pos = 0;
};

class TIntrinsicCall;

class TParser {
public:
    // Text is kept by reference, so the string passed in has to outlive the parser; a temporary
    // would be gone by the time ParseProgram reads it.
    TParser(const std::string& text, TPSEnv* env) : Text(text), Env(env), S(PSStdTypesRaw()) {}

    // --- whole program ---
    std::shared_ptr<TPSProgram> ParseProgram(const std::function<bool(const std::string&)>& uses);
    // --- headers ---
    void ParseRoutineHeaderText(const std::string& header, std::string& name, TPSSignature& sig,
                                bool& isConstructor, bool allowConstructor);
    void ParsePropertyText(const std::string& header, TPSPropertyDecl& p, bool& isDefault);
    const TPSType* ParseTypeText(const std::string& name, const std::string& decl);

    // While this is nullptr, new types go to the environment, which is the mode for header texts.
    // Helpers that hand out slots or table indexes dereference it and need a program.
    TPSProgram* Prog = nullptr;

private:
    friend class TIntrinsicCall;  // the built-in routines' checks use the type rules
    const std::string& Text;
    TPSEnv* Env;
    const TPSStdTypes& S;
    std::vector<TPSToken> Toks;
    // Index of the current token in Toks. Parsing moves it forward; Tokenize sets it back to 0.
    size_t P = 0;
    // Innermost scope last. An empty list means that a host text is being parsed, which changes
    // where Declare writes.
    std::vector<TScope> Scopes;
    // Maps the upper-case name of a host variable to its slot in Prog->Globals.
    std::map<std::string, int> HostVarSlots;
    int LoopDepth = 0;
    // Lowest stack address parsing may reach; 0 until GuardStack first works it out.
    uintptr_t StackLow = 0;

    // ---- tokens ----
    const TPSToken& Tok() const { return Toks[P]; }
    TPSTok Kind() const { return Toks[P].Kind; }
    // Clamped to the last token, so looking past the end is harmless: with 5 tokens and P at 4,
    // Peek() gives token 4 again.
    const TPSToken& Peek(size_t k = 1) const { return Toks[std::min(P + k, Toks.size() - 1)]; }
    bool Is(TPSTok k) const { return Kind() == k; }
    // The word has to be passed in upper case, since it is compared with the token's upper-case
    // form.
    bool IsWord(const char* upper) const { return Kind() == TPSTok::Ident && Tok().Upper == upper; }
    bool Accept(TPSTok k) {
        if (Is(k)) {
            ++P;
            return true;
        }
        return false;
    }
    void Expect(TPSTok k) {
        if (!Accept(k))
            Fail(std::string(PSTokName(k)) + " expected but " + Describe(Tok()) + " found",
                 Tok().Pos);
    }
    static std::string Describe(const TPSToken& t) {
        if (t.Kind == TPSTok::Ident) return "'" + t.Text + "'";
        return PSTokName(t.Kind);
    }
    // Returns the spelling as written, for messages and declared names; callers convert it with
    // PSUpper before a lookup.
    std::string ExpectIdent() {
        if (!Is(TPSTok::Ident))
            Fail("Identifier expected but " + Describe(Tok()) + " found", Tok().Pos);
        return Toks[P++].Text;
    }
    // Turns lexer errors into TCompileError, so callers have one type to catch. Scopes and the
    // program are not reset.
    void Tokenize(const std::string& text) {
        try {
            Toks = PSTokenize(text);
        } catch (const TPSLexError& e) {
            Fail(e.Message, e.Pos);
        }
        P = 0;
    }
    // The limit lies 512 KB, or 524288 bytes, above the low end of the thread's stack. It is
    // worked out once, so a parser has to stay on the thread where it began.
    void GuardStack(int pos) {
        // deep nesting ends in a message while room is left to report it
        if (!StackLow) StackLow = PSThreadStackLow() + 512 * 1024;
        // The address of a local stands in for the current stack pointer; the comparison relies on
        // a stack that grows downwards.
        char probe;
        if (reinterpret_cast<uintptr_t>(&probe) < StackLow)
            Fail("Expression nested too deeply", pos);
    }

    // ---- names ----
    struct TFound {
        // Points into the scope's map, so it must not be used after that scope has been popped.
        const TSym* Script = nullptr;
        const TPSEnv::TSymbol* Host = nullptr;
        int ScopeIndex = -1;
    };
    TFound Lookup(const std::string& upper) const {
        TFound f;
        // Goes from the innermost scope outwards, so inner names hide outer ones and script names
        // hide those of the host.
        for (int k = static_cast<int>(Scopes.size()) - 1; k >= 0; --k) {
            auto it = Scopes[static_cast<size_t>(k)].Names.find(upper);
            if (it != Scopes[static_cast<size_t>(k)].Names.end()) {
                f.Script = &it->second;
                f.ScopeIndex = k;
                return f;
            }
        }
        f.Host = Env->Find(upper);
        return f;
    }
    // Duplicates are refused within the innermost scope only; a local may reuse the name of a
    // global.
    void Declare(const std::string& name, TSym sym, int pos) {
        std::string u = PSUpper(name);
        if (Scopes.empty()) {
            // type texts declared by the host: enumeration names become host constants
            TPSEnv::TSymbol hs;
            if (sym.Kind == TSym::sConst) {
                hs.Kind = TPSEnv::TSymbol::skConst;
                hs.Type = sym.Type;
                hs.Value = sym.Value;
            } else {
                Fail("Cannot declare '" + name + "' here", pos);
            }
            // Looks at this environment alone, not at its parents, so a name from a parent can be
            // hidden.
            if (Env->Names.count(u)) Fail("Duplicate identifier '" + name + "'", pos);
            Env->Names[u] = hs;
            return;
        }
        auto& names = Scopes.back().Names;
        if (names.count(u)) Fail("Duplicate identifier '" + name + "'", pos);
        names[u] = std::move(sym);
    }
    int CurLevel() const { return Scopes.empty() ? 0 : Scopes.back().Level; }
    TPSRoutine* CurRoutine() const { return Scopes.empty() ? nullptr : Scopes.back().Routine; }

    // The program or the environment owns the new type. Program types are held through unique_ptr,
    // so the raw pointers handed out stay valid while the list grows.
    TPSType* NewType(B bt, const std::string& name = {}) {
        if (Prog) {
            auto t = std::make_unique<TPSType>();
            t->bt = bt;
            t->Name = name;
            Prog->Types.push_back(std::move(t));
            return Prog->Types.back().get();
        }
        return Env->NewType(bt, name);
    }

    // Allocates storage for a variable in the current routine or the globals.
    TSym NewVar(const TPSType* t) {
        TSym v;
        v.Kind = TSym::sVar;
        v.Type = t;
        v.Level = CurLevel();
        if (v.Level == 0) {
            // The size before the push is the new index: with 3 globals present, the variable gets
            // slot 3. The entry has no name, as scripts reach it through the TSym.
            v.Slot = static_cast<int>(Prog->Globals.size());
            Prog->Globals.push_back({"", "", t, false});
        } else {
            TPSRoutine* r = CurRoutine();
            v.Slot = static_cast<int>(r->SlotTypes.size());
            r->SlotTypes.push_back(t);
        }
        return v;
    }

    // ---- types ----
    const TPSType* ParseType(const std::string& name = {});
    const TPSType* ParseArrayType(const std::string& name, int pos);
    const TPSType* TypeByName(const std::string& ident, int pos) {
        // A script name that isn't a type still hides a host type of the same name, because Lookup
        // stops at the first match; the result is then "Unknown type".
        TFound f = Lookup(PSUpper(ident));
        if (f.Script && f.Script->Kind == TSym::sType) return f.Script->Type;
        if (f.Host && f.Host->Kind == TPSEnv::TSymbol::skType) return f.Host->Type;
        Fail("Unknown type '" + ident + "'", pos);
    }
    int64_t ConstInt(TPSExprPtr e) {
        if (!PSIsOrdinal(e->T->bt)) Fail("Ordinal constant expected", e->Pos);
        return ConstValue(e).i;
    }
    TPSValue ConstValue(TPSExprPtr& e) {
        if (!e->IsConst) Fail("Constant expression expected", e->Pos);
        // Evaluated in a fresh context, with no running program behind it. A runtime error raised
        // here is reported as a compile error at the expression.
        TPSRunCtx ctx;
        try {
            return e->Eval(ctx);
        } catch (const TPSRuntimeError& err) {
            Fail(err.Message, e->Pos);
        }
    }

    // ---- expressions ----
    TPSExprPtr ParseExpr();
    TPSExprPtr ParseSimple();
    TPSExprPtr ParseTerm();
    TPSExprPtr ParseFactor();
    TPSExprPtr MakeBinary(Op op, TPSExprPtr a, TPSExprPtr b, int pos);
    TPSExprPtr Fold(TPSExprPtr e) {
        // Sets stay as expressions, and a BracketExpr can't be evaluated at all, so both are
        // returned unfolded.
        if (e->IsConst && !dynamic_cast<BracketExpr*>(e.get()) && e->T->bt != B::Set) {
            const TPSType* t = e->T;
            int pos = e->Pos;
            TPSValue v = ConstValue(e);
            return Const(std::move(v), t, pos);
        }
        return e;
    }
    TPSExprPtr Coerce(TPSExprPtr e, const TPSType* to, int pos);
    bool Compatible(const TPSType* from, const TPSType* to) const;
    TPSExprPtr BracketToSet(TPSExprPtr e, const TPSType* setType);
    TDesig ParseDesignator();
    TPSExprPtr ToValue(TDesig d);
    TPSExprPtr ParseValue() { return ToValue(ParseDesignator()); }
    void ParseSelectors(TDesig& d);
    std::vector<TPSExprPtr> ParseArgs(const TPSSignature& sig, const std::string& what,
                                      bool required);
    TPSExprPtr ParseIntrinsic(int id, const std::string& name, int pos);
    TPSExprPtr CallRoutine(TPSRoutine* r, int scopeLevel, int pos);
    TPSExprPtr AddrOf(TPSExprPtr e, const TPSParam& p);
    // Finds the declaration by address or appends it, so repeated uses share an index: first one
    // gives 0, another 1, the first again 0. Entries must not be removed or reordered, since nodes
    // already built may hold their indexes.
    int ExternalIndex(const TPSExternalDecl* d) {
        auto& v = Prog->Externals;
        auto it = std::find(v.begin(), v.end(), d);
        if (it != v.end()) return static_cast<int>(it - v.begin());
        v.push_back(d);
        return static_cast<int>(v.size() - 1);
    }
    int MethodIndex(const TPSMethodDecl* m) {
        auto& v = Prog->Methods;
        auto it = std::find(v.begin(), v.end(), m);
        if (it != v.end()) return static_cast<int>(it - v.begin());
        v.push_back(m);
        return static_cast<int>(v.size() - 1);
    }
    // ParseAssignOrCall stores this index in the property assignments it builds.
    int PropIndex(const TPSPropertyDecl* p) {
        auto& v = Prog->Properties;
        auto it = std::find(v.begin(), v.end(), p);
        if (it != v.end()) return static_cast<int>(it - v.begin());
        v.push_back(p);
        return static_cast<int>(v.size() - 1);
    }

    // ---- statements and declarations ----
    TPSStmtPtr ParseStatement();
    std::vector<TPSStmtPtr> ParseStatementList(std::initializer_list<TPSTok> enders);
    TPSStmtPtr ParseCompound();
    TPSStmtPtr ParseIf();
    TPSStmtPtr ParseWhile();
    TPSStmtPtr ParseRepeat();
    TPSStmtPtr ParseFor();
    TPSStmtPtr ParseCase();
    TPSStmtPtr ParseTry();
    TPSStmtPtr ParseRaise();
    TPSStmtPtr ParseAssignOrCall();
    void ParseDeclarations();
    // "a, b, c": the names with their positions.
    std::vector<std::pair<std::string, int>> ParseIdentList();
    void ParseVarSection();
    void ParseConstSection();
    void ParseTypeSection();
    void ParseRoutine(bool isFunction);
    void ParseParams(TPSSignature& sig);
    void FinishRoutine(TPSRoutine* r);

    // Initial values wait here as statements until the block they belong to is parsed;
    // ParseProgram puts the global ones in front of the main block.
    std::vector<TPSStmtPtr> PendingGlobalInits, PendingLocalInits;
};

}  // namespace psparse
