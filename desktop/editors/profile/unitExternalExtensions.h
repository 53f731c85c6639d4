// External PAD extension pages: HTML files with a form, dropped into the
// program folder or the local data folder, whose inputs name PAD keys. Each
// page becomes a field of the profile editor; editing it fills the form from
// the profile and, on "Save", reads the form back. Discovery, the tree
// entries and the form exchange are plain functions; only
// EditExternalExtension needs a window.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "base/browser/unitEmbeddedBrowser.h"
#include "base/unitDataList.h"
#include "base/unitOptionsList.h"
#include "desktop/editors/dialogs/unitExtensionKeys.h"

class TCompany;
class TProduct;

struct TExtExtensionInfo {
    std::string Name;       // the file name without extension
    std::string FileName;   // the full path
    bool IsProduct = true;  // the keys live in the product; false: in the company
};

// The extensions the definition file describes itself (ignoring case).
bool IsBuiltInExtensionName(const std::string& Name);
// Text holds "<title>" + Name + "</title>" and an input named Name + "_form"
// (compared in lower case).
bool IsExtensionPage(const std::string& Text, const std::string& Name);
// The page's "_scope" input says company and HasCompanyKey(Name) holds (a
// key of the field-name list's "Company" section begins with Name + "/").
bool IsCompanyScoped(const std::string& Text, const std::string& Name,
                     const std::function<bool(const std::string&)>& HasCompanyKey);
// HasCompanyKey over the program's field-name list.
bool NameSpaceHasCompanyKey(const std::string& Name);

// The pages of Folders (in order; "*.html" then "*.htm" of each, newest
// first), without built-in names, names seen before, pages without their
// markers and names the definition tree already defines as
// "PADFields->N/N_FORM". Definitions may be nil.
std::vector<TExtExtensionInfo> FindExternalExtensions(
    const std::vector<std::string>& Folders, TDataList* Definitions,
    const std::function<bool(const std::string&)>& HasCompanyKey);
// Adds each usable extension to the definition tree (a copy of the
// "PADFields->Virtual/ExternalPADExtension" template) and to the editor's
// "Extensions" group of its scope. A product-scoped one needs Product with an
// empty, "general" or "software" product type, a company-scoped one needs
// Company. False when the template is missing or the tree cannot take them.
bool AddExternalExtensions(TDataList& Definitions, const std::vector<TExtExtensionInfo>& Extensions,
                           const TCompany* Company, const TProduct* Product);
// The profile editor's step: the program folder and the local data folder.
std::vector<TExtExtensionInfo> LoadExternalExtensions(TDataList* Definitions, TCompany* Company,
                                                      TProduct* Product);

// The base of the keys of one form's elements: the form's name, else the
// first hidden input valued "Y" whose name ends with "_FORM" (without those
// five characters), else Fallback.
std::string ExtensionFormBase(const std::vector<TBrowserFormElement>& FormElements,
                              const std::string& Fallback);
// Profile to page: sets the values, checks and selections of Elements (one
// form) from Profile.
void FillExtensionForm(std::vector<TBrowserFormElement>& Elements, const std::string& Base,
                       const TOptionsList& Profile);
// Page to profile: writes the keys of one form's Elements into Profile.
// Keys that IsExtensionKeyAllowed refuses are left alone and listed in Refused.
void ReadExtensionForm(const std::vector<TBrowserFormElement>& Elements, const std::string& Base,
                       TOptionsList& Profile, std::vector<std::string>* Refused = nullptr);

// Edits the extension Name of Extensions in the HTML viewer window; true
// when the form was saved into the profile.
bool EditExternalExtension(QWidget* Owner, const std::vector<TExtExtensionInfo>& Extensions,
                           const std::string& Name, TCompany* Company, TProduct* Product);
