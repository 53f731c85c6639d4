#include "platform/script/ScriptLexer.h"
#include "platform/rtl/SysUtils.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/rtl/CodePage.h"
#include "platform/script/ScriptTypes.h"

namespace {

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

bool IsIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::vector<TPSToken> PSTokenize(const std::string& text) {
    std::vector<TPSToken> out;
    const size_t n = text.size();
    size_t i = 0;
    auto at = [&](size_t k) -> char { return k < n ? text[k] : '\0'; };

    while (true) {
        // blanks and the three comment styles; "{$...}" directives are comments too
        while (i < n) {
            char c = text[i];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                ++i;
            } else if (c == '/' && at(i + 1) == '/') {
                while (i < n && text[i] != '\n') ++i;
            } else if (c == '{') {
                size_t start = i;
                while (i < n && text[i] != '}') ++i;
                if (i >= n) throw TPSLexError{"Unterminated comment", static_cast<int>(start)};
                ++i;
            } else if (c == '(' && at(i + 1) == '*') {
                size_t start = i;
                i += 2;
                while (i < n && !(text[i] == '*' && at(i + 1) == ')')) ++i;
                if (i >= n) throw TPSLexError{"Unterminated comment", static_cast<int>(start)};
                i += 2;
            } else {
                break;
            }
        }
        TPSToken t;
        t.Pos = static_cast<int>(i);
        if (i >= n) {
            t.Kind = TPSTok::Eof;
            out.push_back(std::move(t));
            return out;
        }
        char c = text[i];
        if (IsIdentStart(c)) {
            size_t s = i;
            while (i < n && (IsIdentStart(text[i]) || IsDigit(text[i]))) ++i;
            t.Text = text.substr(s, i - s);
            t.Upper = PSUpper(t.Text);
            auto it = Keywords().find(t.Upper);
            t.Kind = it != Keywords().end() ? it->second : TPSTok::Ident;
        } else if (IsDigit(c)) {
            size_t s = i;
            while (i < n && IsDigit(text[i])) ++i;
            bool isFloat = false;
            if (at(i) == '.' && IsDigit(at(i + 1))) {
                isFloat = true;
                ++i;
                while (i < n && IsDigit(text[i])) ++i;
            }
            if ((at(i) == 'e' || at(i) == 'E') &&
                (IsDigit(at(i + 1)) ||
                 ((at(i + 1) == '+' || at(i + 1) == '-') && IsDigit(at(i + 2))))) {
                isFloat = true;
                i += 2;
                while (i < n && IsDigit(text[i])) ++i;
            }
            std::string num = text.substr(s, i - s);
            if (isFloat) {
                t.Kind = TPSTok::Float;
                t.FloatValue = std::strtod(num.c_str(), nullptr);
            } else {
                t.Kind = TPSTok::Integer;
                uint64_t v = 0;
                for (char d : num) {
                    uint64_t nv = v * 10 + static_cast<uint64_t>(d - '0');
                    if (v > (UINT64_MAX - 9) / 10 || nv > static_cast<uint64_t>(INT64_MAX))
                        throw TPSLexError{"Integer constant too large", t.Pos};
                    v = nv;
                }
                t.IntValue = static_cast<int64_t>(v);
            }
            t.Text = num;
        } else if (c == '$') {
            ++i;
            size_t s = i;
            uint64_t v = 0;
            while (i < n && HexDigitValue(text[i]) >= 0) {
                if (i - s >= 16) throw TPSLexError{"Integer constant too large", t.Pos};
                v = v * 16 + static_cast<uint64_t>(HexDigitValue(text[i]));
                ++i;
            }
            if (i == s) throw TPSLexError{"Invalid hexadecimal number", t.Pos};
            t.Kind = TPSTok::Integer;
            t.IntValue = static_cast<int64_t>(v);
            t.Text = text.substr(s - 1, i - s + 1);
        } else if (c == '\'' || c == '#') {
            // a run of quoted pieces and #nn characters is one literal
            t.Kind = TPSTok::String;
            while (i < n && (text[i] == '\'' || text[i] == '#')) {
                if (text[i] == '\'') {
                    ++i;
                    std::string piece;
                    while (true) {
                        if (i >= n || text[i] == '\n' || text[i] == '\r')
                            throw TPSLexError{"Unterminated string", t.Pos};
                        if (text[i] == '\'') {
                            if (at(i + 1) == '\'') {
                                piece += '\'';
                                i += 2;
                                continue;
                            }
                            ++i;
                            break;
                        }
                        piece += text[i++];
                    }
                    t.Text += piece;
                    t.WideText += MultiByteToWide(piece);
                } else {
                    size_t s = i;
                    ++i;
                    uint32_t v = 0;
                    if (at(i) == '$') {
                        ++i;
                        size_t d = i;
                        while (i < n && HexDigitValue(text[i]) >= 0 && i - d < 8)
                            v = v * 16 + static_cast<uint32_t>(HexDigitValue(text[i++]));
                        if (i == d)
                            throw TPSLexError{"Invalid character code", static_cast<int>(s)};
                    } else {
                        size_t d = i;
                        while (i < n && IsDigit(text[i]) && i - d < 8)
                            v = v * 10 + static_cast<uint32_t>(text[i++] - '0');
                        if (i == d)
                            throw TPSLexError{"Invalid character code", static_cast<int>(s)};
                    }
                    if (v > 0xFFFF)
                        throw TPSLexError{"Invalid character code", static_cast<int>(s)};
                    if (v > 255) {
                        t.IsWide = true;
                        t.Text += '?';
                    } else {
                        t.Text += static_cast<char>(v);
                    }
                    t.WideText += static_cast<char16_t>(v);
                }
            }
        } else {
            ++i;
            char d = at(i);
            switch (c) {
                case '+':
                    t.Kind = TPSTok::Plus;
                    break;
                case '-':
                    t.Kind = TPSTok::Minus;
                    break;
                case '*':
                    t.Kind = TPSTok::Star;
                    break;
                case '/':
                    t.Kind = TPSTok::Slash;
                    break;
                case '=':
                    t.Kind = TPSTok::Equal;
                    break;
                case '(':
                    t.Kind = TPSTok::LParen;
                    break;
                case ')':
                    t.Kind = TPSTok::RParen;
                    break;
                case '[':
                    t.Kind = TPSTok::LBracket;
                    break;
                case ']':
                    t.Kind = TPSTok::RBracket;
                    break;
                case ',':
                    t.Kind = TPSTok::Comma;
                    break;
                case ';':
                    t.Kind = TPSTok::Semicolon;
                    break;
                case '^':
                    t.Kind = TPSTok::Caret;
                    break;
                case '@':
                    t.Kind = TPSTok::At;
                    break;
                case ':':
                    if (d == '=') {
                        t.Kind = TPSTok::Assign;
                        ++i;
                    } else
                        t.Kind = TPSTok::Colon;
                    break;
                case '<':
                    if (d == '=') {
                        t.Kind = TPSTok::LessEq;
                        ++i;
                    } else if (d == '>') {
                        t.Kind = TPSTok::NotEqual;
                        ++i;
                    } else
                        t.Kind = TPSTok::Less;
                    break;
                case '>':
                    if (d == '=') {
                        t.Kind = TPSTok::GreaterEq;
                        ++i;
                    } else
                        t.Kind = TPSTok::Greater;
                    break;
                case '.':
                    if (d == '.') {
                        t.Kind = TPSTok::DotDot;
                        ++i;
                    } else
                        t.Kind = TPSTok::Dot;
                    break;
                default:
                    throw TPSLexError{std::string("Invalid character '") + c + "'", t.Pos};
            }
        }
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
            static thread_local std::string buf;
            buf = "'" + name + "'";
            return buf.c_str();
        }
    return "token";
}
