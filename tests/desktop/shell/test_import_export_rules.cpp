// The import, export and upload rules without a window: wizard lists,
// identities and free names, what a merge keeps, the validation question,
// proposed file names and the FTP settings the upload proposes and stores.
#include <gtest/gtest.h>

#include <set>

#include "desktop/core/unitCompany.h"
#include "desktop/core/unitProduct.h"
#include "desktop/shell/unitImportExportRules.h"

namespace {

// Probes the numbered slots ID_0 to ID_100 and keeps the non-empty values in slot order. Slots
// without an ID, such as group headers, are skipped, so the result shows which entries are offered
// but not where they sit.
std::vector<std::string> IDs(const TOptionsList& o) {
    std::vector<std::string> ids;
    for (int n = 0; n <= 100; ++n)
        if (!o.Items("ID_" + std::to_string(n)).empty())
            ids.push_back(o.Items("ID_" + std::to_string(n)));
    return ids;
}

}  // namespace

TEST(ImportExportRules, WizardListsOfferWhatTheSelectionAllows) {
    // The flags stand in the order company PAD, product PAD, company DAT, product DAT. The
    // narrower offers below show this: {false, true, false, true} leaves only the two product
    // entries.
    TWizardOffer all{true, true, true, true};
    const TOptionsList import = BuildImportWizardOptions(all);
    EXPECT_EQ(IDs(import),
              (std::vector<std::string>{"padcompany", "padproduct", "datcompany", "datproduct"}));
    EXPECT_EQ(import.Items("MaxWidthForDescrWarp"), "500");
    EXPECT_EQ(import.Items("Text_0"), "PAD XML Files");
    EXPECT_EQ(import.Items("Text_4"), "Mervantis / Velocast / Farpost  Data File");
    EXPECT_EQ(import.Items("TextStyle_4"), "bold");
    EXPECT_EQ(import.Items("ButtonText_6"), "Import Product");
    EXPECT_NE(import.Items("Text_5").find("(normally it has the \"DAT\" extension)"),
              std::string::npos);

    // Opened from the product tasks: only the product entries (and so no company header gap).
    TWizardOffer productTasks{false, true, false, true};
    EXPECT_EQ(IDs(BuildImportWizardOptions(productTasks)),
              (std::vector<std::string>{"padproduct", "datproduct"}));
    // A group without an offered entry has no header.
    const TOptionsList onlyDat = BuildImportWizardOptions({false, false, true, false});
    // Slot numbers are fixed and do not close up. Without any PAD entry slot 0 stays blank, while
    // the DAT header remains at slot 4.
    EXPECT_EQ(onlyDat.Items("Text_0"), "");
    EXPECT_EQ(onlyDat.Items("Text_4"), "Mervantis / Velocast / Farpost  Data File");

    const TOptionsList exportAll = BuildExportWizardOptions(all);
    // The same four flags give only three entries here, because the export list has no company PAD
    // entry even when that flag is set. Its numbering differs too: the DAT header sits at slot 3,
    // not at 4 as in the import list.
    EXPECT_EQ(IDs(exportAll), (std::vector<std::string>{"padproduct", "datcompany", "datproduct"}));
    EXPECT_EQ(exportAll.Items("Text_3"), "Mervantis / Velocast / Farpost  Data File");
    EXPECT_EQ(exportAll.Items("ButtonText_2"), "Export Product");
    EXPECT_EQ(exportAll.Items("ButtonText_4"), "Export Company");

    // The lookup ignores case, as "DATProduct" shows, and an unknown or empty ID gives None.
    for (auto [id, target] :
         {std::pair{"padproduct", TWizardTarget::ProductPAD},
          std::pair{"DATProduct", TWizardTarget::ProductDAT},
          std::pair{"padcompany", TWizardTarget::CompanyPAD},
          std::pair{"datcompany", TWizardTarget::CompanyDAT},
          std::pair{"webproduct", TWizardTarget::None}, std::pair{"", TWizardTarget::None}})
        EXPECT_EQ(WizardTarget(id), target) << id;
}

TEST(ImportExportRules, IdentitiesAndFreeNames) {
    // Both checks need the prefix with its hyphen, so plain "APP" fails. The company prefix
    // matches in either case and need not be followed by digits. For products the length counts:
    // 11 and 12 digits after "APP-" pass, 13 do not.
    struct {
        const char* UIN;
        bool Company, Product;
    } cases[] = {{"CMP-1234", true, false},
                 {"cmp-x", true, false},
                 {"APP-12345678901", false, true},
                 {"APP-123456789012", false, true},
                 {"APP-1234567890123", false, false},
                 {"XYZ-1", false, false},
                 {"", false, false},
                 {"APP", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidCompanyUIN(c.UIN), c.Company) << c.UIN;
        EXPECT_EQ(IsValidProductUIN(c.UIN), c.Product) << c.UIN;
    }
    // "Editor" and "Editor(1)" are both taken, so the counter moves on to 2. A name that is free
    // from the start comes back without a suffix.
    const std::set<std::string> taken = {"Editor", "Editor(1)"};
    const auto isTaken = [&](const std::string& n) { return taken.count(n) > 0; };
    EXPECT_EQ(FindFreeName("Editor", isTaken), "Editor(2)");
    EXPECT_EQ(FindFreeName("Viewer", isTaken), "Viewer");
}

TEST(ImportExportRules, XMLHistoryIsSortedUniqueWithoutTheImportedURL) {
    EXPECT_EQ(MergeXMLFileHistory("http://b/x.xml|http://A/y.xml", "http://a/Y.xml||http://c/z.xml",
                                  "http://old/pad.xml", "http://b/x.xml"),
              "http://A/y.xml|http://c/z.xml|http://old/pad.xml");
    EXPECT_EQ(MergeXMLFileHistory("", "", "", ""), "");
}

TEST(ImportExportRules, ProductMergeKeepsWhatTheFileDoesNotReplace) {
    // The merge writes into the imported product, which becomes the result; the stored one only
    // supplies what is to be kept.
    TProduct stored, imported;
    stored.SetItems("Program_Info/Program_Name", "Tool");
    stored.SetItems("Program_Info/Program_Version", "1.0");       // element present but empty: kept
    stored.SetItems("Program_Info/Program_Release_Month", "05");  // element absent: dropped
    stored.SetItems("Velocast/Program_Version_History", "1.0");   // history: always kept
    stored.SetItems("Program_Info/Program_Name_Alias_1", "Tooly");
    stored.SetItems("Velocast/Search_String", "my tool");  // the user's own key: kept
    stored.SetItems("Velocast/FTP_UserName", "pub");
    stored.SetItems("Web_Info/Application_URLs/Application_XML_File_URL", "http://old/pad.xml");
    stored.SiteLogin.SetItems("SITE1", "me");
    stored.Comments.SetItems("SITE1", "note");
    stored.StatusOverride.SetItems("SITE1", "x");
    stored.VarilexData.SetItems("General/Lang", "de");

    imported.SetItems("Program_Info/Program_Name", "Tool");
    imported.SetItems("Program_Info/Program_Version", "");
    imported.SetItems("Velocast/FTP_UserName", "new");
    imported.SetItems("Web_Info/Application_URLs/Application_XML_File_URL", "http://new/pad.xml");
    // The reader lists the values it stored; the empty element is only in the document.
    TStringList elements;
    // The second path is in lower case on purpose: the test queries it below in mixed case and
    // must still find it.
    for (const char* e :
         {"Program_Info/Program_Name", "web_info/application_urls/application_xml_file_url"})
        elements.Add(e);
    // The element test has two sources, the listed paths and the document text. The version is
    // found only through its empty tag in the text, the XML file URL only through the list. The
    // release month is in neither, so it counts as absent.
    const auto inFile = PADElementTest(
        elements,
        "<XML_DIZ_INFO><Program_Info><Program_Name>Tool</Program_Name><Program_Version/>"
        "</Program_Info></XML_DIZ_INFO>");
    EXPECT_TRUE(inFile("Program_Info/Program_Version"));
    EXPECT_TRUE(inFile("Web_Info/Application_URLs/Application_XML_File_URL"));
    EXPECT_FALSE(inFile("Program_Info/Program_Release_Month"));

    // The element test separates an empty element, which falls back to the stored "1.0", from an
    // absent one, whose stored "05" is not carried over. The last flag matters only when both
    // sides have Varilex data, so true still leaves the stored "de" here.
    MergeImportedProduct(imported, stored, inFile, true);
    EXPECT_EQ(imported.Items("Program_Info/Program_Version"), "1.0");
    EXPECT_EQ(imported.Items("Program_Info/Program_Release_Month"), "");
    EXPECT_EQ(imported.Items("Velocast/Program_Version_History"), "1.0");
    EXPECT_EQ(imported.Items("Program_Info/Program_Name_Alias_1"), "Tooly");
    EXPECT_EQ(imported.Items("Velocast/Search_String"), "my tool");
    EXPECT_EQ(imported.Items("Velocast/FTP_UserName"),
              "new");  // the file's value wins when it has one
    // The file brings a different URL, so the replaced one moves into the history instead of being
    // lost.
    EXPECT_EQ(imported.Items("Velocast/XML_File_URL_History"), "http://old/pad.xml");
    EXPECT_EQ(imported.SiteLogin.Items("SITE1"), "me");
    EXPECT_EQ(imported.Comments.Items("SITE1"), "note");
    EXPECT_EQ(imported.StatusOverride.Count(), 0);                // not among the kept sections
    EXPECT_EQ(imported.VarilexData.Items("General/Lang"), "de");  // the file had none

    // Both have Varilex data: the user's answer decides.
    for (bool takeFile : {true, false}) {
        // Each pass needs a fresh product because the merge changes its first argument. The stored
        // product is reused, so the second pass still expects its "de".
        TProduct again;
        again.VarilexData.SetItems("General/Lang", "fr");
        ASSERT_TRUE(BothHaveVarilex(again, stored));
        MergeImportedProduct(again, stored, inFile, takeFile);
        EXPECT_EQ(again.VarilexData.Items("General/Lang"), takeFile ? "fr" : "de");
    }
}

TEST(ImportExportRules, CompanyMergeKeepsTheSixKeysAndTheSideSections) {
    // Unlike the product merge, this one fills a third object from the stored and the imported
    // company.
    TCompany stored, imported, result;
    stored.SetItems("Velocast/Company_UIN", "CMP-1");
    stored.SetItems("Velocast/Common_Login", "me");
    stored.SetItems("Velocast/Client_Language", "German");
    stored.SetItems("Company_Info/Company_Name", "Acme");
    stored.SetItems("Company_Info/Contact_Info/Contact_Email", "old@acme.example");
    stored.SMTP.SetItems("Secret_Phrase", "enciphered");
    imported.SetItems("Velocast/Company_UIN", "CMP-2");
    imported.SetItems("Velocast/Common_Login", "other");
    imported.SetItems("Company_Info/Company_Name", "Acme Inc");
    MergeImportedCompany(result, stored, imported);
    // The identity and the login stay as stored although the file brings values of its own,
    // whereas the company name below is replaced.
    EXPECT_EQ(result.Items("Velocast/Company_UIN"), "CMP-1");
    EXPECT_EQ(result.Items("Velocast/Common_Login"), "me");
    EXPECT_EQ(result.Items("Velocast/Client_Language"), "German");
    EXPECT_EQ(result.Items("Company_Info/Company_Name"), "Acme Inc");
    // The file has no e-mail address, so the stored one remains. A product element missing from
    // the file would be dropped instead.
    EXPECT_EQ(result.Items("Company_Info/Contact_Info/Contact_Email"), "old@acme.example");
    EXPECT_EQ(result.SMTP.Items("Secret_Phrase"), "enciphered");
}

TEST(ImportExportRules, ValidationQuestionBeforeAPADExport) {
    // The caller supplies the date formatting, so the expected text can hold "day45000" whatever
    // the local date format is.
    const auto day = [](int32_t d) { return "day" + std::to_string(d); };
    // In the bar-separated value the first field is the day of the last validation and the third
    // the number of critical issues. A day of 0 outweighs the count: "0|x|5" asks for a new
    // validation and does not mention the 5 issues. An empty value is treated the same way.
    struct {
        const char* PVI;
        bool Ask;
        const char* Start;
        const char* Focused;
    } cases[] = {
        {"45000|x|0", false, "", ""},
        {"45000|x|3", true, "3 critical issues were found (day45000) in your product profile.",
         "Fix Critical Issues"},
        {"45000|x|1", true, "1 critical issue were found (", "Fix Critical Issues"},
        {"0|x|5", true, "The data in this product profile was changed since the last validation.",
         "Start Validation"},
        {"", true, "The data in this product profile was changed", "Start Validation"}};
    for (const auto& c : cases) {
        const TPVIQuestion q = PVIQuestion(c.PVI, day);
        EXPECT_EQ(q.Ask, c.Ask) << c.PVI;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The empty prefix in the first row matches any text.
        EXPECT_EQ(q.Text.rfind(c.Start, 0), 0u) << c.PVI << ": " << q.Text;
        EXPECT_EQ(q.Focused, c.Focused) << c.PVI;
        if (q.Ask) {
            // The focused button comes first in the bar-separated list, so its caption changes
            // with the question while the other two stay the same.
            EXPECT_EQ(q.Buttons, q.Focused + "|Export the profile \"as is\"|Cancel");
        }
    }
}

TEST(ImportExportRules, ProposedNamesAndDataFileKeys) {
    TOptionsList p;
    p.SetItems("Program_Info/Program_Name", "My Tool");
    // Without a URL the name is built from the program name, with the space turned into an
    // underscore. Once a URL is set, its last path segment wins.
    EXPECT_EQ(ProposedPADFileName(p), "My_Tool_pad.xml");
    p.SetItems("Web_Info/Application_URLs/Application_XML_File_URL",
               "http://a.example/pad/tool.xml");
    EXPECT_EQ(ProposedPADFileName(p), "tool.xml");
    p.SetItems("Web_Info/Application_URLs/Application_XML_File_URL", "http://a.example/..");
    // Only the absence of a slash is required here; the exact name proposed for such a URL is left
    // open.
    EXPECT_EQ(ProposedPADFileName(p).find('/'), std::string::npos);

    TOptionsList general;
    // All keys hold the same value, so what is stripped depends on the key name alone.
    for (const char* k :
         {"Program_Info/Program_Name_Alias_1", "Program_Info/Ignore_Program_Name_Alias_2",
          "Velocast/Program_Version_History", "Velocast/Program_Name_Aliases",
          "Velocast/Ignore_Program_Name_Aliases", "Program_Info/Program_Name"})
        general.SetItems(k, "v");
    StripProductDATKeys(general);
    ASSERT_EQ(general.Count(), 1);
    EXPECT_EQ(general.Names(0), "Program_Info/Program_Name");
}

TEST(ImportExportRules, UploadSettingsProposedAndStored) {
    // The first three columns are input, the last three the expected proposal. With no stored root
    // "/public_html" is proposed, and it is cut from the front of the path if the URL contains it.
    // The marker "@@empty@@" means a root left empty on purpose, unlike a blank value, which
    // brings the default back. A stored root and path win over the URL.
    struct {
        const char *URL, *DocRoot, *Path, *Host, *Root, *ExpectPath;
    } cases[] = {
        {"http://www.a.example/public_html/pad/t.xml", "", "", "www.a.example", "/public_html",
         "/pad/t.xml"},
        {"http://www.a.example/pad/t.xml", "", "", "www.a.example", "/public_html", "/pad/t.xml"},
        {"http://www.a.example/pad/t.xml", "@@empty@@", "", "www.a.example", "", "/pad/t.xml"},
        {"http://www.a.example/pad/t.xml", "/www", "/x/t.xml", "www.a.example", "/www", "/x/t.xml"},
    };
    for (const auto& c : cases) {
        TOptionsList p;
        p.SetItems("Web_Info/Application_URLs/Application_XML_File_URL", c.URL);
        p.SetItems("Velocast/FTP_DocRoot", c.DocRoot);
        p.SetItems("Velocast/FTP_Path", c.Path);
        const TUploadSettings s = DefaultUploadSettings(p);
        EXPECT_EQ(s.Host, c.Host) << c.URL;
        EXPECT_EQ(s.Root, c.Root) << c.URL;
        EXPECT_EQ(s.Path, c.ExpectPath) << c.URL;
    }
    // The host may name the scheme; port 990 is FTP over TLS from the first byte.
    const std::pair<const char*, const char*> hosts[] = {
        {"h.example", "ftp://h.example"},
        {"h.example:21", "ftp://h.example:21"},
        {"h.example:990", "ftps://h.example:990"},
        {"h.example:9900", "ftp://h.example:9900"},
        {"ftps://h.example", "ftps://h.example"},
        {"FTPS://h.example:2121", "ftps://h.example:2121"},
        {"ftp://h.example:990", "ftp://h.example:990"},
        {"[::1]:990", "ftps://[::1]:990"},
        {"[::990]", "ftp://[::990]"},
    };
    for (const auto& [host, url] : hosts)
        EXPECT_EQ(MakeFullURL(host, "/public_html", "/pad/t.xml"),
                  std::string(url) + "/public_html/pad/t.xml")
            << host;

    TOptionsList p;
    p.SetItems("Web_Info/Application_URLs/Application_XML_File_URL",
               "http://h.example/public_html/t.xml");
    TUploadSettings edits = DefaultUploadSettings(p);
    edits.User = "pub";
    edits.Password = "pw";
    StoreUploadSettings(p, edits, true);  // the default root typed again stores nothing
    // An index of -1 proves that the key is missing, not just blank.
    EXPECT_EQ(p.IndexOfName("Velocast/FTP_DocRoot"), -1);
    EXPECT_EQ(p.IndexOfName("Velocast/FTP_Path"), -1);
    EXPECT_EQ(p.Items("Velocast/FTP_UserName"), "pub");
    EXPECT_EQ(p.Items("Velocast/FTP_Password"), "pw");
    edits.Root.clear();  // a cleared root is stored as such
    // Passing false removes the password stored by the previous call, even though the edits still
    // hold "pw".
    StoreUploadSettings(p, edits, false);
    EXPECT_EQ(p.Items("Velocast/FTP_DocRoot"), "@@empty@@");
    EXPECT_EQ(p.IndexOfName("Velocast/FTP_Password"), -1);
    // The marker is read back as an empty root; without it the default "/public_html" would
    // return.
    EXPECT_EQ(DefaultUploadSettings(p).Root, "");
    edits = DefaultUploadSettings(p);
    // This path differs from the proposed one, so it is stored, whereas the unchanged path above
    // was not.
    edits.Path = "/other/t.xml";
    StoreUploadSettings(p, edits, false);
    EXPECT_EQ(p.Items("Velocast/FTP_Path"), "/other/t.xml");
}
