// Varilex overrides: per PAD field an override command and alternative texts
// (general, per language, per site) kept in the product's "Varilex" section;
// the command parser, and the routines that list, map, check and group a
// product's alternatives.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/unitOptionsList.h"

class TProduct;

class TVXOverride {
public:
    static constexpr int32_t MaxParams = 10;

    std::string Choices1, Choices2;
    std::string Caption1, Caption2;
    bool ShowParam1 = false, ShowParam2 = false;
    // Set by the caller before SetCommand.
    std::string FieldPath;
    int32_t Command = 0;  // 0 none, 1 GetAlternative, -1 unknown
    bool Enabled = false;
    // Params[1] .. Params[10]; Params[0] is unused.
    std::array<std::string, MaxParams + 1> Params;
    int32_t ParamCount = 0;

    void Clear();
    void SetCommand(int32_t Kind, bool SetDefaults);
    // False for an invalid value (also one with more than ten parameters,
    // which is never read past the tenth, and one with a control character
    // in a parameter).
    bool Parse(const std::string& Value);
    bool Compose(std::string& Value) const;
    bool ListAlternatives(const TOptionsList& SubKeys, TStrings& Names) const;
    void GetValue(const TOptionsList& SubKeys, std::string& Value) const;
};

std::string UnquoteParam(const std::string& Text);
void ExtractSubKeys(const std::string& Prefix, const TOptionsList& List, TOptionsList& Sub);
void ListEnabledOverrides(const TOptionsList* Section, TStrings& Prefixes);
std::string AltPathToFieldPath(const std::string& Path);
std::u16string XMLEscapeW(const std::u16string& Text);
bool MapProductAlternatives(TProduct& Product, TOptionsList& Map);
bool FindInvalidSpinning(TProduct& Product, bool& Found, int32_t& Code, std::string& FieldPath,
                         std::string& AltKey);
bool ProductUsesSpinning(TProduct& Product, bool& Uses);
std::string GetAltIndexSuffix(const std::string& Name);
bool BuildAlternativesView(TProduct& Product, TMultiOptions* View);
bool IsAlternativePath(const std::string& Path);

// Program-name aliases kept as numbered profile keys.
void GetProgramNameAliases(const TOptionsList* Profile, TStrings* Aliases, TStrings* IgnoreAliases);
void PutProgramNameAliases(TOptionsList* Profile, const TStrings* Aliases,
                           const TStrings* IgnoreAliases);
std::string NormaliseListText(const std::string& Text);
