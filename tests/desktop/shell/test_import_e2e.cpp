// PAD imports through the product manager against a real QXDBServer: every
// real PAD file imported in one run and exported again from the database
// with every value the same import made by the core alone exports (the
// standard block byte for byte); the
// same file twice (company reused, product asked about); a merge that keeps
// the stored values an empty element or a missing "Velocast/" key would
// lose; companies whose names have no search key told apart; a failing file
// named while the run goes on; Cancel in the progress.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTimer>

#include "ImportExportTestSupport.h"
#include "base/unitXMLOptions.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/editors/classic/unitFrmProductEditor.h"
#include "desktop/editors/dialogs/unitDlgProfileChanges.h"
#include "desktop/editors/profile/unitDlgProfileEditor.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/PADLongestValues.h"
#include "tests/support/QtTestSupport.h"

using namespace ietest;
namespace fs = std::filesystem;

namespace {

// The shared folder beside the checkout (a worktree sits one level deeper).
std::string PADFolder() {
    for (const std::string& f : {std::string(MV_TESTDATA_DIR) + "/pad/",
                                 std::string(MV_SOURCE_DIR) + "/../../shared/testdata/pad/"})
        if (fs::is_directory(f)) return f;
    return "";
}

std::vector<std::string> RealPADFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(PADFolder(), ec))
        if (e.path().extension() == ".xml") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The PAD file the core writes for a company and product imported from Path
// without the database in between.
bool DirectExport(const std::string& Path, const std::string& Out) {
    TCompany company;
    TProduct product;
    if (ImportCompanyFromPADFile(company, Path, nullptr, false) != 0) return false;
    if (product.ImportProductFromPADFields(Path, nullptr, false) != 0) return false;
    TOptionsList c, p;
    BuildCompanyPADExportFields(company, &c);
    product.BuildPADExportFields(&p);
    OptionsToPADXMLFile(Out, &c, &p);
    return true;
}

// The element-value lines of a PAD file, sorted: the stored profile keeps
// its keys in its own order, so fields outside the standard may come out in
// another order; every value must come back.
std::vector<std::string> SortedLines(const std::string& Path) {
    TOptionsList o;
    XMLFileToOptions(Path, &o, nullptr, true);
    std::vector<std::string> lines;
    for (int i = 0; i < o.Count(); ++i) lines.push_back(o.Get(i));
    std::sort(lines.begin(), lines.end());
    return lines;
}

class ImportE2E : public ImportExportFixture {};

}  // namespace

TEST_F(ImportE2E, RealPADFilesComeBackFromTheDatabaseUnchanged) {
    Chosen = RealPADFiles();
    if (Chosen.empty()) GTEST_SKIP() << "no real PAD files";
    bool cancelled = true;
    Frame->ImportFileList(Chosen, cancelled);
    EXPECT_FALSE(cancelled) << Answers.All();
    EXPECT_EQ(Answers.ProgressWindows, 1);
    EXPECT_FALSE(Answers.Any("Cannot import")) << Answers.All();

    // Everything read again from the server.
    Frame->actRefresh->trigger();
    int compared = 0;
    for (const std::string& file : Chosen) {
        TOptionsList fields;
        ASSERT_EQ(XMLFileToOptions(file, &fields, nullptr, true), XML_NOERROR) << file;
        const std::string name = fields.Items("Program_Info/Program_Name");
        TProduct* product = ProductList->FindByName(name, "");
        ASSERT_NE(product, nullptr) << file;
        ASSERT_TRUE(Frame->SelectProductNode(GetProductUIN(*product), false)) << file;
        const std::string viaServer = Data.Path + "server.xml", direct = Data.Path + "direct.xml";
        ASSERT_TRUE(Frame->ExportProductToPADFile(viaServer)) << file << Answers.All();
        ASSERT_TRUE(DirectExport(file, direct)) << file;
        EXPECT_EQ(SortedLines(viaServer), SortedLines(direct)) << file;
        // The standard's elements are written in the standard's order: those bytes agree too.
        const std::string a = ReadFile(viaServer), b = ReadFile(direct);
        EXPECT_EQ(a.substr(0, a.find("<Program_Info>")), b.substr(0, b.find("<Program_Info>")))
            << file;
        ++compared;
    }
    EXPECT_EQ(compared, static_cast<int>(Chosen.size()));
    EXPECT_GT(Frame->ListModel()->rowCount(), 5);
}

// The classic product form shows the author of an imported file: the PAD
// file's contact, which the import keeps with the company.
TEST_F(ImportE2E, ClassicProductFormShowsTheImportedAuthor) {
    const std::string file = PADFolder() + "07_yapbam__yapbam-deployment.xml";
    if (!fs::exists(file)) GTEST_SKIP() << "no real PAD files";
    // Two files import without opening an editor on either.
    bool cancelled = true;
    Frame->ImportFileList({file, PADFolder() + "13_crossleyjuan__djon.xml"}, cancelled);
    ASSERT_FALSE(cancelled) << Answers.All();
    TProduct* product = ProductList->FindByName("Yapbam", "");
    ASSERT_NE(product, nullptr) << Answers.All();
    ASSERT_TRUE(Frame->SelectProductNode(GetProductUIN(*product), false));
    Frame->ShiftHeld = [] { return true; };
    qtsupport::ModalResponder r;
    std::string first, last, email;
    r.Then([&](QWidget* w) {
        auto* f = dynamic_cast<TfrmProductEditor*>(w);
        if (!f) {
            ADD_FAILURE() << "not the product form: " << w->metaObject()->className() << " "
                          << w->windowTitle().toStdString();
            qtsupport::SaveScreen(w, "classic_import_unexpected");
            if (auto* d = qobject_cast<QDialog*>(w)) QTimer::singleShot(0, d, [d] { d->reject(); });
            return;
        }
        first = f->findChild<QLineEdit*>("editAuthorFName")->text().toStdString();
        last = f->findChild<QLineEdit*>("editAuthorLName")->text().toStdString();
        email = f->findChild<QLineEdit*>("editAuthorEmail")->text().toStdString();
        QTimer::singleShot(0, f, [f] { f->PressCancel(); });
    });
    Frame->actEditProduct->trigger();
    EXPECT_EQ(r.Answered(), 1);
    EXPECT_EQ(first, "Jean-Marc");
    EXPECT_EQ(last, "Astesana");
    EXPECT_EQ(email, "admin@yapbam.net");
}

// One import run tells once, a line a file, what its files spell otherwise
// than PAD; five records of one element come back from the server's
// database into the export.
TEST_F(ImportE2E, ReportsSpellingOnceAndKeepsRepeatedRecords) {
    const std::string fixtures = std::string(MV_TEST_DIR) + "/../core/fixtures/pad/";
    const std::string spelled = Data.Path + "letter_case.xml";
    const std::string records = Data.Path + "repeated_updates.xml";
    WriteFile(spelled, ReadFile(fixtures + "letter_case.xml"));
    WriteFile(records, ReadFile(fixtures + "repeated_updates.xml"));
    bool cancelled = false;
    Frame->ImportFileList({spelled, records}, cancelled);
    EXPECT_FALSE(Answers.Any("Cannot import")) << Answers.All();
    ASSERT_EQ(Answers.Count("spell elements otherwise than PAD does"), 1) << Answers.All();
    EXPECT_TRUE(
        Answers.Any("\r\nletter_case.xml: the root element is written as "
                    "<xml_diz_info>; PAD spells it <XML_DIZ_INFO>; "
                    "Program_Info/Program_Name is written as"))
        << Answers.All();
    EXPECT_FALSE(Answers.Any("repeated_updates.xml:")) << Answers.All();

    Frame->actRefresh->trigger();
    TProduct* product = ProductList->FindByName("Tide Log", "");
    ASSERT_NE(product, nullptr);
    ASSERT_TRUE(Frame->SelectProductNode(GetProductUIN(*product), false));
    const std::string out = Data.Path + "records.xml";
    ASSERT_TRUE(Frame->ExportProductToPADFile(out)) << Answers.All();
    const std::string text = ReadFile(out);
    for (const char* value : {"<Version>1.0</Version>", "<Notes>Fixes</Notes>",
                              "<Date>2020-07-08</Date>", "<Notes>New log</Notes>"})
        EXPECT_NE(text.find(value), std::string::npos) << value << "\n" << text;
    size_t updates = 0;
    for (size_t p = text.find("<Update>"); p != std::string::npos; p = text.find("<Update>", p + 1))
        ++updates;
    EXPECT_EQ(updates, 5u) << text;
}

TEST_F(ImportE2E, SameFileTwiceReusesTheCompanyAndAsksAboutTheProduct) {
    const std::string a = Data.Path + "editor.xml";
    WriteFile(a, PADText("Acme Tools", "Editor"));
    Answers.Queue = {"Yes"};
    bool cancelled = false;
    Frame->ImportFileList({a, a}, cancelled);
    EXPECT_FALSE(cancelled);
    ASSERT_EQ(Answers.Count("Product \"Editor\" already exists.\r\nOverride old info?"), 1)
        << Answers.All();
    EXPECT_EQ(Answers.Asked.back().Buttons, "Yes|No|All");
    EXPECT_FALSE(Answers.Any("company")) << Answers.All();  // the equal company is reused silently
    Frame->actRefresh->trigger();
    EXPECT_EQ(ProductList->Index.Count(), 1);
    EXPECT_EQ(CompanyList->Index.Count(), 1);

    // "No" on the question skips the file; "All" merges this and every later one silently.
    Answers.Queue = {"No"};
    Frame->ImportFileList({a, a}, cancelled);
    EXPECT_EQ(Answers.Count("Override old info?"), 3);  // both files asked
    Answers.Queue = {"All"};
    Frame->ImportFileList({a, a, a}, cancelled);
    EXPECT_EQ(Answers.Count("Override old info?"), 4);  // the first only
    Frame->actRefresh->trigger();
    EXPECT_EQ(ProductList->Index.Count(), 1);
}

// Companies whose names have no search key (none at all, or written wholly
// in a script the key leaves out) are told apart: each file's product gets a
// company of its own, and nothing asks to override one with another.
TEST_F(ImportE2E, CompaniesWithoutANameKeyAreNotTakenForEachOther) {
    const struct {
        const char* Company;
        const char* Product;
        const char* Email;
    } files[] = {{"", "Tool A", "a@example.com"},
                 {"", "Tool B", "b@example.com"},
                 {"Ωμέγα", "Tool C", "c@example.com"},
                 {"株式会社", "Tool D", "d@example.com"}};
    std::vector<std::string> paths;
    for (const auto& f : files) {
        paths.push_back(Data.Path + f.Product + std::string(".xml"));
        WriteFile(paths.back(),
                  PADText(f.Company, f.Product, "<Program_Version>1.0</Program_Version>", f.Email));
    }
    // Any window that asks is recorded and closed.
    std::vector<std::string> windows;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            windows.push_back(d->metaObject()->className());
            d->reject();
        }
    });
    closer.start();
    bool cancelled = false;
    Frame->ImportFileList(paths, cancelled);
    closer.stop();
    EXPECT_FALSE(cancelled) << Answers.All();
    EXPECT_EQ(windows, std::vector<std::string>{});
    EXPECT_FALSE(Answers.Any("already exists")) << Answers.All();
    Frame->actRefresh->trigger();
    EXPECT_EQ(CompanyList->Index.Count(), int(std::size(files)));
    std::set<std::string> companies;
    for (const auto& f : files) {
        TProduct* p = ProductList->FindByName(f.Product, "");
        ASSERT_NE(p, nullptr) << f.Product;
        companies.insert(p->Items("Velocast/Company_UIN"));
        TCompany* c = CompanyList->FindByUIN(p->Items("Velocast/Company_UIN"));
        ASSERT_NE(c, nullptr) << f.Product;
        EXPECT_EQ(c->Items("Company_Info/Contact_Info/Contact_Email"), f.Email) << f.Product;
    }
    EXPECT_EQ(companies.size(), std::size(files));
}

TEST_F(ImportE2E, MergeKeepsEmptyElementsAndTheUsersOwnKeys) {
    const std::string first = Data.Path + "first.xml", second = Data.Path + "second.xml";
    WriteFile(first, PADText("Acme Tools", "Editor",
                             "<Program_Version>1.0</Program_Version><Program_Release_Month>05</"
                             "Program_Release_Month>"));
    bool cancelled = false;
    Frame->ImportFileList({first, first}, cancelled);  // a batch: no editor
    Answers.Queue.clear();
    TProduct* stored = ProductList->FindByName("Editor", "");
    ASSERT_NE(stored, nullptr);
    const std::string uin = GetProductUIN(*stored);
    stored->SetItems("Velocast/FTP_UserName", "publisher");
    stored->Comments.SetItems("SITE7", "listed");
    ASSERT_TRUE(SaveProductToDatabase(*stored));

    // One file: the differences are shown, then the editor; both accepted.
    WriteFile(second, PADText("Acme Tools", "Editor", "<Program_Version></Program_Version>"));
    qtsupport::ModalResponder r;
    int changeRows = -1;
    r.Then([&](QWidget* w) {
        auto* d = dynamic_cast<TdlgProfileChanges*>(w);
        ASSERT_NE(d, nullptr);
        changeRows = d->Model()->rowCount();
        d->accept();
    });
    r.Then([&](QWidget* w) {
        auto* d = dynamic_cast<TdlgProfileEditor*>(w);
        ASSERT_NE(d, nullptr);
        QTimer::singleShot(0, d, [d] { d->Accept(); });
    });
    Frame->ImportFileList({second}, cancelled);
    EXPECT_EQ(r.Answered(), 2);
    EXPECT_GT(changeRows, 0);
    EXPECT_EQ(Frame->GetSelectedProductUIN(), uin);  // one file: its row is selected

    Frame->actRefresh->trigger();
    TProduct check;
    ASSERT_EQ(QXDBClass()->LoadProductFromDB(Frame->GetProductCompanyUIN(uin), uin, check), 0);
    EXPECT_EQ(check.Items("Program_Info/Program_Version"),
              "1.0");  // empty element: stored value kept
    EXPECT_EQ(check.Items("Program_Info/Program_Release_Month"), "");  // missing element: gone
    EXPECT_EQ(check.Items("Velocast/FTP_UserName"), "publisher");      // the user's own key: kept
    EXPECT_EQ(check.Comments.Items("SITE7"), "listed");
}

TEST_F(ImportE2E, AFailingFileIsNamedAndTheRunGoesOnUntilCancel) {
    const std::string good = Data.Path + "good.xml", bad = Data.Path + "broken.xml",
                      other = Data.Path + "other.xml";
    WriteFile(good, PADText("Acme Tools", "Editor"));
    WriteFile(bad, "<XML_DIZ_INFO><Program_Info><Program_Name>x</Program_Info>");
    WriteFile(other, PADText("Blue Soft", "Player"));
    bool cancelled = false;
    Frame->ImportFileList({bad, good, other}, cancelled);
    EXPECT_FALSE(cancelled);
    ASSERT_TRUE(Answers.Any("Cannot import from " + bad)) << Answers.All();

    // A refused file is one message saying why, whatever refuses it: the
    // parser (its error box installed as in the program), the root element,
    // a file that holds only a byte-order mark.
    SetXMLErrorDialog([](const std::string& Message) { UIShowError(Message, "Close"); });
    const std::string rss = Data.Path + "feed.xml", bom = Data.Path + "bom.xml";
    WriteFile(rss, "<rss version=\"2.0\"/>");
    WriteFile(bom, "\xEF\xBB\xBF");
    for (const auto& [file, reason] : {std::pair<std::string, std::string>{bad, ""},
                                       {rss, "it is no PAD file"},
                                       {bom, "The document is empty"}}) {
        Answers.Asked.clear();
        Frame->ImportFileList({file}, cancelled);
        EXPECT_EQ(Answers.Asked.size(), 1u) << file << "\n" << Answers.All();
        EXPECT_EQ(Answers.Count("Cannot import from " + file), 1) << Answers.All();
        EXPECT_EQ(Answers.Count(reason), 1) << reason << "\n" << Answers.All();
    }
    SetXMLErrorDialog(nullptr);
    for (const char* name : {"Editor", "Player"}) {
        TProduct* p = ProductList->FindByName(name, "");
        ASSERT_NE(p, nullptr) << name;
        EXPECT_TRUE(Frame->FindNode(p->Items("Velocast/Company_UIN"), pmnCompany).isValid())
            << name;
    }

    // Cancel in the progress window ends the run; files before stay imported.
    const std::string third = Data.Path + "third.xml";
    WriteFile(third, PADText("Cyan Ltd", "Viewer"));
    Answers.CancelAt = 1;
    Frame->ImportFileList({other, third}, cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(ProductList->FindByName("Viewer", ""), nullptr);
}

namespace {

// Every text column of the main database that a PAD value goes into, with
// its width in bytes, read from the schema's own sources: the key-to-column
// maps and the column tables. A file may hold any length in any element,
// so each of them is narrower than what a file can hold.
struct TPADColumn {
    std::string Key;
    size_t Width = 0;
    bool Company = false;  // a column of the company's table, else the product's
};

std::vector<TPADColumn> PADColumns() {
    const std::string records =
        LoadFileToString(std::string(MV_SOURCE_DIR) + "/server/core/unitAccountDBRecords.cpp");
    const std::string schema =
        LoadFileToString(std::string(MV_SOURCE_DIR) + "/server/core/unitAccountDBSchema.cpp");
    std::vector<TPADColumn> out;
    for (size_t at = records.find("MV_TEXT("); at != std::string::npos;
         at = records.find("MV_TEXT(", at + 1)) {
        const size_t comma = records.find(", ", at), comma2 = records.find(", ", comma + 2);
        const std::string column = records.substr(comma + 2, comma2 - comma - 2);
        const size_t q = records.find('"', comma2), q2 = records.find('"', q + 1);
        const std::string key = records.substr(q + 1, q2 - q - 1);
        if (q == std::string::npos || key.starts_with("Velocast/") || key.find('/') == key.npos)
            continue;
        const size_t def = schema.find("{\"" + column + "\", K::Text, ");
        if (def == std::string::npos) continue;
        const size_t w = def + column.size() + 14;
        out.push_back({key, std::stoul(schema.substr(w, schema.find('}', w) - w)),
                       records.compare(at + 8, 3, "C, ") == 0});
    }
    return out;
}

// Writes a PAD file with Values in their elements (paths below the root).
void WritePAD(const std::string& File, const std::map<std::string, std::string>& Values) {
    TOptionsList lines;
    lines.SetItems("MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION", "3.11");
    for (const auto& [key, value] : Values) lines.SetItems(key, value);
    ASSERT_EQ(OptionsToXMLFile(&lines, File, "XML_DIZ_INFO"), XML_NOERROR);
}

}  // namespace

// A file whose values are longer than their columns keeps its company and
// product: each value the database cannot hold is left out and named in the
// import's summary, every other value is stored, and the batch goes on. A
// value at the limit is stored whole. The release date of unexpanded
// template placeholders is the case met in a real file.
TEST_F(ImportE2E, ValuesBeyondTheirColumnsAreLeftOutAndTheRestIsStored) {
    const std::vector<TPADColumn> columns = PADColumns();
    ASSERT_GE(columns.size(), 60u);
    std::map<std::string, std::string> over, at;
    for (const auto& [key, width, company] : columns) {
        // The names find the stored profiles; they are at their limit.
        const bool name = key == "Company_Info/Company_Name" || key == "Program_Info/Program_Name";
        over[key] = std::string(width + (name ? 0 : 1), name ? 'n' : 'w');
        at[key] = std::string(width, 'a');
    }
    over["Company_Info/Company_Name"] = "Long Values Ltd";
    over["Program_Info/Program_Name"] = "Long Values";
    at["Company_Info/Company_Name"] = "At Limit Ltd";
    at["Program_Info/Program_Name"] = "At Limit";
    std::map<std::string, std::string> placeholders = {
        {"Company_Info/Company_Name", "Template Ltd"},
        {"Program_Info/Program_Name", "Template"},
        {"Program_Info/Program_Version", "2.0"},
        {"Program_Info/Program_Release_Month", "$RELEASE_MON"},
        {"Program_Info/Program_Release_Day", "$RELEASE_DAY"},
        {"Program_Info/Program_Release_Year", "$RELEASE_YEAR"},
        {"Program_Descriptions/English/Char_Desc_45", "A tool"}};
    const std::vector<std::string> files = {Data.Path + "over.xml", Data.Path + "at.xml",
                                            Data.Path + "template.xml", Data.Path + "last.xml"};
    WritePAD(files[0], over);
    WritePAD(files[1], at);
    WritePAD(files[2], placeholders);
    WriteFile(files[3], PADText("Last Company", "Last Product"));
    bool cancelled = false;
    Frame->ImportFileList(files, cancelled);
    EXPECT_FALSE(cancelled);
    EXPECT_FALSE(Answers.Any("Unable to add")) << Answers.All();
    EXPECT_FALSE(Answers.Any("Retry")) << Answers.All();

    // What the database holds, read again from it.
    ASSERT_TRUE(QXDBClass()->LoadCopmaniesAndProductsChacheList(true, true, "", false));
    // Each column's value as its table holds it.
    const auto stored = [&](const std::string& Product) {
        TOptionsList all;
        TProduct* p = ProductList->FindByName(Product, "");
        EXPECT_NE(p, nullptr) << Product << Answers.All();
        if (!p) return all;
        TCompany* c = CompanyList->FindByUIN(p->Items("Velocast/Company_UIN"));
        EXPECT_NE(c, nullptr) << Product;
        if (!c) return all;
        for (const TPADColumn& col : columns)
            all.SetItems(col.Key,
                         (col.Company ? static_cast<TOptionsList&>(*c) : *p).Items(col.Key));
        return all;
    };
    const TOptionsList longValues = stored("Long Values"), atLimit = stored("At Limit");
    size_t leftOut = 0;
    for (const auto& [key, width, company] : columns) {
        SCOPED_TRACE(key);
        EXPECT_LE(longValues.Items(key).size(), width);
        // Each value is stored whole or left out and named; one the import
        // derives from another (sizes, repeated contacts) follows the other.
        const std::string note = key + " (" + std::to_string(width + 1) +
                                 " bytes) is longer than the " + std::to_string(width) +
                                 " bytes the database keeps for it and was left out";
        const bool derived = GetInheritedFieldPath(key) != key;
        if (longValues.Items(key).empty() && over[key].size() > width && !derived) {
            ++leftOut;
            EXPECT_EQ(Answers.Count(note), 1) << Answers.All();
        } else if (!longValues.Items(key).empty()) {
            EXPECT_EQ(Answers.Count(note), 0);
        }
        if (atLimit.Items(key).size() != width) continue;
        EXPECT_EQ(atLimit.Items(key), at[key]);
    }
    EXPECT_GE(leftOut, columns.size() / 2);
    EXPECT_EQ(longValues.Items("Program_Info/Program_Release_Month"), "");
    EXPECT_EQ(atLimit.Items("Program_Descriptions/English/Char_Desc_2000"),
              at["Program_Descriptions/English/Char_Desc_2000"]);
    const TOptionsList dated = stored("Template");
    EXPECT_EQ(dated.Items("Program_Info/Program_Version"), "2.0");
    EXPECT_EQ(dated.Items("Company_Info/Company_Name"), "Template Ltd");
    for (const auto& [key, value] : placeholders) {
        if (!key.starts_with("Program_Info/Program_Release_")) continue;
        EXPECT_EQ(dated.Items(key), "") << key;
        EXPECT_TRUE(Answers.Any(key + " (" + std::to_string(value.size()) + " bytes) is longer"))
            << key << Answers.All();
    }
    stored("Last Product");
}

// Every field the standard lets hold any character, at the standard's
// longest value in characters of four bytes each (U+1F680), is stored
// whole: imported, stored, read again from the server and exported with
// nothing left out.
TEST_F(ImportE2E, EveryFieldHoldsTheStandardsLongestValueInFourByteCharacters) {
    // The derived fields follow their sources (the database's own test fills them).
    std::map<std::string, std::string> values{{"Program_Info/Program_Version", "1.0"}};
    for (const auto& [key, value] : testsupport::PADLongestValues())
        if (GetInheritedFieldPath(key) == key) values[key] = value;
    const std::string file = Data.Path + "limits.xml", last = Data.Path + "last.xml";
    WritePAD(file, values);
    WriteFile(last, PADText("Last Company", "Last Product"));
    bool cancelled = true;
    Frame->ImportFileList({file, last}, cancelled);
    EXPECT_FALSE(cancelled);
    EXPECT_FALSE(Answers.Any("left out")) << Answers.All();
    EXPECT_FALSE(Answers.Any("Cannot import")) << Answers.All();

    ASSERT_TRUE(QXDBClass()->LoadCopmaniesAndProductsChacheList(true, true, "", false));
    TProduct* product = ProductList->FindByName(values.at("Program_Info/Program_Name"), "");
    ASSERT_NE(product, nullptr) << Answers.All();
    TCompany* company = CompanyList->FindByUIN(product->Items("Velocast/Company_UIN"));
    ASSERT_NE(company, nullptr);
    for (const auto& [key, value] : values) {
        const bool ofCompany = key.starts_with("Company_Info/");
        EXPECT_EQ((ofCompany ? static_cast<TOptionsList&>(*company) : *product).Items(key), value)
            << key;
    }

    const std::string uin = GetProductUIN(*product);  // the refresh makes the lists anew
    Frame->actRefresh->trigger();
    ASSERT_TRUE(Frame->SelectProductNode(uin, false));
    const std::string out = Data.Path + "limits_out.xml";
    ASSERT_TRUE(Frame->ExportProductToPADFile(out)) << Answers.All();
    TOptionsList exported;
    ASSERT_EQ(XMLFileToOptions(out, &exported, nullptr, true), XML_NOERROR);
    for (const auto& [key, value] : values) EXPECT_EQ(exported.Items(key), value) << key;
}
