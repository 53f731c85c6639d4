/*
 * Reads values out of texts by matching them against templates with "{{name}}" references, and
 * tests and cleans the values found. ExtractVarsByTemplate walks the template: the text between
 * two literal hits is the value of the reference between those literals. The raw value is tested
 * by CheckFieldValue, then cleaned by CleanUpValue and kept in a temporary list, which is copied
 * to the caller's list after a full match. Allowed, forbidden and cleanup specs share the
 * one-character classes of InClass, and conditions go to TBooleanWrapper. Positions in the
 * matching helpers are 1-based, with 0 for not found.
 */
#include "desktop/engine/unitTmlRoutines.h"

#include <climits>
#include <vector>

#include "base/unitCheckMask.h"
#include "base/unitOptionsList.h"
#include "base/unitStrUtils.h"
#include "platform/rtl/CodePage.h"

namespace {

unsigned char U(char C) {
    return static_cast<unsigned char>(C);
}

// Case mapping of one character of the system's 8-bit code page.
char UpperChar(char C) {
    std::string s(1, C);
    std::u16string w = MultiByteToWide(s, CP_ACP);
    // One byte must stay one byte: if either conversion gives more or less than one character, C
    // is returned unchanged.
    if (w.size() != 1) return C;
    std::string r = WideToMultiByte(std::u16string(1, WideUpperChar(w[0])), CP_ACP);
    return r.size() == 1 ? r[0] : C;
}

char LowerChar(char C) {
    std::string s(1, C);
    std::u16string w = MultiByteToWide(s, CP_ACP);
    if (w.size() != 1) return C;
    std::string r = WideToMultiByte(std::u16string(1, WideLowerChar(w[0])), CP_ACP);
    return r.size() == 1 ? r[0] : C;
}

// Whether C belongs to the class that the class character K stands for.
// Where: 'a' allowed, 'f' forbidden, 'c' cleanup (some classes are not
// meaningful in every place).
bool InClass(char K, char C, char Where) {
    unsigned char c = U(C);
    switch (U(K)) {
        case '#':
            return c >= '0' && c <= '9';
        case '$':
            // The break leads to the comparison at the end, so in a cleanup spec this character
            // stands for itself: "$" there removes dollar signs, not digits.
            if (Where == 'c') break;
            return (c >= '0' && c <= '9') || c == ',' || c == '.';
        case '*':
            if (Where == 'c') break;
            return true;
        // Braces and the bar have classes of their own, since a bar written in a reference would
        // split it and "}}" would end it.
        case '(':
            if (Where == 'c') break;
            return c == '{';
        case ')':
            if (Where == 'c') break;
            return c == '}';
        case '/':
            if (Where == 'c') break;
            return c == '|';
        case 'Z':
            return c >= 'A' && c <= 'Z';
        case 'z':
            return c >= 'a' && c <= 'z';
        case 0xDF:
            return c >= 0xC0 && c <= 0xDF;
        case 0xFF:
            return c >= 0xE0;
        case '^':
            if (Where == 'c') break;
            return UpperChar(C) == C;
        case '_':
            if (Where == 'c') break;
            return LowerChar(C) == C;
        case 'n':
            return c == '\n';
        case 'r':
            return c == '\r';
        case 't':
            return c == '\t';
        default:
            break;
    }
    return c == U(K);
}

// Whether C is in any class that Spec lists ("\" makes the next character
// literal where Escapes is set).
bool InAnyClass(const std::string& Spec, char C, char Where, bool Escapes) {
    for (size_t i = 0; i < Spec.size(); ++i) {
        // With Escapes, "\#z" lists the sign "#" and the letters a to z. A backslash at the very
        // end is compared as an ordinary character.
        if (Escapes && Spec[i] == '\\' && i + 1 < Spec.size()) {
            if (Spec[++i] == C) return true;
            continue;
        }
        if (InClass(Spec[i], C, Where)) return true;
    }
    return false;
}

// What must not be empty, or the search would never advance. Text joined by a removal is not
// searched again: taking "ab" out of "aabb" leaves "ab".
std::string RemoveAll(const std::string& S, const std::string& What) {
    std::string out;
    size_t p = 0;
    for (;;) {
        size_t q = S.find(What, p);
        if (q == std::string::npos) break;
        out.append(S, p, q - p);
        p = q + What.size();
    }
    out.append(S, p, std::string::npos);
    return out;
}

// The defaults accept any value up to INT_MAX bytes, and the empty name keeps Store from saving
// it, so a default reference can stand for the text before the first literal.
struct TReference {
    std::string Name;
    int Min = 0;
    int Max = INT_MAX;
    std::string Allowed, Forbidden, Cleanup, Condition;
};

TReference ParseReference(const std::string& Text) {
    TReference r;
    std::vector<std::string> parts;
    size_t p = 0;
    for (;;) {
        size_t q = Text.find('|', p);
        parts.push_back(Text.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + 1;
    }
    auto part = [&](size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    r.Name = parts[0];
    int32_t v = 0;
    // A missing or non-numeric limit keeps its default: "name||5" gives Min 0 and Max 5.
    if (TryStrToInt(part(1), v)) r.Min = v;
    if (TryStrToInt(part(2), v)) r.Max = v;
    r.Allowed = part(3);
    r.Forbidden = part(4);
    r.Cleanup = part(5);
    r.Condition = part(6);
    return r;
}

bool Accepts(const TReference& R, const std::string& Value) {
    return CheckFieldValue(Value, R.Min, R.Max, R.Condition, R.Forbidden, R.Allowed);
}

void Store(TOptionsList& Temp, const TReference& R, const std::string& Value) {
    if (IsValidFieldName(R.Name)) Temp.SetItems(R.Name, CleanUpValue(Value, R.Cleanup));
}

// Finds What in S from the 1-based position From; 1-based result, 0 when absent.
int Find(const std::string& S, const std::string& What, int From) {
    if (From < 1) From = 1;
    if (static_cast<size_t>(From - 1) > S.size()) return 0;
    size_t q = S.find(What, static_cast<size_t>(From - 1));
    return q == std::string::npos ? 0 : static_cast<int>(q) + 1;
}

std::string Sub(const std::string& S, int From, int To) {  // [From, To) 1-based
    if (From < 1) From = 1;
    if (To <= From || static_cast<size_t>(From - 1) >= S.size()) return std::string();
    return S.substr(static_cast<size_t>(From - 1), static_cast<size_t>(To - From));
}

}  // namespace

// The handler captures this object's address, so a wrapper must stay where it was built; a copy's
// handler would still read the first object's Value.
TBooleanWrapper::TBooleanWrapper() {
    Expression.OnGetValue = [this](const std::string& Operand, bool& Valid) {
        Valid = true;
        return CheckMask(Value, Operand);
    };
}

bool TBooleanWrapper::Evaluate(const std::string& AValue, const std::string& AExpression) {
    Value = AValue;
    Expression.Expression = AExpression;
    Expression.Evaluate();
    return Expression.Result;
}

std::string RemoveVars(const std::string& Tml) {
    std::string out;
    size_t p = 0;
    for (;;) {
        size_t a = Tml.find("{{", p);
        if (a == std::string::npos) break;
        size_t b = Tml.find("}}", a + 2);
        if (b == std::string::npos) break;
        out.append(Tml, p, a - p);
        p = b + 2;
    }
    out.append(Tml, p, std::string::npos);
    return out;
}

// Example: Input "a[hi]c" with Tml "[{{name}}]". "[" is hit at 2, so the value starts at 3; the
// tail "]" is hit at 5, so name gets "hi" and the result is 6. InputLC must be as long as Input,
// because positions found in one are used in the other.
int ExtractVarsByTemplate(const std::string& Input, const std::string& InputLC,
                          const std::string& Tml, TOptionsList& Vars, int StartPos) {
    int inPos = StartPos < 1 ? 1 : StartPos;
    int tmlPos = 1;
    int firstHit = 0;
    TReference cur;
    TOptionsList temp;
    const int inputEnd = static_cast<int>(Input.size()) + 1;
    int result = -1;
    for (int steps = 1;; ++steps) {
        // Each reference and each restart uses up passes of this loop; after 1000 the search gives
        // up.
        if (steps > 1000) return -1;
        bool restart = false;
        int b = Find(Tml, "{{", tmlPos);
        // No reference is left, so the text after the last one closes its value. Without such text
        // the value runs to the end of Input.
        if (b == 0) {
            size_t lastClose = Tml.rfind("}}");
            std::string tail = lastClose == std::string::npos ? Tml : Tml.substr(lastClose + 2);
            std::string value;
            if (!tail.empty()) {
                int e = Find(InputLC, tail, inPos);
                if (e == 0) return -1;
                value = Sub(Input, inPos, e);
                result = e + static_cast<int>(tail.size());
            } else {
                value = Sub(Input, inPos, inputEnd);
                result = inputEnd;
            }
            if (Accepts(cur, value)) {
                Store(temp, cur, value);
                break;
            }
            restart = true;
        } else {
            int c = Find(Tml, "}}", b + 2);
            if (c == 0) return -1;
            std::string literal = Sub(Tml, tmlPos, b);
            if (!literal.empty()) {
                int f = Find(InputLC, literal, inPos);
                if (f == 0) return -1;
                if (firstHit == 0) firstHit = f;
                std::string value = Sub(Input, inPos, f);
                if (!Accepts(cur, value)) {
                    restart = true;
                } else {
                    Store(temp, cur, value);
                    cur = TReference();
                    inPos = f + static_cast<int>(literal.size());
                }
            }
            if (!restart) {
                tmlPos = c + 2;
                cur = ParseReference(Sub(Tml, b + 2, c));
            }
        }
        if (restart) {
            temp.Clear();
            cur = TReference();
            tmlPos = 1;
            // The retry starts one character past the first literal's hit, so a hit followed by a
            // rejected value does not hide a good one further on.
            inPos = firstHit + 1;
            firstHit = 0;
        }
    }
    for (int i = 0; i < temp.Count(); ++i) Vars.SetItems(temp.Names(i), temp.GetValueByIndex(i));
    return result;
}

// Reference text is copied unchanged because case matters there: class "Z" means capitals and "z"
// small letters.
std::string LowerTemplateText(const std::string& Tml) {
    std::string out;
    out.reserve(Tml.size());
    bool inRef = false;
    int closes = 0;
    for (size_t i = 0; i < Tml.size(); ++i) {
        char c = Tml[i];
        if (inRef) {
            out += c;
            if (c == '}' && ++closes == 2) inRef = false;
            continue;
        }
        if (c == '{') {
            out += c;
            if (i + 1 < Tml.size() && Tml[i + 1] == '{') {
                out += '{';
                ++i;
                inRef = true;
                closes = 0;
            }
            continue;
        }
        out += LowerChar(c);
    }
    return out;
}

bool IsValidFieldName(const std::string& Name) {
    if (Name.empty() || (Name[0] >= '0' && Name[0] <= '9')) return false;
    for (char c : Name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '/' || c == ' ';
        if (!ok) return false;
    }
    return true;
}

// The tests run in turn: length in bytes, allowed characters, forbidden characters, condition; an
// empty spec skips its test. Backslash escapes work in Forbidden only. With Min 2, Max 5 and
// Allowed "#", "123" passes, "1" is too short and "1a" fails on the letter.
bool CheckFieldValue(const std::string& Value, int Min, int Max, const std::string& Condition,
                     const std::string& Forbidden, const std::string& Allowed) {
    const int64_t len = static_cast<int64_t>(Value.size());
    if (len < Min || len > Max) return false;
    if (!Allowed.empty())
        for (char c : Value)
            if (!InAnyClass(Allowed, c, 'a', false)) return false;
    if (!Forbidden.empty())
        for (char c : Value)
            if (InAnyClass(Forbidden, c, 'f', true)) return false;
    if (Condition.empty()) return true;
    try {
        TBooleanWrapper w;
        return w.Evaluate(Value, Condition);
    } catch (const std::exception&) {
        // A condition whose evaluation throws does not reject the value.
        return true;
    }
}

// Steps run left to right, each on the result of the one before: "<>_" turns " Ab " into "ab" by
// trimming the end, then the start, then lower-casing. Here "^" and "_" change case; in the other
// specs they are classes.
std::string CleanUpValue(const std::string& Value, const std::string& Steps) {
    std::string v = Value;
    auto isBlankOrControl = [](char c) { return U(c) <= 32; };
    for (size_t i = 0; i < Steps.size(); ++i) {
        char s = Steps[i];
        switch (s) {
            case '!':
                v = CanonizeString(v);
                break;
            case '&':
                v = DeleteHTMLTags(v);
                // The entities are deleted, not decoded.
                for (const char* e : {"&nbsp;", "&amp;", "&gt;", "&lt;"}) v = RemoveAll(v, e);
                break;
            case '<':
                while (!v.empty() && isBlankOrControl(v.back())) v.pop_back();
                break;
            case '>': {
                size_t k = 0;
                while (k < v.size() && isBlankOrControl(v[k])) ++k;
                v.erase(0, k);
                break;
            }
            case '^':
                for (char& c : v) c = UpperChar(c);
                break;
            case '_':
                for (char& c : v) c = LowerChar(c);
                break;
            case '\\':
                // The escaped character is removed literally, so "\#" drops number signs while a
                // plain "#" step drops digits. A backslash that ends Steps does nothing.
                if (i + 1 < Steps.size()) v = RemoveAll(v, std::string(1, Steps[++i]));
                break;
            default: {
                std::string kept;
                for (char c : v)
                    if (!InClass(s, c, 'c')) kept += c;
                v = kept;
                break;
            }
        }
    }
    return v;
}
