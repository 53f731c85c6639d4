/*
 * Shows local HTML pages as extra tabs and carries their form values to and from a product's
 * profile. Create builds the tabs and must run before Load and Save, as it fills FPages and
 * supplies a default IsUTF8 rule. Load and Save both go through ForEachForm, which splits a page's
 * elements by form and works out the key prefix, so both derive keys the same way. Stored text is
 * converted to the page's UTF-8 on loading and back on saving, with IsUTF8 choosing the encoding
 * by key.
 */
#include "desktop/editors/classic/unitHTMLExtensions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "base/controls/TBYTabControl.h"
#include "base/unitDataList.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/editors/classic/unitClassicEditorRules.h"
#include "desktop/editors/dialogs/unitExtensionKeys.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"

namespace {

bool EndsWithText(const std::string& s, std::string_view end) {
    return s.size() >= end.size() &&
           SameText(std::string_view(s).substr(s.size() - end.size()), end);
}

bool IsCheckOrRadio(const TBrowserFormElement& e) {
    return e.Tag == "INPUT" && (e.Type == "checkbox" || e.Type == "radio");
}

// Loading and saving both use this fallback, so a single choice saved by its text is found again
// by its text.
const std::string& OptionValue(const TBrowserFormOption& o) {
    return o.Value.empty() ? o.Text : o.Value;
}

// The waits a page gets. The web engine starts a process of its own and
// loads asynchronously; on a busy machine its first start alone can take
// seconds, so the limits are wider than a browser inside the program
// needed: the tab still never waits without end.
constexpr int kReadyMs = 15000, kPageMs = 10000;

}  // namespace

// The returned function owns its key set but only borrows Definitions, so that tree must outlive
// it. With a null tree, only the binding table's Unicode rows count as UTF-8. The set holds
// lower-case keys, hence the lower-casing at each lookup.
TIsUTF8Key ExtensionUTF8Keys(TDataList* Definitions) {
    std::set<std::string> unicode;
    for (const TBinding& b : ProductEditorBindings())
        if (b.Rule == TBindRule::Unicode) unicode.insert(LowerCase(b.Key));
    return [unicode = std::move(unicode), Definitions](const std::string& Key) {
        if (unicode.count(LowerCase(Key))) return true;
        if (!Definitions) return false;
        // Extension keys contain "/" themselves, so the path is split at "->" instead. A key
        // without this entry counts as code page text.
        TDataListItem* it = Definitions->FindByPath("PADFields->" + Key + "->Script->isUTF8", "->");
        return it && it->GetAsBoolean();
    };
}

// Loaded on the first call and kept for the rest of the run; a failed load is kept too, as null,
// and not tried again. The tree stays owned here, so callers must not delete it.
TDataList* ExtensionFieldDefinitions() {
    static std::unique_ptr<TDataList> tree = [] {
        auto t = std::make_unique<TDataList>();
        if (!LoadDataListFile(*t, GetDataPath(300), false)) t.reset();
        return t;
    }();
    return tree.get();
}

std::string StoredToPage(const std::string& Key, const std::string& Stored,
                         const TIsUTF8Key& IsUTF8) {
    if (Stored.empty()) return Stored;
    if (IsUTF8 && IsUTF8(Key)) return WideStringToUTF8(UTF8ToWideString(Stored));
    return WideStringToUTF8(StringToWideCP(Stored, GetACP()));
}

// Must choose the encoding by the same rule as StoredToPage, or a value changes on its way through
// the form. With code page 1252, "é" is the two bytes C3 A9 in the page but the single byte E9 in
// the profile.
std::string PageToStored(const std::string& Key, const std::string& Page,
                         const TIsUTF8Key& IsUTF8) {
    if (Page.empty()) return Page;
    if (IsUTF8 && IsUTF8(Key)) return Page;
    return WideToStringCP(UTF8ToWideString(Page), GetACP());
}

// A folder that cannot be opened gives an empty list, because the error goes to ec. Directory
// order is unspecified, so sorting keeps the tab order stable; "b.htm" still comes before
// "a.html", as the two groups are sorted separately.
std::vector<std::string> ExtensionPageFiles(const std::string& Folder) {
    std::vector<std::string> htm, html;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Folder, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        const std::string name = entry.path().filename().string();
        if (EndsWithText(name, ".htm"))
            htm.push_back(entry.path().string());
        else if (EndsWithText(name, ".html"))
            html.push_back(entry.path().string());
    }
    std::sort(htm.begin(), htm.end());
    std::sort(html.begin(), html.end());
    htm.insert(htm.end(), html.begin(), html.end());
    return htm;
}

// Cuts at the first dot, not the last: "My.Page.htm" gives "My".
std::string ExtensionTabCaption(const std::string& FileName) {
    const std::string name = std::filesystem::path(FileName).filename().string();
    return name.substr(0, name.find('.'));
}

// The form's own name wins, then the first hidden marker, then the tab caption. A hidden input
// "ABC_FORM" with value "Y" gives "ABC/": five characters are cut off, and the length test makes
// sure something remains. If all three are empty, the element names serve as keys without a
// prefix.
std::string ExtensionFormPrefix(const std::string& FormName,
                                const std::vector<TBrowserFormElement>& FormElements,
                                const std::string& TabCaption) {
    std::string prefix = FormName;
    if (prefix.empty())
        for (const auto& e : FormElements)
            if (e.Tag == "INPUT" && e.Type == "hidden" && e.Value == "Y" && e.Name.size() > 5 &&
                EndsWithText(e.Name, "_FORM")) {
                prefix = e.Name.substr(0, e.Name.size() - 5);
                break;
            }
    if (prefix.empty()) prefix = TabCaption;
    return prefix.empty() ? prefix : prefix + "/";
}

void LoadExtensionForm(std::vector<TBrowserFormElement>& FormElements, const std::string& Prefix,
                       const TOptionsList& Profile, const TIsUTF8Key& IsUTF8) {
    for (auto& e : FormElements) {
        if (e.Name.empty()) continue;
        const std::string key = Prefix + e.Name;
        const std::string value = StoredToPage(key, Profile.Items(key), IsUTF8);
        if (IsCheckOrRadio(e)) {
            // Compared exactly, while select options below match without regard to case.
            e.Checked = value == e.Value;
        } else if (e.Tag == "INPUT") {
            // Other input types, hidden ones among them, keep the value the page gave them.
            if (e.Type == "text") e.Value = value;
        } else if (e.Tag == "SELECT") {
            const bool single = e.Type != "select-multiple";
            bool found = false;
            for (auto& o : e.Options) {
                // Once found is set, a later option with the same value cannot take the selection
                // over. If nothing matches, the page's own choice stays.
                const bool match = !found && SameText(OptionValue(o), value);
                if (single) {
                    // One choice: the match replaces the page's own choice.
                    if (match) {
                        for (auto& other : e.Options) other.Selected = false;
                        o.Selected = true;
                        found = true;
                    }
                } else if (SameText(OptionValue(o), value)) {
                    o.Selected = true;
                }
            }
        } else if (e.Tag == "TEXTAREA" && !e.ReadOnly) {
            e.Value = value;
        }
    }
}

// Radio buttons share one key, so a first pass empties it and the second writes the checked
// button's value. Without the first pass, a group with nothing checked would keep its old stored
// choice.
void SaveExtensionForm(const std::vector<TBrowserFormElement>& FormElements,
                       const std::string& Prefix, TOptionsList& Profile, const TIsUTF8Key& IsUTF8,
                       std::vector<std::string>* Refused) {
    // The page names the keys: each passes the extension key rule first.
    auto allowed = [&](const std::string& Key) {
        if (IsExtensionKeyAllowed(Key)) return true;
        // Radio buttons are tested in both passes, so a refused key can appear here more than
        // once.
        if (Refused) Refused->push_back(Key);
        return false;
    };
    // An element without a name has no key of its own; writing the bare
    // prefix would leave a nameless key in the profile.
    for (const auto& e : FormElements)
        if (!e.Name.empty() && e.Tag == "INPUT" && e.Type == "radio" && allowed(Prefix + e.Name))
            Profile.SetItems(Prefix + e.Name, "");
    for (const auto& e : FormElements) {
        if (e.Name.empty()) continue;
        const std::string key = Prefix + e.Name;
        if (!allowed(key)) continue;
        auto put = [&](const std::string& v) {
            Profile.SetItems(key, PageToStored(key, v, IsUTF8));
        };
        // An unchecked radio button writes nothing, since it would erase the value a checked
        // button before it in the group has just stored. An unchecked checkbox has its key
        // emptied.
        if (IsCheckOrRadio(e)) {
            if (e.Checked)
                put(e.Value);
            else if (e.Type == "checkbox")
                Profile.SetItems(key, "");
        } else if (e.Tag == "INPUT") {
            put(e.Value);
        } else if (e.Tag == "SELECT") {
            // Selected options "a" and "c" of a multiple list are stored as "a,c"; a single list
            // stops at its first selected option, and no selection stores an empty value.
            std::string joined;
            for (const auto& o : e.Options) {
                if (!o.Selected) continue;
                if (!joined.empty()) joined += ",";
                joined += OptionValue(o);
                if (e.Type != "select-multiple") break;
            }
            put(joined);
        } else if (e.Tag == "TEXTAREA" && !e.ReadOnly) {
            put(e.Value);
        }
    }
}

// ---- tabs ------------------------------------------------------------------------

bool THTMLExtensionPages::ReadFormNames(TEmbeddedBrowser* Browser,
                                        std::vector<std::string>& Names) {
    // Yields one entry per form in document order, empty for a nameless form, so positions match
    // the elements' form index. getAttribute is used because a control called "name" would hide
    // the form's name property.
    QVariant v;
    if (!Browser->RunScript("JSON.stringify(Array.prototype.map.call(document.forms,"
                            "function(f){return f.getAttribute('name')||'';}))",
                            &v))
        return false;
    Names.clear();
    for (const auto& n : QJsonDocument::fromJson(v.toString().toUtf8()).array())
        Names.push_back(n.toString().toStdString());
    return true;
}

void THTMLExtensionPages::Create(TTBYTabControl* Tabs, TTBYTabSheet* Before,
                                 const std::string& Folder) {
    if (!IsUTF8) IsUTF8 = ExtensionUTF8Keys(nullptr);
    for (const std::string& file : ExtensionPageFiles(Folder)) {
        TPage page;
        page.Caption = ExtensionTabCaption(file);
        page.Sheet = new TTBYTabSheet(Tabs);
        page.Sheet->setObjectName(QString("TabExtension%1").arg(FPages.size() + 1));
        page.Sheet->SetTabCaption(QString::fromStdString(page.Caption));
        page.Sheet->SetTabControl(Tabs);
        // Before's index is read again for each page, as inserting a tab may move it.
        if (Before) page.Sheet->SetTabIndex(Before->TabIndex());
        auto* browser = new TEmbeddedBrowser(
            page.Sheet, TNavigationPolicy::LocalFiles(QString::fromStdString(Folder)));
        // Ready first (a blank page), then the page itself, each in its limit.
        if (browser->LoadHTML("<html><body></body></html>", kReadyMs) &&
            browser->LoadLocalFile(std::filesystem::absolute(file).string(), kPageMs)) {
            QVariant title;
            if (browser->RunScript("document.title", &title) &&
                !title.toString().trimmed().isEmpty()) {
                // The title also replaces the caption that ExtensionFormPrefix falls back on, so
                // for a form without name or marker, changing the page's title changes its keys.
                page.Caption = title.toString().toStdString();
                page.Sheet->SetTabCaption(title.toString());
            }
            auto* layout = new QVBoxLayout(page.Sheet);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(browser);
            page.Browser = browser;
        } else {
            // The page keeps its tab but has a null Browser, which ForEachForm skips.
            delete browser;
        }
        FPages.push_back(page);
    }
}

// Each visit gets a local copy of one form's elements; changes reach the page only if the visitor
// writes them back, as Load does. Elements whose form index matches no listed form are not
// visited.
void THTMLExtensionPages::ForEachForm(const TFormVisit& Visit) const {
    for (const TPage& page : FPages) {
        if (!page.Browser) continue;
        std::vector<std::string> names;
        if (!ReadFormNames(page.Browser, names)) continue;
        std::vector<TBrowserFormElement> all = page.Browser->ReadFormElements();
        for (int f = 0; f < int(names.size()); ++f) {
            std::vector<TBrowserFormElement> form;
            for (const auto& e : all)
                if (e.Form == f) form.push_back(e);
            Visit(page, form, ExtensionFormPrefix(names[size_t(f)], form, page.Caption));
        }
    }
}

void THTMLExtensionPages::Load(const TOptionsList& Profile) {
    ForEachForm(
        [&](const TPage& Page, std::vector<TBrowserFormElement>& Form, const std::string& Prefix) {
            LoadExtensionForm(Form, Prefix, Profile, IsUTF8);
            Page.Browser->WriteFormElements(Form);
        });
}

void THTMLExtensionPages::Save(TOptionsList& Profile, QWidget* Owner) {
    std::map<std::string, std::vector<std::string>> refused;  // by page caption
    ForEachForm(
        [&](const TPage& Page, std::vector<TBrowserFormElement>& Form, const std::string& Prefix) {
            // Indexing the map creates an entry for each visited page, so the report below is also
            // called with empty lists. Pages with the same caption share one entry.
            SaveExtensionForm(Form, Prefix, Profile, IsUTF8, &refused[Page.Caption]);
        });
    for (const auto& [page, keys] : refused) ReportRefusedExtensionKeys(Owner, page, keys);
}
