// Data files and PAD exports through the product manager against a real
// QXDBServer: ".dat" export and import round trip with the overwrite
// questions ("Yes to all", "No to all"), the refusals, the file's mode and
// its enciphered secrets, the secret-phrase question kept out of the log in
// the clear, the validation question before "Generate PAD", proposed names,
// "Cannot export to" when the fields cannot be built, the notice sent once.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStatusBar>

#include "ImportExportTestSupport.h"
#include "desktop/core/unitBackup.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitQXDBClass.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/QtTestSupport.h"

using namespace ietest;

namespace {

std::string StoredVersion(const std::string& UIN) {
    TProduct p;
    return QXDBClass()->LoadProductFromDB("CMP-A", UIN, p) == 0
               ? p.Items("Program_Info/Program_Version")
               : "?";
}

// The user's edit of the loaded product, saved.
void SetVersion(const std::string& UIN, const std::string& Version) {
    TProduct* p = ProductList->FindByUIN(UIN);
    ASSERT_NE(p, nullptr);
    p->SetItems("Program_Info/Program_Version", Version);
    ASSERT_TRUE(SaveProductToDatabase(*p));
}

std::string Bunzip(const std::string& Packed) {
    std::string out(16 << 20, '\0');
    unsigned int outLen = static_cast<unsigned>(out.size());
    std::string in = Packed;
    if (BZ2_bzBuffToBuffDecompress(out.data(), &outLen, in.data(), static_cast<unsigned>(in.size()),
                                   0, 0) != BZ_OK)
        return "";
    out.resize(outLen);
    return out;
}

class ExportE2E : public ImportExportFixture {
protected:
    void SetUp() override {
        ImportExportFixture::SetUp();
        if (HasFatalFailure()) return;
        TCompany c;
        c.SetItems("Velocast/Company_UIN", "CMP-A");
        c.SetItems("Company_Info/Company_Name", "Acme");
        c.SMTP.SetItems("Secret_Phrase", EncipherOptionValue("old phrase"));
        StoreProfile(c);
        for (auto [uin, name] : {std::pair{"APP-A1", "Alpha Tool"}, std::pair{"APP-A2", "Beta"}}) {
            TProduct p;
            p.SetItems("Velocast/Company_UIN", "CMP-A");
            p.SetItems("Velocast/Product_UIN", uin);
            p.SetItems("Program_Info/Program_Name", name);
            p.SetItems("Program_Info/Program_Version", "1.0");
            p.SetItems("Program_Info/Program_Name_Alias_1", "alias");
            p.SetItems("Velocast/Program_Version_History", "0.9");
            p.SetItems("Velocast/FTP_Password", "ftp-secret");
            StoreProfile(p);
        }
        Frame->actRefresh->trigger();
    }
    std::string Export(const std::string& UIN) {
        EXPECT_TRUE(Frame->SelectProductNode(UIN, false));
        const std::string file = Data.Path + UIN + ".dat";
        EXPECT_TRUE(Frame->ExportProductToDATFile(file)) << Answers.All();
        return file;
    }
};

}  // namespace

TEST_F(ExportE2E, DataFileExportIsPrivateWithoutHistoryAndItsSecretsEnciphered) {
    const std::string file = Export("APP-A1");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = ReadFile(file);
    for (const char* gone : {"Program_Name_Alias_1", "Program_Version_History", "ftp-secret"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    TMultiOptions written;
    ASSERT_TRUE(LoadMOFromFile(written, file));
    EXPECT_EQ(written.GetItemByID("General")->Items("Velocast/FTP_Password"),
              EncipherOptionValue("ftp-secret"));

    // The database holds the password enciphered, and so does the backup.
    TProduct stored;
    ASSERT_EQ(QXDBClass()->LoadProductFromDB("CMP-A", "APP-A1", stored), 0);
    EXPECT_EQ(stored.Items("Velocast/FTP_Password"), "ftp-secret");
    TOptionsList* raw = stored.LastReceived.GetItemByID("General");
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->Items("Velocast/FTP_Password"), EncipherOptionValue("ftp-secret"));
    const std::string archive = Data.Path + "all.qxbk";
    ASSERT_TRUE(BackupUserInfo(archive));
    const std::string body = Bunzip(ReadFile(archive));
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.find("ftp-secret"), std::string::npos);
    const size_t at = body.find("Velocast/FTP_Password=");
    ASSERT_NE(at, std::string::npos);
    TOptionsList line;
    line.Add(body.substr(at, body.find_first_of("\r\n", at) - at));
    EXPECT_EQ(line.Items("Velocast/FTP_Password"), EncipherOptionValue("ftp-secret"));

    // Another product's data file is never overwritten.
    ASSERT_TRUE(Frame->SelectProductNode("APP-A2", false));
    ExportTo = file;
    Frame->actExportProductToDAT->trigger();
    EXPECT_TRUE(Answers.Any("File already exists: " + file +
                            "\r\nProduct UIN missmatch! Operation cancelled."))
        << Answers.All();
    EXPECT_EQ(ReadFile(file), text);
    ExportTo = Data.Path + "Beta.dat";
    Frame->actExportProductToDAT->trigger();
    EXPECT_EQ(Proposals.back(), GetProductFileName(*ProductList->FindByUIN("APP-A2")) + ".dat");
}

TEST_F(ExportE2E, DataFilesImportedOverStoredProducts) {
    const std::string a1 = Export("APP-A1"), a2 = Export("APP-A2");
    SetVersion("APP-A1", "2.0");
    SetVersion("APP-A2", "2.0");

    // One question, "Yes to all": both overwritten from their files.
    Answers.Queue = {"Yes to all"};
    bool cancelled = false;
    Frame->ImportFileList({a1, a2}, cancelled);
    EXPECT_EQ(Answers.Count("is already in the\r\nlist of products ("), 1) << Answers.All();
    EXPECT_EQ(StoredVersion("APP-A1"), "1.0");
    EXPECT_EQ(StoredVersion("APP-A2"), "1.0");

    // "No to all": one question, nothing overwritten.
    SetVersion("APP-A1", "3.0");
    SetVersion("APP-A2", "3.0");
    Answers.Queue = {"No to all"};
    Frame->ImportFileList({a1, a2}, cancelled);
    EXPECT_EQ(Answers.Count("is already in the\r\nlist of products ("), 2) << Answers.All();
    EXPECT_EQ(StoredVersion("APP-A1"), "3.0");
    EXPECT_EQ(StoredVersion("APP-A2"), "3.0");

    // One file: its own question names the new name; "Cancel" ends the run.
    TProduct renamed;
    ASSERT_TRUE(renamed.LoadFromDATFile(a1, false));
    renamed.SetItems("Program_Info/Program_Name", "Alpha Tool Pro");
    ASSERT_TRUE(renamed.SaveToDATFile(a1));
    Answers.Queue = {"Cancel"};
    Frame->ImportFileList({a1, a2}, cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(Answers.Any(" ( New product name: Alpha Tool Pro ) ")) << Answers.All();
    EXPECT_EQ(Answers.Count("is already in the\r\nlist of products ("), 3);

    // Refusals: a company file, a product of an unknown company; the run goes on.
    Frame->SelectCompanyNode("CMP-A", false);
    const std::string company = Data.Path + "Acme.dat";
    ASSERT_TRUE(Frame->ExportCompanyToDATFile(company));
    TProduct orphan;
    orphan.SetItems("Velocast/Company_UIN", "CMP-NONE");
    orphan.SetItems("Velocast/Product_UIN", "APP-O1");
    orphan.SetItems("Program_Info/Program_Name", "Orphan");
    const std::string orphanFile = Data.Path + "orphan.dat";
    ASSERT_TRUE(orphan.SaveToDATFile(orphanFile));
    TProduct invalid;
    invalid.SetItems("Velocast/Company_UIN", "CMP-A");
    invalid.SetItems("Velocast/Product_UIN", "XYZ-1");
    invalid.SetItems("Program_Info/Program_Name", "Odd");
    const std::string invalidFile = Data.Path + "invalid.dat";
    ASSERT_TRUE(invalid.SaveToDATFile(invalidFile));
    Answers.Queue = {"Yes"};  // skip the file with the odd UIN
    Frame->ImportFileList({company, orphanFile, invalidFile}, cancelled);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(Answers.Any("Please select product, not a company! File skipped.\r\n" + company))
        << Answers.All();
    EXPECT_TRUE(Answers.Any("Error! Parent company not exists for this product!")) << Answers.All();
    EXPECT_TRUE(Answers.Any(
        "Imporing Product UIN is invalid: \"XYZ-1\"\r\nCancel current operation (Yes)?"));
    int32_t count = 0, id = 0;
    ASSERT_EQ(QXDBClass()->IsProductExistsInDB("XYZ-1", count, id), 0);
    EXPECT_EQ(count, 0);

    // Adding from a data file refuses a UIN the database holds.
    EXPECT_FALSE(Frame->AddProductFromDATFile(a1));
    EXPECT_TRUE(
        Answers.Any("Error! A product profile with same UIN already exists in the database!"));
}

TEST_F(ExportE2E, SecretPhraseQuestionShowsBothAndLogsNeither) {
    Frame->SelectCompanyNode("CMP-A", false);
    const std::string file = Data.Path + "Acme.dat";
    ASSERT_TRUE(Frame->ExportCompanyToDATFile(file));
    TCompany edited;
    ASSERT_TRUE(edited.LoadFromDATFile(file));
    edited.SMTP.SetItems("Secret_Phrase", EncipherOptionValue("new phrase"));
    edited.SetItems("Company_Info/Company_Name", "Acme Software");
    ASSERT_TRUE(edited.SaveToDATFile(file));

    Answers.Queue = {"Yes", "Use Existing"};
    bool cancelled = false;
    EXPECT_TRUE(Frame->ImportCompanyFromDATFile(file, cancelled));
    EXPECT_FALSE(cancelled);
    ASSERT_TRUE(Answers.Any(" ( New Company name: Acme Software ) ")) << Answers.All();
    const TAsked& secret = Answers.Asked.back();
    EXPECT_EQ(secret.Buttons, "Overwrite|Use Existing|Cancel Import");
    EXPECT_NE(
        secret.Message.find("Existing phrase: \"old phrase\"\r\nData file phrase: \"new phrase\""),
        std::string::npos)
        << secret.Message;
    EXPECT_EQ(secret.LogText.find("phrase: \"old phrase\""), std::string::npos);
    EXPECT_EQ(secret.LogText.find("new phrase"), std::string::npos);

    TCompany stored;
    ASSERT_EQ(QXDBClass()->LoadCompanyFromDB("CMP-A", stored), 0);
    EXPECT_EQ(stored.Items("Company_Info/Company_Name"), "Acme Software");
    EXPECT_EQ(DecipherOptionValue(stored.SMTP.Items("Secret_Phrase")), "old phrase");

    // "Cancel Import" leaves the company as it is.
    edited.SetItems("Company_Info/Company_Name", "Changed Again");
    ASSERT_TRUE(edited.SaveToDATFile(file));
    Answers.Queue = {"Yes", "Cancel Import"};
    Frame->ImportCompanyFromDATFile(file, cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(Answers.Any("Company importing skipped for file:\r\n" + file));
    ASSERT_EQ(QXDBClass()->LoadCompanyFromDB("CMP-A", stored), 0);
    EXPECT_EQ(stored.Items("Company_Info/Company_Name"), "Acme Software");
}

TEST_F(ExportE2E, GeneratePADAsksAboutValidationNamesTheFileAndReportsOnce) {
    int notices = 0;
    FakeHttpServer stats([&](const FakeRequest& r) {
        if (r.uri.find("/images/img1") != std::string::npos) ++notices;
        return FakeReply(FakeHttpServer::Response(200, "GIF89a"));
    });
    MainOptions->SetItems("Statistics_Server", stats.Url(""));
    LocalDataFolder = Data.Path;  // "config.ins" goes there
    InstallOptions = std::make_unique<TOptionsList>();
    InstallOptions->SetItems("InstallationUIN", "INST-1");
    ASSERT_TRUE(Frame->SelectProductNode("APP-A1", false));
    ExportTo = Data.Path + "out.xml";

    // Never validated: the question; Cancel writes nothing.
    Answers.Queue = {"Cancel"};
    Frame->actExportProductToPAD->trigger();
    ASSERT_TRUE(
        Answers.Any("The data in this product profile was changed since the last validation."))
        << Answers.All();
    EXPECT_FALSE(std::filesystem::exists(ExportTo));

    // Validated with three critical issues: the question counts them; "as is" exports.
    ASSERT_TRUE(StoreProductValidationInfo("APP-A1", 3, 3, 45000, false));
    Answers.Queue = {"Export the profile \"as is\""};
    Frame->actExportProductToPAD->trigger();
    EXPECT_TRUE(Answers.Any("3 critical issues were found (")) << Answers.All();
    EXPECT_TRUE(std::filesystem::exists(ExportTo));
    EXPECT_EQ(Proposals.back(), MakePADFileName("Alpha Tool"));
    EXPECT_EQ(MainOptions->Items("PAD_Export_Path") + "/", Data.Path);
    // The first dialog started in the documents folder (the home folder
    // where there is none), the next in the folder used; the status line
    // says where the file went.
    ASSERT_EQ(Folders.size(), 1u);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    EXPECT_EQ(Folders[0],
              (QFileInfo(documents).isDir() ? documents : QDir::homePath()).toStdString());
    EXPECT_FALSE(Folders[0].empty());
    EXPECT_EQ(Frame->StatusBar->currentMessage().toStdString(), "PAD file saved to " + ExportTo);

    // No critical issue: no question; the URL's last part is proposed.
    ASSERT_TRUE(StoreProductValidationInfo("APP-A1", 0, 0, 45000, false));
    TProduct* p = ProductList->FindByUIN("APP-A1");
    p->SetItems("Web_Info/Application_URLs/Application_XML_File_URL",
                "http://a.example/pad/tool.xml");
    const size_t asked = Answers.Asked.size();
    Frame->actExportProductToPAD->trigger();
    EXPECT_EQ(Answers.Asked.size(), asked) << Answers.All();
    EXPECT_EQ(Proposals.back(), "tool.xml");
    EXPECT_EQ(Folders.back() + "/", Data.Path);
    EXPECT_TRUE(qtsupport::WaitUntil([&] { return notices == 1; }));
    EXPECT_EQ(InstallOptions->Items("UploadedSuccessfully"), "TRUE");

    // Field lists that cannot be built (no company) are told, not swallowed.
    CompanyList->Index.Clear();
    CompanyList->Clear();
    EXPECT_FALSE(Frame->ExportProductToPADFile(Data.Path + "nocompany.xml"));
    EXPECT_TRUE(Answers.Any("Cannot export to " + Data.Path + "nocompany.xml")) << Answers.All();
    Frame.reset();  // joins the notice
    EXPECT_EQ(notices, 1);
    InstallOptions.reset();
}
