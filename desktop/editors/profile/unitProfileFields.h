// What the field-tree profile editor knows about one field: where its
// definition and properties sit in the field-definition tree, where its value
// lives in the company or the product, how a value is read and stored (the
// mail secrets, the three file sizes, the virtual dates, the loading rules),
// and the rules that hide or disable it. A plain class over borrowed
// profiles, so that the rules are tested without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/unitDataList.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitProduct.h"

// The node record of the editor tree.
struct vtItemsRec {
    int32_t Kind = 0;     // 1 group, 2 field
    std::string Caption;  // UTF-8
    std::string ProfilePath;
    std::string HierarchyPath;
    std::string DefinitionPath;
    uint32_t Flags = 0;
    uint8_t ValueKind = 0;
    int32_t Level = 0;
    std::string EnablingRules;
};

// Node flags.
enum : uint32_t {
    nfDescriptions = 1,
    nfLanguageGroup = 2,
    nfDescriptionField = 4,
    nfUTF8 = 8,
    nfReadOnly = 16,
    nfCompanyField = 32,
    nfProductField = 64,
    nfVirtual = 128,
    nfCompanyRoot = 256,
    nfProductRoot = 512,
    nfURLButton = 1024,
};

// Value kinds.
enum : uint8_t {
    vkNone = 0,
    vkString = 1,
    vkUTF8String = 2,
    vkFixedSelect = 3,
    vkSelect = 4,
    vkDate = 5,
    vkMask = 6,
    vkInteger = 7,
    vkMultiSelect = 8,
    vkVirtual = 9,
};

inline constexpr const char* kDescriptionsPath =
    "ProfileEditor->Hierarchy->ProductFields->Program_Descriptions";
inline constexpr const char* kLanguageTemplateCopy =
    "ProfileEditor->Templates->RuntimeLanguageTemplateCopy";
inline constexpr const char* kReleaseDateKey = "Program_Info/<Program_Release_Date>";
inline constexpr const char* kExpireDateKey = "Program_Info/Expire_Info/<Program_Expire_Date>";

// A setting of an options text (name=value lines, CR LF), "" when absent.
std::string OptionOf(const std::string& Text, const std::string& Name);
// The text read as '|'-separated entries holds Entry (Text and Entry as given).
bool HasBarEntry(const std::string& List, const std::string& Entry, bool IgnoreCase);
// A number read loosely ('.' or ',' as the decimal mark), truncated; Default
// when the text is no number.
int64_t ParseIntLoose(const std::string& Text, int64_t Default);
// The visibility by site type: the editor always tests the type "general".
bool IsVisibleForType(bool HasProduct, const std::string& VisibleOnlyFor,
                      const std::string& HiddenFor);

class TProfileFields {
public:
    // Definitions, Company and Product are borrowed and must outlive this
    // object (either profile may be absent, Definitions may be nil).
    TProfileFields(TDataList* Definitions, TCompany* Company, TProduct* Product);

    TDataList* Definitions;
    TCompany* Company;
    TProduct* Product;
    bool Modified = false;
    bool ChangedSinceValidation = false;
    // Raised when a stored value is the company or program name.
    std::function<void()> OnChangeCompanyOrProductName;

    // Definition-tree lookups: the value of an item, "" when missing.
    std::string TreeText(const std::string& Path) const;
    bool TreeBool(const std::string& Path) const;
    bool TreeHas(const std::string& Path) const;
    // Properties: "Override_MV_" + Name first, then Name, then expanded.
    std::string PropertyValue(const std::string& Base, const std::string& Name) const;
    std::string NodeScriptValue(const vtItemsRec& Node, const std::string& Name) const;
    std::string FieldScriptValue(const std::string& Field, const std::string& Name) const;
    std::string NodeEditorValue(const vtItemsRec& Node, const std::string& Name) const;

    std::string ExpandGetValueFrom(const std::string& Text) const;

    bool ReadFieldValue(const std::string& Field, std::string& Value,
                        const std::string& PathOverride, bool& IsUTF8) const;
    bool WriteFieldValue(const std::string& Field, const std::string& Value,
                         const std::string& PathOverride);
    // Values through a node (UTF-8 text in and out).
    std::string ReadNodeValue(const vtItemsRec& Node);
    void WriteNodeValue(const vtItemsRec& Node, const std::string& Text);
    std::string VirtualFieldText(const std::string& DefinitionPath) const;

    // Days since 1899-12-30, 0 for none.
    double DateOfField(const std::string& VirtualDateKey) const;
    void SetDateOfField(const std::string& VirtualDateKey, double Date);

    bool ApplyValueLoadingRules(const std::string& Field);
    void ApplyAllValueLoadingRules();
    // Runs the inheritance of the contact fields; true when it changed something.
    bool Inherit();

    bool IsDisabledByRules(const vtItemsRec& Node) const;
    int DescriptionsCount(const vtItemsRec& Node) const;
    // The description languages (FromTree: the tree's "Languages" setting).
    void CollectLanguages(std::vector<std::string>& List, bool FromTree, bool DropOther,
                          bool AddVarilex) const;
    // Once per load of the tree: the language groups of the configured languages.
    void AddLanguageNodes();
    // For the product: its own languages and the "Other Languages..." group.
    void AddProfileLanguageNodes();

    // Stores Value at Key of List when it differs, marking the editor.
    void StoreValue(TOptionsList& List, const std::string& Key, const std::string& Value);
    void MarkChanged() { Modified = ChangedSinceValidation = true; }

private:
    bool Locate(const std::string& Field, const std::string& PathOverride, std::string& Path,
                std::string& Section, bool& IsCompany, bool& IsVirtual) const;
    void FollowSizes(const std::string& Path, const std::string& Value);
    void AddLanguageGroup(TDataList& Under, const std::string& Language, const TDataList& Template);
};
