// The HTML extension pages of the product editor: every ".htm" and ".html"
// file of the program's folder becomes a tab whose page forms are bound to
// profile keys (form name, or a hidden "_FORM"="Y" input's name, or the tab
// caption, then "/" and the element's name). The binding rules are plain
// functions over the page's form elements; the tabs hold the browsers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/browser/unitEmbeddedBrowser.h"
#include "base/unitOptionsList.h"

class QWidget;
class TDataList;
class TTBYTabControl;
class TTBYTabSheet;

// How a key's value crosses between the profile and a page: UTF-8 keys as
// UTF-8, all others through the runtime code page.
using TIsUTF8Key = std::function<bool(const std::string& Key)>;
// The keys the field definitions mark "isUTF8" (Definitions may be nullptr)
// and the product editor's own Unicode bindings.
TIsUTF8Key ExtensionUTF8Keys(TDataList* Definitions);
// The field definitions of the data folder ("PadHierarchy.dl"), read once
// for this and never changed; nullptr when they cannot be read.
TDataList* ExtensionFieldDefinitions();

// The page value of a stored value, and the stored value of a page value.
std::string StoredToPage(const std::string& Key, const std::string& Stored,
                         const TIsUTF8Key& IsUTF8);
std::string PageToStored(const std::string& Key, const std::string& Page, const TIsUTF8Key& IsUTF8);

// The ".htm" files of Folder, then its ".html" files (any letter case),
// each by name; folders skipped.
std::vector<std::string> ExtensionPageFiles(const std::string& Folder);
// A file name up to its first ".".
std::string ExtensionTabCaption(const std::string& FileName);

// The key prefix of one form ("Name/"): its name; else the name of its
// first hidden input whose value is "Y" and whose name ends in "_FORM",
// without that ending; else the tab caption. Empty when all three are.
std::string ExtensionFormPrefix(const std::string& FormName,
                                const std::vector<TBrowserFormElement>& FormElements,
                                const std::string& TabCaption);

// Fills the elements of one form from Profile (they are written back into
// the page afterwards).
void LoadExtensionForm(std::vector<TBrowserFormElement>& FormElements, const std::string& Prefix,
                       const TOptionsList& Profile, const TIsUTF8Key& IsUTF8);
// Writes the elements of one form into Profile. Keys that
// IsExtensionKeyAllowed refuses are left alone and listed in Refused.
void SaveExtensionForm(const std::vector<TBrowserFormElement>& FormElements,
                       const std::string& Prefix, TOptionsList& Profile, const TIsUTF8Key& IsUTF8,
                       std::vector<std::string>* Refused = nullptr);

// The extension tabs of one editor form.
class THTMLExtensionPages {
public:
    // Tabs, browsers and the form are not owned: the tab control owns them.
    THTMLExtensionPages() = default;

    // Adds a tab (tag -1 in the form's terms) for every page file of Folder,
    // before Before in Tabs. A page that does not load in time leaves its
    // tab empty; such a tab takes no part in load and save.
    void Create(TTBYTabControl* Tabs, TTBYTabSheet* Before, const std::string& Folder);
    void Load(const TOptionsList& Profile);
    // Keys a page may not write are left alone, logged and shown to the
    // user once per page, in a warning owned by Owner.
    void Save(TOptionsList& Profile, QWidget* Owner);

    struct TPage {
        TTBYTabSheet* Sheet = nullptr;
        TEmbeddedBrowser* Browser = nullptr;  // nullptr when the page did not load
        std::string Caption;
    };
    const std::vector<TPage>& Pages() const { return FPages; }
    TIsUTF8Key IsUTF8;

private:
    // The forms' names, in document order; false when the page did not answer.
    static bool ReadFormNames(TEmbeddedBrowser* Browser, std::vector<std::string>& Names);
    // Calls Visit for every form of every loaded page with the form's elements
    // and the prefix its keys take in the profile.
    using TFormVisit = std::function<void(const TPage& Page, std::vector<TBrowserFormElement>& Form,
                                          const std::string& Prefix)>;
    void ForEachForm(const TFormVisit& Visit) const;
    std::vector<TPage> FPages;
};
