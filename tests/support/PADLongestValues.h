#pragma once
// The longest value the PAD standard allows in each field that takes any
// character, in characters of four bytes each (U+1F680): the standard's
// limits "^[^<\x09]{0,250}" and the like, a URL of "https://", 120
// characters and its extension, an e-mail address of 30 + "@" + 63 + "." +
// 20 characters. The contact's names and address are also the author's and
// the support addresses, which an import derives from them.

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

inline std::vector<std::pair<std::string, std::string>> PADLongestValues() {
    const auto rockets = [](size_t N) {
        std::string s;
        for (size_t i = 0; i < N; ++i) s += "\xF0\x9F\x9A\x80";
        return s;
    };
    const std::string url = "https://" + rockets(120);
    const std::string email = rockets(30) + "@" + rockets(63) + "." + rockets(20);
    return {
        {"Company_Info/Company_Name", rockets(40)},
        {"Company_Info/Zip_Postal_Code", rockets(20)},
        {"Company_Info/Company_WebSite_URL", url},
        {"Company_Info/Contact_Info/Contact_First_Name", rockets(30)},
        {"Company_Info/Contact_Info/Contact_Last_Name", rockets(30)},
        {"Company_Info/Contact_Info/Contact_Email", email},
        {"Company_Info/Support_Info/Sales_Email", email},
        {"Company_Info/Support_Info/Support_Email", email},
        {"Company_Info/Support_Info/General_Email", email},
        {"Company_Info/Contact_Info/Author_First_Name", rockets(30)},
        {"Company_Info/Contact_Info/Author_Last_Name", rockets(30)},
        {"Company_Info/Contact_Info/Author_Email", email},
        {"Program_Info/Program_Name", rockets(40)},
        {"Program_Info/Expire_Info/Expire_Other_Info", rockets(100)},
        {"Program_Info/Program_Change_Info", rockets(300)},
        {"Program_Info/Program_System_Requirements", rockets(100)},
        {"Program_Descriptions/English/Keywords", rockets(250)},
        {"Program_Descriptions/English/Char_Desc_45", rockets(45)},
        {"Program_Descriptions/English/Char_Desc_80", rockets(80)},
        {"Program_Descriptions/English/Char_Desc_250", rockets(250)},
        {"Program_Descriptions/English/Char_Desc_450", rockets(450)},
        {"Program_Descriptions/English/Char_Desc_2000", rockets(2000)},
        {"Web_Info/Application_URLs/Application_Info_URL", url},
        {"Web_Info/Application_URLs/Application_Order_URL", url},
        {"Web_Info/Application_URLs/Application_Screenshot_URL", url + ".png"},
        {"Web_Info/Application_URLs/Application_Icon_URL", url + ".png"},
        {"Web_Info/Application_URLs/Application_XML_File_URL", url + ".php"},
        {"Web_Info/Download_URLs/Primary_Download_URL", url + ".gzip"},
        {"Web_Info/Download_URLs/Secondary_Download_URL", url + ".gzip"},
        {"Web_Info/Download_URLs/Additional_Download_URL_1", url + ".gzip"},
        {"Web_Info/Download_URLs/Additional_Download_URL_2", url + ".gzip"},
        {"Permissions/Distribution_Permissions", rockets(2000)},
    };
}

}  // namespace testsupport
