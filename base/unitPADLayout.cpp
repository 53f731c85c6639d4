/*
 * Answers, for a slash-separated element path, whether the PAD standard has it as a value or a
 * block, and how the standard spells it. Both answers come from one table of paths, from which a
 * set of look-up structures is derived on the first query and then only read. Matching ignores
 * ASCII case, so callers may pass paths as they find them. A reader gets the two look-ups as a
 * pair of plain functions that carry no state of their own.
 */
#include "base/unitPADLayout.h"

#include <iterator>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/unitStrUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Each entry is the full path of a value, starting below the root element. Blocks are never listed
// by themselves: they are derived from the prefixes, and a block entered here would be reported as
// a value, since values are tested first. Descriptions are listed for English only, because other
// languages are mapped onto it. The order matters to callers that walk the table, not to the
// look-ups.
constexpr const char* StandardPaths[] = {
    "MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION",
    "MASTER_PAD_VERSION_INFO/MASTER_PAD_EDITOR",
    "MASTER_PAD_VERSION_INFO/MASTER_PAD_INFO",
    "MASTER_PAD_VERSION_INFO/CERTIFIED",
    "MASTER_PAD_VERSION_INFO/CERTIFICATE_ID",
    "MASTER_PAD_VERSION_INFO/CERTIFICATE_LICENSE",
    "Company_Info/PublisherID",
    "Company_Info/Company_Name",
    "Company_Info/Address_1",
    "Company_Info/Address_2",
    "Company_Info/City_Town",
    "Company_Info/State_Province",
    "Company_Info/Zip_Postal_Code",
    "Company_Info/Country",
    "Company_Info/Company_WebSite_URL",
    "Company_Info/Contact_Info/Author_First_Name",
    "Company_Info/Contact_Info/Author_Last_Name",
    "Company_Info/Contact_Info/Author_Email",
    "Company_Info/Contact_Info/Contact_First_Name",
    "Company_Info/Contact_Info/Contact_Last_Name",
    "Company_Info/Contact_Info/Contact_Email",
    "Company_Info/Support_Info/Sales_Email",
    "Company_Info/Support_Info/Support_Email",
    "Company_Info/Support_Info/General_Email",
    "Company_Info/Support_Info/Sales_Phone",
    "Company_Info/Support_Info/Support_Phone",
    "Company_Info/Support_Info/General_Phone",
    "Company_Info/Support_Info/Fax_Phone",
    "Company_Info/GooglePlusPage",
    "Company_Info/LinkedinPage",
    "Company_Info/TwitterCompanyPage",
    "Company_Info/FacebookCompanyPage",
    "Company_Info/CompanyStorePage",
    "Program_Info/AppID",
    "Program_Info/Program_Name",
    "Program_Info/Program_Version",
    "Program_Info/Program_Release_Month",
    "Program_Info/Program_Release_Day",
    "Program_Info/Program_Release_Year",
    "Program_Info/Program_Cost_Dollars",
    "Program_Info/Program_Cost_Other_Code",
    "Program_Info/Program_Cost_Other",
    "Program_Info/Program_Type",
    "Program_Info/Program_Release_Status",
    "Program_Info/Program_Install_Support",
    "Program_Info/Program_OS_Support",
    "Program_Info/Program_Language",
    "Program_Info/File_Info/File_Size_Bytes",
    "Program_Info/File_Info/File_Size_K",
    "Program_Info/File_Info/File_Size_MB",
    "Program_Info/Expire_Info/Has_Expire_Info",
    "Program_Info/Expire_Info/Expire_Count",
    "Program_Info/Expire_Info/Expire_Based_On",
    "Program_Info/Expire_Info/Expire_Other_Info",
    "Program_Info/Expire_Info/Expire_Month",
    "Program_Info/Expire_Info/Expire_Day",
    "Program_Info/Expire_Info/Expire_Year",
    "Program_Info/Program_Change_Info",
    "Program_Info/Program_Category_Class",
    "Program_Info/Program_Specific_Category",
    "Program_Info/Program_System_Requirements",
    "Program_Info/FacebookProductPage",
    "Program_Info/GooglePlusProductPage",
    "Program_Descriptions/English/Keywords",
    "Program_Descriptions/English/Char_Desc_45",
    "Program_Descriptions/English/Char_Desc_80",
    "Program_Descriptions/English/Char_Desc_250",
    "Program_Descriptions/English/Char_Desc_450",
    "Program_Descriptions/English/Char_Desc_2000",
    "Web_Info/Application_URLs/Application_Info_URL",
    "Web_Info/Application_URLs/Application_Order_URL",
    "Web_Info/Application_URLs/Application_Screenshot_URL",
    "Web_Info/Application_URLs/Application_Icon_URL",
    "Web_Info/Application_URLs/Application_XML_File_URL",
    "Web_Info/Download_URLs/Primary_Download_URL",
    "Web_Info/Download_URLs/Secondary_Download_URL",
    "Web_Info/Download_URLs/Additional_Download_URL_1",
    "Web_Info/Download_URLs/Additional_Download_URL_2",
    "Web_Info/Application_URLs/Video_Link_1_URL",
    "Web_Info/Application_URLs/Video_Link_2_URL",
    "Permissions/Distribution_Permissions",
    "Permissions/EULA",
    "Press_Release/Keywords",
    "Press_Release/Headline",
    "Press_Release/Summary",
    "Press_Release/Press_Release",
    "Press_Release/Press_Release_Plain",
    "Press_Release/Related_URL",
    "NewsFeed/NewsFeed_Feed_URL",
    "NewsFeed/NewsFeed_Type",
    "NewsFeed/NewsFeed_Title",
    "NewsFeed/NewsFeed_Keywords",
    "NewsFeed/NewsFeed_Description_70",
    "NewsFeed/NewsFeed_Description_250",
    "Affiliates/Affiliates_ShareIt_Order_Page",
    "Affiliates/Affiliates_ShareIt_Vendor_ID",
    "Affiliates/Affiliates_ShareIt_Product_ID",
    "Affiliates/Affiliates_ShareIt_Maximum_Commission_Rate",
    "Affiliates/Affiliates_PayPro_Order_Page",
    "Affiliates/Affiliates_PayPro_Vendor_ID",
    "Affiliates/Affiliates_PayPro_Product_ID",
    "Affiliates/Affiliates_PayPro_Maximum_Commission_Rate",
    "ASP/ASP_Member",
    "ASP/ASP_Member_Number",

};

// Element names fold by ASCII letters, never by the locale (Turkish keeps
// "I" from "i").
std::string LowerText(const std::string& s) {
    return LowerCase(s);
}

// The standard's element paths in lower case, the blocks that hold them and,
// for each path of blocks in lower case, how the standard spells its last
// segment: worked out once, so that each look-up costs the length of the
// path, not a pass over the standard.
struct TPADShape {
    std::set<std::string> Values, Blocks;
    std::unordered_map<std::string, std::string> Spelled;
    TPADShape() {
        for (const char* path : StandardPaths) {
            const std::string p = LowerText(path);
            Values.insert(p);
            // Every prefix that ends before a slash is a block:
            // "company_info/contact_info/author_email" adds "company_info" and
            // "company_info/contact_info". The set absorbs the repeats from sibling paths.
            for (size_t at = p.find('/'); at != std::string::npos; at = p.find('/', at + 1))
                Blocks.insert(p.substr(0, at));
            const std::vector<std::string> segs = SplitFields(path, '/');
            std::string lower;
            for (const std::string& seg : segs) {
                lower += (lower.empty() ? "" : "/") + LowerText(seg);
                // The key is the whole path so far, the value only its last segment:
                // "company_info/contact_info" gives "Contact_Info". Blocks shared by many paths
                // keep the spelling of the first one, as try_emplace leaves an existing entry
                // alone.
                Spelled.try_emplace(lower, seg);
            }
        }
    }
};

const TPADShape& PADShape() {
    // Built on the first call; the language makes this initialisation thread-safe, and since the
    // table is const afterwards, look-ups from several threads need no lock.
    static const TPADShape shape;
    return shape;
}

}  // namespace

std::span<const char* const> PADStandardPaths() {
    // The span views static storage, so it stays valid for the whole run and nobody has to free
    // it.
    return StandardPaths;
}

TXMLElementKind PADElementKind(const std::string& Path) {
    std::string p = LowerText(Path);
    const std::vector<std::string> segs = SplitFields(p, '/');
    if (segs.size() >= 2 && segs[0] == "program_descriptions") {
        // Any language name counts as a block here. Returning now also keeps the substr below in
        // range, as it needs a third segment to start at.
        if (segs.size() == 2) return TXMLElementKind::Block;
        // Puts English in place of the language, the 2 covering both slashes: for
        // "program_descriptions/german/keywords" the rest starts at 20 + 6 + 2 = 28, so
        // "program_descriptions/english/keywords" is looked up.
        p = "program_descriptions/english/" + p.substr(segs[0].size() + segs[1].size() + 2);
    }
    const TPADShape& shape = PADShape();
    if (shape.Values.count(p)) return TXMLElementKind::Value;
    if (shape.Blocks.count(p)) return TXMLElementKind::Block;
    return TXMLElementKind::Unknown;
}

// Walks the path from the top and rewrites the segments in place for as long as the path so far is
// in the table.
std::string StandardPADSpelling(const std::string& Path) {
    std::vector<std::string> segs = SplitFields(Path, '/');
    const TPADShape& shape = PADShape();
    std::string lower;
    for (std::string& seg : segs) {
        // A numbered repeat ("PROGRAM_NAME[2]") is spelled as its element.
        const size_t open = seg.find('[');
        const std::string name = open == std::string::npos ? seg : seg.substr(0, open);
        lower += (lower.empty() ? "" : "/") + LowerText(name);
        const auto it = shape.Spelled.find(lower);
        // Below an unknown element nothing can match, so this segment and all after it stay as
        // given. That includes languages other than English:
        // "PROGRAM_DESCRIPTIONS/german/KEYWORDS" becomes "Program_Descriptions/german/KEYWORDS".
        if (it == shape.Spelled.end()) break;
        // The index is put back after the standard's name, so "PROGRAM_INFO/PROGRAM_NAME[2]"
        // becomes "Program_Info/Program_Name[2]".
        seg = it->second + (open == std::string::npos ? std::string() : seg.substr(open));
    }
    std::string out;
    for (size_t k = 0; k < segs.size(); ++k) out += (k ? "/" : "") + segs[k];
    return out;
}

TXMLLayout PADXMLLayout() {
    // The initialiser goes by position, the kind look-up first and the spelling second. Making the
    // pair does not build the table; the first call through either function does.
    return TXMLLayout{PADElementKind, StandardPADSpelling};
}
