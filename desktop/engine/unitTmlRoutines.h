// Moving values between texts and variable lists through "{{name}}"
// templates: removing references, reading values out of a text by matching it
// against a template whose references carry limits, and wildcard-mask
// conditions. (Filling references in is InsertVarsByTemplate of the base
// library.) All texts are 8-bit texts.
#pragma once

#include <memory>
#include <string>

#include "base/unitTemplateVars.h"
#include "desktop/engine/unitBooleanExpressions.h"

class TOptionsList;

// A boolean expression whose operands are wildcard masks tested against Value.
class TBooleanWrapper {
public:
    TBooleanWrapper();
    // Result of Expression for Value; errors are not reported (the result is
    // then what was computed before the error).
    bool Evaluate(const std::string& AValue, const std::string& AExpression);

    TBooleanExpression Expression;
    std::string Value;
};

// Tml without its "{{...}}" references; from an unclosed "{{" on, the rest
// is copied as it stands.
std::string RemoveVars(const std::string& Tml);

// Matches Input against Tml: literal parts of Tml are searched in InputLC and
// values copied from Input at the same positions (pass lower-case copies as
// InputLC and Tml for a match without regard to case). A reference may be
// "{{name|min|max|allowed|forbidden|cleanup|condition}}". Returns the position
// in Input after the matched text, or -1 (Vars then unchanged).
int ExtractVarsByTemplate(const std::string& Input, const std::string& InputLC,
                          const std::string& Tml, TOptionsList& Vars, int StartPos);

// Tml with every character outside references lower-cased (except "{").
std::string LowerTemplateText(const std::string& Tml);

bool IsValidFieldName(const std::string& Name);
bool CheckFieldValue(const std::string& Value, int Min, int Max, const std::string& Condition,
                     const std::string& Forbidden, const std::string& Allowed);
std::string CleanUpValue(const std::string& Value, const std::string& Steps);
