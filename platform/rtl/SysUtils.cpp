#include "platform/rtl/SysUtils.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

TFormatSettings FormatSettings;

void ForceSuiteFormatSettings() {
    FormatSettings.DateSeparator = '-';
    FormatSettings.ShortDateFormat = "dd-mm-yyyy";
    FormatSettings.LongTimeFormat = "hh:nn:ss";
    FormatSettings.DecimalSeparator = '.';
}

// ---------------------------------------------------------------------------
// OS errors
// ---------------------------------------------------------------------------

std::string SysErrorMessage(int errorCode) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(errorCode, buf, sizeof buf);
    return text ? text : "";
}

void RaiseLastOSError() {
    RaiseLastOSError(errno);
}

void RaiseLastOSError(int errorCode) {
    if (errorCode != 0)
        throw EOSError("System Error.  Code: " + std::to_string(errorCode) + ".\n" +
                           SysErrorMessage(errorCode),
                       errorCode);
    throw EOSError("A call to an OS function failed", 0);
}

// ---------------------------------------------------------------------------
// Integers
// ---------------------------------------------------------------------------

std::string IntToStr(int64_t value) {
    return std::to_string(value);
}
std::string UIntToStr(uint64_t value) {
    return std::to_string(value);
}

std::string IntToHex(int64_t value, int digits) {
    // Written out by hand: the server makes one per request, and a printf
    // call costs more than the rest of the identifier.
    char buf[16];
    char* p = buf + sizeof buf;
    uint64_t v = static_cast<uint64_t>(value);
    do {
        *--p = "0123456789ABCDEF"[v & 0xF];
        v >>= 4;
    } while (v != 0);
    const int len = static_cast<int>(buf + sizeof buf - p);
    std::string s;
    if (len < digits) s.assign(static_cast<size_t>(digits - len), '0');
    s.append(p, static_cast<size_t>(len));
    return s;
}

std::string NameOfLine(std::string_view line, char separator) {
    const size_t p = line.find(separator);
    return p == std::string_view::npos ? std::string() : std::string(line.substr(0, p));
}

std::string ValueOfLine(std::string_view line, char separator) {
    const size_t p = line.find(separator);
    return p == std::string_view::npos ? std::string() : std::string(line.substr(p + 1));
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendHexByte(std::string& out, unsigned char b, bool lower) {
    const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    out += digits[b >> 4];
    out += digits[b & 15];
}

bool TryParseDecimal(std::string_view s, int64_t& value, bool allowSign) {
    size_t i = 0;
    bool neg = false;
    if (allowSign && i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    if (i == s.size()) return false;
    uint64_t v = 0;
    const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        const unsigned d = static_cast<unsigned>(s[i] - '0');
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    value = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

std::string PlainFloatText(double value, char form, int precision) {
    // std::to_chars never looks at the locale. A double's exact decimal
    // expansion ends within 767 digits, so more are only zeros; with at most
    // 1000 the longest text (309 integer digits, a sign, the point and the
    // decimals) always fits, and the text is never cut or empty.
    precision = std::min(precision, 1000);
    std::string buf(330 + static_cast<size_t>(std::max(precision, 0)), '\0');
    char* const b = buf.data();
    char* const e = b + buf.size();
    std::to_chars_result r;
    if (precision < 0) {
        r = form == 'f'   ? std::to_chars(b, e, value, std::chars_format::fixed)
            : form == 'e' ? std::to_chars(b, e, value, std::chars_format::scientific)
                          : std::to_chars(b, e, value);
    } else {
        const std::chars_format f = form == 'f'   ? std::chars_format::fixed
                                    : form == 'e' ? std::chars_format::scientific
                                                  : std::chars_format::general;
        r = std::to_chars(b, e, value, f, precision);
    }
    buf.resize(r.ec == std::errc() ? static_cast<size_t>(r.ptr - b) : 0);
    return buf;
}

bool TryParsePlainFloat(std::string_view s, double& value) {
    size_t i = 0;
    const auto skipDigits = [&] {
        bool any = false;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, any = true;
        return any;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t start = i == 1 && s[0] == '+' ? 1 : 0;  // from_chars takes no '+'
    bool digits = skipDigits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        digits = skipDigits() || digits;
    }
    if (!digits) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!skipDigits()) return false;
    }
    if (i != s.size()) return false;
    double v = 0;
    const auto r = std::from_chars(s.data() + start, s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    value = v;
    return true;
}

namespace {

// The platform's Val: blanks, sign, "$"/"0x"/"x" hex or decimal digits, and
// nothing after them. Overflow of the signed 64-bit range fails; hex may use
// all 64 bits (as the platform allows "$FFFFFFFFFFFFFFFF" = -1).
bool ParseInt64(std::string_view s, int64_t& out) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < s.size() && s[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    }
    if (i >= s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const int d = hex ? HexDigitValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0) return false;
        if (hex) {
            if (v > (std::numeric_limits<uint64_t>::max() >> 4)) return false;
            v = (v << 4) | static_cast<uint64_t>(d);
        } else {
            if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
            v = v * 10 + static_cast<uint64_t>(d);
        }
    }
    if (hex) {
        const int64_t sv = static_cast<int64_t>(v);
        out = neg ? static_cast<int64_t>(0 - v) : sv;
        return true;
    }
    if (neg) {
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return false;
        out = static_cast<int64_t>(0 - v);
    } else {
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        out = static_cast<int64_t>(v);
    }
    return true;
}

[[noreturn]] void RaiseNotInteger(std::string_view s) {
    throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

}  // namespace

bool TryStrToInt64(std::string_view s, int64_t& value) {
    int64_t v;
    if (!ParseInt64(s, v)) return false;
    value = v;
    return true;
}

bool TryStrToInt(std::string_view s, int32_t& value) {
    int64_t v;
    if (!ParseInt64(s, v)) return false;
    // Hex literals may name the full 32-bit pattern ("$FFFFFFFF" is -1).
    const bool hex = s.find_first_of("$xX") != std::string_view::npos;
    if (hex && v >= 0 && v <= 0xFFFFFFFFLL) {
        value = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

int32_t StrToInt(std::string_view s) {
    int32_t v;
    if (!TryStrToInt(s, v)) RaiseNotInteger(s);
    return v;
}

int64_t StrToInt64(std::string_view s) {
    int64_t v;
    if (!TryStrToInt64(s, v)) RaiseNotInteger(s);
    return v;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
    int32_t v;
    return TryStrToInt(s, v) ? v : def;
}

int64_t StrToInt64Def(std::string_view s, int64_t def) {
    int64_t v;
    return TryStrToInt64(s, v) ? v : def;
}

// ---------------------------------------------------------------------------
// Floats
// ---------------------------------------------------------------------------

namespace {

std::string ApplyDecimalSeparator(std::string s) {
    if (FormatSettings.DecimalSeparator != '.')
        std::replace(s.begin(), s.end(), '.', FormatSettings.DecimalSeparator);
    return s;
}

}  // namespace

std::string FloatToStr(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    std::string s = PlainFloatText(value, 'g', 15);
    // The platform writes exponents as "E+15" / "E-5" without leading zeros.
    const size_t e = s.find('e');
    if (e != std::string::npos) {
        std::string mant = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        const char sign = exp[0];
        exp = exp.substr(1);
        while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
        s = mant + "E" + sign + exp;
    }
    return ApplyDecimalSeparator(s);
}

bool TryStrToFloat(std::string_view s, double& value) {
    std::string t(Trim(s));
    if (t.empty()) return false;
    for (char& c : t) {
        if (c == FormatSettings.DecimalSeparator)
            c = '.';
        else if (c == '.' && FormatSettings.DecimalSeparator != '.')
            return false;
    }
    return TryParsePlainFloat(t, value);
}

double StrToFloat(std::string_view s) {
    double v;
    if (!TryStrToFloat(s, v))
        throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
    return v;
}

double StrToFloatDef(std::string_view s, double def) {
    double v;
    return TryStrToFloat(s, v) ? v : def;
}

// The fixed-point digits of |value| with `decimals` places, as the platform
// writes them: the value is taken to 18 significant decimal digits and an
// exact half at the cut rounds away from zero (0.125 to two places is 0.13,
// where the C library would round to even). Returns "int.frac" or "int".
static std::string FixedDecimal(double value, int decimals) {
    value = std::fabs(value);
    if (!std::isfinite(value)) return value != value ? "NAN" : "INF";
    if (decimals < 0) decimals = 0;
    if (value == 0) return decimals > 0 ? "0." + std::string(decimals, '0') : "0";
    const std::string sci = PlainFloatText(value, 'e', 17);  // d.ddddddddddddddddde[+-]x
    std::string digits;
    const char* p = sci.c_str();
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits += *p;
    const int exponent = std::atoi(p + 1);
    int intDigits = exponent + 1;  // digits before the point (may be <= 0)
    // Keep intDigits + decimals digits of the 18-digit form and round the rest.
    int keep = intDigits + decimals;
    if (keep < 0) return decimals > 0 ? "0." + std::string(decimals, '0') : "0";
    if (keep < static_cast<int>(digits.size())) {
        const bool up = digits[keep] >= '5';
        digits.resize(keep);
        if (up) {
            int k = keep - 1;
            for (; k >= 0; --k) {
                if (digits[k] == '9') {
                    digits[k] = '0';
                } else {
                    ++digits[k];
                    break;
                }
            }
            if (k < 0) {
                digits.insert(digits.begin(), '1');
                ++intDigits;
                ++keep;
            }
        }
    }
    while (static_cast<int>(digits.size()) < keep) digits += '0';
    std::string ip, fp;
    if (intDigits <= 0) {
        ip = "0";
        fp = std::string(-intDigits, '0') + digits;
    } else {
        ip = digits.substr(0, intDigits);
        fp = digits.substr(intDigits);
    }
    fp.resize(decimals, '0');
    return decimals > 0 ? ip + "." + fp : ip;
}

std::string FormatFloat(std::string_view format, double value) {
    // Split the pattern into prefix literal, number pattern and suffix literal.
    size_t first = format.find_first_of("0#.,");
    if (first == std::string_view::npos) return std::string(format);
    size_t last = format.find_last_of("0#.,");
    std::string_view prefix = format.substr(0, first);
    std::string_view pattern = format.substr(first, last - first + 1);
    std::string_view suffix = format.substr(last + 1);

    const size_t dot = pattern.find('.');
    std::string_view intPart =
        pattern.substr(0, dot == std::string_view::npos ? pattern.size() : dot);
    std::string_view fracPart =
        dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1);
    const bool thousands = intPart.find(',') != std::string_view::npos;
    int minInt = 0;
    for (char c : intPart)
        if (c == '0') ++minInt;
    int minFrac = 0, maxFrac = 0;
    for (char c : fracPart) {
        if (c == '0')
            ++minFrac, ++maxFrac;
        else if (c == '#')
            ++maxFrac;
    }

    std::string num = FixedDecimal(value, maxFrac);
    std::string ip = num, fp;
    const size_t d = num.find('.');
    if (d != std::string::npos) {
        ip = num.substr(0, d);
        fp = num.substr(d + 1);
    }
    while (static_cast<int>(fp.size()) > minFrac && !fp.empty() && fp.back() == '0') fp.pop_back();
    if (ip == "0" && minInt == 0) ip.clear();
    while (static_cast<int>(ip.size()) < minInt) ip.insert(0, "0");
    if (thousands && ip.size() > 3) {
        std::string g;
        int count = 0;
        for (size_t k = ip.size(); k-- > 0;) {
            g.insert(g.begin(), ip[k]);
            if (++count % 3 == 0 && k > 0) g.insert(g.begin(), FormatSettings.ThousandSeparator);
        }
        ip = g;
    }
    std::string out = ip;
    if (!fp.empty()) out += FormatSettings.DecimalSeparator + fp;
    if (out.empty()) out = "0";
    const bool isZero = out.find_first_not_of("0.,") == std::string::npos;
    if (value < 0 && !isZero) out.insert(0, "-");
    return std::string(prefix) + out + std::string(suffix);
}

std::string BoolToStr(bool value, bool useBoolStrs) {
    if (useBoolStrs) return value ? "True" : "False";
    return value ? "-1" : "0";
}

// ---------------------------------------------------------------------------
// Format
// ---------------------------------------------------------------------------

namespace {

// One specifier: "%" [index ":"] ["-"] [width] ["." prec] type.
struct TFormatSpec {
    bool Left = false;
    int Width = -1, Prec = -1;
    char Type = 0;  // lower case
};

// Walks a format text and its arguments.
class TFormatter {
public:
    TFormatter(std::string_view format, std::initializer_list<TVarRec> args)
        : FFormat(format), FArgs(args) {}

    std::string Run() {
        std::string out;
        while (FPos < FFormat.size()) {
            const char ch = FFormat[FPos++];
            if (ch != '%') {
                out += ch;
            } else if (FPos < FFormat.size() && FFormat[FPos] == '%') {
                out += '%';
                ++FPos;
            } else {
                const TFormatSpec spec = ReadSpec();
                out += Pad(spec, Piece(spec, NextArg()));
            }
        }
        return out;
    }

private:
    [[noreturn]] void Invalid() const {
        throw EConvertError("Format '" + std::string(FFormat) +
                            "' invalid or incompatible with argument");
    }

    const TVarRec& NextArg() {
        if (FArgIndex >= FArgs.size())
            throw EConvertError("No argument for format '" + std::string(FFormat) + "'");
        return FArgs[FArgIndex++];
    }

    // Digits, or "*" for the next argument; false when there is neither.
    bool ReadNumber(int& value) {
        if (FPos < FFormat.size() && FFormat[FPos] == '*') {
            const TVarRec& v = NextArg();
            if (v.kind != TVarRec::Kind::Int) Invalid();
            value = static_cast<int>(v.i);
            ++FPos;
            return true;
        }
        bool any = false;
        value = 0;
        while (FPos < FFormat.size() && FFormat[FPos] >= '0' && FFormat[FPos] <= '9') {
            value = value * 10 + (FFormat[FPos] - '0');
            if (value > 100000) Invalid();
            ++FPos;
            any = true;
        }
        return any;
    }

    TFormatSpec ReadSpec() {
        TFormatSpec spec;
        int num = 0;
        const size_t save = FPos;
        if (FPos < FFormat.size() && FFormat[FPos] != '*' && ReadNumber(num) &&
            FPos < FFormat.size() && FFormat[FPos] == ':') {
            FArgIndex = static_cast<size_t>(num);
            ++FPos;
        } else {
            FPos = save;
        }
        if (FPos < FFormat.size() && FFormat[FPos] == '-') {
            spec.Left = true;
            ++FPos;
        }
        int w;
        if (ReadNumber(w)) spec.Width = w;
        if (FPos < FFormat.size() && FFormat[FPos] == '.') {
            ++FPos;
            int p = 0;
            ReadNumber(p);
            spec.Prec = p;
        }
        if (FPos >= FFormat.size()) Invalid();
        spec.Type = LowerCase(FFormat.substr(FPos, 1))[0];
        ++FPos;
        return spec;
    }

    std::string Piece(const TFormatSpec& spec, const TVarRec& v) const {
        switch (spec.Type) {
            case 'd':
            case 'u':
                return Decimal(spec, v);
            case 'x':
                return Hexadecimal(spec, v);
            case 's':
                return Text(spec, v);
            case 'f':
            case 'e':
            case 'g':
            case 'n':
            case 'm':
                if (v.kind != TVarRec::Kind::Float) Invalid();
                return Float(spec, v.f);
            case 'p': {
                if (v.kind != TVarRec::Kind::Pointer) Invalid();
                char buf[32];
                std::snprintf(buf, sizeof buf, "%016llX",
                              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v.p)));
                return buf;
            }
        }
        Invalid();
    }

    std::string Decimal(const TFormatSpec& spec, const TVarRec& v) const {
        if (v.kind != TVarRec::Kind::Int && v.kind != TVarRec::Kind::UInt) Invalid();
        std::string digits;
        bool neg = false;
        if (v.kind == TVarRec::Kind::UInt) {
            digits = std::to_string(v.u);
        } else if (spec.Type == 'u' && v.i < 0) {
            digits = std::to_string(static_cast<uint32_t>(v.i));
        } else {
            neg = v.i < 0;
            digits =
                std::to_string(neg ? 0 - static_cast<uint64_t>(v.i) : static_cast<uint64_t>(v.i));
        }
        if (spec.Prec > 0 && static_cast<int>(digits.size()) < spec.Prec)
            digits.insert(0, spec.Prec - digits.size(), '0');
        return (neg ? "-" : "") + digits;
    }

    std::string Hexadecimal(const TFormatSpec& spec, const TVarRec& v) const {
        if (v.kind != TVarRec::Kind::Int && v.kind != TVarRec::Kind::UInt) Invalid();
        const uint64_t u = v.kind == TVarRec::Kind::UInt   ? v.u
                           : (v.i < 0 && v.i >= INT32_MIN) ? static_cast<uint32_t>(v.i)
                                                           : static_cast<uint64_t>(v.i);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(u));
        std::string piece = buf;
        if (spec.Prec > 0 && static_cast<int>(piece.size()) < spec.Prec)
            piece.insert(0, spec.Prec - piece.size(), '0');
        return piece;
    }

    std::string Text(const TFormatSpec& spec, const TVarRec& v) const {
        std::string piece;
        if (v.kind == TVarRec::Kind::String)
            piece = std::string(v.s);
        else if (v.kind == TVarRec::Kind::Char)
            piece = std::string(1, v.c);
        else
            Invalid();
        if (spec.Prec >= 0 && static_cast<int>(piece.size()) > spec.Prec) piece.resize(spec.Prec);
        return piece;
    }

    static std::string Float(const TFormatSpec& spec, double f) {
        const int prec = spec.Prec;
        if (spec.Type == 'f') {
            std::string piece = FixedDecimal(f, prec < 0 ? 2 : std::min(prec, 18));
            if (std::signbit(f) && std::isfinite(f) &&
                piece.find_first_not_of("0.") != std::string::npos)
                piece.insert(0, "-");
            return ApplyDecimalSeparator(piece);
        }
        if (spec.Type == 'e') {
            if (!std::isfinite(f)) return FloatToStr(f);  // "INF", not a mantissa
            std::string s =
                UpperCase(PlainFloatText(f, 'e', (prec < 0 ? 15 : std::max(prec, 1)) - 1));
            // The platform writes at least three exponent digits.
            const size_t e = s.find('E');
            std::string exp = s.substr(e + 2);
            while (exp.size() < 3) exp.insert(0, "0");
            return ApplyDecimalSeparator(s.substr(0, e + 2) + exp);
        }
        if (spec.Type == 'g') {
            if (prec < 0) return FloatToStr(f);
            return ApplyDecimalSeparator(UpperCase(PlainFloatText(f, 'g', std::max(prec, 1))));
        }
        std::string pat = "#,##0";
        const int p = prec < 0 ? 2 : std::min(prec, 18);
        if (p > 0) pat += "." + std::string(p, '0');
        return FormatFloat(pat, f);
    }

    static std::string Pad(const TFormatSpec& spec, std::string piece) {
        if (spec.Width >= 0 && static_cast<int>(piece.size()) < spec.Width) {
            if (spec.Left)
                piece.append(spec.Width - piece.size(), ' ');
            else
                piece.insert(0, spec.Width - piece.size(), ' ');
        }
        return piece;
    }

    std::string_view FFormat;
    const std::vector<TVarRec> FArgs;
    size_t FArgIndex = 0;
    size_t FPos = 0;
};

}  // namespace

std::string Format(std::string_view format, std::initializer_list<TVarRec> args) {
    return TFormatter(format, args).Run();
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

namespace {
inline char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
inline char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
}  // namespace

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Upper(c);
    return r;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Lower(c);
    return r;
}

int CompareStr(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareText(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(Upper(a[i]));
        const unsigned char y = static_cast<unsigned char>(Upper(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

std::string TrimLeft(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(0, e));
}

std::string QuotedStr(std::string_view s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') r += '\'';
        r += c;
    }
    r += '\'';
    return r;
}

int Pos(std::string_view sub, std::string_view s, int offset) {
    if (sub.empty() || offset < 1 || static_cast<size_t>(offset) > s.size()) return 0;
    const size_t p = s.find(sub, static_cast<size_t>(offset - 1));
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

std::string Copy(std::string_view s, int64_t index, int64_t count) {
    if (index < 1) index = 1;
    if (count <= 0 || index > static_cast<int64_t>(s.size())) return {};
    const size_t start = static_cast<size_t>(index - 1);
    return std::string(
        s.substr(start, static_cast<size_t>(std::min<int64_t>(count, s.size() - start))));
}

std::string StringReplace(std::string_view s, std::string_view oldPattern,
                          std::string_view newPattern, int flags) {
    if (oldPattern.empty()) return std::string(s);
    const bool all = flags & rfReplaceAll;
    const bool ic = flags & rfIgnoreCase;
    std::string hay = ic ? UpperCase(s) : std::string(s);
    std::string pat = ic ? UpperCase(oldPattern) : std::string(oldPattern);
    std::string out;
    size_t from = 0;
    while (true) {
        const size_t p = hay.find(pat, from);
        if (p == std::string::npos) break;
        out.append(s.substr(from, p - from));
        out.append(newPattern);
        from = p + pat.size();
        if (!all) break;
    }
    out.append(s.substr(from));
    return out;
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

bool FileExists(const std::string& fileName) {
    struct stat st;
    return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& dir) {
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& dir) {
    if (dir.empty()) return false;
    std::error_code ec;
    fs::create_directories(fs::path(dir), ec);
    return DirectoryExists(dir);
}

bool DeleteFile(const std::string& fileName) {
    return ::unlink(fileName.c_str()) == 0;
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
    // The platform's rename refuses to replace an existing file.
    if (::access(newName.c_str(), F_OK) == 0) return false;
    return ::rename(oldName.c_str(), newName.c_str()) == 0;
}

int64_t FileSizeOf(const std::string& fileName) {
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::string ExtractFilePath(std::string_view fileName) {
    const size_t p = fileName.find_last_of('/');
    return p == std::string_view::npos ? std::string() : std::string(fileName.substr(0, p + 1));
}

std::string ExtractFileDir(std::string_view fileName) {
    const size_t p = fileName.find_last_of('/');
    if (p == std::string_view::npos) return {};
    if (p == 0) return "/";
    return std::string(fileName.substr(0, p));
}

std::string ExtractFileName(std::string_view fileName) {
    const size_t p = fileName.find_last_of('/');
    return std::string(p == std::string_view::npos ? fileName : fileName.substr(p + 1));
}

std::string ExtractFileExt(std::string_view fileName) {
    const size_t p = fileName.find_last_of("./");
    if (p == std::string_view::npos || fileName[p] != '.') return {};
    return std::string(fileName.substr(p));
}

std::string ChangeFileExt(std::string_view fileName, std::string_view ext) {
    const size_t p = fileName.find_last_of("./");
    if (p == std::string_view::npos || fileName[p] != '.')
        return std::string(fileName) + std::string(ext);
    return std::string(fileName.substr(0, p)) + std::string(ext);
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string r(path);
    if (r.empty() || r.back() != '/') r += '/';
    return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
    std::string r(path);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

std::string GetExecutableDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return IncludeTrailingPathDelimiter(fs::current_path().string());
    return IncludeTrailingPathDelimiter(exe.parent_path().string());
}

std::string GetTempDir() {
    const char* t = std::getenv("TMPDIR");
    return IncludeTrailingPathDelimiter(t && *t ? t : "/tmp");
}

std::string XdgBaseDir(const char* variable, const char* underHome) {
    const char* xdg = std::getenv(variable);
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/" + underHome;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return std::string(pw->pw_dir) + "/" + underHome;
    return "/tmp";
}

namespace {

[[noreturn]] void RaiseCreateError(const std::string& fileName, int error) {
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + SysErrorMessage(error));
}

}  // namespace

std::string ResolveSaveTarget(const std::string& fileName) {
    std::string path = fileName;
    // As many links as the system itself follows before it calls it a loop.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> buf(st.st_size > 0 ? size_t(st.st_size) + 1 : 4096);
        ssize_t n;
        for (;;) {
            n = ::readlink(path.c_str(), buf.data(), buf.size());
            if (n < 0) RaiseCreateError(fileName, errno);
            if (size_t(n) < buf.size()) break;
            buf.resize(buf.size() * 2);  // the link changed since lstat
        }
        const std::string target(buf.data(), size_t(n));
        if (target.empty()) RaiseCreateError(fileName, ENOENT);
        path = target[0] == '/' ? target : ExtractFilePath(path) + target;
    }
    RaiseCreateError(fileName, ELOOP);
}

namespace {

std::string RandomLetters() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string out;
    for (int i = 0; i < 6; ++i) out += kLetters[rng() % (sizeof kLetters - 1)];
    return out;
}

// Creates Prefix + 6 random letters + Suffix exclusively, open for reading
// and writing. The kernel applies the umask and a folder's default ACL to
// Mode, exactly as for any new file. -1 with errno when it cannot.
int CreateUniqueFile(const std::string& prefix, const char* suffix, mode_t mode,
                     std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix + RandomLetters() + suffix;
        const int fd =
            ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// The name under which this process reaches one of its open files.
std::string HandlePath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// A file without a name in Folder, open for reading and writing, its mode
// shaped by the umask and the folder's default ACL as a named one's is. It
// gets a name only through LinkHandle, so a kill or a power loss before
// that leaves nothing behind. -1 with errno; EOPNOTSUPP where the file
// system or the kernel makes no such files, or /proc is not there to name
// one later.
int CreateUnnamedFile(const std::string& folder, mode_t mode) {
    static const bool nameable = ::access("/proc/self/fd", X_OK) == 0;
    if (!nameable) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    // Kernels that know no O_TMPFILE read it as a folder to open.
    if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;
    return fd;
}

// Gives a file made by CreateUnnamedFile a name; EEXIST rather than
// replace one.
bool LinkHandle(int fd, const std::string& name) {
    return ::linkat(AT_FDCWD, HandlePath(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
           0;
}

std::string FolderOf(const std::string& fileName) {
    const std::string dir = ExtractFilePath(fileName);
    return dir.empty() ? std::string("./") : dir;
}

void SyncFolder(const std::string& fileName) {
    const std::string dir = FolderOf(fileName);
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        (void)!::fsync(d);
        ::close(d);
    }
}

struct TCloser {
    int fd;
    ~TCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Copies the whole of From over To from its start and cuts To to that
// length. false with errno when a read or write fails.
bool CopyContent(int from, int to) {
    std::vector<char> buf(65536);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(from, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::pwrite(to, buf.data() + done, size_t(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = EIO;
                return false;
            }
            done += w;
        }
        at += n;
    }
    return ::ftruncate(to, at) == 0;
}

// The names of a file's extended attributes, false with errno when they
// cannot be read.
bool ListAttributes(const std::string& path, int fd, std::vector<std::string>& names) {
    names.clear();
    std::vector<char> buf;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size =
            fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::llistxattr(path.c_str(), nullptr, 0);
        if (size < 0) return errno == ENOTSUP;  // no attributes on this file system
        if (size == 0) return true;
        buf.resize(size_t(size));
        const ssize_t got = fd >= 0 ? ::flistxattr(fd, buf.data(), buf.size())
                                    : ::llistxattr(path.c_str(), buf.data(), buf.size());
        if (got < 0 && errno == ERANGE) continue;  // one was added meanwhile
        if (got < 0) return false;
        for (size_t at = 0; at < size_t(got);) {
            const std::string name(buf.data() + at);
            at += name.size() + 1;
            if (!name.empty()) names.push_back(name);
        }
        return true;
    }
    errno = ERANGE;
    return false;
}

bool ReadAttribute(const std::string& path, const std::string& name, std::string& value) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.resize(size_t(size));
        const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return false;
        value.resize(size_t(got));
        return true;
    }
    return false;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// ---- The backup of a save in place -----------------------------------------

constexpr const char* kBackupSuffix = ".save-backup";

std::string BackupBeside(const std::string& target) {
    return FolderOf(target) + ExtractFileName(target) + kBackupSuffix;
}

std::string UnfinishedSavesFolder() {
    return IncludeTrailingPathDelimiter(XdgBaseDir("XDG_STATE_HOME", ".local/state")) +
           "Mervantis/unfinished saves/";
}

// Where the backup goes when the file's folder takes no new file: the
// user's state folder, under the file's name and a digest of its real
// path, so each file has its own and the name still says whose it is.
// Empty when the file's folder does not exist.
std::string BackupInStateFolder(const std::string& target) {
    char* real = ::realpath(FolderOf(target).c_str(), nullptr);
    if (!real) return {};
    const std::string name = ExtractFileName(target);
    const std::string path = IncludeTrailingPathDelimiter(real) + name;
    ::free(real);
    uint64_t digest = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char c : path) {
        digest ^= c;
        digest *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    // Within a name's 255 bytes with the digest and the suffix, cut
    // between two letters.
    size_t keep = std::min<size_t>(name.size(), 200);
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return UnfinishedSavesFolder() + name.substr(0, keep) + "." + hex + kBackupSuffix;
}

// ---- What a save in place that is cut short leaves ---------------------------
//
// The new content goes over the old in chunks, front to back, and the file
// is then cut to the new length. Before each chunk the save notes on its
// backup (an extended attribute, so the backup stays a plain copy) how far
// it got: a digest of the new content before the chunk and one of each
// 512-byte block of the chunk. A kill stops a write between two pages,
// never inside a block, so what a cut leaves is the new content up to the
// chunk, each block of the chunk old or new, and the old content after it;
// or, once the last chunk is written, the new content and, until the file
// is cut, the rest of the old. A file that holds anything else was written
// after the cut (a sync tool, a download, an editor), and its backup must
// not go back over it.

constexpr const char* kCutRecord = "user.mervantis.save-in-place";
constexpr off_t kChunk = 65536;
constexpr off_t kBlock = 512;
constexpr uint64_t kDigestStart = 14695981039346656037ull;
constexpr uint32_t kRecordVersion = 1;
// Where the backup takes no attribute (NFSv3, ramfs, some FUSE and SMB
// mounts, an attribute space that ran out), the record goes to a file
// beside it, "<name>.save-record", always this long: a mark, the record,
// then zeros. It keeps what the attribute promised: the same record, made
// and synced (with its folder) before the first byte it vouches for goes
// into the file, one write within a page per chunk (so about 1 KiB a
// 64 KiB chunk, as the attribute cost), read by recovery beside the
// attribute (either that fits will do), and gone with the backup. The name
// appears only once the file holds its first record whole, and never in
// place of anything, so a file of that name that is not this user's, this
// long and marked so is none of ours: it is never written over, read nor
// removed, and the save goes on without a record, as saves did before there
// was one (a cut is then told and kept, not put back).
constexpr const char* kRecordSuffix = ".save-record";
constexpr std::string_view kRecordMark = "\x89Mervantis save record\r\n\x1a\n";
constexpr size_t kRecordBytes = kRecordMark.size() + 40 + size_t(kChunk / kBlock) * 8;

uint64_t Digest(uint64_t h, const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ull;  // FNV-1a
    }
    return h;
}

struct TCutRecord {
    uint64_t oldSize = 0, newSize = 0;
    uint64_t done = 0;               // new bytes written before the chunk
    uint64_t before = kDigestStart;  // the digest of those bytes
    std::vector<uint64_t> blocks;    // the digest of each block of the chunk
};

void PutNumber(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

uint64_t TakeNumber(const std::string& in, size_t& at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += size_t(bytes);
    return v;
}

std::string EncodeRecord(const TCutRecord& r) {
    std::string out;
    PutNumber(out, kRecordVersion, 4);
    PutNumber(out, r.oldSize, 8);
    PutNumber(out, r.newSize, 8);
    PutNumber(out, r.done, 8);
    PutNumber(out, r.before, 8);
    PutNumber(out, r.blocks.size(), 4);
    for (const uint64_t d : r.blocks) PutNumber(out, d, 8);
    return out;
}

// The record in Raw: the whole of it, or, when Padded, its start.
bool ParseRecord(const std::string& raw, bool padded, TCutRecord& r) {
    if (raw.size() < 40) return false;
    size_t at = 0;
    if (TakeNumber(raw, at, 4) != kRecordVersion) return false;
    r.oldSize = TakeNumber(raw, at, 8);
    r.newSize = TakeNumber(raw, at, 8);
    r.done = TakeNumber(raw, at, 8);
    r.before = TakeNumber(raw, at, 8);
    const uint64_t count = TakeNumber(raw, at, 4);
    if (count > uint64_t(kChunk / kBlock) || raw.size() < at + count * 8 ||
        (!padded && raw.size() != at + count * 8))
        return false;
    r.blocks.clear();
    for (uint64_t i = 0; i < count; ++i) r.blocks.push_back(TakeNumber(raw, at, 8));
    return r.done <= r.newSize;
}

std::string RecordBeside(const std::string& backup) {
    return backup.substr(0, backup.size() - std::strlen(kBackupSuffix)) + kRecordSuffix;
}

// Reads up to N bytes at At; fewer only at the end of the file.
bool ReadAt(int fd, char* buf, size_t n, off_t at, size_t& got) {
    got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, buf + got, n - got, at + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        got += size_t(r);
    }
    return true;
}

// Whether the file open as Fd is a record file this user's save made, not
// a file of the user's own.
bool IsRecordFile(int fd) {
    struct stat st {};
    char mark[kRecordMark.size()];
    size_t got = 0;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
           st.st_size == off_t(kRecordBytes) && ReadAt(fd, mark, sizeof mark, 0, got) &&
           std::string_view(mark, got) == kRecordMark;
}

// Opens the file under the record's name beside Backup without following
// a link or waiting on a pipe; -1 when there is none.
int OpenRecordFile(const std::string& backup) {
    return ::open(RecordBeside(backup).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Removes the record file beside Backup when it is one and no save still
// writes it (a save holds its record locked).
void RemoveRecordFile(const std::string& backup) {
    const int fd = OpenRecordFile(backup);
    if (fd < 0) return;
    TCloser closeRecord{fd};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && IsRecordFile(fd))
        ::unlink(RecordBeside(backup).c_str());
}

bool ReadRecord(int b, TCutRecord& r) {
    std::string raw(4096, '\0');
    const ssize_t n = ::fgetxattr(b, kCutRecord, raw.data(), raw.size());
    if (n < 0) return false;
    raw.resize(size_t(n));
    return ParseRecord(raw, false, r);
}

// The record in the file beside Backup, when this user's save wrote one.
bool ReadRecordFile(const std::string& backup, TCutRecord& r) {
    const int fd = OpenRecordFile(backup);
    if (fd < 0) return false;
    TCloser closeRecord{fd};
    std::string raw(kRecordBytes, '\0');
    size_t got = 0;
    return IsRecordFile(fd) && ReadAt(fd, raw.data(), raw.size(), 0, got) && got == raw.size() &&
           ParseRecord(raw.substr(kRecordMark.size()), true, r);
}

// Whether bytes From to To of A and of B are the same.
bool SameBytes(int a, int b, off_t from, off_t to) {
    std::vector<char> x(static_cast<size_t>(kChunk)), y(static_cast<size_t>(kChunk));
    for (off_t at = from; at < to;) {
        const size_t want = size_t(std::min<off_t>(kChunk, to - at));
        size_t gx = 0, gy = 0;
        if (!ReadAt(a, x.data(), want, at, gx) || !ReadAt(b, y.data(), want, at, gy) ||
            gx != want || gy != want || std::memcmp(x.data(), y.data(), want) != 0)
            return false;
        at += off_t(want);
    }
    return true;
}

bool DigestOf(int fd, off_t from, off_t to, uint64_t& h) {
    std::vector<char> buf(static_cast<size_t>(kChunk));
    for (off_t at = from; at < to;) {
        const size_t want = size_t(std::min<off_t>(kChunk, to - at));
        size_t got = 0;
        if (!ReadAt(fd, buf.data(), want, at, got) || got != want) return false;
        h = Digest(h, buf.data(), got);
        at += off_t(want);
    }
    return true;
}

// Whether File (T) holds what the save recorded on Backup (B) could have
// left when it was cut.
bool IsWhatTheCutLeft(int t, int b, const TCutRecord& r) {
    struct stat ts {
    }, bs{};
    if (::fstat(t, &ts) != 0 || ::fstat(b, &bs) != 0) return false;
    const off_t size = ts.st_size, oldSize = off_t(r.oldSize), newSize = off_t(r.newSize),
                done = off_t(r.done);
    if (bs.st_size != oldSize) return false;
    const off_t span = r.blocks.empty() ? 0 : kChunk;
    const off_t chunkEnd = std::min(done + span, newSize);
    // The file only grows while the chunks go in; the last step cuts it to
    // the new length.
    const bool grown = size >= std::max(oldSize, done) && size <= std::max(oldSize, chunkEnd);
    if (!grown && !(done == newSize && size == newSize)) return false;
    uint64_t h = kDigestStart;
    if (!DigestOf(t, 0, done, h) || h != r.before) return false;
    // Each block of the chunk is old or new (the one the new content ends
    // in may still be followed by old bytes).
    std::vector<char> buf(static_cast<size_t>(kBlock));
    const off_t inChunk = std::min(size, done + span);
    for (off_t at = done; at < inChunk; at += kBlock) {
        const off_t end = std::min(at + kBlock, size);
        const size_t index = size_t((at - done) / kBlock);
        if (end <= oldSize && SameBytes(t, b, at, end)) continue;
        if (index >= r.blocks.size()) return false;
        const off_t newEnd = std::min(at + kBlock, newSize);
        size_t got = 0;
        if (newEnd <= at || !ReadAt(t, buf.data(), size_t(newEnd - at), at, got) ||
            got != size_t(newEnd - at) || Digest(kDigestStart, buf.data(), got) != r.blocks[index])
            return false;
        if (newEnd < end && !(end <= oldSize && SameBytes(t, b, newEnd, end))) return false;
    }
    // After the chunk, the old content as it was.
    return SameBytes(t, b, inChunk, size);
}

// The record for the chunk of Fresh that starts at Done. Empty when Fresh
// cannot be read.
std::string RecordAt(int fresh, off_t oldSize, off_t newSize, off_t done, uint64_t before,
                     std::vector<char>& chunk, size_t& got) {
    got = 0;
    TCutRecord r;
    r.oldSize = uint64_t(oldSize);
    r.newSize = uint64_t(newSize);
    r.done = uint64_t(done);
    r.before = before;
    if (done < newSize) {
        if (!ReadAt(fresh, chunk.data(), size_t(std::min<off_t>(kChunk, newSize - done)), done,
                    got))
            return {};
        for (size_t at = 0; at < got; at += size_t(kBlock))
            r.blocks.push_back(
                Digest(kDigestStart, chunk.data() + at, std::min(got - at, size_t(kBlock))));
    }
    return EncodeRecord(r);
}

void NoteProgress(int b, const std::string& record) {
    // The backup appears with its first note where it takes one; the save
    // notes that step again, by TProgressNote, before its first byte.
    if (!record.empty()) (void)::fsetxattr(b, kCutRecord, record.data(), record.size(), 0);
}

// Makes a file that gets the name Name only once Fill wrote it and it is
// on the disk, never in place of another (EEXIST when the name is taken):
// made without a name where the file system can, else under a hidden
// temporary one that goes again. Locked for as long as the returned handle
// stays open. -1 with errno.
int MakeWholeFile(const std::string& name, const std::function<bool(int)>& fill) {
    const std::string folder = FolderOf(name);
    std::string temp;
    int f = CreateUnnamedFile(folder, 0600);
    if (f < 0 && errno == EOPNOTSUPP)
        f = CreateUniqueFile(folder + "." + ExtractFileName(name) + ".", "", 0600, temp);
    if (f < 0) return -1;
    const bool ok = ::flock(f, LOCK_EX | LOCK_NB) == 0 && fill(f) && ::fsync(f) == 0 &&
                    (temp.empty() ? LinkHandle(f, name) : ::link(temp.c_str(), name.c_str()) == 0);
    const int error = errno;
    if (!temp.empty()) ::unlink(temp.c_str());
    if (!ok) {
        ::close(f);
        errno = error;
        return -1;
    }
    SyncFolder(name);
    return f;
}

// Writes Padded, a first record, to a new file that gets the name File
// only once it is whole and on the disk, and never in place of another:
// EEXIST when the name is taken. Locked for as long as the returned handle
// stays open. -1 with errno.
int MakeRecordFile(const std::string& file, const std::string& padded) {
    return MakeWholeFile(file, [&padded](int f) {
        const ssize_t w = ::pwrite(f, padded.data(), padded.size(), 0);
        if (w >= 0 && w != ssize_t(padded.size())) errno = EIO;
        return w == ssize_t(padded.size());
    });
}

// Notes each step of a save in place on its backup B: as its attribute,
// or, from the first note the backup does not take on, for the rest of the
// save in the record file beside it, made and synced before the first byte
// that note vouches for goes into the file. A reader tries both. Where
// something else has the record file's name, the rest of the save goes
// unnoted.
struct TProgressNote {
    int b;
    std::string file;      // the record file's name
    int fd = -1;           // the record file, once it is made
    bool unnoted = false;  // nothing vouches for the rest of the save
    ~TProgressNote() {
        if (fd >= 0) ::close(fd);
    }
    bool Note(const std::string& record) {
        if (unnoted) return true;
        if (fd < 0 && ::fsetxattr(b, kCutRecord, record.data(), record.size(), 0) == 0) return true;
        std::string padded = std::string(kRecordMark) + record;
        padded.resize(kRecordBytes, '\0');
        if (fd < 0) {
            fd = MakeRecordFile(file, padded);
            if (fd >= 0 || errno != EEXIST) return fd >= 0;
            // An older note on the backup would tell what this save writes
            // next as a write after the cut: it goes, so a cut is told as
            // one whose file nothing vouches for.
            if (::fremovexattr(b, kCutRecord) != 0 && errno != ENODATA && errno != ENOTSUP)
                return false;
            unnoted = true;
            return true;
        }
        // One write inside a page: a kill leaves the record before it or
        // after it, never half of each.
        const ssize_t w = ::pwrite(fd, padded.data(), padded.size(), 0);
        if (w != ssize_t(padded.size())) {
            if (w >= 0) errno = EIO;
            return false;
        }
        return true;
    }
};

// Writes Fresh over Target chunk by chunk, noting each step, and cuts
// Target to Fresh's length. false with errno.
bool WriteNoted(int fresh, int target, TProgressNote& note) {
    struct stat fs {
    }, bs{};
    if (::fstat(fresh, &fs) != 0 || ::fstat(note.b, &bs) != 0) return false;
    const off_t newSize = fs.st_size, oldSize = bs.st_size;
    std::vector<char> chunk(static_cast<size_t>(kChunk));
    uint64_t before = kDigestStart;
    off_t done = 0;
    for (;;) {
        size_t got = 0;
        const std::string record = RecordAt(fresh, oldSize, newSize, done, before, chunk, got);
        if (record.empty() || !note.Note(record)) return false;
        if (done >= newSize) break;
        if (got == 0) {
            errno = EIO;  // the copy is shorter than it was
            return false;
        }
        for (size_t written = 0; written < got;) {
            const ssize_t w =
                ::pwrite(target, chunk.data() + written, got - written, done + off_t(written));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = EIO;
                return false;
            }
            written += size_t(w);
        }
        before = Digest(before, chunk.data(), got);
        done += off_t(got);
    }
    return ::ftruncate(target, newSize) == 0;
}

// Copies the content of From to a new file named Backup: whole and on the
// disk before the name appears, with the note for the first chunk of
// Fresh, and locked for as long as the returned handle stays open, which
// tells a save under way from one a kill cut short. -1 with errno; EEXIST
// when the name is taken.
int WriteBackup(int from, int fresh, const std::string& backup) {
    return MakeWholeFile(backup, [from, fresh](int b) {
        struct stat os {
        }, fs{};
        std::vector<char> chunk(static_cast<size_t>(kChunk));
        size_t got = 0;
        if (!CopyContent(from, b) || ::fstat(b, &os) != 0 || ::fstat(fresh, &fs) != 0) return false;
        NoteProgress(b, RecordAt(fresh, os.st_size, fs.st_size, 0, kDigestStart, chunk, got));
        return true;
    });
}

std::string KeptIn(const std::string& fileName, const std::string& backup) {
    return "\"" + fileName +
           "\" was being saved when the program stopped and may be incomplete; its content from "
           "before that save is kept in \"" +
           backup + "\".";
}

std::string NotPutBack(const std::string& fileName, const std::string& kept) {
    return "\"" + fileName +
           "\" was written again after a save of it was cut short, so its content from before "
           "that save was not put back over it; that content is kept in \"" +
           kept + "\".";
}

// Moves a backup that must not go back out of the way of the next open and
// save, under a name of its own beside it: "<name>.kept-backup", then
// "<name>.kept-backup-2" and on. Its note goes, so it is a plain copy.
// Empty when it could not be moved.
std::string KeepAside(int b, const std::string& backup) {
    (void)::fremovexattr(b, kCutRecord);
    RemoveRecordFile(backup);
    const std::string stem = backup.substr(0, backup.size() - std::strlen(kBackupSuffix));
    for (int n = 1; n < 1000; ++n) {
        const std::string kept = stem + ".kept-backup" + (n == 1 ? "" : "-" + std::to_string(n));
        if (::link(backup.c_str(), kept.c_str()) == 0) {
            ::unlink(backup.c_str());
            SyncFolder(backup);
            return kept;
        }
        if (errno != EEXIST) break;
    }
    return {};
}

// Puts the content kept in Backup back into Target and removes the backup,
// when Target holds what the cut left. Empty when there was none of this
// user's, a save is writing it now, or it went back; else what the user
// must know.
std::string RestoreFromBackup(const std::string& target, const std::string& backup,
                              const std::string& shownName) {
    // Only a backup this user's own save made is told or put back: one
    // another account left beside a file in a folder open to it would
    // otherwise write that account's content into the file. Its owner is
    // seen before it is opened, as it is private to that account.
    struct stat st {};
    if (::lstat(backup.c_str(), &st) != 0) {
        // A kill after a save removed its backup leaves its record alone.
        if (errno == ENOENT) RemoveRecordFile(backup);
        return {};
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return {};
    const int b = ::open(backup.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (b < 0) return errno == ENOENT ? std::string() : KeptIn(shownName, backup);
    TCloser closeBackup{b};
    if (::fstat(b, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return {};
    // The save that made it still holds it, or another reader is putting
    // it back.
    if (::flock(b, LOCK_EX | LOCK_NB) != 0) return {};
    if (::fstat(b, &st) != 0 || st.st_nlink == 0) return {};  // put back meanwhile
    const int t = ::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (t < 0) return KeptIn(shownName, backup);
    TCloser closeTarget{t};
    struct stat ts {};
    const bool same =
        ::fstat(t, &ts) == 0 && ts.st_size == st.st_size && SameBytes(t, b, 0, st.st_size);
    // A save that switched to the record file mid-way left an older note
    // on the backup: either record that fits the file will do.
    TCutRecord onBackup, inFile;
    const bool noted = !same && ReadRecord(b, onBackup);
    const bool filed = !same && ReadRecordFile(backup, inFile);
    if (!same && !(noted && IsWhatTheCutLeft(t, b, onBackup)) &&
        !(filed && IsWhatTheCutLeft(t, b, inFile))) {
        const std::string kept = KeepAside(b, backup);
        if (kept.empty()) return KeptIn(shownName, backup);
        // Without a record nothing tells a cut from a later write.
        return noted || filed ? NotPutBack(shownName, kept) : KeptIn(shownName, kept);
    }
    if (!same && (!CopyContent(b, t) || ::fsync(t) != 0)) return KeptIn(shownName, backup);
    // The record first: should this stop between the two, the backup
    // matches the file and goes at the next open.
    RemoveRecordFile(backup);
    ::unlink(backup.c_str());
    SyncFolder(backup);
    return {};
}

std::string RecoverSaveOf(const std::string& target, const std::string& shownName) {
    for (const std::string& backup : {BackupBeside(target), BackupInStateFolder(target)}) {
        if (backup.empty()) continue;
        std::string note = RestoreFromBackup(target, backup, shownName);
        if (!note.empty()) return note;
    }
    return {};
}

}  // namespace

std::string RecoverInterruptedSave(const std::string& fileName) {
    std::string target;
    try {
        target = ResolveSaveTarget(fileName);
    } catch (const Exception&) {
        return {};  // a loop of links: nothing was ever saved through it
    }
    return RecoverSaveOf(target, fileName);
}

TAtomicFileWriter::TAtomicFileWriter(const std::string& fileName, int mode, bool followLinks)
    : FName(fileName), FTarget(followLinks ? ResolveSaveTarget(fileName) : fileName), FMode(mode) {
    // A device, a pipe or a folder is no file a rename may replace.
    struct stat st {};
    bool exists = ::lstat(FTarget.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        RaiseCreateError(FName, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // A save cut short before is put right first: its backup would
    // otherwise come back over this save's content at the next open.
    if (const std::string note = RecoverSaveOf(FTarget, FName); !note.empty())
        throw EFCreateError(note);
    FNew = !exists;
    // A new file is made as any program makes one: the umask and the
    // folder's default ACL shape its mode. A copy of an existing file stays
    // private until Commit gives it the old file's rights.
    const mode_t createMode = FNew ? static_cast<mode_t>(FMode) & 07777 : 0600;
    if (CreateTemporary(FolderOf(FTarget), createMode)) return;
    const int error = errno;
    // A file we may write in a folder we may not: the new content waits in
    // the temporary folder and Commit writes it in place.
    if (!FNew && (error == EACCES || error == EPERM)) {
        if (CreateTemporary(GetTempDir(), 0600)) {
            FBeside = false;
            return;
        }
    }
    RaiseCreateError(FName, error);
}

bool TAtomicFileWriter::CreateTemporary(const std::string& folder, unsigned mode) {
    FFolder = folder;
    FHandle = CreateUnnamedFile(folder, mode);
    if (FHandle >= 0) {
        FUnnamed = true;
        FTemp = HandlePath(FHandle);
        return true;
    }
    if (errno != EOPNOTSUPP) return false;
    FHandle = CreateUniqueFile(folder + "." + ExtractFileName(FTarget) + ".", "", mode, FTemp);
    return FHandle >= 0;
}

TAtomicFileWriter::~TAtomicFileWriter() {
    if (FHandle >= 0) ::close(FHandle);
    if (!FDone && !FUnnamed && !FTemp.empty()) ::unlink(FTemp.c_str());
}

void TAtomicFileWriter::Write(std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(FHandle, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) RaiseCreateError(FName, n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
}

bool TAtomicFileWriter::TakeOverAttributes(const struct stat& old, unsigned perms) {
    // The owner first: a change of owner clears the set-id bits that the
    // permissions below restore.
    if (::fchown(FHandle, old.st_uid, old.st_gid) != 0) return false;
    std::vector<std::string> oldNames, newNames;
    if (!ListAttributes(FTarget, -1, oldNames) || !ListAttributes({}, FHandle, newNames))
        return false;
    // A private copy does not take the old file's ACL: its entries would
    // open the file to others again.
    const bool keepAcl = (FMode & 077) != 0;
    for (const std::string& name : oldNames) {
        if (name == kAccessAcl && !keepAcl) continue;
        std::string value;
        if (!ReadAttribute(FTarget, name, value) ||
            ::fsetxattr(FHandle, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }
    // What the new file got on its own (an ACL from the folder's default)
    // the old one did not have.
    for (const std::string& name : newNames) {
        if (std::find(oldNames.begin(), oldNames.end(), name) != oldNames.end() &&
            (name != kAccessAcl || keepAcl))
            continue;
        if (::fremovexattr(FHandle, name.c_str()) != 0 && errno != ENODATA) return false;
    }
    // Last, as the ACL's mask reads as the group bits: the same value.
    if (::fchmod(FHandle, perms) != 0) return false;
    struct stat now {};
    return ::fstat(FHandle, &now) == 0 && (now.st_mode & 07777) == perms &&
           now.st_uid == old.st_uid && now.st_gid == old.st_gid;
}

void TAtomicFileWriter::Commit() {
    if (FDone || FHandle < 0) return;
    struct stat old {};
    const bool replaces = ::lstat(FTarget.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (replaces) {
        mode_t perms = old.st_mode & 07777;
        if ((FMode & 077) == 0) perms &= ~static_cast<mode_t>(077);
        // The rename keeps the file only when the copy can take on
        // everything the old file had; otherwise the content goes in place.
        if (!FBeside || old.st_nlink > 1 || !TakeOverAttributes(old, perms)) {
            WriteInPlace(perms);
            return;
        }
    }
    if (::fsync(FHandle) != 0) RaiseCreateError(FName, errno);
    if (FUnnamed) {
        // The complete copy gets a name only now, for the rename to put it
        // in place.
        std::string named;
        for (int attempt = 0; attempt < 100 && named.empty(); ++attempt) {
            const std::string candidate =
                FFolder + "." + ExtractFileName(FTarget) + "." + RandomLetters();
            if (LinkHandle(FHandle, candidate))
                named = candidate;
            else if (errno != EEXIST)
                RaiseCreateError(FName, errno);
        }
        if (named.empty()) RaiseCreateError(FName, EEXIST);
        FTemp = named;
        FUnnamed = false;
    }
    const int fd = FHandle;
    FHandle = -1;
    if (::close(fd) != 0) RaiseCreateError(FName, errno);
    if (::rename(FTemp.c_str(), FTarget.c_str()) != 0) RaiseCreateError(FName, errno);
    FDone = true;
    // The rename itself lasts only once the folder is on the disk too.
    SyncFolder(FTarget);
}

void TAtomicFileWriter::WriteInPlace(unsigned perms) {
    const int target = ::open(FTarget.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (target < 0) RaiseCreateError(FName, errno);
    TCloser closeTarget{target};
    // From here the copy is read through its handle only, so a kill leaves
    // no copy of the new content behind.
    if (!FUnnamed && !FTemp.empty()) ::unlink(FTemp.c_str());
    FTemp.clear();
    // The old content goes whole to a backup under a fixed name before the
    // first byte is written: beside the file where the folder takes one,
    // else in the user's state folder. It stays locked until the new
    // content is on the disk; RecoverInterruptedSave finds it after a cut.
    std::string backup = BackupBeside(FTarget);
    int b = WriteBackup(target, FHandle, backup);
    if (b < 0 && (errno == EACCES || errno == EPERM || errno == ENAMETOOLONG)) {
        const std::string inState = BackupInStateFolder(FTarget);
        if (!inState.empty() && ForceDirectories(FolderOf(inState))) {
            backup = inState;
            b = WriteBackup(target, FHandle, backup);
        }
    }
    if (b < 0) {
        if (errno == EEXIST)
            throw EFCreateError("Cannot save \"" + FName +
                                "\": another save of it is under way, or \"" + backup +
                                "\" is in the way.");
        RaiseCreateError(FName, errno);
    }
    TCloser closeBackup{b};
    TProgressNote note{b, RecordBeside(backup)};
    // The record file goes after the backup: a backup without its record
    // would not go back over the file the cut left.
    const auto removeBackup = [&] {
        ::unlink(backup.c_str());
        if (note.fd >= 0) {
            ::close(note.fd);
            note.fd = -1;
            RemoveRecordFile(backup);
        }
        SyncFolder(backup);
    };
    if (WriteNoted(FHandle, target, note) && ::fsync(target) == 0) {
        removeBackup();
        ::close(FHandle);
        FHandle = -1;
        FDone = true;
        // A write by someone other than the owner may have cleared set-id
        // bits; a private save closes the file to others.
        struct stat now {};
        if (::fstat(target, &now) == 0 && (now.st_mode & 07777) != perms)
            (void)!::fchmod(target, perms);
        return;
    }
    const int error = errno;
    if (CopyContent(b, target) && ::fsync(target) == 0) {
        removeBackup();
        RaiseCreateError(FName, error);
    }
    throw EFCreateError("Cannot create file \"" + FName + "\". " + SysErrorMessage(error) +
                        " The old content is kept in \"" + backup + "\".");
}

void SaveFileAtomically(const std::string& fileName, std::string_view data, int mode,
                        bool followLinks) {
    TAtomicFileWriter w(fileName, mode, followLinks);
    w.Write(data);
    w.Commit();
}

std::string LoadFileToString(const std::string& fileName) {
    if (const std::string note = RecoverInterruptedSave(fileName); !note.empty())
        throw EFOpenError(note);
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw EFOpenError("Cannot open file \"" + fileName + "\". " + SysErrorMessage(errno));
    // Sized once and read in one go: files of many megabytes are read too.
    std::string data;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        data.resize(static_cast<size_t>(size));
        in.read(data.data(), size);
        data.resize(static_cast<size_t>(in.gcount()));
    }
    // Whatever follows (a file still growing, or one that reports no size) comes too.
    in.clear();
    std::ostringstream rest;
    rest << in.rdbuf();
    data += rest.str();
    return data;
}

// ---------------------------------------------------------------------------
// Dates and times
// ---------------------------------------------------------------------------

namespace {

constexpr int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
const char* const kShortMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonth[12] = {"January",   "February", "March",    "April",
                                    "May",       "June",     "July",     "August",
                                    "September", "October",  "November", "December"};
const char* const kShortDay[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDay[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

// Days from 0001-01-01 to 1899-12-30.
constexpr int64_t kDateDelta = 693594;

// Splits into whole days and milliseconds of the day the way the platform
// does: negative values count days back but keep the time positive.
void SplitDateTime(TDateTime dt, int64_t& days, int64_t& msOfDay) {
    int64_t totalMs = static_cast<int64_t>(std::llround(std::fabs(dt) * 86400000.0));
    days = totalMs / 86400000;
    msOfDay = totalMs % 86400000;
    if (dt < 0) days = -days;
}

}  // namespace

bool IsLeapYear(int year) {
    return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0));
}

int DaysInAMonth(int year, int month) {
    return kMonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& dt) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInAMonth(year, month))
        return false;
    int64_t d = day;
    for (int m = 1; m < month; ++m) d += DaysInAMonth(year, m);
    const int64_t y = year - 1;
    d += y * 365 + y / 4 - y / 100 + y / 400;
    dt = static_cast<double>(d - kDateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime dt;
    if (!TryEncodeDate(year, month, day, dt))
        throw EConvertError("Invalid argument to date encode");
    return dt;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& dt) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
        msec > 999)
        return false;
    dt = (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / 86400000.0;
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime dt;
    if (!TryEncodeTime(hour, min, sec, msec, dt))
        throw EConvertError("Invalid argument to time encode");
    return dt;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    int64_t days, ms;
    SplitDateTime(dt, days, ms);
    int64_t t = days + kDateDelta - 1;  // days since 0001-01-01, 0-based
    if (t < 0) {
        year = month = day = 0;
        return;
    }
    // Civil-from-days on a proleptic Gregorian calendar.
    int64_t y = 1;
    int64_t n400 = t / 146097;
    t %= 146097;
    int64_t n100 = t / 36524;
    t %= 36524;
    if (n100 == 4) {
        n100 = 3;
        t += 36524;
    }
    int64_t n4 = t / 1461;
    t %= 1461;
    int64_t n1 = t / 365;
    t %= 365;
    if (n1 == 4) {
        n1 = 3;
        t += 365;
    }
    y += n400 * 400 + n100 * 100 + n4 * 4 + n1;
    year = static_cast<int>(y);
    int m = 1;
    while (t >= DaysInAMonth(year, m)) {
        t -= DaysInAMonth(year, m);
        ++m;
    }
    month = m;
    day = static_cast<int>(t) + 1;
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
    int64_t days, ms;
    SplitDateTime(dt, days, ms);
    hour = static_cast<int>(ms / 3600000);
    min = static_cast<int>(ms / 60000 % 60);
    sec = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

int DayOfWeek(TDateTime dt) {
    int64_t days, ms;
    SplitDateTime(dt, days, ms);
    // 1899-12-30 was a Saturday (7).
    int64_t d = (days + 6) % 7;
    if (d < 0) d += 7;
    return static_cast<int>(d) + 1;
}

TDateTime Now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm lt{};
    localtime_r(&t, &lt);
    const int ms =
        static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) +
           EncodeTime(lt.tm_hour, lt.tm_min, std::min(lt.tm_sec, 59), ms);
}

TDateTime Date() {
    return std::floor(Now());
}
TDateTime Time() {
    const TDateTime n = Now();
    return n - std::floor(n);
}

TDateTime UnixToDateTime(int64_t seconds) {
    return seconds / 86400.0 + 25569.0;
}

int64_t DateTimeToUnix(TDateTime dt) {
    return std::llround((dt - 25569.0) * 86400.0);
}

TDateTime IncDay(TDateTime dt, int days) {
    return dt + days;
}

namespace {

struct TDateFields {
    TDateTime Dt;
    int Year, Month, Day, Hour, Min, Sec, MSec;
    int Hour12;  // the hour as "h" shows it: 1..12 with a 12-hour marker
};

std::string TwoDigits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// "am/pm", "a/p" or "ampm" at the start of rest: appends the marker and
// returns its length; 0 when rest starts with none of them.
size_t AppendAmPm(std::string_view rest, int hour, std::string& out) {
    auto starts = [&](std::string_view p) {
        return rest.size() >= p.size() && SameText(rest.substr(0, p.size()), p);
    };
    const bool upper = std::isupper(static_cast<unsigned char>(rest[0]));
    if (starts("am/pm")) {
        out += hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
        return 5;
    }
    if (starts("a/p")) {
        out += hour < 12 ? "a" : "p";
        return 3;
    }
    if (starts("ampm")) {
        out += hour < 12 ? FormatSettings.TimeAMString : FormatSettings.TimePMString;
        return 4;
    }
    return 0;
}

// A run of n letters lc of the pattern; "m" right after an hour is minutes.
void AppendField(char lc, size_t n, const TDateFields& f, bool afterHour, std::string& out) {
    switch (lc) {
        case 'y':
            if (n <= 2) {
                out += TwoDigits(f.Year % 100);
            } else {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%04d", f.Year);
                out += buf;
            }
            break;
        case 'm':
            if (afterHour && n <= 2)
                out += n == 1 ? std::to_string(f.Min) : TwoDigits(f.Min);
            else if (n <= 2)
                out += n == 1 ? std::to_string(f.Month) : TwoDigits(f.Month);
            else
                out += n == 3 ? kShortMonth[f.Month - 1] : kLongMonth[f.Month - 1];
            break;
        case 'd':
            if (n <= 2)
                out += n == 1 ? std::to_string(f.Day) : TwoDigits(f.Day);
            else if (n <= 4)
                out += n == 3 ? kShortDay[DayOfWeek(f.Dt) - 1] : kLongDay[DayOfWeek(f.Dt) - 1];
            else
                out += FormatDateTime(
                    n == 5 ? FormatSettings.ShortDateFormat : FormatSettings.LongDateFormat, f.Dt);
            break;
        case 'h':
            out += n == 1 ? std::to_string(f.Hour12) : TwoDigits(f.Hour12);
            break;
        case 'n':
            out += n == 1 ? std::to_string(f.Min) : TwoDigits(f.Min);
            break;
        case 's':
            out += n == 1 ? std::to_string(f.Sec) : TwoDigits(f.Sec);
            break;
        case 'z':
            if (n >= 3) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%03d", f.MSec);
                out += buf;
            } else {
                out += std::to_string(f.MSec);
            }
            break;
        case 't':
            out += FormatDateTime(
                n == 1 ? FormatSettings.ShortTimeFormat : FormatSettings.LongTimeFormat, f.Dt);
            break;
    }
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime dt) {
    TDateFields f;
    f.Dt = dt;
    DecodeDate(dt, f.Year, f.Month, f.Day);
    DecodeTime(dt, f.Hour, f.Min, f.Sec, f.MSec);
    // A 12-hour marker anywhere in the pattern makes "h" count 1..12.
    const std::string up = UpperCase(format);
    const bool twelveHour = up.find("AM/PM") != std::string::npos ||
                            up.find("A/P") != std::string::npos ||
                            up.find("AMPM") != std::string::npos;
    f.Hour12 = twelveHour ? (f.Hour % 12 == 0 ? 12 : f.Hour % 12) : f.Hour;
    std::string out;
    bool lastWasHour = false;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        const char lc = Lower(c);
        if (c == '"' || c == '\'') {
            const size_t end = format.find(c, i + 1);
            const size_t stop = end == std::string_view::npos ? format.size() : end;
            out.append(format.substr(i + 1, stop - i - 1));
            i = stop == format.size() ? stop : stop + 1;
        } else if (lc == 'a') {
            const size_t n = AppendAmPm(format.substr(i), f.Hour, out);
            if (n == 0) out += c;
            i += n == 0 ? 1 : n;
        } else if (std::string_view("ymdhnszt").find(lc) != std::string_view::npos) {
            size_t n = 0;
            while (i + n < format.size() && Lower(format[i + n]) == lc) ++n;
            i += n;
            AppendField(lc, n, f, lastWasHour, out);
            // Only the date and clock fields decide whether a later "m" is minutes.
            if (lc != 'z' && lc != 't') lastWasHour = lc == 'h';
        } else if (lc == 'c') {
            ++i;
            out += FormatDateTime(FormatSettings.ShortDateFormat, dt);
            if (f.Hour || f.Min || f.Sec || f.MSec)
                out += " " + FormatDateTime(FormatSettings.LongTimeFormat, dt);
        } else {
            ++i;
            if (c == '/')
                out += FormatSettings.DateSeparator;
            else if (c == ':')
                out += FormatSettings.TimeSeparator;
            else
                out += c;
        }
    }
    return out;
}

std::string DateToStr(TDateTime dt) {
    return FormatDateTime(FormatSettings.ShortDateFormat, dt);
}
std::string TimeToStr(TDateTime dt) {
    return FormatDateTime(FormatSettings.LongTimeFormat, dt);
}
std::string DateTimeToStr(TDateTime dt) {
    return FormatDateTime("c", dt);
}

bool TryStrToDateTime(std::string_view s, TDateTime& dt) {
    const std::string t = Trim(s);
    std::vector<int> nums;
    size_t i = 0;
    // Date part: three numbers separated by '-', '/', '.' or the separator.
    auto readNum = [&](int& v) {
        size_t n = 0;
        v = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && n < 9) {
            v = v * 10 + (t[i] - '0');
            ++i;
            ++n;
        }
        return n > 0;
    };
    int a, b, c;
    auto isSep = [&](char ch) {
        return ch == '-' || ch == '/' || ch == '.' || ch == FormatSettings.DateSeparator;
    };
    if (!readNum(a) || i >= t.size() || !isSep(t[i])) return false;
    ++i;
    if (!readNum(b) || i >= t.size() || !isSep(t[i])) return false;
    ++i;
    if (!readNum(c)) return false;
    // Field order from the short date format: the order of d, m, y.
    const std::string f = LowerCase(FormatSettings.ShortDateFormat);
    const size_t pd = f.find('d'), pm = f.find('m'), py = f.find('y');
    int vals[3] = {a, b, c};
    std::vector<std::pair<size_t, char>> order = {{pd, 'd'}, {pm, 'm'}, {py, 'y'}};
    std::sort(order.begin(), order.end());
    int day = 0, month = 0, year = 0;
    for (int k = 0; k < 3; ++k) {
        if (order[k].second == 'd')
            day = vals[k];
        else if (order[k].second == 'm')
            month = vals[k];
        else
            year = vals[k];
    }
    if (year < 100) year += year < 50 ? 2000 : 1900;
    if (!TryEncodeDate(year, month, day, dt)) return false;
    while (i < t.size() && t[i] == ' ') ++i;
    if (i == t.size()) return true;
    int hh = 0, nn = 0, ss = 0, zz = 0;
    if (!readNum(hh)) return false;
    if (i < t.size() && t[i] == ':') {
        ++i;
        if (!readNum(nn)) return false;
        if (i < t.size() && t[i] == ':') {
            ++i;
            if (!readNum(ss)) return false;
            if (i < t.size() && t[i] == '.') {
                ++i;
                if (!readNum(zz)) return false;
            }
        }
    } else
        return false;
    while (i < t.size() && t[i] == ' ') ++i;
    if (i != t.size()) return false;
    TDateTime tm;
    if (!TryEncodeTime(hh, nn, ss, zz, tm)) return false;
    dt = dt >= 0 ? dt + tm : dt - tm;
    return true;
}

TDateTime StrToDateTime(std::string_view s) {
    TDateTime dt;
    if (!TryStrToDateTime(s, dt))
        throw EConvertError("'" + std::string(s) + "' is not a valid date and time");
    return dt;
}

TDateTime StrToDate(std::string_view s) {
    TDateTime dt;
    if (!TryStrToDateTime(s, dt) || dt != std::floor(dt))
        throw EConvertError("'" + std::string(s) + "' is not a valid date");
    return dt;
}

uint64_t GetTickCount64() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t GetTickCount() {
    return static_cast<uint32_t>(GetTickCount64());
}

void Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
