// 8-bit code pages. The "system ANSI code page" is a setting of the runtime,
// not of the machine: Windows-1252, or Windows-1251 when the user's language
// is Russian. Code pages are given by their Windows numbers (1251, 1252,
// 65001 for UTF-8); 0 means the system ANSI code page.
#pragma once

#include <string>
#include <string_view>

constexpr int CP_ACP = 0;
constexpr int CP_UTF8 = 65001;

int GetACP();
void SetACP(int codePage);
// "ru" (or any locale name starting with it) selects 1251, anything else 1252.
void SetACPForLanguage(std::string_view language);

// Characters with no place in the target come out as '?', as the platform's
// conversions did; malformed input bytes likewise.
std::u16string MultiByteToWide(std::string_view s, int codePage = CP_ACP);
std::string WideToMultiByte(std::u16string_view s, int codePage = CP_ACP);
std::string ConvertCodePage(std::string_view s, int fromCodePage, int toCodePage);
