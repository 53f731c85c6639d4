// Small routines the whole desktop program shares: identifiers, Base64 and
// URL encodings, URL parsing, name normalisation, file, window and date
// helpers, and two predicates on profile keys.
#pragma once

#include <cstdint>
#include <string>

#include "base/unitOptionsList.h"
#include "base/unitStrUtils.h"
#include "platform/rtl/SysUtils.h"

// Identifiers and names.
std::string NewUINBody();
std::string GetWindowsUserName();
std::string GetWindowsComputerName();
// The form in which company and product names are compared: lower case,
// only "+", digits and letters kept. UTF-8 is decoded first, so names in
// Cyrillic or with accented letters keep their letters.
std::string NormalizeSearchName(const std::string& Name);
// The same without "+": the key by which products are found by name.
std::string NormalizeSearchKey(const std::string& Name, bool KeepPlus);

// Base64 of RFC 4648 without "=" padding: a last group of one or two bytes
// still gives four characters ("ab" -> "YWIA").
std::string Base64EncodeStr(const std::string& Text);
std::string Base64EncodeBuf(const void* Buffer, int32_t Count);
std::string URLEncodeParam(const std::string& Text);
std::string URLEncodeForm(const std::string& Text);
// Every byte but letters, digits and "-._~" as %XX (a blank too).
std::string URLEncodeUnreserved(const std::string& Text);
std::string URLDecodeParam(const std::string& Text);

// The 1-based position of the N-th occurrence (N > 0 from the start,
// overlapping; N < 0 from the end); beyond the text's length when there are
// fewer than N from the start, 0 when fewer from the end or N = 0.
int32_t NthPos(const std::string& SubStr, const std::string& Text, int32_t N);
void ParseURL(const std::string& URL, std::string& Protocol, std::string& User, std::string& Path,
              std::string& Port, std::string& Host, std::string& Password);
WideString WideReplaceAllNoCase(const WideString& S, const WideString& OldPattern,
                                const WideString& NewPattern);

// Profile keys and options.
bool IsDroppedExtensionPath(const std::string& Path);
bool IsSectionSwitchedOff(const TOptionsList& List, const std::string& Prefix,
                          const std::string& Except, const std::string& OffValues);
bool SameOptions(const TOptionsList& A, const TOptionsList& B);

// Files, dates, windows. File sizes are 64-bit.
int64_t GetFileSizeByName(const std::string& FileName);
// Empty for a date below 1; otherwise in the user's own short date format.
std::string DateToStrOrEmpty(TDateTime Date);

// Hands an address or a file to the desktop's opener (xdg-open, started with
// an argument vector, never through a shell). Only http, https and mailto
// addresses and existing local files are handed over; false otherwise or
// when the opener cannot be started.
bool OpenDocumentWithDesktop(const std::string& Target);
// The program's home page: the option "Home_URL", else the built-in address.
bool OpenHomePage();
inline constexpr const char* DefaultHomePageURL = "https://www.tervani.com/mervantis/";

// SysCommand is the window system's command code; the minimise command
// (low four bits cleared equal to 0xF020) of Form takes the whole program off
// the screen and is reported as handled.
bool HandleMinimizeCommand(uint32_t SysCommand, void* Form);
void RestoreMinimizedForm();
