/*
 * Moves a validator finding between a printed options row, a TPADIssue object and a binary stream.
 * SplitIssueRows cuts printed text into rows, LoadFromOptions fills an issue from one such row,
 * and the two stream methods write and read it back. A new stored field has to be added to Clear,
 * Assign, GetStreamSize and both stream methods alike.
 */
#include "desktop/engine/unitPADIssue.h"

#include "base/unitStrUtils.h"
#include "platform/rtl/CodePage.h"

TPADIssue::TPADIssue() {
    // The call is qualified because virtual dispatch cannot reach a derived override during
    // construction.
    TPADIssue::Clear();
}

void TPADIssue::Clear() {
    TNamedObject::Clear();
    IssueKind = ikNone;
    IssueIcon = -1;
    FieldName.clear();
    Description.clear();
    AffectedFields.clear();
    Options.clear();
    Hint.clear();
    DblClickAction = -1;
    HTML.clear();
    IssueCaption.clear();
}

void TPADIssue::Assign(const TNamedObject* Source) {
    if (!Source) return;
    TNamedObject::Assign(Source);
    // A source of another class hands over only its base part; the issue fields below then keep
    // their former values.
    auto* s = dynamic_cast<const TPADIssue*>(Source);
    if (!s) return;
    IssueKind = s->IssueKind;
    IssueIcon = s->IssueIcon;
    FieldName = s->FieldName;
    Description = s->Description;
    AffectedFields = s->AffectedFields;
    Options = s->Options;
    Hint = s->Hint;
    DblClickAction = s->DblClickAction;
    HTML = s->HTML;
    IssueCaption = s->IssueCaption;
}

int32_t TPADIssue::GetStreamSize() {
    return TNamedObject::GetStreamSize() + StringValueSize(FieldName) +
           StringValueSize(AffectedFields) + StringValueSize(Options) + StringValueSize(HTML) +
           StringValueSize(IssueCaption) + WideStringValueSize(Description) +
           WideStringValueSize(Hint) + 27;
}

void TPADIssue::SaveToStream(TStream* Stream) {
    // LoadFromStream relies on exactly this order, base part first, and on Description and Hint
    // being the wide strings.
    TNamedObject::SaveToStream(Stream);
    WriteIntegerValue(Stream, IssueKind);
    WriteIntegerValue(Stream, IssueIcon);
    WriteStringValue(Stream, FieldName);
    WriteWideStringValue(Stream, Description);
    WriteStringValue(Stream, AffectedFields);
    WriteStringValue(Stream, Options);
    WriteWideStringValue(Stream, Hint);
    WriteIntegerValue(Stream, DblClickAction);
    WriteStringValue(Stream, HTML);
    WriteStringValue(Stream, IssueCaption);
}

void TPADIssue::LoadFromStream(TStream* Stream) {
    TNamedObject::LoadFromStream(Stream);
    IssueKind = ReadIntegerValue(Stream);
    IssueIcon = ReadIntegerValue(Stream);
    ReadStringValue(Stream, FieldName);
    ReadWideStringValue(Stream, Description);
    ReadStringValue(Stream, AffectedFields);
    ReadStringValue(Stream, Options);
    ReadWideStringValue(Stream, Hint);
    DblClickAction = ReadIntegerValue(Stream);
    ReadStringValue(Stream, HTML);
    ReadStringValue(Stream, IssueCaption);
}

void TPADIssue::LoadFromOptions(TOptionsList* List, bool Remove) {
    if (!List) return;
    auto take = [&](const char* key) {
        // The value is copied out before its entry is deleted, and the index is looked up afresh
        // for each key because earlier deletions shift the list.
        std::string v = List->Items(key);
        if (Remove) {
            int i = List->IndexOfName(key);
            if (i >= 0) List->Delete(i);
        }
        return v;
    };
    auto toInt = [](const std::string& v, int32_t def) {
        int32_t n = 0;
        return TryStrToInt(v, n) ? n : def;
    };
    // Text that is no number gives -1, which equals ikNone; "2" gives ikError.
    IssueKind = toInt(take(optIssueKind), -1);
    IssueIcon = toInt(take(optIssueIcon), -1);
    FieldName = take(optFieldName);
    Description = UTF8ToWideString(take(optDescription));
    AffectedFields = take(optAffectedFields);
    // Hints were always written in the system code page, not UTF-8.
    Hint = MultiByteToWide(take(optHint), CP_ACP);
    // The fallback here is 0, unlike the -1 that Clear sets.
    DblClickAction = toInt(take(optDblClickAction), 0);
    HTML = take(optHTML);
    IssueCaption = take(optIssueCaption);
    Options = take(optOptions);
}

std::unique_ptr<TNamedObject> TPADIssueList::NewItem() const {
    return std::make_unique<TPADIssue>();
}

std::vector<std::unique_ptr<TOptionsList>> SplitIssueRows(const std::string& Text) {
    std::vector<std::unique_ptr<TOptionsList>> rows;
    TStringList lines;
    lines.SetText(Text);
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string& l = lines.Strings(i);
        // The size test must come first, since front() and back() are undefined on an empty line.
        // "[Name]" has 6 characters, so substr(1, 4) yields the UIN "Name".
        if (l.size() >= 2 && l.front() == '[' && l.back() == ']') {
            rows.push_back(std::make_unique<TOptionsList>());
            rows.back()->SetUIN(l.substr(1, l.size() - 2));
        } else if (!l.empty() && !rows.empty()) {
            // Lines ahead of the first header have no row to join and are dropped, as are empty
            // ones.
            rows.back()->Add(l);
        }
    }
    return rows;
}
