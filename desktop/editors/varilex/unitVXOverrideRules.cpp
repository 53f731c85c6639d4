/*
 * Turns a product's Varilex lines into editable override records, shows them as a node tree and
 * composes them back into lines. Loading takes the lines from a working copy into Records and
 * leaves the rest in RemainingKeys; building the tree then hangs the records on the candidate
 * fields, so it has to follow loading. Nodes refer to records by index and to alternatives by
 * name, and hold no values. An edit changes the record's line list first and then rebuilds that
 * record's nodes. The product itself is written only when the overrides are saved.
 */
#include "desktop/editors/varilex/unitVXOverrideRules.h"

#include <algorithm>
#include <list>
#include <unordered_map>
#include <unordered_set>

#include "base/unitDataList.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitTextSpinningRoutines.h"

namespace {

bool StartsNoCase(const std::string& S, const std::string& Prefix) {
    return S.size() >= Prefix.size() && SameText(S.substr(0, Prefix.size()), Prefix);
}

// Counting from position 0 is valid for an S of any length; an S shorter than Prefix simply
// compares unequal.
bool StartsWith(const std::string& S, const std::string& Prefix) {
    return S.compare(0, Prefix.size(), Prefix) == 0;
}

std::string Lower(const std::string& S) {
    return AsciiLowerCase(S);
}

// The stored (escaped) value of line I.
std::string RawValue(const TOptionsList& List, int I) {
    return List.ValueFromIndex(I);
}

// The value as the user reads it. Code that only renames or moves a line works with RawValue, so
// the escapes are carried over unchanged.
std::string DecodedValue(const TOptionsList& List, int I) {
    return DecodeOptionValue(List.ValueFromIndex(I));
}

// Replaces the line of Name (any case) with Name=Raw, or appends it.
void PutRaw(TOptionsList& List, const std::string& Name, const std::string& Raw) {
    const int i = List.IndexOfName(Name);
    if (i >= 0)
        List.Put(i, Name + "=" + Raw);
    else
        List.Add(Name + "=" + Raw);
}

// Only the word TRUE counts, in any case and with blanks around it; "1" or "yes" is false.
bool IsTrueText(const std::string& S) {
    return SameText(Trim(S), "TRUE");
}

// The site-type test for the site type "general".
bool SiteTypePasses(const std::string& HiddenFor, const std::string& VisibleOnlyFor) {
    // The bars around both lists make the search match whole entries: "|general|" is found in
    // "|shop|general|" but not in "|generalist|". Being hidden wins over being visible, and an
    // empty visible list admits every site type.
    const std::string hidden = "|" + Lower(Trim(HiddenFor)) + "|";
    const std::string visible = Lower(Trim(VisibleOnlyFor));
    if (hidden.find("|general|") != std::string::npos) return false;
    return visible.empty() || ("|" + visible + "|").find("|general|") != std::string::npos;
}

// A null item, an item without children and a missing child all give an empty string, so callers
// can pass the result of a path lookup straight in without testing it.
std::string ChildText(TDataListItem* Item, const std::string& Name) {
    if (!Item) return std::string();
    TDataList* children = Item->GetChildren();
    if (!children) return std::string();
    TDataListItem* c = children->FindItem(Name, false);
    return c ? c->GetAsString() : std::string();
}

// The prefixes of a path that end at one of its slashes (after the first
// character), shortest first: "a/b/c" -> "a/", "a/b/".
std::vector<std::string> SlashPrefixes(const std::string& Path) {
    // Starting at 1 keeps a leading slash from becoming a prefix of its own, which all such paths
    // would then share.
    std::vector<std::string> out;
    for (size_t i = 1; i < Path.size(); ++i)
        if (Path[i] == '/') out.push_back(Path.substr(0, i + 1));
    return out;
}

// The candidate list in the making. Placing a field after the last entry
// that shares its parent prefix would scan the list for every field (some
// nine hundred with forty description languages); the last entry of each
// prefix is kept in a map instead, so each placement costs a few look-ups.
// Entries of one prefix stay together because every placement goes right
// after the block of its longest shared prefix.
class TCandidateList {
public:
    // Puts the path at the end whatever its prefixes are, which keeps the order of the source
    // list. A path already held is ignored, so its first position stands.
    void Append(const std::string& Path) {
        if (!FHeld.insert(Path).second) return;
        FItems.push_back(Path);
        const auto it = std::prev(FItems.end());
        for (const std::string& p : SlashPrefixes(Path)) FLast[p] = it;
    }
    // Tries the longest prefix first. With "a/b/x" and "a/c" held, "a/b/y" finds "a/b/", whose
    // last entry is "a/b/x", and lands between the two; trying "a/" first would have put it after
    // "a/c".
    void Insert(const std::string& Path) {
        if (FHeld.count(Path)) return;
        const std::vector<std::string> prefixes = SlashPrefixes(Path);
        for (size_t k = prefixes.size(); k-- > 0;) {
            const auto found = FLast.find(prefixes[k]);
            if (found == FLast.end()) continue;
            const auto anchor = found->second;
            FHeld.insert(Path);
            const auto it = FItems.insert(std::next(anchor), Path);
            for (size_t j = 0; j < prefixes.size(); ++j) {
                auto& last = FLast[prefixes[j]];
                // Prefixes from the matched one on now end at the new entry. A shorter one moves
                // only if it ended at the anchor: in the example "a/" still ends at "a/c". The
                // test of j comes first because a prefix longer than the match may have just been
                // created here with an unset iterator, which must not be compared.
                if (j >= k || last == anchor) last = it;
            }
            return;
        }
        // No prefix is shared with a held entry, so the path starts a new block at the end.
        Append(Path);
    }
    std::vector<std::string> Items() const { return {FItems.begin(), FItems.end()}; }

private:
    // A linked list, because FLast keeps iterators into it and these stay valid while entries are
    // inserted around them. In a vector an insertion could invalidate them.
    std::list<std::string> FItems;
    std::unordered_set<std::string> FHeld;
    std::unordered_map<std::string, std::list<std::string>::iterator> FLast;
};

constexpr const char* kDescriptionFields[] = {"Keywords",      "Char_Desc_45",  "Char_Desc_80",
                                              "Char_Desc_250", "Char_Desc_450", "Char_Desc_2000"};

// Each name stands for itself and for all paths below it. The comparison adds a slash, so "SEO"
// also covers "SEO/x" but not a field whose name merely begins with those letters.
constexpr const char* kNeverOverridden[] = {
    "Velocast", "Simtel", "Web_Info/Application_URLs/Application_XML_File_URL", "SEO"};

// Consulted only when there are no definitions to ask, and then only for fields outside the
// program descriptions.
constexpr const char* kMultiLinePaths[] = {"Program_Info/Program_Change_Info",
                                           "Program_Info/Awards",
                                           "Permissions/Distribution_Permissions",
                                           "Permissions/EULA",
                                           "Delphi/Notes",
                                           "PADRING",
                                           "Press_Release/Press_Release",
                                           "Press_Release/Headline",
                                           "NewsFeed/NewsFeed_Description_250",
                                           "Velocast/Comments_For_Reviewer",
                                           "Article/Article_Summary",
                                           "Article/Article_Author_Info",
                                           "Article/Article_Text",
                                           "Article/Article_Text_Plain",
                                           "Article/Article_Text_Without_Links"};

// The site UIN of "BySite_<UIN>_1".
std::string SiteOfName(const std::string& Name) {
    // The prefix is 7 characters long, so a last underscore before position 7 is the prefix's own
    // and there is no UIN. Searching from the end lets the UIN contain underscores:
    // "BySite_AB_12_1" gives "AB_12".
    const size_t last = Name.rfind('_');
    if (!StartsNoCase(Name, "BySite_") || last == std::string::npos || last < 7) return "";
    return Name.substr(7, last - 7);
}

// The language of "ByLanguage_<Language>_<n>".
std::string LanguageOfName(const std::string& Name) {
    // The prefix is 11 characters long. In "ByLanguage_German_2" the last underscore is at 17, so
    // six characters from 11 on give "German".
    if (!StartsNoCase(Name, "ByLanguage_")) return "";
    const size_t last = Name.rfind('_');
    if (last == std::string::npos || last < 11) return "";
    return Name.substr(11, last - 11);
}

int32_t AltKindOf(TOvGroup G) {
    return G == TOvGroup::General  ? okGeneralAlt
           : G == TOvGroup::BySite ? okSiteAlt
                                   : okLanguageAlt;
}
// The kind of the row that closes a group and adds a new alternative to it, the counterpart of
// AltKindOf.
int32_t AddKindOf(TOvGroup G) {
    return G == TOvGroup::General  ? okAddGeneral
           : G == TOvGroup::BySite ? okAddSite
                                   : okAddLanguage;
}

}  // namespace

// The candidates as a trie: one entry per distinct path prefix, children in
// the order of first appearance.
struct TCandidateTrie {
    struct TEntry {
        std::string Path, Name;
        // Set for a path that was added itself, and left false for one that exists only as the
        // beginning of a longer path.
        bool Candidate = false;
        // Indexes into Entries rather than pointers, since the vector moves its entries when it
        // grows.
        std::vector<size_t> Children;
    };
    std::vector<TEntry> Entries{TEntry{}};  // 0 is the root
    std::unordered_map<std::string, size_t> ByPath;

    // Walks the path one slash at a time and makes the entries that are missing: "a/b/c" visits
    // "a", "a/b" and "a/b/c". Adding "a/b" afterwards creates nothing and only marks the existing
    // entry as a candidate.
    void Add(const std::string& Path) {
        size_t at = 0;
        size_t start = 0;
        while (true) {
            const size_t slash = Path.find('/', start);
            const std::string sub = Path.substr(0, slash);
            auto found = ByPath.find(sub);
            size_t next;
            if (found == ByPath.end()) {
                next = Entries.size();
                TEntry e;
                e.Path = sub;
                e.Name = Path.substr(
                    start, slash == std::string::npos ? std::string::npos : slash - start);
                Entries.push_back(std::move(e));
                // The parent is looked up again by index after the push_back; a reference taken
                // before it could point to freed memory.
                Entries[at].Children.push_back(next);
                ByPath.emplace(sub, next);
            } else {
                next = found->second;
            }
            at = next;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        Entries[at].Candidate = true;
    }
};

// Searched on every call instead of being stored, so it stays right when siblings are inserted or
// removed. The root, which has no parent, gives 0.
int TOvNode::Row() const {
    if (!Parent) return 0;
    for (size_t i = 0; i < Parent->Children.size(); ++i)
        if (Parent->Children[i].get() == this) return int(i);
    return 0;
}

// The mark goes before the last name only: "a/b" becomes "a/ALT_b", and a path without a slash,
// "b", becomes "ALT_b".
std::string FieldPathToAltPath(const std::string& Path) {
    const size_t slash = Path.rfind('/');
    if (slash == std::string::npos) return "ALT_" + Path;
    return Path.substr(0, slash + 1) + "ALT_" + Path.substr(slash + 1);
}

// Takes out the first mark and keeps what follows, so "a/ALT_b/General_1" gives "a/b/General_1".
// The position is found in a lower-cased copy but is valid in the original, because lowering ASCII
// letters keeps the length. A path without a mark comes back as it is.
std::string AltPathToPADPath(const std::string& AltPath) {
    const std::string lower = Lower(AltPath);
    const size_t at = lower.find("/alt_");
    if (at != std::string::npos) return AltPath.substr(0, at + 1) + AltPath.substr(at + 5);
    if (StartsNoCase(AltPath, "ALT_")) return AltPath.substr(4);
    return AltPath;
}

// Languages other than English share one definition: "Program_Descriptions/German/Keywords" is
// looked up as "Program_Descriptions/<Language>/Keywords". English and paths outside the
// descriptions keep their own.
std::string OverrideDefinitionPath(const std::string& Path) {
    const std::string prefix = "Program_Descriptions/";
    if (!StartsWith(Path, prefix)) return Path;
    const size_t slash = Path.find('/', prefix.size());
    const std::string language = Path.substr(
        prefix.size(), slash == std::string::npos ? std::string::npos : slash - prefix.size());
    if (language == "English") return Path;
    return prefix + "<Language>" + (slash == std::string::npos ? "" : Path.substr(slash));
}

// Gives -1 when the name ends in no readable number. Base is filled in either case with the text
// before the last underscore, "General" for "General_3", or with an empty string if there is no
// underscore, so callers have to test both results.
int32_t AltNumber(const std::string& Name, std::string* Base) {
    const size_t last = Name.rfind('_');
    if (Base) *Base = last == std::string::npos ? std::string() : Name.substr(0, last);
    const std::string digits = GetAltIndexSuffix(Name);
    if (digits.empty()) return -1;
    int32_t n = -1;
    return TryStrToInt(digits, n) ? n : -1;
}

// MaxLength stays 0 when no limit is known. Definitions, where given, decide alone: a field they
// do not describe gets no limit and a single line, and the rules further down are not tried.
void AlternativeLimits(const std::string& FieldPath, TDataList* Definitions, int32_t& MaxLength,
                       bool& MultiLine) {
    MaxLength = 0;
    MultiLine = false;
    if (Definitions) {
        TDataListItem* script = Definitions->FindByPath(
            "PADFields->" + OverrideDefinitionPath(FieldPath) + "->Script", "->");
        int32_t n = 0;
        if (TryStrToInt(Trim(ChildText(script, "PC_MaxLength")), n) && n > 0) MaxLength = n;
        MultiLine = IsTrueText(ChildText(script, "PC_MultiLine"));
        return;
    }
    if (StartsNoCase(FieldPath, "Program_Descriptions/")) {
        const std::string lower = Lower(FieldPath);
        const size_t at = lower.find("char_desc_");
        if (at != std::string::npos) {
            // Reads the limit out of the field name, starting behind the ten characters of
            // "char_desc_": "Char_Desc_450" gives 450 and so allows several lines, while
            // "Char_Desc_80" gives 80 and stays on one.
            size_t end = at + 10;
            while (end < lower.size() && lower[end] >= '0' && lower[end] <= '9') ++end;
            int32_t n = 0;
            if (TryStrToInt(lower.substr(at + 10, end - at - 10), n)) MaxLength = n;
        }
        MultiLine = MaxLength > 80;
        return;
    }
    for (const char* p : kMultiLinePaths)
        if (SameText(FieldPath, p)) MultiLine = true;
}

// ---- loading ---------------------------------------------------------------------------

int32_t TVXOverrideEditorData::LoadOverrides() {
    // Clearing comes before the test for a product, so a call without one leaves an empty editor
    // instead of the previous product's records. The result is the number of paths that had no
    // readable command.
    Records.clear();
    FDroppedAltPaths.clear();
    RemainingKeys.Clear();
    if (!Product) return 0;
    // Works on a copy; the product's own lines stay as they were until SaveOverrides, so leaving
    // without saving loses only the edits.
    RemainingKeys.AddStrings(Product->VarilexData);

    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;
    // The first pass only collects the distinct paths. Lines are moved in the second, so this
    // index never runs over a list that is shrinking.
    for (int i = 0; i < RemainingKeys.Count(); ++i) {
        const std::string key = RemainingKeys.Names(i);
        // These keys belong to no field. They stay in RemainingKeys and are written back as they
        // were read.
        if (StartsNoCase(key, "General")) continue;
        std::string path = key;
        const size_t alt = key.find("/ALT_");
        // Cuts the key at the slash that ends the marked name: "a/ALT_b/General_1" gives the path
        // "a/ALT_b", which all lines of that override share.
        if (alt != std::string::npos) {
            const size_t slash = key.find('/', alt + 1);
            if (slash != std::string::npos) path = key.substr(0, slash);
        }
        if (seen.insert(Lower(path)).second) paths.push_back(path);
    }

    int32_t dropped = 0;
    for (const std::string& path : paths) {
        TOvRec rec;
        rec.AltPath = path;
        rec.FieldPath = AltPathToPADPath(path);
        rec.Override = std::make_unique<TVXOverride>();
        rec.Override->FieldPath = rec.FieldPath;
        rec.Alternatives = std::make_unique<TOptionsList>();
        const std::string prefix = path + "/";
        std::vector<std::string> moved;
        // The index advances only when nothing was deleted, because a deletion moves the next line
        // into position i.
        for (int i = 0; i < RemainingKeys.Count();) {
            if (StartsWith(RemainingKeys.Names(i), prefix)) {
                moved.push_back(RemainingKeys.Get(i));
                // The whole line is cut, not the decoded value: "a/ALT_b/General_1=x" is kept as
                // "General_1=x" with its escapes intact.
                rec.Alternatives->Add(RemainingKeys.Get(i).substr(prefix.size()));
                RemainingKeys.Delete(i);
            } else {
                ++i;
            }
        }
        const std::string command = rec.Alternatives->Items("Command");
        if (!Trim(command).empty() && rec.Override->Parse(command)) {
            // Every "Command" line goes: one left behind would be saved as an
            // alternative beside the composed command and spoil the next load.
            for (int i = rec.Alternatives->Count() - 1; i >= 0; --i)
                if (SameText(rec.Alternatives->Names(i), "Command")) rec.Alternatives->Delete(i);
            Records.push_back(std::move(rec));
            continue;
        }
        ++dropped;
        // Another version may have written a command this one cannot read:
        // its keys go back untouched, unless the user makes an override of
        // the same field, which then replaces them.
        for (const std::string& line : moved) RemainingKeys.Add(line);
        // Kept in lower case because ComposeSection compares it with lowered paths. A path that
        // took no lines has nothing to give way later, so it is not noted.
        if (!moved.empty()) FDroppedAltPaths.push_back(Lower(path));
    }
    return dropped;
}

// ---- candidates ------------------------------------------------------------------------

std::vector<std::string> TVXOverrideEditorData::CollectOverridableFields() const {
    // The order of the sources sets the order of the tree. The company's fields come first in
    // their own order, the product's fields are then placed beside their siblings, and the
    // description fields follow. Filtering comes last and leaves the order alone.
    TCandidateList list;
    auto usable = [](const std::string& Name) {
        return !Name.empty() && !IsDroppedExtensionPath(Name) && !IsExtensionFormKey(Name);
    };
    if (NameSpace) {
        if (TOptionsList* company = NameSpace->GetItemByID("Company"))
            for (int i = 0; i < company->Count(); ++i)
                if (usable(company->Names(i))) list.Append(company->Names(i));
        if (TOptionsList* product = NameSpace->GetItemByID("Product"))
            for (int i = 0; i < product->Count(); ++i)
                if (usable(product->Names(i))) list.Insert(product->Names(i));
    }
    if (LanguageList) {
        // The first pass takes the languages for which the product has a Char_Desc_80, the second
        // takes all of them. Insert ignores what is already held, so languages in use come before
        // the unused ones and no field appears twice.
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < LanguageList->Count(); ++i) {
                const std::string language = LanguageList->Get(i);
                const std::string base = "Program_Descriptions/" + language + "/";
                if (pass == 0 && (!Product || Product->Items(base + "Char_Desc_80").empty()))
                    continue;
                for (const char* f : kDescriptionFields) list.Insert(base + f);
            }
    }
    std::vector<std::string> items = list.Items();
    std::erase_if(items, [](const std::string& Path) {
        for (const char* n : kNeverOverridden)
            if (SameText(Path, n) || StartsNoCase(Path, std::string(n) + "/")) return true;
        return false;
    });
    // Without definitions nothing is known about visibility, so the list stands as collected.
    if (!Definitions) return items;

    // An unreadable build number becomes 0, and then no field can qualify below by a minimum
    // build.
    const int32_t build = StrToIntDef(Trim(AppBuild), 0);
    // Returning true removes the path. Three places are asked in turn: the field's script entry,
    // its profile editor entry, and the text of the top-level item of that name, which is itself a
    // list of Name=Value lines.
    std::erase_if(items, [&](const std::string& Path) {
        const std::string def = OverrideDefinitionPath(Path);
        TDataListItem* script = Definitions->FindByPath("PADFields->" + def + "->Script", "->");
        const std::string visibleOnly = ChildText(script, "PTC_VisibleOnlyFor");
        const std::string hiddenFor = ChildText(script, "PTC_HiddenFor");
        if ((!visibleOnly.empty() || !hiddenFor.empty()) && !SiteTypePasses(hiddenFor, visibleOnly))
            return true;
        if (TDataListItem* h =
                Definitions->FindByPath(def + "->ProfileEditor->HiddenForMervantis", "->"))
            if (h->GetAsBoolean()) return true;
        TDataListItem* top = Definitions->FindItem(def, false);
        if (!top) return false;
        TOptionsList lines;
        lines.SetText(top->GetAsString());
        if (lines.Count() == 0) return false;
        if (IsTrueText(lines.Items("Hidden"))) return false;
        if (IsTrueText(lines.Items("HiddenForUsers"))) {
            int32_t h = -1;
            // The build has to be strictly higher: with a value of 100, build 101 shows the field
            // and build 100 does not. A missing, unreadable or negative value leaves it hidden.
            const bool shown = TryStrToInt(Trim(lines.Items("ShowForUsersIfBuildHigher_MV")), h) &&
                               h >= 0 && h < build;
            if (!shown) return true;
        }
        if (IsTrueText(lines.Items("HiddenForMervantis"))) return true;
        const std::string v = lines.Items("PTC_VisibleOnlyFor"), hf = lines.Items("PTC_HiddenFor");
        return (!v.empty() || !hf.empty()) && !SiteTypePasses(hf, v);
    });
    return items;
}

// ---- the tree --------------------------------------------------------------------------

TOvNode* TVXOverrideEditorData::AddChild(TOvNode* Parent, std::unique_ptr<TOvNode> Node) {
    // The hooks frame the change because a Qt item model must announce rows before they appear and
    // confirm them afterwards. The returned pointer stays valid while siblings are added, since
    // the vector holds owning pointers and not the nodes themselves.
    Node->Parent = Parent;
    const int row = int(Parent->Children.size());
    if (FNotify && BeginInsert) BeginInsert(Parent, row, row);
    Parent->Children.push_back(std::move(Node));
    if (FNotify && EndInsert) EndInsert();
    return Parent->Children.back().get();
}

// Frees the node with everything below it, so no pointer into that subtree may be used after the
// call.
void TVXOverrideEditorData::RemoveChild(TOvNode* Parent, int Row) {
    if (FNotify && BeginRemove) BeginRemove(Parent, Row, Row);
    Parent->Children.erase(Parent->Children.begin() + Row);
    if (FNotify && EndRemove) EndRemove();
}

// Each entry starts as a group and becomes a field once the recursion has found nothing below it.
// A candidate that also has paths below it therefore stays a group and cannot carry an override
// itself.
void TVXOverrideEditorData::FillChildren(TOvNode* Node, const TCandidateTrie& Trie,
                                         size_t TrieIndex) {
    for (size_t c : Trie.Entries[TrieIndex].Children) {
        const auto& e = Trie.Entries[c];
        auto child = std::make_unique<TOvNode>();
        child->Kind = okGroup;
        child->Path = e.Path;
        child->Caption = e.Name;
        TOvNode* added = AddChild(Node, std::move(child));
        FillChildren(added, Trie, c);
        if (added->Children.empty()) {
            added->Kind = okField;
            added->AltName = FieldPathToAltPath(added->Path);
        }
    }
}

void TVXOverrideEditorData::BuildTree() {
    // Single insertions are not announced while the whole tree is replaced, so an attached view
    // has to be reset around this call. All earlier node pointers become invalid here.
    FNotify = false;
    Root.Children.clear();
    TCandidateTrie trie;
    for (const std::string& path : CollectOverridableFields()) trie.Add(path);
    // The top level is made here and not by FillChildren, because its nodes are sections. One
    // without children turns into a field, just as deeper nodes do.
    for (size_t c : trie.Entries[0].Children) {
        const auto& e = trie.Entries[c];
        auto root = std::make_unique<TOvNode>();
        root->Kind = okSection;
        root->Path = root->Caption = e.Path;
        TOvNode* added = AddChild(&Root, std::move(root));
        FillChildren(added, trie, c);
        if (added->Children.empty() && e.Candidate) {
            added->Kind = okField;
            added->AltName = FieldPathToAltPath(added->Path);
        }
    }
    // Field nodes by path, for attaching the records.
    std::unordered_map<std::string, TOvNode*> fields;
    std::vector<TOvNode*> stack{&Root};
    while (!stack.empty()) {
        TOvNode* n = stack.back();
        stack.pop_back();
        if (n->Kind == okField) fields.emplace(n->Path, n);
        for (auto& c : n->Children) stack.push_back(c.get());
    }
    for (size_t i = 0; i < Records.size(); ++i) {
        if (Records[i].Deleted) continue;
        auto found = fields.find(Records[i].FieldPath);
        // A record whose field is not among the candidates gets no node. It stays in Records all
        // the same and is written back on saving.
        if (found == fields.end()) continue;
        // Replaces the derived name with the one that was loaded, so the stored spelling is kept.
        found->second->AltName = Records[i].AltPath;
        found->second->OvIndex = int32_t(i);
    }
    // Runs after all fields have their OvIndex, since the rebuild finds its field node through
    // that index.
    for (size_t i = 0; i < Records.size(); ++i) RebuildOverrideNodes(int32_t(i));
    // A field with an override has its groups by now. The others get the single row that creates
    // one.
    for (auto& [path, node] : fields)
        if (node->Children.empty() && node->OvIndex < 0) {
            auto add = std::make_unique<TOvNode>();
            add->Kind = okAddOverride;
            AddChild(node, std::move(add));
        }
    FNotify = true;
}

// The nodes below a field carry the same OvIndex, so only field nodes are compared and the search
// does not go below them. Null means the record has no field in the tree, which callers have to
// expect.
TOvNode* TVXOverrideEditorData::FieldNodeOf(int32_t Index) {
    if (Index < 0 || size_t(Index) >= Records.size()) return nullptr;
    std::vector<TOvNode*> stack{&Root};
    while (!stack.empty()) {
        TOvNode* n = stack.back();
        stack.pop_back();
        if (n->Kind == okField) {
            if (n->OvIndex == Index) return n;
            continue;
        }
        for (auto& c : n->Children) stack.push_back(c.get());
    }
    return nullptr;
}

TOvNode* TVXOverrideEditorData::GroupNode(TOvNode* Field, int32_t Kind, int32_t Index,
                                          const std::string& Caption, bool Create) {
    TOvNode* parent = Field;
    // A language group sits one level deeper, so its "By Language" parent is fetched first, and
    // made if Create allows it. Without Create a missing parent ends the search.
    if (Kind == okLanguage) {
        parent = GroupNode(Field, okByLanguage, Index, "", Create);
        if (!parent) return nullptr;
    }
    // An existing group is returned even when Create is set, so repeated rebuilds do not pile up
    // duplicates. Only language groups are told apart by caption, as a field has one of each other
    // kind.
    for (auto& c : parent->Children)
        if (c->Kind == Kind && c->OvIndex == Index &&
            (Kind != okLanguage || SameText(c->Caption, Caption)))
            return c.get();
    if (!Create) return nullptr;
    auto node = std::make_unique<TOvNode>();
    node->Kind = Kind;
    node->OvIndex = Index;
    node->Path = Field->Path;
    node->Caption = Caption;
    // These two are the alternatives of one choice. Which of them is on is set by
    // RebuildOverrideNodes and SetFromLanguage.
    if (Kind == okByLanguage || Kind == okUnconditional) node->Check = TOvCheck::Radio;
    return AddChild(parent, std::move(node));
}

// Brings the nodes of one record in line with its list and has to be called after each change to
// the alternatives. The calls made here fix the order of new groups: by site, by language,
// unconditional. Deleted records and records without a field node are passed over.
void TVXOverrideEditorData::RebuildOverrideNodes(int32_t Index) {
    if (Index < 0 || size_t(Index) >= Records.size() || Records[size_t(Index)].Deleted) return;
    TOvRec& rec = Records[size_t(Index)];
    TOvNode* field = FieldNodeOf(Index);
    if (!field) return;
    try {
        RefreshAlternatives(Index, TOvGroup::BySite);
        // A program description already belongs to one language, so it gets no language groups.
        if (!StartsNoCase(rec.FieldPath, "Program_Descriptions/")) {
            std::vector<std::string> used, others;
            for (int i = 0; i < rec.Alternatives->Count(); ++i) {
                const std::string l = LanguageOfName(rec.Alternatives->Names(i));
                if (l.empty()) continue;
                if (std::none_of(used.begin(), used.end(),
                                 [&](const std::string& u) { return u == l; }))
                    used.push_back(l);
            }
            // Languages that have alternatives come first, each part sorted by name: with English,
            // French and German offered and only German used, the order is German, English,
            // French. It takes effect when the groups are made; on later rebuilds they are found
            // and keep their places.
            for (const std::string& l : Languages)
                if (std::none_of(used.begin(), used.end(),
                                 [&](const std::string& u) { return SameText(u, l); }))
                    others.push_back(l);
            auto byName = [](const std::string& a, const std::string& b) {
                return CompareText(a, b) < 0;
            };
            std::sort(used.begin(), used.end(), byName);
            std::sort(others.begin(), others.end(), byName);
            used.insert(used.end(), others.begin(), others.end());
            // Unused languages are refreshed as well, which gives them a group holding just the
            // row for adding a value.
            for (const std::string& l : used) RefreshAlternatives(Index, TOvGroup::ByLanguage, l);
        }
        RefreshAlternatives(Index, TOvGroup::General);
    } catch (...) {
        // The tree keeps what it had built.
    }
    // The check marks are set last because the groups are only looked up here, not created. A
    // parameter that is neither "FromLanguage" nor "FromGeneral" leaves both radio buttons off.
    field->Check = TOvCheck::CheckBox;
    field->Checked = rec.Override->Enabled;
    const bool fromLanguage = SameText(rec.Override->Params[2], "FromLanguage");
    if (TOvNode* g = GroupNode(field, okByLanguage, Index, "", false)) g->Checked = fromLanguage;
    if (TOvNode* g = GroupNode(field, okUnconditional, Index, "", false))
        g->Checked = SameText(rec.Override->Params[2], "FromGeneral");
}

// Refills the rows of one group in place. Row k takes the k-th matching line, and one more row is
// for adding. If one of three alternatives is deleted, the third row becomes the adding row and
// the fourth is removed. A node is thus not tied to one alternative, and callers should hold on to
// names instead.
void TVXOverrideEditorData::RefreshAlternatives(int32_t Index, TOvGroup Group,
                                                const std::string& Language) {
    TOvRec& rec = Records[size_t(Index)];
    TOvNode* field = FieldNodeOf(Index);
    if (!field) return;
    const std::string prefix = Group == TOvGroup::General  ? "General_"
                               : Group == TOvGroup::BySite ? "BySite_"
                                                           : "ByLanguage_" + Language + "_";
    TOptionsList& alts = *rec.Alternatives;
    std::vector<int> found;
    for (int i = 0; i < alts.Count(); ++i)
        if (StartsWith(alts.Names(i), prefix)) found.push_back(i);
    // Makes sure that one alternative carries number 1, by renaming the first line found:
    // "General_2" and "General_3" become "General_1" and "General_3". This changes the record, not
    // just the display. Site names are left out because their number does not rank them.
    if (Group != TOvGroup::BySite && !found.empty() &&
        std::none_of(found.begin(), found.end(),
                     [&](int i) { return AltNumber(alts.Names(i)) == 1; })) {
        std::string base;
        AltNumber(alts.Names(found[0]), &base);
        if (base.empty()) base = alts.Names(found[0]);
        alts.Put(found[0], base + "_1=" + RawValue(alts, found[0]));
    }
    const int32_t groupKind = Group == TOvGroup::General  ? okUnconditional
                              : Group == TOvGroup::BySite ? okBySite
                                                          : okLanguage;
    TOvNode* group = GroupNode(field, groupKind, Index, Language, true);
    // One row more than there are alternatives, for the row that adds a new one.
    const size_t wanted = found.size() + 1;
    for (size_t k = 0; k < wanted; ++k) {
        TOvNode* n;
        if (k < group->Children.size()) {
            n = group->Children[k].get();
        } else {
            auto node = std::make_unique<TOvNode>();
            node->Path = field->Path;
            n = AddChild(group, std::move(node));
        }
        n->OvIndex = Index;
        n->Path = field->Path;
        n->Check = TOvCheck::None;
        if (k < found.size()) {
            const std::string name = alts.Names(found[k]);
            n->Kind = AltKindOf(Group);
            n->AltName = name;
            // The position in the group, not the number in the name: "General_1" and "General_3"
            // are shown as 1 and 2.
            n->Number = int32_t(k + 1);
            if (Group == TOvGroup::BySite) {
                // Sites maps a UIN to its name; a UIN that is not listed is shown as a question
                // mark.
                const std::string site = Sites.Items(SiteOfName(name));
                n->Caption = site.empty() ? "?" : site;
            } else {
                n->Caption = Group == TOvGroup::ByLanguage ? Language : "";
            }
        } else {
            n->Kind = AddKindOf(Group);
            n->AltName.clear();
            n->Number = -1;
            n->Caption.clear();
        }
    }
    while (group->Children.size() > wanted) RemoveChild(group, int(group->Children.size()) - 1);
}

// ---- saving ----------------------------------------------------------------------------

TOptionsList TVXOverrideEditorData::ComposeSection() {
    // Builds the complete new section without touching the product or the records. It starts from
    // the lines that belong to no record, then adds each override that can be composed.
    TOptionsList out;
    out.AddStrings(RemainingKeys);
    struct TSaved {
        const TOvRec* Rec;
        std::string Command;
    };
    std::vector<TSaved> saved;
    for (const TOvRec& rec : Records) {
        // Deleted is tested first because a deleted record has lost its list. An override without
        // alternatives is left out, so one that was added but never given a value disappears on
        // saving.
        if (rec.Deleted || rec.Alternatives->Count() == 0) continue;
        std::string command;
        // An override that cannot be composed is reported and skipped; the others are still saved.
        if (!rec.Override->Compose(command)) {
            if (OnError) OnError("Invalid override deleted:\r\n" + rec.FieldPath);
            continue;
        }
        saved.push_back({&rec, command});
    }
    // The keys kept for a dropped record give way to a new override of the
    // same field, so that the two never mix.
    for (const std::string& dropped : FDroppedAltPaths) {
        const bool replaced = std::any_of(saved.begin(), saved.end(), [&](const TSaved& s) {
            return Lower(s.Rec->AltPath) == dropped;
        });
        if (!replaced) continue;
        // Runs backwards so that a deletion does not shift the lines still to be checked.
        for (int i = out.Count() - 1; i >= 0; --i)
            if (StartsWith(Lower(out.Names(i)), dropped + "/")) out.Delete(i);
    }
    for (const TSaved& s : saved) {
        const TOvRec& rec = *s.Rec;
        out.SetItems(rec.AltPath + "/Command", s.Command);
        const TOptionsList& alts = *rec.Alternatives;
        for (int i = 0; i < alts.Count(); ++i) {
            const std::string name = alts.Names(i);
            std::string base;
            const int32_t n = AltNumber(name, &base);
            // Number 1, and names that carry no number, keep their names. The remaining ones may
            // be renumbered below.
            if (n == 1 || n < 0 || base.empty()) {
                PutRaw(out, rec.AltPath + "/" + name, RawValue(alts, i));
                continue;
            }
            // Number 1 is written before any other of its base, or the search below would give its
            // number away. With "General_3" listed before "General_1", the latter goes out first
            // and "General_3" then becomes "General_2". When the loop reaches "General_1" itself,
            // PutRaw replaces the line instead of adding a second.
            const int first = alts.IndexOfName(base + "_1");
            if (out.IndexOfName(rec.AltPath + "/" + base + "_1") < 0 && first >= 0)
                PutRaw(out, rec.AltPath + "/" + base + "_1", RawValue(alts, first));
            // Takes the first free number, which closes the gaps left by deleted alternatives.
            for (int k = 1; k <= 1000; ++k) {
                const std::string key = rec.AltPath + "/" + base + "_" + std::to_string(k);
                if (out.IndexOfName(key) >= 0) continue;
                out.Add(key + "=" + RawValue(alts, i));
                break;
            }
        }
    }
    return out;
}

void TVXOverrideEditorData::SaveOverrides() {
    if (!Product) return;
    // Composed in full before the old lines are cleared. The records remain as they are, so
    // editing and saving can go on afterwards.
    TOptionsList section = ComposeSection();
    Product->VarilexData.Clear();
    Product->VarilexData.AddStrings(section);
}

TOvNode* TVXOverrideEditorData::FindPath(const std::string& Path) {
    // The form of the path decides what is searched for: an alternative is matched by its record's
    // AltPath plus its own name, any other path by the path of a field node. Case is ignored in
    // both.
    const bool alternative = IsAlternativePath(Path);
    std::vector<TOvNode*> stack{&Root};
    while (!stack.empty()) {
        TOvNode* n = stack.back();
        stack.pop_back();
        if (alternative) {
            if (IsAlternative(n) && n->OvIndex >= 0 &&
                SameText(Records[size_t(n->OvIndex)].AltPath + "/" + n->AltName, Path))
                return n;
        } else if (n->Kind == okField && SameText(n->Path, Path)) {
            return n;
        }
        for (auto& c : n->Children) stack.push_back(c.get());
    }
    return nullptr;
}

// ---- interaction -----------------------------------------------------------------------

bool TVXOverrideEditorData::IsAlternative(const TOvNode* Node) {
    return Node &&
           (Node->Kind == okGeneralAlt || Node->Kind == okSiteAlt || Node->Kind == okLanguageAlt);
}

bool TVXOverrideEditorData::IsAddRow(const TOvNode* Node) {
    return Node && (Node->Kind == okAddOverride || Node->Kind == okAddGeneral ||
                    Node->Kind == okAddSite || Node->Kind == okAddLanguage);
}

// The way to get from a node to its record. It gives null for a node without an override, an index
// out of range and a deleted record, whose Override and Alternatives are null. The pointer leads
// into a vector and must not be kept while a record is added.
TOvRec* TVXOverrideEditorData::Record(const TOvNode* Node) {
    if (!Node || Node->OvIndex < 0 || size_t(Node->OvIndex) >= Records.size()) return nullptr;
    TOvRec* r = &Records[size_t(Node->OvIndex)];
    return r->Deleted ? nullptr : r;
}

const TOvRec* TVXOverrideEditorData::Record(const TOvNode* Node) const {
    return const_cast<TVXOverrideEditorData*>(this)->Record(Node);
}

TCompany* TVXOverrideEditorData::ProductCompany() const {
    if (!Product || !CompanyList) return nullptr;
    return CompanyList->FindLoaded(Product->Items("Velocast/Company_UIN"));
}

// The product's value comes first; an empty one counts as not set and falls back to the company's.
std::string TVXOverrideEditorData::ProfileValue(const std::string& Path) const {
    if (!Product) return "";
    std::string v = Product->Items(Path);
    if (v.empty())
        if (TCompany* c = ProductCompany()) v = c->Items(Path);
    return v;
}

// Changes only the record's list; the callers rebuild the nodes. An empty ExistingName means a new
// alternative. Mode 1 stores Value without asking, while other modes obtain the text from
// EditValue. False means that nothing was changed.
bool TVXOverrideEditorData::EditAlternative(int32_t Index, int32_t Kind, int32_t Mode,
                                            const std::string& Value, const std::string& Language,
                                            const std::string& ExistingName) {
    if (Index < 0 || size_t(Index) >= Records.size() || Records[size_t(Index)].Deleted)
        return false;
    TOvRec& rec = Records[size_t(Index)];
    TOptionsList& alts = *rec.Alternatives;
    const bool bySite = Kind == okSiteAlt || Kind == okAddSite;
    const bool byLanguage = Kind == okLanguageAlt || Kind == okAddLanguage;
    // An existing alternative has its language in its name, so the Language argument counts only
    // for a new one.
    const std::string language = ExistingName.empty() ? Language : LanguageOfName(ExistingName);
    std::string value = Value;
    std::string site;
    if (Mode != 1) {
        if (!EditValue) return false;
        TAltEditRequest req;
        const size_t slash = rec.FieldPath.rfind('/');
        req.FieldName =
            slash == std::string::npos ? rec.FieldPath : rec.FieldPath.substr(slash + 1);
        req.BySite = bySite;
        if (bySite) {
            req.SiteUIN = SiteOfName(ExistingName);
            for (int i = 0; i < Sites.Count(); ++i) {
                const std::string uin = Sites.Names(i);
                bool taken = false;
                for (int a = 0; a < alts.Count() && !taken; ++a) {
                    const std::string name = alts.Names(a);
                    // A site held by another alternative is not offered again. The one being
                    // edited is excluded from the test, so its own site stays in the choice.
                    taken = name != ExistingName && StartsNoCase(name, "BySite_") &&
                            SiteOfName(name) == uin;
                }
                if (!taken) req.Sites.Add(Sites.Get(i));
            }
        }
        AlternativeLimits(rec.FieldPath, Definitions, req.MaxLength, req.MultiLine);
        // Off only for descriptions in languages other than English, where such characters are
        // normal text; on for English descriptions and all other fields.
        req.MarkNonASCII = !(StartsNoCase(rec.FieldPath, "Program_Descriptions/") &&
                             !StartsNoCase(rec.FieldPath, "Program_Descriptions/English/"));
        req.MarkControl = true;
        req.Language = byLanguage ? language : "";
        const int existing = ExistingName.empty() ? -1 : alts.IndexOfName(ExistingName);
        // A new alternative starts from the value the profile has now, so the user varies the text
        // instead of typing it from nothing.
        const std::string start =
            existing >= 0 ? DecodedValue(alts, existing) : ProfileValue(rec.FieldPath);
        std::u16string text = UTF8ToWideString(start);
        // Starts with the current site, and what it holds after the call names the alternative, so
        // the user can move a value to another site.
        site = req.SiteUIN;
        if (!EditValue(req, text, site)) return false;
        value = WideStringToUTF8(text);
    }
    if (bySite) {
        const std::string name = "BySite_" + site + "_1";
        const int existing = ExistingName.empty() ? -1 : alts.IndexOfName(ExistingName);
        if (existing >= 0) {
            // Replaces the line in place, which renames the alternative without moving it in the
            // list. Put takes the finished line, so the value is encoded here.
            alts.Put(existing, name + "=" + EncodeOptionValue(value));
            // Another line of the new name (a site used twice) would shadow it.
            for (int i = alts.Count() - 1; i >= 0; --i)
                if (i != existing && SameText(alts.Names(i), name)) alts.Delete(i);
        } else {
            alts.SetItems(name, value);
        }
        return true;
    }
    if (!ExistingName.empty() && alts.IndexOfName(ExistingName) >= 0) {
        alts.SetItems(ExistingName, value);
        return true;
    }
    const std::string prefix = byLanguage ? "ByLanguage_" + language + "_" : "General_";
    // A new alternative goes one above the highest number, so gaps are not refilled while editing:
    // after "General_1" and "General_3" comes "General_4". Names without a number count as -1 and
    // have no effect, and the first alternative gets 1.
    int32_t highest = 0;
    for (int i = 0; i < alts.Count(); ++i) {
        const std::string name = alts.Names(i);
        if (StartsWith(name, prefix)) highest = std::max(highest, AltNumber(name));
    }
    alts.SetItems(prefix + std::to_string(highest + 1), value);
    return true;
}

bool TVXOverrideEditorData::EditAlternativeNode(TOvNode* Node) {
    if (!IsAlternative(Node) || !Record(Node)) return false;
    const int32_t index = Node->OvIndex;
    const int32_t kind = Node->Kind;
    if (!EditAlternative(index, kind, 0, "", "", Node->AltName)) return false;
    RebuildOverrideNodes(index);
    return true;
}

// Mode 1, on a general or language alternative, adds Value as a further alternative to the same
// group and leaves the given one alone. In other modes only the adding rows react. Except for an
// early false, the nodes are rebuilt before returning.
bool TVXOverrideEditorData::ActivateNode(TOvNode* Node, int32_t Mode, const std::string& Value) {
    if (!Node) return false;
    if (Mode == 1) {
        if ((Node->Kind != okGeneralAlt && Node->Kind != okLanguageAlt) || !Record(Node))
            return false;
        const int32_t index = Node->OvIndex;
        const std::string language = LanguageOfName(Node->AltName);
        if (!EditAlternative(index, Node->Kind, 1, Value, language, "")) return false;
        RebuildOverrideNodes(index);
        return true;
    }
    if (Node->Kind == okAddOverride) {
        TOvNode* field = Node->Parent;
        if (!field || field->Kind != okField) return false;
        TOvRec rec;
        rec.FieldPath = field->Path;
        rec.AltPath = field->AltName;
        rec.Override = std::make_unique<TVXOverride>();
        rec.Override->FieldPath = rec.FieldPath;
        rec.Override->SetCommand(1, true);
        // Set after SetCommand, so the new override starts out disabled whatever that call has
        // set.
        rec.Override->Enabled = false;
        rec.Alternatives = std::make_unique<TOptionsList>();
        Records.push_back(std::move(rec));
        field->OvIndex = int32_t(Records.size() - 1);
        // This frees Node, which is why the steps after it use only the field.
        RemoveChild(field, Node->Row());
        RebuildOverrideNodes(field->OvIndex);
        return true;
    }
    if (Node->Kind == okAddGeneral || Node->Kind == okAddSite || Node->Kind == okAddLanguage) {
        const int32_t index = Node->OvIndex;
        // An adding row has no name to read the language from, so it comes from the caption of the
        // group above it.
        const std::string language =
            Node->Kind == okAddLanguage && Node->Parent ? Node->Parent->Caption : "";
        if (!EditAlternative(index, Node->Kind, 0, "", language, "")) return false;
        RebuildOverrideNodes(index);
        return true;
    }
    return false;
}

void TVXOverrideEditorData::DeleteSelected(const std::vector<TOvNode*>& Selected) {
    // Read what is to go before anything changes: the nodes themselves are
    // reused or freed by the rebuilds.
    std::vector<int32_t> fields;
    std::vector<std::pair<int32_t, std::string>> alternatives;
    for (TOvNode* n : Selected) {
        if (!n || !Record(n)) continue;
        if (n->Kind == okField)
            fields.push_back(n->OvIndex);
        else if (IsAlternative(n))
            alternatives.emplace_back(n->OvIndex, n->AltName);
    }
    std::vector<int32_t> touched;
    try {
        // Names are used because indexes into the list shift with each deletion. Rebuilding waits
        // until the end, so each record is rebuilt once even if several of its alternatives go.
        for (const auto& [index, name] : alternatives) {
            TOvRec& rec = Records[size_t(index)];
            if (rec.Deleted) continue;
            const int i = rec.Alternatives->IndexOfName(name);
            if (i >= 0) rec.Alternatives->Delete(i);
            if (std::find(touched.begin(), touched.end(), index) == touched.end())
                touched.push_back(index);
        }
        for (int32_t index : fields) {
            TOvRec& rec = Records[size_t(index)];
            if (rec.Deleted) continue;
            TOvNode* field = FieldNodeOf(index);
            // The record stays in its place as an empty slot. Erasing it would shift the records
            // behind it and break the OvIndex of their nodes.
            rec.Deleted = true;
            rec.Override.reset();
            rec.Alternatives.reset();
            if (!field) continue;
            while (!field->Children.empty()) RemoveChild(field, int(field->Children.size()) - 1);
            field->Check = TOvCheck::None;
            field->Checked = false;
            // Returns the field to the state of one without an override, with the row for adding
            // one.
            field->OvIndex = -1;
            auto add = std::make_unique<TOvNode>();
            add->Kind = okAddOverride;
            AddChild(field, std::move(add));
        }
    } catch (...) {
        // What went stays gone; the groups below are rebuilt all the same.
    }
    // A record that was also deleted as a whole is skipped by the rebuild itself.
    for (int32_t index : touched) RebuildOverrideNodes(index);
}

// Changes only the command's parameter, so no nodes need rebuilding. MakeFirst refuses to work
// until it is "First".
void TVXOverrideEditorData::SetPickFirst(int32_t Index, bool First) {
    if (Index < 0 || size_t(Index) >= Records.size() || Records[size_t(Index)].Deleted) return;
    Records[size_t(Index)].Override->Params[1] = First ? "First" : "Randomly";
}

// Swaps the names of two lines and leaves the values where they are: "General_1=a" and
// "General_2=b" become "General_2=a" and "General_1=b". Rows follow the order of the list, so they
// do not jump on the screen. An alternative that is already number 1 gives false.
bool TVXOverrideEditorData::MakeFirst(TOvNode* Node) {
    TOvRec* rec = Record(Node);
    if (!rec || (Node->Kind != okGeneralAlt && Node->Kind != okLanguageAlt)) return false;
    if (!SameText(rec->Override->Params[1], "First")) return false;
    std::string base;
    if (AltNumber(Node->AltName, &base) == 1 || base.empty()) return false;
    TOptionsList& alts = *rec->Alternatives;
    // Both positions are found before either line is written, because after the first Put two
    // lines carry the same name.
    const int mine = alts.IndexOfName(Node->AltName);
    const int first = alts.IndexOfName(base + "_1");
    if (mine < 0) return false;
    const std::string myName = Node->AltName;
    if (first >= 0) alts.Put(first, myName + "=" + RawValue(alts, first));
    alts.Put(mine, base + "_1=" + RawValue(alts, mine));
    RebuildOverrideNodes(Node->OvIndex);
    return true;
}

void TVXOverrideEditorData::SetEnabled(int32_t Index, bool Enabled) {
    if (Index < 0 || size_t(Index) >= Records.size() || Records[size_t(Index)].Deleted) return;
    Records[size_t(Index)].Override->Enabled = Enabled;
    // The node is updated directly, which saves a rebuild; a record without a field node is still
    // changed.
    if (TOvNode* f = FieldNodeOf(Index)) f->Checked = Enabled;
}

void TVXOverrideEditorData::SetFromLanguage(int32_t Index, bool FromLanguage) {
    if (Index < 0 || size_t(Index) >= Records.size() || Records[size_t(Index)].Deleted) return;
    Records[size_t(Index)].Override->Params[2] = FromLanguage ? "FromLanguage" : "FromGeneral";
    if (TOvNode* f = FieldNodeOf(Index)) {
        // The groups are looked up without creating them, so a program description, which has no
        // language group, gets none from this.
        if (TOvNode* g = GroupNode(f, okByLanguage, Index, "", false)) g->Checked = FromLanguage;
        if (TOvNode* g = GroupNode(f, okUnconditional, Index, "", false))
            g->Checked = !FromLanguage;
    }
}

// Each round passes a new UIN body to SpinText. Results are kept as they come, so equal ones may
// repeat, and a Count of zero or less gives an empty list.
std::vector<std::string> TVXOverrideEditorData::SpinValues(const std::string& Value,
                                                           int32_t Count) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < Count; ++i) {
        std::string result;
        SpinText(Value, NewUINBody(), result);
        out.push_back(result);
    }
    return out;
}

// Accepts only one flat rule that spans the whole text: "{a|b||c}" gives "a", "b" and "c", without
// the empty piece. A nested rule such as "{a|{b|c}}" or text outside the braces gives a warning
// and no pieces. A blank value gives neither.
std::vector<std::string> TVXOverrideEditorData::SplitSpinningRule(const std::string& Value,
                                                                  std::string& Warning) {
    Warning.clear();
    const std::string text = Trim(Value);
    if (text.empty()) return {};
    const auto count = [&](char c) { return std::count(text.begin(), text.end(), c); };
    if (text.front() != '{')
        Warning = "In first position not found {";
    else if (count('{') > 1)
        Warning = "{ more than one";
    else if (text.back() != '}')
        Warning = "In last position not found }";
    else if (count('}') > 1)
        Warning = "} more than one";
    if (!Warning.empty()) return {};
    // The text has at least two characters here: a lone "{" has already failed the test for the
    // closing brace, so the subtraction cannot wrap round.
    const std::string inner = text.substr(1, text.size() - 2);
    std::vector<std::string> pieces;
    const int n = FieldsCount(inner, '|');
    for (int i = 0; i < n; ++i) {
        const std::string piece = GetField(inner, i, '|');
        if (!piece.empty()) pieces.push_back(piece);
    }
    return pieces;
}

void TVXOverrideEditorData::ReplaceWithValues(TOvNode* Node,
                                              const std::vector<std::string>& Values) {
    TOvRec* rec = Record(Node);
    if (!rec || (Node->Kind != okGeneralAlt && Node->Kind != okLanguageAlt)) return;
    const int32_t index = Node->OvIndex;
    const int32_t kind = Node->Kind;
    const std::string name = Node->AltName;
    const std::string language = LanguageOfName(name);
    // The new values are added before the old one goes, so they are numbered above it. Replacing a
    // lone "General_1" by two values gives "General_2" and "General_3", and the rebuild then
    // renames the first to "General_1". The record pointer stays valid because no record is added
    // meanwhile.
    for (const std::string& v : Values) EditAlternative(index, kind, 1, v, language, "");
    const int i = rec->Alternatives->IndexOfName(name);
    if (i >= 0) rec->Alternatives->Delete(i);
    RebuildOverrideNodes(index);
}

// ---- what the view shows ---------------------------------------------------------------

std::string TVXOverrideEditorData::AlternativeValue(const TOvNode* Node) const {
    // Looked up by name at each call, so the view shows the current value without a copy in the
    // node that could go stale. A line that has gone gives an empty string.
    const TOvRec* rec = Record(Node);
    if (!rec || !IsAlternative(Node)) return "";
    const int i = rec->Alternatives->IndexOfName(Node->AltName);
    return i < 0 ? "" : DecodedValue(*rec->Alternatives, i);
}

std::string TVXOverrideEditorData::FieldText(const TOvNode* Node) const {
    switch (Node->Kind) {
        case okField:
            return "[ " + Node->Caption + " ]";
        case okBySite:
            return "By Site";
        case okByLanguage:
            return "By Language";
        case okUnconditional:
            return "Unconditional";
        case okAddOverride:
            return "Click to add new...";
        case okGeneralAlt:
            return "Alternative #" + std::to_string(Node->Number);
        case okLanguageAlt:
            return "Alternative #" + std::to_string(Node->Number) + " (" + Node->Caption + ")";
        case okAddGeneral:
        case okAddSite:
        case okAddLanguage:
            return "Click to add a new value...";
        // Sections, groups, language groups and site alternatives show their caption, which for a
        // site is its name or the question mark.
        default:
            return Node->Caption;
    }
}

std::string TVXOverrideEditorData::StaticText(const TOvNode* Node) const {
    // Counts the fields with a live override and stops at each field, since fields do not nest.
    std::function<int(const TOvNode*)> fields = [&](const TOvNode* n) {
        if (n->Kind == okField) return Record(n) ? 1 : 0;
        int sum = 0;
        for (const auto& c : n->Children) sum += fields(c.get());
        return sum;
    };
    // Counts the alternatives at all depths, so "By Language" shows the sum over its languages.
    // The adding rows do not count, and a total of zero shows no text.
    std::function<int(const TOvNode*)> values = [&](const TOvNode* n) {
        int sum = IsAlternative(n) ? 1 : 0;
        for (const auto& c : n->Children) sum += values(c.get());
        return sum;
    };
    switch (Node->Kind) {
        case okSection:
        case okGroup: {
            const int n = fields(Node);
            return n > 0 ? "Dyn. Fields: (" + std::to_string(n) + ")" : "";
        }
        case okField: {
            const TOvRec* rec = Record(Node);
            return rec && !rec->Override->Enabled ? "(Disabled)" : "";
        }
        case okBySite:
        case okByLanguage:
        case okUnconditional:
        case okLanguage: {
            const int n = values(Node);
            return n > 0 ? "Dyn. Values: (" + std::to_string(n) + ")" : "";
        }
        default:
            return "";
    }
}

std::string TVXOverrideEditorData::ValueText(const TOvNode* Node) const {
    std::string text;
    if (IsAlternative(Node))
        text = AlternativeValue(Node);
    else if (Node->Kind == okField) {
        const std::string v = ProfileValue(Node->Path);
        if (!v.empty()) text = "Default:   " + v;
    }
    // A row has one line, so each line break in a longer text is shown as a blank. The stored
    // value is not affected.
    return ReplaceString(text, "\r\n", " ");
}

// Rows up to okField are left out by comparing kinds, so the order of the kinds matters when one
// is added. A disabled override greys all its rows. In an enabled one only the source not chosen
// is greyed: general alternatives under "FromLanguage", language ones otherwise. Site rows, and
// the two group rows that carry the radio buttons, stay normal.
bool TVXOverrideEditorData::IsGreyed(const TOvNode* Node) const {
    if (Node->Kind <= okField || Node->Kind == okAddOverride) return false;
    const TOvRec* rec = Record(Node);
    if (!rec) return false;
    if (!rec->Override->Enabled) return true;
    const bool fromLanguage = SameText(rec->Override->Params[2], "FromLanguage");
    if (fromLanguage) return Node->Kind == okGeneralAlt || Node->Kind == okAddGeneral;
    return Node->Kind == okLanguage || Node->Kind == okLanguageAlt || Node->Kind == okAddLanguage;
}
