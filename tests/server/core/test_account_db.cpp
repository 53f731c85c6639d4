// TAccountDB against a real main.rdb in a temporary folder.
#include "server/core/unitAccountDB.h"

#include <unistd.h>

#include "base/unitOptionsList.h"
#include "platform/rtl/SysUtils.h"
#include "test_account_env.h"
#include "tests/support/Deadline.h"
#include "tests/support/Locales.h"
#include "tests/support/PADLongestValues.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs TAccountDB's calls against a database file made for each test, then the read turns alone,
// without a database. Company and Product build records in memory, AddCompanies and AddProducts
// store them in one transaction, and the tests read them back through the load, existence,
// revision and options calls. Results are checked by return code (0 for done, -1 for a failed read
// or delete, 5 for a failed write) and by the lines the calls leave in the log. Tests that need a
// second connection open another object on the same path; those that need a failure close db
// first.
class AccountDBTest : public AccountDBTestBase {
protected:
    // The base's set-up runs first, then the file is made and db opened on it, so a test body
    // starts connected. A failed ASSERT here makes googletest skip the body, so no test runs on a
    // database that did not open.
    void SetUp() override {
        AccountDBTestBase::SetUp();
        path = FreshDatabase<TAccountDB>(dir, "main.rdb");
        ASSERT_EQ(db.OpenDatabase(path), 0) << LogText();
    }

    static std::unique_ptr<TDBCompany> Company(const std::string& UIN, const std::string& Name) {
        auto c = std::make_unique<TDBCompany>();
        c->QX_CompanyUIN = UIN;
        c->QX_CompanyRev = 1;
        c->CI_CompanyName = Name;
        // The length 9 is given because the text holds a zero byte after "ext": without it the
        // string would end there. The zero byte and the quotes show that the column comes back
        // byte for byte.
        c->Extensions = std::string("ext\0\"raw\"", 9);
        return c;
    }

    // CompanyUIN need not name a stored company: several tests pass "C" without adding one. The
    // quotes, the line break and the percent and dollar signs are there to be carried through
    // storing and loading unchanged.
    static std::unique_ptr<TDBProduct> Product(const std::string& UIN,
                                               const std::string& CompanyUIN, int Rev = 1) {
        auto p = std::make_unique<TDBProduct>();
        p->QX_ProductUIN = UIN;
        p->QX_ProductRev = Rev;
        p->QX_CompanyUIN = CompanyUIN;
        p->PI_ProgramName = "Prog " + UIN;
        p->PI_ProgramVersion = "1.0";
        p->PD_E_CharDesc80 = "Short \"desc\"\r\nline 2";
        p->P_EULA = "EULA $%'";
        return p;
    }

    // The records stay the caller's; storing one writes its new row number into its ID, which
    // tests compare later. AddDBCompanySmartStart has to succeed inside the open transaction
    // before the first record is added, and the rows become visible to other connections with the
    // commit.
    void AddCompanies(std::initializer_list<TDBCompany*> List) {
        db.SetTransactionMode(0);
        db.StartTransaction();
        ASSERT_EQ(db.AddDBCompanySmartStart(), 0);
        for (auto* c : List) ASSERT_EQ(db.AddDBCompanySmart(c), 0) << LogText();
        db.CommitTransaction();
    }

    // The same steps as for companies, with the product calls: mode, transaction, start call,
    // records, commit.
    void AddProducts(std::initializer_list<TDBProduct*> List) {
        db.SetTransactionMode(0);
        db.StartTransaction();
        ASSERT_EQ(db.AddDBProductSmartStart(), 0);
        for (auto* p : List) ASSERT_EQ(db.AddDBProductSmart(p), 0) << LogText();
        db.CommitTransaction();
    }

    std::string path;
    // As a member of the derived class db is destroyed before anything the base class owns, so its
    // connection ends before the base's clean-up by destructors.
    TAccountDB db;
};

TEST_F(AccountDBTest, CreateOpenAndClose) {
    EXPECT_TRUE(db.IsConnected());
    TAccountDB other;
    EXPECT_EQ(other.CreateDatabase(path), 1);  // never overwrites
    // A path whose folder does not exist is refused with the same code 1.
    EXPECT_EQ(other.CreateDatabase(dir.File("no/such/folder/x.rdb")), 1);
    // A file that is not there cannot appear by trying again.
    EXPECT_EQ(other.OpenDatabase(dir.File("missing.rdb")), TAccountDBBase::kOpenFailedForGood);
    EXPECT_FALSE(other.IsConnected());
    // The file keeps its spelling; only the remembered path is lower-cased,
    // the temporary folder's own part with it.
    std::filesystem::create_directories(dir.Path() / "Mixed");
    TAccountDB mixed;
    ASSERT_EQ(mixed.CreateDatabase(dir.File("Mixed/Main.RDB")), 0);
    mixed.CloseDatabase();
    // On a file system that tells case apart, this open would fail if the lower-cased path were
    // used to reach the file.
    EXPECT_EQ(mixed.OpenDatabase(dir.File("Mixed/Main.RDB")), 0);
    EXPECT_EQ(mixed.DBPath(), LowerCase(dir.File("Mixed/Main.RDB")));
    // After its failed attempts the object can still open a database, and it opens one that db
    // holds open at the same time.
    EXPECT_EQ(other.OpenDatabase(path), 0);
    other.CloseDatabase();
    EXPECT_FALSE(other.IsConnected());
    other.CloseDatabase();  // twice is harmless
}

TEST_F(AccountDBTest, AddLoadAndUpdateRoundTrip) {
    auto a = Company("CMP-A", "Alpha \"Inc\"\r\n$100%");
    auto b = Company("CMP-B", "Beta");
    AddCompanies({a.get(), b.get()});
    EXPECT_EQ(a->ID, 1);
    EXPECT_EQ(b->ID, 2);
    auto p = Product("APP-1", "CMP-A", 3);
    AddProducts({p.get()});
    EXPECT_EQ(p->ID, 1);  // its own generator

    TDBCompanyList all;
    // An empty identifier loads all rows; any other text loads the rows that carry it.
    ASSERT_EQ(db.LoadDBCompanies(&all, ""), 0);
    ASSERT_EQ(all.GetCount(), 2);
    EXPECT_EQ(all.Items(0)->CI_CompanyName, "Alpha \"Inc\"\r\n$100%");
    EXPECT_EQ(all.Items(0)->Extensions, a->Extensions);
    EXPECT_EQ(all.Items(0)->QX_CompanyRev, 1);
    EXPECT_EQ(all.Items(0)->UIN, "");
    TDBCompanyList one;
    ASSERT_EQ(db.LoadDBCompanies(&one, "CMP-B"), 0);
    ASSERT_EQ(one.GetCount(), 1);
    EXPECT_EQ(one.Items(0)->ID, 2);
    // The list still holds CMP-B from the load before. No match is a success, not an error.
    ASSERT_EQ(db.LoadDBCompanies(&one, "CMP-NONE"), 0);
    EXPECT_EQ(one.GetCount(), 1);  // appended nothing, cleared nothing

    TDBProductList products;
    ASSERT_EQ(db.LoadDBProducts(&products, "APP-1"), 0);
    ASSERT_EQ(products.GetCount(), 1);
    // Fields() describes each column with a pointer to either a number member or a text member,
    // the unused one being null. Walking it compares every described column, so one added there is
    // covered without a change here.
    const TDBProduct& got = *products.Items(0);
    for (const auto& f : TDBProduct::Fields()) {
        if (f.Int)
            EXPECT_EQ(got.*f.Int, p.get()->*f.Int) << f.Column;
        else
            EXPECT_EQ(got.*f.Text, p.get()->*f.Text) << f.Column;
    }

    // Options are stored before the update so that the check after it can tell whether the update
    // overwrote them.
    TOptionsList opts;
    opts.SetItems("Flag", "1");
    ASSERT_EQ(db.SetCompanyOptions("CMP-A", &opts, true), 0);
    a->CI_CompanyName = "Alpha 2";
    a->QX_CompanyRev = 5;
    a->Extensions = "new ext";
    ASSERT_EQ(db.UpdateDBCompany(a.get()), 0) << LogText();
    p->PI_ProgramName = "Renamed";
    // An emptied text must replace the old one and come back as "", not keep the earlier value.
    p->P_EULA = "";
    ASSERT_EQ(db.UpdateDBProduct(p.get()), 0) << LogText();

    TDBCompanyList after;
    ASSERT_EQ(db.LoadDBCompanies(&after, "CMP-A"), 0);
    EXPECT_EQ(after.Items(0)->CI_CompanyName, "Alpha 2");
    EXPECT_EQ(after.Items(0)->QX_CompanyRev, 5);
    EXPECT_EQ(after.Items(0)->Extensions, "new ext");
    TOptionsList back;
    ASSERT_EQ(db.GetCompanyOptions("CMP-A", &back, true), 0);
    EXPECT_EQ(back.Items("Flag"), "1");  // the update leaves QX_Options alone
    int32_t id = 0, rev = 0;
    ASSERT_EQ(db.GetDBProductsRevisionInfo("APP-1", id, rev), 0);
    EXPECT_EQ(id, 1);
    // The revision is still 3 because the update wrote back the record's own, unchanged number:
    // updating does not count it up.
    EXPECT_EQ(rev, 3);
    TDBProductList p2;
    ASSERT_EQ(db.LoadDBProducts(&p2, "APP-1"), 0);
    EXPECT_EQ(p2.Items(0)->PI_ProgramName, "Renamed");
    EXPECT_EQ(p2.Items(0)->P_EULA, "");
}

// A value is stored whole or not at all: one that fits its column once
// escaped goes in, one a byte longer is refused (the write fails, the
// refusal names the key and the width, the value is not logged).
TEST_F(AccountDBTest, OverlongValuesAreRefusedNeverCut) {
    // The tab takes three bytes once escaped, so 447 letters and the tab make 447 + 3 = 450,
    // exactly the column's width. With one letter more, below, it is 448 + 3 = 451.
    auto whole = Company("C1", std::string(447, 'a') + "\t");  // 450 escaped
    AddCompanies({whole.get()});
    auto over = Company("C2", std::string(448, 'a') + "\t");  // 451 escaped
    db.SetTransactionMode(0);
    db.StartTransaction();
    ASSERT_EQ(db.AddDBCompanySmartStart(), 0);
    EXPECT_EQ(db.AddDBCompanySmart(over.get()), 5);
    db.RollbackTransaction();
    // The refusal outlives the rollback, so a caller can end the transaction first and then report
    // which field was too long.
    const TValueRefusal refusal = db.Refusal();
    EXPECT_EQ(refusal.Field, "Company_Info/Company_Name");
    EXPECT_EQ(refusal.Limit, 450);
    const std::string log = LogText();
    EXPECT_NE(log.find("value of CI_CompanyName refused"), std::string::npos) << log;
    // A run of the value's letters is enough to show that the refused text did not reach the log.
    EXPECT_EQ(log.find("aaaa"), std::string::npos);
    TDBCompanyList l;
    ASSERT_EQ(db.LoadDBCompanies(&l, ""), 0);
    ASSERT_EQ(l.GetCount(), 1);
    // The loaded name equals the unescaped one: the tab was turned back on reading, and the 450
    // stored bytes were not cut.
    EXPECT_EQ(l.Items(0)->CI_CompanyName, whole->CI_CompanyName);
    TValueRefusal fits;
    // RecordFits is static and needs no open database. It gives the same verdict as storing does
    // and leaves the refusal empty when the record fits.
    EXPECT_TRUE(TAccountDB::RecordFits("t", *whole, fits));
    EXPECT_TRUE(fits.Empty());
    TValueRefusal over1;
    EXPECT_FALSE(TAccountDB::RecordFits("t", *over, over1));
    EXPECT_EQ(over1.Field, "Company_Info/Company_Name");

    // An identifier one byte over its column, and options over theirs.
    auto longUIN = Company("C1234567890123456", "x");
    TValueRefusal longKey;
    // The letter and sixteen digits make 17 bytes.
    EXPECT_FALSE(TAccountDB::RecordFits("t", *longUIN, longKey));
    EXPECT_EQ(longKey.Field, "Velocast/Company_UIN");
    TOptionsList opts;
    opts.SetItems("Long", std::string(1100, 'x'));
    // The refusal of the company name is still held; clearing it makes sure that the limit read
    // below belongs to the options.
    db.ClearRefusal();
    // 1100 letters exceed the 1024 bytes of the options column before any escaping is counted. The
    // refused write leaves the company's options as they were, empty.
    EXPECT_EQ(db.SetCompanyOptions("C1", &opts, true), 5);
    EXPECT_EQ(db.Refusal().Limit, 1024);
    TOptionsList back;
    ASSERT_EQ(db.GetCompanyOptions("C1", &back, true), 0);
    EXPECT_EQ(back.Count(), 0);
}

// Every column holds the longest value the PAD standard allows in its field,
// in characters of four bytes each: stored whole and read back whole.
TEST_F(AccountDBTest, EveryFieldHoldsTheStandardsLongestValueInFourByteCharacters) {
    // Sets the text field whose key matches and tells whether the record has one, so the loop
    // below can try the company first and then the product. The reference must be stripped from
    // the type of Rec before its static Fields() can be named.
    const auto put = [](auto& Rec, const char* Key, const std::string& Value) {
        for (const auto& f : std::remove_reference_t<decltype(Rec)>::Fields())
            if (f.Text && Key == std::string(f.Key)) {
                Rec.*f.Text = Value;
                return true;
            }
        return false;
    };
    auto c = Company("CMP-L", "x");
    auto p = Product("APP-L", "CMP-L", 1);
    // Values pile up in the same two records, so each check also covers those set before it, and
    // the rows stored afterwards carry them all at once. A key that neither record knows is a
    // failure: no field may go without a column.
    for (const auto& [key, value] : testsupport::PADLongestValues()) {
        TValueRefusal refusal;
        if (put(*c, key.c_str(), value))
            EXPECT_TRUE(TAccountDB::RecordFits("t", *c, refusal)) << key << " " << refusal.Limit;
        else if (put(*p, key.c_str(), value))
            EXPECT_TRUE(TAccountDB::RecordFits("t", *p, refusal)) << key << " " << refusal.Limit;
        else
            ADD_FAILURE() << key << " has no column";
    }
    AddCompanies({c.get()});
    AddProducts({p.get()});
    TDBCompanyList companies;
    ASSERT_EQ(db.LoadDBCompanies(&companies, "CMP-L"), 0);
    ASSERT_EQ(companies.GetCount(), 1);
    TDBProductList products;
    ASSERT_EQ(db.LoadDBProducts(&products, "APP-L"), 0);
    ASSERT_EQ(products.GetCount(), 1);
    for (const auto& f : TDBCompany::Fields())
        if (f.Text) {
            EXPECT_EQ(companies.Items(0)->*f.Text, c.get()->*f.Text) << f.Column;
        }
    for (const auto& f : TDBProduct::Fields())
        if (f.Text) {
            EXPECT_EQ(products.Items(0)->*f.Text, p.get()->*f.Text) << f.Column;
        }
}

// Rows that share one identifier (left by the cuts of earlier versions) are
// each named; a database without such rows gives no line.
TEST_F(AccountDBTest, SharedIdentifiersAreFound) {
    // a2 repeats the identifier of a under another name. Adding does not refuse a duplicate, which
    // is what lets the search below have something to find.
    auto a = Company("CMP-A", "Alpha"), b = Company("CMP-B", "Beta"), a2 = Company("CMP-A", "Al");
    AddCompanies({a.get(), b.get()});
    std::vector<std::string> lines;
    ASSERT_EQ(db.FindSharedUINs(lines), 0);
    EXPECT_TRUE(lines.empty());
    AddCompanies({a2.get()});
    ASSERT_EQ(db.FindSharedUINs(lines), 0);
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 asks whether the line begins with this text, so whatever follows it is
    // left open. The row numbers are the IDs: Alpha was added first, Beta second and Al third.
    EXPECT_EQ(lines[0].rfind("2 companies share the identifier \"CMP-A\": row 1 (\"Alpha\"), row 3 "
                             "(\"Al\")",
                             0),
              0u)
        << lines[0];
}

TEST_F(AccountDBTest, ExistenceRevisionAndDuplicates) {
    // Both start at 9, so a call that returned 0 without writing them would be noticed. No match
    // gives a count of 0 and an id of -1.
    int32_t count = 9, id = 9;
    ASSERT_EQ(db.IsProductExistsInDB("APP-X", count, id, true), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(id, -1);
    // Unlike the existence call, the revision call leaves its arguments untouched when nothing
    // matches. A caller must set them beforehand to values it can recognise.
    int32_t rid = 77, rev = 88;
    ASSERT_EQ(db.GetDBProductsRevisionInfo("APP-X", rid, rev), 0);
    EXPECT_EQ(rid, 77);
    EXPECT_EQ(rev, 88);

    // Two rows with one identifier: the count says 2, and both the id and the revision come from
    // the row added last.
    auto p1 = Product("APP-D", "C", 1), p2 = Product("APP-D", "C", 2);
    AddProducts({p1.get(), p2.get()});
    ASSERT_EQ(db.IsProductExistsInDB("APP-D", count, id, true), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(id, 2);
    ASSERT_EQ(db.GetDBProductsRevisionInfo("APP-D", rid, rev), 0);
    EXPECT_EQ(rev, 2);

    auto c = Company("CMP-R", "R");
    c->QX_CompanyRev = 4;
    AddCompanies({c.get()});
    ASSERT_EQ(db.GetDBCompanyRevisionInfo("CMP-R", rid, rev), 0);
    EXPECT_EQ(rid, 1);
    EXPECT_EQ(rev, 4);
    ASSERT_EQ(db.IsCompanyExistsInDB("CMP-R", count, id, true), 0);
    EXPECT_EQ(count, 1);

    // Inside the caller's transaction.
    db.SetTransactionMode(1);
    // The last argument says who owns the transaction: with true the call runs its own, with false
    // it works in the one the caller has started and leaves the commit to the caller.
    db.StartTransaction();
    ASSERT_EQ(db.IsCompanyExistsInDB("CMP-R", count, id, false), 0);
    EXPECT_EQ(id, 1);
    db.CommitTransaction();
    // Without one, the step fails instead of starting one.
    EXPECT_EQ(db.IsCompanyExistsInDB("CMP-R", count, id, false), -1);
    const auto log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "IsCompanyExistsInDB");
    EXPECT_EQ(log[1].rfind("  Error Message: ", 0), 0u);
}

TEST_F(AccountDBTest, ChangeProductUIN) {
    auto a = Product("APP-A", "C"), a2 = Product("APP-A", "C"), b = Product("APP-B", "C");
    AddProducts({a.get(), a2.get(), b.get()});
    // The new identifier is already taken by b, so the change is refused as a whole. The count of
    // 2 for APP-A below shows that neither row was renamed.
    EXPECT_EQ(db.ChangeProductUIN("APP-A", "APP-B"), 5);
    EXPECT_NE(LogText().find("Product with the same UIN already exists: APP-B"), std::string::npos);
    int32_t count = 0, id = 0;
    db.IsProductExistsInDB("APP-A", count, id, true);
    EXPECT_EQ(count, 2);
    // With a free target every row that carries the old identifier is renamed, here both of them,
    // and none stays behind.
    EXPECT_EQ(db.ChangeProductUIN("APP-A", "APP-C"), 0);
    db.IsProductExistsInDB("APP-C", count, id, true);
    EXPECT_EQ(count, 2);
    db.IsProductExistsInDB("APP-A", count, id, true);
    EXPECT_EQ(count, 0);
}

TEST_F(AccountDBTest, OptionsAndDeletes) {
    auto c = Company("CMP-O", "O");
    AddCompanies({c.get()});
    auto p = Product("APP-O", "CMP-O");
    AddProducts({p.get()});
    TOptionsList o;
    o.SetItems("A", "line1\r\nline2");
    o.SetItems("B", "\"q\"");
    ASSERT_EQ(db.SetProductOptions("APP-O", &o, true), 0);
    TOptionsList back;
    // The entry from before must be gone after the load: the stored text replaces the list's
    // content instead of being added to it.
    back.SetItems("Stale", "x");
    ASSERT_EQ(db.GetProductOptions("APP-O", &back, true), 0);
    EXPECT_EQ(back.Text(), o.Text());
    ASSERT_EQ(db.GetProductOptions("APP-NONE", &back, true), 0);
    EXPECT_EQ(back.Count(), 0);  // cleared even when no row matches

    ASSERT_EQ(db.DeleteDBProductByUIN("APP-O", true), 0);
    ASSERT_EQ(db.DeleteDBCompanyByUIN("CMP-O", true), 0);
    ASSERT_EQ(db.DeleteDBCompanyByUIN("CMP-O", true), 0);  // nothing left: still done
    TDBCompanyList cl;
    TDBProductList pl;
    db.LoadDBCompanies(&cl, "");
    db.LoadDBProducts(&pl, "");
    EXPECT_EQ(cl.GetCount() + pl.GetCount(), 0);
}

TEST_F(AccountDBTest, ShortInfo) {
    auto a = Company("CMP-A", "Alpha"), b = Company("CMP-B", "Beta");
    AddCompanies({a.get(), b.get()});
    auto p1 = Product("APP-1", "CMP-A"), p2 = Product("APP-2", "CMP-B");
    AddProducts({p1.get(), p2.get()});
    TOptionsList po;
    po.SetItems("X", "1");
    db.SetProductOptions("APP-1", &po, true);

    TMultiOptions companies, products;
    // An entry left in the list shows that it is emptied first: the two companies give a count of
    // 2, not 3.
    companies.AddItem2("stale");
    // The two flags choose whether companies and products are loaded; the last argument narrows
    // the products to one company.
    ASSERT_EQ(db.GetDBCompaniesAndProductsShortInfo(&companies, &products, true, true, "CMP-A"), 0);
    ASSERT_EQ(companies.Count(), 2);  // companies are never filtered
    EXPECT_EQ(companies.Items(1)->Items("Company_Info/Company_Name"), "Beta");
    EXPECT_EQ(companies.Items(0)->UIN(), "CMP-A");
    ASSERT_EQ(products.Count(), 1);
    TOptionsList* s = products.Items(0);
    EXPECT_EQ(s->UIN(), "APP-1");
    EXPECT_EQ(s->Items("Velocast/Company_UIN"), "CMP-A");
    EXPECT_EQ(s->Items("Program_Descriptions/English/Char_Desc_80"), p1->PD_E_CharDesc80);
    EXPECT_EQ(s->Items("Options"), po.Text());
    EXPECT_EQ(s->Count(), 6);

    // A list that is not asked for is still emptied, so the two companies of the call before do
    // not linger. An empty company identifier lets the products of both through.
    ASSERT_EQ(db.GetDBCompaniesAndProductsShortInfo(&companies, &products, false, true, ""), 0);
    EXPECT_EQ(companies.Count(), 0);
    EXPECT_EQ(products.Count(), 2);
}

TEST_F(AccountDBTest, HostileIdentifiersAreRefusedBeforeAnyStatement) {
    auto c = Company("CMP-A", "Alpha");
    AddCompanies({c.get()});
    auto p = Product("APP-1", "CMP-A");
    AddProducts({p.get()});
    // Reading the log also empties it, so the checks below see the lines of the refused calls
    // alone.
    Log();
    // Pasted between double quotes in a condition, this text would make it true for every row;
    // evil2 does the same within single quotes and a bracket. The calls must turn them away on
    // their form, before a statement is made.
    const std::string evil = "x\" OR \"\"=\"";
    const std::string evil2 = "x') OR ('1'='1";
    TDBCompanyList cl;
    TOptionsList o;
    int32_t n = 0, id = 0, rev = 0;
    TMultiOptions mc, mp;
    EXPECT_EQ(db.LoadDBCompanies(&cl, evil), -1);
    EXPECT_EQ(cl.GetCount(), 0);
    EXPECT_EQ(db.DeleteDBCompanyByUIN(evil, true), -1);
    EXPECT_EQ(db.DeleteDBProductByUIN(evil, true), -1);
    EXPECT_EQ(db.IsProductExistsInDB(evil, n, id, true), -1);
    EXPECT_EQ(db.GetDBCompanyRevisionInfo(evil, id, rev), -1);
    EXPECT_EQ(db.GetCompanyOptions(evil, &o, true), -1);
    // A refused identifier gives the code that the call uses for its other failures, 5 for these
    // writes and -1 above, so callers need no extra case for it.
    EXPECT_EQ(db.SetProductOptions(evil, &o, true), 5);
    // Both arguments are checked: here the new identifier is refused, in the next call the old
    // one.
    EXPECT_EQ(db.ChangeProductUIN("APP-1", evil), 5);
    EXPECT_EQ(db.ChangeProductUIN(evil, "APP-9"), 5);
    EXPECT_EQ(db.GetDBCompaniesAndProductsShortInfo(&mc, &mp, true, true, evil2), -1);
    const std::string log = LogText();
    EXPECT_NE(log.find("DeleteDBCompanyByUIN\n  Error Message: Refused profile identifier"),
              std::string::npos)
        << log;
    // The log says that an identifier was refused but does not repeat it.
    EXPECT_EQ(log.find(evil), std::string::npos);
    // One company and one product are still there, so neither delete matched by way of the text.
    ASSERT_EQ(db.LoadDBCompanies(&cl, ""), 0);
    EXPECT_EQ(cl.GetCount(), 1);
    ASSERT_EQ(db.IsProductExistsInDB("APP-1", n, id, true), 0);
    EXPECT_EQ(n, 1);
}

TEST_F(AccountDBTest, FailuresUseTheThreeLineForm) {
    auto c = Company("CMP-A", "A");
    c->UIN = "UIN-LONGER-THAN-16";  // SUIN is 16 wide: the call fails
    db.StartTransaction();
    ASSERT_EQ(db.AddDBCompanySmartStart(), 0);
    EXPECT_EQ(db.AddDBCompanySmart(c.get()), 5);
    db.RollbackTransaction();
    auto log = Log();
    // Two lines, not three: a failed add logs the operation and the message, without a statement
    // between them.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "AddDBCompanySmart");
    EXPECT_NE(log[1].find(
                  "  Error Message: arithmetic exception, numeric overflow, or string truncation"),
              std::string::npos);

    // The overlong UIN is taken out again so that the closed database is the one reason left for
    // the update to fail.
    c->UIN.clear();
    c->ID = 1;
    db.CloseDatabase();
    EXPECT_EQ(db.UpdateDBCompany(c.get()), 5);
    log = Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "UpdateDBCompany");
    // The logged statement shows parameter names, not values, so a record's content does not reach
    // the log this way.
    EXPECT_EQ(log[1].rfind("  Query Failed: EXECUTE PROCEDURE UPDATE_DBCOMPANY(?ID, ?UIN, "
                           "?QX_CompanyUIN, ?Revision, ",
                           0),
              0u)
        << log[1];
    EXPECT_EQ(log[2], "  Error Message: Database not open");

    TDBCompanyList l;
    EXPECT_EQ(db.LoadDBCompanies(&l, ""), -1);
    log = Log();
    ASSERT_EQ(log.size(), 1u);  // a failure before the rows: only the message
    EXPECT_EQ(log[0].rfind("  Error Message: ", 0), 0u);
}

TEST_F(AccountDBTest, EveryOperationReportsItsFailureCode) {
    // A closed database makes each call below fail for the same reason, whatever its arguments, so
    // the codes can be compared side by side.
    db.CloseDatabase();
    TDBCompany c;
    TDBProduct p;
    TDBCompanyList cl;
    TDBProductList pl;
    TOptionsList o;
    TMultiOptions mc, mp;
    int32_t n = 0, id = 0, rev = 0;
    // Reads and deletes answer -1, while adds, updates, option writes, the change of identifier
    // and ExecSQL answer 5. A new operation belongs in this table with its code.
    const struct {
        const char* Name;
        std::function<int()> Call;
        int Code;
    } cases[] = {
        {"LoadDBCompanies", [&] { return db.LoadDBCompanies(&cl, ""); }, -1},
        {"LoadDBProducts", [&] { return db.LoadDBProducts(&pl, "P"); }, -1},
        {"AddDBCompanySmartStart", [&] { return db.AddDBCompanySmartStart(); }, 5},
        {"AddDBCompanySmart", [&] { return db.AddDBCompanySmart(&c); }, 5},
        {"UpdateDBCompany", [&] { return db.UpdateDBCompany(&c); }, 5},
        {"AddDBProductSmartStart", [&] { return db.AddDBProductSmartStart(); }, 5},
        {"AddDBProductSmart", [&] { return db.AddDBProductSmart(&p); }, 5},
        {"UpdateDBProduct", [&] { return db.UpdateDBProduct(&p); }, 5},
        {"ShortInfo",
         [&] { return db.GetDBCompaniesAndProductsShortInfo(&mc, &mp, true, true, ""); }, -1},
        {"GetDBProductsRevisionInfo", [&] { return db.GetDBProductsRevisionInfo("P", id, rev); },
         -1},
        {"GetDBCompanyRevisionInfo", [&] { return db.GetDBCompanyRevisionInfo("C", id, rev); }, -1},
        {"IsCompanyExistsInDB", [&] { return db.IsCompanyExistsInDB("C", n, id, true); }, -1},
        {"IsProductExistsInDB", [&] { return db.IsProductExistsInDB("P", n, id, true); }, -1},
        {"DeleteDBProductByUIN", [&] { return db.DeleteDBProductByUIN("P", true); }, -1},
        {"DeleteDBCompanyByUIN", [&] { return db.DeleteDBCompanyByUIN("C", true); }, -1},
        {"GetCompanyOptions", [&] { return db.GetCompanyOptions("C", &o, true); }, -1},
        {"GetProductOptions", [&] { return db.GetProductOptions("P", &o, true); }, -1},
        {"SetProductOptions", [&] { return db.SetProductOptions("P", &o, true); }, 5},
        {"SetCompanyOptions", [&] { return db.SetCompanyOptions("C", &o, true); }, 5},
        {"ChangeProductUIN", [&] { return db.ChangeProductUIN("P", "Q"); }, 5},
        {"ExecSQL", [&] { return db.ExecSQL({"SELECT 1 FROM RDB$DATABASE"}, 0); }, 5},
        {"FindCompanyFileClash",
         [&] {
             std::string o2;
             return db.FindCompanyFileClash("C", o2);
         },
         -1},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.Call(), k.Code) << k.Name;
        // Log() empties the log, so what it returns here was written by this one call and not by
        // an earlier case.
        EXPECT_FALSE(Log().empty()) << k.Name << " logged nothing";
    }
}

TEST_F(AccountDBTest, ExecSQLStopsAtTheFailingStatementAndRollsBack) {
    const std::vector<std::string> sql = {"CREATE TABLE T1 (A INT);", "CREATE TABLE T2 (B NOPE);",
                                          "CREATE TABLE T3 (C INT);"};
    // The second number is the index of the last statement to run. With 2 the run reaches the
    // unknown type in sql[1] and stops there; with 0, below, it ends after sql[0], which is why
    // the same list then succeeds.
    EXPECT_EQ(db.ExecSQL(sql, 2), 5);
    auto log = Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "ExecSQL");
    EXPECT_EQ(log[1], "  Query Failed: CREATE TABLE T2 (B NOPE);");
    EXPECT_EQ(log[2].rfind("  Error Message: ", 0), 0u);
    EXPECT_EQ(db.ExecSQL(sql, 0), 0);  // T1 was rolled back: it can be made again
}

TEST_F(AccountDBTest, FailedSchemaLeavesNoFileBehind) {
    // Deriving gives the test a way to call CreateDatabaseWith with a schema of its own, whose
    // single statement fails because the type does not exist.
    struct TBrokenSchemaDB : TAccountDB {
        int Create(const std::string& File) {
            return CreateDatabaseWith(File, {"CREATE TABLE T (A NOPE);"});
        }
    } broken;
    const std::string file = dir.File("broken.rdb");
    EXPECT_EQ(broken.Create(file), 5);
    // The file has to be gone, not just closed: CreateDatabase refuses a path that exists, so a
    // leftover would block the second attempt below.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(broken.IsConnected());
    TAccountDB good;
    EXPECT_EQ(good.CreateDatabase(file), 0);
}

TEST_F(AccountDBTest, CompanyFileClash) {
    // a and b differ only in the case of their letters. They are two identifiers to the database
    // but fold to the same file key.
    auto a = Company("CMP-1", "A"), b = Company("cmp-1", "B"), c = Company("CMP-2", "C");
    AddCompanies({a.get(), b.get(), c.get()});
    std::string other;
    ASSERT_EQ(db.FindCompanyFileClash("CMP-1", other), 0);
    EXPECT_EQ(other, "cmp-1");
    ASSERT_EQ(db.FindCompanyFileClash("CMP-2", other), 0);
    // The output still held "cmp-1" from the call before; without a clash it is emptied.
    EXPECT_EQ(other, "");
    // The key names a file: ASCII folding under every locale (the Turkish
    // one keeps "I" from "i" in the C library).
    for (const char* name : testsupport::kLocales) {
        SCOPED_TRACE(name);
        testsupport::TLocaleScope locale(name);
        // Letters are lowered, spaces become underscores, and the dot and the slash are dropped
        // while brackets stay: "My Co. (EU)/2" gives "my_co_(eu)2".
        EXPECT_EQ(CompanyDBFileKey("My Co. (EU)/2"), "my_co_(eu)2");
        EXPECT_EQ(CompanyDBFileKey("INFO-IDS (I)"), "info-ids_(i)");
        // A name made only of dropped characters leaves an empty key, so a caller cannot count on
        // getting a usable file name.
        EXPECT_EQ(CompanyDBFileKey("./\"!"), "");
    }
}

TEST_F(AccountDBTest, ThreadsWithOwnObjectsShareTheFile) {
    db.CloseDatabase();
    constexpr int kThreads = 4, kEach = 10;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own object and so its own connection; what they share is the
            // file. Failures are counted and checked once the threads have been joined.
            TAccountDB mine;
            if (mine.OpenDatabase(path) != 0) {
                ++failures;
                return;
            }
            for (int i = 0; i < kEach; ++i) {
                // Thread and step make the identifier, from T0-0 to T3-9, so no two of the 40
                // products share one and each must be found exactly once.
                auto p = Product("T" + std::to_string(t) + "-" + std::to_string(i), "C");
                mine.SetTransactionMode(0);
                mine.StartTransaction();
                if (mine.AddDBProductSmartStart() != 0 || mine.AddDBProductSmart(p.get()) != 0)
                    ++failures;
                mine.CommitTransaction();
                int32_t n = 0, id = 0;
                // The lookup runs after the commit in a transaction of its own. The id it finds
                // must be the one the add wrote into the record, also while other threads draw
                // numbers from the same generator.
                if (mine.IsProductExistsInDB(p->QX_ProductUIN, n, id, true) != 0 || n != 1 ||
                    id != p->ID)
                    ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0) << LogText();
    ASSERT_EQ(db.OpenDatabase(path), 0);
    TDBProductList all;
    ASSERT_EQ(db.LoadDBProducts(&all, ""), 0);
    EXPECT_EQ(all.GetCount(), kThreads * kEach);
}

// Reads run in the connection's kept reader: each sees what other
// connections committed meanwhile, a failed read neither keeps its turn nor
// leaves a broken reader behind, and many threads reading at once all finish.
class TProbedAccountDB : public TAccountDB {
public:
    // Sends a body that throws through Transacted, so its failure handling can be tested without
    // damaging the database. The -1 passed in is the code that comes back.
    int FailingRead() {
        return Transacted(true, 1, "Probe", "", -1, [] { throw EFIBError("probe failure"); });
    }
};

TEST_F(AccountDBTest, KeptReaderSeesOtherCommitsAndOutlivesFailures) {
    auto first = Product("APP-1", "CMP-A");
    AddProducts({first.get()});
    TDBProductList seen;
    ASSERT_EQ(db.LoadDBProducts(&seen, ""), 0);
    EXPECT_EQ(seen.GetCount(), 1);
    // The reader is still running although the load has ended: it is kept for the next read.
    EXPECT_TRUE(db.ReaderRunning());

    TAccountDB other;
    ASSERT_EQ(other.OpenDatabase(path), 0);
    auto second = Product("APP-2", "CMP-A");
    other.SetTransactionMode(0);
    other.StartTransaction();
    ASSERT_EQ(other.AddDBProductSmartStart(), 0);
    ASSERT_EQ(other.AddDBProductSmart(second.get()), 0);
    ASSERT_EQ(other.CommitTransaction(), 0);
    TOptionsList options;
    options.SetItems("PT", "Freeware");
    ASSERT_EQ(other.SetProductOptions("APP-1", &options, true), 0);

    TDBProductList now;
    // A reader that kept the view of its first read would still find one product and no options
    // here.
    ASSERT_EQ(db.LoadDBProducts(&now, ""), 0);
    EXPECT_EQ(now.GetCount(), 2);
    TOptionsList read;
    ASSERT_EQ(db.GetProductOptions("APP-1", &read, true), 0);
    EXPECT_EQ(read.Items("PT"), "Freeware");

    // More failures than there are turns: a kept turn would block the read after them.
    TProbedAccountDB probed;
    ASSERT_EQ(probed.OpenDatabase(path), 0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(probed.FailingRead(), -1);
    // A failure closes the reader instead of keeping it in an unknown state; the load below
    // succeeds by starting a fresh one.
    EXPECT_FALSE(probed.ReaderRunning());
    TDBProductList afterFailures;
    ASSERT_EQ(probed.LoadDBProducts(&afterFailures, ""), 0);
    EXPECT_EQ(afterFailures.GetCount(), 2);
    EXPECT_NE(LogText().find("probe failure"), std::string::npos);

    // Twelve threads compete for at most four turns and make 12 * 20 = 240 reads in all. A turn
    // that was lost would show as a join that does not return.
    constexpr int kThreads = 12, kEach = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            TAccountDB mine;
            if (mine.OpenDatabase(path) != 0) {
                ++failures;
                return;
            }
            for (int i = 0; i < kEach; ++i) {
                TDBProductList list;
                if (mine.LoadDBProducts(&list, "APP-2") != 0 || list.GetCount() != 1) ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0) << LogText();

    db.CloseDatabase();
    EXPECT_FALSE(db.ReaderRunning());
}

TEST_F(AccountDBTest, FailedCommitIsReportedAndRolledBack) {
    db.CloseDatabase();
    // The trigger fires at the commit and objects only if PRD-X is in the table. The insert itself
    // therefore succeeds and the commit is the step that fails, while transactions without that
    // product pass.
    RunSchemaOn(path, {"CREATE EXCEPTION E_NO_COMMIT 'commit refused'",
                       "CREATE TRIGGER NO_COMMIT ON TRANSACTION COMMIT AS BEGIN "
                       "IF (EXISTS(SELECT 1 FROM TDBProduct WHERE QX_ProductUIN = 'PRD-X')) "
                       "THEN EXCEPTION E_NO_COMMIT; END"});
    ASSERT_EQ(db.OpenDatabase(path), 0);

    auto refused = Product("PRD-X", "CMP-A");
    db.SetTransactionMode(0);
    db.StartTransaction();
    ASSERT_EQ(db.AddDBProductSmartStart(), 0);
    ASSERT_EQ(db.AddDBProductSmart(refused.get()), 0);
    EXPECT_EQ(db.CommitTransaction(), 5);
    // The failed commit has already ended the transaction, so the caller needs no rollback of its
    // own and can start the next one.
    EXPECT_FALSE(db.InTransaction());
    EXPECT_NE(LogText().find("commit refused"), std::string::npos);

    // Nothing of it stayed, and the next transaction commits.
    int32_t count = -1, id = 0;
    ASSERT_EQ(db.IsProductExistsInDB("PRD-X", count, id, true), 0);
    EXPECT_EQ(count, 0);
    auto fine = Product("PRD-1", "CMP-A");
    db.SetTransactionMode(0);
    db.StartTransaction();
    ASSERT_EQ(db.AddDBProductSmartStart(), 0);
    ASSERT_EQ(db.AddDBProductSmart(fine.get()), 0);
    EXPECT_EQ(db.CommitTransaction(), 0);
    ASSERT_EQ(db.IsProductExistsInDB("PRD-1", count, id, true), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(AccountDBTest, IdentifiersLongerThanTheColumnMatchNothing) {
    auto p = Product("PRD-1", "CMP-A");
    AddProducts({p.get()});
    // 200 letters are far more than an identifier column holds. As a search value this is no
    // error: it matches nothing and the calls return 0, whereas storing such an identifier is
    // refused.
    const std::string longUIN(200, 'P');
    int32_t count = -1, id = 0, rev = -1;
    EXPECT_EQ(db.IsProductExistsInDB(longUIN, count, id, true), 0) << LogText();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(db.GetDBProductsRevisionInfo(longUIN, id, rev), 0);
    TDBProductList none;
    EXPECT_EQ(db.LoadDBProducts(&none, longUIN), 0);
    EXPECT_EQ(none.GetCount(), 0);
    // A value cut to the column's width could hit a row that begins alike; the product counted
    // below shows that nothing was deleted.
    EXPECT_EQ(db.DeleteDBProductByUIN(longUIN, true), 0);
    TDBProductList all;
    ASSERT_EQ(db.LoadDBProducts(&all, ""), 0);
    EXPECT_EQ(all.GetCount(), 1);
}

// The read turns, without a database: slots that give a turn back and take
// the next one at once must not keep one that sleeps waiting for ever.
struct TurnAccess : TAccountDBBase {
    using TAccountDBBase::TReadTurn;
};

// A slot that gives its turn back and asks again at once is running; one
// that waits is asleep and needs a moment to wake. Were the first to ask
// served, the sleeping slot would lose that race every time.
TEST(ReadTurns, ASlotThatHasWaitedLongIsServedBeforeOneAskingAgain) {
    // Guards order, which the two competing threads append to and the main thread reads while they
    // still run.
    std::mutex lock;
    std::vector<std::string> order;
    auto note = [&](const char* who) {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(who);
    };
    auto waitFor = [](const std::atomic<bool>& flag) {
        while (!flag) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::atomic<bool> releaseFirst{false}, releaseOthers{false}, finish{false};
    std::atomic<int> holding{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            {
                // The inner block gives the turn back at its closing brace, before the first
                // thread asks again. Held any longer, the thread would wait for a turn while
                // keeping one itself.
                const TurnAccess::TReadTurn turn(true);
                ++holding;
                // The first thread has a flag of its own so that exactly one of the four turns
                // comes free while the other three stay taken.
                waitFor(i == 0 ? releaseFirst : releaseOthers);
            }
            if (i != 0) return;
            const TurnAccess::TReadTurn again(true);
            note("again");
            waitFor(finish);
        });
    while (holding < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<pid_t> waiterThread{0};
    threads.emplace_back([&] {
        // Stored before the turn is asked for, since the main thread needs the number to watch
        // this thread fall asleep.
        waiterThread = ::gettid();
        const TurnAccess::TReadTurn turn(true);
        note("waiter");
        waitFor(finish);
    });
    // The waiter is asleep in its line (nothing else puts it to sleep), and
    // has waited longer than a turn's age when the first slot lets go.
    const auto asleep = [&] {
        // Until the waiter has stored its number there is no file to look at. In the stat line the
        // state letter follows the thread's name in brackets; the name may hold a bracket itself,
        // so the last one is searched for. "S" means asleep.
        if (!waiterThread) return false;
        std::ifstream stat("/proc/self/task/" + std::to_string(waiterThread) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t end = line.rfind(')');
        return end != std::string::npos && line.compare(end, 3, ") S") == 0;
    };
    EXPECT_TRUE(testsupport::WaitFor(asleep));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // One turn comes free, and the waiter and the first thread's second request compete for it.
    releaseFirst = true;
    testsupport::WaitFor([&] {
        std::lock_guard<std::mutex> g(lock);
        return !order.empty();
    });
    // Copied before finish is set: whoever won still holds the only free turn, so the copy shows
    // the winner and not the loser that follows.
    std::vector<std::string> first;
    {
        std::lock_guard<std::mutex> g(lock);
        first = order;
    }
    // The flags are set and the threads joined before anything is asserted: a failed ASSERT
    // returns at once, and destroying a thread that can still be joined ends the program.
    finish = true;
    releaseOthers = true;
    for (auto& t : threads) t.join();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], "waiter");
    // Both entries are there in the end, so the request that lost the race was served after the
    // waiter and not dropped.
    EXPECT_EQ(order.size(), 2u);
}

// One turn at a time per slot, at most four slots in their turn at once,
// and every slot gets its turns.
TEST(ReadTurns, AtMostFourAtOnceAndEveryoneFinishes) {
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> slots;
    for (int i = 0; i < 16; ++i)
        slots.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                const TurnAccess::TReadTurn turn(true);
                // Counted up after the turn is taken and down before it is given back, so the
                // number inside cannot exceed the turns held at that moment.
                const int now = ++inside;
                int seen = most.load();
                // Raises the highest count seen. When another thread changes it first, the failed
                // exchange reloads seen, and the loop ends once the stored value is at least now.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                std::this_thread::yield();
                --inside;
            }
        });
    // The joins return only when each of the 16 threads has had its 200 turns, 3200 in all, which
    // is the check that nobody is left waiting.
    for (auto& t : slots) t.join();
    EXPECT_EQ(inside.load(), 0);
    EXPECT_LE(most.load(), 4);
}

}  // namespace
