#include "desktop/editors/profile/unitFieldInfo.h"

#include "base/browser/unitEmbeddedBrowser.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/engine/unitProfileActions.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The page variables a group's description may refer to.
constexpr const char* kProtectedNames[] = {
    "AppName",
    "AlternativeAppName",
    "AppVer",
    "AppBuild",
    "Caption",
    "PC_MaxLength",
    "PC_RegExp",
    "PC_RegExpComment",
    "isCompanyField",
    "isProductField",
    "ReadOnly",
    "PEExtFile_CaptionBackground",
    "PEExtFile_AlertIcon",
    "PEExtFile_WarningIcon",
    "PEExtFile_InfoIcon",
};

constexpr struct {
    const char* Name;
    int DataId;
} kPictures[] = {
    {"PEExtFile_CaptionBackground", 306},
    {"PEExtFile_AlertIcon", 303},
    {"PEExtFile_WarningIcon", 304},
    {"PEExtFile_InfoIcon", 305},
};

constexpr size_t kCurrentValueMinChars = 40;

bool Has(const TOptionsList& Vars, const std::string& Name) {
    return Vars.IndexOfName(Name) >= 0;
}

void SetIfAbsent(TOptionsList& Vars, const std::string& Name, const std::string& Value) {
    if (!Has(Vars, Name)) Vars.SetItems(Name, Value);
}

// A long text: its value is shown on the page.
bool IsLongTextField(const TProfileFields& Fields, const vtItemsRec& Node) {
    if (SameText(Fields.NodeScriptValue(Node, "PC_MultiLine"), "TRUE")) return true;
    if (SameText(Fields.NodeEditorValue(Node, "ForceMemoEditor"), "TRUE")) return true;
    return ParseIntLoose(Fields.NodeScriptValue(Node, "PC_MaxLength"), 0) >= 150;
}

size_t CharCount(const std::string& Utf8) {
    size_t n = 0;
    for (const unsigned char c : Utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

const char* Flag(bool B) {
    return B ? "TRUE" : "FALSE";
}

}  // namespace

std::string InfoPictureAddress(int DataId) {
    const std::string path = GetDataPath(DataId);
    if (path.empty() || !FileExists(path)) return std::string();
    // Pages come from memory under the program's own scheme and may not
    // read file:// addresses; the pictures are served under that scheme.
    return std::string(BrowserPageScheme) + ":" + BrowserPictureFolder + ExtractFileName(path);
}

TFieldInfoProgram CurrentInfoProgram() {
    return {AppName, AppBuild};
}

std::string GroupDescriptionLines(const std::string& Description) {
    // The references are set aside under markers that hold no '|', the
    // other bars become line breaks, and the references come back.
    std::string s = Description;
    for (size_t i = 0; i < std::size(kProtectedNames); ++i)
        s = StringReplace(s, std::string("|") + kProtectedNames[i] + "|",
                          "\x01" + std::to_string(i) + "\x02", rfReplaceAll);
    s = StringReplace(s, "|", "\r\n", rfReplaceAll);
    for (size_t i = 0; i < std::size(kProtectedNames); ++i)
        s = StringReplace(s, "\x01" + std::to_string(i) + "\x02",
                          std::string("|") + kProtectedNames[i] + "|", rfReplaceAll);
    return s;
}

void BuildFieldInfoVariables(TProfileFields& Fields, const vtItemsRec& Node,
                             const TFieldInfoProgram& Program, TOptionsList& Vars) {
    Vars.Clear();
    const bool field = Node.Kind == 2;
    if (field) {
        Vars.SetText(Fields.NodeEditorValue(Node, "InfoTemplateOptions"));
        SetIfAbsent(Vars, "TmlPath", kFieldInfoTemplate);
    } else if (Fields.TreeHas(Node.HierarchyPath)) {
        Vars.SetText(Fields.TreeText(Node.HierarchyPath));
        SetIfAbsent(Vars, "TmlPath", kHierarchyItemInfoTemplate);
        Vars.SetItems("Description", GroupDescriptionLines(Vars.Items("Description")));
    }
    std::string appended;
    if (field) {
        SetIfAbsent(Vars, "Caption", Node.Caption);
        if (!Has(Vars, "Description")) {
            Vars.SetItems("Description", Fields.NodeEditorValue(Node, "Description"));
            if (IsLongTextField(Fields, Node)) {
                const std::string value = Fields.ReadNodeValue(Node);
                if (CharCount(Trim(value)) > kCurrentValueMinChars)
                    appended = "<p class=\"info\"><b>Current value:</b><br>" +
                               StringReplace(StringReplace(value, "<", "&lt;", rfReplaceAll), ">",
                                             "&gt;", rfReplaceAll) +
                               "</p>";
            }
        }
        for (const char* name : {"PC_MaxLength", "PC_RegExp", "PC_RegExpComment"})
            SetIfAbsent(Vars, name, Fields.NodeScriptValue(Node, name));
        SetIfAbsent(Vars, "isCompanyField", Flag(Node.Flags & nfCompanyField));
        SetIfAbsent(Vars, "isProductField", Flag(Node.Flags & nfProductField));
        SetIfAbsent(Vars, "ReadOnly", Flag(Node.Flags & nfReadOnly));
    }
    for (const auto& p : kPictures) Vars.SetItems(p.Name, InfoPictureAddress(p.DataId));
    Vars.SetItems("AppName", Program.Name);
    Vars.SetItems("AlternativeAppName",
                  SameText(Program.Name, "Velocast") ? "Mervantis" : "Velocast");
    Vars.SetItems("AppVer", "2.0");
    Vars.SetItems("AppBuild", Program.Build);

    // References inside the description are expanded before the page. The
    // field's current value comes from the profile (an imported PAD file):
    // it is added after that expansion and never read as an expression.
    std::string description =
        StringReplace(Vars.Items("Description"), "\r\n", "<br>", rfReplaceAll);
    appended = StringReplace(appended, "\r\n", "<br>", rfReplaceAll);
    if (description.find('|') != std::string::npos &&
        description.find("|Description|") == std::string::npos) {
        try {
            SubstituteProfileValue(Vars, '|', description, "", appended);
        } catch (...) {
            description += appended;
        }
    } else {
        description += appended;
    }
    Vars.SetItems("Description", description);
}

std::string BuildFieldInfoPage(TProfileFields& Fields, const vtItemsRec& Node,
                               const TFieldInfoProgram& Program) {
    TOptionsList vars;
    BuildFieldInfoVariables(Fields, Node, Program, vars);
    const std::string path = Trim(vars.Items("TmlPath"));
    if (path.empty() || !Fields.TreeHas(path)) return std::string();
    std::string page = Fields.TreeText(path);
    SubstituteProfileValue(vars, '|', page, "");
    return page;
}
