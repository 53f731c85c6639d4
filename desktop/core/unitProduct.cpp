/*
 * Holds product profiles in memory and moves them between the stored sections, DAT files, the
 * database and PAD files. A profile is its own option list plus sixteen side lists;
 * BuildStoredForm spreads these over named sections and ReadStoredForm gathers them again. The
 * product list keeps loaded profiles next to a light Index of known ones, and its searches try the
 * loaded ones first and load from the database only when an Index entry points there. An Index
 * entry must therefore exist before a product can be fetched by UIN. Import and export share the
 * rules for secret fields, excluded sections and the Simtel category.
 */
#include "desktop/core/unitProduct.h"

#include <filesystem>
#include <unordered_map>

#include "base/unitExceptions.h"
#include "base/unitFileDataSection.h"
#include "base/unitStrUtils.h"
#include "base/unitXMLOptions.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitQXDBClass.h"

namespace fs = std::filesystem;

// Null until it is set, and the save routine passes the plain pointer on as it is, null included.
std::unique_ptr<TProductList> ProductList;

const TProductTypeInfo ProductTypes[8] = {
    {"", "General product"},
    {"software", "Software product"},
    {"newsfeed", "News Feed"},
    {"pressrelease", "Press Release"},
    {"site", "Site"},
    {"article", "Article"},
    {"socialnetwork", "Social Network"},
    {"video", "Video"},
};

// The rank table of SortOSList: the nearer a name stands to the front, the earlier it sorts. Every
// name needs a bar on both sides, the first and last included, because the search looks for
// "|name|"; that keeps "WinVista" from matching inside "WinVista x64". The text must stay shorter
// than 1000000 characters, the rank given to unknown names.
const char* const OSOrderText =
    "|WinXP|WinVista|WinVista x64|Win7 x32|Win7 x64|Win2000|WinOther|Other|Mac OS X|Mac "
    "Other|Windows2000|Windows2003|WinServer|Windows Vista Ultimate|Windows Vista Ultimate "
    "x64|WinMobile|Windows CE|Pocket PC|Android|BlackBerry|iPhone|iPod|iTouch|Palm|Palm OS "
    "6.0|Not Applicable|Win98|WinME|WinNT 3.x|WinNT 4.x|Win95|Unix|Linux|Handheld/Mobile "
    "Other|Java|Win 3.1x|Windows Tablet PC Edition 2005|Windows Media Center Edition "
    "2005|Windows Vista Starter|Windows Vista Home Basic|Windows Vista Home Premium|Windows Vista "
    "Business|Windows Vista Enterprise|Windows Vista Home Basic x64|Windows Vista Home Premium "
    "x64|Windows Vista Business x64|Windows Vista Enterprise x64|Windows Mobile 2003|Windows "
    "Mobile "
    "2005|Linux Console|Linux Gnome|Linux GPL|Linux Open Source|MS-DOS|AS/400|OS/2|OS/2 Warp|OS/2 "
    "Warp 4|Mac PPC|Mac OS X 10.7|Mac OS X 10.6|Mac OS X 10.5|Mac OS X 10.4|Mac OS X 10.3|Mac OS X "
    "10.2|Mac OS X 10.1|Mac OS 9|MAC 68k|Palm OS 5.0|Palm OS 4.0|Palm OS 3.2|Palm OS 3.1|Palm OS "
    "3.0|Palm OS 2.1|Palm OS 2.0|Palm OS 1.0|RIM|Symbian|OpenVMS|Netware|BEOS|";

namespace {

// Looks at position 0 only, so a long string is not scanned. Letter case counts.
bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The length test comes first, so a string shorter than the prefix is refused before the cut and
// compare.
bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// ---- TProduct -------------------------------------------------------------------------

TProduct::TProduct(TProductList* AOwner) : Owner(AOwner) {}

TProduct::~TProduct() = default;

// Pairs each list with the section name at the same position in ProductSideSections, so both
// orders must change together, and the array size with them. SiteLogin and SitePassword must stay
// the first two, since BuildStoredForm skips two entries by index. The pairs point into this
// product and are valid only while it lives.
std::array<TSideList, 16> TProduct::SideLists() {
    return ZipSideLists(
        ProductSideSections,
        {&SiteLogin, &SitePassword, &Comments, &VersionListed, &VersionSubmitted, &VersionAutofound,
         &DateSubmitted, &SearchResultsShort, &SearchFlag, &ProgramCategory, &StatusOverride,
         &ProductListings, &VarilexData, &AutosearchInfo, &MARQInfo, &LastMARQResult});
}

// Copies the side lists too when Source is itself a product; from any other string list only the
// main lines are taken and the side lists stay as they are. LastReceived is not among the copied
// side lists. The const_cast is needed because SideLists is not const; the source lists are only
// read from.
void TProduct::Assign(const TStrings& Source) {
    TOptionsList::Assign(Source);
    auto* source = dynamic_cast<const TProduct*>(&Source);
    if (!source || source == this) return;
    ForEachSidePair(SideLists(), const_cast<TProduct*>(source)->SideLists(),
                    [](TOptionsList& to, TOptionsList& from) { CopyLines(from, to); });
}

// Replaces any UIN the profile already has, so callers test for an empty one first when the old
// identity must survive.
std::string TProduct::NewProductUIN() {
    const std::string uin = GenerateProductUIN();
    SetItems("Velocast/Product_UIN", uin);
    return uin;
}

// Works on a copy of the main lines in the "General" section, so dropping the Runtime/ fields and
// converting the secret ones leaves the live profile unchanged.
void TProduct::BuildStoredForm(TMultiOptions& Options) {
    TOptionsList* general = Options.AddItem2("General");
    AppendLines(*this, *general);
    ProtectBracketedNames(*general);
    // Runs from the end because a deletion shifts the later lines down by one.
    for (int i = general->Count() - 1; i >= 0; --i)
        if (StartsWith(general->Names(i), "Runtime/")) general->Delete(i);
    MapSecretFields(*general, true);
    StoreSiteSections(Options, {{"Site Login", &SiteLogin}, {"Site Password", &SitePassword}});
    auto sides = SideLists();
    // Starts at 2: the first two side lists, logins and passwords, were stored by
    // StoreSiteSections just above and must not be appended here as they stand in memory.
    for (size_t i = 2; i < sides.size(); ++i)
        AppendLines(*sides[i].second, *Options.AddItem2(sides[i].first));
}

// The counterpart of BuildStoredForm. Everything is cleared first, so a section absent from
// Options leaves its list empty instead of keeping old lines.
void TProduct::ReadStoredForm(TMultiOptions& Options, bool FromMO) {
    Clear();
    for (auto& side : SideLists()) side.second->Clear();
    // Taken before the section lookups, which with FromMO go through AddItem2, and before secret
    // values are converted; it therefore keeps the form exactly as it was handed in.
    LastReceived.Assign(Options);
    TOptionsList* general = FromMO ? Options.AddItem2("General") : Options.GetItemByID("General");
    if (general) TOptionsList::Assign(*general);
    for (auto& [name, list] : SideLists()) {
        // The two secret lists are looked up with GetItemByID even when FromMO is set, so reading
        // never asks for such a section to be added.
        const bool secret = list == &SiteLogin || list == &SitePassword;
        TOptionsList* section =
            (FromMO && !secret) ? Options.AddItem2(name) : Options.GetItemByID(name);
        if (!section) continue;
        CopyLines(*section, *list);
    }
    TidyBracketedNames(*this);
    MapSecretFields(*this, false);
    // Deciphering has to follow the copy loop: until then the lists hold the stored, enciphered
    // text.
    DecipherValues(SiteLogin);
    DecipherValues(SitePassword);
}

// With KeepLastReceived the earlier LastReceived is set aside and put back after the read, because
// reading a stored form replaces it. Returns false when the file could not be read.
bool TProduct::LoadFromDATFile(const std::string& FileName, bool KeepLastReceived) {
    TMultiOptions kept;
    if (KeepLastReceived) kept.Assign(LastReceived);
    if (!ReadDATFile(FileName, "Unable to load a product info from: ", [&](TStream& f) {
            LoadFromStream(f);
            if (KeepLastReceived) LastReceived.Assign(kept);
        }))
        return false;
    SetProductUIN(*this, GetProductUIN(*this));
    return true;
}

// Empties the profile before the file is read, saving only the company and product UIN, so after a
// failed read nothing but these two is left. Returns the reader's code when it fails, 0 on success
// and 3 when an exception interrupts the copying, in which case the fields copied so far remain.
int32_t TProduct::ImportProductFromPADFields(const std::string& FileName, TStrings* NameSpaceList,
                                             bool KeepUIN, std::vector<std::string>* Notes,
                                             std::string* Error) {
    const std::string company = Items("Velocast/Company_UIN");
    const std::string product = Items("Velocast/Product_UIN");
    Clear();
    SetItems("Velocast/Company_UIN", company);
    SetItems("Velocast/Product_UIN", product);
    TOptionsList fields;
    // A caller that passes Error gets the reason there and the user sees no message; without Error
    // the reader tells the user.
    const int32_t rc =
        ReadPADFileFields(FileName, fields, NameSpaceList, Error != nullptr, Notes, Error);
    if (rc != XML_NOERROR) return rc;
    try {
        THashedStringList excluded;
        CollectSectionNames({"Company", "Company/Private", "Product/Private", "Runtime"}, excluded);
        VarilexData.Clear();
        // The version the file declares: its export declares it again.
        if (const std::string version = Trim(fields.Items(PADVersionKey)); !version.empty())
            SetItems(PADVersionKey, version);
        for (int i = 0; i < fields.Count(); ++i) {
            // Sections match in any letter case, as the company's do; the
            // profile keeps the standard's spelling, which the export writes.
            const std::string name = fields.Names(i);
            if (name.empty() || excluded.IndexOf(name) >= 0 || IsDroppedExtensionPath(name))
                continue;
            const std::string value = fields.GetValueByIndex(i);
            // The export enciphers the same fields, so an exported secret value comes back
            // readable here. This test precedes the Varilex one, so a secret field always goes to
            // the main list.
            if (IsSecretField(name))
                SetItems(name, DecipherOptionValue(value));
            else if (StartsWith(name, "Varilex/"))
                VarilexData.SetItems(name.substr(8), value);
            else
                SetItems(name, value);
        }
        // A filled WinXX category takes the place of Simtel_Category and is then emptied, so one
        // value is left to maintain. BuildPADExportFields does the same for profiles that still
        // hold both.
        const std::string winxx = Items("Simtel/Simtel_WinXX_Category");
        if (!winxx.empty()) {
            SetItems("Simtel/Simtel_Category", winxx);
            SetItems("Simtel/Simtel_WinXX_Category", "");
        }
        // A UIN that is already there is not replaced; a new one is made only when it is empty and
        // KeepUIN is false.
        if (!KeepUIN && Items("Velocast/Product_UIN").empty()) NewProductUIN();
        SetProductUIN(*this, GetProductUIN(*this));
        return 0;
    } catch (...) {
        return 3;
    }
}

namespace {

// One row for each optional section of a profile, passed to IsSectionSwitchedOff. Except and
// OffValues are lists split by bars. When a section counts as off, the export skips by Prefix
// alone, so the fields named in Except are left out with the rest.
struct TExtensionSwitch {
    const char* Prefix;
    const char* Except;
    const char* OffValues;
};

const TExtensionSwitch ProductExtensionSwitches[] = {
    {"Simtel/", "Simtel/Simtel_FORM|Simtel/SIMTEL_FORM_VER",
     "Select - Other Platform (blank)|Select - Category (blank)||"},
    {"Delphi/", "Delphi/FORM|Delphi/Type|Delphi/Source|Delphi/File_Location", "N|n|FALSE|false||"},
    {"NewsFeed/",
     "NewsFeed/NewsFeed_FORM|NewsFeed/NewsFeed_VERSION|NewsFeed/NewsFeed_URL|NewsFeed/"
     "NewsFeed_DESCRIPTION|NewsFeed/NewsFeed_Type|NewsFeed/NewsFeed_Purpose|NewsFeed/"
     "NewsFeed_Language",
     "||"},
    {"Press_Release/", "", "||"},
    {"OnlineShops/",
     "OnlineShops/OnlineShops_FORM|OnlineShops/OnlineShops_VERSION|OnlineShops/"
     "OnlineShops_URL|OnlineShops/OnlineShops_DESCRIPTION",
     "FALSE|false|OFF|off||"},
    {"Site/",
     "Site/Site_FORM|Site/Site_VERSION|Site/Site_URL|Site/Site_DESCRIPTION|Site/"
     "Site_Contact_First_Name|Site/Site_Contact_Last_Name|Site/Site_Contact_Email",
     "||"},
    {"Affiliates/",
     "Affiliates/Affiliates_FORM|Affiliates/Affiliates_FORM_VER|Affiliates/Affiliates_VERSION|"
     "Affiliates/Affiliates_URL",
     "||"},
    {"PADRING/", "PADRING/PADRING_FORM", "||"},
    {"RSS/", "RSS/RSS_FORM|RSS/RSS_DESCRIPTION|RSS/RSS_VERSION|RSS/RSS_URL|RSS/RSS_SCOPE", "||"},
    {"TPA/", "TPA/TPA_FORM", "||\xA0"},
    {"MSN/", "MSN/MSN_FORM", "||"},
};

}  // namespace

// Fills List with what a public PAD file may carry. The profile itself serves as work space: empty
// standard fields are padded, the lines are copied out, and the saved copy is put back at the end,
// also after an exception. A nil List gives false before anything is touched; after any other
// false, List may be partly filled.
bool TProduct::BuildPADExportFields(TOptionsList* List) {
    if (!List) return false;
    const std::string winxx = Items("Simtel/Simtel_WinXX_Category");
    if (!winxx.empty()) {
        SetItems("Simtel/Simtel_Category", winxx);
        SetItems("Simtel/Simtel_WinXX_Category", "");
    }
    // Taken after the Simtel move above, so that move stays in the profile, while the padding
    // below is undone by the Assign at the end.
    const TOptionsList kept(*this);
    bool result = true;
    try {
        THashedStringList excluded;
        CollectSectionNames({"Company", "Company/Private", "Product/Private", "Runtime"}, excluded);
        List->Clear();
        // The standard's elements are written even when empty; fields PAD
        // dropped long ago are written only when they hold a value.
        if (TOptionsList* defined = NameSpace ? NameSpace->GetItemByID("Product") : nullptr)
            for (int i = 0; i < defined->Count(); ++i) {
                const std::string name = defined->Names(i);
                // The single blank gives an empty element a value to carry into List; the writer
                // trims values, so the file gets an empty element. Without a NameSpace no padding
                // takes place.
                if (IsStandardPADPath(name) && Items(name).empty()) SetItems(name, " ");
            }
        // Collected once before the copy loop, so each section is judged a single time and not
        // again for every field.
        std::vector<std::string> off;
        for (const TExtensionSwitch& s : ProductExtensionSwitches)
            if (IsSectionSwitchedOff(*this, s.Prefix, s.Except, s.OffValues))
                off.push_back(s.Prefix);
        for (int i = 0; i < Count(); ++i) {
            const std::string name = Names(i);
            // The suite's own keys never go into a public file.
            if (name.empty() || excluded.IndexOf(name) >= 0 || StartsWithNoCase(name, "Runtime/") ||
                StartsWithNoCase(name, "Velocast/") || StartsWithNoCase(name, "Varilex/"))
                continue;
            bool skip = false;
            for (const std::string& prefix : off) skip = skip || name.rfind(prefix, 0) == 0;
            skip = skip || StartsWith(name, "Article/") || StartsWith(name, "SocialNetwork/") ||
                   StartsWith(name, "Video/") || name == "PADRING" ||
                   name == "Velocast/Program_Version_History" ||
                   StartsWith(name, "Program_Info/Program_Name_Alias_") ||
                   StartsWith(name, "Program_Info/Ignore_Program_Name_Alias_") ||
                   StartsWith(name, "Velocast/Program_Name_Aliases") ||
                   StartsWith(name, "Velocast/Ignore_Program_Name_Aliases") ||
                   (name == "Velocast/Additional_Categories" && Trim(GetValueByIndex(i)).empty());
            if (skip) continue;
            const std::string value = GetValueByIndex(i);
            // Keys go out in the standard's spelling whatever the profile uses, and secret values
            // leave only in enciphered form.
            List->SetItems(StandardPADSpelling(name),
                           IsSecretField(name) ? EncipherOptionValue(value) : value);
        }
        // The version of the file the profile came from, for the writer.
        if (const std::string version = Trim(Items(PADVersionKey)); !version.empty())
            List->SetItems(PADVersionKey, version);
        GroupProgramDescriptions(*List);
    } catch (...) {
        result = false;
    }
    // Stands outside the try block so that a failure half way cannot leave the padding blanks in
    // the profile.
    TOptionsList::Assign(kept);
    return result;
}

void TProduct::DetachFromList() {
    if (Owner) Owner->Remove(this);
}

// ---- Free routines --------------------------------------------------------------------

std::string GetProductUIN(const TOptionsList& Product) {
    return Product.Items("Velocast/Product_UIN");
}

void SetProductUIN(TOptionsList& Product, const std::string& UIN) {
    Product.SetItems("Velocast/Product_UIN", UIN);
}

namespace {
// Keeps ASCII letters, digits and underscores, turns blanks into underscores and stops at 15 kept
// characters: "My App 2.0" gives "My_App_20". Other bytes are dropped, so a name written wholly in
// Cyrillic letters gives an empty result, which callers must expect.
std::string FileNameStem(const std::string& Name) {
    std::string out;
    for (char c : Name) {
        if (c == ' ') c = '_';
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')
            out += c;
        if (out.size() == 15) break;
    }
    return out;
}
}  // namespace

std::string GetProductFileName(const TOptionsList& Product) {
    return FileNameStem(Product.Items("Program_Info/Program_Name"));
}

bool SaveProductToDatabase(TProduct& Product) {
    bool changed = false;
    return SaveProductToDatabaseEx(Product, changed);
}

// Hands the shared save routine what is particular to products: the UIN key, the generator, the
// sample UIN and the error text. Changed is reset first, so it is false when the save ends before
// the database call.
bool SaveProductToDatabaseEx(TProduct& Product, bool& Changed) {
    static const TRecordKind kind = {"Velocast/Product_UIN", GenerateProductUIN, SampleProductUIN,
                                     "Unable to save a Product profile to the database."};
    Changed = false;
    return SaveRecordToDatabase(
        Product, kind, [&](TProfileDatabase& db) { return db.SaveProductToDB(Product, Changed); },
        ProductList.get());
}

// Sorts a comma-separated list by the order of OSOrderText; unknown names follow at the end in
// byte order. "Foo,WinVista,Bar,WinXP" becomes "WinXP,WinVista,Bar,Foo": WinXP ranks 1, WinVista
// 7, the other two 1000000. Empty pieces vanish, and blanks around a comma stay part of the name,
// which then counts as unknown. If an exception occurs, Sorted keeps the unsorted text.
void SortOSList(const std::string& Text, std::string& Sorted) {
    Sorted = Text;
    try {
        std::vector<std::pair<int64_t, std::string>> items;
        const std::string order = OSOrderText;
        size_t start = 0;
        while (start <= Text.size()) {
            size_t comma = Text.find(',', start);
            // The last piece has no comma after it; taking the end of the text instead moves start
            // past the size and ends the loop.
            if (comma == std::string::npos) comma = Text.size();
            const std::string piece = Text.substr(start, comma - start);
            if (!piece.empty()) {
                const size_t at = order.find("|" + piece + "|");
                items.emplace_back(at == std::string::npos ? 1000000 : int64_t(at) + 1, piece);
            }
            start = comma + 1;
        }
        for (size_t j = 0; j < items.size(); ++j)
            for (size_t k = j + 1; k < items.size(); ++k) {
                const bool swap = items[k].first < items[j].first ||
                                  (items[k].first == 1000000 && items[j].first == 1000000 &&
                                   items[k].second < items[j].second);
                if (swap) std::swap(items[j], items[k]);
            }
        std::string out;
        for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i].second;
        Sorted = out;
    } catch (...) {}
}

// Moves all description lines to the end of the list as one block, English first, with the order
// inside each group unchanged. The lines A, German, English, B come out as A, B, English, German.
void GroupProgramDescriptions(TOptionsList& List) {
    const std::string prefix = "Program_Descriptions/";
    std::vector<std::string> english, others;
    for (int i = 0; i < List.Count(); ++i) {
        const std::string name = List.Names(i);
        if (!StartsWithNoCase(name, prefix)) continue;
        (StartsWithNoCase(name.substr(prefix.size()), "English/") ? english : others)
            .push_back(List.Get(i));
        // Stepping back after the deletion makes the loop visit the line that has just moved into
        // this place.
        List.Delete(i--);
    }
    for (const std::string& line : english) List.Add(line);
    for (const std::string& line : others) List.Add(line);
}

// ---- TProductList ---------------------------------------------------------------------

namespace {
// Searches by name or company and the short info read these fields from Index entries without
// loading the product. Taking a key out would leave them nothing to compare or show for products
// not yet loaded.
const char* const ProductIndexKeys[] = {"Velocast/Company_UIN", "Program_Info/Program_Name",
                                        "Program_Info/Program_Version",
                                        "Program_Descriptions/English/Char_Desc_80"};
}

TProductList::TProductList() : TProfileRecordList("Velocast/Product_UIN", ProductIndexKeys) {}

int TProductList::AddNew() {
    return TPersistObjList::AddNew();
}

std::unique_ptr<TPersistObj> TProductList::CreateItem() {
    return std::make_unique<TProduct>(this);
}

// The cast is unchecked and relies on the list holding products only, which CreateItem and
// AddProduct see to.
TProduct* TProductList::GetItem(int Position) const {
    return static_cast<TProduct*>(Record(Position));
}

// The list takes ownership. Owner is set again here so that DetachFromList reaches this list even
// if the product was made for another one; Product must not be null.
int TProductList::AddProduct(std::unique_ptr<TProduct> Product) {
    Product->Owner = this;
    return AddRecord(std::move(Product));
}

// May read from the database, so it can be slow on the first request for a UIN. The returned
// product belongs to the list; null means unknown, not loadable or an exception.
TProduct* TProductList::FindByUIN(const std::string& UIN) {
    try {
        if (TProfileRecord* loaded = FindLoadedRecord(UIN, true))
            return static_cast<TProduct*>(loaded);
        // Not loaded and not indexed: nothing to load (an import asks this
        // for every fresh UIN, so the answer comes without more scans).
        if (!Index.GetItemByID(UIN)) return nullptr;
        LoadProductToChache(UIN);
        return FindByUINExact(UIN);
    } catch (...) {
        return nullptr;
    }
}

// The first pass searches the loaded records and, failing that, loads through the Index; the
// second searches again and never loads, so a record that still does not match ends in null
// instead of an endless retry.
TProduct* TProductList::FindByUINExact(const std::string& UIN) {
    for (int pass = 0; pass < 2; ++pass) {
        if (TProfileRecord* loaded = FindLoadedRecord(UIN, false))
            return static_cast<TProduct*>(loaded);
        if (pass == 0 && (!Index.GetItemByID(UIN) || !LoadProductToChache(UIN))) return nullptr;
    }
    return nullptr;
}

// Compares normalized names, first of the loaded products, then of the Index entries. An empty
// CompanyUIN accepts any company; otherwise the UIN must match exactly, letter case included.
TProduct* TProductList::FindByName(const std::string& Name, const std::string& CompanyUIN) {
    try {
        // Names are UTF-8: they are decoded before folding, so names in
        // Cyrillic do not all fold to the same empty key.
        const auto keyOf = [](const std::string& n) { return NormalizeSearchKey(n, false); };
        const std::string key = keyOf(Name);
        // An index entry of a loaded UIN leads to the loaded product (the
        // first of that UIN without case), whose name this first pass has
        // already refused when it passed the company test: such entries are
        // passed over below, so a search does not read every index entry's
        // name again (an import of many files did that once per file).
        std::unordered_map<std::string, bool> refused;
        for (int i = 0; i < Count(); ++i) {
            TProduct* p = GetItem(i);
            // Only the first record of a UIN gets true in first.second, and only that one may mark
            // the UIN as refused below. Later records with the same UIN in another letter case are
            // still compared by name but leave the mark alone.
            const auto first = refused.try_emplace(LowerCase(RecordUIN(i)), false);
            if (!CompanyUIN.empty() && p->CachedItem("Velocast/Company_UIN") != CompanyUIN)
                continue;
            if (keyOf(p->CachedItem("Program_Info/Program_Name")) == key) return p;
            // Reached only when the company fitted and the name did not. A product turned down for
            // its company stays unmarked, so its Index entry, which may name another company, is
            // still examined.
            if (first.second) first.first->second = true;
        }
        for (int i = 0; i < Index.Count(); ++i) {
            TOptionsList* s = Index.Items(i);
            if (const auto it = refused.find(LowerCase(s->UIN()));
                it != refused.end() && it->second)
                continue;
            if (!CompanyUIN.empty() && s->Items("Velocast/Company_UIN") != CompanyUIN) continue;
            if (keyOf(s->Items("Program_Info/Program_Name")) != key) continue;
            TProduct* p = FindByUIN(s->UIN());
            // The name is tested once more on the product itself, since an Index entry can differ
            // from the profile it leads to; on a mismatch the search goes on.
            if (p && keyOf(p->Items("Program_Info/Program_Name")) == key) return p;
        }
    } catch (...) {}
    return nullptr;
}

// Needs an Index entry, because the company UIN for the database call comes from it. A product
// joins the list only after a complete load with code 0; otherwise it is discarded and the user is
// told the code, -1 when there is no database object. An exception gives false without that
// message.
bool TProductList::LoadProductToChache(const std::string& UIN) {
    if (FindLoadedRecord(UIN, true)) return true;
    TOptionsList* section = Index.GetItemByID(UIN);
    if (!section) return false;
    try {
        auto product = std::make_unique<TProduct>(this);
        const int32_t rc = DBClass ? DBClass->LoadProductFromDB(
                                         section->Items("Velocast/Company_UIN"), UIN, *product)
                                   : -1;
        if (rc == 0) {
            AddProduct(std::move(product));
            return true;
        }
        UIAskServerAvailable(
            TServerQuestion::Close,
            "Unable to load a product profile from the database. Error code: " + IntToStr(rc));
        return false;
    } catch (...) {
        return false;
    }
}

// The UINs are gathered before the first load, so a change to Index during loading cannot disturb
// the loop over it. Products that fail to load do not stop the others.
void TProductList::LoadAllProductsForCompanyToChache(const std::string& CompanyUIN) {
    std::vector<std::string> uins;
    for (int i = 0; i < Index.Count(); ++i)
        if (Index.Items(i)->Items("Velocast/Company_UIN") == CompanyUIN)
            uins.push_back(Index.Items(i)->UIN());
    for (const std::string& uin : uins) LoadProductToChache(uin);
}

// Answers from the Index alone and loads nothing. The company UIN is compared without regard to
// letter case here, unlike in FindByName.
void TProductList::ListCompanyProducts(const std::string& CompanyUIN, TStrings& List) {
    for (int i = 0; i < Index.Count(); ++i)
        if (SameText(Index.Items(i)->Items("Velocast/Company_UIN"), CompanyUIN))
            List.Add(Index.Items(i)->UIN());
}

// The result says whether the product is loaded, not whether it was found: for one known only to
// the Index the texts are filled and false is returned. Options comes from the Index entry even
// when the product is loaded.
bool TProductList::GetProductShortInfo(const std::string& UIN, std::u16string& Name,
                                       std::u16string& Version, std::u16string& Description,
                                       std::string& Options) {
    Name.clear();
    Version.clear();
    Description.clear();
    Options.clear();
    bool loaded = false;
    try {
        const TOptionsList* source = nullptr;
        for (int i = 0; i < Count(); ++i)
            if (SameText(GetProductUIN(*GetItem(i)), UIN)) source = GetItem(i);
        loaded = source != nullptr;
        TOptionsList* section = Index.GetItemByID(UIN);
        if (section) Options = section->Items("Options");
        if (!source) source = section;
        if (!source) return false;
        const std::string name = source->Items("Program_Info/Program_Name");
        // A product without a name is shown by its UIN, so a list never has a blank row for it.
        Name = UTF8ToWideString(name.empty() ? UIN : name);
        Version = UTF8ToWideString(source->Items("Program_Info/Program_Version"));
        Description = UTF8ToWideString(source->Items("Program_Descriptions/English/Char_Desc_80"));
    } catch (...) {}
    return loaded;
}

// Goes through the loaded products only and does not clear the Index first, so entries of products
// not loaded are kept.
void TProductList::RebuildIndex() {
    for (int i = 0; i < Count(); ++i) UpdateIndexEntry(GetProductUIN(*GetItem(i)));
}

// With a CompanyUIN only that company's entries are exchanged for those in Options; without one
// the whole Index is replaced. Loaded products are not touched. After false the Index may be
// partly updated.
bool TProductList::LoadFromDBList(TMultiOptions& Options, const std::string& CompanyUIN) {
    try {
        if (!CompanyUIN.empty()) {
            // The old entries go first, so products no longer in Options disappear from the Index;
            // counting down keeps the remaining positions valid.
            for (int i = Index.Count() - 1; i >= 0; --i)
                if (Index.Items(i)->Items("Velocast/Company_UIN") == CompanyUIN) Index.Delete(i);
            for (int i = 0; i < Options.Count(); ++i) {
                TOptionsList* src = Options.Items(i);
                Index.AddItem2(src->UIN())->Assign(*src);
            }
        } else {
            Index.Assign(Options);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Starts from nothing: loaded products and Index are both emptied, so pointers obtained earlier
// must not be used afterwards. With IndexOnly the files are merely indexed and no product is held
// in memory.
bool TProductList::ScanDATFolder(bool IndexOnly, TStrings* Exclusions) {
    Clear();
    Index.Clear();
    bool ok = true;
    for (const std::string& path : DATFiles(Exclusions)) {
        if (IndexOnly) {
            IndexDATFile(path);
            continue;
        }
        try {
            auto product = std::make_unique<TProduct>(this);
            product->LoadFromDATFile(path, false);
            AddProduct(std::move(product));
        } catch (...) {
            // An exception from one file turns the result to false, but the remaining files are
            // still read.
            ok = false;
        }
    }
    return ok;
}
