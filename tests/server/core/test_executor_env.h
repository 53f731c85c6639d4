// Shared fixture of the command executor and intermediate server tests: a
// temporary data folder with a database folder and a dump folder, the
// server environment pointed at them, a fake planner database, and helpers
// that build the desktop's requests and pass them through real frames.
#pragma once

#include "common/unitCommandProtocol.h"
#include "common/unitQXDBClassDirect.h"
#include "server/core/unitAccountDB.h"
#include "server/core/unitQXDBExecutor.h"
#include "server/core/unitServerEnv.h"
#include "test_account_env.h"
#include "tests/support/CommandRequests.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A results record of the fake planner: the base fields plus a payload.
class TFakeResult : public TNamedObject {};
// The answer's records are read back in the tests with this same list type that NewResultsList
// hands to the executor, so both ends of the stream agree on the record class.
class TFakeResultList : public TNamedObjectList {
protected:
    std::unique_ptr<TNamedObject> NewItem() const override {
        return std::make_unique<TFakeResult>();
    }
};

// Records every call; answers with Results (UINs) and the codes below.
struct TFakePlannerState {
    // Guards Calls and Results while the fake planner uses them. Tests fill Results and OpenResult
    // without it, so they must do that before a request runs.
    std::mutex Lock;
    // One text per call, in call order: a leading word such as Open, Load or Delete, then the
    // arguments joined with "|". An empty argument leaves two bars side by side.
    std::vector<std::string> Calls;
    std::vector<std::string> Results;
    // Zero lets OpenDatabase succeed; another value is returned as it is and leaves that planner
    // unconnected.
    int32_t OpenResult = 0;
    bool Connected = false;
    // Hands over the calls recorded since the last Take, so a test can check one request at a time
    // without subtracting earlier ones.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> l(Lock);
        auto c = std::move(Calls);
        // A moved-from vector has an unspecified content, so it is cleared to make sure that the
        // next request starts from an empty record.
        Calls.clear();
        return c;
    }
};

// The record lives in the shared state, not here, so a test can still read the calls after the
// executor has destroyed its planner. The connected flag, by contrast, belongs to one planner
// object.
class TFakePlanner : public IMARQPlannerDB {
public:
    explicit TFakePlanner(std::shared_ptr<TFakePlannerState> S) : FS(std::move(S)) {}
    bool IsConnected() override { return FConnected; }
    int32_t OpenDatabase(const std::string& Path) override {
        // Recorded before the result is decided, so a failed opening shows up among the calls too.
        Call("Open " + Path);
        FConnected = FS->OpenResult == 0;
        return FS->OpenResult;
    }
    // Closing leaves no entry, so the expected call lists in the tests don't depend on when the
    // executor closes the planner.
    void CloseDatabase() override { FConnected = false; }
    int32_t CreateDatabase(const std::string& Path) override {
        Call("Create " + Path);
        return 0;
    }
    std::unique_ptr<TNamedObjectList> NewResultsList() override {
        return std::make_unique<TFakeResultList>();
    }
    // The three overloads start their entry with different words (Load, Planners, Latest), which
    // shows which one the executor chose. Here the two flags end the entry as letters: logs
    // without dumps for items 1 and 50 ends in "|1|50|L".
    int32_t LoadMARQResultses(TNamedObjectList* List, const std::string& ProductUIN,
                              const std::string& SiteUIN, const std::string& FromTime,
                              const std::string& ToTime, const std::string& Filter1,
                              const std::string& Filter2, int32_t FirstItem, int32_t ItemsCount,
                              bool IncludeLogs, bool IncludeDumps) override {
        Call("Load " + ProductUIN + "|" + SiteUIN + "|" + FromTime + "|" + ToTime + "|" + Filter1 +
             "|" + Filter2 + "|" + std::to_string(FirstItem) + "|" + std::to_string(ItemsCount) +
             "|" + (IncludeLogs ? "L" : "") + (IncludeDumps ? "D" : ""));
        return Fill(List);
    }
    // The two flags are neither used nor recorded, so a test can't tell from the calls what was
    // passed for them.
    int32_t LoadMARQResultses(TNamedObjectList* List, const std::string& PlannerIDs,
                              const std::string& ProductUIN, bool, bool) override {
        Call("Planners " + PlannerIDs + "|" + ProductUIN);
        return Fill(List);
    }
    int32_t LoadMARQResultses(TNamedObjectList* List, const std::string& ProductUIN) override {
        // The call is recorded even when the empty UIN below makes it fail with -1 and leaves the
        // list untouched.
        Call("Latest " + ProductUIN);
        return ProductUIN.empty() ? -1 : Fill(List);
    }
    int32_t DeleteMARQResults(const std::string& IDs, bool UseTransaction,
                              const std::string& BeforeDate) override {
        // A transaction shows as T between the bars: IDs "1,2" with a transaction and no date give
        // "Delete 1,2|T|".
        Call("Delete " + IDs + "|" + (UseTransaction ? "T" : "") + "|" + BeforeDate);
        return 0;
    }

private:
    // The lock is released on return, before Fill takes it again. std::mutex is not recursive, so
    // calling this from inside Fill would hang.
    void Call(const std::string& Text) {
        std::lock_guard<std::mutex> l(FS->Lock);
        FS->Calls.push_back(Text);
    }
    // Appends one record for each UIN in Results without clearing the list first, and reports
    // success even when there are none.
    int32_t Fill(TNamedObjectList* List) {
        std::lock_guard<std::mutex> l(FS->Lock);
        for (const auto& uin : FS->Results) {
            auto r = std::make_unique<TFakeResult>();
            r->UIN = uin;
            // Counted before the record is added, so an empty list filled from R1 and R2 gets IDs
            // 1 and 2.
            r->ID = static_cast<int32_t>(List->GetCount()) + 1;
            List->Add(std::move(r));
        }
        return 0;
    }
    std::shared_ptr<TFakePlannerState> FS;
    bool FConnected = false;
};

// One request of the desktop's shape.
inline std::unique_ptr<TMultiOptions> Request(int32_t Command, const std::string& CompanyUIN = "",
                                              const std::string& ProductUIN = "") {
    auto mo = testsupport::CommandRequest(Command, CompanyUIN, ProductUIN);
    // The General section is used without a null check, so the shared request builder has to have
    // created it already.
    mo->GetItemByID(SECTION_GENERAL)->SetInts(KEY_MIN_SERV_VERSION, 3);
    return mo;
}

using testsupport::ProfileText;

// Gives each test its own folders, planner record and executor. The planner factory and the server
// environment are process-wide, so SetUp installs them before the executor is made and TearDown
// takes them away again.
class ExecutorTestBase : public AccountDBTestBase {
protected:
    void SetUp() override {
        // Runs first because the folder names below are built from the base fixture's temporary
        // folder.
        AccountDBTestBase::SetUp();
        // Both folder names keep a trailing slash, since file names are appended to them directly,
        // as in dbFolder + "main.rdb".
        dbFolder = dir.File("QXDB") + "/";
        dumpFolder = dir.File("Dump") + "/";
        std::filesystem::create_directories(dbFolder);
        std::filesystem::create_directories(dumpFolder);
        planner = std::make_shared<TFakePlannerState>();
        // A local copy lets the factory hold the shared state by value instead of capturing the
        // fixture, so planners made at any later time write to the same record.
        auto state = planner;
        SetMARQPlannerDBFactory([state] { return std::make_unique<TFakePlanner>(state); });
        SetEnv({{"QXRemoteDBPath", dbFolder}, {"MARQPlannerDBPath", dbFolder + "marqplanner.rdb"}});
        ex = std::make_unique<TQXDBClassDirect>();
        ex->ShowErrors = ex->ShowWarnings = false;
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the executor goes while its factory and environment still
        // exist, and the base fixture is torn down last.
        ex.reset();
        SetMARQPlannerDBFactory(nullptr);
        ResetServerEnvironment();
        AccountDBTestBase::TearDown();
    }

    // Replaces the whole environment rather than merging into it. A test that passes
    // QXRemoteDBPath alone thereby drops the planner path that SetUp had set.
    void SetEnv(const std::map<std::string, std::string>& Settings) {
        auto options = std::make_shared<TOptionsList>();
        for (const auto& [k, v] : Settings) options->SetItems(k, v);
        TServerEnvironment env;
        env.Options = options;
        env.DataFolder = dir.Path().string() + "/";
        // Taken from the member, so dumpFolder must be set before this is called.
        env.DumpFolder = dumpFolder;
        env.ProgramFolder = dir.Path().string() + "/";
        SetServerEnvironment(env);
    }

    // A main database in the database folder, copied from one made once.
    void MakeMainDatabase(const std::string& Folder = "") {
        // A folder given by the caller needs its trailing slash too, as the file name is simply
        // appended.
        const std::string target = (Folder.empty() ? dbFolder : Folder) + "main.rdb";
        // Static, so the template is created by the first test that needs it and shared by later
        // ones in the same process; they pay for a file copy instead of building a database.
        static TTempDir templateDir;
        const std::string source = templateDir.File("main.rdb");
        if (!std::filesystem::exists(source)) {
            TAccountDB db;
            // A failed assertion leaves this function alone; the calling test goes on unless it
            // checks for the failure itself.
            ASSERT_EQ(db.CreateDatabase(source), 0);
            // Closed before the copy below, so that the file is not copied while this object still
            // has it open.
            db.CloseDatabase();
        }
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        // Without an overwrite option copy_file throws if the target exists, so call this once per
        // folder in a test.
        std::filesystem::copy_file(source, target);
    }

    // Frames the request as the desktop does, reads it back as the server
    // does, runs it, and passes the answer back through a frame.
    int32_t Run(TQXDBClassDirect& Exec, TMultiOptions& Req, const TUserInfo& User = {}) {
        const std::string body = WriteRequestFrame(Req, true, "GZIP");
        // A separate object, so the executor sees just what survived the frame and not the state
        // of the caller's request.
        TMultiOptions onServer;
        EXPECT_TRUE(ReadOptionsFrame(body.data(), body.size(), onServer).Ok());
        // Read from the decoded copy, which also proves that the command number came through the
        // frame.
        const int32_t command = onServer.GetItemByID(SECTION_GENERAL)->Ints(KEY_COMMAND);
        int32_t r;
        // The two sync commands have their own entry point, with a flag that tells product from
        // company; other commands go through ProcessCommand.
        if (command == cmdSyncAndSaveProduct || command == cmdSyncAndSaveCompany)
            r = Exec.SyncAndSave(&onServer, command == cmdSyncAndSaveProduct, User);
        else
            r = Exec.ProcessCommand(&onServer, command, User);
        // Req serves as both input and output. It is emptied even on failure, so section pointers
        // taken before the call must not be used afterwards; fetch them again from the answer.
        Req.Clear();
        if (r == 0) {
            const std::string answer = WriteAnswerFrame(onServer, FRAME_MODE_GZIP);
            EXPECT_TRUE(ReadOptionsFrame(answer.data(), answer.size(), Req).Ok());
        }
        return r;
    }

    int32_t Run(TMultiOptions& Req, const TUserInfo& User = {}) { return Run(*ex, Req, User); }

    // Adds a company (command 26) with one per-site section.
    void AddCompany(const std::string& UIN, const std::string& Name = "Acme") {
        // The company's sections are not sent as sections of the request: they are packed into one
        // profile text under KEY_DATA.
        auto req = Request(cmdAddCompanyToDB, UIN);
        req->AddItem2(SECTION_COMPANY_DATA)
            ->SetItems(
                KEY_DATA,
                ProfileText({{"General",
                              {{"Velocast/Company_UIN", UIN}, {"Company_Info/Company_Name", Name}}},
                             {"Site One", {{"Login", "acme"}}}}));
        ASSERT_EQ(Run(*req), 0) << LogText();
    }

    // Adds a product (command 16) with a main record and a per-site section.
    void AddProduct(const std::string& Company, const std::string& UIN) {
        // Packed like a company, but General also names the owning company, so the same UIN
        // appears in the request and in the profile.
        auto req = Request(cmdAddProductToDB, Company, UIN);
        req->AddItem2(SECTION_PRODUCT_DATA)
            ->SetItems(KEY_DATA,
                       ProfileText({{"General",
                                     {{"Velocast/Company_UIN", Company},
                                      {"Velocast/Product_UIN", UIN},
                                      {"Velocast/QXProductType", "Shareware"},
                                      {"Program_Info/Program_Name", "Prog " + UIN},
                                      {"Runtime/Flag", "never stored"}}},
                                    {"Varilex", {{"Alt", "x"}}},
                                    {"Site One", {{"Login", "user"}, {"Password", "pw"}}}}));
        ASSERT_EQ(Run(*req), 0) << LogText();
    }

    // The main database with company CMP-A and its product PRD-1.
    void MakeSampleProduct() {
        MakeMainDatabase();
        // The company goes in before the product that refers to it.
        AddCompany("CMP-A");
        AddProduct("CMP-A", "PRD-1");
    }

    // Loads a product (command 11) into Profile; returns the answer's General.
    TOptionsList LoadProduct(const std::string& Company, const std::string& UIN,
                             TMultiOptions& Profile) {
        auto req = Request(cmdLoadProduct, Company, UIN);
        EXPECT_EQ(Run(*req), 0) << LogText();
        TOptionsList general;
        // Copied because the request that owns the section is destroyed on return. A missing
        // section gives an empty list, and without product data Profile stays as the caller passed
        // it.
        if (TOptionsList* g = req->GetItemByID(SECTION_GENERAL)) general.Assign(*g);
        if (TOptionsList* d = req->GetItemByID(SECTION_PRODUCT_DATA))
            TQXDBClassDirect::LoadMOFromString(d->Items(KEY_DATA), &Profile);
        return general;
    }

    std::string dbFolder, dumpFolder;
    std::shared_ptr<TFakePlannerState> planner;
    std::unique_ptr<TQXDBClassDirect> ex;
};
