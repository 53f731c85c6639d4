// The Varilex override editor without its window: the overrides of one
// product as records, the candidate fields, the node tree that the editor's
// view shows, every change the user makes to it (adding, editing, deleting,
// modes, marks, spinning) and the section written back on Save.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/unitOptionsList.h"
#include "desktop/core/unitVarilex.h"

class TDataList;
class TProduct;
class TCompany;

// Node kinds of the override tree.
enum : int32_t {
    okSection = 1,
    okGroup = 2,
    okField = 9,
    okBySite = 11,
    okByLanguage = 12,
    okUnconditional = 13,
    okAddOverride = 14,
    okLanguage = 20,
    okGeneralAlt = 21,
    okSiteAlt = 22,
    okAddGeneral = 23,
    okAddSite = 24,
    okLanguageAlt = 30,
    okAddLanguage = 31,
};

enum class TOvGroup { General, BySite, ByLanguage };
enum class TOvCheck { None, CheckBox, Radio };

// One override while the editor is open. Its index in the record array never
// changes; a deleted record keeps its slot with its two objects freed.
struct TOvRec {
    std::unique_ptr<TVXOverride> Override;
    std::unique_ptr<TOptionsList> Alternatives;  // name=value lines, values escaped as stored
    std::string FieldPath;
    std::string AltPath;
    bool Deleted = false;
};

struct TOvNode {
    std::string Path;
    std::string AltName;  // AltPath of a field node, the alternative's name of an alternative
    std::string Caption;
    int32_t Kind = 0;
    int32_t OvIndex = -1;
    int32_t Number = -1;
    TOvCheck Check = TOvCheck::None;
    bool Checked = false;
    TOvNode* Parent = nullptr;  // the owner of this node
    std::vector<std::unique_ptr<TOvNode>> Children;

    int Row() const;
};

// "Program_Info/Program_Name" -> "Program_Info/ALT_Program_Name"; a path
// without "/" gets "ALT_" in front.
std::string FieldPathToAltPath(const std::string& Path);
// The reverse: the first "/alt_" (any case) loses its "alt_"; a path without
// "/" loses a leading "ALT_".
std::string AltPathToPADPath(const std::string& AltPath);
// A candidate's path into the definition tree: a description field of a
// language other than English names its language "<Language>".
std::string OverrideDefinitionPath(const std::string& Path);
// The number after the last "_" (-1 when there is none) and the part before it.
int32_t AltNumber(const std::string& Name, std::string* Base = nullptr);

// What the alternative editor is opened with for one alternative.
struct TAltEditRequest {
    std::string FieldName;  // last component of the field path, for the caption
    bool BySite = false;
    bool MarkControl = true;
    bool MarkNonASCII = true;
    int32_t MaxLength = 0;  // 0: no limit
    bool MultiLine = false;
    std::string Language;
    TOptionsList Sites;   // the sites offered: UIN = name
    std::string SiteUIN;  // the current site of a by-site alternative
};

// The limits of a field's alternatives: from the definition tree when there
// is one, else the fixed rules of description lengths and multi-line paths.
void AlternativeLimits(const std::string& FieldPath, TDataList* Definitions, int32_t& MaxLength,
                       bool& MultiLine);

class TVXOverrideEditorData {
public:
    // Product is edited in place by SaveOverrides and must outlive this
    // object; Definitions (may be nil) is only read and not owned.
    TProduct* Product = nullptr;
    TOptionsList Sites;  // site UIN = site name (a copy)
    std::vector<std::string> Languages;
    TDataList* Definitions = nullptr;

    std::vector<TOvRec> Records;
    TOptionsList RemainingKeys;  // section lines that belong to no override
    TOvNode Root;                // invisible; its children are the section nodes

    // Told of each structural change of the tree after BuildTree, so that a
    // view model can follow (parent, first row, last row).
    std::function<void(TOvNode*, int, int)> BeginInsert, BeginRemove;
    std::function<void()> EndInsert, EndRemove;
    // Opens the alternative editor: true when accepted, Value and SiteUIN set.
    std::function<bool(const TAltEditRequest&, std::u16string& Value, std::string& SiteUIN)>
        EditValue;
    // Errors that the editor shows while saving.
    std::function<void(const std::string&)> OnError;

    // Reads the product's Varilex section; the number of records dropped for
    // a missing or unparsable command (their keys are kept and written back
    // unless an override is saved on the same field).
    int32_t LoadOverrides();
    std::vector<std::string> CollectOverridableFields() const;
    void BuildTree();
    void RebuildOverrideNodes(int32_t Index);
    void RefreshAlternatives(int32_t Index, TOvGroup Group, const std::string& Language = "");
    // The new section (also assigned to the product by SaveOverrides).
    TOptionsList ComposeSection();
    void SaveOverrides();
    // The node of a field path or alternative path; nil when not in the tree.
    TOvNode* FindPath(const std::string& Path);

    // --- interaction ---
    // A click on an add row (Mode 0), or Value added as a new alternative of
    // the kind and language of the alternative Node (Mode 1).
    bool ActivateNode(TOvNode* Node, int32_t Mode, const std::string& Value = "");
    // Adds or edits one alternative (Mode 1: Value as given, no dialog).
    bool EditAlternative(int32_t Index, int32_t Kind, int32_t Mode, const std::string& Value,
                         const std::string& Language, const std::string& ExistingName);
    // Edits the alternative of Node through the dialog.
    bool EditAlternativeNode(TOvNode* Node);
    void DeleteSelected(const std::vector<TOvNode*>& Selected);
    // p1 "Randomly" (false) or "First" (true).
    void SetPickFirst(int32_t Index, bool First);
    // Under "First": makes the alternative Node number 1 (numbers swapped).
    bool MakeFirst(TOvNode* Node);
    void SetEnabled(int32_t Index, bool Enabled);
    void SetFromLanguage(int32_t Index, bool FromLanguage);
    // The values of Count spins of Value, each for a new random site name.
    static std::vector<std::string> SpinValues(const std::string& Value, int32_t Count);
    // The pieces of "{a|b|c}"; empty with Warning set when the text is not one
    // top-level rule.
    static std::vector<std::string> SplitSpinningRule(const std::string& Value,
                                                      std::string& Warning);
    // Adds each value next to Node's alternative, then deletes Node.
    void ReplaceWithValues(TOvNode* Node, const std::vector<std::string>& Values);

    // --- what the view shows ---
    std::string AlternativeValue(const TOvNode* Node) const;  // stored (UTF-8) value
    std::string FieldText(const TOvNode* Node) const;
    std::string StaticText(const TOvNode* Node) const;
    std::string ValueText(const TOvNode* Node) const;
    // Rows under a disabled override or under the source not picked are grey.
    bool IsGreyed(const TOvNode* Node) const;
    TOvRec* Record(const TOvNode* Node);
    const TOvRec* Record(const TOvNode* Node) const;
    TOvNode* FieldNodeOf(int32_t Index);
    static bool IsAlternative(const TOvNode* Node);
    static bool IsAddRow(const TOvNode* Node);

private:
    TOvNode* AddChild(TOvNode* Parent, std::unique_ptr<TOvNode> Node);
    void RemoveChild(TOvNode* Parent, int Row);
    TOvNode* GroupNode(TOvNode* Field, int32_t Kind, int32_t Index, const std::string& Caption,
                       bool Create);
    void FillChildren(TOvNode* Node, const struct TCandidateTrie& Trie, size_t TrieIndex);
    std::string ProfileValue(const std::string& Path) const;
    TCompany* ProductCompany() const;

    bool FNotify = false;
    // Lower-cased AltPaths of the records dropped on loading, whose keys
    // stay in RemainingKeys.
    std::vector<std::string> FDroppedAltPaths;
};
