#include "desktop/editors/profile/unitExternalExtensions.h"

#include <QApplication>
#include <map>

#include "base/browser/unitHTMLView.h"
#include "base/controls/unitQtText.h"
#include "base/controls/unitStdMessages.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitFileLists.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr const char* kBuiltInNames[] = {"Simtel",        "Delphi", "NewsFeed",   "Press_Release",
                                         "OnlineShops",   "Site",   "Affiliates", "Article",
                                         "SocialNetwork", "ASP",    "OISV",       "ESC"};
constexpr const char* kTemplatePath = "PADFields->Virtual/ExternalPADExtension";
constexpr const char* kProductParent = "ProfileEditor->Hierarchy->ProductFields->Extensions";
constexpr const char* kCompanyParent = "ProfileEditor->Hierarchy->CompanyFields->Extensions";
// The editing window waits for its page's load to end (the engine's
// signal), however long a loaded machine takes: a few fixed seconds
// reported good pages as broken. The bound only ends the wait for a page
// whose load never reports; a page the engine cannot load ends it at once.
constexpr int kPageDeadlineMs = 90 * 1000;

// The program shows that it is loading while it waits for the page.
class TLoadingCursor {
public:
    TLoadingCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TLoadingCursor() { QApplication::restoreOverrideCursor(); }
    TLoadingCursor(const TLoadingCursor&) = delete;
    TLoadingCursor& operator=(const TLoadingCursor&) = delete;
};

bool EndsWithNoCase(const std::string& S, const std::string& Tail) {
    return S.size() >= Tail.size() && SameText(S.substr(S.size() - Tail.size()), Tail);
}

bool StartsWithNoCase(const std::string& S, const std::string& Head) {
    return S.size() >= Head.size() && SameText(S.substr(0, Head.size()), Head);
}

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// Lower-case Text holds name=Value, quoted or bare, as a whole value.
bool HasNameAttribute(const std::string& Text, const std::string& Value) {
    if (Text.find("name=\"" + Value + "\"") != std::string::npos) return true;
    const std::string bare = "name=" + Value;
    for (size_t p = Text.find(bare); p != std::string::npos; p = Text.find(bare, p + 1)) {
        const size_t end = p + bare.size();
        if (end >= Text.size() || !IsNameChar(Text[end])) return true;
    }
    return false;
}

// The definition-tree child of List named Name, ignoring case.
TDataListItem* FindChildNoCase(TDataList* List, const std::string& Name) {
    if (!List) return nullptr;
    for (int i = 0; i < List->Count(); ++i)
        if (SameText(List->GetItem(i)->Name, Name)) return List->GetItem(i);
    return nullptr;
}

// The item at a "->" path, created when absent.
TDataListItem* ItemAt(TDataList& Root, const std::string& Path) {
    TDataList* list = &Root;
    TDataListItem* item = nullptr;
    size_t start = 0;
    while (true) {
        const size_t p = Path.find("->", start);
        const std::string name =
            Path.substr(start, p == std::string::npos ? std::string::npos : p - start);
        item = list->FindItem(name, true);
        if (p == std::string::npos) return item;
        list = item->GetChildren();
        start = p + 2;
    }
}

bool IsSkippedInput(const std::string& Name) {
    return EndsWithNoCase(Name, "_REGEX") || EndsWithNoCase(Name, "_REGEX_DOCUMENTATION");
}

}  // namespace

bool IsBuiltInExtensionName(const std::string& Name) {
    for (const char* n : kBuiltInNames)
        if (SameText(Name, n)) return true;
    return false;
}

bool IsExtensionPage(const std::string& Text, const std::string& Name) {
    const std::string text = LowerCase(Text), name = LowerCase(Name);
    return text.find("<title>" + name + "</title>") != std::string::npos &&
           HasNameAttribute(text, name + "_form");
}

bool IsCompanyScoped(const std::string& Text, const std::string& Name,
                     const std::function<bool(const std::string&)>& HasCompanyKey) {
    const std::string text = LowerCase(Text), name = LowerCase(Name);
    size_t at = text.find("\"" + name + "_scope\"");
    if (at == std::string::npos) at = text.find(name + "_scope");
    if (at == std::string::npos) return false;
    const size_t open = text.rfind('<', at);
    const size_t close = text.find('>', at);
    if (open == std::string::npos || close == std::string::npos) return false;
    const std::string tag = text.substr(open, close - open + 1);
    auto holds = [&](const std::string& v) {
        return tag.find("value=\"" + v + "\"") != std::string::npos ||
               tag.find("value=" + v) != std::string::npos;
    };
    if (holds("product")) return false;
    if (holds("company")) return HasCompanyKey && HasCompanyKey(Name);
    return false;
}

bool NameSpaceHasCompanyKey(const std::string& Name) {
    TOptionsList* company = NameSpace ? NameSpace->GetItemByID("Company") : nullptr;
    if (!company) return false;
    for (int i = 0; i < company->Count(); ++i)
        if (StartsWithNoCase(company->Names(i), Name + "/")) return true;
    return false;
}

std::vector<TExtExtensionInfo> FindExternalExtensions(
    const std::vector<std::string>& Folders, TDataList* Definitions,
    const std::function<bool(const std::string&)>& HasCompanyKey) {
    std::vector<TExtExtensionInfo> found;
    auto known = [&](const std::string& name) {
        for (const auto& e : found)
            if (SameText(e.Name, name)) return true;
        return false;
    };
    for (const std::string& folder : Folders) {
        if (folder.empty()) continue;
        for (const char* mask : {"*.html", "*.htm"}) {
            TStringList files;
            ListFilesByDate(folder, mask, files);
            for (int i = 0; i < files.Count(); ++i) {
                try {
                    const std::string file = files.Strings(i);
                    const std::string name = ChangeFileExt(ExtractFileName(file), "");
                    if (name.empty() || IsBuiltInExtensionName(name) || known(name)) continue;
                    const std::string text = LoadFileToString(file, true);
                    if (text.empty() || !IsExtensionPage(text, name)) continue;
                    found.push_back({name, file, !IsCompanyScoped(text, name, HasCompanyKey)});
                } catch (const std::exception&) {
                    // An unreadable page is passed over.
                }
            }
        }
    }
    // What the definition file covers itself stays its own.
    TDataListItem* fields = Definitions ? Definitions->FindByPath("PADFields", "->") : nullptr;
    if (fields && fields->Children)
        std::erase_if(found, [&](const TExtExtensionInfo& e) {
            return FindChildNoCase(fields->Children.get(), e.Name + "/" + e.Name + "_FORM") !=
                   nullptr;
        });
    return found;
}

bool AddExternalExtensions(TDataList& Definitions, const std::vector<TExtExtensionInfo>& Extensions,
                           const TCompany* Company, const TProduct* Product) {
    TDataListItem* tml = Definitions.FindByPath(kTemplatePath, "->");
    if (!tml || !tml->Children || tml->Children->Count() == 0) return false;
    try {
        for (const TExtExtensionInfo& e : Extensions) {
            if (e.IsProduct) {
                if (!Product) continue;
                const std::string type = LowerCase(Trim(Product->Items("Velocast/QXProductType")));
                if (!type.empty() && type != "general" && type != "software") continue;
            } else if (!Company) {
                continue;
            }
            const std::string description = "<b>External PAD extension:</b> " + e.FileName;
            TDataList copy;
            copy.Assign(tml->Children.get());
            if (TDataListItem* c = copy.FindByPath("ProfileEditor->Caption", "->"))
                c->SetAsString(e.Name + " extension settings");
            if (TDataListItem* d = copy.FindByPath("ProfileEditor->Description", "->"))
                d->SetAsString(description);
            if (!e.IsProduct) {
                TDataListItem* product = copy.FindByPath("Script->isProductField", "->");
                TDataListItem* company = copy.FindByPath("Script->isCompanyField", "->");
                if (!product || !company) continue;
                product->SetAsBoolean(false);
                company->SetAsBoolean(true);
            }
            TDataListItem* parent =
                Definitions.FindByPath(e.IsProduct ? kProductParent : kCompanyParent, "->");
            if (!parent) continue;
            const std::string path = "Virtual/ExternalPADExtension/" + e.Name;
            TDataListItem* field = ItemAt(Definitions, std::string("PADFields->") + path);
            field->GetChildren()->Assign(&copy);
            TDataListItem* group = parent->GetChildren()->FindItem(e.Name, true);
            group->SetAsString("Caption=" + e.Name + "\r\nDescription=" + description);
            group->GetChildren()->FindItem(e.Name, true)->SetAsString("ProfilePath=" + path);
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::vector<TExtExtensionInfo> LoadExternalExtensions(TDataList* Definitions, TCompany* Company,
                                                      TProduct* Product) {
    std::vector<TExtExtensionInfo> found =
        FindExternalExtensions({ExeFolder, GetDataPath(2)}, Definitions, NameSpaceHasCompanyKey);
    if (Definitions) AddExternalExtensions(*Definitions, found, Company, Product);
    return found;
}

// ---- the form exchange ---------------------------------------------------------

std::string ExtensionFormBase(const std::vector<TBrowserFormElement>& FormElements,
                              const std::string& Fallback) {
    if (!FormElements.empty() && !FormElements.front().FormName.empty())
        return FormElements.front().FormName;
    for (const auto& e : FormElements)
        if (e.Tag == "INPUT" && e.Type == "hidden" && SameText(e.Value, "Y") &&
            EndsWithNoCase(e.Name, "_FORM") && e.Name.size() > 5)
            return e.Name.substr(0, e.Name.size() - 5);
    return Fallback;
}

void FillExtensionForm(std::vector<TBrowserFormElement>& Elements, const std::string& Base,
                       const TOptionsList& Profile) {
    for (auto& e : Elements) {
        if (e.Name.empty() || IsSkippedInput(e.Name)) continue;
        const std::string stored = Profile.Items(Base + "/" + e.Name);
        if (e.Tag == "INPUT") {
            if (e.Type == "checkbox" || e.Type == "radio")
                e.Checked = stored == e.Value;
            else if (e.Type == "text")
                e.Value = stored;
        } else if (e.Tag == "SELECT") {
            for (auto& o : e.Options) {
                const std::string v = o.Value.empty() ? o.Text : o.Value;
                if (!SameText(v, stored)) continue;
                o.Selected = true;
                if (e.Type != "select-multiple") break;
            }
        } else if (e.Tag == "TEXTAREA" && !e.ReadOnly) {
            e.Value = stored;
        }
    }
}

void ReadExtensionForm(const std::vector<TBrowserFormElement>& Elements, const std::string& Base,
                       TOptionsList& Profile, std::vector<std::string>* Refused) {
    auto write = [&](const std::string& name, const std::string& value) {
        const std::string key = Base + "/" + name;
        if (!IsExtensionKeyAllowed(key)) {
            if (Refused) Refused->push_back(key);
            return;
        }
        Profile.SetItems(key, value);
    };
    auto usable = [](const TBrowserFormElement& e) {
        return !e.Name.empty() && !IsSkippedInput(e.Name);
    };
    // A radio group with nothing checked ends cleared.
    for (const auto& e : Elements)
        if (e.Tag == "INPUT" && e.Type == "radio" && usable(e)) write(e.Name, "");
    for (const auto& e : Elements) {
        if (!usable(e)) continue;
        if (e.Tag == "INPUT") {
            if (e.Type == "checkbox" || e.Type == "radio") {
                if (e.Checked)
                    write(e.Name, e.Value);
                else if (e.Type == "checkbox")
                    write(e.Name, "");
            } else {
                write(e.Name, e.Value);
            }
        } else if (e.Tag == "SELECT") {
            std::string joined;
            for (const auto& o : e.Options) {
                if (!o.Selected) continue;
                joined += (joined.empty() ? "" : ",") + (o.Value.empty() ? o.Text : o.Value);
                if (e.Type != "select-multiple") break;
            }
            write(e.Name, joined);
        } else if (e.Tag == "TEXTAREA" && !e.ReadOnly) {
            write(e.Name, e.Value);
        }
    }
}

// ---- the editing window --------------------------------------------------------

namespace {
// The elements of the page by form, in document order.
std::map<int, std::vector<TBrowserFormElement>> ByForm(
    const std::vector<TBrowserFormElement>& All) {
    std::map<int, std::vector<TBrowserFormElement>> forms;
    for (const auto& e : All) forms[e.Form].push_back(e);
    return forms;
}

int FormCount(TEmbeddedBrowser* Browser, bool& Reached) {
    QVariant v;
    Reached = Browser->RunScript("document.forms.length", &v);
    return Reached ? v.toInt() : 0;
}
}  // namespace

bool EditExternalExtension(QWidget* Owner, const std::vector<TExtExtensionInfo>& Extensions,
                           const std::string& Name, TCompany* Company, TProduct* Product) {
    const TExtExtensionInfo* ext = nullptr;
    for (const auto& e : Extensions)
        if (SameText(e.Name, Name)) ext = &e;
    TOptionsList* profile = (!ext || ext->IsProduct) ? static_cast<TOptionsList*>(Product)
                                                     : static_cast<TOptionsList*>(Company);
    if (!ext || ext->FileName.empty() || !profile) return false;

    TfrmHTMLView view(Owner, "Save|Cancel", "Cancel");
    view.setWindowTitle("Extension proprties editor");
    view.lDescription->setText(Q(Name + " extension properties:"));
    if (!FileExists(ext->FileName)) {
        ShowError(Owner, "File not exists:\r\n" + ext->FileName, "Close");
        return false;
    }
    try {
        {
            // The editor behind stays closed to the user while the page loads.
            TBrowserWaitGuard ownerWait(Owner);
            bool loaded = false;
            {
                const TLoadingCursor loading;
                loaded = view.embdwbmain->LoadHTML(LoadFileToString(ext->FileName, true),
                                                   kPageDeadlineMs);
            }
            if (!loaded) {
                ShowError(Owner, "Error at loading extansion page to browser!", "Close");
                return false;
            }
            QVariant title;
            if (view.embdwbmain->RunScript("document.title", &title) && !title.toString().isEmpty())
                view.lDescription->setText(title.toString() + " extension properties:");
            bool reached = false;
            const int forms = FormCount(view.embdwbmain, reached);
            if (!reached) {
                ShowError(Owner, "Unable to save data to form!", "Close");
                return false;
            }
            if (forms == 0) return false;
            std::vector<TBrowserFormElement> filled;
            for (auto& [index, elements] : ByForm(view.embdwbmain->ReadFormElements())) {
                FillExtensionForm(elements, ExtensionFormBase(elements, Name), *profile);
                filled.insert(filled.end(), elements.begin(), elements.end());
            }
            if (!view.embdwbmain->WriteFormElements(filled)) {
                ShowError(Owner, "Unable to save data to form!", "Close");
                return false;
            }
        }
    } catch (const std::exception&) {
        ShowError(Owner, "Error at loading data to browser!", "Close");
    }
    view.exec();
    if (view.ChosenButton != "Save") return false;
    try {
        TBrowserWaitGuard wait(&view);
        bool reached = false;
        const int forms = FormCount(view.embdwbmain, reached);
        if (!reached) {
            ShowError(Owner, "Unable to read data from form!", "Close");
            return false;
        }
        if (forms == 0) return false;
        std::vector<std::string> refused;
        for (const auto& [index, elements] : ByForm(view.embdwbmain->ReadFormElements()))
            ReadExtensionForm(elements, ExtensionFormBase(elements, Name), *profile, &refused);
        ReportRefusedExtensionKeys(Owner, ext->FileName, refused);
        return true;
    } catch (const std::exception&) {
        ShowError(Owner, "Error!", "Close");
        return false;
    }
}
