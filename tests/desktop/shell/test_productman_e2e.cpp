// The product manager against a real QXDBServer child: refresh, adding,
// synchronising, deleting a product, a company delete that fails part-way,
// and no product left without its company after a multi-company index.
#include <gtest/gtest.h>

#include <QTest>

#include "ProductManTestSupport.h"
#include "desktop/shell/unitProductManFrame.h"
#include "tests/support/DesktopDBServer.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ShippedNameSpace.h"

using namespace pmtest;

namespace {

// Sets just the UIN, by which the tests find the company, and the name that the list shows.
std::unique_ptr<TCompany> MakeCompany(const std::string& UIN, const std::string& Name) {
    auto c = std::make_unique<TCompany>();
    c->SetItems("Velocast/Company_UIN", UIN);
    c->SetItems("Company_Info/Company_Name", Name);
    return c;
}

// The company's UIN in the product is what ties the two together. Name and version together make
// the row's text, as in "Beta 1.0".
std::unique_ptr<TProduct> MakeProduct(const std::string& CompanyUIN, const std::string& UIN,
                                      const std::string& Name) {
    auto p = std::make_unique<TProduct>();
    p->SetItems("Velocast/Company_UIN", CompanyUIN);
    p->SetItems("Velocast/Product_UIN", UIN);
    p->SetItems("Program_Info/Program_Name", Name);
    p->SetItems("Program_Info/Program_Version", "1.0");
    return p;
}

// Stores a profile directly through the database class, so the frame learns nothing of it. That
// lets a test play the part of another program. The profile's type picks the call, and 0 means
// success; the new id isn't needed.
template <typename T>
int32_t Store(T& Profile) {
    TMultiOptions mo;
    Profile.SaveToMO(mo);
    int32_t id = -1;
    if constexpr (std::is_same_v<T, TCompany>)
        return QXDBClass()->AddCompanyToDB(mo, id);
    else
        return QXDBClass()->AddProductToDB(mo, id);
}

// The product UINs of the whole database, each with its company.
std::map<std::string, std::string> ProductsInDatabase() {
    // The load fills the global ProductList, which the frame also uses. The current list is set
    // aside and put back afterwards, so that looking into the database doesn't change what the
    // frame knows. If the load fails, the map stays empty.
    auto saved = std::move(ProductList);
    ProductList = std::make_unique<TProductList>();
    std::map<std::string, std::string> out;
    if (QXDBClass()->LoadCopmaniesAndProductsChacheList(false, true, "", false))
        for (int i = 0; i < ProductList->Index.Count(); ++i)
            out[ProductList->Index.Items(i)->UIN()] =
                ProductList->Index.Items(i)->Items("Velocast/Company_UIN");
    ProductList = std::move(saved);
    return out;
}

bool CompanyInDatabase(const std::string& UIN) {
    int32_t count = 0, id = 0;
    // Both parts are needed: the call can succeed and still count no such company.
    return QXDBClass()->IsCompanyExistsInDB(UIN, count, id) == 0 && count > 0;
}

class ProductManE2E : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::LoadShippedNameSpace();
        // A fatal failure here makes gtest skip the test body, so no test runs without its server.
        // The server's output is shown as the reason.
        ASSERT_TRUE(Server.Start(true)) << Server.Process.Output();
    }
    // Two companies with products; Acme's are Alpha, Beta, Gamma.
    void Seed() {
        // Companies are stored before the products that name them. The totals that later tests
        // count on come from here: three products for CMP-A and one for CMP-B.
        for (auto [uin, name] : {std::pair{"CMP-A", "Acme"}, std::pair{"CMP-B", "Blue Soft"}}) {
            auto c = MakeCompany(uin, name);
            ASSERT_EQ(Store(*c), 0);
        }
        for (auto [company, uin, name] :
             {std::tuple{"CMP-A", "APP-A1", "Alpha"}, std::tuple{"CMP-A", "APP-A2", "Beta"},
              std::tuple{"CMP-A", "APP-A3", "Gamma"}, std::tuple{"CMP-B", "APP-B1", "Player"}}) {
            auto p = MakeProduct(company, uin, name);
            ASSERT_EQ(Store(*p), 0);
        }
    }
    // Shows the frame but leaves OnCreate to the test, which can first set the remembered
    // selection or stop the server.
    std::unique_ptr<TfraProductMan> MakeFrame() {
        auto frame = std::make_unique<TfraProductMan>();
        frame->resize(900, 500);
        frame->show();
        return frame;
    }

    testsupport::TDesktopDBServer Server;
    // Records the messages shown and answers questions from Answers in order: true for Yes or
    // Retry, false for No or Cancel.
    TDialogLog Dialogs;
};

}  // namespace

TEST_F(ProductManE2E, RefreshShowsTheStoredProfilesAndTheRememberedSelection) {
    Seed();
    // Must be set before OnCreate, which selects the remembered company and product.
    MainOptions->SetItems("Active Company", "CMP-A");
    MainOptions->SetItems("Active Product", "APP-A2");
    auto frame = MakeFrame();
    frame->OnCreate();
    EXPECT_TRUE(Dialogs.Shown.empty()) << Dialogs.All();
    auto* m = frame->ListModel();
    ASSERT_EQ(m->rowCount(), 2);
    EXPECT_EQ(m->index(0, 0).data().toString(), "Acme");
    EXPECT_EQ(frame->GetSelectedProductUIN(), "APP-A2");
    const QModelIndex acme = frame->FindNode("CMP-A", pmnCompany);
    EXPECT_EQ(m->rowCount(acme), 3);
    EXPECT_EQ(frame->FindNode("APP-A2", pmnProduct).data().toString(), "Beta 1.0");

    // A product added elsewhere appears when the company row is expanded again.
    auto p = MakeProduct("CMP-B", "APP-B2", "Recorder");
    // Stored past the frame, so only a new read of the database can bring this product into the
    // list.
    ASSERT_EQ(Store(*p), 0);
    const QModelIndex blue = frame->FindNode("CMP-B", pmnCompany);
    frame->vtList->expand(blue);
    EXPECT_TRUE(frame->FindNode("APP-B2", pmnProduct).isValid());
}

TEST_F(ProductManE2E, RefreshFailureIsToldAndRetried) {
    auto frame = MakeFrame();
    Server.Process.Stop();
    // Waits until the process has really ended; otherwise the refresh might still reach a server
    // that is shutting down.
    Server.Process.WaitExit();
    Dialogs.Answers = {true, false};  // Retry once, then Cancel
    frame->actRefresh->trigger();
    // The message is expected twice, once for the first attempt and once for the one after Retry.
    // Cancel then ends the attempts, and the list stays empty.
    EXPECT_EQ(std::count_if(Dialogs.Shown.begin(), Dialogs.Shown.end(),
                            [](const auto& s) {
                                return s.Text ==
                                       "Unable to load products profiles index from the database.";
                            }),
              2)
        << Dialogs.All();
    EXPECT_TRUE(Dialogs.Any("Unable to load companies profiles index from the database."));
    EXPECT_EQ(frame->ListModel()->rowCount(), 0);
}

TEST_F(ProductManE2E, AddSyncAndDeleteAProduct) {
    Seed();
    auto frame = MakeFrame();
    frame->OnCreate();

    // Adding: the sample is refused, a new company is stored and listed.
    auto sample = MakeCompany("Sample_Company", "Sample");
    TMultiOptions sampleMO;
    sample->SaveToMO(sampleMO);
    int32_t id = -1;
    // The refusal comes back as -1 along with a message, whereas a stored company gives 0.
    EXPECT_EQ(frame->AddCompanyToDatabase(sampleMO, id), -1);
    EXPECT_TRUE(Dialogs.Any("Sorry! You cannot make any changes to sample profile."));
    auto company = MakeCompany("CMP-N", "Newco");
    TMultiOptions mo;
    company->SaveToMO(mo);
    ASSERT_EQ(frame->AddCompanyToDatabase(mo, id), 0);
    // The list takes over the profile here, so it had to be saved to mo beforehand. Storing and
    // listing are separate steps: the database write comes first, then the global list, then the
    // row for this UIN.
    CompanyList->AddCompany(std::move(company));
    frame->UpdateCompanyItemInTable("CMP-N");
    EXPECT_TRUE(CompanyInDatabase("CMP-N"));
    EXPECT_EQ(frame->FindNode("CMP-N", pmnCompany).data().toString(), "Newco");
    // By name the order is Acme, Blue Soft, Newco, so the new row is the third, index 2.
    EXPECT_EQ(frame->ListModel()->index(2, 0).data().toString(), "Newco")  // in its sorted place
        << frame->ListModel()->index(0, 0).data().toString().toStdString() << "/"
        << frame->ListModel()->index(1, 0).data().toString().toStdString();

    // Synchronising a product loaded before stores its edits.
    ASSERT_TRUE(frame->SelectProductNode("APP-A1", false));
    // The first call hands out a pointer to the loaded product. The test edits that object
    // directly, and the second call finds the change and stores it. The pointer is borrowed and
    // isn't freed here.
    TProduct* product = nullptr;
    ASSERT_TRUE(frame->SyncSelectedProduct(product, true));  // freshly loaded: nothing to store
    ASSERT_NE(product, nullptr);
    product->SetItems("Program_Info/Program_Version", "7.5");
    ASSERT_TRUE(frame->SyncSelectedProduct(product, true));
    // Read into a separate object straight from the database, since the edited one would show 7.5
    // even if nothing had been stored.
    TProduct check;
    ASSERT_EQ(QXDBClass()->LoadProductFromDB("CMP-A", "APP-A1", check), 0);
    EXPECT_EQ(check.Items("Program_Info/Program_Version"), "7.5");
    frame->UpdateProductItemInTable("APP-A1");
    EXPECT_EQ(frame->FindNode("APP-A1", pmnProduct).data().toString(), "Alpha 7.5");

    // Deleting: the question names the product; No keeps it, Yes deletes it
    // from the database and the list.
    ASSERT_TRUE(frame->SelectProductNode("APP-A2", false));
    Dialogs.Answers = {false};
    // After No the product stays selected, so the second trigger below needs no new selection.
    frame->actDeleteProduct->trigger();
    EXPECT_TRUE(ProductsInDatabase().count("APP-A2"));
    EXPECT_TRUE(Dialogs.Any("Are you sure you wish to delete the product \"Beta\"?"))
        << Dialogs.All();
    Dialogs.Answers = {true};
    frame->actDeleteProduct->trigger();
    // Database and list are checked separately, since the deletion has to reach both. Of Acme's
    // three products two rows remain.
    EXPECT_FALSE(ProductsInDatabase().count("APP-A2"));
    EXPECT_FALSE(frame->FindNode("APP-A2", pmnProduct).isValid());
    EXPECT_EQ(frame->ListModel()->rowCount(frame->FindNode("CMP-A", pmnCompany)), 2);
    EXPECT_FALSE(Dialogs.Any("Unable to delete")) << Dialogs.All();
}

TEST_F(ProductManE2E, CompanyDeleteStopsAtAFailedProductAndSaysWhatWasDeleted) {
    Seed();
    auto frame = MakeFrame();
    frame->OnCreate();
    frame->SelectCompanyNode("CMP-A", false);
    // Before the second product's turn, another program deletes it: its delete fails.
    std::string removedBehind;
    // Done is 1 when the first product has been deleted and the second is still to come. The first
    // Acme entry left in the index is then the next in turn. It is deleted through the database
    // class, so the frame still lists it and its own attempt fails.
    frame->OnDeleteProgress = [&](int Done, int) {
        if (Done != 1) return;
        for (int i = 0; i < ProductList->Index.Count(); ++i)
            if (ProductList->Index.Items(i)->Items("Velocast/Company_UIN") == "CMP-A") {
                removedBehind = ProductList->Index.Items(i)->UIN();
                break;
            }
        QXDBClass()->DeleteProductFromDB("CMP-A", removedBehind);
    };
    Dialogs.Answers = {true};
    frame->actDeleteCompany->trigger();

    // Makes sure the progress handler did its part; without it the messages checked below would
    // have no cause.
    ASSERT_FALSE(removedBehind.empty());
    EXPECT_TRUE(Dialogs.Any("Unable to delete a product profile from the database."))
        << Dialogs.All();
    EXPECT_TRUE(Dialogs.Any("Deleted products: ")) << Dialogs.All();
    EXPECT_TRUE(Dialogs.Any("The company profile has been kept.")) << Dialogs.All();
    const auto left = ProductsInDatabase();
    int acmeLeft = 0;
    // Each comparison adds 1 or 0, so this counts the products still stored under Acme: three,
    // less one deleted by the frame and one by the handler.
    for (const auto& [uin, company] : left) acmeLeft += company == "CMP-A";
    EXPECT_EQ(acmeLeft, 1);  // the first deleted, the second gone behind our back, the third kept
    EXPECT_TRUE(CompanyInDatabase("CMP-A"));
    EXPECT_TRUE(left.count("APP-B1"));
    // The list shows what the database holds.
    const QModelIndex acme = frame->FindNode("CMP-A", pmnCompany);
    ASSERT_TRUE(acme.isValid());
    // Fills the company's rows anew, so that the count compares the list with the database after
    // the failed deletion.
    frame->FillCompanyProducts(acme, true, false);
    EXPECT_EQ(frame->ListModel()->rowCount(acme), 1);
}

TEST_F(ProductManE2E, CompanyDeleteLeavesNoOrphanAfterAnotherCompanysIndex) {
    Seed();
    auto frame = MakeFrame();
    frame->OnCreate();
    // After an import into Acme the frame's current company is Acme, and Blue
    // got a product the frame's index has never seen.
    auto late = MakeProduct("CMP-B", "APP-B9", "Late");
    ASSERT_EQ(Store(*late), 0);
    // Loads the index for Acme alone, so none of Blue's products are in it. A deletion that
    // trusted this index would remove the company and leave APP-B1 and APP-B9 behind.
    ASSERT_TRUE(QXDBClass()->LoadCopmaniesAndProductsChacheList(false, true, "CMP-A", false));
    frame->FCurrentCompanyUIN = "CMP-A";
    frame->SelectCompanyNode("CMP-B", false);
    // Set once more after the selection, so that the deletion surely starts with Acme as the
    // current company while Blue is the selected one.
    frame->FCurrentCompanyUIN = "CMP-A";
    Dialogs.Answers = {true};
    frame->actDeleteCompany->trigger();

    EXPECT_TRUE(Dialogs.Shown.size() == 1) << Dialogs.All();  // only the confirmation
    EXPECT_FALSE(CompanyInDatabase("CMP-B"));
    for (const auto& [uin, company] : ProductsInDatabase())
        EXPECT_NE(company, "CMP-B") << uin << " was left without its company";
    // Five products were stored, the four seeded ones and APP-B9. Without Blue's two, three
    // remain, so nothing of Acme's was deleted along with them.
    EXPECT_EQ(ProductsInDatabase().size(), 3u);  // Acme's three stay
    EXPECT_FALSE(frame->FindNode("CMP-B", pmnCompany).isValid());
    // With the selected company gone, the selection must pass to the one that is left.
    EXPECT_EQ(frame->GetSelectedCompanyUIN(), "CMP-A");
}
