/*
 * Reads, stores and judges profile fields by following a tree of field definitions. A field name
 * goes through Locate, which uses the tree to find the option key and section in the company or
 * product; ReadFieldValue and WriteFieldValue build on it, and the loading rules, enabling rules
 * and node access build on those two. Stores pass through StoreValue, which marks the editor only
 * on a real difference, and a store can pull other fields along through FollowSizes and Inherit.
 * For the language groups, AddLanguageNodes has to run before AddProfileLanguageNodes, which
 * builds from the template copy the first one leaves in the tree.
 */
#include "desktop/editors/profile/unitProfileFields.h"

#include <cmath>

#include "base/unitOptionsList.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitVarilex.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr const char* kPADFields = "PADFields->";
// FollowSizes compares its path with these keys by ==, unlike the case-blind SameText used for
// other paths, so a definition must spell them in exactly this case for the sizes to follow.
constexpr const char* kSizeBytes = "Program_Info/File_Info/File_Size_Bytes";
constexpr const char* kSizeK = "Program_Info/File_Info/File_Size_K";
constexpr const char* kSizeMB = "Program_Info/File_Info/File_Size_MB";

// Ties one virtual date key, which has no stored value of its own, to the three product options
// that hold its year, month and day. DateOfField joins the parts and SetDateOfField splits them
// again.
struct TDateKeys {
    const char* Virtual;
    const char* Year;
    const char* Month;
    const char* Day;
};
constexpr TDateKeys kDateFields[] = {
    {kReleaseDateKey, "Program_Info/Program_Release_Year", "Program_Info/Program_Release_Month",
     "Program_Info/Program_Release_Day"},
    {kExpireDateKey, "Program_Info/Expire_Info/Expire_Year",
     "Program_Info/Expire_Info/Expire_Month", "Program_Info/Expire_Info/Expire_Day"},
};

// Changing one of these recomputes the fields that inherit contact data.
constexpr const char* kInheritSources[] = {
    "Company_Info/Contact_Info/Contact_Email", "Company_Info/Contact_Info/Contact_First_Name",
    "Company_Info/Contact_Info/Contact_Last_Name", "Company_Info/Support_Info/General_Phone"};

// The last part of a product key such as Program_Descriptions/English/Char_Desc_45.
// DescriptionsCount puts the language in front and counts the kinds that hold text.
constexpr const char* kDescriptionKinds[] = {"Keywords",      "Char_Desc_45",  "Char_Desc_80",
                                             "Char_Desc_250", "Char_Desc_450", "Char_Desc_2000"};

bool StartsWithNoCase(const std::string& S, const std::string& Prefix) {
    return S.size() >= Prefix.size() && SameText(S.substr(0, Prefix.size()), Prefix);
}

// Lets callers pass either a bare field name or a full definition path. The 11 is the length of
// "PADFields->" and must change together with that constant.
std::string StripPADFields(const std::string& Field) {
    return StartsWithNoCase(Field, kPADFields) ? Field.substr(11) : Field;
}

bool IsTrue(const std::string& S) {
    return SameText(S, "TRUE");
}

std::vector<std::string> Lines(const std::string& Text) {
    TStringList l;
    l.SetText(Text);
    std::vector<std::string> out;
    for (int i = 0; i < l.Count(); ++i) out.push_back(l.Get(i));
    return out;
}

// A whole-text decimal number ('.' as the mark, a leading '+' allowed,
// blanks around it); false otherwise, never an exception.
bool ReadDecimal(const std::string& Text, double& Value) {
    // The isfinite test turns away infinity and NaN, which the callers could not cast to an
    // integer afterwards. It runs only when the parse has succeeded and set Value.
    return TryParsePlainFloat(Trim(Text), Value) && std::isfinite(Value);
}

bool ReadInt64(const std::string& Text, int64_t& Value) {
    return TryParseDecimal(Trim(Text), Value);
}

// Fixed notation with two decimals and '.', whatever the process locale.
std::string TwoDecimals(double X) {
    return PlainFloatText(X, 'f', 2);
}

std::string ReplaceNoCase(const std::string& S, const std::string& From, const std::string& To) {
    return StringReplace(S, From, To, TReplaceFlag(rfReplaceAll | rfIgnoreCase));
}

}  // namespace

std::string OptionOf(const std::string& Text, const std::string& Name) {
    if (Text.empty()) return std::string();
    TStringList l;
    l.SetText(Text);
    return l.Values(Name);
}

// The added bars make the search match whole entries only: "green" is found in "red|green" because
// "|red|green|" contains "|green|", while "gre" is not. An empty Entry becomes "||", so it matches
// an empty List or one with an empty piece, which lets rules test for an empty value. An Entry
// that itself contains a bar matches a run of neighbouring entries.
bool HasBarEntry(const std::string& List, const std::string& Entry, bool IgnoreCase) {
    const std::string l = "|" + List + "|", e = "|" + Entry + "|";
    if (!IgnoreCase) return l.find(e) != std::string::npos;
    return LowerCase(l).find(LowerCase(e)) != std::string::npos;
}

// A comma counts as a decimal mark, not as a thousands separator: "12,7" gives 12 and "1,234"
// gives 1. The fraction is cut towards zero, so "-0.5" gives 0.
int64_t ParseIntLoose(const std::string& Text, int64_t Default) {
    double x;
    bool ok = ReadDecimal(Text, x);
    if (!ok || static_cast<int64_t>(std::trunc(x)) == Default) {
        std::string t = Text;
        std::replace(t.begin(), t.end(), ',', '.');
        ok = ReadDecimal(t, x);
    }
    // The bound lies just below 2^63, about 9.22e18, so the cast that follows stays within
    // int64_t. Larger numbers count as unreadable and give Default.
    if (!ok || std::fabs(x) > 9.2e18) return Default;
    return static_cast<int64_t>(std::trunc(x));
}

// The hidden list is tested first and wins when both lists name the type. A blank VisibleOnlyFor
// sets no limit, and without a product neither list is looked at. Both lists are lowered
// beforehand, which is why the case-sensitive search is enough.
bool IsVisibleForType(bool HasProduct, const std::string& VisibleOnlyFor,
                      const std::string& HiddenFor) {
    if (!HasProduct) return true;
    const std::string hidden = LowerCase(Trim(HiddenFor));
    if (!hidden.empty() && HasBarEntry(hidden, "general", false)) return false;
    const std::string only = LowerCase(Trim(VisibleOnlyFor));
    if (!only.empty()) return HasBarEntry(only, "general", false);
    return true;
}

// ---- definitions ------------------------------------------------------------------

TProfileFields::TProfileFields(TDataList* Definitions, TCompany* Company, TProduct* Product)
    : Definitions(Definitions), Company(Company), Product(Product) {}

std::string TProfileFields::TreeText(const std::string& Path) const {
    if (!Definitions) return std::string();
    TDataListItem* it = Definitions->FindByPath(Path, "->");
    return it ? it->GetAsString() : std::string();
}

bool TProfileFields::TreeBool(const std::string& Path) const {
    if (!Definitions) return false;
    TDataListItem* it = Definitions->FindByPath(Path, "->");
    return it && it->GetAsBoolean();
}

bool TProfileFields::TreeHas(const std::string& Path) const {
    return Definitions && Definitions->FindByPath(Path, "->") != nullptr;
}

// Base has to end with "->", since the name is simply appended. For Base "PADFields->X->Script->"
// and Name "isVirtual" the first path tried is "PADFields->X->Script->Override_MV_isVirtual".
std::string TProfileFields::PropertyValue(const std::string& Base, const std::string& Name) const {
    if (!Definitions) return std::string();
    TDataListItem* it = Definitions->FindByPath(Base + "Override_MV_" + Name, "->");
    // The presence of the override item decides, not its content: an override with empty text
    // still hides the plain property and yields an empty value.
    if (!it) it = Definitions->FindByPath(Base + Name, "->");
    return it ? ExpandGetValueFrom(it->GetAsString()) : std::string();
}

// Uses the node's definition path as it stands, so it must start at the root of the tree, whereas
// FieldScriptValue takes a bare field name as well and adds the root itself.
std::string TProfileFields::NodeScriptValue(const vtItemsRec& Node, const std::string& Name) const {
    return PropertyValue(Node.DefinitionPath + "->Script->", Name);
}

std::string TProfileFields::FieldScriptValue(const std::string& Field,
                                             const std::string& Name) const {
    return PropertyValue(kPADFields + StripPADFields(Field) + "->Script->", Name);
}

std::string TProfileFields::NodeEditorValue(const vtItemsRec& Node, const std::string& Name) const {
    return PropertyValue(Node.DefinitionPath + "->ProfileEditor->", Name);
}

// Replaces each $GetValueFrom:path$ by the text of the tree item at that path, one per round and
// from the left. With "1" stored at X->Y, "a$GetValueFrom:X->Y$b" becomes "a1b". Inserted text is
// scanned again, so references may be nested. A path that is not found expands to nothing, while a
// marker without its closing '$' gives back the original text, dropping replacements already made.
std::string TProfileFields::ExpandGetValueFrom(const std::string& Text) const {
    static const std::string kMarker = "$getvaluefrom:";
    // Text of a million bytes or more is not scanned at all; the same limit inside the loop stops
    // replacements from growing it further.
    if (Text.size() >= 1000000) return Text;
    std::string out = Text;
    for (int count = 0;; ++count) {
        // The marker is searched in a lower-case copy, but its position is then used on the
        // original text, so LowerCase has to keep the byte count.
        const size_t at = LowerCase(out).find(kMarker);
        if (at == std::string::npos) return out;
        // A runaway chain of references gives the text back untouched.
        if (count == 20 || out.size() >= 1000000) return Text;
        const size_t close = out.find('$', at + kMarker.size());
        if (close == std::string::npos) return Text;
        const std::string path = out.substr(at + kMarker.size(), close - at - kMarker.size());
        std::string value;
        if (!path.empty() && Definitions)
            if (TDataListItem* it = Definitions->FindByPath(path, "->")) value = it->GetAsString();
        out = out.substr(0, at) + value + out.substr(close + 1);
    }
}

// ---- values -------------------------------------------------------------------------

bool TProfileFields::Locate(const std::string& Field, const std::string& PathOverride,
                            std::string& Path, std::string& Section, bool& IsCompany,
                            bool& IsVirtual) const {
    // A true result with IsVirtual set leaves Path, Section and IsCompany untouched, because such
    // a field has no stored value. Callers therefore test IsVirtual before they use the others.
    const std::string name = StripPADFields(Field);
    if (Trim(name).empty()) return false;
    IsVirtual = IsTrue(FieldScriptValue(name, "isVirtual"));
    if (IsVirtual) return true;
    if (!Definitions) return false;
    TDataListItem* def = Definitions->FindByPath(kPADFields + name, "->");
    if (!def) return false;
    const std::string text = def->GetAsString();
    Path = name;
    Section.clear();
    // The definition's text is itself an options list. Without a ProfilePath the field's own name
    // is the key, and without a ProfileSection the value lies directly in the company or product
    // instead of in one of their sub-lists.
    if (!Trim(text).empty()) {
        Path = Trim(OptionOf(text, "ProfilePath"));
        if (Path.empty()) Path = name;
        Section = Trim(OptionOf(text, "ProfileSection"));
    }
    // The override replaces only the key; the section still comes from the definition. Language
    // fields need this, because one generic definition serves many keys.
    if (!Trim(PathOverride).empty()) Path = PathOverride;
    // The company flag wins when both flags are set. A field with neither flag has no owner and
    // counts as not found.
    IsCompany = IsTrue(FieldScriptValue(name, "isCompanyField"));
    if (!IsCompany && !IsTrue(FieldScriptValue(name, "isProductField"))) return false;
    return true;
}

// True with an empty Value is the answer for a virtual field and for a field whose profile is
// absent, so rules can still test it. False means that the field or its section is unknown, or
// that something threw.
bool TProfileFields::ReadFieldValue(const std::string& Field, std::string& Value,
                                    const std::string& PathOverride, bool& IsUTF8) const {
    Value.clear();
    IsUTF8 = false;
    try {
        IsUTF8 = IsTrue(FieldScriptValue(Field, "isUTF8"));
        std::string path, section;
        bool company = false, isVirtual = false;
        if (!Locate(Field, PathOverride, path, section, company, isVirtual)) return false;
        if (isVirtual) return true;
        if (company) {
            if (!Company) return true;
            if (section.empty()) {
                Value = Company->Items(path);
                return true;
            }
            if (!SameText(section, "SMTP")) return false;
            // The two passwords and the secret phrase are stored enciphered and leave here as
            // clear text; the phrase is also normalised, so that it compares equal to what
            // WriteFieldValue stores.
            Value = Company->SMTP.Items(path);
            if (SameText(path, "SMTP Password") || SameText(path, "POP3 Password"))
                Value = DecipherOptionValue(Value);
            else if (SameText(path, "Secret_Phrase"))
                Value = NormaliseListText(DecipherOptionValue(Value));
            return true;
        }
        if (!Product) return true;
        if (section.empty())
            Value = Product->Items(path);
        else if (SameText(section, "MARQ Info"))
            Value = Product->MARQInfo.Items(path);
        else
            return false;
        return true;
    } catch (...) {
        return false;
    }
}

void TProfileFields::StoreValue(TOptionsList& List, const std::string& Key,
                                const std::string& Value) {
    // This early return lets FollowSizes and the loading rules store freely without marking an
    // unchanged profile as modified.
    if (List.Items(Key) == Value) return;
    List.SetItems(Key, Value);
    MarkChanged();
}

// Differs from reading when the profile is absent: the value would be lost, so the result is
// false. Writing a virtual field stores nothing and still counts as success.
bool TProfileFields::WriteFieldValue(const std::string& Field, const std::string& Value,
                                     const std::string& PathOverride) {
    try {
        std::string path, section;
        bool company = false, isVirtual = false;
        if (!Locate(Field, PathOverride, path, section, company, isVirtual)) return false;
        if (isVirtual) return true;
        if (company) {
            if (!Company) return false;
            if (section.empty()) {
                StoreValue(*Company, path, Value);
            } else if (SameText(section, "SMTP")) {
                std::string stored = Value;
                if (SameText(path, "SMTP Password") || SameText(path, "POP3 Password")) {
                    // The cipher may salt: compare clear texts, so that an
                    // unchanged secret does not mark the profile.
                    if (DecipherOptionValue(Company->SMTP.Items(path)) == Value) return true;
                    // An emptied password is stored as empty text rather than as the cipher of an
                    // empty text, so that the option reads as unset.
                    stored = Value.empty() ? std::string() : EncipherOptionValue(Value);
                } else if (SameText(path, "Secret_Phrase")) {
                    // The phrase is normalised before the comparison, so a difference in layout
                    // alone is no change. The second condition also asks that the stored text and
                    // the new phrase agree on being empty: a stored cipher that deciphers to
                    // nothing is still replaced by empty text when the phrase is empty.
                    const std::string phrase = NormaliseListText(Value);
                    if (NormaliseListText(DecipherOptionValue(Company->SMTP.Items(path))) ==
                            phrase &&
                        !Company->SMTP.Items(path).empty() == !phrase.empty())
                        return true;
                    stored = phrase.empty() ? std::string() : EncipherOptionValue(phrase);
                }
                StoreValue(Company->SMTP, path, stored);
            } else {
                return false;
            }
        } else {
            if (!Product) return false;
            if (section.empty())
                StoreValue(*Product, path, Value);
            else if (SameText(section, "MARQ Info"))
                StoreValue(Product->MARQInfo, path, Value);
            else
                return false;
            // Has to come after the store, because FollowSizes may replace the value just stored:
            // "12,7" in the K field becomes "12".
            FollowSizes(path, Value);
        }
        // Reached for ordinary fields even when the stored text was the same, so the inheritance
        // can run without a change here. One run covers all inheriting fields, hence the break.
        for (const char* source : kInheritSources)
            if (SameText(path, source)) {
                Inherit();
                break;
            }
        return true;
    } catch (...) {
        return false;
    }
}

// Keeps the three size fields in step with the one just stored. Byte counts
// are 64-bit (downloads pass 2 GiB), and the MB value is read with either
// decimal mark and always written with '.'.
void TProfileFields::FollowSizes(const std::string& Path, const std::string& Value) {
    if (!Product) return;
    TProduct& p = *Product;
    // Whole kilobytes are cut, not rounded: 1572864 bytes give K "1536" and MB "1.50", while 500
    // bytes give "0" and "0.00". Zero, negative or unreadable text clears both other fields.
    if (Path == kSizeBytes) {
        int64_t n;
        if (!ReadInt64(Value, n)) n = -1;
        if (n < 1) {
            StoreValue(p, kSizeK, "");
            StoreValue(p, kSizeMB, "");
            return;
        }
        StoreValue(p, kSizeK, std::to_string(n / 1024));
        StoreValue(p, kSizeMB, TwoDecimals(static_cast<double>(n) / 1048576.0));
    } else if (Path == kSizeK) {
        int64_t k;
        // Text that is no plain integer is read loosely and the field is rewritten with the
        // result, or emptied when nothing usable is left.
        if (!ReadInt64(Value, k)) {
            k = ParseIntLoose(Value, -1);
            StoreValue(p, kSizeK, k < 0 ? std::string() : std::to_string(k));
        }
        if (k < 0) {
            StoreValue(p, kSizeBytes, "");
            StoreValue(p, kSizeMB, "");
            return;
        }
        int64_t stored;
        if (!ReadInt64(p.Items(kSizeBytes), stored)) stored = -1;
        // Keeps an exact byte count that agrees with the K value. With 2000 bytes stored, both K 1
        // (976 away) and K 2 (48 away) leave it alone; with 5000 stored, K 1 is 3976 away and sets
        // 1024. Without this test, storing a K value would round away the exact size.
        if (k == 0 || stored < 0 || std::llabs(stored - k * 1024) > 1023)
            StoreValue(p, kSizeBytes, std::to_string(k * 1024));
        StoreValue(p, kSizeMB, TwoDecimals(static_cast<double>(k) / 1024.0));
    } else if (Path == kSizeMB) {
        std::string t = Value;
        std::replace(t.begin(), t.end(), ',', '.');
        double x;
        // The limit of 8e12 keeps the byte count, about 8.39e18, within int64_t. Within it, "1,5"
        // gives 1572864 bytes and K "1536".
        if (!ReadDecimal(t, x) || x < 0 || x > 8e12) {
            StoreValue(p, kSizeBytes, "");
            StoreValue(p, kSizeK, "");
            return;
        }
        // nearbyint rounds half to even in the default rounding mode.
        StoreValue(p, kSizeBytes,
                   std::to_string(static_cast<int64_t>(std::nearbyint(x * 1048576.0))));
        StoreValue(p, kSizeK, std::to_string(static_cast<int64_t>(std::nearbyint(x * 1024.0))));
    }
}

bool TProfileFields::Inherit() {
    // This function knows only the two profiles and cannot go through StoreValue, so the editor
    // has to be marked here.
    if (ProcessProfileFieldsInheritance(Company, Product)) {
        MarkChanged();
        return true;
    }
    return false;
}

// Reading through a node can change the profile: the loading rules run first and may store a
// replacement, which is then read back. That is why this method is not const.
std::string TProfileFields::ReadNodeValue(const vtItemsRec& Node) {
    if (Node.Flags & nfVirtual) return VirtualFieldText(Node.DefinitionPath);
    ApplyValueLoadingRules(Node.DefinitionPath);
    std::string text;
    bool utf8;
    // Language fields share a definition path holding "<Language>", which names no real key. The
    // node's ProfilePath has the language filled in and is passed as the override; other fields
    // take their key from the definition.
    const std::string over = LowerCase(Node.DefinitionPath).find("<language>") != std::string::npos
                                 ? Node.ProfilePath
                                 : std::string();
    ReadFieldValue(Node.DefinitionPath, text, over, utf8);
    return text;
}

void TProfileFields::WriteNodeValue(const vtItemsRec& Node, const std::string& Text) {
    const std::string over = LowerCase(Node.DefinitionPath).find("<language>") != std::string::npos
                                 ? Node.ProfilePath
                                 : std::string();
    WriteFieldValue(Node.DefinitionPath, Text, over);
    // The result of the write is not consulted, so the callback also runs when the text was
    // unchanged. The test of the callback itself is needed because calling an empty std::function
    // throws.
    if ((SameText(Node.ProfilePath, "Program_Info/Program_Name") ||
         SameText(Node.ProfilePath, "Company_Info/Company_Name")) &&
        OnChangeCompanyOrProductName)
        OnChangeCompanyOrProductName();
}

std::string TProfileFields::VirtualFieldText(const std::string& DefinitionPath) const {
    const std::string d = DefinitionPath;
    if (SameText(d, "PADFields->Virtual/Varilex")) {
        if (!Product) return std::string();
        const TOptionsList& vx = Product->VarilexData;
        int n = 0;
        for (int i = 0; i < vx.Count(); ++i) {
            const std::string key = LowerCase(vx.Names(i));
            // Counts keys such as "Page/Alt_1/Command": one "/alt_" part and the ending
            // "/command", whose length is the 8 used here. The key is lowered first, so case does
            // not matter.
            if (key.find("/alt_") != std::string::npos && key.size() >= 8 &&
                key.compare(key.size() - 8, 8, "/command") == 0)
                ++n;
        }
        const bool on = vx.Bool("General/VX_Pad_Enabled") ||
                        vx.Bool("General/VX_Distributive_Enabled") ||
                        vx.Bool("General/VX_AtFormFill_Enabled");
        return std::string(on ? "Enabled. " : "Disabled. ") +
               "(Varilex fields: " + std::to_string(n) + ")";
    }
    if (SameText(d, "PADFields->Program_Info/Program_Categories"))
        return Product ? Product->Items("Program_Info/Program_Categories") : std::string();
    if (StartsWithNoCase(d, "PADFields->Virtual/ExternalPADExtension/"))
        return "Please click to edit...";
    const bool aliases = SameText(d, "PADFields->Virtual/Autosearch_Program_Name_Aliases");
    if (aliases || SameText(d, "PADFields->Virtual/Autosearch_Program_Name_Negative_Aliases")) {
        TStringList a, ignore;
        if (Product) GetProgramNameAliases(Product, &a, &ignore);
        const int n = aliases ? a.Count() : ignore.Count();
        return std::to_string(n) + " alias" + (n == 1 ? "" : "es");
    }
    return std::string();
}

// The result 0 stands for no date, whether the key is unknown, the product is absent, all parts
// are blank or they form no valid date.
double TProfileFields::DateOfField(const std::string& VirtualDateKey) const {
    for (const auto& k : kDateFields) {
        if (!SameText(VirtualDateKey, k.Virtual)) continue;
        if (!Product) return 0;
        const std::string y = Trim(Product->Items(k.Year)), m = Trim(Product->Items(k.Month)),
                          d = Trim(Product->Items(k.Day));
        if (y.empty() && m.empty() && d.empty()) return 0;
        // An unreadable or out-of-range part becomes 0, and TryEncodeDate then decides on the
        // whole. The upper limit keeps the cast to int in range.
        auto num = [](const std::string& s) {
            int64_t v;
            return ReadInt64(s, v) && v >= 0 && v < 100000 ? static_cast<int>(v) : 0;
        };
        TDateTime dt;
        return TryEncodeDate(num(y), num(m), num(d), dt) ? dt : 0;
    }
    return 0;
}

// Zero clears all three parts, matching what DateOfField returns for no date. Month and day are
// padded: 5 March 2024 is stored as "2024", "03" and "05". Without a product nothing happens.
void TProfileFields::SetDateOfField(const std::string& VirtualDateKey, double Date) {
    for (const auto& k : kDateFields) {
        if (!SameText(VirtualDateKey, k.Virtual) || !Product) continue;
        if (Date == 0) {
            StoreValue(*Product, k.Year, "");
            StoreValue(*Product, k.Month, "");
            StoreValue(*Product, k.Day, "");
            return;
        }
        int y, m, d;
        DecodeDate(Date, y, m, d);
        StoreValue(*Product, k.Year, std::to_string(y));
        StoreValue(*Product, k.Month, IntToStrPad(m, 2));
        StoreValue(*Product, k.Day, IntToStrPad(d, 2));
    }
}

bool TProfileFields::ApplyValueLoadingRules(const std::string& Field) {
    try {
        const std::string name = StripPADFields(Field);
        if (IsTrue(FieldScriptValue(name, "isVirtual"))) return true;
        // Comes before the visibility tests, so a dropped extension field is emptied even when it
        // is hidden. The rules further down leave hidden fields alone.
        if (IsDroppedExtensionPath(name)) WriteFieldValue(name, "", "");
        if (!IsVisibleForType(Product != nullptr, FieldScriptValue(name, "PTC_VisibleOnlyFor"),
                              FieldScriptValue(name, "PTC_HiddenFor")))
            return true;
        if (!Product && IsTrue(FieldScriptValue(name, "PTC_HiddenIfProductNotVisible")))
            return true;
        const std::string rules = FieldScriptValue(name, "PC_ValueLoadingRules");
        if (rules.empty()) return true;
        std::string v;
        bool utf8;
        if (!ReadFieldValue(name, v, "", utf8)) return false;
        const std::string old = v;
        // The first rule that applies ends the loop, so replacements do not chain and the order of
        // lines matters. A line has the form Replace_NCS=new<-old1|old2: with
        // "Replace_NCS=No<-n|none" the value "None" becomes "No". The IFNOT forms replace what is
        // not listed, so "Replace_IFNOT_CS=Other<-A|B" turns "C", and also an empty value, into
        // "Other". Replace_To needs no old values and applies at once.
        for (const std::string& line : Lines(rules)) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string rule = line.substr(0, eq);
            const std::string value = DecodeOptionValue(line.substr(eq + 1));
            if (SameText(rule, "Replace_To")) {
                v = value;
                break;
            }
            if (!StartsWithNoCase(rule, "Replace_")) continue;
            const size_t arrow = value.find("<-");
            if (arrow == std::string::npos) continue;
            const std::string next = value.substr(0, arrow), olds = value.substr(arrow + 2);
            bool applies = false;
            if (SameText(rule, "Replace_CS"))
                applies = HasBarEntry(olds, v, false);
            else if (SameText(rule, "Replace_NCS"))
                applies = HasBarEntry(olds, v, true);
            else if (SameText(rule, "Replace_IFNOT_CS"))
                applies = !HasBarEntry(olds, v, false);
            else if (SameText(rule, "Replace_IFNOT_NCS"))
                applies = !HasBarEntry(olds, v, true);
            if (applies) {
                v = next;
                break;
            }
        }
        // Goes through WriteFieldValue rather than storing directly, so sizes and inherited
        // contact fields follow a replaced value too.
        return v == old ? true : WriteFieldValue(name, v, "");
    } catch (...) {
        return false;
    }
}

void TProfileFields::ApplyAllValueLoadingRules() {
    if (!Definitions) return;
    TDataListItem* fields = Definitions->FindByPath("PADFields", "->");
    if (!fields || !fields->Children) return;
    const bool wasModified = Modified;
    std::vector<std::string> names;
    for (int i = 0; i < fields->Children->Count(); ++i)
        names.push_back(fields->Children->GetItem(i)->Name);
    for (const std::string& n : names) {
        const bool company = IsTrue(FieldScriptValue(n, "isCompanyField"));
        const bool product = IsTrue(FieldScriptValue(n, "isProductField"));
        // Skips fields whose profile is absent, with the company flag winning as in Locate. Fields
        // with neither flag are still passed on.
        if (company && !Company) continue;
        if (!company && product && !Product) continue;
        ApplyValueLoadingRules(n);
    }
    if (wasModified) Modified = true;
}

// ---- rules ----------------------------------------------------------------------

bool TProfileFields::IsDisabledByRules(const vtItemsRec& Node) const {
    for (const std::string& line : Lines(Node.EnablingRules)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(0, eq), cond = line.substr(eq + 1);
        bool disable;
        std::string rest;
        if (StartsWithNoCase(name, "Disable_")) {
            disable = true;
            rest = name.substr(8);
        } else if (StartsWithNoCase(name, "Enable_")) {
            disable = false;
            rest = name.substr(7);
        } else {
            continue;
        }
        bool ignoreCase;
        if (SameText(rest, "CS"))
            ignoreCase = false;
        else if (SameText(rest, "NCS"))
            ignoreCase = true;
        else
            continue;
        // A constant condition ends the search at once, and "false" turns the line around:
        // Enable_CS=false disables the node.
        if (SameText(cond, "true")) return disable;
        if (SameText(cond, "false")) return !disable;
        std::string field, values;
        bool equal;
        if (const size_t e = cond.find('='); e != std::string::npos) {
            field = cond.substr(0, e);
            values = cond.substr(e + 1);
            equal = true;
        } else if (const size_t ne = cond.find("<>"); ne != std::string::npos) {
            field = cond.substr(0, ne);
            values = cond.substr(ne + 2);
            equal = false;
        } else {
            continue;
        }
        if (Trim(field).empty()) continue;
        std::string value;
        bool utf8;
        // A field that cannot be located skips its line, but one whose profile is absent reads as
        // empty and is still compared.
        if (!ReadFieldValue(field, value, "", utf8)) continue;
        const bool found = HasBarEntry(values, value, ignoreCase);
        // With '=' the condition holds when the value is listed, with '<>' when it is not. For
        // "Disable_CS=Kind<>A|B" and the value "C", both found and equal are false, so the node is
        // disabled.
        if (found == equal) return disable;
    }
    return false;
}

int TProfileFields::DescriptionsCount(const vtItemsRec& Node) const {
    // Reads back the Language setting that AddLanguageGroup writes into each group, so a node
    // without that setting counts 0.
    const std::string lang = OptionOf(TreeText(Node.HierarchyPath), "Language");
    if (lang.empty() || !Product) return 0;
    int n = 0;
    for (const char* kind : kDescriptionKinds)
        if (!Trim(Product->Items("Program_Descriptions/" + lang + "/" + kind)).empty()) ++n;
    return n;
}

void TProfileFields::CollectLanguages(std::vector<std::string>& List, bool FromTree, bool DropOther,
                                      bool AddVarilex) const {
    List.clear();
    if (FromTree)
        for (const std::string& l :
             SplitFields(OptionOf(TreeText(kDescriptionsPath), "Languages"), '|'))
            if (!l.empty()) List.push_back(l);
    // Case-blind check that keeps a Varilex language from being added when the list already has
    // it. Tree languages come first and keep their configured order.
    auto has = [&](const std::string& n) {
        for (const auto& l : List)
            if (SameText(l, n)) return true;
        return false;
    };
    if (AddVarilex && VarilexLanguages)
        for (int i = 0; i < VarilexLanguages->Count(); ++i) {
            const std::string n = Trim(VarilexLanguages->Get(i));
            if (!n.empty() && !has(n)) List.push_back(n);
        }
    // Done last, so that "other" is removed whichever source it came from.
    if (DropOther) std::erase_if(List, [](const std::string& l) { return SameText(l, "other"); });
}

void TProfileFields::AddLanguageGroup(TDataList& Under, const std::string& Language,
                                      const TDataList& Template) {
    TDataListItem* group = Under.FindItem(Language, true);
    if (!group) return;
    group->SetAsString("Caption=" + Language + "\r\nLanguage=" + Language);
    TDataList* children = group->GetChildren();
    const bool english = SameText(Language, "English");
    for (int i = 0; i < Template.Count(); ++i) {
        const TDataListItem* c = Template.GetItem(i);
        const std::string raw = c->GetAsString();
        // Fills the language into the template text: a ProfilePath of
        // "Program_Descriptions/<Language>/Keywords" becomes
        // "Program_Descriptions/German/Keywords" for German. The raw text is kept because the line
        // for other languages needs the path with its placeholder.
        std::string value = ReplaceNoCase(raw, "<Language>", Language);
        // Other languages are validated with the generic definition.
        if (!english) value += "\r\nPADCheckFieldName=" + OptionOf(raw, "ProfilePath");
        children->Add(c->Name)->SetAsString(value);
    }
}

void TProfileFields::AddLanguageNodes() {
    if (!Definitions) return;
    TDataListItem* d = Definitions->FindByPath(kDescriptionsPath, "->");
    TDataListItem* templates = Definitions->FindByPath("ProfileEditor->Templates", "->");
    std::vector<std::string> langs;
    CollectLanguages(langs, true, true, false);
    if (!d || !d->Children || !templates || langs.empty()) return;
    // The placeholder is deleted at the end, so a second call on the same tree stops here and adds
    // nothing twice.
    const int t = d->Children->IndexOf("<Language>");
    if (t < 0) return;
    // Works from a detached copy, since the list that holds the template grows while groups are
    // added to it.
    TDataList copy;
    if (d->Children->GetItem(t)->Children) copy.Assign(d->Children->GetItem(t)->Children.get());
    // Saves the template under Templates before the placeholder goes; AddProfileLanguageNodes
    // finds it there at kLanguageTemplateCopy.
    templates->GetChildren()
        ->FindItem("RuntimeLanguageTemplateCopy", true)
        ->GetChildren()
        ->Assign(&copy);
    for (const std::string& raw : langs) {
        const std::string l = Trim(raw);
        if (!l.empty()) AddLanguageGroup(*d->Children, l, copy);
    }
    d->Children->DeleteByName("<Language>", false);
}

void TProfileFields::AddProfileLanguageNodes() {
    if (!Definitions || !Product) return;
    TDataListItem* d = Definitions->FindByPath(kDescriptionsPath, "->");
    TDataListItem* r = Definitions->FindByPath(kLanguageTemplateCopy, "->");
    if (!d || !r) return;
    TDataList copy;
    if (r->Children) copy.Assign(r->Children.get());
    std::vector<std::string> recorded;
    // Compares in lower case against the names gathered so far: groups already in the tree, then
    // each language added below. Since a product has several keys per language, this keeps the
    // group from being built once per key.
    auto known = [&](const std::string& n) {
        const std::string l = LowerCase(n);
        return std::find(recorded.begin(), recorded.end(), l) != recorded.end();
    };
    TDataList* dl = d->GetChildren();
    for (int i = 0; i < dl->Count(); ++i) recorded.push_back(LowerCase(dl->GetItem(i)->Name));
    static const std::string kPrefix = "Program_Descriptions/";
    for (int i = 0; i < Product->Count(); ++i) {
        const std::string key = Product->Names(i);
        if (key.compare(0, kPrefix.size(), kPrefix) != 0) continue;
        // Starting one character past the prefix demands a language name of at least one
        // character. "Program_Descriptions/German/Keywords" yields "German", and a key without a
        // second slash is skipped.
        const size_t slash = key.find('/', kPrefix.size() + 1);
        if (slash == std::string::npos) continue;
        const std::string l = Trim(key.substr(kPrefix.size(), slash - kPrefix.size()));
        if (l.empty() || known(l)) continue;
        recorded.push_back(LowerCase(l));
        AddLanguageGroup(*d->GetChildren(), l, copy);
    }
    // Comes after the product's own languages, which get groups at the top level; only languages
    // not yet recorded go under this item.
    TDataListItem* other = d->GetChildren()->FindItem("Program_Descriptions_Other_Languages", true);
    other->SetAsString("Caption=Other Languages...");
    if (!LanguageList) return;
    for (int i = 0; i < LanguageList->Count(); ++i) {
        const std::string l = Trim(LanguageList->Get(i));
        if (l.empty() || known(l)) continue;
        // The item pointer moves when the descriptions list grows: look it up again.
        other = d->GetChildren()->FindItem("Program_Descriptions_Other_Languages", false);
        // Names inside this group are not among those recorded at the start, so a language left
        // there by an earlier call has to be caught here.
        if (other->GetChildren()->IndexOf(l) >= 0) continue;
        recorded.push_back(LowerCase(l));
        AddLanguageGroup(*other->GetChildren(), l, copy);
    }
}
