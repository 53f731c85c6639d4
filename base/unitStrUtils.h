// The suite's own string routines, shared by both programs.
//
// Texts are byte strings (std::string) in the system's ANSI code page unless a
// routine says wide (UTF-16, WideString); positions are 1-based, as the
// template scripts that call these routines by name expect.
//
// Two kinds of case folding are used, named per routine: ASCII folding (A-Z
// only) and locale folding (the ANSI code page's lower-casing, which also folds
// letters such as Cyrillic in Windows-1251).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

using WideString = std::u16string;

// ---- Ranges and fields -----------------------------------------------------

// Characters FromPos..ToPos inclusive, clipped to the text.
std::string CopyRange(const std::string& Str, int FromPos, int ToPos);
// Text between MaskFrom and the next MaskTo after it, searched in the
// locale-lower-cased text (so masks must be given in lower case); the result
// keeps Str's own case. Empty MaskFrom = start, empty MaskTo = end.
std::string CopyRangeByMask(const std::string& Str, const std::string& MaskFrom,
                            const std::string& MaskTo);
// Field number Num (0-based) of Str split at Separator; empty when absent.
std::string GetField(const std::string& Str, int Num, char Separator);
// 0 for an empty text, else separators + 1.
int FieldsCount(const std::string& Str, char Separator);
// Every field of Str split at Separator, empty ones kept: separators + 1 of
// them, so an empty text gives one empty field.
std::vector<std::string> SplitFields(const std::string& Str, char Separator);
// Rest of the first Separator-delimited item that begins with Prefix (locale
// folding on both); empty when none does.
std::string GetPrefixedField(const std::string& Str, const std::string& Prefix, char Separator);
// Token := the text before the first Delimiter, and that text and the
// delimiter leave Str; without a Delimiter in Str, Token := Str and Str := "".
void ExtractNextToken(std::string& Str, const std::string& Delimiter, std::string& Token);
// Text before / after the first "=".
std::string GetNamePart(const std::string& S);
std::string GetValuePart(const std::string& S);

// ---- Search and replace ----------------------------------------------------

// First occurrence of SubString starting at or after FromPos (1-based); 0 when
// none. Without CaseSensitive both texts are ASCII-folded.
int PosFromPos(const std::string& SubString, const std::string& SrcString, int FromPos,
               bool CaseSensitive);
// Start of the last occurrence of SubString that ends at or before FromPos.
int PosBeforePos(const std::string& SubString, const std::string& SrcString, int FromPos,
                 bool CaseSensitive);
// Every non-overlapping occurrence, left to right, case-sensitive.
std::string ReplaceString(const std::string& Str, const std::string& FromStr,
                          const std::string& ToStr);
int WidePos(const WideString& SubStr, const WideString& S, bool CaseSensitive);
int WidePosEx(const WideString& SubStr, const WideString& S, int Offset);
// Flags (rtl's TReplaceFlag): rfReplaceAll (else the first only), rfIgnoreCase.
WideString WideStringReplaceEx(const WideString& S, const WideString& OldPattern,
                               const WideString& NewPattern, int Flags);
WideString WideReplaceAllIgnoreCase(const WideString& S, const WideString& OldPattern,
                                    const WideString& NewPattern);

// ---- HTML helpers (ASCII case folding unless told otherwise) ----------------

std::string DeleteHTMLTags(const std::string& Str);
std::string SmartDeleteHTMLTags(const std::string& aValue);
std::string CleanByTag(const std::string& aTag, const std::string& SrcString);
std::string DeleteHTMLBetweenTags_AllMatches(const std::string& StartTag, const std::string& EndTag,
                                             const std::string& ContainsText,
                                             const std::string& SrcString, int StartTagDeepLevel,
                                             int EndTagDeepLevel, bool CaseSensitive,
                                             bool DeleteInclusiveTags);
std::string CleanWhiteSpace(const std::string& aData);
std::string GetValueByTag(const std::string& Data, const std::string& aTagBegin,
                          const std::string& aTagEnd, int aFromPos, int& FoundedPos);
std::string GetDataFromTag(const std::string& Data, const std::string& aTagName,
                           const std::string& aContentName, const std::string& aNameName,
                           const std::string& aNameValue, int aFromPos, int& FoundedPos);

// ---- Normalising -----------------------------------------------------------

std::string LimitLineBreaks(const std::string& Str, int N);
WideString WideLimitLineBreaks(const WideString& Str, int N);
std::string KeepAlphaNumeric(const std::string& Str);
std::string CanonizeString(const std::string& Str);
int GetCountWords(const std::string& Str);
// Windows-1251 text to Latin letters.
std::string TransliterateCyrillic(const std::string& Str);
WideString WideWrapText(const WideString& Text, int MaxLen);
bool IsWordSeparator(char16_t Ch);
WideString WideTrimLeftSpaces(const WideString& S);
WideString WideCopy(const WideString& S, int Index, int Count);

// ---- Encodings -------------------------------------------------------------

int64_t HexToInt(const std::string& HexStr);
std::string HexEncode(const std::string& Str, char HexChar, const std::string& IgnoreSymbols);
std::string HexDecode(const std::string& Str, char EscapeChar);
std::string URLDecode(const std::string& Str);
std::string Base64EncodeString(const std::string& S);
std::string Base64EncodeBuffer(const void* Data, size_t Len, int LineLength);
// Form text: a blank is the "+" it was; a last group counts only before "=".
std::string Base64DecodeString(const std::string& S);
// UTF-8 to UTF-16; a text that is not UTF-8 is taken as ANSI code page text.
WideString UTF8ToWideString(const std::string& Str);
std::string WideStringToUTF8(const WideString& Str);
// Text in the given Windows code page (1251, 1252, ...) to UTF-16; empty when
// the conversion fails.
WideString StringToWideCP(const std::string& Str, int CodePage);
// UTF-16 to the given Windows code page; characters it lacks become "?".
std::string WideToStringCP(const WideString& Str, int CodePage);

// ---- Comparison (wide; -1, 0 or 1) ------------------------------------------

int WideCompareStr(const WideString& S1, const WideString& S2);
int WideCompareText(const WideString& S1, const WideString& S2);
int WideCompareTextLen(const WideString& S1, const WideString& S2, int N);
char16_t WideLowerChar(char16_t C);
char16_t WideUpperChar(char16_t C);
WideString WideLowerCase(const WideString& S);
WideString WideUpperCase(const WideString& S);

// ---- Case folding helpers --------------------------------------------------

std::string AsciiLowerCase(const std::string& S);
// Lower-casing of the system's ANSI code page.
std::string LocaleLowerCase(const std::string& S);

// ---- Files and formatting --------------------------------------------------

// Paths on this platform use "/": appends one to a non-empty path lacking it.
void AddTrailingBackslash(std::string& Path);
std::string GenerateDateRandomID();
std::string IntToStrPad(int64_t N, int Digits);
std::string MillisecondsToTimeStr(uint32_t MS);
// Writes S through the careful save (TAtomicFileWriter): a temporary file beside
// FileName then replaces it, so a crash never leaves a truncated file; where the
// file must be written in place, a crash leaves its old content in a backup
// that the next open puts back. Raises EFCreateError when the file cannot be
// made; false when not all bytes were written.
bool SaveStringToFile(const std::string& S, const std::string& FileName);
// Reads the whole file into S; raises EFOpenError when it cannot be opened.
void LoadStringFromFile(const std::string& FileName, std::string& S);
bool WriteStringToStream(const std::string& S, TStream& Stream);
