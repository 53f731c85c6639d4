// A save without a change changes nothing: every real PAD file of the shared
// test data is imported as the program imports it, exported, opened in each
// editor (the classic product form, the classic company form and the field
// tree), saved untouched and exported again; the two exports hold the same
// values. A change the user does make is written, and only that one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <filesystem>
#include <functional>
#include <map>

#include "base/controls/TBYDialogs.h"
#include "base/controls/TBYTabControl.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitProduct.h"
#include "desktop/editors/classic/unitFrmCompanyEditor.h"
#include "desktop/editors/classic/unitFrmProductEditor.h"
#include "desktop/editors/profile/unitDlgProfileEditor.h"
#include "tests/desktop/editors/EditorForms.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ShippedNameSpace.h"
#include "tests/support/TempFolder.h"

namespace {

using TValues = std::map<std::string, std::string>;

// Gives a missing folder back as an empty list, so the count check in the caller reports it
// instead of an exception from directory_iterator.
std::vector<std::string> PadFiles() {
    std::vector<std::string> out;
    const std::filesystem::path dir = std::filesystem::path(MV_TESTDATA_DIR) / "pad";
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".xml") out.push_back(e.path().string());
    // directory_iterator promises no order; sorting gives the runs and the failure report the same
    // order on every machine.
    std::sort(out.begin(), out.end());
    return out;
}

// The profiles as an import leaves them in the database: read by the import
// functions the program's import runs, linked, and through their stored form.
struct TProfiles {
    // Both objects exist from construction on, so Import can load into them at once. The
    // unique_ptrs make the struct move-only: it is handed on by move or reference, and one
    // TProfiles owns its pair.
    std::unique_ptr<TCompany> Company = std::make_unique<TCompany>();
    std::unique_ptr<TProduct> Product = std::make_unique<TProduct>();
};

// Reads File into two local objects, gives them their identifiers, then saves them to
// TMultiOptions and loads those into new objects. The result therefore holds what SaveToMO and
// LoadFromMO carry over, not what the import left in memory. A failed import is recorded by EXPECT
// and the function still returns a pair.
TProfiles Import(const std::string& File) {
    TProfiles imported;
    TCompany company;
    TProduct product;
    TStringList elements;
    EXPECT_EQ(ImportCompanyFromPADFile(company, File, nullptr, true), 0) << File;
    EXPECT_EQ(product.ImportProductFromPADFields(File, &elements, true), 0) << File;
    // An identifier that is already there is kept; a new one is made only for an empty one.
    if (GetCompanyUIN(company).empty()) NewCompanyUIN(company);
    if (GetProductUIN(product).empty()) product.NewProductUIN();
    // The link has to follow the company's identifier and come before SaveToMO: set earlier it
    // could be empty, set later it would not reach the stored form.
    product.SetItems("Velocast/Company_UIN", GetCompanyUIN(company));
    TMultiOptions c, p;
    company.SaveToMO(c);
    product.SaveToMO(p);
    imported.Company->LoadFromMO(c);
    imported.Product->LoadFromMO(p);
    return imported;
}

// The product's PAD export ("as is"), read back value by value.
TValues Export(const TProfiles& Profiles, const std::string& File) {
    // The field lists are built from local objects filled with Assign, not from the ones in
    // Profiles, which the caller goes on to open in an editor.
    TCompany company;
    TProduct product;
    company.Assign(*Profiles.Company);
    product.Assign(*Profiles.Product);
    TOptionsList companyFields, productFields, read;
    EXPECT_TRUE(BuildCompanyPADExportFields(company, &companyFields));
    EXPECT_TRUE(product.BuildPADExportFields(&productFields));
    std::string dropped, error;
    // The values go through a real file and back, so the comparison sees what the written XML
    // holds and not the lists in memory. File is named by the caller, which uses separate names
    // for before and after.
    OptionsToPADXMLFile(File, &companyFields, &productFields, &dropped);
    EXPECT_EQ(ReadPADFileFields(File, read, nullptr, true, nullptr, &error), 0) << error;
    TValues out;
    // The map sorts by field name, and a name that occurs twice keeps its last value.
    for (int i = 0; i < read.Count(); ++i) out[read.Names(i)] = read.GetValueByIndex(i);
    return out;
}

// "key: before -> after" for every value that differs.
std::vector<std::string> Differences(const TValues& Before, const TValues& After) {
    std::vector<std::string> out;
    // Starts with the keys of Before and adds those of After. insert leaves a key that is there
    // alone, so this is the union of keys; the values in it are not used, as both sides are looked
    // up again below.
    TValues all = Before;
    all.insert(After.begin(), After.end());
    for (const auto& [key, unused] : all) {
        const auto b = Before.find(key), a = After.find(key);
        // The quotes keep an empty value apart from a missing one: \"\" against (absent). With A=1
        // before and A=1, B=2 after, the result is the one line B: (absent) -> \"2\".
        const std::string bv = b == Before.end() ? "(absent)" : "\"" + b->second + "\"";
        const std::string av = a == After.end() ? "(absent)" : "\"" + a->second + "\"";
        if (bv != av) out.push_back(key + ": " + bv + " -> " + av);
    }
    return out;
}

// Loads the form lists once for the suite, then resets the shared globals before each test.
// GoogleTest builds a new fixture object per test, so each test has its own Temp folder.
class UnchangedSave : public ::testing::Test {
protected:
    static void SetUpTestSuite() { editortest::LoadFormLists(); }
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is not run, so the tests do not fail on
        // a machine without the data.
        if (!std::filesystem::exists(MV_TESTDATA_DIR)) GTEST_SKIP() << "shared test data absent";
        // These globals outlive a test; without the reset, options or an editor path left by an
        // earlier test in the same process could change how the editors open.
        MainOptions->Clear();
        AdminMode = false;
        LastEditorPath.clear();
    }
    testsupport::TTempFolder Temp{"mv-unchanged"};
};

// Opens one editor on Profiles and saves without touching a control; Shot
// names the picture of the open form (empty: none). True when it saved.
using TEditorRun =
    std::function<bool(TProfiles& Profiles, qtsupport::ModalResponder& R, const std::string& Shot)>;

// One row of the editor table: Name labels failures, Run opens the editor and reports its answer.
struct TEditor {
    const char* Name;
    TEditorRun Run;
};

const TEditor kEditors[] = {
    {"classic product form",
     [](TProfiles& P, qtsupport::ModalResponder& R, const std::string& Shot) {
         // The handler is queued before the editor is started, because the form is answered while
         // ExecuteProductEditor is still running. Shot is captured by value, so the handler owns
         // its copy.
         R.Then([Shot](QWidget* w) {
             auto* f = dynamic_cast<TfrmProductEditor*>(w);
             // ASSERT_NE inside a handler returns from the handler only; the editor call around it
             // and the test carry on.
             ASSERT_NE(f, nullptr);
             if (!Shot.empty()) {
                 qtsupport::SaveScreen(f, QString::fromStdString(Shot + "_program_info_1"));
                 f->PageControl1->SetActiveTab(f->TabProgramInfoII);
                 qtsupport::SaveScreen(f, QString::fromStdString(Shot + "_program_info_2"));
                 // Goes back to the first tab, so that the save is made with that tab active after
                 // the pictures too.
                 f->PageControl1->SetActiveTab(f->TabProgramInfoI);
             }
             QTest::mouseClick(f->btnAccept, Qt::LeftButton);
         });
         return ExecuteProductEditor(*P.Product, nullptr, P.Company.get());
     }},
    {"classic company form",
     [](TProfiles& P, qtsupport::ModalResponder& R, const std::string& Shot) {
         R.Then([Shot](QWidget* w) {
             auto* f = dynamic_cast<TfrmCompanyEditor*>(w);
             ASSERT_NE(f, nullptr);
             if (!Shot.empty()) qtsupport::SaveScreen(f, QString::fromStdString(Shot + "_company"));
             QTest::mouseClick(f->btnAccept, Qt::LeftButton);
         });
         return ExecuteCompanyEditor(*P.Company, true, nullptr);
     }},
    {"field tree",
     [](TProfiles& P, qtsupport::ModalResponder& R, const std::string&) {
         // A repair the editor offers on opening is declined: the user
         // changes nothing.
         auto answer = std::make_shared<std::function<void(QWidget*)>>();
         // Weak: the answer queues itself again for the next question.
         std::weak_ptr<std::function<void(QWidget*)>> self = answer;
         *answer = [&R, self](QWidget* w) {
             if (auto* box = dynamic_cast<TTBYDialog*>(w)) {
                 // Queued before the click, since the click can bring up the next dialog at once
                 // and that one needs a handler waiting. The lock succeeds because answer is a
                 // local of the enclosing function and lives until EditProfile has returned.
                 if (auto again = self.lock()) R.Then(*again);
                 QTest::mouseClick(box->Buttons().back(), Qt::LeftButton);
                 return;
             }
             auto* d = dynamic_cast<TdlgProfileEditor*>(w);
             ASSERT_NE(d, nullptr);
             // Accept waits until the tree has a focused node, so the save does not run ahead of
             // the editor's own setup.
             ASSERT_TRUE(qtsupport::WaitUntil([&] { return d->frmProfileEditor->FocusedNode(); }));
             d->Accept();
         };
         R.Then(*answer);
         TProfileValidationStatistic stat;
         return EditProfile(nullptr, P.Company.get(), P.Product.get(), "", "", 2, stat);
     }},
};

// Takes each file through each editor and compares the export before with the export after.
// Differences are gathered in one report, so a single run names all the affected fields, each with
// its file and editor.
TEST_F(UnchangedSave, EveryRealFileThroughEveryEditorExportsAsBefore) {
    const std::vector<std::string> files = PadFiles();
    ASSERT_EQ(files.size(), 16u) << "the shared PAD files are missing from " << MV_TESTDATA_DIR;
    std::string report;
    int runs = 0;
    for (const std::string& file : files) {
        // The name without folder and extension, such as 06_dnGrep__dnGrep. It labels failures,
        // and its 06_ prefix picks the file that is photographed.
        const std::string name = std::filesystem::path(file).stem().string();
        for (const TEditor& editor : kEditors) {
            // Imported anew for each editor, so nothing one editor writes can reach the next one's
            // starting point.
            TProfiles profiles = Import(file);
            const TValues before = Export(profiles, Temp.Path + "before.xml");
            // Two empty exports would compare as equal and pass, so an empty one ends the test
            // here.
            ASSERT_FALSE(before.empty()) << file;
            qtsupport::ModalResponder r;
            // The pictures of one file with an unlisted type and category.
            const std::string shot = name.rfind("06_", 0) == 0 ? "classic_unchanged_06" : "";
            EXPECT_TRUE(editor.Run(profiles, r, shot)) << name << " / " << editor.Name;
            ++runs;
            for (const std::string& d :
                 Differences(before, Export(profiles, Temp.Path + "after.xml")))
                report += name + " / " + editor.Name + ": " + d + "\n";
        }
    }
    // 16 files times 3 editors. A change to kEditors or to the number of files needs this number
    // changed too.
    EXPECT_EQ(runs, 48);
    EXPECT_EQ(report, "");
}

// One change the user makes in an editor, and the only values of the
// export it may change.
struct TChange {
    // Expected holds lines in the format of Differences, such as key: \"old\" -> \"new\".
    const char* What;
    std::function<bool(TProfiles&, qtsupport::ModalResponder&)> Run;
    std::vector<std::string> Expected;
};

TEST_F(UnchangedSave, AChangeTheUserMakesIsWrittenAndNothingElse) {
    // The expected old values in the table below, such as version 2.7.1, are those of this one
    // file.
    const std::string file = std::string(MV_TESTDATA_DIR) + "/pad/06_dnGrep__dnGrep.xml";
    ASSERT_TRUE(std::filesystem::exists(file));
    // Wraps an edit of the product form into a Run function: queue the handler, open the form,
    // edit, accept. Edit is captured by value twice because it is called long after product() has
    // returned.
    auto product = [](std::function<void(TfrmProductEditor*)> Edit) {
        return [Edit](TProfiles& P, qtsupport::ModalResponder& R) {
            R.Then([Edit](QWidget* w) {
                auto* f = dynamic_cast<TfrmProductEditor*>(w);
                ASSERT_NE(f, nullptr);
                // A fatal failure in Edit leaves Edit alone; the click on btnAccept still follows.
                Edit(f);
                QTest::mouseClick(f->btnAccept, Qt::LeftButton);
            });
            return ExecuteProductEditor(*P.Product, nullptr, P.Company.get());
        };
    };
    // The same wrapping for the company form, which is given the company only.
    auto company = [](std::function<void(TfrmCompanyEditor*)> Edit) {
        return [Edit](TProfiles& P, qtsupport::ModalResponder& R) {
            R.Then([Edit](QWidget* w) {
                auto* f = dynamic_cast<TfrmCompanyEditor*>(w);
                ASSERT_NE(f, nullptr);
                Edit(f);
                QTest::mouseClick(f->btnAccept, Qt::LeftButton);
            });
            return ExecuteCompanyEditor(*P.Company, true, nullptr);
        };
    };
    // The field tree: Confirm answers its repair question; then the value of
    // Key (if any) is typed as a user would.
    auto tree = [](bool Confirm, const char* Key, const char* Text) {
        // Key and Text are copied as pointers, so they must outlive the run, as string literals
        // do. A null Key means nothing is typed and only the repair question is answered.
        return [=](TProfiles& P, qtsupport::ModalResponder& R) {
            auto answer = std::make_shared<std::function<void(QWidget*)>>();
            // Weak: the answer queues itself again for the next question,
            // and a strong copy inside would keep it alive for ever.
            std::weak_ptr<std::function<void(QWidget*)>> self = answer;
            *answer = [&R, self, Confirm, Key, Text](QWidget* w) {
                if (auto* box = dynamic_cast<TTBYDialog*>(w)) {
                    if (auto again = self.lock()) R.Then(*again);
                    // The first button agrees and the last declines. The same choice answers each
                    // question box of the run.
                    QTest::mouseClick(Confirm ? box->Buttons().front() : box->Buttons().back(),
                                      Qt::LeftButton);
                    return;
                }
                auto* d = dynamic_cast<TdlgProfileEditor*>(w);
                ASSERT_NE(d, nullptr);
                TfrmProfileEditor* f = d->frmProfileEditor;
                ASSERT_TRUE(qtsupport::WaitUntil([&] { return f->FocusedNode(); }));
                if (Key) {
                    editortest::TypeValue(f, Key, Text);
                    // An ASSERT inside TypeValue returns from TypeValue only; this check keeps a
                    // failed entry from being accepted.
                    if (::testing::Test::HasFatalFailure()) return;
                }
                d->Accept();
            };
            R.Then(*answer);
            TProfileValidationStatistic stat;
            return EditProfile(nullptr, P.Company.get(), P.Product.get(), "", "", 2, stat);
        };
    };
    // Replaces the text by key events, as a user does. Qt emits textEdited for these but not for
    // setText, so form code that listens to it runs.
    auto retype = [](QLineEdit* e, const QString& Text) {
        ASSERT_NE(e, nullptr);
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, Text);
    };
    const TChange changes[] = {
        {"the type chosen from the list",
         product([](TfrmProductEditor* f) {
             auto* cb = f->findChild<QComboBox*>("cbType");
             // The file's own type is shown as it is.
             EXPECT_EQ(cb->currentText(), "Open Source");
             // findText returns -1 for an item the list lacks, so the expected line also depends
             // on Freeware being listed.
             cb->setCurrentIndex(cb->findText("Freeware"));
         }),
         {"Program_Info/Program_Type: \"Open Source\" -> \"Freeware\""}},
        {"a check box",
         product([](TfrmProductEditor* f) { f->findChild<QCheckBox*>("cbIncludeVB")->click(); }),
         {"Program_Info/Includes_VB_Runtime: (absent) -> \"Y\""}},
        {"the size in K, which sets the other two",
         product([&](TfrmProductEditor* f) {
             // Typing 4000 gives 4000 * 1024 = 4096000 bytes and 4000 / 1024 = 3.90625, written as
             // 3.91 MB. The file's own 3172 K is not its byte count divided by 1024, which would
             // be about 3098.
             EXPECT_EQ(f->editSize->text(), "3172070");
             retype(f->editSizeK, "4000");
         }),
         {"Program_Info/File_Info/File_Size_Bytes: \"3172070\" -> \"4096000\"",
          "Program_Info/File_Info/File_Size_K: \"3172\" -> \"4000\"",
          "Program_Info/File_Info/File_Size_MB: \"3.1\" -> \"3.91\""}},
        {"an operating system unticked",
         product([](TfrmProductEditor* f) {
             auto* l = f->findChild<QListWidget*>("cbOperatingSystems");
             // The systems the list lacks are shown ticked, not dropped.
             const auto found = l->findItems("Win8 x64", Qt::MatchExactly);
             // Has to stop the handler on an empty result, as front() on an empty list is
             // undefined.
             ASSERT_EQ(found.size(), 1);
             EXPECT_EQ(found.front()->checkState(), Qt::Checked);
             l->findItems("WinXP", Qt::MatchExactly).front()->setCheckState(Qt::Unchecked);
         }),
         {}},  // filled below: the list's order, without WinXP
        {"the author's first name, which is the company's",
         product([&](TfrmProductEditor* f) {
             // The field is on the product form but its value belongs to the company, so the edit
             // has to reach the company object passed to ExecuteProductEditor.
             auto* e = f->findChild<QLineEdit*>("editAuthorFName");
             EXPECT_EQ(e->text(), "Denis");
             EXPECT_EQ(f->findChild<QLineEdit*>("editAuthorLName")->text(), "Stankovski");
             retype(e, "Denise");
         }),
         {"Company_Info/Contact_Info/Author_First_Name: \"Denis\" -> \"Denise\""}},
        {"the company's fax",
         company([&](TfrmCompanyEditor* f) { retype(f->findChild<QLineEdit*>("editFax"), "555"); }),
         {"Company_Info/Support_Info/Fax_Phone: (absent) -> \"555\""}},
        {"the company's ASP membership",
         company([](TfrmCompanyEditor* f) { f->findChild<QCheckBox*>("cbIsAspMember")->click(); }),
         {"ASP/ASP_FORM: (absent) -> \"Y\"", "ASP/ASP_Member: (absent) -> \"Y\""}},
        {"a value typed in the field tree",
         tree(false, "Program_Info/Program_Version", "9.9"),
         {"Program_Info/Program_Version: \"2.7.1\" -> \"9.9\""}},
        {"a repair the user agreed to in the field tree",
         tree(true, nullptr, nullptr),
         {"Program_Info/Program_OS_Support: \"Win8 x32,Win8 x64,Win7 x32,Win7 x64,WinVista,"
          "WinVista x64,WinXP\" -> \"WinXP,WinVista,WinVista x64,Win7 x32,Win7 x64\""}},
    };
    // Each change starts from a new import, so the changes do not add up and Expected can list one
    // change alone.
    for (const TChange& change : changes) {
        TProfiles profiles = Import(file);
        const TValues before = Export(profiles, Temp.Path + "before.xml");
        qtsupport::ModalResponder r;
        EXPECT_TRUE(change.Run(profiles, r)) << change.What;
        const std::vector<std::string> got =
            Differences(before, Export(profiles, Temp.Path + "after.xml"));
        // This row is recognised by the start of its What text and has an empty Expected; under
        // another text it would fall through to the exact comparison below.
        if (std::string(change.What).starts_with("an operating system")) {
            ASSERT_EQ(got.size(), 1u) << change.What;
            EXPECT_TRUE(got[0].starts_with("Program_Info/Program_OS_Support: "));
            // The search starts at the arrow because the old value itself ends in WinXP.
            EXPECT_EQ(got[0].find("WinXP\"", got[0].find("->")), std::string::npos) << got[0];
            EXPECT_NE(got[0].find("Win8 x32", got[0].find("->")), std::string::npos) << got[0];
            continue;
        }
        // The vectors are compared in order. Differences walks a sorted map, so the lines in
        // Expected must be in key order: File_Size_Bytes, File_Size_K, File_Size_MB.
        EXPECT_EQ(got, change.Expected) << change.What;
    }
}

}  // namespace
