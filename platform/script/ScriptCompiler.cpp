/*
 * Takes declarations from the host and turns script text into a program. Names live in a chain of
 * environments, by default the script's own, then the host's, then the built-ins, and lookups go
 * outwards. The Add methods write to the current environment, which is the host's outside Compile
 * and the script's while Compile runs, so what the OnUses handler declares belongs to that
 * compilation alone. Compile errors thrown by the parser are caught here and become messages, and
 * the caller sees false or nullptr.
 */
#include "platform/script/ScriptCompiler.h"

#include <algorithm>

#include "platform/script/ScriptBuiltins.h"
#include "platform/script/ScriptLexer.h"
#include "platform/script/ScriptNodes.h"
#include "platform/script/ScriptParser.h"

using psparse::TCompileError;
using psparse::TParser;

// ---------------------------------------------------------------------------
// Environment and messages
// ---------------------------------------------------------------------------

const TPSEnv::TSymbol* TPSEnv::Find(const std::string& upper) const {
    // The innermost environment is searched first, so a script's name hides the same name of the
    // host or the built-ins. The key must already be in upper case, as DeclareName stores it.
    for (const TPSEnv* e = this; e; e = e->Parent.get()) {
        auto it = e->Names.find(upper);
        if (it != e->Names.end()) return &it->second;
    }
    return nullptr;
}

// The environment owns the type and the caller gets a plain pointer to it. The name is only
// recorded in the type; making it visible to Find takes a separate DeclareName.
TPSType* TPSEnv::NewType(TPSBaseType bt, const std::string& name) {
    auto t = std::make_unique<TPSType>();
    t->bt = bt;
    t->Name = name;
    Types.push_back(std::move(t));
    return Types.back().get();
}

// Rows and columns count from 1, and a column is one byte. For the text "ab", line feed, "cd",
// position 4 gives row 2, column 2: the line feed resets the column to 1 and the "c" moves it to
// 2. A negative position gives 1:1, and one past the end is cut to the text's length.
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
    // The position refers to the text of the latest Compile. Declaration errors pass 0 and so show
    // as 1:1, whatever text is loaded.
    PSPosToRowCol(FText, pos, m.Row, m.Col);
    FMessages.push_back(std::move(m));
}

bool TPSCompiler::DeclareName(const std::string& name, TPSEnv::TSymbol sym) {
    std::string u = PSUpper(name);
    // Only the current environment is checked, so a name may be declared again in an inner one and
    // then hides the outer. Names that differ only in case count as duplicates, and an empty name
    // is refused too.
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
    // The symbol holds a plain pointer to the declaration. Ownership moves to the environment only
    // once the name is accepted; on refusal the declaration is freed and no symbol refers to it.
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
        // The parent must have been declared earlier, here or in an outer environment; a name that
        // stands for a type other than a class is not accepted.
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
    // Handed down from parent to child, so a class anywhere below an exception class counts as one
    // too.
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
    // Ordinal values are first fitted to the declared type by PSWrapInt; others are stored as
    // given.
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
    // The index is the variable's place in this environment's list: the first gets 0, the second
    // 1. The entry is appended only after the name is accepted, so a refused name leaves no gap
    // and the indexes keep matching.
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
    // A constructor returns an object of its class, so its result type comes from the owner, which
    // must not be null here.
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
    // Reading and writing are described as two routine signatures. For "property Items[Index:
    // Integer]: string" the read one takes Index and returns a string, and the write one takes
    // Index followed by Value, a string.
    out.ReadSig.Params = out.Index;
    out.ReadSig.Result = out.Type;
    out.WriteSig.Params = out.Index;
    out.WriteSig.Params.push_back({"Value", out.Type, TPSParamMode::Value});
    return true;
}

bool TPSCompiler::Compile(const std::string& text) {
    FMessages.clear();
    // Dropped at the start, so that after a failed compilation no program from an earlier text
    // remains.
    FProgram.reset();
    FText = text;
    // Each compilation gets a fresh environment below the host's, so one script's names do not
    // clash with those of the next.
    auto env = std::make_shared<TPSEnv>();
    env->Parent = FHostEnv;
    FEnv = env;
    struct Restore {
        TPSCompiler& C;
        // Runs on every way out of Compile, early returns and exceptions included, so later Add
        // calls reach the host's environment again.
        ~Restore() { C.FEnv = C.FHostEnv; }
    } restore{*this};
    auto uses = [this](const std::string& unit) -> bool {
        // Without a handler only "SYSTEM" is accepted. The parser also receives this function, for
        // the units a script names itself.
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
        // Declared before parsing starts, so its names are there even for a script without a uses
        // clause.
        if (!uses("SYSTEM")) {
            AddMessage(TPSCompilerMessage::Error, "Unit 'SYSTEM' could not be declared", 0);
            return false;
        }
        TParser p(FText, FEnv.get());
        std::shared_ptr<TPSProgram> prog = p.ParseProgram(uses);
        // The program shares ownership of the environment, and through Parent of the outer ones,
        // so the types and declarations they own outlive this compiler.
        prog->Env = env;
        FProgram = std::move(prog);
        return true;
    } catch (const TCompileError& e) {
        AddMessage(TPSCompilerMessage::Error, e.Message, e.Pos);
        return false;
    }
}
