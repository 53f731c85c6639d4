#include "desktop/core/unitCompany.h"

#include <filesystem>

#include "base/unitExceptions.h"
#include "base/unitFileDataSection.h"
#include "base/unitStrUtils.h"
#include "base/unitXMLOptions.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitQXDBClass.h"

namespace fs = std::filesystem;

std::unique_ptr<TCompanyList> CompanyList;

namespace {

void CopyLines(const TOptionsList& From, TOptionsList& To) {
    To.Clear();
    for (int i = 0; i < From.Count(); ++i) To.Add(From.Get(i));
}

void MapSecretFields(TOptionsList& List, bool Encipher) {
    for (int i = List.Count() - 1; i >= 0; --i) {
        const std::string name = List.Names(i);
        if (!IsSecretField(name)) continue;
        const std::string value = List.GetValueByIndex(i);
        const std::string escaped =
            EncodeOptionValue(Encipher ? EncipherOptionValue(value) : DecipherOptionValue(value));
        if (escaped.empty())
            List.Delete(i);
        else
            List.Put(i, name + "=" + escaped);
    }
}

}  // namespace

TCompany::TCompany(TCompanyList* AOwner) : Owner(AOwner) {}

TCompany::~TCompany() = default;

void TCompany::Assign(const TStrings& Source) {
    TOptionsList::Assign(Source);
    auto* source = dynamic_cast<const TCompany*>(&Source);
    if (!source || source == this) return;
    CopyLines(source->Comments, Comments);
    CopyLines(source->SiteLogin, SiteLogin);
    CopyLines(source->SitePassword, SitePassword);
    CopyLines(source->SiteAccount, SiteAccount);
    CopyLines(source->SMTP, SMTP);
}

void TCompany::BuildStoredForm(TMultiOptions& Options) {
    TOptionsList* general = Options.AddItem2("General");
    for (int i = 0; i < Count(); ++i) general->Add(Get(i));
    MapSecretFields(*general, true);
    for (auto [name, list] :
         {std::pair{"Site Login", &SiteLogin}, std::pair{"Site Password", &SitePassword},
          std::pair{"Site Account", &SiteAccount}}) {
        TOptionsList* section = Options.AddItem2(name);
        try {
            DropEmptySiteEntries(*section, *list);
            EncipherValues(*section);
        } catch (const std::exception& e) {
            LogException(e);
        }
    }
    TOptionsList* comments = Options.AddItem2("Comments");
    for (int i = 0; i < Comments.Count(); ++i) comments->Add(Comments.Get(i));
    TOptionsList* smtp = Options.AddItem2("SMTP");
    for (int i = 0; i < SMTP.Count(); ++i) smtp->Add(SMTP.Get(i));
}

void TCompany::SaveToStream(TStream& Stream) {
    TMultiOptions stored;
    BuildStoredForm(stored);
    stored.SaveToStream(Stream);
}

void TCompany::SaveToMO(TMultiOptions& Options) {
    BuildStoredForm(Options);
}

void TCompany::ReadStoredForm(TMultiOptions& Options, bool FromMO) {
    Clear();
    for (TOptionsList* list : {&Comments, &SiteLogin, &SitePassword, &SiteAccount, &SMTP})
        list->Clear();
    LastReceived.Assign(Options);
    // The company keeps its own UIN and Index: only the lines are taken.
    if (TOptionsList* general =
            FromMO ? Options.AddItem2("General") : Options.GetItemByID("General"))
        for (int i = 0; i < general->Count(); ++i) Add(general->Get(i));
    for (auto [name, list] : {std::pair{"Comments", &Comments}, std::pair{"SMTP", &SMTP}})
        if (TOptionsList* s = FromMO ? Options.AddItem2(name) : Options.GetItemByID(name))
            CopyLines(*s, *list);
    for (auto [name, list] :
         {std::pair{"Site Login", &SiteLogin}, std::pair{"Site Password", &SitePassword},
          std::pair{"Site Account", &SiteAccount}})
        if (TOptionsList* s = Options.GetItemByID(name)) CopyLines(*s, *list);
    if (SMTP.Items("SMTP From").empty()) SMTP.SetItems("SMTP From", GetContactAddress());
    MapSecretFields(*this, false);
    DecipherValues(SiteLogin);
    DecipherValues(SitePassword);
    DecipherValues(SiteAccount);
}

void TCompany::LoadFromStream(TStream& Stream) {
    TMultiOptions stored;
    stored.LoadFromStream(Stream);
    ReadStoredForm(stored, false);
}

void TCompany::LoadFromMO(TMultiOptions& Options) {
    ReadStoredForm(Options, true);
}

bool TCompany::LoadFromDATFile(const std::string& FileName) {
    while (true) {
        const bool ok = RetryFileOperation(
            [&] {
                TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
                LoadFromStream(f);
            },
            nullptr);
        if (ok) break;
        if (UIShowCustom("Error", "Unable to load a company profile info from: " + FileName,
                         umkError, "Abort|Retry", "Abort", "") != "Retry")
            return false;
    }
    SetCompanyUIN(*this, GetCompanyUIN(*this));
    return true;
}

bool TCompany::SaveToDATFile(const std::string& FileName) {
    try {
        TStringStream text;
        SaveToStream(text);
        SaveFileAtomically(FileName, text.DataString(), 0600);
        return true;
    } catch (...) {
        return false;
    }
}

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

std::string GetCompanyFileName(const TOptionsList& Company) {
    std::string name = Company.Items("Company_Info/Company_Name");
    if (name.empty()) name = Company.Items("Company_Info/Contact_Info/Contact_Last_Name");
    TOptionsList stem;
    stem.SetItems("Program_Info/Program_Name", name);
    return GetProductFileName(stem);
}

bool SaveCompanyToDatabase(TCompany& Company) {
    bool changed = false;
    return SaveCompanyToDatabaseEx(Company, changed);
}

bool SaveCompanyToDatabaseEx(TCompany& Company, bool& Changed) {
    Changed = false;
    while (true) {
        if (GetCompanyUIN(Company).empty()) NewCompanyUIN(Company);
        if (GetCompanyUIN(Company) == SampleCompanyUIN) {
            UIShowError("Sorry! You cannot make any changes to sample profile.", "Close");
            return false;
        }
        int32_t rc = -1;
        try {
            if (DBClass) rc = DBClass->SaveCompanyToDB(Company, Changed);
        } catch (...) {
            rc = -1;
        }
        if (rc == 0) {
            if (CompanyList) CompanyList->UpdateIndexEntry(GetCompanyUIN(Company));
            return true;
        }
        Sleep(200);
        try {
            if (DBClass) DBClass->Reconnect();
        } catch (...) {}
        if (!UIAskServerAvailable(TServerQuestion::RetryAbort,
                                  "Unable to save a Company profile to the database."))
            return false;
    }
}

int32_t ImportCompanyFromPADFile(TCompany& Company, const std::string& FileName,
                                 TStrings* NameSpaceList, bool KeepUIN) {
    const std::string uin = GetCompanyUIN(Company);
    Company.Clear();
    SetCompanyUIN(Company, uin);
    TOptionsList fields;
    const TXMLError rc = XMLFileToOptions(FileName, &fields, NameSpaceList, false);
    if (rc != XML_NOERROR) return rc;
    try {
        if (TOptionsList* defined = NameSpace ? NameSpace->GetItemByID("Company") : nullptr)
            for (int i = 0; i < defined->Count(); ++i) {
                const std::string name = defined->Names(i);
                if (name.empty() || IsDroppedExtensionPath(name)) continue;
                const std::string value = fields.Items(name);
                Company.SetItems(name, IsSecretField(name) ? DecipherOptionValue(value) : value);
            }
        if (!KeepUIN && GetCompanyUIN(Company).empty()) NewCompanyUIN(Company);
        SetCompanyUIN(Company, GetCompanyUIN(Company));
        return 0;
    } catch (...) {
        return 3;
    }
}

namespace {
struct TCompanySwitch {
    const char* Prefix;
    const char* Except;
    const char* OffValues;
};
const TCompanySwitch CompanyExtensionSwitches[] = {
    {"ASP/", "ASP/ASP_FORM", "|n|N||"},
    {"OISV/", "OISV/OISV_FORM", "|n|N||"},
    {"ESC/", "ESC/ESC_FORM", "|n|N||"},
    {"PADmap/",
     "PADmap/PADmap_FORM|PADmap/PADmap_DESCRIPTION|PADmap/PADmap_VERSION|PADmap/PADmap_URL|PADmap/"
     "PADmap_SCOPE",
     "||"},
};
}  // namespace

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
            if (name.empty() || SameText(name.substr(0, 8), "Runtime/")) continue;
            bool skip = false;
            for (const std::string& prefix : off) skip = skip || name.rfind(prefix, 0) == 0;
            if (skip) continue;
            const std::string value = Company.Items(name);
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

void TCompanyList::SaveToStream(TStream&) {
    UIShowError("<<Disabled function>>", "Close");
}

void TCompanyList::LoadFromStream(TStream&) {
    UIShowError("<<Disabled function>>", "Close");
}

std::unique_ptr<TPersistObj> TCompanyList::CreateItem() {
    return std::make_unique<TCompany>(this);
}

TCompany* TCompanyList::GetItem(int Position) const {
    return static_cast<TCompany*>(Get(Position));
}

int TCompanyList::AddCompany(std::unique_ptr<TCompany> Company) {
    Company->Owner = this;
    const std::string uin = GetCompanyUIN(*Company);
    FItems.push_back(std::move(Company));
    UpdateIndexEntry(uin);
    return Count() - 1;
}

void TCompanyList::Remove(TCompany* Company) {
    for (int i = 0; i < Count(); ++i)
        if (Get(i) == Company) {
            Delete(i);
            return;
        }
}

bool TCompanyList::IsLoaded(const std::string& UIN) const {
    return FindLoaded(UIN) != nullptr;
}

TCompany* TCompanyList::FindLoaded(const std::string& UIN) const {
    for (int i = 0; i < Count(); ++i)
        if (GetCompanyUIN(*GetItem(i)) == UIN) return GetItem(i);
    return nullptr;
}

TCompany* TCompanyList::FindByUIN(const std::string& UIN) {
    try {
        for (int i = 0; i < Count(); ++i)
            if (SameText(GetCompanyUIN(*GetItem(i)), UIN)) return GetItem(i);
        LoadCompanyToChache(UIN);
        return FindLoaded(UIN);
    } catch (...) {
        return nullptr;
    }
}

bool TCompanyList::LoadCompanyToChache(const std::string& UIN) {
    if (IsLoaded(UIN)) return true;
    if (!Index.GetItemByID(UIN)) return false;
    try {
        auto company = std::make_unique<TCompany>(this);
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
        if (source) Name = UTF8ToWideString(source->Items("Company_Info/Company_Name"));
    } catch (...) {}
    return loaded;
}

void TCompanyList::FindUINByName(const std::string& Name, std::string& UIN) {
    UIN.clear();
    const std::string key = NormalizeSearchName(Name);
    const auto nameOf = [](const TOptionsList& c) {
        const std::string n = c.Items("Company_Info/Company_Name");
        return n.empty() ? c.Items("Company_Info/Contact_Info/Contact_Last_Name") : n;
    };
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

void TCompanyList::AddIndexEntry(const std::string& UIN, const std::string& Path,
                                 const TOptionsList& Source) {
    try {
        TOptionsList* s = Index.AddItem2(UIN);
        s->SetItems("Velocast/Path_To_DAT_File", Path);
        s->SetItems("Velocast/Company_UIN", Source.Items("Velocast/Company_UIN"));
        s->SetItems("Company_Info/Company_Name", Source.Items("Company_Info/Company_Name"));
    } catch (...) {}
}

void TCompanyList::UpdateIndexEntry(const std::string& UIN) {
    try {
        if (TCompany* c = FindLoaded(UIN)) {
            TOptionsList* s = Index.AddItem2(UIN);
            s->SetItems("Velocast/Company_UIN", c->Items("Velocast/Company_UIN"));
            s->SetItems("Company_Info/Company_Name", c->Items("Company_Info/Company_Name"));
        }
    } catch (...) {}
}

void TCompanyList::DeleteIndexEntry(const std::string& UIN) {
    try {
        for (int i = Index.Count() - 1; i >= 0; --i)
            if (SameText(Index.Items(i)->UIN(), UIN)) Index.Delete(i);
    } catch (...) {}
}

bool TCompanyList::LoadIndex(TMultiOptions& Options) {
    try {
        Index.Assign(Options);
        return true;
    } catch (...) {
        return false;
    }
}

bool TCompanyList::ScanDATFolder(TStrings* Exclusions) {
    Clear();
    Index.Clear();
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && SameText(it->path().extension().string(), ".dat"))
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const std::string path = Folder + file.filename().string();
        if (Exclusions && Exclusions->IndexOf(LowerCase(path)) >= 0) continue;
        try {
            std::string text;
            if (!ReadTextSection(path, "general", text)) continue;
            TOptionsList lines;
            lines.SetText(text);
            const std::string uin = lines.Items("Velocast/Company_UIN");
            if (uin.empty()) continue;
            const auto mtime = fs::last_write_time(path, ec);
            for (int i = Index.Count() - 1; i >= 0; --i) {
                TOptionsList* s = Index.Items(i);
                std::error_code e2;
                if (s->UIN() == uin &&
                    fs::last_write_time(s->Items("Velocast/Path_To_DAT_File"), e2) < mtime)
                    Index.Delete(i);
            }
            if (!Index.GetItemByID(uin)) AddIndexEntry(uin, path, lines);
        } catch (...) {}
    }
    return true;
}
