/*
 * Handles per-field override commands and alternative texts stored under "ALT_" keys in a
 * product's Varilex section. ListEnabledOverrides finds the enabled overrides, ExtractSubKeys cuts
 * out the keys of one override, and TVXOverride parses its command and picks the alternatives that
 * the command covers. MapProductAlternatives chains these steps into a map from each alternative's
 * full key to its field path, which the spinning checks and BuildAlternativesView then walk.
 * Separate helpers at the end read and write numbered program-name aliases and normalise list
 * text.
 */
#include "desktop/core/unitVarilex.h"

#include <algorithm>

#include "base/unitXMLOptions.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitTextSpinningRoutines.h"
#include "platform/rtl/SysUtils.h"

namespace {

bool StartsNoCase(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsNoCase(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

// ---- TVXOverride ----------------------------------------------------------------------

void TVXOverride::Clear() {
    // Params, Command, Enabled and FieldPath are left alone. Parse relies on this: it fills Params
    // first and then calls SetCommand, which comes through here.
    ParamCount = 0;
    Choices1.clear();
    Choices2.clear();
    Caption1.clear();
    Caption2.clear();
    ShowParam1 = ShowParam2 = false;
}

// Prepares the choices and captions for command 1; another Kind is stored with everything cleared.
// With SetDefaults false, Params and Enabled keep what Parse has just read. FieldPath has to be
// set beforehand, since it decides which choices are offered.
void TVXOverride::SetCommand(int32_t Kind, bool SetDefaults) {
    Clear();
    Command = Kind;
    if (Kind != 1) return;
    ParamCount = 2;
    if (SetDefaults) {
        Params[1] = "Randomly";
        Params[2] = "FromGeneral";
        Enabled = true;
    }
    Choices1 = "First\r\nRandomly";
    Choices2 = "FromGeneral";
    // Fields under Program_Descriptions/ are not offered FromLanguage; their choice stays
    // FromGeneral alone.
    if (!StartsNoCase(FieldPath, "Program_Descriptions/")) Choices2 += "\r\nFromLanguage";
    Caption1 = "Select alternative:";
    Caption2 = "Select from:";
    ShowParam1 = ShowParam2 = true;
}

// Reads "Enabled|GetAlternative|Randomly|FromGeneral" as Enabled true, Command 1, Params[1]
// "Randomly" and Params[2] "FromGeneral". A blank value is valid and means no command. The state
// prefix is matched without regard to case, the command name exactly.
bool TVXOverride::Parse(const std::string& Value) {
    ParamCount = 0;
    Command = 0;
    Enabled = false;
    std::string rest = Trim(Value);
    if (rest.empty()) return true;
    if (StartsNoCase(rest, "Enabled|")) {
        Enabled = true;
        // Eight is the length of "Enabled|"; the branch below removes the nine characters of
        // "Disabled|".
        rest.erase(0, 8);
    } else if (StartsNoCase(rest, "Disabled|")) {
        rest.erase(0, 9);
    } else {
        return false;
    }
    std::string name = rest;
    int32_t read = 0;
    const size_t bar = rest.find('|');
    if (bar != std::string::npos) {
        name = rest.substr(0, bar);
        size_t start = bar + 1;
        while (true) {
            size_t next = rest.find('|', start);
            const std::string raw =
                rest.substr(start, next == std::string::npos ? std::string::npos : next - start);
            // A parameter is one word of the command: a control character
            // (a line break above all) would carry into the data file as
            // lines and sections of its own.
            if (std::any_of(raw.begin(), raw.end(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
                }))
                return false;
            const std::string piece = Trim(raw);
            // An empty piece, as in "GetAlternative||FromGeneral" or after a trailing bar, makes
            // the whole value invalid. Quotes are removed only after this test, so a quoted empty
            // text still passes as an empty parameter.
            if (piece.empty()) return false;
            // The array holds ten; no command takes more, so an eleventh
            // makes the value invalid and nothing is written past the end.
            if (read == MaxParams) return false;
            // The index is raised before the store, so the first parameter lands in Params[1] and
            // Params[0] stays unused.
            Params[size_t(++read)] = UnquoteParam(piece);
            ParamCount = read;
            if (next == std::string::npos) break;
            start = next + 1;
        }
    }
    // From here a name that is not recognised leaves -1, while the earlier failures leave Command
    // at 0.
    Command = -1;
    if (name == "GetAlternative") {
        SetCommand(1, false);
        // SetCommand sets ParamCount to 2 whatever was read, so the real count is put back
        // afterwards. With a count other than two the result is false although Command is already
        // 1.
        const bool ok = read == 2;
        ParamCount = read;
        return ok;
    }
    return false;
}

// The inverse of Parse for command 0 (empty text) and command 1. For other commands it returns
// false, with only the state prefix in Value. Parameters are written without the quotes that Parse
// removed.
bool TVXOverride::Compose(std::string& Value) const {
    if (Command == 0) {
        Value.clear();
        return true;
    }
    Value = Enabled ? "Enabled|" : "Disabled|";
    if (Command != 1) return false;
    Value += "GetAlternative|" + Params[1] + "|" + Params[2];
    return true;
}

// Expects keys relative to one override, as ExtractSubKeys delivers them. "BySite_" keys are
// listed whatever the parameters say; Params[2] decides whether "General_" or "ByLanguage_" keys
// join them, and a different source adds neither.
bool TVXOverride::ListAlternatives(const TOptionsList& SubKeys, TStrings& Names) const {
    Names.Clear();
    if (Command != 1) return false;
    std::string prefix;
    if (SameText(Params[2], "FromGeneral"))
        prefix = "General_";
    else if (SameText(Params[2], "FromLanguage"))
        prefix = "ByLanguage_";
    for (int i = 0; i < SubKeys.Count(); ++i) {
        const std::string key = SubKeys.Names(i);
        if (StartsNoCase(key, "BySite_") || (!prefix.empty() && StartsNoCase(key, prefix)))
            Names.Add(key);
    }
    return true;
}

void TVXOverride::GetValue(const TOptionsList&, std::string& Value) const {
    Value.clear();
}

// ---- Routines -------------------------------------------------------------------------

std::string UnquoteParam(const std::string& Text) {
    // Removes one pair of matching quotes. The length test keeps a lone quote character from
    // counting as both ends, and mixed quotes are left as they are.
    if (Text.size() > 1 && ((Text.front() == '\'' && Text.back() == '\'') ||
                            (Text.front() == '"' && Text.back() == '"')))
        return Text.substr(1, Text.size() - 2);
    return Text;
}

void ExtractSubKeys(const std::string& Prefix, const TOptionsList& List, TOptionsList& Sub) {
    Sub.Clear();
    // The closing slash makes the match end at a path boundary: prefix "A" takes "A/x" but not
    // "AB/x". The comparison is case-sensitive.
    const std::string prefix = (!Prefix.empty() && Prefix.back() == '/') ? Prefix : Prefix + "/";
    for (int i = 0; i < List.Count(); ++i) {
        const std::string key = List.Names(i);
        if (key.rfind(prefix, 0) == 0)
            Sub.Add(key.substr(prefix.size()) + "=" + List.ValueFromIndex(i));
    }
}

// Collects the prefixes of overrides whose command value starts with "Enabled|". For
// "Program_Info/ALT_Program_Name/Command" it adds "Program_Info/ALT_Program_Name/", keeping the
// closing slash so that a sub-key name can be appended directly. A null section gives an empty
// list.
void ListEnabledOverrides(const TOptionsList* Section, TStrings& Prefixes) {
    Prefixes.Clear();
    if (!Section) return;
    for (int i = 0; i < Section->Count(); ++i) {
        const std::string key = Section->Names(i);
        const size_t alt = key.find("/ALT_");
        if (alt == std::string::npos || alt == 0) continue;
        const std::string after = key.substr(alt + 1);
        if (!EndsNoCase(after, "/Command")) continue;
        // Eight is the length of "/Command". What remains must be a single path part, so a Command
        // key nested deeper below the ALT_ part is not taken.
        if (after.substr(0, after.size() - 8).find('/') != std::string::npos) continue;
        if (!StartsNoCase(Section->GetValueByIndex(i), "Enabled|")) continue;
        // Drops the seven letters of "Command" but keeps the slash before them.
        Prefixes.Add(key.substr(0, key.size() - 7));
    }
}

std::string AltPathToFieldPath(const std::string& Path) {
    // Turns "Program_Info/ALT_Program_Name/" into "Program_Info/Program_Name/"; a closing slash
    // stays and is the caller's to remove.
    return StringReplace(Path, "/ALT_", "/", rfReplaceAll);
}

std::u16string XMLEscapeW(const std::u16string& Text) {
    static constexpr TMarkupEscapeT<char16_t> entities[] = {
        {u'"', u"&quot;"}, {u'&', u"&amp;"}, {u'\'', u"&apos;"}, {u'<', u"&lt;"}, {u'>', u"&gt;"}};
    return EscapeMarkup(Text, entities);
}

// Fills Map with entries such as "Program_Info/ALT_Program_Name/General_1" =
// "Program_Info/Program_Name". Disabled overrides never get in, and one whose command does not
// parse is skipped without making the result false. False means an exception, after which Map may
// be partly filled.
bool MapProductAlternatives(TProduct& Product, TOptionsList& Map) {
    try {
        Map.Clear();
        TStringList prefixes;
        ListEnabledOverrides(&Product.VarilexData, prefixes);
        for (int i = 0; i < prefixes.Count(); ++i) {
            const std::string prefix = prefixes.Strings(i);
            TOptionsList sub;
            ExtractSubKeys(prefix, Product.VarilexData, sub);
            TVXOverride command;
            if (!command.Parse(sub.Items("Command"))) continue;
            std::string field = AltPathToFieldPath(prefix);
            if (!field.empty() && field.back() == '/') field.pop_back();
            if (Trim(field).empty()) continue;
            TStringList names;
            if (command.ListAlternatives(sub, names))
                for (int k = 0; k < names.Count(); ++k)
                    Map.SetItems(prefix + names.Strings(k), field);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// The return value tells whether the check could run; Found tells whether a bad text turned up.
// The search stops at the first one, and Code then holds its spin result code. Only alternatives
// of enabled overrides are examined.
bool FindInvalidSpinning(TProduct& Product, bool& Found, int32_t& Code, std::string& FieldPath,
                         std::string& AltKey) {
    Found = false;
    Code = 0;
    FieldPath.clear();
    AltKey.clear();
    TOptionsList map;
    if (!MapProductAlternatives(Product, map)) return false;
    for (int i = 0; i < map.Count(); ++i) {
        const std::string key = map.Names(i);
        Code = ValidateSpinText(Product.VarilexData.Items(key));
        if (Code != 0) {
            Found = true;
            AltKey = key;
            FieldPath = map.GetValueByIndex(i);
            break;
        }
    }
    return true;
}

bool ProductUsesSpinning(TProduct& Product, bool& Uses) {
    Uses = false;
    TOptionsList map;
    if (!MapProductAlternatives(Product, map)) return false;
    for (int i = 0; i < map.Count() && !Uses; ++i) {
        const std::string text = Product.VarilexData.Items(map.Names(i));
        // A quick test for one brace of each kind anywhere in the text. It checks neither their
        // order nor their pairing, which is ValidateSpinText's work.
        Uses = text.find('{') != std::string::npos && text.find('}') != std::string::npos;
    }
    return true;
}

// Gives "12" for "General_12", and an empty text when there is no underscore, nothing after the
// last one, or anything but digits there.
std::string GetAltIndexSuffix(const std::string& Name) {
    const size_t bar = Name.rfind('_');
    if (bar == std::string::npos || bar + 1 >= Name.size()) return std::string();
    const std::string digits = Name.substr(bar + 1);
    for (char c : digits)
        if (c < '0' || c > '9') return std::string();
    return digits;
}

namespace {

// Replaces the language part, so "Program_Descriptions/German/X" becomes
// "Program_Descriptions/<Language>/X" and all languages but English share one form. English paths
// and paths outside Program_Descriptions come back unchanged.
std::string LanguageForm(const std::string& Path) {
    const std::string prefix = "Program_Descriptions/";
    if (!StartsNoCase(Path, prefix) || StartsNoCase(Path, prefix + "English/")) return Path;
    const size_t slash = Path.find('/', prefix.size());
    return prefix + "<Language>" +
           (slash == std::string::npos ? std::string() : Path.substr(slash));
}

TOptionsList* ViewSection(TMultiOptions& View, const std::string& Name) {
    return View.AddItem2(Name);
}

}  // namespace

// Groups texts into one section per field, each item named "key|caption". The product's own
// non-English descriptions come first, then the alternatives if a Varilex switch is on. On a false
// result View may already hold part of the groups.
bool BuildAlternativesView(TProduct& Product, TMultiOptions* View) {
    if (!View) return false;
    try {
        View->Clear();
        for (int i = 0; i < Product.Count(); ++i) {
            const std::string key = Product.Names(i);
            if (key.empty()) continue;
            const std::string form = LanguageForm(key);
            // The form differs from the key only for paths that LanguageForm rewrites, so other
            // product fields stay out of the view.
            if (form != key)
                ViewSection(*View, form)->SetItems(key + "|" + key, Product.GetValueByIndex(i));
        }
        const TOptionsList& vx = Product.VarilexData;
        // One switch is enough, but it must read exactly "TRUE". With none set the view holds only
        // the descriptions and the call still succeeds.
        if (vx.Items("General/VX_Pad_Enabled") == "TRUE" ||
            vx.Items("General/VX_Distributive_Enabled") == "TRUE" ||
            vx.Items("General/VX_AtFormFill_Enabled") == "TRUE") {
            TOptionsList map;
            if (!MapProductAlternatives(Product, map)) return false;
            for (int i = 0; i < map.Count(); ++i) {
                const std::string a = map.Names(i);
                const std::string f = map.GetValueByIndex(i);
                const size_t slash = a.rfind('/');
                const std::string l = slash == std::string::npos ? a : a.substr(slash + 1);
                if (l.empty()) continue;
                const std::string n = GetAltIndexSuffix(l);
                std::string caption;
                if (l.rfind("General_", 0) == 0) {
                    caption = "Alternative #" + n + " for " + f;
                } else if (l.rfind("ByLanguage_", 0) == 0) {
                    // Eleven is the length of "ByLanguage_". "ByLanguage_German_2" gives language
                    // "German" and number "2", hence "German Alternative #2 for" and the field
                    // path.
                    const std::string rest = l.substr(11);
                    const std::string language = rest.substr(0, rest.find('_'));
                    caption = (language.empty() ? "" : language + " ") + "Alternative #" + n +
                              " for " + f;
                } else if (l.rfind("BySite_", 0) == 0) {
                    const std::string rest = l.substr(7);
                    const std::string site = rest.substr(0, rest.find('_'));
                    caption = site.empty() ? a : "Alternative for " + site + " site for " + f;
                } else {
                    caption = a;
                }
                if (Trim(caption).empty()) caption = a;
                // The field goes through LanguageForm here too, so alternatives for a German
                // description join the same section as the descriptions grouped above.
                ViewSection(*View, LanguageForm(f))->SetItems(a + "|" + caption, vx.Items(a));
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

// True when the last part is an alternative's name and the part directly above it starts with
// "ALT_", as in "Program_Info/ALT_Program_Name/General_1". The override's own Command key gives
// false.
bool IsAlternativePath(const std::string& Path) {
    const size_t last = Path.rfind('/');
    if (last == std::string::npos) return false;
    const std::string leaf = Path.substr(last + 1);
    if (!StartsNoCase(leaf, "General_") && !StartsNoCase(leaf, "ByLanguage_") &&
        !StartsNoCase(leaf, "BySite_"))
        return false;
    // With the slash at position 0, last - 1 would wrap to the largest size_t and search the whole
    // path again. When no earlier slash exists, the parent starts at the beginning of the path.
    const size_t before = last == 0 ? std::string::npos : Path.rfind('/', last - 1);
    const std::string parent = Path.substr(before == std::string::npos ? 0 : before + 1,
                                           last - (before == std::string::npos ? 0 : before + 1));
    return StartsNoCase(parent, "ALT_");
}

// ---- Program-name aliases -------------------------------------------------------------

void GetProgramNameAliases(const TOptionsList* Profile, TStrings* Aliases,
                           TStrings* IgnoreAliases) {
    // Appends to both lists without clearing them. Numbers run from 1 to 100 and reading ends at
    // the first empty value, so aliases after a gap are not read. An exception ends the reading
    // quietly and keeps what was added.
    if (!Profile || !Aliases || !IgnoreAliases) return;
    try {
        for (auto [prefix, list] :
             {std::pair{"Program_Info/Program_Name_Alias_", Aliases},
              std::pair{"Program_Info/Ignore_Program_Name_Alias_", IgnoreAliases}})
            for (int n = 1; n <= 100; ++n) {
                const std::string value = Profile->Items(prefix + IntToStr(n));
                if (value.empty()) break;
                list->Add(value);
            }
    } catch (...) {}
}

void PutProgramNameAliases(TOptionsList* Profile, const TStrings* Aliases,
                           const TStrings* IgnoreAliases) {
    if (!Profile) return;
    // Old numbered keys are all removed first, otherwise a shorter list would leave the tail of
    // the longer one behind. Running backwards keeps the indexes still to be visited valid after a
    // deletion.
    for (int i = Profile->Count() - 1; i >= 0; --i) {
        const std::string key = Profile->Names(i);
        if (key.rfind("Program_Info/Program_Name_Alias_", 0) == 0 ||
            key.rfind("Program_Info/Ignore_Program_Name_Alias_", 0) == 0)
            Profile->Delete(i);
    }
    for (auto [prefix, list] :
         {std::pair{"Program_Info/Program_Name_Alias_", Aliases},
          std::pair{"Program_Info/Ignore_Program_Name_Alias_", IgnoreAliases}})
        for (int i = 0; list && i < list->Count(); ++i)
            Profile->SetItems(prefix + IntToStr(i + 1), list->Strings(i));
}

// Makes lists comparable: "Foo-Bar! | Baz" becomes "foo bar|baz". Every byte other than a to z, 0
// to 9, space and the bar turns into a space.
std::string NormaliseListText(const std::string& Text) {
    std::string s = LowerCase(Text);
    for (char& c : s)
        if (!(c == ' ' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '|')) c = ' ';
    std::string collapsed;
    for (char c : Trim(s))
        if (!(c == ' ' && !collapsed.empty() && collapsed.back() == ' ')) collapsed += c;
    // Runs of spaces are already down to one here, so a single replacement on each side is enough
    // to clear the space around a bar.
    collapsed = StringReplace(collapsed, " |", "|", rfReplaceAll);
    collapsed = StringReplace(collapsed, "| ", "|", rfReplaceAll);
    return Trim(collapsed);
}
