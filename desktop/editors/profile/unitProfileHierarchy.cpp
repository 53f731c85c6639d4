/*
 * Turns the definition tree's hierarchy items into a tree of owned nodes and answers questions
 * about it. BuildHierarchy empties Roots and lets BuildLevel recurse, filtering items by profile,
 * build and type and filling each node's record from its option text and the field's definition.
 * The lookups and NextInTreeOrder then work on that finished tree, parents before children.
 * IssueForNode stands apart from the class and needs just a record that BuildLevel has filled.
 */
#include "desktop/editors/profile/unitProfileHierarchy.h"

#include <algorithm>

#include "base/unitStrUtils.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitVarilex.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr const char* kHierarchy = "ProfileEditor->Hierarchy";

bool IsTrue(const std::string& S) {
    return SameText(S, "TRUE");
}

struct TKindName {
    const char* Name;
    uint8_t Kind;
};
constexpr TKindName kKinds[] = {
    {"fixedselect", vkFixedSelect},
    {"select", vkSelect},
    {"date", vkDate},
    {"mask", vkMask},
    {"integer", vkInteger},
    {"multiselect", vkMultiSelect},
    {"virtual", vkVirtual},
};

// Year, month and day are separate profile keys but share one virtual node, so FindField swaps a
// part's key for the virtual one before it searches.
struct TDatePart {
    const char* Key;
    const char* Virtual;
};
constexpr TDatePart kDateParts[] = {
    {"Program_Info/Program_Release_Year", kReleaseDateKey},
    {"Program_Info/Program_Release_Month", kReleaseDateKey},
    {"Program_Info/Program_Release_Day", kReleaseDateKey},
    {"Program_Info/Expire_Info/Expire_Year", kExpireDateKey},
    {"Program_Info/Expire_Info/Expire_Month", kExpireDateKey},
    {"Program_Info/Expire_Info/Expire_Day", kExpireDateKey},
};

// Fn runs on a node before its children are visited. It must not add or remove nodes in the list
// being walked, as that would invalidate the loop.
void Walk(std::vector<std::unique_ptr<TEditorNode>>& Nodes,
          const std::function<void(TEditorNode&)>& Fn) {
    for (auto& n : Nodes) {
        Fn(*n);
        Walk(n->Children, Fn);
    }
}

}  // namespace

// Top-level nodes give -1, because a node has no link to Roots, where its position would be found.
int TEditorNode::Row() const {
    if (!Parent) return -1;
    for (size_t i = 0; i < Parent->Children.size(); ++i)
        if (Parent->Children[i].get() == this) return static_cast<int>(i);
    return -1;
}

TProfileHierarchy::TProfileHierarchy(TProfileFields& Fields) : Fields(Fields) {}

bool TProfileHierarchy::BuildHierarchy() {
    // This destroys the old nodes, so TEditorNode pointers taken before a rebuild must not be used
    // after it.
    Roots.clear();
    TDataListItem* h =
        Fields.Definitions ? Fields.Definitions->FindByPath(kHierarchy, "->") : nullptr;
    if (!h) return false;
    // A hierarchy item without children is a valid, empty tree, unlike a missing one.
    if (!h->Children) return true;
    return BuildLevel(nullptr, h->Children.get(), 0, 0, kHierarchy);
}

// Appends the visible Items to Parent's children, or to Roots when Parent is null. InheritedFlags
// is what the parent hands down for choosing a child's own flags; it is not copied on as a whole.
bool TProfileHierarchy::BuildLevel(TEditorNode* Parent, TDataList* Items, int Level,
                                   uint32_t InheritedFlags, const std::string& ParentPath) {
    const bool hasCompany = Fields.Company != nullptr, hasProduct = Fields.Product != nullptr;
    auto& siblings = Parent ? Parent->Children : Roots;
    for (int i = 0; i < Items->Count(); ++i) {
        TDataListItem* item = Items->GetItem(i);
        const std::string s = item->GetAsString();
        auto opt = [&](const char* name) { return OptionOf(s, name); };
        const bool companyRoot =
            SameText(item->Name, "CompanyFields") || IsTrue(opt("CompanyFiledsRootFolder"));
        const bool productRoot =
            SameText(item->Name, "ProductFields") || IsTrue(opt("ProductFiledsRootFolder"));
        // Skipping an item here drops its whole subtree too, since the recursion comes further
        // down.
        if (companyRoot && !hasCompany) continue;
        if (productRoot && !hasProduct) continue;
        if (IsTrue(opt("Hidden"))) continue;
        if (IsTrue(opt("HiddenForUsers"))) {
            const std::string higher = Trim(opt("ShowForUsersIfBuildHigher_MV"));
            const int64_t v = ParseIntLoose(higher, -1);
            // The item shows only for a build above the given number: with "120", build 121 shows
            // it and build 120 does not. An empty option or a negative number keeps it hidden, as
            // does a Build still at 0.
            if (higher.empty() || !(Build >= 0 && v >= 0 && v < Build)) continue;
        }
        if (IsTrue(opt("HiddenForMervantis"))) continue;
        if ((!opt("PTC_VisibleOnlyFor").empty() || !opt("PTC_HiddenFor").empty()) &&
            !IsVisibleForType(hasProduct, opt("PTC_VisibleOnlyFor"), opt("PTC_HiddenFor")))
            continue;
        if (!hasProduct && IsTrue(opt("PTC_HiddenIfProductNotVisible"))) continue;

        auto node = std::make_unique<TEditorNode>();
        node->Parent = Parent;
        vtItemsRec& r = node->Rec;
        r.Level = Level;
        // The role moves down one level at a time: a descriptions group hands nfLanguageGroup to
        // its children, and these hand nfDescriptionField to theirs. Deeper nodes get neither,
        // because handed stays 0 there.
        uint32_t handed = 0;
        if (SameText(item->Name, "Program_Descriptions") ||
            SameText(item->Name, "Program_Descriptions_Other_Languages")) {
            r.Flags |= nfDescriptions;
            handed = nfLanguageGroup;
        } else {
            if (InheritedFlags & nfLanguageGroup) {
                r.Flags |= nfLanguageGroup;
                handed = nfDescriptionField;
            }
            if (InheritedFlags & nfDescriptionField) r.Flags |= nfDescriptionField;
        }
        if (companyRoot) r.Flags |= nfCompanyRoot;
        if (productRoot) r.Flags |= nfProductRoot;
        // An item whose child list exists but is empty counts as a field, so it must pass the
        // definition checks below.
        const bool group = item->Children && item->Children->Count() > 0;
        r.Kind = group ? 1 : 2;
        r.HierarchyPath = ParentPath + "->" + item->Name;
        r.Caption = opt("Caption");

        if (!group) {
            r.ProfilePath = opt("ProfilePath");
            const std::string check = opt("PADCheckFieldName");
            // PADCheckFieldName redirects the definition lookup alone; the value is still kept
            // under ProfilePath. Without it both use the same key.
            r.DefinitionPath = "PADFields->" + (check.empty() ? r.ProfilePath : check);
            const std::string script = r.DefinitionPath + "->Script->";
            const std::string editor = r.DefinitionPath + "->ProfileEditor->";
            // Leaving the loop here frees the node, which has not joined the tree yet.
            if (!Fields.TreeBool(editor + "Visible")) continue;
            const std::string only = Fields.TreeText(script + "PTC_VisibleOnlyFor");
            const std::string hidden = Fields.TreeText(script + "PTC_HiddenFor");
            if ((!only.empty() || !hidden.empty()) && !IsVisibleForType(hasProduct, only, hidden))
                continue;
            if (!hasProduct && IsTrue(Fields.TreeText(script + "PTC_HiddenIfProductNotVisible")))
                continue;
            if (Fields.TreeBool(editor + "HiddenForMervantis")) continue;
            // The hierarchy's caption wins over the definition's, and "?" stands in when both are
            // empty.
            if (r.Caption.empty()) r.Caption = Fields.TreeText(editor + "Caption");
            if (r.Caption.empty()) r.Caption = "?";
            const bool utf8 = Fields.TreeBool(script + "isUTF8");
            if (utf8) r.Flags |= nfUTF8;
            if (Fields.TreeBool(editor + "ReadOnly")) r.Flags |= nfReadOnly;
            if (Fields.TreeBool(script + "isCompanyField")) r.Flags |= nfCompanyField;
            if (Fields.TreeBool(script + "isProductField")) r.Flags |= nfProductField;
            if (Fields.TreeBool(script + "isVirtual")) r.Flags |= nfVirtual;
            if (Fields.TreeBool(editor + "ShowURLButton")) r.Flags |= nfURLButton;
            r.EnablingRules = Fields.ExpandGetValueFrom(Fields.TreeText(editor + "EnablingRules"));
            const std::string type = LowerCase(Fields.TreeText(script + "PC_FieldType"));
            // An unrecognised type stays vkNone. The type has been lowercased, so names in kKinds
            // must be lowercase to match.
            r.ValueKind = vkNone;
            if (type == "string") r.ValueKind = utf8 ? vkUTF8String : vkString;
            for (const auto& k : kKinds)
                if (type == k.Name) r.ValueKind = k.Kind;
            siblings.push_back(std::move(node));
            continue;
        }
        r.Flags |= nfReadOnly;
        node->Expanded = (r.Flags & (nfCompanyRoot | nfProductRoot)) != 0;
        // Taken before the move, which leaves node null. The reference r stays valid as well,
        // because the node itself does not move in memory.
        TEditorNode* added = node.get();
        siblings.push_back(std::move(node));
        if (!BuildLevel(added, item->Children.get(), Level + 1, handed, r.HierarchyPath))
            return false;
        // Sorting has to wait until the children exist, since it compares their flags, captions
        // and descriptions.
        if (added->Rec.Flags & nfDescriptions) SortLanguageGroups(*added);
    }
    // Here the name of the list itself decides, so a parent can open even when it carries no root
    // flag.
    if (Parent &&
        (SameText(Items->Name(), "CompanyFields") || SameText(Items->Name(), "ProductFields")))
        Parent->Expanded = true;
    return true;
}

void TProfileHierarchy::ForEach(const std::function<void(TEditorNode&)>& Fn) {
    Walk(Roots, Fn);
}

TEditorNode* TProfileHierarchy::FindByHierarchyPath(const std::string& Path) {
    TEditorNode* found = nullptr;
    ForEach([&](TEditorNode& n) {
        // The walk cannot stop early, so this test keeps the first match from being replaced by a
        // later one.
        if (!found && n.Rec.HierarchyPath == Path) found = &n;
    });
    return found;
}

// Accepts a profile key, compared without regard to case, or an exact hierarchy path. The first
// match in tree order wins, and a blank path finds nothing.
TEditorNode* TProfileHierarchy::FindField(const std::string& RawPath) {
    if (Trim(RawPath).empty()) return nullptr;
    std::string path = GetInheritedFieldPath(RawPath);
    for (const auto& d : kDateParts)
        if (SameText(path, d.Key)) path = d.Virtual;
    // The prefixed key asks for the product's field, whose node stores the path without
    // "Product::"; nfProductField tells it from a company field with the same path.
    const bool productUIN = path == "Product::Velocast/Company_UIN";
    TEditorNode* found = nullptr;
    ForEach([&](TEditorNode& n) {
        if (found) return;
        const vtItemsRec& r = n.Rec;
        if ((r.Kind == 2 && SameText(r.ProfilePath, path)) ||
            (productUIN && (r.Flags & nfProductField) && r.ProfilePath == "Velocast/Company_UIN") ||
            r.HierarchyPath == path)
            found = &n;
    });
    return found;
}

// Follows the same order as Walk and ignores Expanded, so nodes inside collapsed groups are
// returned too.
TEditorNode* TProfileHierarchy::NextInTreeOrder(TEditorNode* Node) {
    if (!Node) return nullptr;
    if (!Node->Children.empty()) return Node->Children.front().get();
    // Without children, the search climbs until some ancestor has a following sibling. From the
    // last field of a group it therefore reaches the node after that group.
    for (TEditorNode* n = Node; n;) {
        auto& siblings = n->Parent ? n->Parent->Children : Roots;
        for (size_t i = 0; i + 1 < siblings.size(); ++i)
            if (siblings[i].get() == n) return siblings[i + 1].get();
        n = n->Parent;
    }
    return nullptr;
}

void TProfileHierarchy::SortLanguageGroups(TEditorNode& Group) {
    auto described = [&](const TEditorNode& n) { return Fields.DescriptionsCount(n.Rec) > 0; };
    // The sort moves the owning pointers and not the nodes, so Parent links and outside pointers
    // stay good. A described German group comes before an undescribed English one, because
    // descriptions are compared first.
    std::stable_sort(
        Group.Children.begin(), Group.Children.end(),
        [&](const std::unique_ptr<TEditorNode>& a, const std::unique_ptr<TEditorNode>& b) {
            // Only language groups order; the rest keep their place.
            if (!(a->Rec.Flags & nfLanguageGroup) || !(b->Rec.Flags & nfLanguageGroup))
                return false;
            const bool da = described(*a), db = described(*b);
            if (da != db) return da;
            const bool ea = a->Rec.Caption == "English", eb = b->Rec.Caption == "English";
            if (ea != eb) return ea;
            return a->Rec.Caption < b->Rec.Caption;
        });
}

bool TProfileHierarchy::LacksDefinition(const vtItemsRec& Rec) const {
    // Groups never lack a definition, as BuildLevel gives a DefinitionPath to fields alone.
    return Rec.Kind == 2 && (!Fields.TreeHas(Rec.DefinitionPath + "->Script") ||
                             !Fields.TreeHas(Rec.DefinitionPath + "->ProfileEditor"));
}

TPADIssue* IssueForNode(const vtItemsRec& Node, TPADIssueList& Issues) {
    if (Node.Kind != 2 || Issues.GetCount() == 0) return nullptr;
    const bool varilex =
        (Node.Flags & nfVirtual) && Node.DefinitionPath == "PADFields->Virtual/Varilex";
    TPADIssue* best = nullptr;
    for (int i = 0; i < Issues.GetCount(); ++i) {
        TPADIssue* issue = Issues.GetIssue(i);
        // This comparison is case-sensitive, unlike the one in FindField.
        const bool match = varilex ? IsAlternativePath(issue->FieldName)
                                   : GetInheritedFieldPath(issue->FieldName) == Node.ProfilePath;
        // The strict comparison keeps the earlier of two equal issues: with kinds 1, 3, 3 the
        // second issue is returned.
        if (match && (!best || issue->IssueKind > best->IssueKind)) best = issue;
    }
    return best;
}
