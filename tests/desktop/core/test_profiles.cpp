/*
 * Exercises the storage, import, export and lookup of product and company profiles. Most tests
 * build a profile in memory, send it through a stream, a ".dat" file, option sections or a PAD XML
 * file, and compare what comes back with exact text. The list tests put an in-memory database
 * behind the global DBClass pointer and count its calls, to show when a record is loaded and when
 * the index alone answers. Tests in the Profiles fixture rely on the shipped name space and PAD
 * layout, which are set up before each of them, while the ProfileRoutines tests run without
 * either. Globals and UI hooks that point at a test's local objects are put back at the end of
 * that test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "CoreTestSupport.h"
#include "TestEnv.h"
#include "base/unitXMLOptions.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitQXDBClass.h"
#include "tests/support/ShippedNameSpace.h"

namespace fs = std::filesystem;

namespace {

// Fixture for tests that need the field definitions. SetUp runs before every single test, so one
// test cannot rely on definitions changed by another.
class Profiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The name space comes first, then the PAD layout. Several tests read the global NameSpace
        // directly, for example its "Company" section, to learn which fields count as company
        // fields.
        testsupport::LoadShippedNameSpace();
        // PAD files read as PAD files by every reader, as in the program.
        RegisterPADLayout();
    }
};

// Returns the stored form as text by saving to a string stream. The parameter is not const because
// a save may change the object: a product drops its site logins with an empty value while it is
// being saved.
std::string StoredText(TPersistObj& profile) {
    TStringStream s;
    profile.SaveToStream(s);
    return s.DataString();
}

// The struct starts zeroed and the result of stat is not looked at, so a path that cannot be read
// gives mode 0, which fails a comparison with 0600.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Keeps the permission bits only. A regular file with mode 0100600 gives 0600, because the
    // file type bits are masked off.
    return st.st_mode & 0777;
}

}  // namespace

// Pins the product's stored form byte for byte: CRLF line ends, a blank line after each section,
// and every section written even when it is empty. A changed section name or order breaks this
// test, and would equally change the files that users already have.
TEST_F(Profiles, ProductStoredFormIsExact) {
    TProduct product;
    product.SetItems("Velocast/Product_UIN", "APP-00C1050000");
    EXPECT_EQ(
        StoredText(product),
        "[General]\r\nVelocast/Product_UIN=APP-00C1050000\r\n\r\n"
        "[Site Login]\r\n\r\n[Site Password]\r\n\r\n[Comments]\r\n\r\n[Version Listed]\r\n\r\n"
        "[Version Submitted]\r\n\r\n[Version Autofound]\r\n\r\n[Date Submitted]\r\n\r\n"
        "[Search Results Short]\r\n\r\n[Search Flag]\r\n\r\n[Program Category]\r\n\r\n"
        "[StatusOverride]\r\n\r\n[Product Listings]\r\n\r\n[Varilex]\r\n\r\n"
        "[Autosearch Info]\r\n\r\n[MARQ Info]\r\n\r\n[Last MARQ Result]\r\n\r\n");
    TProduct back;
    TStringStream in(StoredText(product));
    back.LoadFromStream(in);
    EXPECT_EQ(back.Text(), product.Text());
    // LastReceived holds one entry for each section that was read, empty ones included. The text
    // above has 17 section headings, from [General] to [Last MARQ Result].
    EXPECT_EQ(back.LastReceived.Count(), 17);
    // Saving the loaded copy gives the same bytes again, so repeated load and save cycles do not
    // let the form drift.
    EXPECT_EQ(StoredText(back), StoredText(product));
}

// A company has its own, shorter set of six sections. [SMTP] stays empty here because no contact
// fields are set; CompanyStorageRules shows it filled.
TEST_F(Profiles, CompanyStoredFormIsExact) {
    TCompany company;
    company.SetItems("Velocast/Company_UIN", "CMP-00BC1F0123");
    EXPECT_EQ(StoredText(company),
              "[General]\r\nVelocast/Company_UIN=CMP-00BC1F0123\r\n\r\n[Site Login]\r\n\r\n"
              "[Site Password]\r\n\r\n[Site Account]\r\n\r\n[Comments]\r\n\r\n[SMTP]\r\n\r\n");
    TCompany back;
    TStringStream in(StoredText(company));
    back.LoadFromStream(in);
    EXPECT_EQ(GetCompanyUIN(back), "CMP-00BC1F0123");
    // Only the UIN line counts. The empty sections add nothing to the company's own lines.
    EXPECT_EQ(back.Count(), 1);
}

// Sets up one line for each storage rule, checks the saved text for what must and must not show,
// then loads the profile back through a file and through option sections to see that the hidden
// values return.
TEST_F(Profiles, ProductStorageRules) {
    TProduct product;
    product.Add("[Program_Info/Program_Name]=X");
    product.SetItems("Runtime/Score", "5");
    product.SetItems("Velocast/FTP_Password", "s3cret pass");
    product.SiteLogin.SetItems("SITE-1", "joe");
    // Add puts in the raw line, so there is an entry with an empty value for the save to drop.
    product.SiteLogin.Add("SITE-2=");
    product.SiteLogin.SetItems("OTHER", "");
    product.SitePassword.SetItems("SITE-1", "pw");
    product.VarilexData.SetItems("General/VX_Pad_Enabled", "TRUE");
    const std::string text = StoredText(product);
    // A name wholly in brackets is stored with one pair more, so that it
    // comes back as written; the product itself is not changed by a save.
    EXPECT_NE(text.find("\n[[Program_Info/Program_Name]]=X\r\n"), std::string::npos);
    EXPECT_EQ(product.Get(0), "[Program_Info/Program_Name]=X");
    // Names under "Runtime/" are left out when a product is saved. A company keeps them, as
    // CompanyStorageRules checks.
    EXPECT_EQ(text.find("Runtime/"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);  // enciphered
    // Site logins are hidden in the stored text as well, not just passwords. The value still comes
    // back as "joe" after the load below.
    EXPECT_EQ(text.find("joe"), std::string::npos);
    EXPECT_EQ(text.find("SITE-2"), std::string::npos);
    EXPECT_EQ(product.SiteLogin.IndexOfName("SITE-2"), -1);  // dropped from the product itself

    const std::string dir = FreshFolder("products");
    ASSERT_TRUE(product.SaveToDATFile(dir + "p.dat"));
    // The file holds credentials, so its mode is pinned to read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(ModeOf(dir + "p.dat"), 0600u);
    TProduct back;
    ASSERT_TRUE(back.LoadFromDATFile(dir + "p.dat", false));
    EXPECT_EQ(back.Get(0), "[Program_Info/Program_Name]=X");
    EXPECT_EQ(back.Items("Velocast/FTP_Password"), "s3cret pass");
    EXPECT_EQ(back.SiteLogin.Items("SITE-1"), "joe");
    EXPECT_EQ(back.SitePassword.Items("SITE-1"), "pw");
    EXPECT_EQ(back.VarilexData.Items("General/VX_Pad_Enabled"), "TRUE");
    // LastReceived keeps the section as it stood in the file, so the password there is still in
    // its enciphered form, while Items on the product gives the plain one. Code that compares the
    // two must allow for that.
    EXPECT_NE(back.LastReceived.GetItemByID("General")->Items("Velocast/FTP_Password"),
              "s3cret pass");

    // The multi-section form carries the same.
    TMultiOptions mo;
    back.SaveToMO(mo);
    TProduct fromMO;
    fromMO.LoadFromMO(mo);
    // Goes from the product that was itself loaded from the file, so a value lost in either step
    // shows up here.
    EXPECT_EQ(fromMO.Items("Velocast/FTP_Password"), "s3cret pass");
    EXPECT_EQ(fromMO.SitePassword.Items("SITE-1"), "pw");
}

// A field name comes back as it was written, whatever its characters,
// through the stored form, the ".dat" file and the database's sections, for
// a product as for a company (and again after a second round).
TEST_F(Profiles, OddFieldNamesRoundTrip) {
    const std::string dir = FreshFolder("oddnames");
    // The bracketed names are the hard ones, since a stored line such as "[x]=value" has to be
    // told from a section heading such as "[General]". The others try the separator, a leading
    // blank and bytes outside ASCII.
    const char* const names[] = {"]]]",
                                 "]",
                                 "[",
                                 "[x]",
                                 "[[x]]",
                                 "a]b[",
                                 "[Program_Info/Program_Name]",
                                 "k=v",
                                 " leading",
                                 "\xD0\x98\xD0\xBC\xD1\x8F",
                                 "\xE5\x90\x8D/[\xE5\x89\x8D]"};
    for (const char* n : names) {
        // For "k=v" the line becomes "k=v=value". The checks compare whole texts, so it does not
        // matter where such a line is split into name and value.
        const std::string line = std::string(n) + "=value";
        TProduct product;
        product.SetItems("Velocast/Product_UIN", "APP-5");
        // Add takes the line as it is. The UIN line before it stays first, so the odd name is
        // tried in the middle of a section and not directly after its heading.
        product.Add(line);
        TCompany company;
        company.SetItems("Velocast/Company_UIN", "CMP-5");
        company.Add(line);
        for (TProfileRecord* record :
             {static_cast<TProfileRecord*>(&product), static_cast<TProfileRecord*>(&company)}) {
            // Tells the two kinds apart by address, since the loop sees both through a base class
            // pointer.
            const bool isProduct = record == &product;
            // Taken before the first save. If saving changed the record itself, the copies loaded
            // later would differ from this text.
            const std::string want = record->Text();
            // Makes an empty record of the same kind as the one under test, so that nothing left
            // from an earlier load can hide a loss.
            const auto fresh = [&]() -> std::unique_ptr<TProfileRecord> {
                if (isProduct) return std::make_unique<TProduct>();
                return std::make_unique<TCompany>();
            };
            auto viaStream = fresh();
            TStringStream in(StoredText(*record));
            viaStream->LoadFromStream(in);
            // The second round catches an escape that is not undone exactly. If each save added a
            // pair of brackets and the load took off none, one more pair would pile up with every
            // cycle.
            TStringStream again(StoredText(*viaStream));
            auto twice = fresh();
            twice->LoadFromStream(again);
            EXPECT_EQ(twice->Text(), want) << n << (isProduct ? " product" : " company");

            // The same file is overwritten for each name and kind, so each load must see the save
            // made just before it.
            ASSERT_TRUE(record->SaveToDATFile(dir + "r.dat"));
            auto viaFile = fresh();
            // The file loaders are called on the concrete types because their parameters differ:
            // the product's takes one more flag.
            if (isProduct)
                static_cast<TProduct&>(*viaFile).LoadFromDATFile(dir + "r.dat", false);
            else
                static_cast<TCompany&>(*viaFile).LoadFromDATFile(dir + "r.dat");
            EXPECT_EQ(viaFile->Text(), want)
                << n << (isProduct ? " product .dat" : " company .dat");

            TMultiOptions mo;
            record->SaveToMO(mo);
            auto viaMO = fresh();
            viaMO->LoadFromMO(mo);
            EXPECT_EQ(viaMO->Text(), want) << n << (isProduct ? " product MO" : " company MO");
        }
    }
}

// The company's counterpart to ProductStorageRules. The two kinds differ on purpose: a company
// keeps its "Runtime/" lines, and it derives an SMTP sender from its contact fields.
TEST_F(Profiles, CompanyStorageRules) {
    TCompany company;
    company.Add("[X]=1");
    company.SetItems("Runtime/Keep", "yes");
    company.SetItems("Velocast/Common_Password", "topsecret");
    company.SetItems("Company_Info/Contact_Info/Contact_First_Name", "Ann");
    company.SetItems("Company_Info/Contact_Info/Contact_Last_Name", "Lee, Jr");
    company.SetItems("Company_Info/Contact_Info/Contact_Email", "ann@example.com");
    company.SiteAccount.SetItems("SITE-9", "acct");
    TCompany back;
    TStringStream in(StoredText(company));
    back.LoadFromStream(in);
    EXPECT_EQ(back.Get(0), "[X]=1");  // companies are not tidied
    EXPECT_EQ(back.Items("Runtime/Keep"), "yes");
    EXPECT_EQ(back.Items("Velocast/Common_Password"), "topsecret");
    EXPECT_EQ(back.SiteAccount.Items("SITE-9"), "acct");
    // The test sets no SMTP line itself. The sender is built from first name, last name and
    // e-mail, and the comma in "Lee, Jr" is dropped, since a bare comma separates addresses in a
    // mail header.
    EXPECT_EQ(back.SMTP.Items("SMTP From"), "Ann Lee Jr <ann@example.com>");
    EXPECT_EQ(StoredText(company).find("topsecret"), std::string::npos);

    struct Case {
        const char *first, *last, *email, *expected;
    };
    // A missing first or last name leaves no stray blank, and with both missing the bare "<a@b>"
    // remains. Without an e-mail the whole address is empty, however complete the name is.
    const Case cases[] = {
        {"", "Lee", "a@b", "Lee <a@b>"},
        {"Ann", "", "a@b", "Ann <a@b>"},
        {"", "", "a@b", "<a@b>"},
        {"Ann", "Lee", "", ""},
    };
    for (const Case& c : cases) {
        TCompany x;
        x.SetItems("Company_Info/Contact_Info/Contact_First_Name", c.first);
        x.SetItems("Company_Info/Contact_Info/Contact_Last_Name", c.last);
        x.SetItems("Company_Info/Contact_Info/Contact_Email", c.email);
        EXPECT_EQ(x.GetContactAddress(), c.expected);
    }
}

TEST(ProfileRoutines, FileNamesAndOSOrder) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // Blanks become underscores, other punctuation is dropped, and the result is cut to 15
    // characters: "My Tool v2.0 (Pro)" gives "My_Tool_v20_Pro", which is exactly 15. With dots and
    // slashes gone, "../../etc/passwd" cannot lead out of a folder. An empty name stays empty, so
    // a caller must be ready for that.
    const Case names[] = {
        {"My Tool v2.0 (Pro)", "My_Tool_v20_Pro"},
        {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmno"},
        {"", ""},
        {"../../etc/passwd", "etcpasswd"},
    };
    for (const Case& c : names) {
        TOptionsList p;
        p.SetItems("Program_Info/Program_Name", c.name);
        EXPECT_EQ(GetProductFileName(p), c.expected);
    }
    TOptionsList company;
    company.SetItems("Company_Info/Contact_Info/Contact_Last_Name", "Lee & Sons");
    // Only the contact's last name is set, so the file name is made from it. The ampersand is
    // dropped while the blanks on both sides turn into underscores, which gives two in a row.
    EXPECT_EQ(GetCompanyFileName(company), "Lee__Sons");

    // The order comes from the routine and not from the input: WinXP goes before Linux, and the
    // names Foo and Bar end up behind both. Empty pieces vanish, so "Win7 x64,,WinXP" has two
    // entries. A piece with a leading blank is another name than the one without, so both copies
    // of Linux stay.
    const Case os[] = {
        {"Linux,WinXP,Foo,Bar", "WinXP,Linux,Bar,Foo"},
        {"Win7 x64,,WinXP", "WinXP,Win7 x64"},
        {"Mac OS 9,Mac OS X 10.7", "Mac OS X 10.7,Mac OS 9"},
        {"", ""},
        {" Linux,Linux", "Linux, Linux"},  // pieces are not trimmed
    };
    for (const Case& c : os) {
        std::string sorted;
        SortOSList(c.name, sorted);
        EXPECT_EQ(sorted, c.expected) << c.name;
    }

    struct PadCase {
        const char* name;
        const char* expected;
    };
    // At most 8 characters of the name are kept before "_pad.xml". Cyrillic letters are written in
    // Latin ones first, so the Russian name is cut to "Moy_Reda". Here each unusable character
    // becomes an underscore instead of being dropped: ".." gives two, and the suffix brings the
    // third.
    const PadCase pad[] = {
        {"Мой Редактор", "Moy_Reda_pad.xml"},
        {"Tool", "Tool_pad.xml"},
        {"a/b\\c..d", "a_b_c__d_pad.xml"},
        {"..", "___pad.xml"},
        {"x\ty", "x_y_pad.xml"},
    };
    for (const PadCase& c : pad) EXPECT_EQ(MakePADFileName(c.name), c.expected) << c.name;
}

// Covers the file size fields, which are worked out from each other, and the fields a product or
// company takes over from the company's contact data.
TEST(ProfileRoutines, DerivedFields) {
    struct Case {
        const char *k, *bytes;
        const char *expectBytes, *expectMB;
        bool changed;
    };
    // The size in K leads. 2 K is 2048 bytes; 5000 is 2952 away, so it is replaced, while 3000 is
    // only 952 away and stays. 1536 K is 1572864 bytes, which is 1.50 MB. A K value that is
    // negative or no number clears both bytes and MB, and that counts as a change.
    const Case cases[] = {
        {"2", "5000", "2048", "0.00", true},
        {"2", "3000", "3000", "0.00", true},             // within 1023 bytes: kept (MB still set)
        {"0", "", "", "0.00", true},                     // -1 for empty is within 1023 of 0
        {"3145728", "", "3221225472", "3072.00", true},  // past 2 GiB: no wrap
        {"1536", "1572864", "1572864", "1.50", true},
        {"-5", "100", "", "", true},
        {"abc", "100", "", "", true},
    };
    for (const Case& c : cases) {
        TOptionsList p;
        p.SetItems("Program_Info/File_Info/File_Size_K", c.k);
        p.SetItems("Program_Info/File_Info/File_Size_Bytes", c.bytes);
        // Without a company only the product's own derived fields are worked out. The result tells
        // whether anything was changed.
        EXPECT_EQ(ProcessProfileFieldsInheritance(nullptr, &p), c.changed) << c.k;
        EXPECT_EQ(p.Items("Program_Info/File_Info/File_Size_Bytes"), c.expectBytes) << c.k;
        EXPECT_EQ(p.Items("Program_Info/File_Info/File_Size_MB"), c.expectMB) << c.k;
    }
    TOptionsList done;  // a second pass changes nothing
    done.SetItems("Program_Info/File_Info/File_Size_K", "2");
    ProcessProfileFieldsInheritance(nullptr, &done);
    // The first pass has filled in bytes and MB, so there is nothing left to write. Callers can
    // run the routine again without seeing a false change.
    EXPECT_FALSE(ProcessProfileFieldsInheritance(nullptr, &done));

    TOptionsList company, product;
    company.SetItems("Company_Info/Contact_Info/Contact_Email", "a@b.c");
    company.SetItems("Company_Info/Contact_Info/Contact_First_Name", "Ann");
    company.SetItems("Company_Info/Support_Info/Fax_Phone", "555");
    // The company is changed too, not just the product: its empty Sales_Email is filled from the
    // contact e-mail, and its fax number is cleared.
    EXPECT_TRUE(ProcessProfileFieldsInheritance(&company, &product));
    EXPECT_EQ(company.Items("Company_Info/Support_Info/Sales_Email"), "a@b.c");
    EXPECT_EQ(company.Items("Company_Info/Support_Info/Fax_Phone"), "");  // no general phone
    EXPECT_EQ(product.Items("NewsFeed/NewsFeed_Author_Email"), "a@b.c");
    EXPECT_EQ(product.Items("Site/Site_Contact_First_Name"), "Ann");

    TOptionsList broken;  // an exception keeps what was done before it
    broken.SetItems("Program_Info/File_Info/File_Size_K", "2");
    broken.SetItems("Program_Info/File_Info/File_Size_Bytes", "lots");
    // A bad K value is handled by clearing, as in the table above, but a byte count that is no
    // number ends the pass with an exception, which is caught inside, and the result is false.
    EXPECT_FALSE(ProcessProfileFieldsInheritance(nullptr, &broken));

    // The parts of the release date share one parent, which is given in angle brackets in place of
    // the last part of the path. A field without such a parent comes back unchanged.
    EXPECT_EQ(GetInheritedFieldPath("Program_Info/Program_Release_Day"),
              "Program_Info/<Program_Release_Date>");
    EXPECT_EQ(GetInheritedFieldPath("Program_Info/Program_Name"), "Program_Info/Program_Name");
    EXPECT_TRUE(IsExtensionFormKey("Simtel/Simtel_FORM"));
    // The check for extension form keys respects letter case, unlike several of the searches in
    // the lists below.
    EXPECT_FALSE(IsExtensionFormKey("simtel/simtel_form"));
}

// Checks which fields an export leaves out, fills in or reorders. The product gets one field for
// each rule, most of which must not appear in the list.
TEST_F(Profiles, ExportSwitchesAndVarilex) {
    TProduct product;
    product.SetItems("Program_Info/Program_Name", "Tool");
    product.SetItems("TPA/TPA_FORM", "Y");
    // This value counts as blank to the export. The TPA block then has nothing but its FORM
    // switch, so the whole block is left out although TPA_FORM is "Y". Once TPA_Other is "on",
    // further down, the switch is exported again.
    product.SetItems("TPA/TPA_Other", "\xA0");
    product.SetItems("Program_Descriptions/German/Keywords", "de");
    product.SetItems("Program_Descriptions/English/Keywords", "en");
    product.SetItems("Program_Info/Program_Name_Alias_1", "T");
    product.SetItems("Velocast/Additional_Categories", "  ");
    product.SetItems("Article/Title", "x");
    product.VarilexData.SetItems("General/X", "1");
    product.VarilexData.SetItems("General/VX_ControlPanel_Password", "pw");
    TOptionsList list;
    ASSERT_TRUE(product.BuildPADExportFields(&list));
    EXPECT_EQ(list.IndexOfName("TPA/TPA_FORM"), -1);
    EXPECT_EQ(list.IndexOfName("TPA/TPA_Other"), -1);
    EXPECT_EQ(list.IndexOfName("Program_Info/Program_Name_Alias_1"), -1);
    EXPECT_EQ(list.IndexOfName("Velocast/Additional_Categories"), -1);
    EXPECT_EQ(list.IndexOfName("Article/Title"), -1);
    EXPECT_EQ(list.IndexOfName("Velocast/Product_UIN"), -1);
    // The suite's settings stay private.
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_FALSE(list.Names(i).rfind("Varilex/", 0) == 0 ||
                     list.Names(i).rfind("Velocast/", 0) == 0)
            << list.Names(i);
    // A standard field without a value is exported as a single blank, so code that reads the list
    // must trim before it asks whether a field is empty.
    EXPECT_EQ(list.Items("Program_Info/Program_Version"), " ");  // every standard field is written
    // Fields PAD dropped in 2.02 are written only when they hold a value.
    EXPECT_EQ(list.IndexOfName("Program_Info/Program_Categories"), -1);
    EXPECT_EQ(list.IndexOfName("Program_Info/File_Info/Filename_Long"), -1);
    // German was set first, yet English comes first in the list: the order follows the export's
    // rules and not the order in which the product was filled.
    EXPECT_LT(list.IndexOfName("Program_Descriptions/English/Keywords"),
              list.IndexOfName("Program_Descriptions/German/Keywords"));
    // The blanks and reordering exist only in the export list. If they were written back, every
    // export would make the product look edited.
    EXPECT_EQ(product.Items("Program_Info/Program_Version"), "");  // the product is unchanged
    product.SetItems("TPA/TPA_Other", "on");
    ASSERT_TRUE(product.BuildPADExportFields(&list));
    EXPECT_EQ(list.Items("TPA/TPA_FORM"), "Y");

    TCompany company;
    company.SetItems("ASP/ASP_FORM", "N");
    TOptionsList clist;
    ASSERT_TRUE(BuildCompanyPADExportFields(company, &clist));
    // ASP_FORM by itself is a switch and not a detail, so it does not bring in the block.
    EXPECT_EQ(clist.IndexOfName("ASP/ASP_Member"), -1);  // no ASP details at all
    EXPECT_EQ(clist.IndexOfName("ASP/ASP_FORM"), -1);
    // A non-member keeps the block: the standard requires ASP_Member.
    company.SetItems("ASP/ASP_Member", "n");
    ASSERT_TRUE(BuildCompanyPADExportFields(company, &clist));
    EXPECT_EQ(clist.Items("ASP/ASP_Member"), "n");
    EXPECT_EQ(clist.Items("Company_Info/Company_Name"), " ");
    // The first exported name is compared with the first name of the "Company" section, so the
    // test follows the definitions if they change.
    EXPECT_EQ(clist.Names(0), NameSpace->GetItemByID("Company")->Names(0));  // definition order
}

namespace {

// MV_TEST_DIR is a string defined by the build, so the fixtures are found whatever the working
// directory is.
std::string CoreFixture(const std::string& Name) {
    return std::string(MV_TEST_DIR) + "/fixtures/pad/" + Name;
}

// Every value of a file as (path in PAD's spelling, trimmed value), repeated
// records numbered, in document order.
std::vector<std::pair<std::string, std::string>> Records(const std::string& Path) {
    TOptionsList read;
    TXMLReadDetails details;
    // Must be set before the read; the records are then collected in details, with repeats kept
    // apart. The plain list in read is needed for the call but not used.
    details.WantRecords = true;
    // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns
    // nothing. A file that fails to read is reported and the function carries on to return what it
    // has.
    EXPECT_EQ(XMLFileToOptions(Path, &read, nullptr, true, &details), XML_NOERROR) << Path;
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : details.Records)
        out.emplace_back(StandardPADSpelling(r.Path), Trim(r.Value));
    return out;
}

// The file a company and product imported from In make, written to Out.
void ImportAndExport(const std::string& In, const std::string& Out,
                     const std::function<void(TProduct&)>& Edit = {}) {
    // Both profiles are imported from the same file, each taking its own share of the fields, and
    // the two export lists are joined again in the one output file. A failed ASSERT leaves just
    // this helper, and the calling test goes on.
    TCompany company;
    ASSERT_EQ(ImportCompanyFromPADFile(company, In, nullptr, false), 0) << In;
    TProduct product;
    ASSERT_EQ(product.ImportProductFromPADFields(In, nullptr, false), 0) << In;
    // The edit runs after the import and before the field lists are built, so it acts like a
    // change made by the user. An empty function is skipped.
    if (Edit) Edit(product);
    TOptionsList companyFields, productFields;
    ASSERT_TRUE(BuildCompanyPADExportFields(company, &companyFields));
    ASSERT_TRUE(product.BuildPADExportFields(&productFields));
    OptionsToPADXMLFile(Out, &companyFields, &productFields);
}

}  // namespace

// Every real PAD file (and our file of repeated records) imports as a
// company and a product and exports again declaring the same PAD version,
// with every value of the original, repeated records included, except those
// the rules change on purpose (the first block is the writer's own apart
// from the certificate; fields outside the company definitions are not
// imported into a company and so not exported by it).
TEST_F(Profiles, RealPADFilesRoundTrip) {
    const std::string folder = std::string(MV_TESTDATA_DIR) + "/pad/";
    std::error_code ec;
    // The folder of real files is optional. The overload with an error code reports a missing
    // folder without throwing, and the test is then marked as skipped and not as failed.
    if (!fs::is_directory(folder, ec)) GTEST_SKIP() << "no real PAD files";
    const std::string out = FreshFolder("padexport");
    std::vector<std::string> paths{CoreFixture("repeated_updates.xml")};
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".xml") paths.push_back(entry.path().string());
    TOptionsList* defined = NameSpace->GetItemByID("Company");
    // Decides whether a field must survive. Within MASTER_PAD_VERSION_INFO only names containing
    // "/CERTIFI" count. "Company_Info/" is 13 characters, compared without regard to case, and
    // names under it count only if the company definitions hold them. The rfind call with position
    // 0 matches just at the start of the name.
    const auto kept = [&](const std::string& name) {
        if (name.rfind("MASTER_PAD_VERSION_INFO/", 0) == 0 &&
            name.find("/CERTIFI") == std::string::npos)
            return false;
        const bool companyField = defined->IndexOfName(name) >= 0;
        return !(SameText(name.substr(0, 13), "Company_Info/") && !companyField);
    };
    int files = 0;
    for (const std::string& path : paths) {
        TOptionsList original;
        // Files that cannot be read as XML are passed over and not counted. The check on files at
        // the end keeps the test from passing when hardly anything was read.
        if (XMLFileToOptions(path, &original, nullptr, true) != XML_NOERROR) continue;
        ++files;
        const std::string target = out + fs::path(path).filename().string();
        ImportAndExport(path, target);
        TOptionsList exported;
        ASSERT_EQ(XMLFileToOptions(target, &exported, nullptr, true), XML_NOERROR) << target;
        // The declared version is compared on its own, because kept leaves it out of the general
        // comparison below.
        EXPECT_EQ(exported.Items("MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION"),
                  Trim(original.Items("MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION")))
            << path;
        for (int i = 0; i < original.Count(); ++i) {
            const std::string name = original.Names(i);
            // Values are compared after trimming the original, since a blank around a value is not
            // part of what must survive. ADD_FAILURE lets the loop run on, so one run lists every
            // lost field.
            if (kept(name) && exported.Items(name) != Trim(original.GetValueByIndex(i)))
                ADD_FAILURE() << path << " " << name << " [" << original.GetValueByIndex(i)
                              << "] -> [" << exported.Items(name) << "]";
        }
        // Every record, each as often as the original holds it.
        std::vector<std::pair<std::string, std::string>> written = Records(target);
        for (const auto& record : Records(path)) {
            if (!kept(record.first) || record.second.empty()) continue;
            // Matches path and value together, and each match is removed from written below. Two
            // equal records in the original therefore need two in the export; a plain search would
            // let one stand for both. The order of the records is not compared.
            const auto at = std::find(written.begin(), written.end(), record);
            if (at == written.end())
                ADD_FAILURE() << path << " lost " << record.first << " [" << record.second << "]";
            else
                written.erase(at);
        }
    }
    // The repeated records fixture is one of the paths, so more than one file means that at least
    // one real PAD file went through.
    EXPECT_GT(files, 1);
}

// A re-export declares the version the imported file declared, raised only
// for a value that version lacks, and holds what that version asks for:
// no 4.0 element in an earlier file, no empty 4.0 element in a 4.0 file.
TEST_F(Profiles, ExportKeepsTheDeclaredVersion) {
    const std::string dir = FreshFolder("versions");
    // Each case names a fixture, an optional edit, the version the export must declare, and pieces
    // of text that must or must not appear. The third case adds an AppID to a 3.11 file, which
    // raises it to 4.0 and brings in CERTIFIED and ASP_Member as "N". The last one shows that
    // "4.00" is kept as spelled and not rewritten to "4.0".
    const struct {
        const char* file;
        std::function<void(TProduct&)> edit;
        const char* version;
        std::vector<const char*> present, absent;
    } cases[] = {
        {"v311_press_release.xml",
         {},
         "3.11",
         {"<Headline>Tide Log 1.2 released</Headline>", "<NewsFeed_Title>Tide Log news<"},
         {"<CERTIFIED", "<PublisherID", "<AppID", "<CERTIFICATE_ID"}},
        {"v40_plain.xml",
         {},
         "4.0",
         {"<CERTIFIED>N</CERTIFIED>", "<ASP_Member>N</ASP_Member>",
          "<Company_WebSite_URL>https://harbour.example/<"},
         {"<PublisherID", "<AppID", "<CERTIFICATE_ID", "<Video_Link_1_URL"}},
        {"v311_press_release.xml",
         [](TProduct& p) { p.SetItems("Program_Info/AppID", "app-0123456789ab"); },
         "4.0",
         {"<AppID>app-0123456789ab</AppID>", "<CERTIFIED>N</CERTIFIED>",
          "<ASP_Member>N</ASP_Member>"},
         {"<PublisherID"}},
        {"v40_plain.xml",
         [](TProduct& p) { p.SetItems("MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION", "4.00"); },
         "4.00",
         {"<CERTIFIED>N</CERTIFIED>"},
         {"<AppID"}},
    };
    for (const auto& c : cases) {
        const std::string out = dir + "out.xml";
        ImportAndExport(CoreFixture(c.file), out, c.edit);
        const std::string text = LoadFileToString(out);
        // The closing "<" is part of the search, so an expected "4.0" is not satisfied by a file
        // that declares "4.00".
        EXPECT_NE(text.find("<MASTER_PAD_VERSION>" + std::string(c.version) + "<"),
                  std::string::npos)
            << c.file << "\n"
            << text;
        for (const char* p : c.present) EXPECT_NE(text.find(p), std::string::npos) << c.file << p;
        // The unwanted elements are given without their closing bracket, such as "<AppID", so that
        // an empty element written as "<AppID/>" is found too.
        for (const char* a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << c.file << a;
    }
}

// Five records of one element survive import, the stored profile and export.
TEST_F(Profiles, RepeatedRecordsSurviveStorage) {
    TProduct product;
    ASSERT_EQ(
        product.ImportProductFromPADFields(CoreFixture("repeated_updates.xml"), nullptr, false), 0);
    // The export below works from this reloaded copy, so the repeats must pass through the stored
    // form and not merely stay in memory.
    TProduct stored;
    TStringStream s(StoredText(product));
    stored.LoadFromStream(s);
    // The first record has no number in its path, and later ones carry theirs in brackets, up to
    // "Update[5]".
    EXPECT_EQ(stored.Items("Program_Updates/Update/Version"), "1.0");
    EXPECT_EQ(stored.Items("Program_Updates/Update[5]/Notes"), "New log");
    TOptionsList fields;
    ASSERT_TRUE(stored.BuildPADExportFields(&fields));
    const std::string out = FreshFolder("records") + "out.xml";
    // With no company list only the product's fields are written.
    OptionsToPADXMLFile(out, nullptr, &fields);
    int values = 0;
    // Each comparison adds 1 when it holds, so this counts the values under Program_Updates over
    // all the repeats. Records numbers them, which keeps equal fields of different records apart.
    for (const auto& r : Records(out)) values += r.first.rfind("Program_Updates/", 0) == 0;
    EXPECT_EQ(values, 14);
}

// One element in two letter cases: the import takes the exactly spelled
// one, keeps the other as a repeat, and tells what the file spells
// otherwise and which spelling it took, a root element included;
// a document of another kind is no PAD file.
TEST_F(Profiles, ImportTakesTheExactSpellingAndSaysWhatDiffers) {
    TProduct product;
    std::vector<std::string> notes;
    ASSERT_EQ(
        product.ImportProductFromPADFields(CoreFixture("letter_case.xml"), nullptr, false, &notes),
        0);
    // The exactly spelled element wins the plain name and the other becomes number 2.
    // Program_Version occurs only in capitals, and its value is still stored under PAD's spelling.
    EXPECT_EQ(product.Items("Program_Info/Program_Name"), "Exact");
    EXPECT_EQ(product.Items("Program_Info/Program_Name[2]"), "Upper");  // a repeat, warned of
    EXPECT_EQ(product.Items("Program_Info/Program_Version"), "1.0");
    // The notes are joined so that each expected phrase can be looked for without depending on the
    // order or number of the notes.
    std::string all;
    for (const auto& n : notes) all += n + "\n";
    for (const char* said :
         {"root element is written as <xml_diz_info>",
          "Program_Info/Program_Name is written as \"Program_Info/Program_Name\" and as "
          "\"Program_Info/PROGRAM_NAME\"; the profile takes the value written as "
          "\"Program_Info/Program_Name\" (PAD's spelling)",
          "Program_Info/Program_Version is written as \"Program_Info/PROGRAM_VERSION\""})
        EXPECT_NE(all.find(said), std::string::npos) << said << "\n" << all;

    TOptionsList values;
    ASSERT_EQ(PADFileToCheckValues(CoreFixture("letter_case.xml"), values, nullptr), XML_NOERROR);
    // The root's name is kept as the file writes it, in small letters here, under a key of its
    // own, so that a check can report the spelling.
    EXPECT_EQ(values.Items(PADRootKey), "xml_diz_info");
    std::string error;
    EXPECT_EQ(PADFileToCheckValues(CoreFixture("foreign_root.xml"), values, &error),
              XML_PARSEERROR);
    EXPECT_NE(error.find("<rss>, not <XML_DIZ_INFO>"), std::string::npos) << error;
    coretest::TDialogs dialogs;
    // The hooks must be in place before the import, because a foreign document is reported through
    // a dialog as well as by the returned error.
    dialogs.Install();
    TCompany company;
    EXPECT_EQ(ImportCompanyFromPADFile(company, CoreFixture("foreign_root.xml"), nullptr, false),
              XML_PARSEERROR);
    // Put back before the next ASSERT. If that fails it leaves the test at once, and hooks still
    // in place would refer to a dialogs object that is gone.
    ResetCoreUIHooks();
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    EXPECT_NE(dialogs.Shown[0].find("it is no PAD file"), std::string::npos) << dialogs.Shown[0];
}

// What the export writes is a PAD file: the standard's elements in the
// standard's order and spelling, no private keys, characters XML cannot
// carry left out (the user told once which field lost what), and the
// version its values need declared.
TEST_F(Profiles, ExportWritesAValidPADFile) {
    const std::string dir = FreshFolder("export");
    const std::string in = dir + "in.xml";
    // The input spells one section in two ways, Web_Info and WEB_INFO, each with different
    // contents. The export must bring both under the one standard spelling, which is why
    // "WEB_INFO" is among the absent texts and Primary_Download_URL among the present ones.
    SaveFileAtomically(
        in,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><XML_DIZ_INFO><MASTER_PAD_VERSION_INFO>"
        "<MASTER_PAD_VERSION>4.0</MASTER_PAD_VERSION><CERTIFIED>N</CERTIFIED>"
        "</MASTER_PAD_VERSION_INFO><Company_Info><Company_Name>ACME</Company_Name></Company_Info>"
        "<Web_Info><Application_URLs><Application_Info_URL>http://a.example/"
        "</Application_Info_URL></Application_URLs></Web_Info><WEB_INFO><Download_URLs>"
        "<Primary_Download_URL>http://a.example/t.zip</Primary_Download_URL></Download_URLs>"
        "</WEB_INFO><Program_Info><Program_Name>Tool</Program_Name></Program_Info>"
        "<Program_Descriptions><English><Keywords>k</Keywords></English></Program_Descriptions>"
        "<ASP><ASP_FORM>Y</ASP_FORM><ASP_Member>N</ASP_Member></ASP></XML_DIZ_INFO>");
    TCompany company;
    ASSERT_EQ(ImportCompanyFromPADFile(company, in, nullptr, false), 0);
    TProduct product;
    ASSERT_EQ(product.ImportProductFromPADFields(in, nullptr, false), 0);
    EXPECT_EQ(product.Items("MASTER_PAD_VERSION_INFO/CERTIFIED"), "N");
    // Both control characters are forbidden in XML 1.0, so the file must hold "Tool" while the
    // profile keeps the value as set here.
    product.SetItems("Program_Info/Program_Name", "To\x01o\x0Cl");
    product.VarilexData.SetItems("General/X", "1");

    coretest::TDialogs dialogs;
    dialogs.Install();
    // Exports the profiles as they are at the time of the call, since they are captured by
    // reference; the second call further down sees the edits made in between. Parsing the result
    // shows that it is well formed whatever the values hold.
    const auto exportTo = [&](const std::string& out) {
        TOptionsList companyFields, productFields;
        EXPECT_TRUE(BuildCompanyPADExportFields(company, &companyFields));
        EXPECT_TRUE(product.BuildPADExportFields(&productFields));
        OptionsToPADXMLFile(out, &companyFields, &productFields);
        const std::string text = LoadFileToString(out);
        EXPECT_TRUE(TXMLDocument::Parse(text)) << text;
        return text;
    };
    const std::string text = exportTo(dir + "out.xml");
    ResetCoreUIHooks();
    // Two characters were dropped from one field, but there is one dialog, and it lists both under
    // the field's path.
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    EXPECT_NE(dialogs.Shown[0].find("Program_Info/Program_Name: U+0001, U+000C"), std::string::npos)
        << dialogs.Shown[0];
    EXPECT_NE(text.find("<Program_Name>Tool</Program_Name>"), std::string::npos);
    EXPECT_NE(text.find("<MASTER_PAD_VERSION>4.0</MASTER_PAD_VERSION>"), std::string::npos);
    EXPECT_NE(text.find("<CERTIFIED>N</CERTIFIED>"), std::string::npos);
    EXPECT_NE(text.find("<ASP_Member>N</ASP_Member>"), std::string::npos);
    // Each section must start further on than the one before it. Starting from 0 works for the
    // first as well, because the XML declaration stands ahead of it.
    size_t last = 0;
    for (const char* section :
         {"<MASTER_PAD_VERSION_INFO>", "<Company_Info>", "<Program_Info>", "<Program_Descriptions>",
          "<Web_Info>", "<Primary_Download_URL>", "<Permissions>", "<ASP>"}) {
        const size_t at = text.find(section);
        ASSERT_NE(at, std::string::npos) << section;
        EXPECT_GT(at, last) << section;
        last = at;
    }
    for (const char* absent : {"WEB_INFO", "Varilex", "Velocast", "Program_Categories",
                               "Includes_DirectX", "Filename_Long", "Runtime"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;

    // A 3.11 profile without a value of PAD 4.0 makes a 3.11 file, without 4.0 elements.
    product.SetItems("MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION", "3.11");
    // CERTIFIED is one of the elements a 3.11 file must not hold, so the "N" that came from the
    // import is taken out first.
    product.SetItems("MASTER_PAD_VERSION_INFO/CERTIFIED", "");
    product.SetItems("Program_Info/Program_Name", "Tool");
    const std::string plain = exportTo(dir + "plain.xml");
    EXPECT_NE(plain.find("<MASTER_PAD_VERSION>3.11</MASTER_PAD_VERSION>"), std::string::npos);
    for (const char* absent :
         {"<CERTIFIED", "<AppID", "<PublisherID", "<Video_Link_1_URL", "<Press_Release>"})
        EXPECT_EQ(plain.find(absent), std::string::npos) << absent;
    // Either field alone, with nothing declared, is enough to ask for 4.0.
    for (const char* fourOnly : {"Program_Info/AppID", "Company_Info/PublisherID"}) {
        TOptionsList one;
        one.SetItems(fourOnly, "x");
        EXPECT_EQ(DeclaredPADVersion(&one, nullptr), "4.0") << fourOnly;
    }
}

TEST_F(Profiles, ImportRules) {
    const std::string dir = FreshFolder("import");
    // The file mixes defined and unknown company fields, a Simtel field under another name, a
    // Varilex section and an Article section, so that one import shows how each is treated.
    SaveFileAtomically(
        dir + "a.xml",
        "<?xml version=\"1.0\"?><XML_DIZ_INFO><Company_Info><Company_Name>ACME</Company_Name>"
        "<Unknown_Field>u</Unknown_Field></Company_Info><Program_Info><Program_Name>Tool"
        "</Program_Name></Program_Info><Simtel><Simtel_WinXX_Category>Games</Simtel_WinXX_Category>"
        "</Simtel><Varilex><General><X>1</X></General></Varilex><Article><A>x</A></Article>"
        "<MASTER_PAD_VERSION_INFO><MASTER_PAD_VERSION>3.11</MASTER_PAD_VERSION>"
        "</MASTER_PAD_VERSION_INFO></XML_DIZ_INFO>");
    TCompany company;
    ASSERT_EQ(ImportCompanyFromPADFile(company, dir + "a.xml", nullptr, true), 0);
    EXPECT_EQ(company.Items("Company_Info/Company_Name"), "ACME");
    EXPECT_EQ(company.Items("Company_Info/Unknown_Field"), "");  // only defined company fields
    EXPECT_EQ(GetCompanyUIN(company), "");                       // kept empty
    TProduct product;
    // The link to the company is set before the import and must outlast it, although the import
    // replaces the other fields.
    product.SetItems("Velocast/Company_UIN", "CMP-1");
    ASSERT_EQ(product.ImportProductFromPADFields(dir + "a.xml", nullptr, false), 0);
    EXPECT_EQ(product.Items("Velocast/Company_UIN"), "CMP-1");
    EXPECT_EQ(product.Items("Program_Info/Program_Name"), "Tool");
    EXPECT_EQ(product.Items("Company_Info/Company_Name"), "");
    // The value arrives under Simtel_Category and the name from the file is gone, so the rest of
    // the code has one name to look for.
    EXPECT_EQ(product.Items("Simtel/Simtel_Category"), "Games");
    EXPECT_EQ(product.IndexOfName("Simtel/Simtel_WinXX_Category"), -1);
    // Fields under "Varilex/" go to the product's separate VarilexData list and lose that prefix
    // on the way.
    EXPECT_EQ(product.VarilexData.Items("General/X"), "1");
    EXPECT_EQ(product.Items("Article/A"), "");
    EXPECT_EQ(product.Items("MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION"), "3.11");
    // A failed import does not restore what the product held before: Program_Name and the other
    // imported fields are gone afterwards. A caller that wants to keep them needs a copy.
    SaveFileAtomically(dir + "bad.xml", "<XML_DIZ_INFO><unclosed>");
    EXPECT_EQ(product.ImportProductFromPADFields(dir + "bad.xml", nullptr, false), XML_PARSEERROR);
    EXPECT_EQ(product.Count(), 2);  // only the two identifiers are left
}

namespace {

// A database that holds profiles in memory and counts its calls.
struct FakeDatabase : TProfileDatabase {
    // Holds the stored text of each profile by UIN. Loading parses that text again, so a list gets
    // a fresh object and never the one that was saved.
    std::map<std::string, std::string> products, companies;
    int loads = 0, saves = 0;
    // The number of product saves that are still to fail. Company saves take no notice of it.
    int32_t failSaves = 0;
    int32_t LoadProductFromDB(const std::string&, const std::string& uin, TProduct& p) override {
        ++loads;
        auto it = products.find(uin);
        // Any result other than 0 means failure. The load was already counted, so loads counts
        // attempts and not successes.
        if (it == products.end()) return 5;
        TStringStream s(it->second);
        p.LoadFromStream(s);
        return 0;
    }
    int32_t SaveProductToDB(TProduct& p, bool& changed) override {
        ++saves;
        // The comma expression lowers the counter first and then returns the error. Nothing is
        // stored, so the text from an earlier save stays.
        if (failSaves > 0) return failSaves--, 5;
        products[GetProductUIN(p)] = StoredText(p);
        changed = true;
        return 0;
    }
    int32_t LoadCompanyFromDB(const std::string& uin, TCompany& c) override {
        ++loads;
        auto it = companies.find(uin);
        if (it == companies.end()) return 5;
        TStringStream s(it->second);
        c.LoadFromStream(s);
        return 0;
    }
    int32_t SaveCompanyToDB(TCompany& c, bool& changed) override {
        ++saves;
        companies[GetCompanyUIN(c)] = StoredText(c);
        changed = true;
        return 0;
    }
    void Reconnect() override {}
};

}  // namespace

TEST_F(Profiles, ListsLoadOnDemand) {
    FakeDatabase db;
    // DBClass is a plain pointer to this local object, so it is cleared at the end of the test
    // before db goes out of scope.
    DBClass = &db;
    ProductList = std::make_unique<TProductList>();
    TProduct sample;
    sample.SetItems("Velocast/Product_UIN", "Sample_Product");
    EXPECT_FALSE(SaveProductToDatabase(sample));  // refused without asking the server
    EXPECT_EQ(db.saves, 0);

    TProduct p;
    p.SetItems("Velocast/Company_UIN", "CMP-1");
    p.SetItems("Program_Info/Program_Name", "Super Tool!");
    // The product has no UIN yet. A successful save gives it one that begins with "APP-", which is
    // read back on the next line.
    ASSERT_TRUE(SaveProductToDatabase(p));
    const std::string uin = GetProductUIN(p);
    EXPECT_EQ(uin.rfind("APP-", 0), 0u);
    db.failSaves = 1;  // one failure: the headless answer to Retry/Abort is Abort
    EXPECT_FALSE(SaveProductToDatabase(p));

    TProductList& list = *ProductList;
    // A UIN that the index does not know is refused without asking the database, as the count of
    // loads below shows.
    EXPECT_FALSE(list.LoadProductToChache("APP-UNKNOWN"));
    EXPECT_EQ(db.loads, 0);
    // An index entry is all that is needed for the product to be loaded on demand. Nothing has
    // been loaded so far.
    list.Index.AddItem2(uin)->SetItems("Velocast/Company_UIN", "CMP-1");
    EXPECT_EQ(list.FindByUINExact(LowerCase(uin)), nullptr);
    EXPECT_EQ(list.FindByUIN(LowerCase(uin)), nullptr);  // the index is looked up with case
    TProduct* found = list.FindByUIN(uin);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(list.FindByUIN(LowerCase(uin)), found);  // once loaded, any case finds it
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Items("Program_Info/Program_Name"), "Super Tool!");
    EXPECT_TRUE(list.IsLoaded(uin));
    EXPECT_FALSE(list.IsLoaded(LowerCase(uin)));
    // Names are compared by a folded key that ignores case and punctuation, so "super tool" finds
    // "Super Tool!". A second argument that is not empty limits the search to one company's
    // products, hence the miss for "CMP-2".
    EXPECT_EQ(list.FindByName("super tool", ""), found);
    EXPECT_EQ(list.FindByName("super tool", "CMP-2"), nullptr);
    TProduct& cyrillic = *list.GetItem(list.AddProduct(std::make_unique<TProduct>()));
    cyrillic.SetItems("Velocast/Product_UIN", "APP-RU");
    cyrillic.SetItems("Program_Info/Program_Name", "Блокнот");
    EXPECT_EQ(list.FindByName("блокнот", ""), &cyrillic);
    EXPECT_EQ(list.FindByName("Редактор", ""), nullptr);  // another Cyrillic name is another key
    // Takes the extra product out again, so that the list holds just the loaded one for the checks
    // below.
    cyrillic.DetachFromList();
    TStringList uins;
    // The company's UIN is matched here without regard to case, unlike the product UIN in the
    // index lookup above.
    list.ListCompanyProducts("cmp-1", uins);
    EXPECT_EQ(uins.Count(), 1);
    std::u16string name, version, description;
    std::string options;
    EXPECT_TRUE(list.GetProductShortInfo(uin, name, version, description, options));
    EXPECT_EQ(name, u"Super Tool!");
    found->DetachFromList();
    EXPECT_EQ(list.Count(), 0);

    CompanyList = std::make_unique<TCompanyList>();
    TCompany c;
    c.SetItems("Company_Info/Company_Name", "Ёлка Soft");
    ASSERT_TRUE(SaveCompanyToDatabase(c));
    const std::string cuin = GetCompanyUIN(c);
    CompanyList->Index.AddItem2(cuin)->SetItems("Company_Info/Company_Name", "Ёлка Soft");
    EXPECT_FALSE(CompanyList->LoadCompanyToChache(LowerCase(cuin)));  // case matters here
    ASSERT_NE(CompanyList->FindByUIN(cuin), nullptr);
    std::string byName;
    CompanyList->FindUINByName("ёлка SOFT", byName);
    EXPECT_EQ(byName, cuin);
    // Starts with a value, so that the check below shows the call clearing it and not merely
    // leaving it alone.
    std::u16string cname, second = u"x";
    EXPECT_TRUE(CompanyList->GetCompanyShortInfo(cuin, cname, second));
    EXPECT_TRUE(second.empty());

    // Cleared in the end so that later tests do not find a pointer to the local database or the
    // lists of this one.
    DBClass = nullptr;
    ProductList.reset();
    CompanyList.reset();
}

// A company goes by its name, or by its UIN when the name is blank; a name
// that folds to no search key at all (blank, only punctuation, or written
// wholly in a script the key leaves out) finds no company by name: every other
// such company has the same empty key, and an import would take it for the
// same company.
TEST_F(Profiles, CompanyNamesShownAndFound) {
    CompanyList = std::make_unique<TCompanyList>();
    // Rows cover a normal name, no name line, a blank name, one of punctuation only and two in
    // other scripts. Just the missing and the blank name fall back to the UIN; "..." is shown as
    // it is, though it cannot be searched for.
    const struct {
        const char* UIN;
        const char* Name;  // nullptr: no name line
        const char* Shown;
    } companies[] = {{"CMP-ACME", "Acme Soft", "Acme Soft"}, {"CMP-NONE", nullptr, "CMP-NONE"},
                     {"CMP-BLANK", " \t ", "CMP-BLANK"},     {"CMP-DOTS", "...", "..."},
                     {"CMP-GREEK", "Ωμέγα", "Ωμέγα"},        {"CMP-JAPAN", "株式会社", "株式会社"}};
    // The shown name is checked twice, once from a company object and once from the index entry,
    // since a window may have either at hand and both must agree.
    for (const auto& c : companies) {
        TOptionsList* section = CompanyList->Index.AddItem2(c.UIN);
        if (c.Name) section->SetItems("Company_Info/Company_Name", c.Name);
        TCompany company;
        SetCompanyUIN(company, c.UIN);
        if (c.Name) company.SetItems("Company_Info/Company_Name", c.Name);
        EXPECT_EQ(CompanyShownName(company), c.Shown) << c.UIN;
        std::u16string name, second;
        CompanyList->GetCompanyShortInfo(c.UIN, name, second);
        EXPECT_EQ(WideStringToUTF8(name), c.Shown) << c.UIN;
    }
    // "CMP-NONE" is what that company is shown as, but it is not its name, so a search by name
    // does not find it. Greek and Japanese names give an empty key, so neither the listed one nor
    // one that is not listed is found.
    const struct {
        const char* Name;
        const char* Found;
    } searches[] = {{"ACME soft", "CMP-ACME"},
                    {"", ""},
                    {"  ", ""},
                    {"!?", ""},
                    {"Ωμέγα", ""},
                    {"Δέλτα", ""},
                    {"株式会社", ""},
                    {"CMP-NONE", ""}};
    for (const auto& s : searches) {
        // Starts with a marker, so a search that finds nothing must really set the result to empty
        // to pass.
        std::string uin = "unchanged";
        CompanyList->FindUINByName(s.Name, uin);
        EXPECT_EQ(uin, s.Found) << "\"" << s.Name << "\"";
    }
    CompanyList.reset();
}

// The lists remember each record's UIN and name between searches: every way
// of changing a record's lines must show in the next search.
TEST_F(Profiles, SearchesFollowChangedRecords) {
    FakeDatabase db;
    DBClass = &db;
    TProductList list;
    // The list owns the product and the reference points at the object in it, so each edit through
    // p below is an edit of a listed record.
    TProduct& p = *list.GetItem(list.AddProduct(std::make_unique<TProduct>()));
    SetProductUIN(p, "APP-1");
    p.SetItems("Program_Info/Program_Name", "Editor");
    // These first searches make the list remember the UIN and name. Without them the later checks
    // would not show whether remembered values are renewed.
    ASSERT_EQ(list.FindByUIN("APP-1"), &p);
    ASSERT_EQ(list.FindByName("editor", ""), &p);

    SetProductUIN(p, "APP-2");  // a rewritten line
    EXPECT_EQ(list.FindByUINExact("APP-2"), &p);
    EXPECT_FALSE(list.IsLoaded("APP-1"));
    p.SetItems("Program_Info/Program_Name", "Viewer");
    EXPECT_EQ(list.FindByName("Editor", ""), nullptr);
    EXPECT_EQ(list.FindByName("VIEWER", ""), &p);

    TProduct other;  // lines replaced wholesale
    SetProductUIN(other, "APP-3");
    other.SetItems("Program_Info/Program_Name", "Player");
    p.Assign(other);
    EXPECT_EQ(list.FindByUINExact("APP-3"), &p);
    EXPECT_EQ(list.FindByName("player", ""), &p);
    p.Delete(p.IndexOfName("Program_Info/Program_Name"));  // a deleted line
    EXPECT_EQ(list.FindByName("player", ""), nullptr);
    p.Insert(0, "Program_Info/Program_Name=Recorder");  // an inserted line
    EXPECT_EQ(list.FindByName("recorder", ""), &p);
    p.Clear();
    EXPECT_FALSE(list.IsLoaded("APP-3"));

    // An index entry whose loaded product has another name by now is not
    // taken by its stale name; an entry of a product not loaded is, and loads it.
    SetProductUIN(p, "APP-3");
    p.SetItems("Program_Info/Program_Name", "Renamed");
    // Gives the index a name that differs from the one the loaded product has now.
    TOptionsList* stale = list.Index.AddItem2("APP-3");
    stale->SetItems("Program_Info/Program_Name", "Old Name");
    EXPECT_EQ(list.FindByName("Old Name", ""), nullptr);
    TProduct stored;
    SetProductUIN(stored, "APP-4");
    stored.SetItems("Velocast/Company_UIN", "CMP-1");
    stored.SetItems("Program_Info/Program_Name", "Old Name");
    // Puts APP-4 into the database only. It is not in the list, so the search by name has to go
    // through the index entry made next.
    ASSERT_TRUE(SaveProductToDatabase(stored));
    list.Index.AddItem2("APP-4")->SetItems("Velocast/Company_UIN", "CMP-1");
    list.Index.GetItemByID("APP-4")->SetItems("Program_Info/Program_Name", "Old Name");
    TProduct* loaded = list.FindByName("old name", "");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(GetProductUIN(*loaded), "APP-4");
    // One load in all: the search that failed on the stale entry did not ask the database, and
    // this one asked once.
    EXPECT_EQ(db.loads, 1);

    // The refresh of many entries at once: made where missing, left where
    // the product is not loaded, none for an unknown UIN.
    list.Index.AddItem2("APP-9")->SetItems("Program_Info/Program_Name", "Not Loaded");
    // The result has one place for each UIN asked for, in the same order, with a null pointer for
    // an unknown one, so callers can match them by position. The stale "Old Name" of APP-3 is
    // replaced by the loaded product's "Renamed".
    const std::vector<TOptionsList*> entries = list.UpdateIndexEntries({"APP-3", "APP-9", "APP-0"});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], list.Index.GetItemByID("APP-3"));
    EXPECT_EQ(entries[0]->Items("Program_Info/Program_Name"), "Renamed");
    EXPECT_EQ(entries[1]->Items("Program_Info/Program_Name"), "Not Loaded");
    EXPECT_EQ(entries[2], nullptr);
    loaded->SetItems("Program_Info/Program_Name", "Newer Name");
    // With the entry gone, the refresh has to make a new one and takes the name from the loaded
    // product, not from what the database holds.
    list.Index.Delete(list.Index.IndexOf(list.Index.GetItemByID("APP-4")));
    EXPECT_EQ(list.UpdateIndexEntries({"APP-4"})[0]->Items("Program_Info/Program_Name"),
              "Newer Name");
    DBClass = nullptr;
}

TEST_F(Profiles, FolderScanKeepsTheNewestFile) {
    const std::string dir = FreshFolder("scan");
    // Both files carry the same UIN and differ in name, so the name in the index tells which file
    // was taken.
    for (const char* file : {"old.dat", "new.dat"}) {
        TProduct p;
        p.SetItems("Velocast/Product_UIN", "APP-1");
        p.SetItems("Program_Info/Program_Name", file);
        ASSERT_TRUE(p.SaveToDATFile(dir + file));
    }
    // The files are written within moments of each other and could carry the same time, so one is
    // set back by an hour to make the order certain.
    fs::last_write_time(dir + "old.dat", fs::file_time_type::clock::now() - std::chrono::hours(1));
    TProductList list;
    list.Folder = dir;
    ASSERT_TRUE(list.ScanDATFolder(true, nullptr));
    ASSERT_EQ(list.Index.Count(), 1);
    EXPECT_EQ(list.Index.Items(0)->Items("Program_Info/Program_Name"), "new.dat");
    TStringList exclude;
    // The excluded file is given by its full path in small letters. With the newer file left out,
    // the older one takes its place in the index.
    exclude.Add(LowerCase(dir + "new.dat"));
    ASSERT_TRUE(list.ScanDATFolder(true, &exclude));
    EXPECT_EQ(list.Index.Items(0)->Items("Program_Info/Program_Name"), "old.dat");
    // With false the scan loads the products themselves, and both files count although they share
    // a UIN. With true it only fills the index, where one entry remains for each UIN.
    ASSERT_TRUE(list.ScanDATFolder(false, nullptr));
    EXPECT_EQ(list.Count(), 2);
}

// Takes the sample profiles shipped with the program through load and export, so a change to the
// stored form that the samples do not follow shows up here.
TEST_F(Profiles, ShippedSamplesLoadAndExport) {
    const std::string tml = std::string(MV_DATA_BUILD_DIR) + "/TML/";
    TCompany company;
    ASSERT_TRUE(company.LoadFromDATFile(tml + "Sample_Company.tml"));
    EXPECT_EQ(GetCompanyUIN(company), "Sample_Company");
    EXPECT_EQ(company.Items("Velocast/Common_Password"), "sample-password");
    TProduct product;
    ASSERT_TRUE(product.LoadFromDATFile(tml + "Sample_Product.tml", false));
    EXPECT_EQ(GetProductUIN(product), "Sample_Product");
    EXPECT_EQ(product.Items("Velocast/FTP_Password"), "sample-ftp-password");
    EXPECT_EQ(product.VarilexData.Items("Program_Info/ALT_Program_Name/General_1"),
              "{Sample|Example} Notes");
    // The password that was just read in plain form must not stand in the file like that.
    EXPECT_EQ(LoadFileToString(tml + "Sample_Product.tml").find("sample-ftp-password"),
              std::string::npos);

    TOptionsList companyFields, productFields;
    ASSERT_TRUE(BuildCompanyPADExportFields(company, &companyFields));
    ASSERT_TRUE(product.BuildPADExportFields(&productFields));
    const std::string file =
        FreshFolder("samples") + MakePADFileName(product.Items("Program_Info/Program_Name"));
    // The name "Sample Notes" becomes "Sample_Notes" and is cut to 8 characters, which gives
    // "Sample_N".
    EXPECT_EQ(ExtractFileName(file), "Sample_N_pad.xml");
    OptionsToPADXMLFile(file, &companyFields, &productFields);
    TOptionsList pad;
    ASSERT_EQ(XMLFileToOptions(file, &pad, nullptr, true), XML_NOERROR);
    EXPECT_EQ(pad.Items("MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION"), "3.11");
    EXPECT_EQ(pad.Items("Company_Info/Company_Name"), "Sample Software Inc.");
    EXPECT_EQ(pad.Items("Program_Info/Program_Name"), "Sample Notes");
    // Neither the suite's own settings nor the passwords loaded above may reach a file that is
    // meant to be published.
    EXPECT_EQ(pad.IndexOfName("Varilex/Program_Info/ALT_Program_Name/General_1"), -1);
    EXPECT_EQ(pad.IndexOfName("Velocast/FTP_Password"), -1);
    EXPECT_EQ(pad.IndexOfName("Velocast/Common_Password"), -1);
    const std::string text = LoadFileToString(file);
    // A result of 0 means that the file starts with the declaration, with no byte order mark or
    // blank ahead of it.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(text.find("\n  <MASTER_PAD_VERSION_INFO>"), std::string::npos);  // indented
}

TEST_F(Profiles, UnreadableFileAsksAbortOrRetry) {
    std::vector<std::string> asked;
    int answers = 0;
    TCoreUIHooks hooks;
    // Stands in for the dialog: it records each question with its buttons and answers "Retry" the
    // first time and "Abort" from then on. It captures locals by reference, so the hooks are reset
    // before the test ends.
    hooks.ShowCustom = [&](const std::string&, const std::string& message, TUIMessageKind,
                           const std::string& buttons, const std::string&, const std::string&) {
        asked.push_back(message + " (" + buttons + ")");
        return std::string(answers++ == 0 ? "Retry" : "Abort");
    };
    SetCoreUIHooks(hooks);
    const std::string missing = FreshFolder("unreadable") + "none.dat";
    TProduct product;
    EXPECT_FALSE(product.LoadFromDATFile(missing, false));
    ASSERT_EQ(asked.size(), 2u);  // Retry ran a second round of attempts
    EXPECT_EQ(asked[0], "Unable to load a product info from: " + missing + " (Abort|Retry)");
    TCompany company;
    EXPECT_FALSE(company.LoadFromDATFile(missing));
    // The counter is not reset between the two loads, so the company's first question is answered
    // with "Abort" straight away.
    EXPECT_EQ(asked.back(),
              "Unable to load a company profile info from: " + missing + " (Abort|Retry)");
    ResetCoreUIHooks();
}
