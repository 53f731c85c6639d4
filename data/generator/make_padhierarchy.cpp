// Writes the field-definition tree "PadHierarchy.dl" from the readable PAD
// rules: make_padhierarchy <rules folder> <output file>.
//
// The information pane's page templates are the "*.html" files of the
// folder "templates" beside the rules folder.
//
// The rules folder holds one "*.rules" file per field group (see the head of
// the first one for the keys; ValuesFile names a file of values, one a line,
// in the folder above the rules) and the two check programs FieldCheck.pas (run
// for every field) and ProfileCheck.pas (the profile-wide checks). The tree
// holds the profile-wide check "PADCheck", one definition per field under
// "PADFields" (its rules under "Script", its editor properties under
// "ProfileEditor") and the editor's hierarchy under "ProfileEditor".
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/unitDataList.h"
#include "base/unitFileDataSection.h"
#include "base/unitMemoryStream.h"
#include "base/unitStrUtils.h"

namespace fs = std::filesystem;

namespace {

struct TFieldRule {
    std::string Path;
    std::map<std::string, std::string> Keys;
    std::string Get(const std::string& K) const {
        auto it = Keys.find(K);
        return it == Keys.end() ? std::string() : it->second;
    }
    bool Yes(const std::string& K) const { return Get(K) == "yes"; }
};

struct TGroup {
    std::string Name, Caption, Scope;
    std::vector<TFieldRule> Fields;
};

[[noreturn]] void Fail(const std::string& Text) {
    throw Exception(Text);
}

std::string ReadFile(const fs::path& P) {
    std::ifstream in(P, std::ios::binary);
    if (!in) Fail("Cannot read " + P.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool IsLineListKey(const std::string& Key) {
    return Key == "EnablingRules" || Key == "LoadingRules" || Key == "ValueMapping";
}

TGroup ReadGroup(const fs::path& P) {
    TGroup g;
    std::istringstream in(ReadFile(P));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            g.Fields.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            Fail(P.string() + ":" + std::to_string(n) + ": expected name=value");
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (g.Fields.empty()) {
            if (key == "Group")
                g.Name = value;
            else if (key == "GroupCaption")
                g.Caption = value;
            else if (key == "Scope")
                g.Scope = value;
            else
                Fail(P.string() + ":" + std::to_string(n) + ": unknown group key " + key);
            continue;
        }
        auto& keys = g.Fields.back().Keys;
        // Repeated keys continue a long value: variants with "|", the
        // editor's rule lists as further lines.
        if (keys.count(key) && key == "Values")
            keys[key] += "|" + value;
        else if (keys.count(key) && IsLineListKey(key))
            keys[key] += "\r\n" + value;
        else
            keys[key] = value;
    }
    if (g.Name.empty() || g.Scope.empty()) Fail(P.string() + ": Group and Scope are required");
    // A long list of values lives in a file of its own beside the rules'
    // folder, one value a line.
    const auto valuesOf = [&](const std::string& File) {
        std::istringstream values(ReadFile(P.parent_path().parent_path() / File));
        std::string all, value;
        while (std::getline(values, value)) {
            if (!value.empty() && value.back() == '\r') value.pop_back();
            if (value.empty() || value[0] == ';') continue;
            if (value.find('|') != std::string::npos) Fail(File + ": a value holds \"|\"");
            all += (all.empty() ? "" : "|") + value;
        }
        if (all.empty()) Fail(File + ": no values");
        return all;
    };
    for (auto& f : g.Fields) {
        if (const std::string file = f.Get("ValuesFile"); !file.empty()) {
            const std::string all = valuesOf(file);
            f.Keys["Values"] = f.Keys.count("Values") ? f.Keys["Values"] + "|" + all : all;
        }
        // Other forms the check takes besides the offered values.
        if (const std::string file = f.Get("AcceptedFile"); !file.empty())
            f.Keys["Accepted"] = valuesOf(file);
    }
    return g;
}

TDataListItem* Node(TDataList& Root, const std::string& Path) {
    return Root.ItemByPath(Path, '~', true);
}

void SetText(TDataList& Root, const std::string& Path, const std::string& Value) {
    Node(Root, Path)->SetAsString(Value);
}

void SetBool(TDataList& Root, const std::string& Path, bool Value) {
    Node(Root, Path)->SetAsBoolean(Value);
}

std::string Spaced(std::string S) {
    std::replace(S.begin(), S.end(), '_', ' ');
    return S;
}

// One field's definition under "PADFields~" + Name.
void AddDefinition(TDataList& Root, const TGroup& G, const TFieldRule& F, const std::string& Name,
                   bool Checked) {
    const std::string d = "PADFields~" + Name;
    // A side section's key (ProfileSection) is named apart from the field.
    std::string where =
        "ProfilePath=" + (F.Get("ProfilePath").empty() ? F.Path : F.Get("ProfilePath"));
    if (!F.Get("ProfileSection").empty()) where += "\r\nProfileSection=" + F.Get("ProfileSection");
    SetText(Root, d, where);
    const std::string s = d + "~Script~";
    SetText(Root, s + "Text", "{{~PADCommon~FieldCheck}}");
    SetBool(Root, s + "isPADCheckEnabled", Checked && !F.Yes("Virtual"));
    SetBool(Root, s + "isUTF8", F.Yes("UTF8"));
    SetBool(Root, s + "isVirtual", F.Yes("Virtual"));
    SetBool(Root, s + "isCompanyField", G.Scope == "Company");
    SetBool(Root, s + "isProductField", G.Scope != "Company");
    std::string type = F.Get("Type");
    if (type.empty()) type = F.Yes("Virtual") ? "virtual" : "string";
    SetText(Root, s + "PC_FieldType", type);
    if (F.Yes("Required")) SetText(Root, s + "PC_Required", "TRUE");
    if (!F.Get("RequiredIn").empty()) SetText(Root, s + "PC_RequiredIn", F.Get("RequiredIn"));
    if (!F.Get("Versions").empty()) SetText(Root, s + "PC_PADVersions", F.Get("Versions"));
    if (const std::string len = F.Get("Length"); !len.empty()) {
        const auto parts = SplitFields(len, '-');
        if (parts.size() != 2) Fail(F.Path + ": Length is min-max");
        if (parts[0] != "0") SetText(Root, s + "PC_MinLength", parts[0]);
        SetText(Root, s + "PC_MaxLength", parts[1]);
    }
    const bool free = F.Yes("HTML");
    // PAD's own patterns let most texts span lines; only "multi" fields are
    // edited as texts of several lines, the others pass line breaks in the
    // check but are typed on one line.
    SetBool(Root, s + "PC_MultiLine", F.Get("Lines") == "multi");
    if (F.Get("Lines").empty()) SetBool(Root, s + "PC_LineBreaks", true);
    SetBool(Root, s + "PC_NoHTML", !free);
    SetBool(Root, s + "PC_AllowTabs", free || F.Yes("Tabs"));
    if (!F.Get("Values").empty()) SetText(Root, s + "PC_ValueVariants", F.Get("Values"));
    if (!F.Get("Delimiter").empty()) SetText(Root, s + "PC_ValueDelimiter", F.Get("Delimiter"));
    if (!F.Get("WarnIn").empty()) SetText(Root, s + "PC_VariantsWarnIn", F.Get("WarnIn"));
    // Values that are this program's list, not the standard's: a value
    // outside them is only a hint.
    if (F.Get("ValuesFrom") == "program") SetBool(Root, s + "PC_VariantsOfProgram", true);
    if (!F.Get("Accepted").empty()) SetText(Root, s + "PC_AcceptedVariants", F.Get("Accepted"));
    if (!F.Get("Pattern").empty()) {
        SetText(Root, s + "PC_RegExp", F.Get("Pattern"));
        SetText(Root, s + "PC_RegExpComment", F.Get("PatternComment"));
    }
    // What the editor reads besides the checks: masks, bounds, how stored
    // values are normalised when shown and how select values are captioned.
    if (!F.Get("Mask").empty()) SetText(Root, s + "PC_Mask", F.Get("Mask"));
    if (!F.Get("Min").empty()) SetText(Root, s + "PC_MinValue", F.Get("Min"));
    if (!F.Get("Max").empty()) SetText(Root, s + "PC_MaxValue", F.Get("Max"));
    if (!F.Get("LoadingRules").empty())
        SetText(Root, s + "PC_ValueLoadingRules", F.Get("LoadingRules"));
    if (!F.Get("ValueMapping").empty())
        SetText(Root, s + "PC_ValueVariantsMapping", F.Get("ValueMapping"));
    const std::string e = d + "~ProfileEditor~";
    if (F.Yes("ReadOnly")) SetBool(Root, e + "ReadOnly", true);
    if (F.Yes("URLButton")) SetBool(Root, e + "ShowURLButton", true);
    if (!F.Get("EnablingRules").empty()) SetText(Root, e + "EnablingRules", F.Get("EnablingRules"));
    if (!F.Get("ExtraButton").empty()) SetText(Root, e + "ShowExtraButton_1", F.Get("ExtraButton"));
    if (!F.Get("DialogCaption").empty()) SetText(Root, e + "DialogCaption", F.Get("DialogCaption"));
    if (!F.Get("DialogDescription").empty())
        SetText(Root, e + "DialogDescription", F.Get("DialogDescription"));
    // The PAD header is written by the exporter, never typed in.
    SetBool(Root, e + "Visible", F.Get("Editor") != "hidden" && G.Scope != "Header");
    SetText(Root, e + "Caption", F.Get("Caption").empty() ? Spaced(Name) : F.Get("Caption"));
    if (!F.Get("Description").empty()) SetText(Root, e + "Description", F.Get("Description"));
}

void Build(const fs::path& Folder, TDataList& Root) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(Folder))
        if (e.path().extension() == ".rules") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) Fail("No rules in " + Folder.string());

    SetText(Root, "PADCommon~FieldCheck", ReadFile(Folder / "FieldCheck.pas"));
    SetText(Root, "PADCommon~ProfileCheck", ReadFile(Folder / "ProfileCheck.pas"));
    SetText(Root, "PADCheck", "");
    SetText(Root, "PADCheck~Script~Text", "{{~PADCommon~ProfileCheck}}");

    const std::string h = "ProfileEditor~Hierarchy~";
    SetText(Root, h + "ProductFields", "Caption=Product");
    SetText(Root, h + "CompanyFields", "Caption=Company");
    // The information pane's pages, beside the rules in "templates".
    for (const char* page : {"FieldInfoTemplate", "HierarchyItemInfoTemplate"})
        SetText(Root, std::string("ProfileEditor~Templates~") + page,
                ReadFile(Folder.parent_path() / "templates" / (std::string(page) + ".html")));

    std::map<std::string, std::string> groupCaptions;
    std::vector<TGroup> groups;
    for (const auto& f : files) groups.push_back(ReadGroup(f));
    for (const auto& g : groups) groupCaptions[g.Name] = g.Caption;

    for (const auto& g : groups) {
        const std::string root = h + (g.Scope == "Company" ? "CompanyFields" : "ProductFields");
        for (const auto& f : g.Fields) {
            AddDefinition(Root, g, f, f.Path, true);
            if (f.Get("Hierarchy") == "no") continue;
            // The hierarchy follows the field's PAD path; description fields
            // go below the language template, which the editor copies for
            // every language it shows.
            std::vector<std::string> segs = SplitFields(f.Path, '/');
            std::string defName = f.Path;
            const bool description = segs.size() == 3 && segs[0] == "Program_Descriptions";
            if (description) {
                segs[1] = "<Language>";
                defName = segs[0] + "/<Language>/" + segs[2];
                AddDefinition(Root, g, f, defName, false);
                SetText(Root, root + "~Program_Descriptions",
                        "Caption=" + groupCaptions[g.Name] + "\r\nLanguages=English");
            }
            std::string path = root, pad;
            for (size_t i = 0; i + 1 < segs.size(); ++i) {
                pad += (i ? "/" : "") + segs[i];
                path += "~" + segs[i];
                TDataListItem* n = Node(Root, path);
                if (n->IsNull) {
                    auto c = groupCaptions.find(pad);
                    // The PAD header is written by the exporter: its group is not shown.
                    n->SetAsString(
                        "Caption=" + (c != groupCaptions.end() ? c->second : Spaced(segs[i])) +
                        (g.Scope == "Header" ? "\r\nHidden=TRUE" : ""));
                }
            }
            std::string caption = f.Get("Caption");
            std::string value =
                "Caption=" + caption + "\r\nProfilePath=" + (description ? defName : f.Path);
            if (f.Get("Editor") == "hidden" || g.Scope == "Header") value += "\r\nHidden=TRUE";
            SetText(Root, path + "~" + segs.back(), value);
        }
    }
    // The groups the editor puts the external PAD extension pages into; they
    // stay out of sight while no page is found.
    SetText(Root, h + "ProductFields~Extensions", "Caption=Extensions");
    SetText(Root, h + "CompanyFields~Extensions", "Caption=Extensions");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_padhierarchy <rules folder> <output file>\n");
        return 2;
    }
    try {
        TDataList root;
        Build(argv[1], root);
        TMemoryStream data(0, -1, 65536);
        root.SaveToStream(&data, true);
        data.SetPosition(0);
        fs::create_directories(fs::path(argv[2]).parent_path());
        TMemoryStream out(0, -1, 65536);
        // "PADH": the section's signature; "KWOZ": the key every reader uses.
        if (WriteDataSection(0x48444150u, "KWOZ", "PadHierarchy", SectionScrambleCipher,
                             SectionCompressBZip2, &data, &out) != 0)
            Fail("Cannot write the data section");
        out.SaveToFile(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_padhierarchy: %s\n", e.what());
        return 1;
    }
    return 0;
}
