#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "CheckPADFixture.h"
#include "base/unitTextLength.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitProduct.h"
#include "tests/support/Deadline.h"
#include "tests/support/Locales.h"
#include "tests/support/ShippedNameSpace.h"
#include "tests/support/TempFolder.h"

namespace {

const std::string kPadDir = std::string(MV_TESTDATA_DIR) + "/pad/";

// Field paths of the expectations, shortened.
std::string Expand(const std::string& Short) {
    static const std::map<std::string, std::string> kPrefix = {
        {"C/", "Company_Info/"},
        {"CC/", "Company_Info/Contact_Info/"},
        {"CS/", "Company_Info/Support_Info/"},
        {"P/", "Program_Info/"},
        {"PF/", "Program_Info/File_Info/"},
        {"PE/", "Program_Info/Expire_Info/"},
        {"DE/", "Program_Descriptions/English/"},
        {"WA/", "Web_Info/Application_URLs/"},
        {"WD/", "Web_Info/Download_URLs/"}};
    const size_t slash = Short.find('/');
    auto it = kPrefix.find(Short.substr(0, slash + 1));
    return it == kPrefix.end() ? Short : it->second + Short.substr(slash + 1);
}

std::vector<std::string> ExpectedErrors(const std::string& Fields) {
    std::vector<std::string> out;
    std::istringstream in(Fields);
    for (std::string f; in >> f;) out.push_back(Expand(f) + " 2");
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Errors(const TOptionsList& Values) {
    TCheckRun run(ShippedRules());
    run.Values = Values;
    EXPECT_TRUE(run.Run());
    EXPECT_TRUE(run.Thread.Completed());
    return run.Keys(2);
}

// Every error the shipped rules report on the real files, each a breach of
// the PAD specification of the file's own version: a required field missing
// or empty (the PAD standard's expression does not match an empty value), a text past
// its length, a value outside the PAD vocabulary, a malformed number, date,
// version or address (for download addresses: no PAD file type at the end),
// line breaks or "<" where PAD forbids them, and file sizes that disagree by
// more than rounding. Warnings (retired system names in 3.x files, expiry
// details beside Has_Expire_Info N) are not errors and are not listed.
const std::pair<const char*, const char*> kRealFiles[] = {
    {"01_DANTravisD__PAD_files.xml",
     // not in the PAD list
     "P/Program_Language P/Program_Language P/Program_Language P/Program_Language "},
    {"02_dukus__digiCamControl.xml",
     // missing
     "C/City_Town C/Country CC/Author_Email CC/Contact_Email CC/Contact_First_Name "
     "CC/Contact_Last_Name CS/General_Email CS/Sales_Email CS/Support_Email PF/File_Size_Bytes "
     "PF/File_Size_K PF/File_Size_MB WA/Application_Icon_URL WA/Application_Screenshot_URL "
     "WA/Application_XML_File_URL "
     // malformed
     "P/Program_Version "},
    {"03_mojosoftjp__rocketwhisper.xml",
     // missing
     "C/City_Town CC/Author_Email CC/Author_First_Name CC/Author_Last_Name CC/Contact_Email "
     "CC/Contact_First_Name CC/Contact_Last_Name CS/General_Email CS/Sales_Email CS/Support_Email "
     // not in the PAD list
     "P/Program_Category_Class P/Program_Specific_Category "
     // too long
     "P/Program_System_Requirements "},
    {"06_dnGrep__dnGrep.xml",
     // missing
     "C/City_Town CC/Author_Email CC/Contact_Email CS/General_Email CS/Sales_Email "
     "CS/Support_Email "
     // not in the PAD list
     "P/Program_Category_Class P/Program_Type "
     // too long
     "P/Program_Change_Info "
     // malformed
     "WA/Application_Icon_URL WD/Primary_Download_URL "},
    {"07_yapbam__yapbam-deployment.xml",
     // malformed
     "P/Program_Release_Day P/Program_Release_Month P/Program_Release_Year P/Program_Version "
     "PF/File_Size_Bytes PF/File_Size_K PF/File_Size_MB "},
    {"09_t-d-k__LibreCrypt.xml",
     // missing
     "C/City_Town C/Country CC/Author_Last_Name CC/Contact_Email CC/Contact_First_Name "
     "CC/Contact_Last_Name CS/General_Email CS/Sales_Email CS/Support_Email "
     "P/Program_Category_Class PF/File_Size_Bytes PF/File_Size_K PF/File_Size_MB "
     "WA/Application_Icon_URL WA/Application_Info_URL WA/Application_Screenshot_URL "
     "WA/Application_XML_File_URL WD/Primary_Download_URL "
     // malformed
     "P/Program_Release_Day P/Program_Release_Month "
     // not in the PAD list
     "P/Program_Type "},
    {"10_meerkatzenwildschein__jeboorker.xml",
     // missing
     "C/City_Town C/Company_Name C/Company_WebSite_URL C/Country CC/Author_Email CC/Contact_Email "
     "CC/Contact_First_Name CC/Contact_Last_Name CS/General_Email CS/Sales_Email CS/Support_Email "
     // not in the PAD list
     "P/Program_Type "
     // malformed
     "WD/Primary_Download_URL "},
    {"11_jearry__yyzTools.xml",
     // missing
     "C/City_Town "
     // too long
     "P/Program_Change_Info P/Program_System_Requirements "
     // malformed
     "WA/Application_Screenshot_URL WD/Additional_Download_URL_1 WD/Secondary_Download_URL "},
    {"13_crossleyjuan__djon.xml",
     // sizes disagree
     "PF/File_Size_MB "
     // missing
     "C/City_Town CS/Sales_Email "
     // malformed
     "WD/Primary_Download_URL "},
    {"14_vim-scripts__Flash-Live-Support-Agent-and-Chatroom.xml",
     // missing
     "P/Program_Name "
     // malformed
     "P/Program_Release_Day P/Program_Release_Month WA/Application_Icon_URL "
     // not in the PAD list
     "P/Program_Category_Class P/Program_Install_Support "
     // line breaks
     "DE/Char_Desc_450 "},
    {"16_nguyenbavinh89__window-exe-ai-prompt-gen.xml",
     // too long
     "C/Company_Name DE/Char_Desc_250 DE/Char_Desc_450 "
     // missing
     "CC/Author_First_Name CC/Author_Last_Name CC/Contact_First_Name CC/Contact_Last_Name "
     "CS/Sales_Email WA/Application_Screenshot_URL WA/Application_XML_File_URL "
     // not in the PAD list
     "P/Program_Category_Class P/Program_OS_Support P/Program_OS_Support "
     "P/Program_Specific_Category "},
    {"18_pponec__jworksheet.xml",
     // line breaks
     "DE/Char_Desc_250 DE/Char_Desc_450 "},
    {"19_Andrius-cpu__MCNelectron.xml",
     // missing
     "CC/Contact_Email CC/Contact_First_Name CC/Contact_Last_Name CS/General_Email CS/Sales_Email "
     "CS/Support_Email P/Program_Install_Support PE/Has_Expire_Info PF/File_Size_K PF/File_Size_MB "
     "WA/Application_Icon_URL "
     // not in the PAD list
     "P/Program_OS_Support P/Program_OS_Support "
     // too long
     "P/Program_Change_Info "},
    {"21_Granjow__wiki2xhtml.xml",
     // sizes disagree
     "PF/File_Size_K "
     // missing
     "C/City_Town C/Company_Name C/Company_WebSite_URL C/Country CS/Sales_Email CS/Support_Email "
     "P/Program_Install_Support WA/Application_Icon_URL WA/Application_Screenshot_URL "
     // malformed
     "CS/General_Email WD/Additional_Download_URL_2 WD/Secondary_Download_URL "
     // "<" in text
     "DE/Char_Desc_2000 "},
    {"24_phracker__getxbook.xml",
     // missing
     "C/City_Town C/Country P/Program_Release_Day P/Program_Release_Month P/Program_Release_Year "
     "PF/File_Size_Bytes PF/File_Size_K PF/File_Size_MB WA/Application_Icon_URL "
     "WA/Application_Screenshot_URL "},
    {"25_kalsky__FastWrite.xml",
     // missing
     "C/City_Town C/Country CC/Contact_Email CC/Contact_First_Name CC/Contact_Last_Name "
     "CS/Sales_Email WA/Application_XML_File_URL "},
};

TEST(CheckPADRules, RealFilesReportOnlyRealBreaches) {
    if (!std::filesystem::exists(MV_TESTDATA_DIR)) GTEST_SKIP() << "shared test data absent";
    ASSERT_GT(ShippedRules().Count(), 0) << "PadHierarchy.dl missing from the build's data folder";
    size_t seen = 0;
    for (const auto& [file, fields] : kRealFiles) {
        ASSERT_TRUE(std::filesystem::exists(kPadDir + file)) << file;
        EXPECT_EQ(Errors(ReadPADFile(kPadDir + file)), ExpectedErrors(fields)) << file;
        ++seen;
    }
    size_t present = 0;
    for (const auto& e : std::filesystem::directory_iterator(kPadDir))
        present += e.path().extension() == ".xml";
    EXPECT_EQ(seen, present) << "a PAD file of the test data has no expectations";
}

// Copies of a real file that break one rule each get exactly that error more.
TEST(CheckPADRules, BrokenCopiesGetExactlyTheExpectedIssues) {
    if (!std::filesystem::exists(MV_TESTDATA_DIR)) GTEST_SKIP() << "shared test data absent";
    const std::string base = kPadDir + "18_pponec__jworksheet.xml";
    std::ifstream in(base);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const auto baseErrors = Errors(ReadPADFile(base));
    ASSERT_EQ(baseErrors, ExpectedErrors("DE/Char_Desc_250 DE/Char_Desc_450"));

    const std::string dir = ::testing::TempDir() + "/checkpad_copies";
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        const char* added;  // the errors the copy has beyond the original's
        const char* description;
    } cases[] = {
        {"no_name", "<Program_Name>jWorkSheet</Program_Name>", "<Program_Name></Program_Name>",
         "P/Program_Name", "Program Name is required but empty."},
        {"long_desc", "<Char_Desc_45>The jWorkSheet is a time tracker application</Char_Desc_45>",
         "<Char_Desc_45>The jWorkSheet is a time tracker application for projects</Char_Desc_45>",
         "DE/Char_Desc_45",
         "Short Description (45 characters) is 57 characters long; PAD allows at most 45."},
        {"bad_url", "<Application_Info_URL>http://jworksheet.ponec.net/</Application_Info_URL>",
         "<Application_Info_URL>jworksheet.ponec.net</Application_Info_URL>",
         "WA/Application_Info_URL",
         "Program Info URL is not valid: an http:// or https:// address of 2 to 120 characters."},
        {"bad_date", "<Program_Release_Month>12</Program_Release_Month>",
         "<Program_Release_Month>02</Program_Release_Month>", "", ""},
        // The standard's character classes: digits are no country, brackets
        // no address; a name in its own script is.
        {"country_digits", "<Country>Czech Republic</Country>", "<Country>Country 51</Country>",
         "C/Country", "Country is not valid: letters, blanks, apostrophes and hyphens only."},
        {"address_brackets", "<Address_1>Kyjevska 11</Address_1>",
         "<Address_1>12 Harbour Road (rear)</Address_1>", "C/Address_1",
         "Address is not valid: letters, digits, blanks and the characters . , - # / ' only."},
        {"country_in_its_script", "<Country>Czech Republic</Country>",
         "<Country>\xC4\x8C\x65sko</Country>", "", ""},
        {"city_in_its_script", "<City_Town>Brno</City_Town>",
         "<City_Town>\xD0\x91\xD1\x80\xD0\xBD\xD0\xBE-2</City_Town>", "", ""},
        // The same file read as PAD 4.0: retired system names become errors.
        {"as_4_0", "<MASTER_PAD_VERSION>2.01</MASTER_PAD_VERSION>",
         "<MASTER_PAD_VERSION>4.0</MASTER_PAD_VERSION>",
         "P/Program_OS_Support P/Program_OS_Support P/Program_OS_Support", ""},
    };
    for (const auto& c : cases) {
        std::string copy = text;
        const size_t at = copy.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.name;
        copy.replace(at, std::string(c.from).size(), c.to);
        if (std::string(c.name) == "bad_date") {
            const std::string day = "<Program_Release_Day>12</Program_Release_Day>";
            copy.replace(copy.find(day), day.size(),
                         "<Program_Release_Day>30</Program_Release_Day>");
        }
        const std::string path = dir + "/" + c.name + ".xml";
        std::ofstream(path) << copy;

        TCheckRun run(ShippedRules());
        run.Values = ReadPADFile(path);
        ASSERT_TRUE(run.Run()) << c.name;
        std::vector<std::string> expected =
            ExpectedErrors(std::string(c.added) + " DE/Char_Desc_250 DE/Char_Desc_450" +
                           (std::string(c.name) == "bad_date" ? " P/Program_Release_Day" : ""));
        EXPECT_EQ(run.Keys(2), expected) << c.name;
        if (*c.description) {
            bool found = false;
            for (const auto& f : run.Findings) found |= f.Description == c.description;
            EXPECT_TRUE(found) << c.name;
        }
        if (std::string(c.name) == "bad_date") {
            bool found = false;
            for (const auto& f : run.Findings)
                found |= f.Description == "The release date 2008-02-30 is not a real date.";
            EXPECT_TRUE(found);
        }
    }
}

// File sizes agree within rounding; expiry details without expiry warn.
TEST(CheckPADRules, CrossFieldRules) {
    if (!std::filesystem::exists(MV_TESTDATA_DIR)) GTEST_SKIP() << "shared test data absent";
    TOptionsList base = ReadPADFile(kPadDir + "18_pponec__jworksheet.xml");
    struct Case {
        std::map<std::string, std::string> set;
        std::vector<std::string> added;
    } cases[] = {
        {{{"Program_Info/File_Info/File_Size_Bytes", "1048576"},
          {"Program_Info/File_Info/File_Size_K", "1024"},
          {"Program_Info/File_Info/File_Size_MB", "1.00"}},
         {}},
        {{{"Program_Info/File_Info/File_Size_Bytes", "1048576"},
          {"Program_Info/File_Info/File_Size_K", "1000"},
          {"Program_Info/File_Info/File_Size_MB", "3"}},
         {"Program_Info/File_Info/File_Size_K 2", "Program_Info/File_Info/File_Size_MB 2"}},
        {{{"Program_Info/Expire_Info/Has_Expire_Info", "Y"},
          {"Program_Info/Expire_Info/Expire_Count", ""}},
         {"Program_Info/Expire_Info/Expire_Count 2"}},
        {{{"Program_Info/Expire_Info/Has_Expire_Info", "Y"},
          {"Program_Info/Expire_Info/Expire_Count", "30"},
          {"Program_Info/Expire_Info/Expire_Year", "2023"},
          {"Program_Info/Expire_Info/Expire_Month", "02"},
          {"Program_Info/Expire_Info/Expire_Day", "29"}},
         {"Program_Info/Expire_Info/Expire_Day 2"}},
        {{{"Program_Info/Expire_Info/Has_Expire_Info", "N"},
          {"Program_Info/Expire_Info/Expire_Count", "30"}},
         {}},
    };
    for (const auto& c : cases) {
        TOptionsList v = base;
        for (const auto& [k, val] : c.set) v.SetItems(k, val);
        std::vector<std::string> expected = c.added;
        expected.push_back("Program_Descriptions/English/Char_Desc_250 2");
        expected.push_back("Program_Descriptions/English/Char_Desc_450 2");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Errors(v), expected) << c.set.begin()->second;
    }
}

// The editor's half of the tree: every checked field has a caption and a
// place in the hierarchy, and the description fields have their template.
TEST(CheckPADRules, TreeServesTheEditor) {
    TDataList& rules = const_cast<TDataList&>(ShippedRules());
    TDataListItem* fields = rules.FindByPath("PADFields", "~");
    ASSERT_TRUE(fields && fields->Children);
    EXPECT_GE(fields->Children->Count(), 104);
    for (const char* p :
         {"ProfileEditor~Hierarchy~ProductFields~Program_Info~Program_Name",
          "ProfileEditor~Hierarchy~CompanyFields~Company_Info~Contact_Info~Author_Email",
          "ProfileEditor~Hierarchy~ProductFields~Program_Descriptions~<Language>~Char_Desc_45",
          "PADFields~Program_Descriptions/<Language>/Char_Desc_45~Script~PC_MaxLength",
          "PADFields~Program_Info/<Program_Release_Date>~Script~isVirtual"})
        EXPECT_NE(rules.FindByPath(p, "~"), nullptr) << p;
    TOptionsList captions;
    TCheckPADThread t;
    t.CaptionList = &captions;
    t.SetCheckTemplate(&rules);
    EXPECT_EQ(captions.Items("PADFields~Program_Info/Program_Name~ProfileEditor~Caption"),
              "Program Name");
    TOptionsList item;
    item.SetText(
        rules.FindByPath("ProfileEditor~Hierarchy~ProductFields~Program_Descriptions", "~")
            ->GetAsString());
    EXPECT_EQ(item.Items("Languages"), "English");
}

std::string Fixture(const std::string& Name) {
    return std::string(MV_TEST_DIR) + "/fixtures/" + Name;
}

std::vector<TFinding> Findings(const TOptionsList& Values,
                               int TimeoutMs = testsupport::kEventDeadlineMs) {
    TCheckRun run(ShippedRules());
    run.Values = Values;
    EXPECT_TRUE(run.Run(nullptr, TimeoutMs));
    EXPECT_TRUE(run.Thread.Completed());
    return run.Findings;
}

std::vector<std::string> FindingsOf(const std::vector<TFinding>& All, const std::string& Field) {
    std::vector<std::string> out;
    for (const auto& f : All)
        if (f.Field == Field) out.push_back(std::to_string(f.Kind) + " " + f.Description);
    return out;
}

// Names written only in non-Latin letters, with and without blanks around
// them, are names: checked for their length like any other, never "empty".
TEST(CheckPADRules, NamesInEveryScriptAreChecked) {
    if (!std::filesystem::exists(MV_TESTDATA_DIR)) GTEST_SKIP() << "shared test data absent";
    const TOptionsList base = ReadPADFile(kPadDir + "18_pponec__jworksheet.xml");
    const std::string cyrillic41 = [] {
        std::string s;
        for (int i = 0; i < 41; ++i) s += "\xD0\x96";  // Ж
        return s;
    }();
    const struct {
        const char* script;
        std::string value;
        const char* error;  // the one error the name gets, "" for none
    } cases[] = {
        {"Japanese", "\xE3\x83\xAD\xE3\x82\xB1\xE3\x83\x83\xE3\x83\x88", ""},
        {"Japanese in blanks", "  \xE3\x83\xAD\xE3\x82\xB1\xE3\x83\x83\xE3\x83\x88  ", ""},
        {"Russian", "\xD0\xA0\xD0\xB0\xD0\xBA\xD0\xB5\xD1\x82\xD0\xB0", ""},
        {"Chinese", "\xE7\x81\xAB\xE7\xAE\xAD", ""},
        {"Greek", " \xCE\xA0\xCF\x8D\xCF\x81\xCE\xB1\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82 ", ""},
        {"Arabic", "\xD8\xB5\xD8\xA7\xD8\xB1\xD9\x88\xD8\xAE", ""},
        {"Russian, too long", cyrillic41, "is 41 characters long; PAD allows at most 40."},
        {"blanks only", " \t ", "is required but empty."},
    };
    for (const auto& c : cases) {
        TOptionsList v = base;
        v.SetItems("Program_Info/Program_Name", c.value);
        v.SetItems("Company_Info/Company_Name", c.value);
        const auto all = Findings(v);
        for (const char* field : {"Program_Info/Program_Name", "Company_Info/Company_Name"}) {
            const auto got = FindingsOf(all, field);
            if (!*c.error) {
                EXPECT_TRUE(got.empty()) << c.script << " " << field << ": " << got.front();
                continue;
            }
            ASSERT_EQ(got.size(), 1u) << c.script << " " << field;
            EXPECT_NE(got[0].find(c.error), std::string::npos) << c.script << ": " << got[0];
        }
    }
}

// A value far past its field's limit is refused by its length before any
// pattern runs over it, quickly, in any script; characters an export would
// have to drop are an error in the profile.
TEST(CheckPADRules, LongValuesAndControlCharacters) {
    if (!std::filesystem::exists(MV_TESTDATA_DIR)) GTEST_SKIP() << "shared test data absent";
    const TOptionsList base = ReadPADFile(kPadDir + "18_pponec__jworksheet.xml");
    const std::string megabyte(1 << 20, 'x');
    std::string cjkMegabyte;  // 漢字テキスト, three bytes a character
    while (cjkMegabyte.size() < (1 << 20))
        cjkMegabyte += "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88";
    const struct {
        const char* field;
        std::string value;
        const char* error;
    } cases[] = {
        {"Program_Descriptions/English/Char_Desc_45", megabyte,
         "Short Description (45 characters) is far longer than PAD allows (at most 45 "
         "characters)."},
        {"Web_Info/Application_URLs/Application_Info_URL", "http://" + megabyte,
         "Program Info URL is far longer than PAD allows (at most 20000 characters)."},
        {"Web_Info/Application_URLs/Application_Info_URL",
         "http://a.example/" + std::string(20000, 'p'),
         "Program Info URL is 20017 characters long; PAD allows at most 20000."},
        {"Program_Descriptions/English/Char_Desc_2000", cjkMegabyte,
         "Long Description (2000 characters) is far longer than PAD allows (at most 2000 "
         "characters)."},
        // What the export drops is named, each as the export would name it.
        {"Program_Info/Program_Name", "Tab\x01Name\x0C",
         "Program Name holds characters that a PAD file cannot carry (U+0001, U+000C); the "
         "export would drop them."},
        {"Program_Info/Program_Name",
         "Not\xEF\xBF\xBE"
         "char\xEF\xBF\xBF",
         "Program Name holds characters that a PAD file cannot carry (U+FFFE, U+FFFF); the "
         "export would drop them."},
        {"Program_Info/Program_Name", "Half\xED\xA0\x80pair",
         "Program Name holds characters that a PAD file cannot carry (U+D800); the export "
         "would drop them."},
    };
    for (const auto& c : cases) {
        TOptionsList v = base;
        v.SetItems(c.field, c.value);
        const auto got = FindingsOf(Findings(v), c.field);
        EXPECT_EQ(got, std::vector<std::string>{std::string("2 ") + c.error}) << c.field;
    }
    // The check of a value costs in proportion to its length: one value of
    // 1 MiB as much as sixteen of 64 KiB, not sixteen times more.
    const std::string field = "Program_Descriptions/English/Char_Desc_2000";
    TStringList only;
    only.Add(field);
    std::map<int, TOptionsList> values;
    for (int size : {1 << 16, 1 << 20}) {
        values[size] = base;
        values[size].SetItems(field, megabyte.substr(0, size_t(size)));
    }
    const double ratio = testsupport::GrowthRatio(
        [&](int Size) {
            TCheckRun run(ShippedRules());
            run.Values = values[Size];
            EXPECT_TRUE(run.Run(&only));
            EXPECT_EQ(run.Keys(2), std::vector<std::string>{field + " 2"});
        },
        1 << 16, 1 << 20);
    EXPECT_LT(ratio, 4.0);
}

// Lengths count characters as the standard does: an emoji, U+20BB7, a CJK
// letter and a combining accent are one character each. Every field with a
// length rule, in each PAD version it is checked in, with each kind of
// character at its limit and one past it; at its minimum and one short.
std::string Repeated(const std::string& Unit, size_t Characters) {
    std::string s;
    while (Utf8Length(s) < Characters) s += Unit;
    return Utf8Left(s, Characters);
}

TEST(CheckPADRules, LengthsCountCharacters) {
    struct TLimit {
        std::string Field;
        int Min, Max;
    };
    std::map<std::string, std::vector<TLimit>> byVersion;  // "4.0", "3.11"
    TDataListItem* fields = const_cast<TDataList&>(ShippedRules()).FindByPath("PADFields", "~");
    ASSERT_TRUE(fields && fields->Children);
    for (int i = 0; i < fields->Children->Count(); ++i) {
        std::string name = fields->Children->GetItem(i)->Name;
        TDataListItem* script =
            fields->Children->GetItem(i)->Children
                ? fields->Children->GetItem(i)->Children->FindByPath("Script", "~")
                : nullptr;
        if (!script || !script->Children) continue;
        auto prop = [&](const char* Name) {
            TDataListItem* it = script->Children->FindByPath(Name, "~");
            return it ? it->GetAsString() : std::string();
        };
        const int max = std::atoi(prop("PC_MaxLength").c_str());
        const int min = std::atoi(prop("PC_MinLength").c_str());
        if (max <= 0) continue;
        if (const size_t at = name.find("<Language>"); at != std::string::npos)
            name.replace(at, 10, "English");
        if (name.find('<') != std::string::npos) continue;  // a virtual field
        // Each field once, in a version it is checked in.
        const std::string versions = prop("PC_PADVersions");
        const bool four =
            versions.empty() || ("|" + versions + "|").find("|4.0|") != std::string::npos;
        byVersion[four ? "4.0" : "3.11"].push_back({name, min, max});
    }
    ASSERT_GE(byVersion["4.0"].size(), 30u);

    const struct {
        const char* kind;
        const char* unit;
    } kinds[] = {
        {"emoji", "\xF0\x9F\x9A\x80"},                        // U+1F680
        {"U+20BB7", "\xF0\xA0\xAE\xB7"},                      // outside the BMP
        {"combining", "e\xCC\x81"},                           // e and U+0301: two
        {"CJK", "\xE6\xBC\xA2"},                              // 漢
        {"mixed", "a\xF0\x9F\x98\x80\xE5\xAD\x97o\xCC\x88"},  // a 😀 字 o U+0308
    };
    for (const auto& [version, limits] : byVersion)
        for (const auto& k : kinds)
            for (const int step : {0, 1}) {
                // One run checks the maximum of every field, one the minimum.
                for (const bool atMax : {true, false}) {
                    TOptionsList v;
                    TStringList only;
                    v.SetItems("MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION", version);
                    std::map<std::string, std::string> expected;
                    for (const TLimit& l : limits) {
                        if (!atMax && l.Min <= 1) continue;
                        const int n = atMax ? l.Max + step : l.Min - step;
                        v.SetItems(l.Field, Repeated(k.unit, size_t(n)));
                        only.Add(l.Field);
                        if (step)
                            expected[l.Field] =
                                "2 is " + std::to_string(n) + " characters long; PAD " +
                                (atMax ? "allows at most " + std::to_string(l.Max)
                                       : "asks for at least " + std::to_string(l.Min)) +
                                ".";
                    }
                    TCheckRun run(ShippedRules());
                    run.Values = v;
                    ASSERT_TRUE(run.Run(&only));
                    const auto& all = run.Findings;
                    for (const TLimit& l : limits) {
                        if (!atMax && l.Min <= 1) continue;
                        std::string got;
                        for (const auto& f : all)
                            if (f.Field == l.Field &&
                                f.Description.find(" characters long; PAD ") != std::string::npos)
                                got = std::to_string(f.Kind) + " " +
                                      f.Description.substr(
                                          f.Description.rfind(
                                              " is ", f.Description.find(" characters long")) +
                                          1);
                        const auto it = expected.find(l.Field);
                        EXPECT_EQ(got, it == expected.end() ? "" : it->second)
                            << version << " " << k.kind << " " << l.Field << " "
                            << (atMax ? "max" : "min") << (step ? " past" : " at");
                    }
                }
            }
}

// The address and e-mail patterns count characters as the length rules do:
// every field with such a pattern, in each PAD version it is checked in,
// each part of the pattern at its bounds and one past them, in characters of
// one to four bytes. A field whose pattern has a bound but no row fails.
TEST(CheckPADRules, PatternsCountCharacters) {
    using TParts = std::vector<std::string>;
    const struct {
        const char* Pattern;
        std::vector<std::pair<int, int>> Bounds;  // of each counted part
        std::function<std::string(const TParts&)> Value;
    } shapes[] = {
        {"^(http|https)://.{2,120}\\Z", {{2, 120}}, [](const TParts& p) { return "https://" + p[0]; }},
        {"^(http|https)://.{4,120}\\Z", {{4, 120}}, [](const TParts& p) { return "https://" + p[0]; }},
        {"^(http|https)://.{0,100}\\Z", {{0, 100}}, [](const TParts& p) { return "http://" + p[0]; }},
        {"^((http|https)://.{4,240})?\\Z", {{4, 240}},
         [](const TParts& p) { return "https://" + p[0]; }},
        {"(?i)^(http|https)://.{2,120}\\.(gif|jpg|png)\\Z", {{2, 120}},
         [](const TParts& p) { return "https://" + p[0] + ".png"; }},
        {"(?i)^(http|https)://.{2,120}\\.(xml|cgi|php|asp)\\Z", {{2, 120}},
         [](const TParts& p) { return "http://" + p[0] + ".XML"; }},
        {"(?i)^(http|https|ftp)://.{2,120}\\.(air|apk|app|bin|com|exe|dmg|hqx|gz|gzip|jar|msi|rar|"
         "sea|sh|sis|sit|sitx|tar|taz|tgx|tgz|uu|z|zip)\\Z",
         {{2, 120}},
         [](const TParts& p) { return "ftp://" + p[0] + ".zip"; }},
        {"^.{2,30}@.{2,63}\\..{2,20}\\Z", {{2, 30}, {2, 63}, {2, 20}},
         [](const TParts& p) { return p[0] + "@" + p[1] + "." + p[2]; }},
    };
    // Every field with a pattern that bounds a count, by version.
    std::map<std::string, std::vector<std::pair<std::string, size_t>>> byVersion;
    TDataListItem* fields = const_cast<TDataList&>(ShippedRules()).FindByPath("PADFields", "~");
    ASSERT_TRUE(fields && fields->Children);
    for (int i = 0; i < fields->Children->Count(); ++i) {
        TDataListItem* field = fields->Children->GetItem(i);
        TDataListItem* script =
            field->Children ? field->Children->FindByPath("Script", "~") : nullptr;
        if (!script || !script->Children) continue;
        auto prop = [&](const char* Name) {
            TDataListItem* it = script->Children->FindByPath(Name, "~");
            return it ? it->GetAsString() : std::string();
        };
        const std::string pattern = prop("PC_RegExp");
        if (pattern.find("{") == std::string::npos || pattern.find(".{") == std::string::npos)
            continue;
        std::string name = field->Name;
        if (const size_t at = name.find("<Language>"); at != std::string::npos)
            name.replace(at, 10, "English");
        if (name.find('<') != std::string::npos) continue;
        size_t shape = std::size(shapes);
        for (size_t k = 0; k < std::size(shapes); ++k)
            if (pattern == shapes[k].Pattern) shape = k;
        ASSERT_LT(shape, std::size(shapes)) << name << " has no rows for " << pattern;
        const std::string versions = prop("PC_PADVersions");
        for (const char* version : {"4.0", "3.11"})
            if (versions.empty() ||
                ("|" + versions + "|").find(std::string("|") + version + "|") != std::string::npos)
                byVersion[version].push_back({name, shape});
    }
    ASSERT_GE(byVersion["4.0"].size(), 20u);

    const struct {
        const char* Kind;
        const char* Unit;
    } kinds[] = {{"ASCII", "a"},
                 {"accented", "\xC3\xA9"},
                 {"CJK", "\xE6\xBC\xA2"},
                 {"astral", "\xF0\x9F\x9A\x80"}};
    for (const auto& [version, list] : byVersion)
        for (const auto& k : kinds)
            for (size_t part = 0; part < 3; ++part)
                for (const bool atMax : {true, false})
                    for (const int step : {0, 1}) {
                        TOptionsList v;
                        TStringList only;
                        v.SetItems("MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION", version);
                        std::map<std::string, bool> breaks;
                        for (const auto& [name, shape] : list) {
                            const auto& s = shapes[shape];
                            if (part >= s.Bounds.size()) continue;
                            const auto [lo, hi] = s.Bounds[part];
                            if (!atMax && lo == 0 && step) continue;
                            TParts parts;
                            for (size_t p = 0; p < s.Bounds.size(); ++p) {
                                const int n = p != part ? s.Bounds[p].first + 1
                                              : atMax  ? hi + step
                                                       : lo - step;
                                parts.push_back(Repeated(k.Unit, size_t(n)));
                            }
                            v.SetItems(name, s.Value(parts));
                            only.Add(name);
                            breaks[name] = step == 1;
                        }
                        TCheckRun run(ShippedRules());
                        run.Values = v;
                        ASSERT_TRUE(run.Run(&only));
                        for (const auto& [name, broken] : breaks) {
                            int invalid = 0;
                            for (const auto& f : run.Findings)
                                if (f.Field == name &&
                                    f.Description.find(" is not valid: ") != std::string::npos)
                                    invalid += f.Kind == 2 ? 1 : 100;
                            EXPECT_EQ(invalid, broken ? 1 : 0)
                                << version << " " << k.Kind << " " << name << " part " << part
                                << (atMax ? " max" : " min") << (step ? " past" : " at") << ": "
                                << v.Items(name);
                        }
                    }

    // Addresses in other scripts, written out.
    const struct {
        const char *Field, *Value;
    } valid[] = {
        {"Company_Info/Contact_Info/Author_Email",
         "\xD1\x81\xD0\xBB\xD1\x83\xD0\xB6\xD0\xB1\xD0\xB0.\xD0\xBF\xD0\xBE\xD0\xB4\xD0\xB4\xD0\xB5"
         "\xD1\x80\xD0\xB6\xD0\xBA\xD0\xB8@example.ru"},  // служба.поддержки@example.ru
        {"Company_Info/Support_Info/Support_Email",
         "\xE3\x82\xB5\xE3\x83\x9D\xE3\x83\xBC\xE3\x83\x88@\xE4\xBE\x8B\xE3\x81\x88.jp"},
    };
    for (const auto& c : valid) {
        TOptionsList v;
        v.SetItems(c.Field, c.Value);
        EXPECT_EQ(FindingsOf(Findings(v), c.Field), std::vector<std::string>{}) << c.Value;
    }
}

// An element in another letter case than the standard's is read (old files
// stay usable) but warned about, naming both spellings.
TEST(CheckPADRules, WrongLetterCaseWarns) {
    const auto all = Findings(ReadPADFile(Fixture("spelling.xml")));
    EXPECT_EQ(FindingsOf(all, "Company_Info/City_Town"),
              std::vector<std::string>{
                  "1 City or Town is written as \"COMPANY_INFO/City_Town\"; PAD spells it "
                  "\"Company_Info/City_Town\", and a reader that respects letter case will not "
                  "find it."});
    EXPECT_EQ(FindingsOf(all, "Program_Info/Program_Name").size(), 1u);
    EXPECT_TRUE(FindingsOf(all, "Program_Info/Program_Version").empty());
}

// An element written twice is warned about alike whether both are spelled
// the same or in two letter cases: readers that ignore case take either
// value. Leaves and whole blocks, the standard's spelling first or last.
TEST(CheckPADRules, AnElementWrittenTwiceWarnsInAnyLetterCase) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XML_DIZ_INFO>\n"
        "<MASTER_PAD_VERSION_INFO><MASTER_PAD_VERSION>4.0</MASTER_PAD_VERSION>"
        "</MASTER_PAD_VERSION_INFO>\n";
    const struct {
        const char* name;
        const char* body;
        const char* field;
        const char* taken;          // the value read
        const char* takenSpelling;  // and the spelling it was written in
    } cases[] = {
        {"same spelling",
         "<Program_Info><Program_Name>Exact Name</Program_Name><Program_Name>x</Program_Name>"
         "</Program_Info>",
         "Program_Info/Program_Name", "Exact Name", "Program_Info/Program_Name"},
        {"leaf, standard first",
         "<Program_Info><Program_Name>Exact Name</Program_Name><PROGRAM_NAME>x</PROGRAM_NAME>"
         "</Program_Info>",
         "Program_Info/Program_Name", "Exact Name", "Program_Info/Program_Name"},
        {"leaf, standard last",
         "<Program_Info><PROGRAM_NAME>x</PROGRAM_NAME><Program_Name>Exact Name</Program_Name>"
         "</Program_Info>",
         "Program_Info/Program_Name", "Exact Name", "Program_Info/Program_Name"},
        {"leaf, neither standard",
         "<Program_Info><program_name>x</program_name><PROGRAM_NAME>y</PROGRAM_NAME>"
         "</Program_Info>",
         "Program_Info/Program_Name", "y", "Program_Info/PROGRAM_NAME"},
        {"second block",
         "<Program_Info><Program_Name>Exact Name</Program_Name>"
         "<Program_Version>1.0</Program_Version></Program_Info>"
         "<PROGRAM_INFO><PROGRAM_VERSION>9.9</PROGRAM_VERSION></PROGRAM_INFO>",
         "Program_Info/Program_Version", "1.0", "Program_Info/Program_Version"},
        {"second block, standard leaf",
         "<Program_Info><Program_Name>Exact Name</Program_Name>"
         "<Program_Version>1.0</Program_Version></Program_Info>"
         "<PROGRAM_INFO><Program_Version>9.9</Program_Version></PROGRAM_INFO>",
         "Program_Info/Program_Version", "1.0", "Program_Info/Program_Version"},
    };
    testsupport::TTempFolder dir;
    for (const auto& c : cases) {
        const std::string path = dir.Path + "/twice.xml";
        std::ofstream(path, std::ios::binary) << head << c.body << "\n</XML_DIZ_INFO>\n";
        const TOptionsList values = ReadPADFile(path);
        const auto twice = [&](const TOptionsList& Values) {
            int n = 0;
            for (const std::string& f : FindingsOf(Findings(Values), c.field))
                n += f.rfind("1 ", 0) == 0 &&
                     f.find("is written more than once") != std::string::npos;
            return n;
        };
        EXPECT_EQ(twice(values), 1) << c.name << ", the file";
        // The imported profile says the same, and the import's note names
        // the spelling it took, whose value the profile holds.
        TOptionsList imported;
        std::vector<std::string> notes;
        ASSERT_EQ(ReadPADFileFields(path, imported, nullptr, true, &notes, nullptr), XML_NOERROR);
        EXPECT_EQ(twice(imported), 1) << c.name << ", the profile";
        EXPECT_EQ(imported.Items(c.field), values.Items(c.field)) << c.name;
        EXPECT_EQ(imported.Items(c.field), c.taken) << c.name;
        for (const std::string& n : notes) {
            if (n.rfind(c.field, 0) != 0) continue;
            EXPECT_NE(n.find("takes the value written as \"" + std::string(c.takenSpelling) + "\""),
                      std::string::npos)
                << c.name << ": " << n;
        }
    }
}

// Text in CDATA sections, around comments or in an entity the file declares
// is read as text, never as an empty value; the unexpanded entity and a root
// element in another letter case are warned about.
TEST(CheckPADRules, MarkupInsideValuesAndTheRootElement) {
    const auto all = Findings(ReadPADFile(Fixture("markup_values.xml")));
    EXPECT_TRUE(FindingsOf(all, "Company_Info/Company_Name").empty());
    EXPECT_TRUE(FindingsOf(all, "Company_Info/City_Town").empty());
    EXPECT_EQ(FindingsOf(all, "Program_Info/Program_Name"),
              std::vector<std::string>{"1 Program Name holds an entity reference (\"&name;\") that "
                                       "PAD readers do not expand; write its text instead."});
    EXPECT_EQ(FindingsOf(all, "XML_DIZ_INFO"),
              std::vector<std::string>{
                  "1 The root element is written as <xml_diz_info>; PAD spells it "
                  "<XML_DIZ_INFO>, and a reader that respects letter case will not find the "
                  "file's fields."});
}

// An expiry told in words (Expire_Other_Info) is an expiry.
// A PAD file reads and checks alike in the user's language: its sizes are
// written with the dot whatever the desktop's decimal mark, and an element in
// another letter case ("FILE_INFO") is the same element under the Turkish
// case rules as anywhere else.
TEST(CheckPADRules, FindingsDoNotDependOnTheLocale) {
    const auto asText = [](const std::vector<TFinding>& All) {
        std::vector<std::string> out;
        for (const auto& f : All)
            out.push_back(f.Field + " " + std::to_string(f.Kind) + " " + f.Description);
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<std::string> plain;
    {
        testsupport::TLocaleScope locale("C");
        const auto all = Findings(ReadPADFile(Fixture("file_sizes.xml")));
        // Each size is named for its block's spelling, and the three agree.
        for (const char* f :
             {"Program_Info/File_Info/File_Size_Bytes", "Program_Info/File_Info/File_Size_K",
              "Program_Info/File_Info/File_Size_MB"}) {
            const auto said = FindingsOf(all, f);
            ASSERT_EQ(said.size(), 1u) << f;
            EXPECT_NE(said[0].find("is written as \"Program_Info/FILE_INFO/"), std::string::npos);
        }
        plain = asText(all);
    }
    for (const char* name : testsupport::kLocales) {
        SCOPED_TRACE(name);
        testsupport::TLocaleScope locale(name);
        EXPECT_EQ(asText(Findings(ReadPADFile(Fixture("file_sizes.xml")))), plain);
    }
}

TEST(CheckPADRules, ExpiryInWordsIsAnExpiry) {
    const auto all = Findings(ReadPADFile(Fixture("expire_other_info.xml")));
    EXPECT_TRUE(FindingsOf(all, "Program_Info/Expire_Info/Expire_Count").empty());
    TOptionsList v = ReadPADFile(Fixture("expire_other_info.xml"));
    v.SetItems("Program_Info/Expire_Info/Expire_Other_Info", "");
    EXPECT_EQ(FindingsOf(Findings(v), "Program_Info/Expire_Info/Expire_Count").size(), 1u);
}

// A file of a version the rules do not know is checked by the 3.11 rules and
// told so once; expiry defaults beside "does not expire" are no warning.
TEST(CheckPADRules, VersionHintAndExpiryDefaults) {
    auto all = Findings(ReadPADFile(Fixture("version_2.xml")));
    EXPECT_EQ(FindingsOf(all, "MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION"),
              std::vector<std::string>{
                  "0 The file declares PAD version 2.01, whose rules Check PAD does not have; it "
                  "was checked by the rules of PAD 3.11."});
    EXPECT_TRUE(FindingsOf(all, "Program_Info/Expire_Info/Expire_Based_On").empty());

    TOptionsList v = ReadPADFile(Fixture("version_2.xml"));
    v.SetItems("Program_Info/Expire_Info/Expire_Count", "30");
    for (const char* version : {"3.11", "4.0", "4.00"}) {
        v.SetItems("MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION", version);
        all = Findings(v);
        EXPECT_TRUE(FindingsOf(all, "MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION").empty())
            << version;
        EXPECT_EQ(FindingsOf(all, "Program_Info/Expire_Info/Expire_Count"),
                  std::vector<std::string>{
                      "1 Expire information (Expire_Count) is given although Has Expire Info says "
                      "the program does not expire."})
            << version;
    }
}

// The multiset difference: the keys of After that Before lacks.
std::vector<std::string> Added(const std::vector<std::string>& Before,
                               const std::vector<std::string>& After) {
    std::multiset<std::string> left(Before.begin(), Before.end());
    std::vector<std::string> added;
    for (const auto& k : After) {
        auto it = left.find(k);
        if (it == left.end())
            added.push_back(k);
        else
            left.erase(it);
    }
    return added;
}

std::string Export(TCompany& Company, TProduct& Product, const std::string& Path) {
    TOptionsList companyFields, productFields;
    EXPECT_TRUE(BuildCompanyPADExportFields(Company, &companyFields));
    EXPECT_TRUE(Product.BuildPADExportFields(&productFields));
    std::string dropped;
    OptionsToPADXMLFile(Path, &companyFields, &productFields, &dropped);
    return dropped;
}

// Every real PAD file, imported and exported again, is no worse a PAD file
// than it was: its export has no error its original lacks. The shipped
// sample profiles export with no error at all.
TEST(CheckPADRules, ExportsAreValidPADFiles) {
    if (!std::filesystem::exists(MV_TESTDATA_DIR)) GTEST_SKIP() << "shared test data absent";
    testsupport::LoadShippedNameSpace();
    const std::string dir = ::testing::TempDir() + "/checkpad_exports/";
    std::filesystem::create_directories(dir);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(kPadDir)) {
        if (e.path().extension() != ".xml") continue;
        const std::string path = e.path().string();
        TCompany company;
        ASSERT_EQ(ImportCompanyFromPADFile(company, path, nullptr, false), 0) << path;
        TProduct product;
        ASSERT_EQ(product.ImportProductFromPADFields(path, nullptr, false), 0) << path;
        const std::string out = dir + e.path().filename().string();
        EXPECT_EQ(Export(company, product, out), "") << path;
        EXPECT_EQ(Added(Errors(ReadPADFile(path)), Errors(ReadPADFile(out))),
                  std::vector<std::string>{})
            << path;
        ++files;
    }
    EXPECT_GT(files, 0u);

    TCompany company;
    ASSERT_TRUE(
        company.LoadFromDATFile(std::string(MV_DATA_BUILD_DIR) + "/TML/Sample_Company.tml"));
    TProduct product;
    ASSERT_TRUE(
        product.LoadFromDATFile(std::string(MV_DATA_BUILD_DIR) + "/TML/Sample_Product.tml", false));
    ProcessProfileFieldsInheritance(&company, &product);
    EXPECT_EQ(Export(company, product, dir + "sample.xml"), "");
    EXPECT_EQ(Errors(ReadPADFile(dir + "sample.xml")), std::vector<std::string>{});
}

}  // namespace
