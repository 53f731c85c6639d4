// The command executor: database folders and fail-over, the section cache,
// and the profile commands driven through real frames against real database
// files.
#include "test_executor_env.h"

#include <chrono>
#include <fstream>

namespace {

// Matches a plain piece of text, case and line ends included, so an expected text may span "\r\n"
// and has to repeat the log's own spelling.
bool LogHas(const std::string& Log, const std::string& Text) {
    return Log.find(Text) != std::string::npos;
}

// How many times a database file was opened or tried: each try logs its time
// ("OpenDB time: <ms> <path>").
int OpenTries(const std::string& Log, const std::string& Path) {
    // Path is matched from its beginning, since a space must come before it, but its end is left
    // open. A full file name therefore counts that file, while a folder such as dbFolder counts
    // the tries for all files in it.
    int n = 0;
    for (std::size_t at = Log.find("OpenDB time: "); at != std::string::npos;
         at = Log.find("OpenDB time: ", at + 1)) {
        // If the last line has no line end, find returns npos and the length becomes very large;
        // substr then takes what is left of the log.
        const std::string line = Log.substr(at, Log.find('\n', at) - at);
        n += line.find(" " + Path) != std::string::npos;
    }
    return n;
}

using ExecutorFolders = ExecutorTestBase;

// The setting is a list of folders separated by "|", tried in order. An empty setting and a list
// of empty entries both fail, but only the first is reported as not specified. In the third case
// the first entry lacks its closing slash, is reported and passed over, and the second opens; in
// the last case two empty entries are passed over before the third opens.
TEST_F(ExecutorFolders, FolderEntriesAndTheirFaults) {
    struct Case {
        std::string Setting;
        bool Opens;
        std::string Logged;  // a text the log must hold, or empty
        std::string NotLogged;
    } cases[] = {
        {"", false, "ShowError: Database path not specified!", ""},
        {"|", false, "", "Database path not specified!"},
        {dbFolder.substr(0, dbFolder.size() - 1) + "|" + dbFolder, true,
         "Invalid remote Database path (terminating symbol", ""},
        {"||" + dbFolder, true, "Database connected via resrved channel:", ""},
    };
    // Made once before the loop, so a case that does not open fails because of its setting and not
    // because the file is missing.
    MakeMainDatabase();
    for (const auto& c : cases) {
        // Each case gets its own setting and a new executor, so the folder chosen in one case
        // cannot carry over into the next.
        SetEnv({{"QXRemoteDBPath", c.Setting}});
        TQXDBClassDirect exec;
        EXPECT_EQ(exec.CheckDatabase(true, false), c.Opens) << c.Setting;
        // Kept in a variable because both checks below must look at the same text.
        const std::string log = LogText();
        if (!c.Logged.empty()) {
            EXPECT_TRUE(LogHas(log, c.Logged)) << c.Setting << "\n" << log;
        }
        // An empty text is found in any log, so without this condition EXPECT_FALSE would fail for
        // the cases that name nothing.
        if (!c.NotLogged.empty()) {
            EXPECT_FALSE(LogHas(log, c.NotLogged)) << c.Setting;
        }
    }
}

// Letters become lower case, a space becomes an underscore, dots and slashes drop out, and
// brackets and hyphens stay: "My Co. (EU)/2" turns into "my_co_(eu)2". Identifiers that differ
// only in such details therefore share one file name, which adding a company has to guard against.
TEST_F(ExecutorFolders, CompanyFileNames) {
    EXPECT_EQ(ex->GetCompanyDBFileName("My Co. (EU)/2"), dbFolder + "my_co_(eu)2.cdb");
    EXPECT_EQ(ex->GetCompanyDBFileName("CMP-07B0C1A2B3"), dbFolder + "cmp-07b0c1a2b3.cdb");
    // The punctuation and both bytes of the non-ASCII letter drop out. With nothing left the
    // answer is an empty path, not the folder followed by a bare ".cdb".
    EXPECT_EQ(ex->GetCompanyDBFileName(".,;\xC3\xA9"), "");
    EXPECT_FALSE(ex->ConnectCompany("..."));
}

// The regular folder has no database: the reserve one opens at once (no
// 15 s of retries for a missing local file), the warning comes once an
// hour, and 20 minutes after the failure the regular folder is tried again->
TEST_F(ExecutorFolders, FailOverToReserveAndBack) {
    // The closing slash is needed: an entry without one is rejected as invalid before any file is
    // tried.
    const std::string regular = dir.File("A") + "/";
    const std::string reserve = dir.File("B") + "/";
    MakeMainDatabase(reserve);
    SetEnv({{"QXRemoteDBPath", regular + "|" + reserve}});
    // Time in milliseconds. The start lies past one hour (3,600,000), so a limit of an hour
    // counted from zero has already run out at the first warning.
    uint64_t now = 5000000;
    // Captures now by reference, so adding to the variable moves the executor's time forward
    // without any waiting.
    ex->Clock = [&] { return now; };

    // The log in the message is read only if the assertion fails, so on success the whole text is
    // still there for the checks below.
    ASSERT_TRUE(ex->CheckDatabase(true, false)) << LogText();
    // Counts the folders of the setting from 0, so 1 is the reserve.
    EXPECT_EQ(ex->PathIndex, 1);
    EXPECT_EQ(ex->MainDBPath, reserve + "main.rdb");
    std::string log = LogText();
    // The missing file is tried once, not again after pauses.
    EXPECT_EQ(OpenTries(log, regular + "main.rdb"), 1) << log;
    EXPECT_TRUE(LogHas(log, "Connecting to: " + regular + "main.rdb"));
    EXPECT_TRUE(LogHas(log, "Main db connecting Result negative: "));
    // The spelling "resrved" is the one the executor logs, and the folder follows on the next line
    // of the same message.
    EXPECT_TRUE(LogHas(log, "ShowWarning: Database connected via resrved channel:\r\n" + reserve));

    // Within the hour and the 20 minutes: no reconnection, no second warning.
    ex->DB->CloseDatabase();
    // One minute later. The connection was closed just before, so CheckDatabase has to open one
    // again and could repeat the warning if it did not remember the last one.
    now += 60000;
    ASSERT_TRUE(ex->CheckDatabase(true, false));
    // This needs LogText to return what was logged since the previous call, because the first
    // warning would otherwise be found here again.
    EXPECT_FALSE(LogHas(LogText(), "resrved channel"));

    // The regular folder is back: after 20 minutes it is used again->
    MakeMainDatabase(regular);
    // Now 60,000 + 1,200,000 = 1,260,000 ms have passed since the failure, just over the 20
    // minutes. The test does not close the reserve connection this time, so the return to the
    // regular folder has to come from the elapsed time.
    now += 1200000;
    ASSERT_TRUE(ex->CheckDatabase(true, false)) << LogText();
    EXPECT_EQ(ex->PathIndex, 0);
    EXPECT_EQ(ex->MainDBPath, regular + "main.rdb");
}

// Follows one section through the cache: stored with its company, answered without the database,
// then dropped when another company is bound or the databases are closed.
TEST_F(ExecutorFolders, SectionCacheAddsAndServesFromCache) {
    MakeMainDatabase();
    AddCompany("CMP-A");
    ASSERT_TRUE(ex->ConnectCompany("CMP-A"));
    // Both start at -1, an ID that no stored section is expected to have, so a call that reports
    // success without setting its result is noticed.
    int32_t id = -1, again = -1;
    ASSERT_TRUE(ex->GetSectionID("CMP-A", "Site Two", true, id));
    EXPECT_GT(id, 0);
    // Served from the cache even with the database closed underneath.
    ex->DBPS->CloseDatabase();
    ASSERT_TRUE(ex->GetSectionID("CMP-A", "Site Two", true, again));
    EXPECT_EQ(again, id);
    std::string name;
    EXPECT_TRUE(ex->GetSectionName("CMP-A", id, true, name));
    EXPECT_EQ(name, "Site Two");
    // The section name is in the cache, but for CMP-A. Asking under a company that is not the
    // bound one must not be answered from it.
    EXPECT_FALSE(ex->GetSectionID("AB", "Site Two", true, again));

    // Another company: the bound database is closed and the cache follows.
    AddCompany("CMP-B");
    ASSERT_TRUE(ex->ConnectCompany("CMP-B"));
    EXPECT_EQ(ex->CompanyDBPath, dbFolder + "cmp-b.cdb");
    // CMP-B may have a section of its own with the same number, so a refusal and a different name
    // are both right. The result has to be tested together with the name, because name still holds
    // "Site Two" from the earlier call.
    EXPECT_FALSE(ex->GetSectionName("CMP-B", id, true, name) && name == "Site Two");

    // With true the main database stays open while the company's database is closed and the cache
    // emptied. Other tests pass false, which closes the main database and ends its reader as well.
    ex->CloseDatabases(true);
    EXPECT_TRUE(ex->DB->IsConnected());
    EXPECT_EQ(ex->Sections.GetCount(), 0);
    EXPECT_EQ(ex->CompanyDBPath, "");
}

// ---- Profile commands ------------------------------------------------------------

using ExecutorProfiles = ExecutorTestBase;

// Without main.rdb a command has to fail after a single try instead of keeping the client waiting
// through pauses. Creating the database then works once, and a second request must leave the
// existing one alone.
TEST_F(ExecutorProfiles, MissingMainDatabaseFailsFastThenCreateWorksOnce) {
    auto list = Request(cmdGetCompaniesAndProductsCacheList);
    EXPECT_EQ(Run(*list), 1);
    const std::string log = LogText();
    // Passing the folder instead of a file counts the tries for any database in it, and there may
    // be one in all.
    EXPECT_EQ(OpenTries(log, dbFolder), 1) << log;  // not again after pauses
    EXPECT_TRUE(LogHas(log, "[Sync] (S) Negative CheckDatabase(t, f) result!"));

    // Removes the folder as well as its contents, so the create command has to make the folder
    // before it can put main.rdb there.
    std::filesystem::remove_all(dbFolder);
    auto create = Request(cmdCreateMainDatabase);
    ASSERT_EQ(Run(*create), 0) << LogText();
    EXPECT_TRUE(std::filesystem::exists(dbFolder + "main.rdb"));
    // Creating the main database also has to ask the planner for its own database in the same
    // folder, exactly once.
    EXPECT_EQ(planner->Take(), std::vector<std::string>{"Create " + dbFolder + "marqplanner.rdb"});
    auto again = Request(cmdCreateMainDatabase);
    EXPECT_EQ(Run(*again), 1);
    EXPECT_TRUE(LogHas(LogText(), "[Sync] (S) Negative CreateMainDatabase result: 4"));
}

// Takes one product through its whole life in an order that matters: the rename makes PRD-2 the
// valid identifier for the deletion after it, and the product is deleted before its company.
TEST_F(ExecutorProfiles, AddLoadListRenameDelete) {
    MakeMainDatabase();
    AddCompany("CMP-A");
    EXPECT_TRUE(std::filesystem::exists(dbFolder + "cmp-a.cdb"));
    AddProduct("CMP-A", "PRD-1");

    // The answer of an add holds the new ID and nothing else of the profile.
    auto dup = Request(cmdAddProductToDB, "CMP-A", "PRD-1");
    // Carries the same two identifiers as the stored product but no program name. If this add
    // replaced the stored profile instead of being refused, the "Prog PRD-1" checked further down
    // would be lost.
    dup->AddItem2(SECTION_PRODUCT_DATA)
        ->SetItems(KEY_DATA, ProfileText({{"General",
                                           {{"Velocast/Company_UIN", "CMP-A"},
                                            {"Velocast/Product_UIN", "PRD-1"}}}}));
    EXPECT_EQ(Run(*dup), 1);

    TMultiOptions profile;
    TOptionsList g = LoadProduct("CMP-A", "PRD-1", profile);
    // The same revision is expected again after the rename, so changing the identifier must not
    // alter it.
    EXPECT_EQ(g.Items(KEY_MAIN_RECORD_REVISION), "16");
    EXPECT_GT(g.Ints(KEY_SECTIONS_TIME_STAMP), 0);
    // Asserted because the lines below use the pointer, and GetItemByID gives null for a section
    // the profile does not have.
    ASSERT_NE(profile.GetItemByID("General"), nullptr);
    EXPECT_EQ(profile.GetItemByID("General")->Items("Program_Info/Program_Name"), "Prog PRD-1");
    EXPECT_EQ(profile.GetItemByID("General")->Items("Runtime/Flag"), "");
    EXPECT_EQ(profile.GetItemByID("General")->Items("Velocast/Product_Rev"), "");
    EXPECT_EQ(profile.GetItemByID("Varilex")->Items("Alt"), "x");
    EXPECT_EQ(profile.GetItemByID("Site One")->Items("Password"), "pw");

    auto opts = Request(cmdGetProductOptions, "CMP-A", "PRD-1");
    ASSERT_EQ(Run(*opts), 0);
    EXPECT_EQ(opts->GetItemByID(SECTION_PRODUCT_DATA)->Items("PT"), "Shareware");

    // The command succeeds whether or not the product exists; the answer is in the count, "1" here
    // and "0" for a product that is not stored.
    auto exists = Request(cmdIsProductExistsInDB, "CMP-A", "PRD-1");
    ASSERT_EQ(Run(*exists), 0);
    EXPECT_EQ(exists->GetItemByID(SECTION_PRODUCT_DATA)->Items(KEY_ITEMS_COUNT), "1");

    auto list = Request(cmdGetCompaniesAndProductsCacheList);
    // Products and companies are requested by separate flags, and each list comes back in a
    // section of its own.
    list->GetItemByID(SECTION_GENERAL)->SetItems(KEY_GET_PRODUCTS_CACHE_LIST, "TRUE");
    list->GetItemByID(SECTION_GENERAL)->SetItems(KEY_GET_COMPANIES_CACHE_LIST, "TRUE");
    ASSERT_EQ(Run(*list), 0);
    // Each list arrives as one text in KEY_DATA and has to be parsed again; its sections are then
    // named by product or company identifier.
    TMultiOptions products, companies;
    TQXDBClassDirect::LoadMOFromString(
        list->GetItemByID(SECTION_PRODUCTS_SHORT_DATA)->Items(KEY_DATA), &products);
    TQXDBClassDirect::LoadMOFromString(
        list->GetItemByID(SECTION_COMPANIES_SHORT_DATA)->Items(KEY_DATA), &companies);
    EXPECT_NE(products.GetItemByID("PRD-1"), nullptr);
    EXPECT_NE(companies.GetItemByID("CMP-A"), nullptr);

    auto rename = Request(cmdChangeProductUIN, "CMP-A", "PRD-1");
    // The request itself names the product by its old identifier, and the new one travels in the
    // product data.
    rename->AddItem2(SECTION_PRODUCT_DATA)->SetItems(KEY_PRODUCT_UIN, "PRD-2");
    ASSERT_EQ(Run(*rename), 0) << LogText();
    TMultiOptions renamed;
    EXPECT_EQ(LoadProduct("CMP-A", "PRD-2", renamed).Items(KEY_MAIN_RECORD_REVISION), "16");

    auto del = Request(cmdDeleteProductFromDB, "CMP-A", "PRD-2");
    ASSERT_EQ(Run(*del), 0) << LogText();
    auto gone = Request(cmdLoadProduct, "CMP-A", "PRD-2");
    EXPECT_EQ(Run(*gone), 1);

    auto delCompany = Request(cmdDeleteCompanyFromDB, "CMP-A");
    ASSERT_EQ(Run(*delCompany), 0) << LogText();
    EXPECT_FALSE(std::filesystem::exists(dbFolder + "cmp-a.cdb"));
}

// A slot keeps its databases, its reader and its section cache between
// commands; another slot (or another server sharing the files) that replaces
// the product in between, with a section name new to the company, is seen
// whole by the next load.
TEST_F(ExecutorProfiles, ChangeByAnotherSlotIsSeenByTheNextLoad) {
    MakeSampleProduct();
    TMultiOptions before;
    // More than a check: this load leaves the first executor with open databases, a running reader
    // and known sections, which is the state that could make the later load return old data.
    EXPECT_EQ(LoadProduct("CMP-A", "PRD-1", before).Items(KEY_MAIN_RECORD_REVISION), "16");
    EXPECT_TRUE(ex->DB->ReaderRunning());

    // A second executor in the same process stands for another slot. It has its own connections
    // and cache and shares only the files with the first.
    TQXDBClassDirect other;
    other.ShowErrors = other.ShowWarnings = false;
    auto del = Request(cmdDeleteProductFromDB, "CMP-A", "PRD-1");
    ASSERT_EQ(Run(other, *del), 0) << LogText();
    // The new profile leaves out the Varilex section and the password of Site One, so either of
    // them turning up in the next load would be a remnant of the old product.
    auto add = Request(cmdAddProductToDB, "CMP-A", "PRD-1");
    add->AddItem2(SECTION_PRODUCT_DATA)
        ->SetItems(KEY_DATA, ProfileText({{"General",
                                           {{"Velocast/Company_UIN", "CMP-A"},
                                            {"Velocast/Product_UIN", "PRD-1"},
                                            {"Program_Info/Program_Name", "Renamed"}}},
                                          {"Site One", {{"Login", "changed"}}},
                                          {"Site Nine", {{"Login", "new site"}}}}));
    ASSERT_EQ(Run(other, *add), 0) << LogText();

    // Site Nine got its ID through the other executor, so the first one does not have it in its
    // cache and must look it up for the field to appear under its name.
    TMultiOptions after;
    LoadProduct("CMP-A", "PRD-1", after);
    ASSERT_NE(after.GetItemByID("General"), nullptr);
    EXPECT_EQ(after.GetItemByID("General")->Items("Program_Info/Program_Name"), "Renamed");
    ASSERT_NE(after.GetItemByID("Site One"), nullptr);
    EXPECT_EQ(after.GetItemByID("Site One")->Items("Login"), "changed");
    // Empty although Login is present: fields of the old and the new product must not be mixed
    // within one section.
    EXPECT_EQ(after.GetItemByID("Site One")->Items("Password"), "");
    ASSERT_NE(after.GetItemByID("Site Nine"), nullptr);
    EXPECT_EQ(after.GetItemByID("Site Nine")->Items("Login"), "new site");
    EXPECT_EQ(after.GetItemByID("Varilex"), nullptr);

    // And the other way round: the first slot's change reaches the second.
    auto opts = Request(cmdSetProductOptions, "CMP-A", "PRD-1");
    opts->AddItem2(SECTION_PRODUCT_DATA)->SetItems("PT", "Freeware");
    ASSERT_EQ(Run(*opts), 0) << LogText();
    auto read = Request(cmdGetProductOptions, "CMP-A", "PRD-1");
    ASSERT_EQ(Run(other, *read), 0) << LogText();
    EXPECT_EQ(read->GetItemByID(SECTION_PRODUCT_DATA)->Items("PT"), "Freeware");

    // Closing a slot's databases ends its readers; the next command starts them again.
    ex->CloseDatabases(false);
    // Shows that the reader is really gone, so that the check after the next load proves a new
    // start and not a reader that kept running.
    EXPECT_FALSE(ex->DB->ReaderRunning());
    TMultiOptions again;
    EXPECT_EQ(LoadProduct("CMP-A", "PRD-1", again).Items(KEY_MAIN_RECORD_REVISION), "16");
    EXPECT_TRUE(ex->DB->ReaderRunning());
}

// The statements of both commands succeed and only the commit fails, so an executor that looked at
// the statements alone would report success for a change that was lost.
TEST_F(ExecutorProfiles, FailedCommitsOfAddAndDeleteAreReported) {
    MakeMainDatabase();
    AddCompany("CMP-A");
    // Stored before the trigger exists: once it is in place, no commit on the main database passes
    // while PRD-D is absent.
    AddProduct("CMP-A", "PRD-D");
    // The main database refuses to commit while PRD-X exists or PRD-D is gone.
    ex->CloseDatabases(false);
    // A Firebird trigger on transaction commit that raises an exception makes the commit fail.
    // Other commits still pass as long as PRD-X is absent and PRD-D present, which is the state
    // the database is in now.
    RunSchemaOn(dbFolder + "main.rdb",
                {"CREATE EXCEPTION E_NO_COMMIT 'commit refused'",
                 "CREATE TRIGGER NO_COMMIT ON TRANSACTION COMMIT AS BEGIN "
                 "IF (EXISTS(SELECT 1 FROM TDBProduct WHERE QX_ProductUIN = 'PRD-X') OR NOT "
                 "EXISTS(SELECT 1 FROM TDBProduct WHERE QX_ProductUIN = 'PRD-D')) "
                 "THEN EXCEPTION E_NO_COMMIT; END"});

    auto add = Request(cmdAddProductToDB, "CMP-A", "PRD-X");
    add->AddItem2(SECTION_PRODUCT_DATA)
        ->SetItems(
            KEY_DATA,
            ProfileText({{"General",
                          {{"Velocast/Company_UIN", "CMP-A"}, {"Velocast/Product_UIN", "PRD-X"}}},
                         {"Site One", {{"Login", "x"}}}}));
    // Any code but 0 will do, since the point is that the failure reaches the caller.
    EXPECT_NE(Run(*add), 0);
    auto exists = Request(cmdIsProductExistsInDB, "CMP-A", "PRD-X");
    ASSERT_EQ(Run(*exists), 0) << LogText();
    // A count of "0" shows that the refused product left no main record behind.
    EXPECT_EQ(exists->GetItemByID(SECTION_PRODUCT_DATA)->Items(KEY_ITEMS_COUNT), "0");

    auto del = Request(cmdDeleteProductFromDB, "CMP-A", "PRD-D");
    EXPECT_NE(Run(*del), 0);
    TMultiOptions kept;
    // The product's main record lies in main.rdb and its fields in the company's file. Both are
    // read back here, because a deletion carried out in the company's file alone would leave a
    // product without its sections.
    EXPECT_EQ(LoadProduct("CMP-A", "PRD-D", kept).Items(KEY_MAIN_RECORD_REVISION), "16");
    ASSERT_NE(kept.GetItemByID("Site One"), nullptr);
    EXPECT_EQ(kept.GetItemByID("Site One")->Items("Login"), "user");
}

// The expected codes tell the reasons apart: 3 is a refusal because of the user's flags, 2 a
// command this executor does not handle, and 1 a command that could not be carried out, here
// because its data section is absent.
TEST_F(ExecutorProfiles, RefusalsAndBadRequests) {
    MakeSampleProduct();
    // This flag guards the sample company and product, while the one below forbids deletion of
    // ordinary ones, so each is paired with the kind of identifier it covers.
    const TUserInfo samples{UF_DENYSCPCHANGING, "u", "", "U"};
    const TUserInfo noDelete{UF_DENYCPDELETING, "u", "", "U"};
    struct Case {
        int32_t Command;
        std::string Company, Product;
        TUserInfo User;
        int32_t Expected;
    } cases[] = {
        {cmdDeleteProductFromDB, "CMP-A", "Sample_Product", samples, 3},
        {cmdDeleteProductFromDB, "CMP-A", "PRD-1", noDelete, 3},
        {cmdDeleteCompanyFromDB, "CMP-A", "", noDelete, 3},
        {cmdDeleteCompanyFromDB, "Sample_Company", "", samples, 3},
        {cmdSetProductOptions, "CMP-A", "PRD-1", {}, 1},  // no ProductData
        {cmdAddCompanyToDB, "CMP-B", "", {}, 1},          // no CompanyData
        {77, "CMP-A", "PRD-1", {}, 2},
        {cmdPropertiesIO, "", "", {}, 2},
    };
    for (const auto& c : cases) {
        auto req = Request(c.Command, c.Company, c.Product);
        EXPECT_EQ(Run(*req, c.User), c.Expected) << c.Command;
    }
    auto toSample = Request(cmdChangeProductUIN, "CMP-A", "PRD-1");
    // The product being renamed is an ordinary one; the refusal comes from the new identifier, so
    // the flag also keeps a user from renaming a product into a sample.
    toSample->AddItem2(SECTION_PRODUCT_DATA)->SetItems(KEY_PRODUCT_UIN, "Sample_Product");
    EXPECT_EQ(Run(*toSample, samples), 3);
    TMultiOptions noGeneral;
    // Calls ProcessCommand directly with an empty set of options, because Request builds one that
    // already has a General section.
    EXPECT_EQ(ex->ProcessCommand(&noGeneral, cmdLoadProduct, {}), 1);
    // Nothing was changed by the refused deletions.
    TMultiOptions profile;
    EXPECT_EQ(LoadProduct("CMP-A", "PRD-1", profile).Items(KEY_MAIN_RECORD_REVISION), "16");
}

// Company files: a leftover file is moved aside, never deleted; a company
// whose file would be another company's is refused and that file is kept.
TEST_F(ExecutorProfiles, CompanyFilesAreNeverTakenFromOthers) {
    MakeMainDatabase();
    {
        // The block around the stream closes it before the company is added, so the text is on
        // disk and the file is no longer open when it has to be moved.
        std::ofstream junk(dbFolder + "cmp-y.cdb");
        junk << "left over";
    }
    AddCompany("CMP-Y");
    // What follows ".old-" is not fixed, so the loop looks for names that begin this way; rfind
    // with position 0 matches at the start only.
    bool movedAside = false;
    for (const auto& e : std::filesystem::directory_iterator(dbFolder))
        movedAside |= e.path().filename().string().rfind("cmp-y.cdb.old-", 0) == 0;
    EXPECT_TRUE(movedAside);

    // Taken after CMP-Y was added, so it is the size of the real database and not of the leftover
    // file.
    const auto size = std::filesystem::file_size(dbFolder + "cmp-y.cdb");
    // Differs from CMP-Y only in case. As file names are put in lower case, both identifiers lead
    // to cmp-y.cdb, and accepting this one would give two companies one file.
    auto clash = Request(cmdAddCompanyToDB, "cmp-y");
    clash->AddItem2(SECTION_COMPANY_DATA)
        ->SetItems(KEY_DATA, ProfileText({{"General", {{"Velocast/Company_UIN", "cmp-y"}}}}));
    EXPECT_EQ(Run(*clash), 1);
    EXPECT_TRUE(LogHas(LogText(), "would share the database file of CMP-Y"));
    EXPECT_EQ(std::filesystem::file_size(dbFolder + "cmp-y.cdb"), size);
    auto company = Request(cmdLoadCompany, "CMP-Y");
    ASSERT_EQ(Run(*company), 0) << LogText();
    TMultiOptions profile;
    TQXDBClassDirect::LoadMOFromString(company->GetItemByID(SECTION_COMPANY_DATA)->Items(KEY_DATA),
                                       &profile);
    // An unchanged size alone would not show that the contents survived, so the profile is loaded
    // and a stored value compared.
    EXPECT_EQ(profile.GetItemByID("Site One")->Items("Login"), "acme");
}

// Two adds of one identifier at the same moment: exactly one succeeds.
TEST_F(ExecutorProfiles, ConcurrentAddsOfOneProduct) {
    MakeMainDatabase();
    AddCompany("CMP-A");
    // Atomic because the four threads may count their success at the same moment.
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each thread has its own executor, so the adds meet in the database files and not in
            // shared members of one object.
            TQXDBClassDirect exec;
            auto req = Request(cmdAddProductToDB, "CMP-A", "PRD-R");
            req->AddItem2(SECTION_PRODUCT_DATA)
                ->SetItems(KEY_DATA, ProfileText({{"General",
                                                   {{"Velocast/Company_UIN", "CMP-A"},
                                                    {"Velocast/Product_UIN", "PRD-R"}}}}));
            if (Run(exec, *req) == 0) ++ok;
        });
    // All threads must have ended before ok is read and before the variables they captured by
    // reference go out of scope.
    for (auto& t : threads) t.join();
    // Which thread wins is left open. The count read afterwards checks the stored result as well,
    // since two answers could agree while two records exist.
    EXPECT_EQ(ok.load(), 1);
    auto exists = Request(cmdIsProductExistsInDB, "CMP-A", "PRD-R");
    ASSERT_EQ(Run(*exists), 0);
    EXPECT_EQ(exists->GetItemByID(SECTION_PRODUCT_DATA)->Items(KEY_ITEMS_COUNT), "1");
}

}  // namespace

namespace {

// Rows written behind the executor's back, as an older server or a lost
// race could leave them.
class ExecutorStoredRows : public ExecutorTestBase {
protected:
    // The base class has to be set up first, because it provides the executor and the folder that
    // the sample product needs.
    void SetUp() override {
        ExecutorTestBase::SetUp();
        MakeSampleProduct();
        Log();
    }
    // Writes one field row straight into the company's database, past the checks of the profile
    // commands. Field and Value go into the statement as they are, so they must not contain a
    // single quote. A failed ASSERT in here returns from this helper only, and the calling test
    // goes on.
    void Insert(const char* Table, const char* OwnerColumn, int32_t Owner,
                const std::string& Section, const std::string& Field, const std::string& Value,
                int32_t Stamp) {
        // Static, so the count runs on over all calls and two rows added by one test cannot get
        // the same ID. It is raised before use, which makes 50001 the first.
        static int32_t nextID = 50000;
        int32_t sectionID = -1;
        // The company has to be bound before its section can be looked up and before DBPS can take
        // the statement.
        ASSERT_TRUE(ex->ConnectCompany("CMP-A"));
        ASSERT_TRUE(ex->GetSectionID("CMP-A", Section, true, sectionID));
        const std::string sql = std::string("INSERT INTO ") + Table + " (ID, UIN, " + OwnerColumn +
                                ", SectionID, FieldName, FieldValue, TStamp) " + "VALUES (" +
                                std::to_string(++nextID) + ", 'x', " + std::to_string(Owner) +
                                ", " + std::to_string(sectionID) + ", '" + Field + "', '" + Value +
                                "', " + std::to_string(Stamp) + ")";
        ASSERT_EQ(ex->DBPS->ExecSQL({sql}, 0), 0) << LogText();
    }
    // Looks up the ID under which field rows refer to their owner, PRD-1 or CMP-A. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value; if the lookup sets nothing,
    // the caller gets -1.
    int32_t IDOf(bool Product) {
        int32_t count = 0, id = -1;
        if (Product)
            EXPECT_EQ(ex->DB->IsProductExistsInDB("PRD-1", count, id, true), 0);
        else
            EXPECT_EQ(ex->DB->IsCompanyExistsInDB("CMP-A", count, id, true), 0);
        return id;
    }
};

// A field stored twice: a product shows the newest row, a company both.
TEST_F(ExecutorStoredRows, DuplicateFieldRows) {
    Insert("TDBPSProduct", "ProductID", IDOf(true), "Site One", "Login", "newest", 1000000);
    TMultiOptions product;
    LoadProduct("CMP-A", "PRD-1", product);
    EXPECT_EQ(product.GetItemByID("Site One")->Items("Login"), "newest");
    // Three rows are stored for this section, two of them for Login, so a count of 3 would mean
    // that the older one was passed on too.
    EXPECT_EQ(product.GetItemByID("Site One")->Count(), 2);  // Login and Password

    Insert("TDBPSCompany", "CompanyID", IDOf(false), "Site One", "Login", "second", 1000000);
    auto company = Request(cmdLoadCompany, "CMP-A");
    ASSERT_EQ(Run(*company), 0) << LogText();
    TMultiOptions profile;
    TQXDBClassDirect::LoadMOFromString(company->GetItemByID(SECTION_COMPANY_DATA)->Items(KEY_DATA),
                                       &profile);
    // Here 2 has another meaning than for the product above: both entries are Login rows, since a
    // company's profile keeps repeated fields.
    EXPECT_EQ(profile.GetItemByID("Site One")->Count(), 2);
}

// Field rows of a main-record section make the stored product unusable.
TEST_F(ExecutorStoredRows, MainSectionRowFailsTheLoad) {
    // The values of General belong in the main record, so a field row stored under that section
    // contradicts it. The load has to fail as a whole and not return a profile with the stray row
    // dropped or mixed in.
    Insert("TDBPSProduct", "ProductID", IDOf(true), "General", "Stray", "x", 1000000);
    auto load = Request(cmdLoadProduct, "CMP-A", "PRD-1");
    EXPECT_EQ(Run(*load), 1);
}

}  // namespace
