/*
 * A recursive descent parser with one token of lookahead: ParseExpression handles "and" and "or",
 * ParseTerm "not", ParsePrimary operands and parentheses. NextToken asks the callback for an
 * operand's value as soon as it reads one, so FSkipping has to be set before that token is read.
 * Fail stores code and position, then throws TStop, which unwinds the whole recursion to Evaluate.
 */
#include "desktop/engine/unitBooleanExpressions.h"

namespace {

bool IsBlank(char C) {
    return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}

}  // namespace

void TBooleanExpression::Fail(int Code, int Pos) {
    ErrorCode = Code;
    ErrorPos = Pos;
    throw TStop{};
}

// A skipped operand counts as false without being asked for, so an unknown name there gives no
// error 1.
void TBooleanExpression::OperandValue(const std::string& Text, int Start) {
    if (FSkipping) {
        FValue = false;
        return;
    }
    bool valid = false;
    bool v = false;
    if (OnGetValue) v = OnGetValue(Text, valid);
    if (!valid) Fail(1, Start);
    FValue = v;
}

void TBooleanExpression::NextToken() {
    while (FPos <= FLength && IsBlank(At(FPos))) ++FPos;
    FTokenStart = FPos;
    if (FPos > FLength) {
        FToken = btEnd;
        return;
    }
    char c = At(FPos);
    if (c == '(') {
        ++FPos;
        ++FDepth;
        FToken = btOpen;
        return;
    }
    if (c == ')') {
        ++FPos;
        if (--FDepth < 0) Fail(5, FTokenStart);
        FToken = btClose;
        return;
    }
    if (c == '"') {
        int close = FPos + 1;
        while (close <= FLength && At(close) != '"') ++close;
        if (close > FLength) Fail(6, FLength + 1);
        // FPos is 1-based and stands on the opening quote, so as a 0-based index it names the
        // character after it: for "ab" at position 1, close is 4 and substr(1, 2) gives ab.
        std::string text = Expression.substr(static_cast<size_t>(FPos), close - FPos - 1);
        FPos = close + 1;
        if (FPos <= FLength && At(FPos) != '(' && At(FPos) != ')') ++FPos;
        FToken = btOperand;
        OperandValue(text, FTokenStart);
        return;
    }
    int end = FPos;
    while (end <= FLength) {
        char e = At(end);
        if (IsBlank(e) || e == '"' || e == '(' || e == ')') break;
        ++end;
    }
    std::string word = Expression.substr(static_cast<size_t>(FPos - 1), end - FPos);
    FPos = end;
    if (word == "and" || word == "or" || word == "not") {
        FToken = word == "and" ? btAnd : word == "or" ? btOr : btNot;
        if (FPos <= FLength && At(FPos) != '"' && At(FPos) != '(' && At(FPos) != ')') ++FPos;
        return;
    }
    if (FPos <= FLength && At(FPos) != '(' && At(FPos) != ')') ++FPos;
    FToken = btOperand;
    OperandValue(word, FTokenStart);
}

bool TBooleanExpression::ParsePrimary() {
    switch (FToken) {
        case btOperand: {
            bool v = FValue;
            NextToken();
            return v;
        }
        case btOpen: {
            if (FDepth > MaxNesting) Fail(2, FTokenStart);
            NextToken();
            bool v = ParseExpression();
            if (FToken != btClose) Fail(4, FLength + 1);
            NextToken();
            return v;
        }
        // Nothing is consumed here: a leading "not" is left to ParseTerm's loop, and the ")" of an
        // empty "()" to the btOpen case.
        case btClose:
        case btNot:
            return false;
        default:
            Fail(2, FTokenStart);
    }
}

bool TBooleanExpression::ParseTerm() {
    bool v = ParsePrimary();
    while (FToken == btNot) {
        NextToken();
        if (FToken == btNot) Fail(2, FTokenStart);
        v = !ParsePrimary();
    }
    return v;
}

bool TBooleanExpression::ParseExpression() {
    bool v = ParseTerm();
    while (FToken == btAnd || FToken == btOr) {
        int op = FToken;
        // With a true, "a or b and c" skips b, then evaluates c for "true and c". Only the level
        // that set the flag clears it, so operators nested in a skipped part do not end the
        // skipping; syntax errors in that part are still found.
        bool skip = ShortCircuit && !FSkipping && ((op == btAnd && !v) || (op == btOr && v));
        if (skip) FSkipping = true;
        NextToken();
        bool r = ParseTerm();
        if (skip) FSkipping = false;
        v = op == btAnd ? (v && r) : (v || r);
    }
    if (FToken != btClose && FToken != btEnd && FToken != btNot) Fail(3, FTokenStart);
    return v;
}

void TBooleanExpression::Evaluate() {
    // Result is assigned again only after a full parse, so an error leaves it false. An empty
    // expression gives error 2 at position 1.
    Result = false;
    FDepth = 0;
    FSkipping = false;
    ErrorCode = 0;
    ErrorPos = -1;
    FPos = 1;
    FLength = static_cast<int>(Expression.size());
    FToken = btNone;
    try {
        NextToken();
        if (FToken == btAnd || FToken == btOr) Fail(2, FTokenStart);
        Result = ParseExpression();
    } catch (const TStop&) {}
}
