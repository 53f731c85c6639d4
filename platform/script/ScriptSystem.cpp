// The built-in declarations every compilation starts from: the simple types,
// the system routines and the script's exception classes.
#include <algorithm>
#include <cmath>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/Random.h"
#include "platform/rtl/SysUtils.h"
#include "platform/script/ScriptBuiltins.h"
#include "platform/script/ScriptCompiler.h"
#include "platform/script/ScriptNodes.h"

using B = TPSBaseType;

namespace {

// Pointers to the basic types, filled in while BuildEnv runs, so a reader during the build sees
// only the entries assigned so far.
TPSStdTypes gStd;

// Format with the runtime's rules, one specifier at a time, because the
// arguments of a script are only known at run time.
std::string FormatOne(const std::string& specifier, const TPSValue& v) {
    // The value's tag, not the letter in the specifier, picks the C++ type handed to Format. The
    // integer types and enumerations all travel as 64-bit numbers.
    switch (v.Tag) {
        case B::U8:
        case B::S8:
        case B::U16:
        case B::S16:
        case B::S32:
        case B::U32:
        case B::S64:
        case B::Enum:
            return Format(specifier, {static_cast<long long>(v.i)});
        case B::Bool:
            return Format(specifier, {v.i != 0});
        case B::Float:
            return Format(specifier, {v.d});
        case B::Char:
            return Format(specifier, {static_cast<char>(v.i)});
        // Wide text is turned into a byte string first; no code page is named here, so the default
        // of WideToMultiByte applies.
        case B::WChar: {
            std::string s = WideToMultiByte(std::u16string(1, static_cast<char16_t>(v.i)));
            return Format(specifier, {s});
        }
        case B::String:
            return Format(specifier, {v.s});
        case B::WString: {
            std::string s = WideToMultiByte(v.w);
            return Format(specifier, {s});
        }
        case B::Class:
        case B::Nil:
            return Format(specifier, {static_cast<const void*>(v.p)});
        // Sets, arrays and records end up here. The message can quote only the one specifier,
        // since the whole format string is not known at this level.
        default:
            throw EConvertError("Format '" + specifier + "' invalid or incompatible with argument");
    }
}

// Walks the format string once, copying plain text and rebuilding each specifier without its index
// and with any * replaced by a number from the arguments. FormatOne thus gets a complete specifier
// and one value. For example '%-*d' with the arguments 6 and 42 becomes '%-6d' with 42.
std::string ScriptFormat(const std::string& fmt, const std::vector<TPSValue>& args) {
    std::string out;
    size_t argIdx = 0;
    auto bad = [&]() -> void {
        throw EConvertError("Format '" + fmt + "' invalid or incompatible with argument");
    };
    // Each call uses up one argument, for a * as well as for the value itself. Running out throws
    // instead of reading past the vector, while surplus arguments are ignored.
    auto nextArg = [&]() -> const TPSValue& {
        if (argIdx >= args.size()) throw EConvertError("No argument for format '" + fmt + "'");
        return args[argIdx++];
    };
    for (size_t i = 0; i < fmt.size(); ++i) {
        char ch = fmt[i];
        if (ch != '%') {
            out += ch;
            continue;
        }
        // A doubled percent sign writes one and uses up no argument.
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        std::string specifier = "%";
        // optional "index:"
        size_t k = j;
        while (k < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[k]))) ++k;
        // An index moves the cursor for good, and later specifiers go on from there: '%1:s %s'
        // takes arguments 1 and 2, counted from zero. Digits without a colon after them are a
        // width, so j stays where it is and they are read again below.
        if (k < fmt.size() && fmt[k] == ':' && k > j) {
            argIdx = static_cast<size_t>(std::stoul(fmt.substr(j, k - j)));
            j = k + 1;
        }
        if (j < fmt.size() && fmt[j] == '-') specifier += fmt[j++];
        // The first pass reads the width, the second the precision, which exists only after a dot.
        // Either may be digits, a * or nothing.
        for (int part = 0; part < 2; ++part) {
            if (part == 1) {
                if (j < fmt.size() && fmt[j] == '.')
                    specifier += fmt[j++];
                else
                    break;
            }
            if (j < fmt.size() && fmt[j] == '*') {
                const TPSValue& w = nextArg();
                if (!PSIsInteger(w.Tag)) bad();
                specifier += std::to_string(w.i);
                ++j;
            } else {
                while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j])))
                    specifier += fmt[j++];
            }
        }
        // A string that ends inside a specifier, such as '50%', has no conversion letter left to
        // read.
        if (j >= fmt.size()) bad();
        specifier += fmt[j];
        out += FormatOne(specifier, nextArg());
        // Leaves i on the conversion letter; the loop's own increment then steps past it.
        i = j;
    }
    return out;
}

// Converting a double that does not fit into an Int64 is undefined in C++, so the range is checked
// before the cast. The limit lies a little below 2^63, about 9.223e18, so values just under the
// true bound are refused too.
int64_t FloatToInt64(double d, const char* what) {
    // The test is a negated less-than so that NaN, for which the comparison is false, is refused
    // as well.
    if (!(std::fabs(d) < 9.2e18))
        throw ERangeError(std::string("Invalid floating point value for ") + what);
    return static_cast<int64_t>(d);
}

// Adds built-in names to an environment. Simple types, aliases and intrinsics go straight into
// Env, while routines with a Pascal header go through C, a compiler that works on the same
// environment, so a header can use the types entered before it.
struct TBuilder {
    std::shared_ptr<TPSEnv> Env;
    TPSCompiler C;
    explicit TBuilder(std::shared_ptr<TPSEnv> env) : Env(env), C(env) {}

    // Low and High are inclusive bounds. With an empty name the type gets no symbol, so it can be
    // reached only through a pointer such as the one returned here.
    TPSType* Type(B bt, const std::string& name, int64_t lo, int64_t hi) {
        TPSType* t = Env->NewType(bt, name);
        t->Low = lo;
        t->High = hi;
        if (!name.empty()) Alias(name, t);
        return t;
    }
    // Enters one more name for the same type object, which makes LongInt and Integer a single type
    // rather than two compatible ones. The key is upper-cased, so spellings that differ only in
    // case share one entry, and an entry already under that key is replaced.
    void Alias(const std::string& name, const TPSType* t) {
        TPSEnv::TSymbol s;
        s.Kind = TPSEnv::TSymbol::skType;
        s.Type = t;
        Env->Names[PSUpper(name)] = s;
    }
    void Intrinsic(const std::string& name, int id) {
        TPSEnv::TSymbol s;
        s.Kind = TPSEnv::TSymbol::skIntrinsic;
        s.Intrinsic = id;
        Env->Names[PSUpper(name)] = s;
    }
    // A header that fails to parse is a mistake in this source, not in a script, so it raises
    // logic_error with the header and the compiler's last message.
    void Fn(const std::string& header, TPSHandler h) {
        if (!C.AddFunction(header, std::move(h)))
            throw std::logic_error(
                "bad built-in declaration: " + header + " " +
                (C.Messages().empty() ? std::string() : C.Messages().back().Text));
    }
};

// Set while this thread builds the built-ins, whose own declarations go
// through a compiler that must not ask for them.
thread_local bool gBuilding = false;

// Fills a new environment in order of dependence: simple types and constants first, then
// enumerations and classes, then the routines whose headers name them. TReplaceFlags, for
// instance, must exist before StringReplace is declared. The entries of gStd are set along the
// way.
std::shared_ptr<TPSEnv> BuildEnv() {
    gBuilding = true;
    // The destructor clears the flag on every way out, exceptions included, so a failed build does
    // not leave the thread marked as building.
    struct Done {
        ~Done() { gBuilding = false; }
    } done;
    auto env = std::make_shared<TPSEnv>();
    TBuilder b(env);
    TPSStdTypes& S = gStd;
    S.Byte = b.Type(B::U8, "Byte", 0, 255);
    S.ShortInt = b.Type(B::S8, "ShortInt", -128, 127);
    S.Word = b.Type(B::U16, "Word", 0, 65535);
    S.SmallInt = b.Type(B::S16, "SmallInt", -32768, 32767);
    S.Integer = b.Type(B::S32, "Integer", INT32_MIN, INT32_MAX);
    b.Alias("LongInt", S.Integer);
    S.Cardinal = b.Type(B::U32, "Cardinal", 0, UINT32_MAX);
    b.Alias("LongWord", S.Cardinal);
    b.Alias("DWORD", S.Cardinal);
    b.Alias("HKEY", S.Cardinal);
    b.Alias("THandle", S.Cardinal);
    S.Int64 = b.Type(B::S64, "Int64", INT64_MIN, INT64_MAX);
    S.Boolean = b.Type(B::Bool, "Boolean", 0, 1);
    S.Char = b.Type(B::Char, "Char", 0, 255);
    b.Alias("AnsiChar", S.Char);
    S.WideChar = b.Type(B::WChar, "WideChar", 0, 65535);
    S.String = b.Type(B::String, "string", 0, 0);
    b.Alias("AnsiString", S.String);
    S.WideString = b.Type(B::WString, "WideString", 0, 0);
    b.Alias("UnicodeString", S.WideString);
    S.Double = b.Type(B::Float, "Double", 0, 0);
    // These four names share the Double type, so Extended brings no extra precision and Currency
    // no fixed-point arithmetic.
    b.Alias("Extended", S.Double);
    b.Alias("Real", S.Double);
    b.Alias("Currency", S.Double);
    b.Alias("TDateTime", S.Double);
    // Has the same base type as Double; code that must tell the two apart has to look at IsSingle.
    TPSType* single = b.Type(B::Float, "Single", 0, 0);
    single->IsSingle = true;
    S.Single = single;
    // These three types get no symbol. PSTypeName describes them by base type instead, as 'nil',
    // 'array of const' and 'type'.
    S.Nil = b.Type(B::Nil, "", 0, 0);
    S.ArrayOfConst = b.Type(B::ArrayOfConst, "", 0, 0);
    S.Bracket = b.Type(B::Void, "", 0, 0);

    // One symbol is reused for several constants. The map stores a copy each time, so changing t
    // afterwards leaves earlier entries alone. The keys are spelled in upper case because PSUpper
    // is bypassed here.
    TPSEnv::TSymbol t;
    t.Kind = TPSEnv::TSymbol::skConst;
    t.Type = S.Boolean;
    t.Value = TPSValue::Bool(true);
    env->Names["TRUE"] = t;
    t.Value = TPSValue::Bool(false);
    env->Names["FALSE"] = t;
    t.Type = S.Integer;
    t.Value = TPSValue::Int(INT32_MAX);
    env->Names["MAXINT"] = t;

    // A name's position is its ordinal, and ExceptionToString uses that ordinal to index its table
    // of texts, so the two lists must stay in the same order.
    S.TIFException = b.C.AddType("TIFException",
                                 "(erNoError, erCannotImport, erInvalidType, erInternalError, "
                                 "erInvalidHeader, erInvalidOpcode, "
                                 "erInvalidOpcodeParameter, erNoMainProc, erOutOfGlobalVarsRange, "
                                 "erOutOfProcRange, erOutOfRange, "
                                 "erOutOfStackRange, erTypeMismatch, erUnexpectedEof, "
                                 "erVersionError, erDivideByZero, erMathError, "
                                 "erCouldNotCallProc, erOutofRecordRange, erOutOfMemory, "
                                 "erException, erNullPointerException, "
                                 "erNullVariantError, erInterfaceNotSupported, erCustomError)");
    // The order counts: StringReplace below reads bit 0 as rfReplaceAll and bit 1 as rfIgnoreCase.
    b.C.AddType("TReplaceFlags", "set of (rfReplaceAll, rfIgnoreCase)");

    // routines that work on several types are compiled in place
    PSForEachIntrinsicName([&](const char* n, int id) { b.Intrinsic(n, id); });

    // TObject and the exception classes
    TPSClassDecl* obj = b.C.AddClass("TObject", "");
    S.TObject = obj;
    TPSClassDecl* ex = b.C.AddClass("Exception", "TObject");
    ex->IsException = true;
    S.Exception = ex;
    ex->RegisterConstructor("constructor Create(const Msg: string);");
    // The text lives in the exception object itself. Both accessors cast self without a check, so
    // they hold only for objects that really are a TPSExceptionObj.
    ex->RegisterProperty(
        "property Message: string",
        [](void* self, TPSCallArgs& a) {
            a.SetResult(static_cast<TPSExceptionObj*>(self)->Message);
        },
        [](void* self, TPSCallArgs& a) {
            static_cast<TPSExceptionObj*>(self)->Message = a.Str(0);
        });
    // the runtime's exception classes, so scripts can tell host failures apart
    const std::pair<const char*, const char*> exClasses[] = {
        {"EAbort", "Exception"},         {"EConvertError", "Exception"},
        {"EInvalidCast", "Exception"},   {"EListError", "Exception"},
        {"EOutOfMemory", "Exception"},   {"ERangeError", "Exception"},
        {"EZeroDivide", "Exception"},    {"EInOutError", "Exception"},
        {"EOSError", "Exception"},       {"EStreamError", "Exception"},
        {"EReadError", "EStreamError"},  {"EWriteError", "EStreamError"},
        {"EFOpenError", "EStreamError"}, {"EFCreateError", "EStreamError"},
    };
    // Parents are given by name, so each must be declared before its children: EStreamError comes
    // ahead of EReadError, EWriteError, EFOpenError and EFCreateError.
    for (auto& [n, parent] : exClasses) b.C.AddClass(n, parent);

    // conversions
    b.Fn("function IntToStr(Value: Int64): string;",
         [](TPSCallArgs& a) { a.SetResult(IntToStr(a.Int(0))); });
    b.Fn("function Int64ToStr(Value: Int64): string;",
         [](TPSCallArgs& a) { a.SetResult(IntToStr(a.Int(0))); });
    b.Fn("function StrToInt(const S: string): Integer;",
         [](TPSCallArgs& a) { a.SetResult(StrToInt(a.Str(0))); });
    b.Fn("function StrToIntDef(const S: string; Default: Integer): Integer;", [](TPSCallArgs& a) {
        a.SetResult(StrToIntDef(a.Str(0), static_cast<int32_t>(a.Int(1))));
    });
    b.Fn("function StrToInt64(const S: string): Int64;",
         [](TPSCallArgs& a) { a.SetResult(StrToInt64(a.Str(0))); });
    b.Fn("function StrToInt64Def(const S: string; Default: Int64): Int64;",
         [](TPSCallArgs& a) { a.SetResult(StrToInt64Def(a.Str(0), a.Int(1))); });
    b.Fn("function IntToHex(Value: Int64; Digits: Integer): string;", [](TPSCallArgs& a) {
        // The cap is applied to the 64-bit value before it is narrowed to int; the other way
        // round, a huge count could change its value before being compared. A request for 1000
        // digits becomes 64.
        a.SetResult(IntToHex(a.Int(0), static_cast<int>(std::min<int64_t>(a.Int(1), 64))));
    });
    b.Fn("function FloatToStr(Value: Extended): string;",
         [](TPSCallArgs& a) { a.SetResult(FloatToStr(a.Float(0))); });
    b.Fn("function StrToFloat(const S: string): Extended;",
         [](TPSCallArgs& a) { a.SetResult(StrToFloat(a.Str(0))); });
    b.Fn("function StrToFloatDef(const S: string; Default: Extended): Extended;",
         [](TPSCallArgs& a) { a.SetResult(StrToFloatDef(a.Str(0), a.Float(1))); });
    b.Fn("function FormatFloat(const Format: string; Value: Extended): string;",
         [](TPSCallArgs& a) { a.SetResult(FormatFloat(a.Str(0), a.Float(1))); });
    b.Fn("function Format(const Fmt: string; const Args: array of const): string;",
         [](TPSCallArgs& a) { a.SetResult(ScriptFormat(a.Str(0), a.Array(1))); });
    b.Fn("function BoolToStr(B: Boolean): string;",
         [](TPSCallArgs& a) { a.SetResult(a.Bool(0) ? "True" : "False"); });
    b.Fn("function UTF8Encode(const S: WideString): string;",
         [](TPSCallArgs& a) { a.SetResult(WideToMultiByte(a.Wide(0), CP_UTF8)); });
    b.Fn("function UTF8Decode(const S: string): WideString;",
         [](TPSCallArgs& a) { a.SetResult(MultiByteToWide(a.Str(0), CP_UTF8)); });

    // numbers
    b.Fn("function Round(Value: Extended): Int64;",
         [](TPSCallArgs& a) { a.SetResult(FloatToInt64(std::nearbyint(a.Float(0)), "Round")); });
    // Trunc drops the fraction towards zero, so -2.7 gives -2. Round above relies on nearbyint,
    // which in the default rounding mode sends halves to the even neighbour: 2.5 gives 2 and 3.5
    // gives 4.
    b.Fn("function Trunc(Value: Extended): Int64;",
         [](TPSCallArgs& a) { a.SetResult(FloatToInt64(std::trunc(a.Float(0)), "Trunc")); });
    b.Fn("function Int(Value: Extended): Extended;",
         [](TPSCallArgs& a) { a.SetResult(std::trunc(a.Float(0))); });
    // The result keeps the sign of the argument: -2.75 gives -0.75.
    b.Fn("function Frac(Value: Extended): Extended;",
         [](TPSCallArgs& a) { a.SetResult(a.Float(0) - std::trunc(a.Float(0))); });
    b.Fn("function Sqrt(Value: Extended): Extended;", [](TPSCallArgs& a) {
        // std::sqrt would quietly return NaN for a negative number; the script gets an exception
        // instead.
        if (a.Float(0) < 0) throw Exception("Invalid floating point operation");
        a.SetResult(std::sqrt(a.Float(0)));
    });
    b.Fn("function Sin(Value: Extended): Extended;",
         [](TPSCallArgs& a) { a.SetResult(std::sin(a.Float(0))); });
    b.Fn("function Cos(Value: Extended): Extended;",
         [](TPSCallArgs& a) { a.SetResult(std::cos(a.Float(0))); });
    b.Fn("function Exp(Value: Extended): Extended;",
         [](TPSCallArgs& a) { a.SetResult(std::exp(a.Float(0))); });
    b.Fn("function Ln(Value: Extended): Extended;", [](TPSCallArgs& a) {
        // Zero is refused too, since the logarithm there would be minus infinity.
        if (a.Float(0) <= 0) throw Exception("Invalid floating point operation");
        a.SetResult(std::log(a.Float(0)));
    });
    b.Fn("function Pi: Extended;", [](TPSCallArgs& a) { a.SetResult(M_PI); });
    b.Fn("function Random(Range: Integer): Integer;",
         [](TPSCallArgs& a) { a.SetResult(Random(static_cast<int32_t>(a.Int(0)))); });
    b.Fn("procedure Randomize;", [](TPSCallArgs&) { Randomize(); });

    // text
    b.Fn("function CompareStr(const S1, S2: string): Integer;",
         [](TPSCallArgs& a) { a.SetResult(CompareStr(a.Str(0), a.Str(1))); });
    b.Fn("function CompareText(const S1, S2: string): Integer;",
         [](TPSCallArgs& a) { a.SetResult(CompareText(a.Str(0), a.Str(1))); });
    b.Fn("function SameText(const S1, S2: string): Boolean;",
         [](TPSCallArgs& a) { a.SetResult(SameText(a.Str(0), a.Str(1))); });
    b.Fn("function QuotedStr(const S: string): string;",
         [](TPSCallArgs& a) { a.SetResult(QuotedStr(a.Str(0))); });
    b.Fn(
        "function StringReplace(const S, OldPattern, NewPattern: string; Flags: TReplaceFlags): "
        "string;",
        [](TPSCallArgs& a) {
            int flags = 0;
            // A set argument with no data behind it counts as empty, and Set() may be read only
            // after this test.
            if (a[3].h) {
                // Translates the script's set bits into the runtime's own flag values, which need
                // not be numbered the same way.
                if (a[3].Set()->Bits.test(0)) flags |= rfReplaceAll;
                if (a[3].Set()->Bits.test(1)) flags |= rfIgnoreCase;
            }
            a.SetResult(StringReplace(a.Str(0), a.Str(1), a.Str(2), flags));
        });

    // The Ansi routines call the same functions as CompareStr, CompareText and SameText, so their
    // results are identical to those.
    b.Fn("function AnsiCompareStr(const S1, S2: string): Integer;",
         [](TPSCallArgs& a) { a.SetResult(CompareStr(a.Str(0), a.Str(1))); });
    b.Fn("function AnsiCompareText(const S1, S2: string): Integer;",
         [](TPSCallArgs& a) { a.SetResult(CompareText(a.Str(0), a.Str(1))); });
    b.Fn("function AnsiSameText(const S1, S2: string): Boolean;",
         [](TPSCallArgs& a) { a.SetResult(SameText(a.Str(0), a.Str(1))); });
    // padding to a width: bounded like SetLength so a script cannot ask for gigabytes
    auto pad = [](const std::string& s, int64_t width, char fill, bool left) {
        width = std::min<int64_t>(width, int64_t(1) << 30);
        // The width counts the text itself, which is never cut: '42' padded to 5 gains three
        // characters, while a width of 1 returns it as it is. The signed comparison also catches
        // zero and negative widths, so the subtraction below cannot wrap around.
        if (width <= static_cast<int64_t>(s.size())) return s;
        std::string f(static_cast<size_t>(width) - s.size(), fill);
        return left ? f + s : s + f;
    };
    b.Fn("function Padl(s: string; I: LongInt): string;",
         [pad](TPSCallArgs& a) { a.SetResult(pad(a.Str(0), a.Int(1), ' ', true)); });
    b.Fn("function Padr(s: string; I: LongInt): string;",
         [pad](TPSCallArgs& a) { a.SetResult(pad(a.Str(0), a.Int(1), ' ', false)); });
    // The zeros go in front of the whole text, sign included: '-5' padded to 4 gives '00-5'.
    b.Fn("function Padz(s: string; I: LongInt): string;",
         [pad](TPSCallArgs& a) { a.SetResult(pad(a.Str(0), a.Int(1), '0', true)); });
    b.Fn("function Replicate(c: Char; I: LongInt): string;",
         [pad](TPSCallArgs& a) { a.SetResult(pad(std::string(), a.Int(1), a.Char(0), true)); });

    // system
    b.Fn("function GetTickCount: Cardinal;",
         [](TPSCallArgs& a) { a.SetResult(static_cast<int64_t>(GetTickCount())); });
    b.Fn("function ExceptionToString(er: TIFException; Param: string): string;",
         [](TPSCallArgs& a) {
             // One text for each TIFException ordinal, 0 to 24. The last is empty because a custom
             // error has no text but the one in Param.
             static const char* const names[] = {"No error",
                                                 "Cannot import",
                                                 "Invalid type",
                                                 "Internal error",
                                                 "Invalid header",
                                                 "Invalid opcode",
                                                 "Invalid opcode parameter",
                                                 "No main procedure",
                                                 "Out of global variables range",
                                                 "Out of procedure range",
                                                 "Out of range",
                                                 "Out of stack range",
                                                 "Type mismatch",
                                                 "Unexpected end of file",
                                                 "Version error",
                                                 "Division by zero",
                                                 "Math error",
                                                 "Could not call procedure",
                                                 "Out of record fields range",
                                                 "Out of memory",
                                                 "Exception",
                                                 "Null pointer exception",
                                                 "Null variant error",
                                                 "Interface not supported",
                                                 ""};
             int64_t k = a.Int(0);
             // Ordinal 15 with Param 'x' gives 'Division by zero: x', and with an empty Param only
             // 'Division by zero'. A number outside the table takes 'Unknown error' as its base. A
             // custom error returns Param alone.
             std::string base = k >= 0 && k < 25 ? names[k] : "Unknown error";
             if (k == erCustomError || base.empty())
                 a.SetResult(a.Str(1));
             else
                 a.SetResult(a.Str(1).empty() ? base : base + ": " + a.Str(1));
         });
    // the built-ins are shared by every compilation: nothing may be added later
    for (auto& cls : env->Classes) cls->FCompiler = nullptr;
    // The builder and its compiler are destroyed on return, so no class may go on pointing to a
    // compiler. With FCompiler null, RegisterMethod, RegisterConstructor and RegisterProperty
    // return false.
    return env;
}

}  // namespace

// The first call builds the environment and later calls share it. C++ initialises a local static
// once, making other threads wait meanwhile, and tries again on the next call if BuildEnv throws.
// Nothing run by BuildEnv may call this function, because re-entering that initialisation on the
// same thread is undefined.
std::shared_ptr<TPSEnv> PSBuiltinEnv() {
    static const std::shared_ptr<TPSEnv> env = BuildEnv();
    return env;
}

// The call to PSBuiltinEnv is there for its side effect: it makes sure gStd is filled before the
// reference is handed out.
const TPSStdTypes& PSStd() {
    PSBuiltinEnv();
    return gStd;
}

// Does not trigger the build, so it can be used while BuildEnv is running, when PSStd would
// re-enter the initialisation. The price is that entries may not be set yet.
const TPSStdTypes& PSStdTypesRaw() {
    return gStd;
}

// The flag belongs to the calling thread, so this stays false on a thread that merely waits for
// another one's build.
bool PSBuildingBuiltins() {
    return gBuilding;
}
