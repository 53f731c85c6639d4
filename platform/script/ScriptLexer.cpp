/*
 * Turns script text into a list of tokens that ends with an end-of-file token, and gives token
 * kinds readable names for messages. PSTokenize drives a TScanner in a loop: it skips blanks and
 * comments, notes the position, and picks a Scan step by the first character. The steps share one
 * index into the text, and each must leave it just past what it read. Malformed input stops the
 * whole run with a TPSLexError that holds a message and a byte offset. Keywords come from one
 * table, used both to recognise them and to name them.
 */
#include "platform/script/ScriptLexer.h"
#include "platform/rtl/SysUtils.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/rtl/CodePage.h"
#include "platform/script/ScriptTypes.h"

namespace {

// The keys are upper case because ScanIdent looks words up by their upper-case form, which makes
// keywords independent of case. The map is built on first use and then shared. A word listed here
// cannot serve as an identifier, and that includes Exit, Break and Continue.
const std::unordered_map<std::string, TPSTok>& Keywords() {
    static const std::unordered_map<std::string, TPSTok> map = {
        {"AND", TPSTok::kwAnd},
        {"ARRAY", TPSTok::kwArray},
        {"AS", TPSTok::kwAs},
        {"BEGIN", TPSTok::kwBegin},
        {"CASE", TPSTok::kwCase},
        {"CONST", TPSTok::kwConst},
        {"CONSTRUCTOR", TPSTok::kwConstructor},
        {"DIV", TPSTok::kwDiv},
        {"DO", TPSTok::kwDo},
        {"DOWNTO", TPSTok::kwDownto},
        {"ELSE", TPSTok::kwElse},
        {"END", TPSTok::kwEnd},
        {"EXCEPT", TPSTok::kwExcept},
        {"EXIT", TPSTok::kwExit},
        {"FINALLY", TPSTok::kwFinally},
        {"FOR", TPSTok::kwFor},
        {"FUNCTION", TPSTok::kwFunction},
        {"IF", TPSTok::kwIf},
        {"IN", TPSTok::kwIn},
        {"IS", TPSTok::kwIs},
        {"MOD", TPSTok::kwMod},
        {"NIL", TPSTok::kwNil},
        {"NOT", TPSTok::kwNot},
        {"OF", TPSTok::kwOf},
        {"OR", TPSTok::kwOr},
        {"PROCEDURE", TPSTok::kwProcedure},
        {"PROGRAM", TPSTok::kwProgram},
        {"PROPERTY", TPSTok::kwProperty},
        {"RAISE", TPSTok::kwRaise},
        {"RECORD", TPSTok::kwRecord},
        {"REPEAT", TPSTok::kwRepeat},
        {"SET", TPSTok::kwSet},
        {"SHL", TPSTok::kwShl},
        {"SHR", TPSTok::kwShr},
        {"THEN", TPSTok::kwThen},
        {"TO", TPSTok::kwTo},
        {"TRY", TPSTok::kwTry},
        {"TYPE", TPSTok::kwType},
        {"UNTIL", TPSTok::kwUntil},
        {"USES", TPSTok::kwUses},
        {"VAR", TPSTok::kwVar},
        {"WHILE", TPSTok::kwWhile},
        {"XOR", TPSTok::kwXor},
        {"BREAK", TPSTok::kwBreak},
        {"CONTINUE", TPSTok::kwContinue},
    };
    return map;
}

// Plain ASCII ranges, independent of the locale. A byte of 0x80 or more outside strings and
// comments starts no token and ends up as an invalid character in ScanSymbol.
bool IsIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

namespace {

// One pass over a script's text; each Scan step reads one kind of token
// starting at I.
struct TScanner {
    // Held by reference, so the text must outlive the scanner.
    const std::string& Text;
    const size_t N;
    size_t I = 0;

    explicit TScanner(const std::string& text) : Text(text), N(text.size()) {}
    // Reading past the end gives a zero character, so the look-ahead tests below need no bounds
    // check of their own.
    char At(size_t k) const { return k < N ? Text[k] : '\0'; }

    // Blanks and the three comment styles; "{$...}" directives are comments too.
    void SkipBlanksAndComments() {
        while (I < N) {
            const char c = Text[I];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                ++I;
            } else if (c == '/' && At(I + 1) == '/') {
                while (I < N && Text[I] != '\n') ++I;
            } else if (c == '{') {
                // The start is kept so that an unterminated comment is reported where it opens,
                // not at the end of the text. Comments do not nest: the first closing brace ends
                // this one.
                const size_t start = I;
                while (I < N && Text[I] != '}') ++I;
                if (I >= N) throw TPSLexError{"Unterminated comment", static_cast<int>(start)};
                ++I;
            } else if (c == '(' && At(I + 1) == '*') {
                const size_t start = I;
                // Steps over both opening characters, so the star in "(*)" cannot also count as
                // the start of the closing pair.
                I += 2;
                while (I < N && !(Text[I] == '*' && At(I + 1) == ')')) ++I;
                if (I >= N) throw TPSLexError{"Unterminated comment", static_cast<int>(start)};
                I += 2;
            } else {
                return;
            }
        }
    }

    void ScanIdent(TPSToken& t) {
        const size_t s = I;
        while (I < N && (IsIdentStart(Text[I]) || IsDigit(Text[I]))) ++I;
        // The spelling of the script is kept next to the upper-case form used for the lookup.
        t.Text = Text.substr(s, I - s);
        t.Upper = PSUpper(t.Text);
        auto it = Keywords().find(t.Upper);
        t.Kind = it != Keywords().end() ? it->second : TPSTok::Ident;
    }

    void ScanNumber(TPSToken& t) {
        const size_t s = I;
        while (I < N && IsDigit(Text[I])) ++I;
        bool isFloat = false;
        // A dot belongs to the number only when a digit follows. In "1..5" the scan stops after 1,
        // and the two dots become a range token.
        if (At(I) == '.' && IsDigit(At(I + 1))) {
            isFloat = true;
            ++I;
            while (I < N && IsDigit(Text[I])) ++I;
        }
        // The exponent needs at least one digit, with or without a sign; otherwise the letter is
        // left for the next token, so "2e" gives 2 and an identifier.
        if ((At(I) == 'e' || At(I) == 'E') &&
            (IsDigit(At(I + 1)) ||
             ((At(I + 1) == '+' || At(I + 1) == '-') && IsDigit(At(I + 2))))) {
            isFloat = true;
            // Skips the letter and the sign or first digit after it; the loop takes the remaining
            // digits.
            I += 2;
            while (I < N && IsDigit(Text[I])) ++I;
        }
        std::string num = Text.substr(s, I - s);
        if (isFloat) {
            t.Kind = TPSTok::Float;
            // The dot, whatever the process locale (a script runs inside a
            // Qt program that takes the user's).
            if (!TryParsePlainFloat(num, t.FloatValue))
                throw TPSLexError{"Float constant out of range", t.Pos};
        } else {
            t.Kind = TPSTok::Integer;
            uint64_t v = 0;
            for (char d : num) {
                uint64_t nv = v * 10 + static_cast<uint64_t>(d - '0');
                // The first test rules out a product that wrapped around 64 bits, the second keeps
                // the value within the signed range. 9223372036854775807 is accepted and the next
                // number up is refused. A minus sign is a token of its own and plays no part here.
                if (v > (UINT64_MAX - 9) / 10 || nv > static_cast<uint64_t>(INT64_MAX))
                    throw TPSLexError{"Integer constant too large", t.Pos};
                v = nv;
            }
            t.IntValue = static_cast<int64_t>(v);
        }
        t.Text = num;
    }

    // "$FF"
    void ScanHex(TPSToken& t) {
        ++I;
        const size_t s = I;
        uint64_t v = 0;
        while (I < N && HexDigitValue(Text[I]) >= 0) {
            // Sixteen digits fill 64 bits, so a seventeenth is refused, even after leading zeros.
            if (I - s >= 16) throw TPSLexError{"Integer constant too large", t.Pos};
            v = v * 16 + static_cast<uint64_t>(HexDigitValue(Text[I]));
            ++I;
        }
        if (I == s) throw TPSLexError{"Invalid hexadecimal number", t.Pos};
        t.Kind = TPSTok::Integer;
        // The bits are taken over as they are, so sixteen F digits give -1, unlike a decimal
        // constant, which has to fit the signed range.
        t.IntValue = static_cast<int64_t>(v);
        t.Text = Text.substr(s - 1, I - s + 1);
    }

    // A run of quoted pieces and #nn characters is one literal.
    void ScanString(TPSToken& t) {
        t.Kind = TPSTok::String;
        // The pieces must touch: 'a'#13'b' is one literal of three characters, while a blank
        // between them starts a new token.
        while (I < N && (Text[I] == '\'' || Text[I] == '#')) {
            if (Text[I] == '\'')
                ScanQuoted(t);
            else
                ScanCharCode(t);
        }
    }

    void ScanQuoted(TPSToken& t) {
        ++I;
        std::string piece;
        while (true) {
            // A string has to close on its own line, and the error points at the start of the
            // whole literal.
            if (I >= N || Text[I] == '\n' || Text[I] == '\r')
                throw TPSLexError{"Unterminated string", t.Pos};
            if (Text[I] == '\'') {
                // Two quotes in a row stand for one quote in the text, so 'it''s' reads as it's
                // and the scan goes on.
                if (At(I + 1) == '\'') {
                    piece += '\'';
                    I += 2;
                    continue;
                }
                ++I;
                break;
            }
            piece += Text[I++];
        }
        t.Text += piece;
        // The piece is converted as a whole, because a character of several bytes cannot be
        // decoded one byte at a time. Both forms of the literal are built side by side.
        t.WideText += MultiByteToWide(piece);
    }

    // "#65" or "#$41"
    void ScanCharCode(TPSToken& t) {
        const size_t s = I;
        ++I;
        uint32_t v = 0;
        const bool hex = At(I) == '$';
        if (hex) ++I;
        const size_t d = I;
        if (hex) {
            // Eight digits at most, so v cannot overflow 32 bits before the range test below, in
            // hexadecimal or in decimal.
            while (I < N && HexDigitValue(Text[I]) >= 0 && I - d < 8)
                v = v * 16 + static_cast<uint32_t>(HexDigitValue(Text[I++]));
        } else {
            while (I < N && IsDigit(Text[I]) && I - d < 8)
                v = v * 10 + static_cast<uint32_t>(Text[I++] - '0');
        }
        // Refuses a missing number and a code above 65535, which would not fit one wide character.
        // The position is that of this '#', not of the whole literal.
        if (I == d || v > 0xFFFF) throw TPSLexError{"Invalid character code", static_cast<int>(s)};
        // A code above 255 does not fit a byte, so the byte text gets a question mark and IsWide
        // tells that only WideText is exact. For #955 that means '?' in one and character 955 in
        // the other.
        if (v > 255) {
            t.IsWide = true;
            t.Text += '?';
        } else {
            t.Text += static_cast<char>(v);
        }
        t.WideText += static_cast<char16_t>(v);
    }

    // Operators and punctuation: the two-character ones first.
    void ScanSymbol(TPSToken& t) {
        static const struct {
            const char* Text;
            TPSTok Kind;
        } symbols[] = {
            {":=", TPSTok::Assign},    {"<=", TPSTok::LessEq},  {"<>", TPSTok::NotEqual},
            {">=", TPSTok::GreaterEq}, {"..", TPSTok::DotDot},  {"+", TPSTok::Plus},
            {"-", TPSTok::Minus},      {"*", TPSTok::Star},     {"/", TPSTok::Slash},
            {"=", TPSTok::Equal},      {"(", TPSTok::LParen},   {")", TPSTok::RParen},
            {"[", TPSTok::LBracket},   {"]", TPSTok::RBracket}, {",", TPSTok::Comma},
            {";", TPSTok::Semicolon},  {"^", TPSTok::Caret},    {"@", TPSTok::At},
            {":", TPSTok::Colon},      {"<", TPSTok::Less},     {">", TPSTok::Greater},
            {".", TPSTok::Dot},
        };
        // The first match wins, so "<=" and "<>" must stay ahead of "<", and ".." ahead of ".".
        // Near the end of the text compare sees fewer characters and simply does not match.
        for (const auto& sym : symbols) {
            const size_t len = std::strlen(sym.Text);
            if (Text.compare(I, len, sym.Text) == 0) {
                t.Kind = sym.Kind;
                I += len;
                return;
            }
        }
        throw TPSLexError{std::string("Invalid character '") + Text[I] + "'", t.Pos};
    }
};

}  // namespace

std::vector<TPSToken> PSTokenize(const std::string& text) {
    std::vector<TPSToken> out;
    TScanner sc(text);
    while (true) {
        sc.SkipBlanksAndComments();
        TPSToken t;
        // Set before scanning, because the Scan steps use it as the position in their errors.
        t.Pos = static_cast<int>(sc.I);
        if (sc.I >= sc.N) {
            // The list thus has at least one token, even for empty text, and a reader can stop at
            // this kind instead of testing the size.
            t.Kind = TPSTok::Eof;
            out.push_back(std::move(t));
            return out;
        }
        const char c = text[sc.I];
        if (IsIdentStart(c))
            sc.ScanIdent(t);
        else if (IsDigit(c))
            sc.ScanNumber(t);
        else if (c == '$')
            sc.ScanHex(t);
        else if (c == '\'' || c == '#')
            sc.ScanString(t);
        else
            sc.ScanSymbol(t);
        out.push_back(std::move(t));
    }
}

const char* PSTokName(TPSTok t) {
    switch (t) {
        case TPSTok::Eof:
            return "end of file";
        case TPSTok::Ident:
            return "identifier";
        case TPSTok::Integer:
            return "integer";
        case TPSTok::Float:
            return "float";
        case TPSTok::String:
            return "string";
        case TPSTok::Plus:
            return "'+'";
        case TPSTok::Minus:
            return "'-'";
        case TPSTok::Star:
            return "'*'";
        case TPSTok::Slash:
            return "'/'";
        case TPSTok::Assign:
            return "':='";
        case TPSTok::Equal:
            return "'='";
        case TPSTok::NotEqual:
            return "'<>'";
        case TPSTok::Less:
            return "'<'";
        case TPSTok::Greater:
            return "'>'";
        case TPSTok::LessEq:
            return "'<='";
        case TPSTok::GreaterEq:
            return "'>='";
        case TPSTok::LParen:
            return "'('";
        case TPSTok::RParen:
            return "')'";
        case TPSTok::LBracket:
            return "'['";
        case TPSTok::RBracket:
            return "']'";
        case TPSTok::Comma:
            return "','";
        case TPSTok::Semicolon:
            return "';'";
        case TPSTok::Colon:
            return "':'";
        case TPSTok::Dot:
            return "'.'";
        case TPSTok::DotDot:
            return "'..'";
        case TPSTok::Caret:
            return "'^'";
        case TPSTok::At:
            return "'@'";
        default:
            break;
    }
    for (const auto& [name, kind] : Keywords())
        if (kind == t) {
            // The quoted keyword is built in a buffer kept per thread, so the pointer holds only
            // until the next keyword is named on the same thread. A message that names two
            // keywords has to copy the first before asking for the second.
            static thread_local std::string buf;
            buf = "'" + name + "'";
            return buf.c_str();
        }
    return "token";
}
