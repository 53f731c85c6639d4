#include "desktop/core/unitPADXML.h"

#include <memory>

#include "base/unitLog.h"
#include "base/unitStrUtils.h"
#include "base/unitXMLOptions.h"
#include "desktop/core/unitGlobals.h"
#include "platform/rtl/CodePage.h"

namespace {

constexpr std::pair<const char*, const char*> DerivedFields[] = {
    {"Program_Info/File_Info/File_Size_Bytes", "Program_Info/File_Info/File_Size_K"},
    {"Program_Info/File_Info/File_Size_MB", "Program_Info/File_Info/File_Size_K"},
    {"Company_Info/Support_Info/Sales_Email", "Company_Info/Contact_Info/Contact_Email"},
    {"Company_Info/Support_Info/Support_Email", "Company_Info/Contact_Info/Contact_Email"},
    {"Company_Info/Support_Info/General_Email", "Company_Info/Contact_Info/Contact_Email"},
    {"Company_Info/Contact_Info/Author_Email", "Company_Info/Contact_Info/Contact_Email"},
    {"NewsFeed/NewsFeed_Author_Email", "Company_Info/Contact_Info/Contact_Email"},
    {"Site/Site_Contact_Email", "Company_Info/Contact_Info/Contact_Email"},
    {"Company_Info/Contact_Info/Author_First_Name", "Company_Info/Contact_Info/Contact_First_Name"},
    {"NewsFeed/NewsFeed_Author_First_Name", "Company_Info/Contact_Info/Contact_First_Name"},
    {"Site/Site_Contact_First_Name", "Company_Info/Contact_Info/Contact_First_Name"},
    {"Company_Info/Contact_Info/Author_Last_Name", "Company_Info/Contact_Info/Contact_Last_Name"},
    {"NewsFeed/NewsFeed_Author_Last_Name", "Company_Info/Contact_Info/Contact_Last_Name"},
    {"Site/Site_Contact_Last_Name", "Company_Info/Contact_Info/Contact_Last_Name"},
    {"Company_Info/Support_Info/Sales_Phone", "Company_Info/Support_Info/General_Phone"},
    {"Company_Info/Support_Info/Support_Phone", "Company_Info/Support_Info/General_Phone"},
    {"Company_Info/Support_Info/Fax_Phone", "Company_Info/Support_Info/General_Phone"},
    {"Program_Info/Program_Release_Month", "Program_Info/<Program_Release_Date>"},
    {"Program_Info/Program_Release_Day", "Program_Info/<Program_Release_Date>"},
    {"Program_Info/Program_Release_Year", "Program_Info/<Program_Release_Date>"},
    {"Program_Info/Expire_Info/Expire_Month", "Program_Info/Expire_Info/<Program_Expire_Date>"},
    {"Program_Info/Expire_Info/Expire_Day", "Program_Info/Expire_Info/<Program_Expire_Date>"},
    {"Program_Info/Expire_Info/Expire_Year", "Program_Info/Expire_Info/<Program_Expire_Date>"},
};

constexpr const char* ExtensionFormKeys[] = {
    "ASP/ASP_FORM",
    "OISV/OISV_FORM",
    "ESC/ESC_FORM",
    "Simtel/Simtel_FORM",
    "Simtel/SIMTEL_FORM_VER",
    "Delphi/FORM",
    "Affiliates/Affiliates_FORM",
    "Affiliates/Affiliates_FORM_VER",
    "Affiliates/Affiliates_VERSION",
    "Affiliates/Affiliates_URL",
    "NewsFeed/NewsFeed_FORM",
    "NewsFeed/NewsFeed_VERSION",
    "NewsFeed/NewsFeed_URL",
    "NewsFeed/NewsFeed_DESCRIPTION",
    "OnlineShops/OnlineShops_FORM",
    "OnlineShops/OnlineShops_VERSION",
    "OnlineShops/OnlineShops_URL",
    "OnlineShops/OnlineShops_DESCRIPTION",
    "PADRING/PADRING_FORM",
    "Article/Article_FORM",
    "Article/Article_VERSION",
    "Site/Site_FORM",
    "Site/Site_VERSION",
    "Site/Site_URL",
    "Site/Site_DESCRIPTION",
    "SocialNetwork/SocialNetwork_FORM",
    "SocialNetwork/SocialNetwork_VERSION",
    "SocialNetwork/SocialNetwork_URL",
    "SocialNetwork/SocialNetwork_DESCRIPTION",
};

}  // namespace

void OptionsToPADXMLFile(const std::string& FileName, TOptionsList* Fields, TOptionsList* Extra) {
    std::unique_ptr<TXMLDocument> doc = TXMLDocument::Create("XML_DIZ_INFO");
    if (!doc) throw Exception("The XML document could not be created");
    TXMLDocument& d = *doc;
    SetXMLValueByPath(d, "MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION", "3.11");
    SetXMLValueByPath(d, "MASTER_PAD_VERSION_INFO/MASTER_PAD_EDITOR", AppName + " 2.0." + AppBuild);
    SetXMLValueByPath(d, "MASTER_PAD_VERSION_INFO/MASTER_PAD_EDITOR_URL", PADEditorURL);
    SetXMLValueByPath(
        d, "MASTER_PAD_VERSION_INFO/MASTER_PAD_INFO",
        std::string("Portable Application Description, or PAD for short, is a data set "
                    "that is used by shareware authors to disseminate information to "
                    "anyone interested in their software products. To find out more go "
                    "to ") +
            PADSpecificationURL);
    for (int i = 0; Fields && i < Fields->Count(); ++i) {
        // A line without a name would address the root element itself.
        if (Fields->Names(i).empty()) continue;
        SetXMLValueByPath(d, Fields->Names(i), Trim(Fields->GetValueByIndex(i)));
    }
    for (int i = 0; Extra && i < Extra->Count(); ++i) {
        try {
            if (!Extra->Names(i).empty())
                SetXMLValueByPath(d, Extra->Names(i), Trim(Extra->GetValueByIndex(i)));
        } catch (...) {}
    }
    SaveFileAtomically(FileName, d.SaveToString());
}

std::string SafeFileNamePart(const std::string& Name) {
    std::string out = Name;
    for (char& c : out)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32 || c == 127) c = '_';
    for (size_t p = out.find(".."); p != std::string::npos; p = out.find("..", p))
        out.replace(p, 2, "__");
    return out;
}

std::string MakePADFileName(const std::string& Name) {
    // Names are UTF-8; the transliteration table is the Cyrillic code page's.
    const std::string t = TransliterateCyrillic(ConvertCodePage(Name, CP_UTF8, 1251));
    std::string head = t.substr(0, std::min<size_t>(8, t.size()));
    for (char& c : head)
        if (c == ' ') c = '_';
    return SafeFileNamePart(head) + "_pad.xml";
}

bool ProcessProfileFieldsInheritance(TOptionsList* Company, TOptionsList* Product) {
    bool changed = false;
    const auto put = [&](TOptionsList* list, const std::string& key, const std::string& value) {
        if (list->Items(key) != value) {
            list->SetItems(key, value);
            changed = true;
        }
    };
    try {
        if (Product) {
            const std::string k = Trim(Product->Items("Program_Info/File_Info/File_Size_K"));
            const int64_t kilobytes = k.empty() ? -1 : StrToInt64Def(k, -1);
            if (kilobytes < 0) {
                put(Product, "Program_Info/File_Info/File_Size_Bytes", "");
                put(Product, "Program_Info/File_Info/File_Size_K", "");
                put(Product, "Program_Info/File_Info/File_Size_MB", "");
            } else {
                // 64-bit: a size past 2 GiB must not wrap.
                const std::string bytesText =
                    Product->Items("Program_Info/File_Info/File_Size_Bytes");
                const int64_t bytes = bytesText.empty() ? -1 : StrToInt64(bytesText);
                const int64_t expected = kilobytes * 1024;
                const int64_t diff = bytes > expected ? bytes - expected : expected - bytes;
                if (diff > 1023)
                    put(Product, "Program_Info/File_Info/File_Size_Bytes", IntToStr(expected));
                const TFormatSettings saved = FormatSettings;
                FormatSettings.DecimalSeparator = '.';
                const std::string mb = FormatFloat("0.00", double(kilobytes) / 1024.0);
                FormatSettings = saved;
                put(Product, "Program_Info/File_Info/File_Size_MB", mb);
            }
        }
        if (Company) {
            const std::string e = Company->Items("Company_Info/Contact_Info/Contact_Email");
            for (const char* key : {"Company_Info/Support_Info/Sales_Email",
                                    "Company_Info/Support_Info/Support_Email",
                                    "Company_Info/Support_Info/General_Email"})
                put(Company, key, e);
            if (Product) {
                const std::string f =
                    Company->Items("Company_Info/Contact_Info/Contact_First_Name");
                const std::string l = Company->Items("Company_Info/Contact_Info/Contact_Last_Name");
                for (const char* key :
                     {"Company_Info/Contact_Info/Author_Email", "NewsFeed/NewsFeed_Author_Email",
                      "Site/Site_Contact_Email"})
                    put(Product, key, e);
                for (const char* key :
                     {"Company_Info/Contact_Info/Author_First_Name",
                      "NewsFeed/NewsFeed_Author_First_Name", "Site/Site_Contact_First_Name"})
                    put(Product, key, f);
                for (const char* key :
                     {"Company_Info/Contact_Info/Author_Last_Name",
                      "NewsFeed/NewsFeed_Author_Last_Name", "Site/Site_Contact_Last_Name"})
                    put(Product, key, l);
            }
            const std::string p = Company->Items("Company_Info/Support_Info/General_Phone");
            for (const char* key :
                 {"Company_Info/Support_Info/Sales_Phone",
                  "Company_Info/Support_Info/Support_Phone", "Company_Info/Support_Info/Fax_Phone"})
                put(Company, key, p);
        }
    } catch (const std::exception& ex) {
        WriteToDefaultLog(std::string("Exception at ProcessProfileFieldsInheritance: ") +
                          ex.what());
    }
    return changed;
}

std::string GetInheritedFieldPath(const std::string& Path) {
    for (const auto& [derived, source] : DerivedFields)
        if (Path == derived) return source;
    return Path;
}

bool IsExtensionFormKey(const std::string& Key) {
    for (const char* key : ExtensionFormKeys)
        if (Key == key) return true;
    return false;
}
