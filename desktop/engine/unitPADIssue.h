// One finding of the PAD validator about one field, and the list of the
// findings of a run. Check templates print each issue as one section of
// multi-section options text; the panel turns each section into a TPADIssue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/unitNamedObject.h"
#include "base/unitOptionsList.h"

enum TPADIssueKind : int32_t { ikNone = -1, ikInfo = 0, ikWarning = 1, ikError = 2 };

// Keys of an issue row.
inline constexpr const char* optIssueKind = "IssueKind";
inline constexpr const char* optIssueIcon = "IssueIcon";
inline constexpr const char* optFieldName = "FieldName";
inline constexpr const char* optDescription = "Description";
inline constexpr const char* optAffectedFields = "AffectedFields";
inline constexpr const char* optOptions = "Options";
inline constexpr const char* optHint = "Hint";
inline constexpr const char* optDblClickAction = "DblClickAction";
inline constexpr const char* optHTML = "HTML";
inline constexpr const char* optIssueCaption = "IssueCaption";

class TPADIssue : public TNamedObject {
public:
    TPADIssue();

    void Clear() override;
    void Assign(const TNamedObject* Source) override;
    int32_t GetStreamSize() override;
    void SaveToStream(TStream* Stream) override;
    void LoadFromStream(TStream* Stream) override;

    // Fills the issue from one row's keys; with Remove each key is deleted
    // from List once read. Nothing happens for no list.
    void LoadFromOptions(TOptionsList* List, bool Remove);

    int32_t IssueKind = ikNone;
    int32_t IssueIcon = -1;
    std::string FieldName;
    std::u16string Description;
    std::string AffectedFields;
    std::string Options;
    std::u16string Hint;
    int32_t DblClickAction = -1;  // 1: show HTML in the "Diff list" window
    std::string HTML;
    std::string IssueCaption;
};

class TPADIssueList : public TNamedObjectList {
public:
    TPADIssue* GetIssue(int32_t Index) const { return static_cast<TPADIssue*>(GetItem(Index)); }

protected:
    std::unique_ptr<TNamedObject> NewItem() const override;
};

// Splits printed issue rows (multi-section options text) into one options
// list per section, in order. Unlike TMultiOptions, which merges sections of
// one header (the later emptying the earlier), every section is its own row:
// two fields whose rows carry the same header both keep their issue.
std::vector<std::unique_ptr<TOptionsList>> SplitIssueRows(const std::string& Text);
