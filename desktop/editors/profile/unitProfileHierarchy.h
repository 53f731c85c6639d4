// The editor's tree of groups and fields, built from the field-definition
// tree's "ProfileEditor->Hierarchy" for the profiles being edited: which
// items show, their flags, kinds and captions, the order of language groups,
// the node a profile key leads to and the issue a node shows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/editors/profile/unitProfileFields.h"
#include "desktop/engine/unitPADIssue.h"

struct TEditorNode {
    vtItemsRec Rec;
    TEditorNode* Parent = nullptr;                       // not owned; nil for top-level nodes
    std::vector<std::unique_ptr<TEditorNode>> Children;  // owned
    bool Expanded = false;
    int Row() const;
};

class TProfileHierarchy {
public:
    // Fields is borrowed and must outlive the hierarchy.
    explicit TProfileHierarchy(TProfileFields& Fields);

    std::vector<std::unique_ptr<TEditorNode>> Roots;
    // The running build number that HiddenForUsers items compare with.
    int Build = 0;

    // False (and an empty tree) when "ProfileEditor->Hierarchy" is missing.
    bool BuildHierarchy();
    // Every node in tree order.
    void ForEach(const std::function<void(TEditorNode&)>& Fn);
    // The node a profile key or hierarchy path leads to, nil when none.
    TEditorNode* FindField(const std::string& Path);
    TEditorNode* FindByHierarchyPath(const std::string& Path);
    // The next node after Node in tree order, nil at the end.
    TEditorNode* NextInTreeOrder(TEditorNode* Node);
    // Orders a descriptions group's language groups: described ones first,
    // "English" first, then by caption.
    void SortLanguageGroups(TEditorNode& Group);
    // A field whose definition lacks its "Script" or "ProfileEditor" item.
    bool LacksDefinition(const vtItemsRec& Rec) const;

    TProfileFields& Fields;

private:
    bool BuildLevel(TEditorNode* Parent, TDataList* Items, int Level, uint32_t InheritedFlags,
                    const std::string& ParentPath);
};

// The issue a node shows: for the Varilex node the issues of alternative
// paths, for a field those whose (inherited) field is its profile key; the
// highest kind wins, the first among equals. Nil when none.
TPADIssue* IssueForNode(const vtItemsRec& Node, TPADIssueList& Issues);
