// Splits Pascal Script text into tokens. "out", "forward" and "on" are
// directives, not reserved words: they stay identifiers and the parser
// recognises them where they mean something.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TPSTok : uint8_t {
    Eof,
    Ident,
    Integer,
    Float,
    String,  // String: quoted text and #nn characters
    // symbols
    Plus,
    Minus,
    Star,
    Slash,
    Assign,
    Equal,
    NotEqual,
    Less,
    Greater,
    LessEq,
    GreaterEq,
    LParen,
    RParen,
    LBracket,
    RBracket,
    Comma,
    Semicolon,
    Colon,
    Dot,
    DotDot,
    Caret,
    At,
    // keywords
    kwAnd,
    kwArray,
    kwAs,
    kwBegin,
    kwCase,
    kwConst,
    kwConstructor,
    kwDiv,
    kwDo,
    kwDownto,
    kwElse,
    kwEnd,
    kwExcept,
    kwExit,
    kwFinally,
    kwFor,
    kwFunction,
    kwIf,
    kwIn,
    kwIs,
    kwMod,
    kwNil,
    kwNot,
    kwOf,
    kwOr,
    kwProcedure,
    kwProgram,
    kwProperty,
    kwRaise,
    kwRecord,
    kwRepeat,
    kwSet,
    kwShl,
    kwShr,
    kwThen,
    kwTo,
    kwTry,
    kwType,
    kwUntil,
    kwUses,
    kwVar,
    kwWhile,
    kwXor,
    kwBreak,
    kwContinue
};

struct TPSToken {
    TPSTok Kind = TPSTok::Eof;
    int Pos = 0;        // byte offset in the text
    std::string Text;   // identifier as written; decoded string literal
    std::string Upper;  // identifiers in upper case
    int64_t IntValue = 0;
    double FloatValue = 0;
    bool IsWide = false;      // a string literal holding a character above 255
    std::u16string WideText;  // string literals as UTF-16 (code units of the literal)
};

struct TPSLexError {
    std::string Message;
    int Pos;
};

// Throws TPSLexError for an unterminated string or comment, or a stray character.
std::vector<TPSToken> PSTokenize(const std::string& text);

const char* PSTokName(TPSTok t);
