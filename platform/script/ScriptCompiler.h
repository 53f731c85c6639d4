// The Pascal Script compiler: turns program text into a TPSProgram.
//
// Declarations (routines, classes, constants, types, variables) are made
// from header strings written exactly as scripts see them, either before
// Compile or from the uses handler, which Compile calls for the implicit
// unit "SYSTEM" and for every unit a "uses" clause names. Declarations made
// in the uses handler last for that compilation only; those made before
// Compile stay for every later one.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/script/ScriptTypes.h"

class TPSProgram;

struct TPSCompilerMessage {
    enum TKind { Error, Warning, Hint } Kind = Error;
    std::string Text;
    int Pos = 0;  // byte offset in the program text
    int Row = 0;  // from 1
    int Col = 0;  // from 1
    // "[Error] (3:5): Unknown identifier 'x'"
    std::string MessageToString() const;
};

// Names known to a compilation: builtins, then the host's declarations,
// then those of the uses handler. Shared with the programs compiled from it.
struct TPSEnv {
    struct TSymbol {
        enum TKind { skType, skConst, skVar, skExternal, skIntrinsic } Kind = skType;
        const TPSType* Type = nullptr;  // the type; of the constant; of the variable
        TPSValue Value;                 // constants
        TPSExternalDecl* External = nullptr;
        int Intrinsic = -1;
        int VarIndex = -1;  // host variables, in declaration order
    };
    std::shared_ptr<TPSEnv> Parent;
    std::map<std::string, TSymbol> Names;  // by upper-case name
    std::vector<std::unique_ptr<TPSType>> Types;
    std::vector<std::unique_ptr<TPSExternalDecl>> Externals;
    std::vector<std::unique_ptr<TPSClassDecl>> Classes;
    struct TVar {
        std::string Name;
        const TPSType* Type;
    };
    std::vector<TVar> Variables;  // this level only

    const TSymbol* Find(const std::string& upper) const;
    TPSType* NewType(TPSBaseType bt, const std::string& name = {});
};

class TPSCompiler {
public:
    TPSCompiler();
    // Declares straight into env (used to build shared sets of declarations).
    explicit TPSCompiler(std::shared_ptr<TPSEnv> env);
    ~TPSCompiler();
    TPSCompiler(const TPSCompiler&) = delete;
    TPSCompiler& operator=(const TPSCompiler&) = delete;

    // Called with the compiler and the unit name in upper case; answers whether
    // the unit exists (it may declare names meanwhile). Without a handler only
    // "SYSTEM" exists.
    std::function<bool(TPSCompiler&, const std::string& unitName)> OnUses;

    // --- declarations (false, with a message, when the header is bad or the
    //     name is taken; a host name may hide a built-in one) ---
    // "function Pos(const Sub, S: string): Integer;"
    bool AddFunction(const std::string& header, TPSHandler handler = nullptr);
    // A class derived from parentName ("" for a root class).
    TPSClassDecl* AddClass(const std::string& name, const std::string& parentName);
    TPSClassDecl* FindClass(const std::string& name) const;
    // AddType("TXMLError", "(XML_NOERROR, XML_NOTINSTALLED)") or any type text.
    const TPSType* AddType(const std::string& name, const std::string& decl);
    const TPSType* FindType(const std::string& name) const;
    bool AddConstant(const std::string& name, const std::string& typeName, const TPSValue& v);
    bool AddConstant(const std::string& name, int64_t v) {
        return AddConstant(name, "LongInt", TPSValue::Int(v));
    }
    bool AddConstant(const std::string& name, const std::string& v) {
        return AddConstant(name, "string", TPSValue::Str(v));
    }
    bool AddConstant(const std::string& name, const char* v) {
        return AddConstant(name, std::string(v));
    }
    // A global variable the host fills and reads through TPSExec (SetVar...).
    // Variables of class type hold the host's object itself, not a copy.
    bool AddVariable(const std::string& name, const std::string& typeName);

    // --- compiling ---
    bool Compile(const std::string& text);
    const std::vector<TPSCompilerMessage>& Messages() const { return FMessages; }
    // The program of the last successful Compile (shared: runs may keep it).
    std::shared_ptr<const TPSProgram> Program() const { return FProgram; }

    // Parses a header or type text against the current declarations (used by
    // the class registration helpers).
    bool ParseMethodHeader(const std::string& header, TPSClassDecl* owner, TPSMethodDecl& out);
    bool ParsePropertyHeader(const std::string& header, TPSClassDecl* owner, TPSPropertyDecl& out,
                             bool& isDefault);
    void AddMessage(TPSCompilerMessage::TKind kind, const std::string& text, int pos);

    TPSEnv& CurrentEnv() { return *FEnv; }

private:
    std::shared_ptr<TPSEnv> FHostEnv;  // declarations made outside Compile
    std::shared_ptr<TPSEnv> FEnv;      // where declarations go now
    std::vector<TPSCompilerMessage> FMessages;
    std::shared_ptr<const TPSProgram> FProgram;
    std::string FText;  // text being compiled, for message positions
    bool DeclareName(const std::string& name, TPSEnv::TSymbol sym);
};

// The built-in declarations every compilation starts from (types, system
// routines, the exception classes, TObject).
std::shared_ptr<TPSEnv> PSBuiltinEnv();
// Line and column (both from 1) of a byte offset in text.
void PSPosToRowCol(const std::string& text, int pos, int& row, int& col);
