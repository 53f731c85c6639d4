// The real QXDBServer program and the rows it keeps: every field row is
// stored under its whole name or refused before anything is written, and a
// company's products live and die with it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/unitOptionsList.h"
#include "common/unitCommandClient.h"
#include "common/unitCommandProtocol.h"
#include "common/unitQXDBClassDirect.h"
#include "server/core/unitAccountDB.h"
#include "tests/support/CommandRequests.h"
#include "tests/support/MainDatabase.h"
#include "tests/support/ServerCommandTest.h"
#include "tests/support/ServerLog.h"
#include "tests/support/ServerProcess.h"

using testsupport::AddCompanyRequest;
using testsupport::CommandRequest;
using testsupport::LoopbackClient;
using testsupport::ProfileText;
using testsupport::TProfileSections;

namespace {

using TFields = std::vector<std::pair<std::string, std::string>>;

class ProfileRows : public testsupport::TServerCommandTest {
protected:
    void SetUp() override { StartServer(); }
    int32_t Code(std::unique_ptr<TMultiOptions> Request) { return Send(*Request).first; }

    static std::unique_ptr<TMultiOptions> AddProduct(const std::string& Company,
                                                     const std::string& UIN,
                                                     const TProfileSections& More = {}) {
        auto r = CommandRequest(cmdAddProductToDB, Company, UIN);
        TProfileSections sections = {
            {"General", {{"Velocast/Company_UIN", Company}, {"Velocast/Product_UIN", UIN}}}};
        sections.insert(sections.end(), More.begin(), More.end());
        r->AddItem2(SECTION_PRODUCT_DATA)->SetItems(KEY_DATA, ProfileText(sections));
        return r;
    }
    // Loads a product (Product non-empty) or a company: the result code,
    // the profile, its revision and stamp.
    int32_t Load(const std::string& Company, const std::string& Product, TMultiOptions& Profile,
                 int& Rev, int& TS) {
        auto r =
            CommandRequest(Product.empty() ? cmdLoadCompany : cmdLoadProduct, Company, Product);
        const int32_t code = client->SendCommandToServer(*r);
        if (code != 0) return code;
        Rev = r->GetItemByID(SECTION_GENERAL)->Ints(KEY_MAIN_RECORD_REVISION);
        TS = r->GetItemByID(SECTION_GENERAL)->Ints(KEY_SECTIONS_TIME_STAMP);
        LoadMOFromString(
            r->GetItemByID(Product.empty() ? SECTION_COMPANY_DATA : SECTION_PRODUCT_DATA)
                ->Items(KEY_DATA),
            Profile);
        return 0;
    }
    // Command 10 (a product) or 20 (a company) writing Fields into Section.
    std::unique_ptr<TMultiOptions> Save(const std::string& Company, const std::string& Product,
                                        const std::string& Section, const TFields& Fields) {
        TMultiOptions loaded;
        int rev = -1, ts = -1;
        EXPECT_EQ(Load(Company, Product, loaded, rev, ts), 0);
        auto r = CommandRequest(Product.empty() ? cmdSyncAndSaveCompany : cmdSyncAndSaveProduct,
                                Company, Product);
        r->GetItemByID(SECTION_GENERAL)->SetInts(KEY_MAIN_RECORD_REVISION, rev);
        r->GetItemByID(SECTION_GENERAL)->SetInts(KEY_SECTIONS_TIME_STAMP, ts);
        TSyncSectionList sections = {{0, 0, Section}};
        TSyncCommandList records;
        for (const auto& [name, value] : Fields)
            records.push_back({0, int32_t(records.size()), 0, name, value});
        SyncListSaveToMO(records, sections, r.get());
        return r;
    }
};

}  // namespace

// Field rows are keyed by a name column of 16 bytes: a longer name was cut
// behind a 200, so "LongFieldName_0001_A" and "..._B" became one row
// "LongFieldName_00" holding the last value. Over every field-row section
// and every command that writes field rows, such a name is refused as too
// long (the answer names it and the limit) and nothing of the request is
// stored; a name of 16 bytes once escaped is stored whole.
TEST_F(ProfileRows, FieldNamesAreStoredWholeOrRefused) {
    const std::string company = "CMP-ROWS", product = "APP-ROWS";
    ASSERT_EQ(Code(AddCompanyRequest(company)), 0);
    ASSERT_EQ(Code(AddProduct(company, product)), 0);
    const TFields twoLong = {{"Short", "kept out"},
                             {"LongFieldName_0001_A", "value A"},
                             {"LongFieldName_0001_B", "value B"}};
    // 15 characters, 17 bytes once '$' is escaped.
    const TFields escaped = {{"Price_in_Euro_$", "12"}};
    int n = 0;
    for (const char* section : {"Comments", "Site One", "Download Sites"}) {
        for (const TFields* fields : {&twoLong, &escaped}) {
            const std::string longName = fields->at(1 % fields->size()).first;
            struct TCase {
                const char* What;
                std::unique_ptr<TMultiOptions> Request;
            };
            const std::string p = "APP-NEW-" + std::to_string(n),
                              c = "CMP-NEW-" + std::to_string(n);
            ++n;
            TCase cases[] = {
                {"add product", AddProduct(company, p, {{section, *fields}})},
                {"add company", AddCompanyRequest(c, {{section, *fields}})},
                {"save product", Save(company, product, section, *fields)},
                {"save company", Save(company, "", section, *fields)},
            };
            for (TCase& k : cases) {
                const std::string what = std::string(k.What) + " / " + section + " / " + longName;
                const auto [code, refusal] = Send(*k.Request);
                EXPECT_EQ(code, 1) << what;
                EXPECT_EQ(refusal.Field, longName) << what;
                EXPECT_EQ(refusal.Limit, 16) << what;
            }
            // Nothing of the refused saves is stored.
            for (const std::string& prod : {product, std::string()}) {
                TMultiOptions loaded;
                int rev = -1, ts = -1;
                ASSERT_EQ(Load(company, prod, loaded, rev, ts), 0);
                EXPECT_EQ(loaded.GetItemByID(section), nullptr) << section << " " << prod;
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        auto pe = CommandRequest(cmdIsProductExistsInDB, company, "APP-NEW-" + std::to_string(i));
        ASSERT_EQ(client->SendCommandToServer(*pe), 0);
        EXPECT_EQ(pe->GetItemByID(SECTION_PRODUCT_DATA)->Ints(KEY_ITEMS_COUNT), 0) << i;
        auto ce = CommandRequest(cmdIsCompanyExistsInDB, "CMP-NEW-" + std::to_string(i));
        ASSERT_EQ(client->SendCommandToServer(*ce), 0);
        EXPECT_EQ(ce->GetItemByID(SECTION_COMPANY_DATA)->Ints(KEY_ITEMS_COUNT), 0) << i;
    }

    // Names of 16 bytes are stored whole, by every command, and load back.
    const TFields fits = {{"LongFieldName_0A", "value A"}, {"LongFieldName_0B", "value B"}};
    ASSERT_EQ(Code(AddProduct(company, "APP-FITS", {{"Comments", fits}})), 0);
    ASSERT_EQ(Code(AddCompanyRequest("CMP-FITS", {{"Comments", fits}})), 0);
    ASSERT_EQ(Code(Save(company, product, "Comments", fits)), 0);
    ASSERT_EQ(Code(Save(company, "", "Comments", fits)), 0);
    for (const auto& [c, p] : {std::pair<std::string, std::string>{company, "APP-FITS"},
                               {"CMP-FITS", ""},
                               {company, product},
                               {company, ""}}) {
        TMultiOptions loaded;
        int rev = -1, ts = -1;
        ASSERT_EQ(Load(c, p, loaded, rev, ts), 0) << c << " " << p;
        TOptionsList* comments = loaded.GetItemByID("Comments");
        ASSERT_NE(comments, nullptr) << c << " " << p;
        EXPECT_EQ(comments->Items("LongFieldName_0A"), "value A") << c << " " << p;
        EXPECT_EQ(comments->Items("LongFieldName_0B"), "value B") << c << " " << p;
    }
    const std::string log = testsupport::DecodedServerLog(server->DataFolder);
    EXPECT_EQ(log.find("cut to 16"), std::string::npos);
}

namespace {

// The text of command 40's product list (every product).
std::string ProductList(TCommandClient& Client) {
    auto r = CommandRequest(cmdGetCompaniesAndProductsCacheList);
    r->GetItemByID(SECTION_GENERAL)->SetItems(KEY_GET_PRODUCTS_CACHE_LIST, "TRUE");
    if (Client.SendCommandToServer(*r) != 0) return "(failed)";
    return r->GetItemByID(SECTION_PRODUCTS_SHORT_DATA)->Items(KEY_DATA);
}

int32_t Count(TCommandClient& Client, int32_t Command, const std::string& Company,
              const std::string& Product) {
    auto r = CommandRequest(Command, Company, Product);
    if (Client.SendCommandToServer(*r) != 0) return -1;
    const char* section =
        Command == cmdIsProductExistsInDB ? SECTION_PRODUCT_DATA : SECTION_COMPANY_DATA;
    return r->GetItemByID(section)->Ints(KEY_ITEMS_COUNT);
}

}  // namespace

// A company delete answered 200 but left its products: still listed,
// loading or deleting them failed, and a new company of the same
// identifier inherited them. A product added under another letter case of
// its company's identifier was stored under an identifier no company has.
// Now a product is added only to a company that exists (under its own
// identifier, whatever the letter case it was named in), a delete takes the
// company's products along, and products left without a company by older
// databases are reported at start and can be deleted.
TEST_F(ProfileRows, CompanyDeleteTakesItsProductsAlong) {
    const std::string company = "CMP-DEL";
    ASSERT_EQ(Code(AddCompanyRequest(company)), 0);
    const std::pair<const char*, const char*> products[] = {
        {"APP-D1", "CMP-DEL"}, {"APP-D2", "cmp-del"}, {"APP-D3", "Cmp-Del"}};
    for (const auto& [p, c] : products) {
        EXPECT_EQ(Code(AddProduct(c, p, {{"Site One", {{"Login", p}}}})), 0) << c;
        // Listed and loaded under the company's own identifier.
        TMultiOptions loaded;
        int rev = -1, ts = -1;
        ASSERT_EQ(Load(company, p, loaded, rev, ts), 0) << p;
        EXPECT_EQ(loaded.GetItemByID("General")->Items("Velocast/Company_UIN"), company) << c;
        EXPECT_EQ(loaded.GetItemByID("Site One")->Items("Login"), p);
    }
    // No product joins a company that does not exist, in any letter case.
    for (const char* c : {"CMP-NONE", "cmp-none", "CMP-DEL2"})
        EXPECT_EQ(Code(AddProduct(c, "APP-NOCOMPANY")), 1) << c;
    EXPECT_EQ(Count(*client, cmdIsProductExistsInDB, "CMP-NONE", "APP-NOCOMPANY"), 0);

    ASSERT_EQ(Code(CommandRequest(cmdDeleteCompanyFromDB, company)), 0);
    const std::string list = ProductList(*client);
    for (const auto& [p, c] : products) {
        EXPECT_EQ(list.find(p), std::string::npos) << p << " still listed: " << list;
        EXPECT_EQ(Count(*client, cmdIsProductExistsInDB, company, p), 0) << p;
        TMultiOptions loaded;
        int rev = -1, ts = -1;
        EXPECT_NE(Load(company, p, loaded, rev, ts), 0) << p;
    }
    // A new company of that identifier starts without products, and a
    // product of the old one can be added to it anew.
    ASSERT_EQ(Code(AddCompanyRequest(company)), 0);
    EXPECT_EQ(ProductList(*client).find("APP-D"), std::string::npos);
    ASSERT_EQ(Code(AddProduct("cmp-del", "APP-D1")), 0);
    TMultiOptions again;
    int rev = -1, ts = -1;
    ASSERT_EQ(Load(company, "APP-D1", again, rev, ts), 0);
    EXPECT_EQ(again.GetItemByID("Site One"), nullptr);

    // A product row without a company, as older databases hold it: reported
    // at start, and command 15 deletes it.
    testsupport::PlantInMainDatabase(*server, [](TAccountDB& db) {
        ASSERT_EQ(db.AddDBProductSmartStart(), 0);
        TDBProduct orphan;
        orphan.QX_ProductUIN = "APP-ORPHAN";
        orphan.QX_CompanyUIN = "CMP-GONE";
        ASSERT_EQ(db.AddDBProductSmart(&orphan), 0);
    });
    if (HasFatalFailure()) return;
    client = LoopbackClient(server->Port());
    const std::string log = testsupport::DecodedServerLog(server->DataFolder);
    EXPECT_NE(log.find("product \"APP-ORPHAN\""), std::string::npos) << log;
    EXPECT_EQ(log.find("product \"APP-D1\""), std::string::npos);
    EXPECT_EQ(Code(CommandRequest(cmdDeleteProductFromDB, "CMP-GONE", "APP-ORPHAN")), 0);
    EXPECT_EQ(Count(*client, cmdIsProductExistsInDB, "CMP-GONE", "APP-ORPHAN"), 0);
    EXPECT_EQ(ProductList(*client).find("APP-ORPHAN"), std::string::npos);
    // A product of an existing company is still deleted with its rows.
    EXPECT_EQ(Code(CommandRequest(cmdDeleteProductFromDB, company, "APP-D1")), 0);
    EXPECT_EQ(Count(*client, cmdIsProductExistsInDB, company, "APP-D1"), 0);
}
