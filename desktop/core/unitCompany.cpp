/*
 * Converts a company profile between its field lines and its stored, PAD and export forms, and
 * keeps the loaded companies beside an index of the known ones. A profile's main fields are its
 * own lines, while five side lists travel with it as separate stored sections. Secret values are
 * changed on the way to the stored or exported form and changed back on reading, so code working
 * on a loaded company sees them plain. Lookups by UIN try the loaded companies first and go to the
 * database only for a UIN the index knows. The UIN field ties the profile, the index entry and the
 * database record together.
 */
#include "desktop/core/unitCompany.h"

#include "base/unitExceptions.h"
#include "base/unitStrUtils.h"
#include "base/unitXMLOptions.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitQXDBClass.h"

std::unique_ptr<TCompanyList> CompanyList;

TCompany::TCompany(TCompanyList* AOwner) : Owner(AOwner) {}

TCompany::~TCompany() = default;

// Sections and lists are paired by position, so the order here must match CompanySideSections.
// Swapping two entries in only one of the places would file one list's values under another's
// section.
std::array<TSideList, 5> TCompany::SideLists() {
    return ZipSideLists(CompanySideSections,
                        {&Comments, &SiteLogin, &SitePassword, &SiteAccount, &SMTP});
}

// The side lists are copied only when Source is itself a company; from any other string list just
// the main lines are taken and the side lists stay as they were. The const_cast is needed because
// SideLists is not const; the source is only read.
void TCompany::Assign(const TStrings& Source) {
    TOptionsList::Assign(Source);
    auto* source = dynamic_cast<const TCompany*>(&Source);
    if (!source || source == this) return;
    ForEachSidePair(SideLists(), const_cast<TCompany*>(source)->SideLists(),
                    [](TOptionsList& to, TOptionsList& from) { CopyLines(from, to); });
}

void TCompany::BuildStoredForm(TMultiOptions& Options) {
    TOptionsList* general = Options.AddItem2("General");
    AppendLines(*this, *general);
    // Works on the copy in General, not on the company, so saving leaves the values in memory as
    // they were.
    MapSecretFields(*general, true);
    StoreSiteSections(Options, {{"Site Login", &SiteLogin},
                                {"Site Password", &SitePassword},
                                {"Site Account", &SiteAccount}});
    AppendLines(Comments, *Options.AddItem2("Comments"));
    AppendLines(SMTP, *Options.AddItem2("SMTP"));
}

void TCompany::ReadStoredForm(TMultiOptions& Options, bool FromMO) {
    Clear();
    for (auto& side : SideLists()) side.second->Clear();
    // Taken before the AddItem2 calls and the deciphering below, so LastReceived holds the
    // sections as they arrived.
    LastReceived.Assign(Options);
    // The company keeps its own UIN and Index: only the lines are taken.
    if (TOptionsList* general =
            FromMO ? Options.AddItem2("General") : Options.GetItemByID("General"))
        AppendLines(*general, *this);
    for (auto [name, list] : {std::pair{"Comments", &Comments}, std::pair{"SMTP", &SMTP}})
        if (TOptionsList* s = FromMO ? Options.AddItem2(name) : Options.GetItemByID(name))
            CopyLines(*s, *list);
    for (auto [name, list] :
         {std::pair{"Site Login", &SiteLogin}, std::pair{"Site Password", &SitePassword},
          std::pair{"Site Account", &SiteAccount}})
        if (TOptionsList* s = Options.GetItemByID(name)) CopyLines(*s, *list);
    // Must follow the reading of General, because the default sender is built from the contact
    // fields there. A stored sender is kept.
    if (SMTP.Items("SMTP From").empty()) SMTP.SetItems("SMTP From", GetContactAddress());
    MapSecretFields(*this, false);
    DecipherValues(SiteLogin);
    DecipherValues(SitePassword);
    DecipherValues(SiteAccount);
}

bool TCompany::LoadFromDATFile(const std::string& FileName) {
    if (!ReadDATFile(FileName, "Unable to load a company profile info from: ", [this](TStream& f) {
            LoadFromStream(f);
        }))
        return false;
    SetCompanyUIN(*this, GetCompanyUIN(*this));
    return true;
}

// The parts are joined with single spaces and an absent name leaves no stray one: first name "Ann"
// and last name "Lee, Jr." give "Ann Lee Jr. <address>", and with no names the result is just
// "<address>".
std::string TCompany::GetContactAddress() const {
    const std::string email = Items("Company_Info/Contact_Info/Contact_Email");
    if (email.empty()) return std::string();
    // Names stay UTF-8; only the form "First Last <address>" matters.
    std::string text = Trim(Items("Company_Info/Contact_Info/Contact_First_Name"));
    const std::string last = Trim(Items("Company_Info/Contact_Info/Contact_Last_Name"));
    if (!last.empty()) text += (text.empty() ? "" : " ") + last;
    if (!text.empty()) text += " ";
    const int at = IndexOfName("Company_Info/Contact_Info/Contact_Email");
    text += "<" + ValueFromIndex(at) + ">";
    std::string out;
    for (char c : text)
        if (c != ',') out += c;
    return out;
}

void TCompany::DetachFromList() {
    if (Owner) Owner->Remove(this);
}

// ---- Free routines --------------------------------------------------------------------

std::string GetCompanyUIN(const TOptionsList& Company) {
    return Company.Items("Velocast/Company_UIN");
}

void SetCompanyUIN(TOptionsList& Company, const std::string& UIN) {
    Company.SetItems("Velocast/Company_UIN", UIN);
}

std::string NewCompanyUIN(TOptionsList& Company) {
    const std::string uin = GenerateCompanyUIN();
    SetCompanyUIN(Company, uin);
    return uin;
}

// Puts the name into a temporary list as a program name, so company files follow the same naming
// rules as product files. The contact's last name stands in only when the company name is empty; a
// name of spaces is still used.
std::string GetCompanyFileName(const TOptionsList& Company) {
    std::string name = Company.Items("Company_Info/Company_Name");
    if (name.empty()) name = Company.Items("Company_Info/Contact_Info/Contact_Last_Name");
    TOptionsList stem;
    stem.SetItems("Program_Info/Program_Name", name);
    return GetProductFileName(stem);
}

std::string CompanyShownName(const std::string& Name, const std::string& UIN) {
    return Trim(Name).empty() ? UIN : Name;
}

std::string CompanyShownName(const TOptionsList& Company) {
    return CompanyShownName(Company.Items("Company_Info/Company_Name"), GetCompanyUIN(Company));
}

bool SaveCompanyToDatabase(TCompany& Company) {
    bool changed = false;
    return SaveCompanyToDatabaseEx(Company, changed);
}

bool SaveCompanyToDatabaseEx(TCompany& Company, bool& Changed) {
    static const TRecordKind kind = {"Velocast/Company_UIN", GenerateCompanyUIN, SampleCompanyUIN,
                                     "Unable to save a Company profile to the database."};
    // Cleared first, so the caller reads false if the save ends before the database call sets it.
    Changed = false;
    return SaveRecordToDatabase(
        Company, kind, [&](TProfileDatabase& db) { return db.SaveCompanyToDB(Company, Changed); },
        CompanyList.get());
}

int32_t ImportCompanyFromPADFile(TCompany& Company, const std::string& FileName,
                                 TStrings* NameSpaceList, bool KeepUIN,
                                 std::vector<std::string>* Notes, std::string* Error) {
    // The UIN is saved across Clear. Everything else in the main lines is gone before the file is
    // read, so a failed import leaves the company with little more than its UIN.
    const std::string uin = GetCompanyUIN(Company);
    Company.Clear();
    SetCompanyUIN(Company, uin);
    TOptionsList fields;
    const int32_t rc =
        ReadPADFileFields(FileName, fields, NameSpaceList, Error != nullptr, Notes, Error);
    if (rc != XML_NOERROR) return rc;
    try {
        // Only fields defined in the Company section are taken. Without that section nothing is
        // copied, yet the import still returns 0.
        if (TOptionsList* defined = NameSpace ? NameSpace->GetItemByID("Company") : nullptr)
            for (int i = 0; i < defined->Count(); ++i) {
                const std::string name = defined->Names(i);
                if (name.empty() || IsDroppedExtensionPath(name)) continue;
                const std::string value = fields.Items(name);
                Company.SetItems(name, IsSecretField(name) ? DecipherOptionValue(value) : value);
            }
        // KeepUIN only prevents a new UIN from being made for a company that has none; an existing
        // UIN is not replaced here even when KeepUIN is false.
        if (!KeepUIN && GetCompanyUIN(Company).empty()) NewCompanyUIN(Company);
        SetCompanyUIN(Company, GetCompanyUIN(Company));
        return 0;
    } catch (...) {
        return 3;
    }
}

namespace {
// One optional block of extension fields. Except lists field names separated by bars and is passed
// to the switched-off test only: once a block is off, the export drops every field starting with
// Prefix, those in Except included.
struct TCompanySwitch {
    const char* Prefix;
    const char* Except;
    const char* OffValues;
};
const TCompanySwitch CompanyExtensionSwitches[] = {
    // A non-member's ASP block stays: the standard requires ASP_Member ("N").
    {"ASP/", "ASP/ASP_FORM", "||"},
    {"OISV/", "OISV/OISV_FORM", "|n|N||"},
    {"ESC/", "ESC/ESC_FORM", "|n|N||"},
    {"PADmap/",
     "PADmap/PADmap_FORM|PADmap/PADmap_DESCRIPTION|PADmap/PADmap_VERSION|PADmap/PADmap_URL|PADmap/"
     "PADmap_SCOPE",
     "||"},
};
}  // namespace

// Returns false for a missing List or on an exception, in which case List may be partly filled.
bool BuildCompanyPADExportFields(TCompany& Company, TOptionsList* List) {
    if (!List) return false;
    try {
        List->Clear();
        std::vector<std::string> off;
        for (const TCompanySwitch& s : CompanyExtensionSwitches)
            if (IsSectionSwitchedOff(Company, s.Prefix, s.Except, s.OffValues))
                off.push_back(s.Prefix);
        TOptionsList* defined = NameSpace ? NameSpace->GetItemByID("Company") : nullptr;
        for (int i = 0; defined && i < defined->Count(); ++i) {
            const std::string name = defined->Names(i);
            // "Runtime/" is 8 characters long, so the first 8 of the name are compared; a shorter
            // name simply does not match.
            if (name.empty() || SameText(name.substr(0, 8), "Runtime/")) continue;
            bool skip = false;
            // Searching back from position 0 tests only the start of the name: "ASP/ASP_FORM"
            // matches "ASP/", but a name with "ASP/" further on does not.
            for (const std::string& prefix : off) skip = skip || name.rfind(prefix, 0) == 0;
            if (skip) continue;
            const std::string value = Company.Items(name);
            // An empty field is exported as one space rather than left out, and it is not
            // enciphered even when the field is secret.
            if (value.empty())
                List->SetItems(name, " ");
            else
                List->SetItems(name, IsSecretField(name) ? EncipherOptionValue(value) : value);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// ---- TCompanyList ---------------------------------------------------------------------

namespace {
// The index lookups by name below read the company name from index entries, so that key has to
// stay here.
const char* const CompanyIndexKeys[] = {"Velocast/Company_UIN", "Company_Info/Company_Name"};
}

TCompanyList::TCompanyList() : TProfileRecordList("Velocast/Company_UIN", CompanyIndexKeys) {}

std::unique_ptr<TPersistObj> TCompanyList::CreateItem() {
    return std::make_unique<TCompany>(this);
}

// The cast is not checked at run time; it relies on the list holding nothing but TCompany objects,
// as CreateItem and AddCompany provide.
TCompany* TCompanyList::GetItem(int Position) const {
    return static_cast<TCompany*>(Record(Position));
}

int TCompanyList::AddCompany(std::unique_ptr<TCompany> Company) {
    // Set before the record is added, since the company may have been created with no owner, and
    // DetachFromList does nothing without one.
    Company->Owner = this;
    return AddRecord(std::move(Company));
}

TCompany* TCompanyList::FindLoaded(const std::string& UIN) const {
    return static_cast<TCompany*>(FindLoadedRecord(UIN, false));
}

TCompany* TCompanyList::FindByUIN(const std::string& UIN) {
    try {
        if (TProfileRecord* loaded = FindLoadedRecord(UIN, true))
            return static_cast<TCompany*>(loaded);
        // The result can be ignored: after a failed load the second lookup finds nothing and
        // returns null.
        LoadCompanyToChache(UIN);
        return FindLoaded(UIN);
    } catch (...) {
        return nullptr;
    }
}

bool TCompanyList::LoadCompanyToChache(const std::string& UIN) {
    if (IsLoaded(UIN)) return true;
    // A UIN the index does not know fails without a message; only a failed database load is
    // reported to the user.
    if (!Index.GetItemByID(UIN)) return false;
    try {
        auto company = std::make_unique<TCompany>(this);
        // A missing database object counts as error -1 and is reported like any other load error.
        const int32_t rc = DBClass ? DBClass->LoadCompanyFromDB(UIN, *company) : -1;
        if (rc == 0) {
            AddCompany(std::move(company));
            return true;
        }
        UIAskServerAvailable(
            TServerQuestion::Close,
            "Unable to load a company profile from the database. Error code: " + IntToStr(rc));
        return false;
    } catch (...) {
        return false;
    }
}

// The result says whether the company is loaded, not whether a name was found: a company known
// only to the index gives its name and false. An unknown UIN leaves Name empty, and Second is
// always returned empty.
bool TCompanyList::GetCompanyShortInfo(const std::string& UIN, std::u16string& Name,
                                       std::u16string& Second) {
    Name.clear();
    Second.clear();
    bool loaded = false;
    try {
        const TOptionsList* source = nullptr;
        for (int i = 0; i < Count(); ++i)
            if (SameText(GetCompanyUIN(*GetItem(i)), UIN)) source = GetItem(i);
        loaded = source != nullptr;
        if (!source) source = Index.GetItemByID(UIN);
        if (source)
            Name =
                UTF8ToWideString(CompanyShownName(source->Items("Company_Info/Company_Name"), UIN));
    } catch (...) {}
    return loaded;
}

void TCompanyList::FindUINByName(const std::string& Name, std::string& UIN) {
    UIN.clear();
    const std::string key = NormalizeSearchName(Name);
    // A name with no key (blank, only punctuation, or wholly in a script the
    // key leaves out) cannot tell one company from another: every nameless
    // company has that key too.
    if (key.empty()) return;
    const auto nameOf = [](const TOptionsList& c) {
        const std::string n = c.Items("Company_Info/Company_Name");
        return n.empty() ? c.Items("Company_Info/Contact_Info/Contact_Last_Name") : n;
    };
    // Loaded companies are searched before the index, so a name edited in memory is matched ahead
    // of an index entry.
    for (int i = 0; i < Count(); ++i)
        if (NormalizeSearchName(nameOf(*GetItem(i))) == key) {
            UIN = GetCompanyUIN(*GetItem(i));
            return;
        }
    for (int i = 0; i < Index.Count(); ++i)
        if (NormalizeSearchName(nameOf(*Index.Items(i))) == key) {
            UIN = Index.Items(i)->UIN();
            return;
        }
}

bool TCompanyList::LoadIndex(TMultiOptions& Options) {
    try {
        Index.Assign(Options);
        return true;
    } catch (...) {
        return false;
    }
}

// Rebuilds the index from the DAT files, dropping the loaded companies as well. Returns true even
// when no file was found.
bool TCompanyList::ScanDATFolder(TStrings* Exclusions) {
    Clear();
    Index.Clear();
    for (const std::string& path : DATFiles(Exclusions)) IndexDATFile(path);
    return true;
}
