// Expressions between two delimiter characters in a text ("Name: |Program_Info/
// Program_Name|"), computed against a values list of name=value lines.
//
// All values are texts; booleans are "TRUE" and "FALSE", and a text is false
// only when it is empty or exactly "FALSE". There is no operator precedence:
// a binary operator takes the whole rest of its group as its right side.
#pragma once

#include <string>

class TOptionsList;

// Replaces every Delimiter-enclosed expression of Text (UTF-8) by its value.
// Prefix is tried before each identifier. Malformed expressions never raise;
// an invalid regular expression in PREGREPLACE (or one that hits the
// regular-expression limits) raises ERegExpr and leaves Text unchanged.
void EvaluateTemplateExpressions(const TOptionsList& Values, char Delimiter, std::string& Text,
                                 const std::string& Prefix);

// Helpers of the language, exposed for their tests.
// Word n (from 0) of Text split at any of Separators.
std::u16string ExtractElement(const std::u16string& Text, int Index,
                              const std::u16string& Separators);
bool IsNumericText(const std::u16string& Text);
