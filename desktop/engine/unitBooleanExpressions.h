// Boolean expressions with "and", "or", "not" and parentheses whose operands
// (words or quoted texts) are judged by a callback. "and" and "or" have no
// precedence between them and associate to the left.
#pragma once

#include <functional>
#include <string>

enum TBooleanToken : int {
    btNone = 0,
    btOperand = 1,
    btOpen = 2,
    btClose = 3,
    btEnd = 4,
    btAnd = 5,
    btOr = 6,
    btNot = 7,
};

// Error codes: 0 none; 1 operand rejected (or no callback); 2 an operand was
// expected; 3 a complete term followed by something other than an operator,
// ")" or the end; 4 missing ")"; 5 ")" without "("; 6 unclosed quotation mark.
class TBooleanExpression {
public:
    // Operand text in, its value out; Valid false rejects the operand.
    using TGetValue = std::function<bool(const std::string& Operand, bool& Valid)>;

    TBooleanExpression() = default;
    virtual ~TBooleanExpression() = default;

    // Evaluates Expression into Result, ErrorCode and ErrorPos (1-based; -1
    // without an error).
    void Evaluate();

    bool Result = false;
    std::string Expression;
    bool ShortCircuit = true;
    int ErrorCode = 0;
    int ErrorPos = -1;
    TGetValue OnGetValue;

    // Parentheses nested deeper than this are error 2 at the "(": conditions
    // come from templates, and the parser must not exhaust the stack.
    static constexpr int MaxNesting = 256;

private:
    struct TStop {};
    int FToken = btNone;
    int FTokenStart = 0;
    bool FValue = false;
    int FDepth = 0;
    int FLength = 0;
    int FPos = 1;
    bool FSkipping = false;

    [[noreturn]] void Fail(int Code, int Pos);
    char At(int Pos) const { return Expression[static_cast<size_t>(Pos - 1)]; }
    void NextToken();
    void OperandValue(const std::string& Text, int Start);
    bool ParseExpression();
    bool ParseTerm();
    bool ParsePrimary();
};
