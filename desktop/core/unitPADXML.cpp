#include "desktop/core/unitPADXML.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "base/unitLog.h"
#include "base/unitPADLayout.h"
#include "base/unitStrUtils.h"
#include "base/unitXMLOptions.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitPADSpellings.h"
#include "platform/rtl/CodePage.h"

namespace {

// Key with each segment below the standard's elements spelled as the file
// spells it (Written), numbered as Key is: the records of an element the
// file writes in several letter cases keep their own spellings, and an
// export writes each as the file did.
std::string FileSpellingOutsideTheStandard(const std::string& Key, const std::string& Written) {
    if (Key == Written) return Key;
    const std::vector<std::string> keySegs = SplitFields(Key, '/');
    const std::vector<std::string> writtenSegs = SplitFields(Written, '/');
    if (keySegs.size() != writtenSegs.size()) return Key;
    const auto name = [](const std::string& Seg) { return Seg.substr(0, Seg.find('[')); };
    std::string out, standard;
    bool outside = false;
    for (size_t i = 0; i < keySegs.size(); ++i) {
        standard += (i ? "/" : "") + name(keySegs[i]);
        outside = outside || PADElementKind(standard) == TXMLElementKind::Unknown;
        std::string seg = keySegs[i];
        if (outside && SameText(name(writtenSegs[i]), name(seg)))
            seg = name(writtenSegs[i]) + seg.substr(name(seg).size());
        out += (i ? "/" : "") + seg;
    }
    return out;
}

// The standard's elements, in its order (an exported file follows it).
const std::span<const char* const> StandardPaths = PADStandardPaths();

// The elements that PAD 3.11 does not have: a value in one of them makes
// the file a PAD 4.0 file. The press release and news feed blocks are not
// among them: 3.11 files carry them as extensions.
constexpr const char* FourOnlyPaths[] = {
    "MASTER_PAD_VERSION_INFO/CERTIFIED",
    "MASTER_PAD_VERSION_INFO/CERTIFICATE_ID",
    "MASTER_PAD_VERSION_INFO/CERTIFICATE_LICENSE",
    "Company_Info/PublisherID",
    "Company_Info/GooglePlusPage",
    "Company_Info/LinkedinPage",
    "Company_Info/TwitterCompanyPage",
    "Company_Info/FacebookCompanyPage",
    "Company_Info/CompanyStorePage",
    "Program_Info/AppID",
    "Program_Info/FacebookProductPage",
    "Program_Info/GooglePlusProductPage",
    "Web_Info/Application_URLs/Video_Link_1_URL",
    "Web_Info/Application_URLs/Video_Link_2_URL",
};

int StandardIndex(const std::string& Path) {
    for (size_t i = 0; i < std::size(StandardPaths); ++i)
        if (SameText(Path, StandardPaths[i])) return static_cast<int>(i);
    return -1;
}

// Where a line goes in the written file: its section in the standard's
// order (unknown sections after the standard's, in the order met), then its
// language for descriptions (English first), then its field in the
// standard's order (unknown fields last), then the order it was given in.
class TPADOrder {
public:
    std::tuple<int, int, int> Rank(const std::string& Path) {
        const std::vector<std::string> segs = SplitFields(Path, '/');
        int section = -1;
        for (size_t i = 0; i < std::size(StandardPaths) && section < 0; ++i)
            if (SameText(SplitFields(StandardPaths[i], '/')[0], segs[0]))
                section = static_cast<int>(i);
        if (section < 0) section = 1000 + Seen(FSections, segs[0]);
        int language = 0;
        std::string standardPath = Path;
        if (segs.size() == 3 && SameText(segs[0], "Program_Descriptions")) {
            language = SameText(segs[1], "English") ? 0 : 1 + Seen(FLanguages, segs[1]);
            standardPath = "Program_Descriptions/English/" + segs[2];
        }
        const int field = StandardIndex(standardPath);
        return {section, language, field < 0 ? 1000 : field};
    }

private:
    static int Seen(std::vector<std::string>& List, const std::string& Name) {
        for (size_t i = 0; i < List.size(); ++i)
            if (SameText(List[i], Name)) return static_cast<int>(i);
        List.push_back(Name);
        return static_cast<int>(List.size()) - 1;
    }
    std::vector<std::string> FSections, FLanguages;
};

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

bool IsStandardPADPath(const std::string& Path) {
    return StandardIndex(Path) >= 0;
}

bool IsFourOnlyPath(const std::string& Path) {
    for (const char* path : FourOnlyPaths)
        if (SameText(Path, path)) return true;
    return false;
}

namespace {

bool IsFourOrLater(const std::string& Version) {
    return !Version.empty() && Version[0] >= '4' && Version[0] <= '9';
}

// The values a 4.0 file states even when the profile holds none: the
// repository that certified files is gone, so a file is not certified; a
// publisher that says nothing is no ASP member.
constexpr std::pair<const char*, const char*> FourDefaults[] = {
    {"MASTER_PAD_VERSION_INFO/CERTIFIED", "N"},
    {"ASP/ASP_Member", "N"},
};

}  // namespace

std::string DeclaredPADVersion(TOptionsList* Fields, TOptionsList* Extra) {
    std::string declared;
    bool needsFour = false;
    for (TOptionsList* list : {Fields, Extra})
        for (int i = 0; list && i < list->Count(); ++i) {
            const std::string name = list->Names(i);
            const std::string value = Trim(list->GetValueByIndex(i));
            if (SameText(name, PADVersionKey) && !value.empty()) declared = value;
            if (IsFourOnlyPath(name) && !value.empty()) needsFour = true;
        }
    if (declared.empty()) return needsFour ? "4.0" : "3.11";
    return needsFour && !IsFourOrLater(declared) ? "4.0" : declared;
}

namespace {

// A numbered second value of an element the standard has once
// ("Program_Info/Program_Name[2]"): no PAD file holds it.
bool IsRepeatedStandardValue(const std::string& Path) {
    const size_t open = Path.rfind('[');
    if (open == std::string::npos || Path.back() != ']' ||
        Path.find('/', open) != std::string::npos)
        return false;
    return PADElementKind(Path.substr(0, open)) == TXMLElementKind::Value;
}

// The import's note for an attribute it leaves out ("Program_Info/Program_Name/lang").
std::string AttributeNote(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    const std::string owner =
        slash == std::string::npos ? "the root element" : Path.substr(0, slash);
    return "the attribute \"" + name + "\" of " + owner +
           " is left out; PAD elements carry no attributes";
}

}  // namespace

void RegisterPADLayout() {
    static std::once_flag once;
    std::call_once(once, [] { RegisterXMLLayout("XML_DIZ_INFO", PADXMLLayout()); });
}

int32_t ReadPADFileFields(const std::string& FileName, TOptionsList& Fields, TStrings* NameSpace,
                          bool Quiet, std::vector<std::string>* Notes, std::string* Error) {
    RegisterPADLayout();
    TOptionsList read;
    TXMLReadDetails details;
    details.WantRecords = true;
    const TXMLError rc = XMLFileToOptions(FileName, &read, NameSpace, Quiet, &details);
    if (rc != XML_NOERROR) {
        if (Error) *Error = details.Error;
        return rc;
    }
    if (!SameText(details.RootName, "XML_DIZ_INFO")) {
        const std::string why = "The document's root element is <" + details.RootName +
                                ">, not <XML_DIZ_INFO>: it is no PAD file.";
        if (Error) *Error = why;
        if (!Quiet) UIShowError(FileName + ": " + why, "Close");
        return XML_PARSEERROR;
    }
    std::vector<std::string> notes;
    // The notes said so far, so that each record costs one look-up.
    std::unordered_set<std::string> noted;
    if (details.RootName != "XML_DIZ_INFO")
        notes.push_back("the root element is written as <" + details.RootName +
                        ">; PAD spells it <XML_DIZ_INFO>");
    // The prefixes of the elements kept: their declarations are kept too,
    // so that an export writes them bound.
    std::set<std::string> prefixes;
    for (const TXMLRecord& r : details.Records)
        if (!r.Attribute)
            for (const std::string& seg : SplitFields(r.Path, '/'))
                if (const size_t colon = seg.find(':'); colon != std::string::npos)
                    prefixes.insert(seg.substr(0, colon));
    for (size_t i = 0; i < details.Records.size(); ++i) {
        const TXMLRecord& r = details.Records[i];
        const std::string last = r.Path.substr(r.Path.find_last_of('/') + 1);
        if (r.Attribute && last.rfind("xmlns:", 0) == 0 && prefixes.count(last.substr(6))) {
            Fields.SetItems(r.Path, r.Value);
            continue;
        }
        // PAD has no attributes: a profile keeps values, and one kept under
        // an element's path would be written back as an element.
        if (r.Attribute) {
            notes.push_back(AttributeNote(r.Path));
            continue;
        }
        // The reading's keys are apart letter case aside: each value is kept.
        const std::string spelled = StandardPADSpelling(r.Path);
        // As the file writes it: an element in several letter cases is
        // numbered as one by the reading.
        const std::string& written = r.Spelled.empty() ? r.Path : r.Spelled;
        if (spelled != r.Path || (written != r.Path && IsRepeatedStandardValue(r.Path))) {
            const std::string note =
                spelled + " is written as \"" + written + "\"; PAD spells it \"" + spelled + "\"";
            CountXMLWalkSteps(1);
            if (noted.insert(note).second) notes.push_back(note);
        }
        Fields.SetItems(FileSpellingOutsideTheStandard(spelled, written), r.Value);
    }
    NoteOtherSpellings(details.Records, StandardPADSpelling, &notes);
    if (Notes) *Notes = std::move(notes);
    return XML_NOERROR;
}

int32_t PADFileToCheckValues(const std::string& FileName, TOptionsList& Values,
                             std::string* Error) {
    RegisterPADLayout();
    TXMLReadDetails details;
    details.WantRecords = true;
    const TXMLError rc = XMLFileToOptions(FileName, &Values, nullptr, true, &details);
    if (rc != XML_NOERROR) {
        if (Error) *Error = details.Error;
        return rc;
    }
    if (!SameText(details.RootName, "XML_DIZ_INFO")) {
        Values.Clear();
        if (Error)
            *Error = "The document's root element is <" + details.RootName +
                     ">, not <XML_DIZ_INFO>: it is no PAD file.";
        return XML_PARSEERROR;
    }
    // The attributes the import leaves out are no values to check either
    // (an element of the same name keeps its value).
    std::set<std::string> elements;
    for (const TXMLRecord& r : details.Records)
        if (!r.Attribute) elements.insert(r.Path);
    for (const TXMLRecord& r : details.Records)
        if (r.Attribute && !elements.count(r.Path))
            if (const int at = Values.IndexOfName(r.Path); at >= 0) Values.Delete(at);
    if (details.RootName != "XML_DIZ_INFO") Values.SetItems(PADRootKey, details.RootName);
    return XML_NOERROR;
}

void OptionsToPADXMLFile(const std::string& FileName, TOptionsList* Fields, TOptionsList* Extra,
                         std::string* Dropped) {
    std::unique_ptr<TXMLDocument> doc = TXMLDocument::Create("XML_DIZ_INFO");
    if (!doc) throw Exception("The XML document could not be created");
    TXMLDocument& d = *doc;
    const std::string version = DeclaredPADVersion(Fields, Extra);
    const bool four = IsFourOrLater(version);
    SetXMLValueByPath(d, "MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION", version);
    SetXMLValueByPath(d, "MASTER_PAD_VERSION_INFO/MASTER_PAD_EDITOR", AppName + " 2.0." + AppBuild);
    SetXMLValueByPath(d, "MASTER_PAD_VERSION_INFO/MASTER_PAD_EDITOR_URL", PADEditorURL);
    SetXMLValueByPath(
        d, "MASTER_PAD_VERSION_INFO/MASTER_PAD_INFO",
        std::string("Portable Application Description, or PAD for short, is a data set "
                    "that is used by shareware authors to disseminate information to "
                    "anyone interested in their software products. To find out more go "
                    "to ") +
            PADSpecificationURL);
    struct TLine {
        std::tuple<int, int, int> Rank;
        size_t Order;
        std::string Name, Value;
    };
    std::vector<TLine> lines;
    TPADOrder order;
    std::string repeated;  // second values of elements the standard has once
    for (TOptionsList* list : {Fields, Extra})
        for (int i = 0; list && i < list->Count(); ++i) {
            // A line without a name would address the root element itself;
            // the version is written above.
            const std::string name = list->Names(i);
            if (name.empty() || SameText(name, PADVersionKey)) continue;
            // An element the standard has once is written once: a second
            // value read from a file that held it twice would follow the
            // first, and a reader that takes the last would take it.
            if (IsRepeatedStandardValue(name)) {
                if (!Trim(list->GetValueByIndex(i)).empty())
                    repeated += (repeated.empty() ? "" : ", ") + name;
                continue;
            }
            std::string value = list->GetValueByIndex(i);
            // A file before 4.0 has no 4.0 elements (they are all empty then);
            // a 4.0 file leaves out those that hold nothing.
            // Before 4.0 the press release and news feed blocks were
            // extensions: written when they say something.
            if (!four && Trim(value).empty() &&
                (SameText(name.substr(0, 14), "Press_Release/") ||
                 SameText(name.substr(0, 9), "NewsFeed/")))
                continue;
            if (IsFourOnlyPath(name) && (!four || Trim(value).empty())) {
                bool stated = false;
                for (const auto& [path, fallback] : FourDefaults)
                    stated = stated || SameText(name, path);
                if (!four || !stated) continue;
            }
            lines.push_back({order.Rank(name), lines.size(), name, value});
        }
    if (four)
        for (const auto& [path, fallback] : FourDefaults) {
            bool held = false;
            for (TLine& line : lines)
                if (SameText(line.Name, path) && !Trim(line.Value).empty()) held = true;
            if (held) continue;
            // Replaces an empty line of that name, or adds one.
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [&](const TLine& l) { return SameText(l.Name, path); }),
                        lines.end());
            lines.push_back({order.Rank(path), lines.size(), path, fallback});
        }
    std::stable_sort(lines.begin(), lines.end(), [](const TLine& a, const TLine& b) {
        const bool da = IsXMLRootNamespaceLine(a.Name), db = IsXMLRootNamespaceLine(b.Name);
        return da != db ? da : a.Rank < b.Rank;
    });
    // An attribute read into a profile before imports left them out is
    // written as the attribute it was, never as an element inside a value.
    RegisterPADLayout();
    std::set<std::string> valuePaths;
    for (const TLine& line : lines)
        if (!Trim(line.Value).empty()) valuePaths.insert(line.Name);
    std::string report;
    for (const TLine& line : lines) {
        std::string lost;
        try {
            if (IsXMLAttributeLine("XML_DIZ_INFO", line.Name, valuePaths))
                SetXMLAttributeByPath(d, line.Name, Trim(line.Value), &lost);
            else
                SetXMLValueByPath(d, line.Name, Trim(line.Value), &lost);
        } catch (const Exception& e) {
            // A name no XML file can hold: the line is left out, and said.
            lost = e.Message();
        }
        if (!lost.empty())
            report += (report.empty() ? "" : "; ") + XMLWritableText(line.Name) + ": " + lost;
    }
    SaveFileAtomically(FileName, d.SaveToString());
    if (!repeated.empty())
        report += (report.empty() ? "" : "; ") + std::string("second values of elements PAD has ") +
                  "once: " + repeated;
    if (!report.empty()) {
        const std::string message =
            "What a PAD file cannot carry was left out of " + FileName + ": " + report;
        WriteToDefaultLog(message);
        if (Dropped)
            *Dropped = report;
        else
            UIShowWarning(message);
    }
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
