// Values, types and declarations shared by the script compiler and run time.
//
// A compiled program refers to the types and declarations below by pointer;
// they live in the declaration environment the program keeps alive, so a
// program can outlive the compiler that made it and run in any thread.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Run-time error codes of scripts, in the order scripts see them in the
// enumeration TIFException.
enum TPSError : int {
    erNoError,
    erCannotImport,
    erInvalidType,
    erInternalError,
    erInvalidHeader,
    erInvalidOpcode,
    erInvalidOpcodeParameter,
    erNoMainProc,
    erOutOfGlobalVarsRange,
    erOutOfProcRange,
    erOutOfRange,
    erOutOfStackRange,
    erTypeMismatch,
    erUnexpectedEof,
    erVersionError,
    erDivideByZero,
    erMathError,
    erCouldNotCallProc,
    erOutofRecordRange,
    erOutOfMemory,
    erException,
    erNullPointerException,
    erNullVariantError,
    erInterfaceNotSupported,
    erCustomError
};

// What a type is made of at run time.
enum class TPSBaseType : uint8_t {
    Void,
    U8,
    S8,
    U16,
    S16,
    S32,
    U32,
    S64,  // integers, held in TPSValue::i
    Bool,
    Char,
    WChar,
    Enum,     // other ordinals, held in i
    Float,    // Single/Double/Extended/TDateTime, held in d
    String,   // 8-bit string, held in s
    WString,  // UTF-16 string, held in w
    Set,      // held in h (TPSSetData)
    StaticArray,
    DynArray,
    Record,       // held in h (TPSArrayData)
    Class,        // p = instance, c = its class
    Nil,          // the type of nil
    ArrayOfConst  // open "array of const": h, elements tagged
};

struct TPSClassDecl;

struct TPSType {
    TPSBaseType bt = TPSBaseType::Void;
    std::string Name;                    // as declared; empty for anonymous types
    int64_t Low = 0, High = 0;           // ordinal range; static array bounds
    std::vector<std::string> EnumNames;  // enumerations
    const TPSType* Elem = nullptr;       // set element, array element
    const TPSType* IndexType = nullptr;  // static array index type
    struct TField {
        std::string Name;
        const TPSType* Type;
    };
    std::vector<TField> Fields;     // records
    TPSClassDecl* Class = nullptr;  // classes
    bool IsSingle = false;          // Float stored with float precision
};

inline bool PSIsInteger(TPSBaseType bt) {
    return bt >= TPSBaseType::U8 && bt <= TPSBaseType::S64;
}
inline bool PSIsOrdinal(TPSBaseType bt) {
    return bt >= TPSBaseType::U8 && bt <= TPSBaseType::Enum;
}
// Char, WChar, String, WString
inline bool PSIsStringLike(TPSBaseType bt) {
    return bt == TPSBaseType::Char || bt == TPSBaseType::WChar || bt == TPSBaseType::String ||
           bt == TPSBaseType::WString;
}
// value semantics through h
inline bool PSIsAggregate(TPSBaseType bt) {
    return bt == TPSBaseType::Set || bt == TPSBaseType::StaticArray || bt == TPSBaseType::Record ||
           bt == TPSBaseType::DynArray;
}
std::string PSTypeName(const TPSType* t);

// Heap payloads of values.
struct TPSHeapData {
    virtual ~TPSHeapData() = default;
};

struct TPSValue;

struct TPSSetData : TPSHeapData {
    std::bitset<256> Bits;
};

// Elements of arrays, fields of records, entries of an array of const.
// The destructor is defined below TPSValue: destroying the vector needs the
// complete element type, and a virtual destructor is instantiated right here.
//
// An array of integers, characters, Booleans, enumerations or floats keeps
// its elements packed at their own width (Width bytes each, Items empty), so
// a million Booleans take a megabyte. When a script needs an element as a
// variable of its own (a var argument, Inc), Unpack moves the elements into
// Items for good, and the element's address then stays valid like any other.
struct TPSArrayData : TPSHeapData {
    ~TPSArrayData() override;
    std::vector<TPSValue> Items;
    std::vector<uint8_t> Packed;
    uint8_t Width = 0;  // 0: the elements are in Items
    bool Signed = false;
    bool IsFloat = false;

    size_t Count() const;  // defined below TPSValue, for the same reason
    int64_t GetInt(size_t k) const {
        const uint8_t* p = Packed.data() + k * Width;
        switch (Width) {
            case 1:
                return Signed ? int64_t{static_cast<int8_t>(*p)} : int64_t{*p};
            case 2: {
                uint16_t v;
                std::memcpy(&v, p, 2);
                return Signed ? int64_t{static_cast<int16_t>(v)} : int64_t{v};
            }
            case 4: {
                uint32_t v;
                std::memcpy(&v, p, 4);
                return Signed ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
            }
            default: {
                int64_t v;
                std::memcpy(&v, p, 8);
                return v;
            }
        }
    }
    void SetInt(size_t k, int64_t v) {
        // little-endian: the low bytes are the value at its width
        std::memcpy(Packed.data() + k * Width, &v, Width);
    }
    double GetFloat(size_t k) const {
        double v;
        std::memcpy(&v, Packed.data() + k * 8, 8);
        return v;
    }
    void SetFloat(size_t k, double v) { std::memcpy(Packed.data() + k * 8, &v, 8); }
    // Element k as a value (i or d set).
    TPSValue Get(size_t k) const;
    // Packs the array for elements of type elem when they can be (Items must be empty).
    void PackFor(const TPSType* elem);
    void Unpack();
};

// One script value. Which members matter follows from its static type (see
// TPSBaseType); the entries of an "array of const" carry their own type in
// Tag because the receiver cannot know it.
struct TPSValue {
    union {
        int64_t i;
        double d;
    };
    void* p = nullptr;                // object instance; referenced value
    const TPSClassDecl* c = nullptr;  // class of the object in p
    std::string s;
    std::u16string w;
    std::shared_ptr<TPSHeapData> h;
    TPSBaseType Tag = TPSBaseType::Void;

    TPSValue() : i(0) {}
    static TPSValue Int(int64_t v) {
        TPSValue r;
        r.i = v;
        return r;
    }
    static TPSValue Float(double v) {
        TPSValue r;
        r.d = v;
        return r;
    }
    static TPSValue Str(std::string v) {
        TPSValue r;
        r.s = std::move(v);
        return r;
    }
    static TPSValue Wide(std::u16string v) {
        TPSValue r;
        r.w = std::move(v);
        return r;
    }
    static TPSValue Bool(bool v) {
        TPSValue r;
        r.i = v ? 1 : 0;
        return r;
    }
    static TPSValue Obj(void* v, const TPSClassDecl* cls = nullptr) {
        TPSValue r;
        r.p = v;
        r.c = cls;
        return r;
    }

    TPSArrayData* Arr() const { return static_cast<TPSArrayData*>(h.get()); }
    TPSSetData* Set() const { return static_cast<TPSSetData*>(h.get()); }
};

inline TPSArrayData::~TPSArrayData() = default;
inline size_t TPSArrayData::Count() const {
    return Width ? Packed.size() / Width : Items.size();
}

inline TPSValue TPSArrayData::Get(size_t k) const {
    if (!Width) return Items[k];
    TPSValue v;
    if (IsFloat)
        v.d = GetFloat(k);
    else
        v.i = GetInt(k);
    return v;
}

// A new array of n elements of type elem, each with its zero value; packed
// when the element type allows it.
std::shared_ptr<TPSArrayData> PSNewArray(const TPSType* elem, size_t n);

// A value of type t with its zero contents (empty string, zeroed record...).
TPSValue PSDefaultValue(const TPSType* t);
// A copy for value-semantics assignment: records, static arrays and sets are
// cloned, dynamic arrays shared.
TPSValue PSCopyValue(const TPSValue& v, const TPSType* t);

enum class TPSParamMode : uint8_t { Value, Const, Var, Out };

struct TPSParam {
    std::string Name;
    const TPSType* Type = nullptr;
    TPSParamMode Mode = TPSParamMode::Value;
    bool ByRef() const { return Mode == TPSParamMode::Var || Mode == TPSParamMode::Out; }
};

struct TPSSignature {
    std::vector<TPSParam> Params;
    const TPSType* Result = nullptr;  // nullptr for procedures
};

class TPSExec;

// What a host routine receives: the argument values in declared order
// (already converted to the parameter types), room for the result, and the
// run time that calls it. Values written to Args[i] of var parameters are
// copied back to the script's variables after the call.
class TPSCallArgs {
public:
    TPSCallArgs(TPSExec& exec, const TPSSignature& sig, std::vector<TPSValue>& args)
        : FExec(exec), FSig(sig), FArgs(args) {}

    size_t Count() const { return FArgs.size(); }
    TPSValue& operator[](size_t i) { return FArgs[i]; }
    TPSExec& Exec() { return FExec; }
    const TPSSignature& Signature() const { return FSig; }

    const std::string& Str(size_t i) const { return FArgs[i].s; }
    const std::u16string& Wide(size_t i) const { return FArgs[i].w; }
    int64_t Int(size_t i) const { return FArgs[i].i; }
    double Float(size_t i) const { return FArgs[i].d; }
    bool Bool(size_t i) const { return FArgs[i].i != 0; }
    char Char(size_t i) const { return static_cast<char>(FArgs[i].i); }
    void* Obj(size_t i) const { return FArgs[i].p; }
    template <class T>
    T* Obj(size_t i) const {
        return static_cast<T*>(FArgs[i].p);
    }
    // The elements of an "array of const" or dynamic array argument.
    const std::vector<TPSValue>& Array(size_t i) const;

    void SetStr(size_t i, std::string v) { FArgs[i].s = std::move(v); }
    void SetInt(size_t i, int64_t v) { FArgs[i].i = v; }
    void SetBool(size_t i, bool v) { FArgs[i].i = v ? 1 : 0; }
    void SetObj(size_t i, void* v) {
        FArgs[i].p = v;
        FArgs[i].c = nullptr;
    }

    TPSValue Result;
    void SetResult(std::string v) { Result.s = std::move(v); }
    void SetResult(const char* v) { Result.s = v; }
    void SetResult(std::u16string v) { Result.w = std::move(v); }
    void SetResult(int64_t v) { Result.i = v; }
    void SetResult(int v) { Result.i = v; }
    void SetResult(bool v) { Result.i = v ? 1 : 0; }
    void SetResult(double v) { Result.d = v; }
    void SetResultObj(void* v) {
        Result.p = v;
        Result.c = nullptr;
    }

private:
    TPSExec& FExec;
    const TPSSignature& FSig;
    std::vector<TPSValue>& FArgs;
};

using TPSHandler = std::function<void(TPSCallArgs&)>;
// Methods and property accessors get the instance the script called them on.
using TPSMethodHandler = std::function<void(void* self, TPSCallArgs&)>;
// Constructors return the new instance.
using TPSConstructorHandler = std::function<void*(TPSCallArgs&)>;
using TPSDestructorHandler = std::function<void(void* self)>;
// Whether an instance (held as a pointer of an ancestor class) is of this class.
using TPSInstanceCheck = std::function<bool(void* self)>;

// A host routine declared to the compiler.
struct TPSExternalDecl {
    std::string Name;
    TPSSignature Sig;
    TPSHandler Handler;  // optional: a binding that travels with the declaration
};

struct TPSMethodDecl {
    std::string Name;
    TPSSignature Sig;
    TPSClassDecl* Owner = nullptr;
    bool IsConstructor = false;
    TPSMethodHandler Handler;           // optional, as above
    TPSConstructorHandler Constructor;  // optional, constructors only
};

struct TPSPropertyDecl {
    std::string Name;
    const TPSType* Type = nullptr;
    std::vector<TPSParam> Index;  // indexed properties
    bool CanRead = true, CanWrite = true;
    TPSClassDecl* Owner = nullptr;
    TPSMethodHandler Getter, Setter;  // optional; the setter finds the value last in its arguments
    // Accessor signatures as host handlers see them: Index (+ value for writes).
    TPSSignature ReadSig, WriteSig;
};

struct TPSClassDecl {
    std::string Name;
    TPSClassDecl* Parent = nullptr;
    TPSType* Type = nullptr;
    std::map<std::string, std::unique_ptr<TPSMethodDecl>> Methods;       // by upper-case name
    std::map<std::string, std::unique_ptr<TPSPropertyDecl>> Properties;  // by upper-case name
    TPSPropertyDecl* DefaultProperty = nullptr;
    TPSDestructorHandler Destructor;  // optional
    TPSInstanceCheck InstanceCheck;   // optional, for "is" and "as"
    bool IsException = false;         // the script's own exception classes

    bool InheritsFrom(const TPSClassDecl* other) const;
    TPSMethodDecl* FindMethod(const std::string& upperName) const;
    TPSPropertyDecl* FindProperty(const std::string& upperName) const;
    TPSPropertyDecl* FindDefaultProperty() const;

    // Header strings as scripts would write them, for example
    // "function IndexOf(const S: string): Integer;",
    // "constructor Create;" or
    // "property Items[Name: string]: string; default;" ("read" or "write"
    // after the type limit the access; without either it is read and write).
    // They return false (and leave a compiler message) when the text is bad.
    bool RegisterMethod(const std::string& header, TPSMethodHandler handler = nullptr);
    bool RegisterConstructor(const std::string& header, TPSConstructorHandler handler = nullptr);
    bool RegisterProperty(const std::string& header, TPSMethodHandler getter = nullptr,
                          TPSMethodHandler setter = nullptr);

    // Typed forms of the above: the instance arrives as T*.
    template <class T, class F>
    bool Method(const std::string& header, F f) {
        return RegisterMethod(header,
                              [f](void* self, TPSCallArgs& a) { f(static_cast<T*>(self), a); });
    }
    template <class T, class G, class S>
    bool Property(const std::string& header, G get, S set) {
        return RegisterProperty(
            header, [get](void* self, TPSCallArgs& a) { get(static_cast<T*>(self), a); },
            [set](void* self, TPSCallArgs& a) { set(static_cast<T*>(self), a); });
    }
    template <class T, class G>
    bool PropertyR(const std::string& header, G get) {
        return RegisterProperty(
            header, [get](void* self, TPSCallArgs& a) { get(static_cast<T*>(self), a); });
    }

    class TPSCompiler* FCompiler = nullptr;  // the compiler that declared the class
};

std::string PSUpper(const std::string& s);
