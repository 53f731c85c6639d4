#include "platform/script/ScriptCompiler.h"

#include <algorithm>

#include "platform/script/ScriptBuiltins.h"
#include "platform/script/ScriptLexer.h"
#include "platform/script/ScriptNodes.h"

using B = TPSBaseType;
using namespace psnodes;

// ---------------------------------------------------------------------------
// Environment and messages
// ---------------------------------------------------------------------------

const TPSEnv::TSymbol* TPSEnv::Find(const std::string& upper) const {
    for (const TPSEnv* e = this; e; e = e->Parent.get()) {
        auto it = e->Names.find(upper);
        if (it != e->Names.end()) return &it->second;
    }
    return nullptr;
}

TPSType* TPSEnv::NewType(TPSBaseType bt, const std::string& name) {
    auto t = std::make_unique<TPSType>();
    t->bt = bt;
    t->Name = name;
    Types.push_back(std::move(t));
    return Types.back().get();
}

void PSPosToRowCol(const std::string& text, int pos, int& row, int& col) {
    row = 1;
    col = 1;
    if (pos < 0) return;
    size_t end = std::min(static_cast<size_t>(pos), text.size());
    for (size_t k = 0; k < end; ++k) {
        if (text[k] == '\n') {
            ++row;
            col = 1;
        } else {
            ++col;
        }
    }
}

std::string TPSCompilerMessage::MessageToString() const {
    const char* k = Kind == Error ? "Error" : Kind == Warning ? "Warning" : "Hint";
    return std::string("[") + k + "] (" + std::to_string(Row) + ":" + std::to_string(Col) +
           "): " + Text;
}

namespace {

struct TCompileError {
    std::string Message;
    int Pos;
};

[[noreturn]] void Fail(const std::string& msg, int pos) {
    throw TCompileError{msg, pos};
}

constexpr int64_t kMaxStaticElements = 1000000;

// Names declared by the script itself, one scope per routine level.
struct TSym {
    enum TKind { sType, sConst, sVar, sRoutine } Kind = sVar;
    const TPSType* Type = nullptr;
    TPSValue Value;  // constants
    int Level = 0;   // 0: global
    int Slot = 0;
    bool ByRef = false;  // var parameters
    TPSRoutine* Routine = nullptr;
};

struct TScope {
    std::map<std::string, TSym> Names;
    int Level = 0;
    TPSRoutine* Routine = nullptr;  // nullptr for the program level
};

// Parsed "[...]" before its use says whether it is a set or an array.
struct BracketExpr : TPSExpr {
    std::vector<SetElem> Elems;
    TPSValue Eval(TPSRunCtx&) override { PSRaise(erInternalError, "Unresolved constructor", Pos); }
};

// A designator that is not a plain value yet: a property, a character of a
// string, or the result of the function being compiled.
struct TDesig {
    TPSExprPtr E;
    const TPSPropertyDecl* Prop = nullptr;
    TPSExprPtr Self;
    std::vector<TPSExprPtr> PropIdx;
    bool StrChar = false;
    TPSExprPtr Str, Idx;
    bool IsCall = false;
    const TPSType* TypeRef = nullptr;  // a bare type name (for casts, High, Low...)
    int Pos = 0;
};

class TParser {
public:
    TParser(const std::string& text, TPSEnv* env) : Text(text), Env(env), S(PSStdTypesRaw()) {}

    // --- whole program ---
    std::shared_ptr<TPSProgram> ParseProgram(const std::function<bool(const std::string&)>& uses);
    // --- headers ---
    void ParseRoutineHeaderText(const std::string& header, std::string& name, TPSSignature& sig,
                                bool& isConstructor, bool allowConstructor);
    void ParsePropertyText(const std::string& header, TPSPropertyDecl& p, bool& isDefault);
    const TPSType* ParseTypeText(const std::string& name, const std::string& decl);

    TPSProgram* Prog = nullptr;

private:
    const std::string& Text;
    TPSEnv* Env;
    const TPSStdTypes& S;
    std::vector<TPSToken> Toks;
    size_t P = 0;
    std::vector<TScope> Scopes;
    std::map<std::string, int> HostVarSlots;
    int LoopDepth = 0;
    uintptr_t StackLow = 0;

    // ---- tokens ----
    const TPSToken& Tok() const { return Toks[P]; }
    TPSTok Kind() const { return Toks[P].Kind; }
    const TPSToken& Peek(size_t k = 1) const { return Toks[std::min(P + k, Toks.size() - 1)]; }
    bool Is(TPSTok k) const { return Kind() == k; }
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
    std::string ExpectIdent() {
        if (!Is(TPSTok::Ident))
            Fail("Identifier expected but " + Describe(Tok()) + " found", Tok().Pos);
        return Toks[P++].Text;
    }
    void Tokenize(const std::string& text) {
        try {
            Toks = PSTokenize(text);
        } catch (const TPSLexError& e) {
            Fail(e.Message, e.Pos);
        }
        P = 0;
    }
    void GuardStack(int pos) {
        // deep nesting ends in a message while room is left to report it
        if (!StackLow) StackLow = PSThreadStackLow() + 512 * 1024;
        char probe;
        if (reinterpret_cast<uintptr_t>(&probe) < StackLow)
            Fail("Expression nested too deeply", pos);
    }

    // ---- names ----
    struct TFound {
        const TSym* Script = nullptr;
        const TPSEnv::TSymbol* Host = nullptr;
        int ScopeIndex = -1;
    };
    TFound Lookup(const std::string& upper) const {
        TFound f;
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
    const TPSType* TypeByName(const std::string& ident, int pos) {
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
    void ParseVarSection();
    void ParseConstSection();
    void ParseTypeSection();
    void ParseRoutine(bool isFunction);
    void ParseParams(TPSSignature& sig);
    void FinishRoutine(TPSRoutine* r);

    std::vector<TPSStmtPtr> PendingGlobalInits, PendingLocalInits;
};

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
        if (e->Low < 0 || e->High > 255) Fail("Set elements must lie between 0 and 255", pos);
        TPSType* t = NewType(B::Set, name);
        t->Elem = e;
        return t;
    }
    if (Accept(TPSTok::kwArray)) {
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
                    continue;
                }
            }
            TPSExprPtr lo = Fold(ParseExpr());
            Expect(TPSTok::DotDot);
            TPSExprPtr hi = Fold(ParseExpr());
            const TPSType* it = lo->T;
            int64_t l = ConstInt(std::move(lo)), h = ConstInt(std::move(hi));
            if (h < l) Fail("Array upper bound below lower bound", ipos);
            if (h - l >= kMaxStaticElements) Fail("Array too large", ipos);
            dims.push_back({l, h});
            idxTypes.push_back(it);
        } while (Accept(TPSTok::Comma));
        Expect(TPSTok::RBracket);
        Expect(TPSTok::kwOf);
        const TPSType* elem = ParseType();
        // every element is a full value: keep a static array to a size a script can use
        int64_t total = 1;
        for (size_t k = dims.size(); k-- > 0;) {
            total *= dims[k].second - dims[k].first + 1;
            if (total > kMaxStaticElements) Fail("Array too large", pos);
        }
        for (const TPSType* e = elem; e && e->bt == B::StaticArray; e = e->Elem) {
            total *= e->High - e->Low + 1;
            if (total > kMaxStaticElements) Fail("Array too large", pos);
        }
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
    if (Accept(TPSTok::kwRecord)) {
        TPSType* t = NewType(B::Record, name);
        while (!Is(TPSTok::kwEnd)) {
            std::vector<std::pair<std::string, int>> names;
            do {
                int npos = Tok().Pos;
                names.push_back({ExpectIdent(), npos});
            } while (Accept(TPSTok::Comma));
            Expect(TPSTok::Colon);
            const TPSType* ft = ParseType();
            for (auto& [n, npos] : names) {
                for (auto& f : t->Fields)
                    if (PSUpper(f.Name) == PSUpper(n))
                        Fail("Duplicate identifier '" + n + "'", npos);
                t->Fields.push_back({n, ft});
            }
            if (!Accept(TPSTok::Semicolon)) break;
        }
        Expect(TPSTok::kwEnd);
        return t;
    }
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
    const TPSType* bt = lo->T;
    if (!PSIsOrdinal(bt->bt)) Fail("Ordinal constant expected", pos);
    int64_t l = ConstInt(std::move(lo)), h = ConstInt(std::move(hi));
    TPSType* t = NewType(bt->bt == B::Enum ? B::Enum : bt->bt, name);
    if (bt->bt == B::Enum) t->EnumNames = bt->EnumNames;
    t->Low = l;
    t->High = h;
    return t;
}

// ---------------------------------------------------------------------------
// Type rules
// ---------------------------------------------------------------------------

const TPSType* IntResult(const TPSType* a, const TPSType* b, const TPSStdTypes& S) {
    if (a->bt == B::U32 && b->bt == B::U32) return S.Cardinal;
    if (a->bt == B::S64 || b->bt == B::S64 || a->bt == B::U32 || b->bt == B::U32) return S.Int64;
    return S.Integer;
}

bool TParser::Compatible(const TPSType* from, const TPSType* to) const {
    if (from == to) return true;
    B f = from->bt, t = to->bt;
    if (PSIsInteger(t) && PSIsInteger(f)) return true;
    if (t == B::Float && (PSIsInteger(f) || f == B::Float)) return true;
    if ((t == B::String || t == B::WString) && PSIsStringLike(f)) return true;
    if (t == B::Char && (f == B::Char || f == B::WChar)) return true;
    if (t == B::WChar && (f == B::Char || f == B::WChar)) return true;
    if (t == B::Bool && f == B::Bool) return true;
    if (t == B::Enum && f == B::Enum) return from->EnumNames == to->EnumNames;
    if (t == B::Class && f == B::Nil) return true;
    if (t == B::Class && f == B::Class) return from->Class->InheritsFrom(to->Class);
    if (t == B::Set && f == B::Set) {
        if (!from->Elem || !to->Elem) return true;
        B fe = from->Elem->bt, te = to->Elem->bt;
        if (fe == B::Enum || te == B::Enum)
            return fe == te && from->Elem->EnumNames == to->Elem->EnumNames;
        return (PSIsInteger(fe) && PSIsInteger(te)) || fe == te;
    }
    if (t == B::DynArray && f == B::DynArray)
        return from->Elem == to->Elem ||
               (Compatible(from->Elem, to->Elem) && from->Elem->bt == to->Elem->bt);
    if (t == B::DynArray && f == B::Nil) return true;
    if (t == B::ArrayOfConst && (f == B::ArrayOfConst)) return true;
    return false;
}

TPSExprPtr TParser::BracketToSet(TPSExprPtr e, const TPSType* setType) {
    auto* b = static_cast<BracketExpr*>(e.get());
    const TPSType* elemType = setType ? setType->Elem : nullptr;
    for (auto& el : b->Elems) {
        if (!PSIsOrdinal(el.Lo->T->bt) && !(el.Lo->T->bt == B::String && el.Lo->IsConst))
            Fail("Set elements must be ordinal", el.Lo->Pos);
        if (!elemType) elemType = el.Lo->T->bt == B::String ? S.Char : el.Lo->T;
        el.Lo = Coerce(std::move(el.Lo), elemType, b->Pos);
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

TPSExprPtr TParser::Coerce(TPSExprPtr e, const TPSType* to, int pos) {
    if (e->T == to) return e;
    if (auto* b = dynamic_cast<BracketExpr*>(e.get())) {
        if (to->bt == B::Set) return BracketToSet(std::move(e), to);
        if (to->bt == B::ArrayOfConst || to->bt == B::DynArray) {
            std::vector<TPSExprPtr> items;
            for (auto& el : b->Elems) {
                if (el.Hi) Fail("Ranges are not allowed in an array", el.Lo->Pos);
                if (to->bt == B::DynArray) {
                    items.push_back(Coerce(std::move(el.Lo), to->Elem, pos));
                } else {
                    TPSExprPtr x = std::move(el.Lo);
                    if (x->T->bt == B::WChar) x = Convert(std::move(x), S.WideString);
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
    if (e->T->bt == to->bt && to->bt != B::Float && !PSIsInteger(to->bt) && to->bt != B::Class) {
        // same representation: no conversion node needed
        return e;
    }
    if (to->bt == B::Class || to->bt == B::Set || to->bt == B::DynArray) {
        if (e->T->bt == B::Nil) return Convert(std::move(e), to);
        return e;
    }
    return Fold(Convert(std::move(e), to));
}

TPSExprPtr TParser::MakeBinary(Op op, TPSExprPtr a, TPSExprPtr b, int pos) {
    // set constructors take their type from the other side
    if (dynamic_cast<BracketExpr*>(a.get()))
        a = BracketToSet(std::move(a), b->T->bt == B::Set ? b->T : nullptr);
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
            if (op == Op::Add && PSIsStringLike(x) && PSIsStringLike(y)) {
                const TPSType* t =
                    (x == B::WString || x == B::WChar || y == B::WString || y == B::WChar)
                        ? S.WideString
                        : S.String;
                return Fold(
                    Binary(op, Coerce(std::move(a), t, pos), Coerce(std::move(b), t, pos), t, pos));
            }
            if (x == B::Set && y == B::Set && Compatible(tb, ta))
                return Binary(op, std::move(a), std::move(b), ta, pos);
            return mismatch();
        }
        case Op::Div:
            if (numA && numB)
                return Fold(Binary(op, Coerce(std::move(a), S.Double, pos),
                                   Coerce(std::move(b), S.Double, pos), S.Double, pos));
            return mismatch();
        case Op::IntDiv:
        case Op::Mod:
        case Op::Shl:
        case Op::Shr:
            if (PSIsInteger(x) && PSIsInteger(y)) {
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
            if (common) {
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
    GuardStack(Tok().Pos);
    TPSExprPtr a = ParseSimple();
    while (true) {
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

TPSExprPtr TParser::ParseFactor() {
    GuardStack(Tok().Pos);
    const TPSToken& t = Tok();
    int pos = t.Pos;
    switch (t.Kind) {
        case TPSTok::Integer: {
            ++P;
            int64_t v = t.IntValue;
            const TPSType* ty = (v >= INT32_MIN && v <= INT32_MAX) ? S.Integer : S.Int64;
            return Const(TPSValue::Int(v), ty, pos);
        }
        case TPSTok::Float:
            ++P;
            return Const(TPSValue::Float(t.FloatValue), S.Double, pos);
        case TPSTok::String: {
            ++P;
            if (t.IsWide) {
                if (t.WideText.size() == 1)
                    return Const(TPSValue::Int(t.WideText[0]), S.WideChar, pos);
                return Const(TPSValue::Wide(t.WideText), S.WideString, pos);
            }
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
            const TPSType* ty = a->T->bt == B::Float                         ? S.Double
                                : (a->T->bt == B::S64 || a->T->bt == B::U32) ? S.Int64
                                                                             : S.Integer;
            return Fold(Unary(Op::Neg, Coerce(std::move(a), ty, pos), ty, pos));
        }
        case TPSTok::LBracket: {
            ++P;
            auto b = std::make_unique<BracketExpr>();
            b->Pos = pos;
            b->T = S.Bracket;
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

std::vector<TPSExprPtr> TParser::ParseArgs(const TPSSignature& sig, const std::string& what,
                                           bool required) {
    std::vector<TPSExprPtr> args;
    int pos = Tok().Pos;
    if (Accept(TPSTok::LParen)) {
        if (!Is(TPSTok::RParen)) {
            do {
                size_t k = args.size();
                if (k >= sig.Params.size())
                    Fail("Invalid number of parameters for '" + what + "'", Tok().Pos);
                const TPSParam& p = sig.Params[k];
                int apos = Tok().Pos;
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

TPSExprPtr TParser::ToValue(TDesig d) {
    if (d.TypeRef)
        Fail("Expression expected but type '" + PSTypeName(d.TypeRef) + "' found", d.Pos);
    if (d.Prop) {
        if (!d.Prop->CanRead) Fail("Property '" + d.Prop->Name + "' cannot be read", d.Pos);
        return PropGet(PropIndex(d.Prop), d.Prop, std::move(d.Self), std::move(d.PropIdx), d.Pos);
    }
    if (d.StrChar) {
        const TPSType* ct = d.Str->T->bt == B::WString ? S.WideChar : S.Char;
        return StrIndex(std::move(d.Str), std::move(d.Idx), ct, d.Pos);
    }
    if (!d.E->T) Fail("Procedure has no value", d.Pos);
    return std::move(d.E);
}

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
            d.TypeRef = nullptr;
            B from = e->T->bt;
            if (t->bt == B::Class) {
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
            for (size_t k = 0; k < ctors.size(); ++k)
                if (ctors[k].first == t->Class && ctors[k].second == m) idx = static_cast<int>(k);
            if (idx < 0) {
                ctors.push_back({t->Class, m});
                idx = static_cast<int>(ctors.size() - 1);
            }
            d.TypeRef = nullptr;
            d.E = Construct(idx, m, t->Class, std::move(args), t, mpos);
            d.IsCall = true;
        } else {
            return d;
        }
    }
    ParseSelectors(d);
    return d;
}

void TParser::ParseSelectors(TDesig& d) {
    while (true) {
        int pos = Tok().Pos;
        if (Is(TPSTok::Dot)) {
            ++P;
            int npos = Tok().Pos;
            std::string member = ExpectIdent();
            std::string mu = PSUpper(member);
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
            if (mu == "FREE" || mu == "DESTROY") {
                std::vector<TPSExprPtr> args;
                args.push_back(std::move(base));
                if (Accept(TPSTok::LParen)) Expect(TPSTok::RParen);
                d.E = Intrinsic(piFreeObject, std::move(args), nullptr, npos);
                d.IsCall = true;
                continue;
            }
            if (mu == "CLASSNAME" && !cls->FindMethod(mu)) {
                std::vector<TPSExprPtr> args;
                args.push_back(std::move(base));
                if (Accept(TPSTok::LParen)) Expect(TPSTok::RParen);
                d.E = Intrinsic(piClassName, std::move(args), S.String, npos);
                continue;
            }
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
                if (bt->bt == B::String || bt->bt == B::WString) {
                    int ipos = Tok().Pos;
                    d.StrChar = true;
                    d.Str = std::move(base);
                    d.Idx = Coerce(ParseExpr(), S.Int64, ipos);
                } else if (bt->bt == B::StaticArray || bt->bt == B::DynArray) {
                    int ipos = Tok().Pos;
                    TPSExprPtr idx = ParseExpr();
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
                    TPSPropertyDecl* p = bt->Class->FindDefaultProperty();
                    if (!p) Fail(bt->Class->Name + " has no default property", pos);
                    d.Prop = p;
                    d.Self = std::move(base);
                    for (size_t k = 0; k < p->Index.size(); ++k) {
                        if (k) Expect(TPSTok::Comma);
                        int apos = Tok().Pos;
                        d.PropIdx.push_back(Coerce(ParseExpr(), p->Index[k].Type, apos));
                    }
                    Expect(TPSTok::RBracket);
                    break;
                } else {
                    Fail("Array, string or object expected before '['", pos);
                }
                if (!Accept(TPSTok::Comma)) break;
            }
            if (!d.Prop) Expect(TPSTok::RBracket);
            continue;
        }
        if (Is(TPSTok::Caret)) Fail("Pointers are not supported", pos);
        return;
    }
}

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

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

std::vector<TPSStmtPtr> TParser::ParseStatementList(std::initializer_list<TPSTok> enders) {
    std::vector<TPSStmtPtr> list;
    while (true) {
        bool end = false;
        for (TPSTok e : enders) end = end || Is(e);
        if (end) break;
        TPSStmtPtr s = ParseStatement();
        if (s) list.push_back(std::move(s));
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
            bool brk = Is(TPSTok::kwBreak);
            ++P;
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
            for (int k = static_cast<int>(Scopes.size()) - 1; k >= 1; --k) {
                if (Scopes[static_cast<size_t>(k)].Routine == r && r->ResultSlot >= 0) {
                    P += 2;
                    TPSExprPtr target = LocalVar(CurLevel() - Scopes[static_cast<size_t>(k)].Level,
                                                 r->ResultSlot, false, r->Sig.Result, pos);
                    int vpos = Tok().Pos;
                    return Assign(std::move(target), Coerce(ParseExpr(), r->Sig.Result, vpos), pos);
                }
            }
        }
    }
    TDesig d;
    if (Is(TPSTok::LParen)) {
        d.E = ParseFactor();
        d.Pos = pos;
    } else {
        d = ParseDesignator();
    }
    if (Accept(TPSTok::Assign)) {
        int vpos = Tok().Pos;
        TPSExprPtr value = ParseExpr();
        if (d.Prop) {
            if (!d.Prop->CanWrite) Fail("Property '" + d.Prop->Name + "' is read-only", d.Pos);
            value = Coerce(std::move(value), d.Prop->Type, vpos);
            return PropSet(PropIndex(d.Prop), d.Prop, std::move(d.Self), std::move(d.PropIdx),
                           std::move(value), pos);
        }
        if (d.StrChar) {
            const TPSType* ct = d.Str->T->bt == B::WString ? S.WideChar : S.Char;
            if (!d.Str->IsLValue()) Fail("Variable expected", pos);
            return AssignStrChar(std::move(d.Str), std::move(d.Idx),
                                 Coerce(std::move(value), ct, vpos), pos);
        }
        if (d.TypeRef || !d.E || !d.E->IsLValue()) Fail("Cannot assign to this expression", pos);
        const TPSType* t = d.E->T;
        return Assign(std::move(d.E), Coerce(std::move(value), t, vpos), pos);
    }
    if (!d.IsCall || !d.E) Fail("Statement expected: a call or an assignment", pos);
    return ExprStmt(std::move(d.E));
}

TPSStmtPtr TParser::ParseIf() {
    int pos = Tok().Pos;
    Expect(TPSTok::kwIf);
    int cpos = Tok().Pos;
    TPSExprPtr cond = ParseExpr();
    if (cond->T->bt != B::Bool) Fail("Type mismatch: Boolean expression expected", cpos);
    Expect(TPSTok::kwThen);
    TPSStmtPtr then = ParseStatement();
    TPSStmtPtr els;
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
    if (d.Prop || d.StrChar || d.TypeRef || !d.E->IsLValue() || !PSIsOrdinal(d.E->T->bt))
        Fail("Ordinal variable expected as the loop counter", vpos);
    TPSExprPtr var = std::move(d.E);
    Expect(TPSTok::Assign);
    int fpos = Tok().Pos;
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
    bool isString = st->bt == B::String || st->bt == B::WString;
    if (!isString && !PSIsOrdinal(st->bt)) Fail("Ordinal or string expression expected", spos);
    Expect(TPSTok::kwOf);
    std::vector<CaseBranch> branches;
    TPSStmtPtr els;
    while (!Is(TPSTok::kwEnd)) {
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
        if (!b.Body) b.Body = Block({}, Tok().Pos);
        branches.push_back(std::move(b));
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
                h.VarSlot = v.Slot;
                h.VarGlobal = v.Level == 0;
                h.VarHops = 0;
                TScope sc;
                sc.Level = CurLevel();
                sc.Routine = CurRoutine();
                sc.Names[PSUpper(varName)] = v;
                Scopes.push_back(std::move(sc));
            }
            h.Body = ParseStatement();
            if (scoped) Scopes.pop_back();
            handlers.push_back(std::move(h));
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
    if (Is(TPSTok::Semicolon) || Is(TPSTok::kwEnd) || Is(TPSTok::kwElse) || Is(TPSTok::kwUntil) ||
        Is(TPSTok::kwExcept) || Is(TPSTok::kwFinally))
        return Raise(nullptr, pos);
    int epos = Tok().Pos;
    TPSExprPtr e = ParseExpr();
    if (e->T->bt != B::Class || !e->T->Class->IsException) Fail("Exception object expected", epos);
    return Raise(std::move(e), pos);
}

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

void TParser::ParseDeclarations() {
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

void TParser::ParseVarSection() {
    while (Is(TPSTok::Ident)) {
        std::vector<std::pair<std::string, int>> names;
        do {
            int npos = Tok().Pos;
            names.push_back({ExpectIdent(), npos});
        } while (Accept(TPSTok::Comma));
        Expect(TPSTok::Colon);
        const TPSType* t = ParseType();
        TPSExprPtr init;
        if (Accept(TPSTok::Equal)) {
            if (names.size() != 1) Fail("Only one variable can be initialised", Tok().Pos);
            int ipos = Tok().Pos;
            init = Coerce(ParseExpr(), t, ipos);
            if (!init->IsConst) Fail("Constant expression expected", ipos);
        }
        Expect(TPSTok::Semicolon);
        for (auto& [n, npos] : names) {
            TSym v = NewVar(t);
            if (v.Level == 0) {
                Prog->Globals[static_cast<size_t>(v.Slot)].Name = n;
                Prog->Globals[static_cast<size_t>(v.Slot)].Upper = PSUpper(n);
            }
            if (init) {
                // initialised variables: assigned where the block starts
                TPSExprPtr target =
                    v.Level == 0 ? GlobalVar(v.Slot, t, npos) : LocalVar(0, v.Slot, false, t, npos);
                TPSRoutine* r = CurRoutine();
                if (r) {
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
                PendingLocalInits.push_back(Assign(std::move(target), std::move(init), npos));
            }
            Declare(n, v, npos);
            continue;
        }
        Expect(TPSTok::Equal);
        TPSExprPtr e = ParseExpr();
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
        const TPSType* t = ParseType(n);
        Expect(TPSTok::Semicolon);
        TSym s;
        s.Kind = TSym::sType;
        s.Type = t;
        Declare(n, s, npos);
    }
}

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

void TParser::FinishRoutine(TPSRoutine* r) {
    r->SlotDefaults.resize(r->SlotTypes.size());
    for (size_t k = r->Sig.Params.size(); k < r->SlotTypes.size(); ++k)
        if (r->SlotDefaults[k].i == 0 && !r->SlotDefaults[k].h && r->SlotDefaults[k].s.empty() &&
            r->SlotDefaults[k].w.empty())
            r->SlotDefaults[k] = PSDefaultValue(r->SlotTypes[k]);
}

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
    auto& names = Scopes.back().Names;
    auto it = names.find(upper);
    if (it != names.end()) {
        if (it->second.Kind != TSym::sRoutine || it->second.Routine->Defined)
            Fail("Duplicate identifier '" + name + "'", pos);
        r = it->second.Routine;
        // the body may repeat the forward header or leave the parameters out
        if (!sig.Params.empty() || sig.Result) {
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
    r->SlotTypes.clear();
    for (size_t k = 0; k < r->Sig.Params.size(); ++k) {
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
    auto savedLocalInits = std::move(PendingLocalInits);
    PendingLocalInits.clear();
    int savedLoop = LoopDepth;
    LoopDepth = 0;
    ParseDeclarations();
    int bpos = Tok().Pos;
    TPSStmtPtr body = ParseCompound();
    LoopDepth = savedLoop;
    Expect(TPSTok::Semicolon);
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
// Program and header texts
// ---------------------------------------------------------------------------

std::shared_ptr<TPSProgram> TParser::ParseProgram(
    const std::function<bool(const std::string&)>& uses) {
    Tokenize(Text);
    auto prog = std::make_shared<TPSProgram>();
    Prog = prog.get();
    if (Accept(TPSTok::kwProgram)) {
        ExpectIdent();
        Expect(TPSTok::Semicolon);
    }
    if (Accept(TPSTok::kwUses)) {
        do {
            int upos = Tok().Pos;
            std::string unit = PSUpper(ExpectIdent());
            if (unit != "SYSTEM" && !uses(unit))
                Fail("Unknown unit '" + Toks[P - 1].Text + "'", upos);
        } while (Accept(TPSTok::Comma));
        Expect(TPSTok::Semicolon);
    }
    // host variables come first among the globals, outermost declarations first
    std::vector<const TPSEnv*> chain;
    for (const TPSEnv* e = Env; e; e = e->Parent.get()) chain.push_back(e);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (auto& v : (*it)->Variables) {
            int slot = static_cast<int>(Prog->Globals.size());
            Prog->Globals.push_back({v.Name, PSUpper(v.Name), v.Type, true});
            HostVarSlots[PSUpper(v.Name)] = slot;
        }
    TScope global;
    global.Level = 0;
    Scopes.push_back(std::move(global));
    ParseDeclarations();
    int pos = Tok().Pos;
    if (!Is(TPSTok::kwBegin)) Fail("'BEGIN' expected but " + Describe(Tok()) + " found", pos);
    TPSStmtPtr main = ParseCompound();
    Expect(TPSTok::Dot);
    for (auto& [n, s] : Scopes.front().Names)
        if (s.Kind == TSym::sRoutine && !s.Routine->Defined)
            Fail("Unsatisfied forward declaration '" + s.Routine->Name + "'", s.Routine->Pos);
    for (auto& r : Prog->Routines)
        if (!r->Defined) Fail("Unsatisfied forward declaration '" + r->Name + "'", r->Pos);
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
    if (isFunction) {
        Expect(TPSTok::Colon);
        int tpos = Tok().Pos;
        sig.Result = TypeByName(ExpectIdent(), tpos);
    }
    // trailing directives ("overload;", "virtual;"...) mean nothing here
    while (Accept(TPSTok::Semicolon) || Accept(TPSTok::Ident)) {}
    if (!Is(TPSTok::Eof)) Fail("Unexpected " + Describe(Tok()), Tok().Pos);
}

void TParser::ParsePropertyText(const std::string& header, TPSPropertyDecl& p, bool& isDefault) {
    Tokenize(header);
    Accept(TPSTok::kwProperty);
    p.Name = ExpectIdent();
    if (Accept(TPSTok::LBracket)) {
        do {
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
    if (!r && !w) r = w = true;
    p.CanRead = r;
    p.CanWrite = w;
    if (isDefault && p.Index.empty()) Fail("A default property needs an index", 0);
}

const TPSType* TParser::ParseTypeText(const std::string& name, const std::string& decl) {
    Tokenize(decl);
    const TPSType* t = ParseType(name);
    Accept(TPSTok::Semicolon);
    if (!Is(TPSTok::Eof)) Fail("Unexpected " + Describe(Tok()), Tok().Pos);
    return t;
}

}  // namespace

// ---------------------------------------------------------------------------
// TPSCompiler
// ---------------------------------------------------------------------------

TPSCompiler::TPSCompiler() {
    FHostEnv = std::make_shared<TPSEnv>();
    FHostEnv->Parent = PSBuiltinEnv();
    FEnv = FHostEnv;
}

TPSCompiler::TPSCompiler(std::shared_ptr<TPSEnv> env) : FHostEnv(std::move(env)) {
    // the parser needs the built-in types, unless these are what is being built
    if (!PSBuildingBuiltins()) PSBuiltinEnv();
    if (!FHostEnv) FHostEnv = std::make_shared<TPSEnv>();
    FEnv = FHostEnv;
}

TPSCompiler::~TPSCompiler() = default;

void TPSCompiler::AddMessage(TPSCompilerMessage::TKind kind, const std::string& text, int pos) {
    TPSCompilerMessage m;
    m.Kind = kind;
    m.Text = text;
    m.Pos = pos;
    PSPosToRowCol(FText, pos, m.Row, m.Col);
    FMessages.push_back(std::move(m));
}

bool TPSCompiler::DeclareName(const std::string& name, TPSEnv::TSymbol sym) {
    std::string u = PSUpper(name);
    if (u.empty() || FEnv->Names.count(u)) {
        AddMessage(TPSCompilerMessage::Error, "Duplicate identifier '" + name + "'", 0);
        return false;
    }
    FEnv->Names[u] = std::move(sym);
    return true;
}

bool TPSCompiler::AddFunction(const std::string& header, TPSHandler handler) {
    auto d = std::make_unique<TPSExternalDecl>();
    bool isCtor = false;
    try {
        TParser p(header, FEnv.get());
        p.ParseRoutineHeaderText(header, d->Name, d->Sig, isCtor, false);
    } catch (const TCompileError& e) {
        AddMessage(TPSCompilerMessage::Error, "Invalid declaration '" + header + "': " + e.Message,
                   0);
        return false;
    }
    d->Handler = std::move(handler);
    TPSEnv::TSymbol s;
    s.Kind = TPSEnv::TSymbol::skExternal;
    s.External = d.get();
    if (!DeclareName(d->Name, s)) return false;
    FEnv->Externals.push_back(std::move(d));
    return true;
}

TPSClassDecl* TPSCompiler::FindClass(const std::string& name) const {
    const TPSEnv::TSymbol* s = FEnv->Find(PSUpper(name));
    if (s && s->Kind == TPSEnv::TSymbol::skType && s->Type->bt == TPSBaseType::Class)
        return s->Type->Class;
    return nullptr;
}

TPSClassDecl* TPSCompiler::AddClass(const std::string& name, const std::string& parentName) {
    TPSClassDecl* parent = nullptr;
    if (!parentName.empty()) {
        parent = FindClass(parentName);
        if (!parent) {
            AddMessage(TPSCompilerMessage::Error, "Unknown class '" + parentName + "'", 0);
            return nullptr;
        }
    }
    auto c = std::make_unique<TPSClassDecl>();
    c->Name = name;
    c->Parent = parent;
    c->FCompiler = this;
    c->IsException = parent && parent->IsException;
    TPSType* t = FEnv->NewType(TPSBaseType::Class, name);
    t->Class = c.get();
    c->Type = t;
    TPSEnv::TSymbol s;
    s.Kind = TPSEnv::TSymbol::skType;
    s.Type = t;
    if (!DeclareName(name, s)) return nullptr;
    FEnv->Classes.push_back(std::move(c));
    return FEnv->Classes.back().get();
}

const TPSType* TPSCompiler::FindType(const std::string& name) const {
    const TPSEnv::TSymbol* s = FEnv->Find(PSUpper(name));
    if (s && s->Kind == TPSEnv::TSymbol::skType) return s->Type;
    return nullptr;
}

const TPSType* TPSCompiler::AddType(const std::string& name, const std::string& decl) {
    const TPSType* t = nullptr;
    try {
        TParser p(decl, FEnv.get());
        t = p.ParseTypeText(name, decl);
    } catch (const TCompileError& e) {
        AddMessage(TPSCompilerMessage::Error, "Invalid type '" + name + "': " + e.Message, 0);
        return nullptr;
    }
    TPSEnv::TSymbol s;
    s.Kind = TPSEnv::TSymbol::skType;
    s.Type = t;
    if (!DeclareName(name, s)) return nullptr;
    return t;
}

bool TPSCompiler::AddConstant(const std::string& name, const std::string& typeName,
                              const TPSValue& v) {
    const TPSType* t = FindType(typeName);
    if (!t) {
        AddMessage(TPSCompilerMessage::Error, "Unknown type '" + typeName + "'", 0);
        return false;
    }
    TPSEnv::TSymbol s;
    s.Kind = TPSEnv::TSymbol::skConst;
    s.Type = t;
    s.Value = v;
    if (PSIsOrdinal(t->bt)) s.Value.i = PSWrapInt(v.i, t->bt);
    return DeclareName(name, s);
}

bool TPSCompiler::AddVariable(const std::string& name, const std::string& typeName) {
    const TPSType* t = FindType(typeName);
    if (!t) {
        AddMessage(TPSCompilerMessage::Error, "Unknown type '" + typeName + "'", 0);
        return false;
    }
    TPSEnv::TSymbol s;
    s.Kind = TPSEnv::TSymbol::skVar;
    s.Type = t;
    s.VarIndex = static_cast<int>(FEnv->Variables.size());
    if (!DeclareName(name, s)) return false;
    FEnv->Variables.push_back({name, t});
    return true;
}

bool TPSCompiler::ParseMethodHeader(const std::string& header, TPSClassDecl* owner,
                                    TPSMethodDecl& out) {
    try {
        TParser p(header, FEnv.get());
        p.ParseRoutineHeaderText(header, out.Name, out.Sig, out.IsConstructor, true);
    } catch (const TCompileError& e) {
        AddMessage(TPSCompilerMessage::Error, "Invalid declaration '" + header + "': " + e.Message,
                   0);
        return false;
    }
    out.Owner = owner;
    if (out.IsConstructor) out.Sig.Result = owner->Type;
    return true;
}

bool TPSCompiler::ParsePropertyHeader(const std::string& header, TPSClassDecl* owner,
                                      TPSPropertyDecl& out, bool& isDefault) {
    try {
        TParser p(header, FEnv.get());
        p.ParsePropertyText(header, out, isDefault);
    } catch (const TCompileError& e) {
        AddMessage(TPSCompilerMessage::Error, "Invalid property '" + header + "': " + e.Message, 0);
        return false;
    }
    out.Owner = owner;
    out.ReadSig.Params = out.Index;
    out.ReadSig.Result = out.Type;
    out.WriteSig.Params = out.Index;
    out.WriteSig.Params.push_back({"Value", out.Type, TPSParamMode::Value});
    return true;
}

bool TPSCompiler::Compile(const std::string& text) {
    FMessages.clear();
    FProgram.reset();
    FText = text;
    auto env = std::make_shared<TPSEnv>();
    env->Parent = FHostEnv;
    FEnv = env;
    struct Restore {
        TPSCompiler& C;
        ~Restore() { C.FEnv = C.FHostEnv; }
    } restore{*this};
    auto uses = [this](const std::string& unit) -> bool {
        if (!OnUses) return unit == "SYSTEM";
        try {
            return OnUses(*this, unit);
        } catch (const std::exception& e) {
            AddMessage(TPSCompilerMessage::Error, std::string("Unit '") + unit + "': " + e.what(),
                       0);
            return false;
        }
    };
    try {
        if (!uses("SYSTEM")) {
            AddMessage(TPSCompilerMessage::Error, "Unit 'SYSTEM' could not be declared", 0);
            return false;
        }
        TParser p(FText, FEnv.get());
        std::shared_ptr<TPSProgram> prog = p.ParseProgram(uses);
        prog->Env = env;
        FProgram = std::move(prog);
        return true;
    } catch (const TCompileError& e) {
        AddMessage(TPSCompilerMessage::Error, e.Message, e.Pos);
        return false;
    }
}
