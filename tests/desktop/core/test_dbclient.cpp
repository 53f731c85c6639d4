// The database client and the facade against a scripted server on
// 127.0.0.1: request building, answer checks and the save merge.
#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "common/unitSharedRoutines.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/core/unitQXDBClassISClient.h"
#include "desktop/core/unitSupportTools.h"

using namespace coretest;

namespace {

// The client code works on global objects, so TearDown drops MainOptions and ProductList after
// each test to keep one test's settings out of the next. A test that fills CompanyList or points
// DBClass at a local object clears those itself.
class DBClient : public ::testing::Test {
protected:
    TCoreFixtureState State;
    void TearDown() override {
        MainOptions.reset();
        ProductList.reset();
    }
};

// A product as last received: General and one site section.
std::unique_ptr<TProduct> ReceivedProduct() {
    // The save to a TMultiOptions and the load back give the product a LastReceived copy equal to
    // its current data. Whatever a test edits afterwards is then a difference that a save has to
    // send.
    auto p = std::make_unique<TProduct>();
    p->SetItems("Velocast/Company_UIN", "CMP-1");
    p->SetItems("Velocast/Product_UIN", "APP-1");
    p->SetItems("Program_Info/Program_Name", "Tool");
    p->SiteLogin.SetItems("SITE-1", "ann");
    p->VarilexData.SetItems("V1", "x");
    TMultiOptions stored;
    p->SaveToMO(stored);
    p->LoadFromMO(stored);
    // The revision 3 and the time stamp 7 differ from the values the scripted answers give (4 and
    // 8, or 5 and 9), so a test can tell a kept value from one taken over from the server.
    p->MainRecordRevision = 3;
    p->SectionsTimeStamp = 7;
    return p;
}

}  // namespace

TEST_F(DBClient, LoginFallbacksAndThePlainHTTPWarning) {
    // A login of blanks counts as no login. The guest name is used then, and the given password is
    // dropped along with the blank login instead of being sent for the guest.
    SetClientOptions(1, "   ", "ignored");
    {
        TQXDBClassISClient client;
        EXPECT_EQ(client.Login, "commonguest");
        EXPECT_EQ(client.Password, "");
        EXPECT_TRUE(Logged("[Sync] (C) Default user login info used"));
        EXPECT_FALSE(Logged("plain HTTP"));
    }
    // The login, passwords and host are read when a client is constructed, so the options are
    // changed first and a second client is made to see them.
    MainOptions->SetItems("QXRemoteIntermediateServerLogin", "ann");
    // With a login but an empty password of its own, the client falls back to ExtServerPass.
    MainOptions->SetItems("QXRemoteIntermediateServerPassword", "");
    MainOptions->SetItems("ExtServerPass", "fromext");
    MainOptions->SetItems("QXRemoteIntermediateServerHost", "db.example.com");
    // The log is emptied so that the checks below see the second client's lines alone.
    LogLines().clear();
    TQXDBClassISClient client;
    EXPECT_EQ(client.Login, "ann");
    EXPECT_EQ(client.Password, "fromext");
    EXPECT_TRUE(Logged("db.example.com is reached over plain HTTP")) << AllLogged();
    // The password must not turn up in the log, not even next to the warning about the connection.
    EXPECT_FALSE(Logged("fromext"));
}

TEST_F(DBClient, MissingConnectionInfoIsLoggedWithoutABox) {
    // An empty options list has neither host nor port. The constructor must still finish, leave
    // Host empty and put the error in the log, because nobody may be there to close a message box.
    MainOptions = std::make_unique<TOptionsList>();
    TQXDBClassISClient client;
    EXPECT_TRUE(client.Host.empty());
    EXPECT_TRUE(
        Logged("[Sync] [].ShowError: Invalid Velocast Database Connection Info.\r\nHost: "
               "\r\nPort: "));
    EXPECT_TRUE(State.Dialogs.Shown.empty());
}

// Runs each item command once and looks for its expected parts in the raw request text. The same
// two arguments, A and B, go to different keys depending on the command: for 12 the A is the
// Product_UIN, for 15 it is the Company_UIN and B is the Product_UIN.
TEST_F(DBClient, RequestsOfTheItemCommands) {
    TScriptedServer server;
    SetClientOptions(server.Port());
    TQXDBClassISClient client;
    int32_t value = 0, id = 0;
    TOptionsList list;
    // The UIN matches the [ProductData] section that command 13 is expected to carry, with MQVD=5
    // inside it.
    list.SetUIN("ProductData");
    list.SetItems("MQVD", "5");
    TMultiOptions profile;
    // Commands 16 and 26 send a profile as Data. It needs a General section, since an add without
    // one is refused before the request, as the end of this test shows.
    profile.AddItem2("General")->SetItems("Velocast/Company_UIN", "CMP-9");
    struct TCase {
        int32_t Command;
        std::vector<std::string> Expected;
    } cases[] = {
        {12, {"Command=12", "Product_UIN=A"}},
        {13, {"Command=13", "Product_UIN=A", "[ProductData]", "MQVD=5"}},
        {14, {"Command=14", "Product_UIN=A"}},
        {15, {"Command=15", "Company_UIN=A", "Product_UIN=B"}},
        {16, {"Command=16", "Company_UIN=A", "[ProductData]", "Data="}},
        {17, {"Command=17", "Product_UIN=A", "[ProductData]", "Product_UIN=B"}},
        {22, {"Command=22", "Company_UIN=A"}},
        {24, {"Command=24", "Company_UIN=A"}},
        {25, {"Command=25", "Company_UIN=A"}},
        {26, {"Command=26", "Company_UIN=A", "[CompanyData]", "Data="}},
        {28, {"Command=28"}},
    };
    for (const TCase& c : cases) {
        client.ExecuteItemCommand(c.Command, "A", "B", &profile, &list, value, id);
        // The request just made is the last one recorded. It is copied, so the checks work on a
        // text of their own.
        const std::string seen = server.Requests().back();
        for (const std::string& e : c.Expected)
            EXPECT_NE(seen.find(e), std::string::npos) << c.Command << ": " << e << "\n" << seen;
        // Each command in the table has to state the minimum server version, whatever else it
        // carries.
        EXPECT_NE(seen.find("MinServVersion=3"), std::string::npos);
    }
    const size_t sent = server.Requests().size();
    // 18 is not an item command: the call returns 2, and the unchanged request count proves that
    // nothing went out.
    EXPECT_EQ(client.ExecuteItemCommand(18, "A", "B", nullptr, nullptr, value, id), 2);
    EXPECT_EQ(server.Requests().size(), sent);
    // Add without "General": nothing sent.
    TMultiOptions empty;
    EXPECT_EQ(client.AddProductToDB(empty, id), -1);
    EXPECT_EQ(server.Requests().size(), sent);
}

TEST_F(DBClient, ExistenceChecksAndAdds) {
    // The handler captures count and itemID by reference, so changing them between calls changes
    // the next answer without a new server.
    int32_t count = 0;
    std::string itemID = "-1";
    TScriptedServer server([&](TMultiOptions& req, TMultiOptions& ans) {
        // The section name follows the command number: below 20 the answer goes into ProductData,
        // from 20 on into CompanyData. Command 24, for example, gets CompanyData.
        const int32_t cmd = req.GetItemByID("General")->Ints("Command");
        TOptionsList* data = ans.AddItem2(cmd < 20 ? "ProductData" : "CompanyData");
        data->SetInts("ItemsCount", count);
        data->SetItems("ItemDBID", itemID);
    });
    SetClientOptions(server.Port());
    TQXDBClassISClient client;
    // 99 is a value no answer gives, so the checks show that the call really wrote both results.
    int32_t n = 99, id = 99;
    // Finding nothing is a success: the call returns 0 with a count of 0, and an ID of -1 is
    // accepted because there is no item it could belong to.
    EXPECT_EQ(client.IsProductExistsInDB("APP-X", n, id), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(id, -1);
    // A negative count cannot be a result, so the check fails with -1 although the server reported
    // no error. The number in the log, 24, is the command that was sent.
    count = -2;
    EXPECT_EQ(client.IsCompanyExistsInDB("CMP-X", n, id), -1);
    EXPECT_TRUE(Logged("[Sync] (C) Server command(24) invalid result items coount: -2"));
    itemID = "41";
    TMultiOptions profile;
    profile.AddItem2("General")->SetItems("Velocast/Company_UIN", "CMP-9");
    EXPECT_EQ(client.AddCompanyToDB(profile, id), 0);
    EXPECT_EQ(id, 41);
    // An add is stricter than an existence check: without a valid ID for the new item it counts as
    // failed, so the same -1 that was fine with a count of 0 is refused here.
    itemID = "-1";
    EXPECT_EQ(client.AddCompanyToDB(profile, id), -1);
    EXPECT_TRUE(Logged("[Sync] (C) Server command(26) invalid result item DB ID: -1"));
}

TEST_F(DBClient, LoadRefusesAnAnswerWithoutRevision) {
    std::string revision;
    TScriptedServer server([&](TMultiOptions&, TMultiOptions& ans) {
        // As long as revision is not set, the key is left out of the answer altogether. The time
        // stamp is sent both times, so the missing revision alone decides the outcome.
        if (!revision.empty()) ans.GetItemByID("General")->SetItems("MainRecordRevision", revision);
        ans.GetItemByID("General")->SetItems("SectionsTimeStamp", "4");
        TMultiOptions stored;
        TOptionsList* g = stored.AddItem2("General");
        g->SetItems("Velocast/Product_UIN", "APP-1");
        g->SetItems("Program_Info/Program_Name", "Tool");
        // The profile travels as one text value: the sections are written to a string and put
        // under Data, and the client has to parse them again.
        ans.AddItem2("ProductData")->SetItems("Data", SaveMOToString(stored));
    });
    SetClientOptions(server.Port());
    TQXDBClassISClient client;
    TProduct product;
    EXPECT_EQ(client.LoadProductFromDB("CMP-1", "APP-1", product), -1);
    // A missing revision reads as -1, which is why the log shows -1/4: no revision, but the time
    // stamp 4.
    EXPECT_TRUE(Logged("[Sync] (C) Invalid revision/time stamp (LoadProductFromDB): -1/4"));
    revision = "12";
    // ASSERT is used because the checks after it read the loaded product and mean nothing after a
    // failed load.
    ASSERT_EQ(client.LoadProductFromDB("CMP-1", "APP-1", product), 0);
    EXPECT_EQ(product.Items("Program_Info/Program_Name"), "Tool");
    EXPECT_EQ(product.MainRecordRevision, 12);
    EXPECT_EQ(product.SectionsTimeStamp, 4);
    // A load also has to fill LastReceived, the base from which a later save works out what
    // changed.
    EXPECT_NE(product.LastReceived.GetItemByID("General"), nullptr);
}

TEST_F(DBClient, SaveWithoutChangesOnlyTakesRevision) {
    TScriptedServer server([](TMultiOptions&, TMultiOptions& ans) {
        ans.GetItemByID("General")->SetItems("MainRecordRevision", "4");
        ans.GetItemByID("General")->SetItems("SectionsTimeStamp", "8");
    });
    SetClientOptions(server.Port());
    TQXDBClassISClient client;
    auto product = ReceivedProduct();
    // Starts as true so that the false below can only come from the call.
    bool changed = true;
    // Even with nothing edited a request goes out, with the sections and the client's revision 3,
    // so that the server can tell whether the client is behind. The client then takes over 4 and 8
    // from the answer.
    ASSERT_EQ(client.SaveProductToDB(*product, changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(product->MainRecordRevision, 4);
    EXPECT_EQ(product->SectionsTimeStamp, 8);
    const std::string seen = server.Requests().back();
    EXPECT_NE(seen.find("[SectionsInfo]"), std::string::npos);
    EXPECT_NE(seen.find("MainRecordRevision=3"), std::string::npos);
}

TEST_F(DBClient, SaveSendsChangesAndAppliesTheServersRecordsAndClear) {
    // Off for the first save and on for the second; the handler reads it at each request.
    bool clear = false;
    TScriptedServer server([&](TMultiOptions&, TMultiOptions& ans) {
        TOptionsList* g = ans.GetItemByID("General");
        g->SetItems("MainRecordRevision", "5");
        g->SetItems("SectionsTimeStamp", "9");
        if (clear) g->SetItems("ClearMainRecordBeforeProcessingServerSyncRecords", "TRUE");
        // SectionsInfo gives each section a number, here 0 for General, and a sync record names
        // its section by that number in front of the bar. The record below therefore sets
        // Program_Version to 2.0 in General.
        ans.AddItem2("SectionsInfo")->AddValue("0", "General");
        ans.AddItem2("SyncRecords")->AddValue("0", "0|Program_Info/Program_Version=2.0");
    });
    SetClientOptions(server.Port());
    TQXDBClassISClient client;
    auto product = ReceivedProduct();
    product->SetItems("Program_Info/Program_Name", "Tool Pro");
    bool changed = false;
    ASSERT_EQ(client.SaveProductToDB(*product, changed), 0);
    EXPECT_TRUE(changed);
    // Both sides survive the merge: the name edited here stays, and the version the server sent is
    // added.
    EXPECT_EQ(product->Items("Program_Info/Program_Name"), "Tool Pro");
    EXPECT_EQ(product->Items("Program_Info/Program_Version"), "2.0");
    EXPECT_EQ(product->MainRecordRevision, 5);
    // The sent record has the same form as a received one: record 0, then section 0, then the key
    // with its new value. Only the edited key is looked for, with its new value.
    EXPECT_NE(server.Requests().back().find("0=0|Program_Info/Program_Name=Tool Pro"),
              std::string::npos)
        << server.Requests().back();

    // The server asks to clear the main record: General and Varilex are
    // emptied before its records, the per-site section keeps the client's state.
    clear = true;
    product = ReceivedProduct();
    // SITE-2 is an edit the server has not seen yet. Finding it after the save shows that a site
    // section keeps the current state and not just what was last received.
    product->SiteLogin.SetItems("SITE-2", "bob");
    ASSERT_EQ(client.SaveProductToDB(*product, changed), 0);
    EXPECT_TRUE(changed);
    // The name was Tool before the save. It is gone because the main record was emptied and the
    // server's only record brings the version.
    EXPECT_EQ(product->Items("Program_Info/Program_Name"), "");
    EXPECT_EQ(product->Items("Program_Info/Program_Version"), "2.0");
    EXPECT_EQ(product->VarilexData.Count(), 0);
    EXPECT_EQ(product->SiteLogin.Items("SITE-1"), "ann");
    EXPECT_EQ(product->SiteLogin.Items("SITE-2"), "bob");
}

TEST_F(DBClient, FailedSaveLeavesTheProductAsItWas) {
    TScriptedServer server([](TMultiOptions&, TMultiOptions& ans) {
        // The answer arrives in good order but reports a failed command, so this covers a refusal
        // by the server and not a broken connection.
        ans.GetItemByID("General")->SetItems("CommandResult", "5");
    });
    SetClientOptions(server.Port());
    TQXDBClassISClient client;
    auto product = ReceivedProduct();
    product->SetItems("Program_Info/Program_Name", "Edited");
    bool changed = true;
    EXPECT_EQ(client.SaveProductToDB(*product, changed), -1);
    // A failed save must also reset the flag, or a caller could act on a change that never
    // happened.
    EXPECT_FALSE(changed);
    EXPECT_TRUE(Logged("[Sync] Server command result error: 5"));
    EXPECT_EQ(product->Items("Program_Info/Program_Name"), "Edited");
    EXPECT_EQ(product->MainRecordRevision, 3);
    // LastReceived must keep the old name. If it took the edit, the next save would find no
    // difference and the edit would never reach the server.
    EXPECT_EQ(product->LastReceived.GetItemByID("General")->Items("Program_Info/Program_Name"),
              "Tool");
    // Without UINs nothing is sent.
    const size_t sent = server.Requests().size();
    // A product without UINs cannot be addressed in the database, so the save stops before the
    // request.
    TProduct bare;
    EXPECT_EQ(client.SaveProductToDB(bare, changed), -1);
    EXPECT_EQ(server.Requests().size(), sent);
}

TEST_F(DBClient, ClearNonSiteSectionsEmptiesOnlyTheMainSections) {
    TMultiOptions mo;
    for (const char* name : {"General", "Varilex", "MARQ Info", "SMTP", "Site Login", "Comments"})
        mo.AddItem2(name)->SetItems("k", "v");
    mo.AddItem2("general")->SetItems("k", "v");  // compared with case: a site section
    bool cleared = false;
    // The sections are emptied, not removed: GetItemByID still finds each one below, with a count
    // of 0 for the main sections and 1 for the others.
    ASSERT_TRUE(TQXDBClassISClient::ClearNonSiteSections(mo, cleared));
    EXPECT_TRUE(cleared);
    for (const char* name : {"General", "Varilex", "MARQ Info", "SMTP"})
        EXPECT_EQ(mo.GetItemByID(name)->Count(), 0) << name;
    for (const char* name : {"Site Login", "Comments", "general"})
        EXPECT_EQ(mo.GetItemByID(name)->Count(), 1) << name;
}

TEST_F(DBClient, ServerAddressOrder) {
    TOptionsList o;
    EXPECT_FALSE(ChooseServerAddress(o, ""));
    EXPECT_EQ(o.Items("QXRemoteIntermediateServerPort"), "23460");
    EXPECT_EQ(o.Items("QXRemoteIntermediateServerHost"), "127.0.0.1");
    // Each call writes its choice into the list, so without the Clear the port of the previous
    // step would count as already set and win.
    o.Clear();
    // A port of -1 is treated like none at all and leads to the default.
    EXPECT_FALSE(ChooseServerAddress(o, "-1"));
    EXPECT_EQ(o.Items("QXRemoteIntermediateServerPort"), "23460");
    o.Clear();
    EXPECT_TRUE(ChooseServerAddress(o, "23461"));
    EXPECT_EQ(o.Items("QXRemoteIntermediateServerPort"), "23461");
    o.Clear();
    // The stored 23500 beats the passed 23461, yet the missing host is still filled in: port and
    // host are decided separately.
    o.SetItems("QXRemoteIntermediateServerPort", "23500");
    EXPECT_FALSE(ChooseServerAddress(o, "23461"));
    EXPECT_EQ(o.Items("QXRemoteIntermediateServerPort"), "23500");
    EXPECT_EQ(o.Items("QXRemoteIntermediateServerHost"), "127.0.0.1");
}

TEST_F(DBClient, FacadeOutsideModeTwoDoesNothing) {
    TQXDBClass db(0);
    // Mode 1 is not taken over and the facade stays at 0 with no client. Each call below then has
    // to fail by itself instead of reaching for a client that is not there.
    db.SetMode(1);
    EXPECT_EQ(db.Mode(), 0);
    EXPECT_EQ(db.Client(), nullptr);
    TProduct p;
    TCompany c;
    TMultiOptions mo;
    TOptionsList list;
    bool changed = true;
    int32_t n = 0, id = 0;
    EXPECT_EQ(db.LoadProductFromDB("a", "b", p), -1);
    EXPECT_EQ(db.SaveProductToDB(p, changed), -1);
    // The flag went in as true, so the facade clears it even when it does no work.
    EXPECT_FALSE(changed);
    EXPECT_EQ(db.LoadCompanyFromDB("a", c), -1);
    EXPECT_EQ(db.AddProductToDB(mo, id), -1);
    EXPECT_EQ(db.IsProductExistsInDB("a", n, id), -1);
    EXPECT_EQ(db.SetProductOptions("a", list), -1);
    EXPECT_EQ(db.CreateMainDatabase(), -1);
    // ReconnectResult has its own value, -2, for a facade without a client; with a client made in
    // mode 2 it can be 0, as the next test shows.
    EXPECT_EQ(db.ReconnectResult(), -2);
    EXPECT_FALSE(db.LoadCopmaniesAndProductsChacheList(true, true, "", false));
    EXPECT_FALSE(db.CreateDatabaseAndConvertProfiles("", "", ""));
}

TEST_F(DBClient, SetProductOptionsUpdatesTheIndexEvenWhenRefused) {
    TScriptedServer server([](TMultiOptions&, TMultiOptions& ans) {
        ans.GetItemByID("General")->SetItems("CommandResult", "1");
    });
    SetClientOptions(server.Port());
    ProductList = std::make_unique<TProductList>();
    // The options are written to an index entry with this UIN, so the entry has to exist before
    // the call.
    ProductList->Index.AddItem2("APP-1")->SetItems("Velocast/Product_UIN", "APP-1");
    TQXDBClass db(2);
    EXPECT_EQ(db.ReconnectResult(), 0);
    TOptionsList list;
    list.SetUIN("ProductData");
    list.Add("MQVD=3");
    list.Add("PVI=1|2|3");
    // The facade passes the server's result 1 on to the caller, but the index entry is updated all
    // the same.
    EXPECT_EQ(db.SetProductOptions("APP-1", list), 1);
    // The whole list is stored as one text under Options, each line ended by CR and LF. The bars
    // in the PVI line are kept as they are.
    EXPECT_EQ(ProductList->Index.GetItemByID("APP-1")->Items("Options"), "MQVD=3\r\nPVI=1|2|3\r\n");
}

// ---- A busy server ------------------------------------------------------------------

namespace {

std::string Busy(const std::string& Reason, const std::string& RetryAfter) {
    // Retry-After is given in seconds. Most tests pass 0 so that the repeated sends follow at
    // once; only the progress test asks for a real wait.
    return FakeHttpServer::Response(
        503, "", "Retry-After: " + RetryAfter + "\r\nConnection: Close\r\n", Reason);
}

// The requests of one command sent again: the same text each time.
void ExpectSentAgainAlike(const std::vector<std::string>& Requests, size_t From, size_t Sends,
                          const std::string& What) {
    // From is the number of requests before the command, so its first send has that index. A wrong
    // count ends this function here, which keeps the loop from reading past the end of the list.
    ASSERT_EQ(Requests.size(), From + Sends) << What;
    for (size_t i = From + 1; i < Requests.size(); ++i)
        EXPECT_EQ(Requests[i], Requests[From]) << What;
}

}  // namespace

TEST_F(DBClient, EveryCommandIsSentAgainAfterABusyAnswer) {
    // Loads find a profile, saves and lists an answer they take.
    TScriptedServer server([](TMultiOptions& req, TMultiOptions& ans) {
        // One answer serves the different paths: the revision and time stamp satisfy loads and
        // saves, and the sections added below cover commands that look for data, an ID or a count.
        TOptionsList* g = ans.GetItemByID("General");
        g->SetItems("MainRecordRevision", "4");
        g->SetItems("SectionsTimeStamp", "8");
        TMultiOptions stored;
        stored.AddItem2("General")->SetItems("Program_Info/Program_Name", "Tool");
        const std::string command = req.GetItemByID("General")->Items("Command");
        if (command == "11") ans.AddItem2("ProductData")->SetItems("Data", SaveMOToString(stored));
        if (command == "21") ans.AddItem2("CompanyData")->SetItems("Data", SaveMOToString(stored));
        // Only the existence checks (14 and 24) and the adds (16 and 26) get a data section with
        // an ID. The other commands leave data null and skip both lines below.
        const char* data = command == "14" || command == "16"   ? "ProductData"
                           : command == "24" || command == "26" ? "CompanyData"
                                                                : nullptr;
        if (data) ans.AddItem2(data)->SetItems("ItemDBID", "7");
        if (data && (command == "14" || command == "24"))
            ans.AddItem2(data)->SetItems("ItemsCount", "1");
    });
    SetClientOptions(server.Port());
    TQXDBClassISClient client;
    ProductList = std::make_unique<TProductList>();
    CompanyList = std::make_unique<TCompanyList>();
    int32_t value = 0, id = 0;
    TOptionsList list;
    list.SetUIN("ProductData");
    TMultiOptions profile;
    profile.AddItem2("General")->SetItems("Velocast/Company_UIN", "CMP-9");
    // The load and save paths make their own product or company on each run. A save repeated on
    // the same product would have no edit left to send the second time.
    std::vector<std::pair<std::string, std::function<int32_t()>>> paths = {
        {"product load",
         [&] {
             TProduct p;
             return client.LoadProductFromDB("CMP-1", "APP-1", p);
         }},
        {"company load",
         [&] {
             TCompany c;
             return client.LoadCompanyFromDB("CMP-1", c);
         }},
        {"product save",
         [&] {
             auto p = ReceivedProduct();
             p->SetItems("Program_Info/Program_Name", "Tool Pro");
             bool changed = false;
             return client.SaveProductToDB(*p, changed);
         }},
        {"index list",
         [&] { return client.LoadCopmaniesAndProductsChacheList(true, true, "", false) ? 0 : -1; }},
    };
    // command is captured by value because the loop variable is gone by the time the lambda runs;
    // the other variables outlive the list and are captured by reference.
    for (int32_t command : {12, 13, 14, 15, 16, 17, 22, 24, 25, 26, 28})
        paths.push_back({"command " + std::to_string(command), [&, command] {
                             return client.ExecuteItemCommand(command, "A", "B", &profile, &list,
                                                              value, id);
                         }});
    for (const auto& [what, run] : paths) {
        size_t from = server.Requests().size();
        // The first run goes undisturbed and gives the result to compare with. It must take
        // exactly one request, or the count of three below would prove nothing.
        const int32_t plain = run();
        ASSERT_EQ(server.Requests().size(), from + 1) << what;
        from = server.Requests().size();
        // The two scripted answers are used before the handler is asked, so the command is sent
        // three times: two busy answers, then the real one.
        server.Script({Busy("Profile busy", "0"), Busy("Request memory budget in use", "0")});
        EXPECT_EQ(run(), plain) << what;
        ExpectSentAgainAlike(server.Requests(), from, 3, what);
        // A command that got through in the end must leave no busy reason behind, or a later
        // failure could be reported as busy.
        EXPECT_EQ(TakeLastBusyReason(), "") << what;
    }
    CompanyList.reset();
}

TEST_F(DBClient, ABusyServerIsToldAsBusyAndTheEditIsKept) {
    // Each failure is reported as it is: a running server that stays busy
    // with its reason and never as unavailable, an unreachable one as before.
    int applied = 0;  // answers that carried out the command
    TScriptedServer server([&](TMultiOptions&, TMultiOptions& ans) {
        ++applied;
        ans.GetItemByID("General")->SetItems("MainRecordRevision", "5");
        ans.GetItemByID("General")->SetItems("SectionsTimeStamp", "9");
    });
    // Nothing listens on this port, so connecting to it fails. This stands for a server that is
    // not running.
    const int gone = testsupport::FreeLoopbackPort();
    const std::string reason = "Request memory budget in use";
    // As many busy answers as the client makes sends, so it gives up without the handler ever
    // running and applied stays 0.
    const std::vector<std::string> busyAlways(QXDB_BUSY_SENDS, Busy(reason, "0"));
    struct TPath {
        const char* What;
        std::string Failure;
        std::function<bool()> Run;  // true when the command went through
    };
    std::unique_ptr<TProduct> product;
    const std::vector<TPath> paths = {
        {"save", "Unable to save a Product profile to the database.",
         [&] { return SaveProductToDatabase(*product); }},
        {"delete", "Unable to delete a product profile from the database.",
         [&] {
             const bool done = QXDBClass()->DeleteProductFromDB("CMP-1", "APP-1") == 0;
             // SaveProductToDatabase tells the user about a failure itself. The delete and the
             // list only return a result, so the lambda makes the call that informs the user, with
             // the same text as in Failure.
             if (!done)
                 AskServerAvailableClose("Unable to delete a product profile from the database.");
             return done;
         }},
        {"list", "Unable to load products profiles index from the database.",
         [&] {
             const bool done =
                 QXDBClass()->LoadCopmaniesAndProductsChacheList(false, true, "", false);
             if (!done)
                 AskServerAvailableRetryCancel(
                     "Unable to load products profiles index from the database.");
             return done;
         }},
    };
    for (const TPath& path : paths) {
        for (const bool reachable : {true, false}) {
            const std::string what = std::string(path.What) + (reachable ? " busy" : " gone");
            SetClientOptions(reachable ? server.Port() : gone);
            TQXDBClass db(2);
            // The global points at a local object and has to be set back to null before db goes
            // out of scope at the end of the round.
            DBClass = &db;
            ProductList = std::make_unique<TProductList>();
            CompanyList = std::make_unique<TCompanyList>();
            product = ReceivedProduct();
            product->SetItems("Program_Info/Program_Name", "Edited");
            State.Dialogs.Shown.clear();
            State.Dialogs.ServerQuestions.clear();
            const size_t from = server.Requests().size();
            server.Script(busyAlways);
            EXPECT_FALSE(path.Run()) << what;
            EXPECT_EQ(applied, 0) << what;
            if (reachable) {
                ExpectSentAgainAlike(server.Requests(), from, QXDB_BUSY_SENDS, what);
                EXPECT_TRUE(State.Dialogs.ServerQuestions.empty()) << what;
                ASSERT_EQ(State.Dialogs.Shown.size(), 1u) << what;
                const std::string& told = State.Dialogs.Shown[0];
                // rfind with position 0 looks only at the start of the text, so the message has to
                // begin with the failure and give the busy reason after it.
                EXPECT_EQ(told.rfind(path.Failure, 0), 0u) << told;
                EXPECT_NE(told.find("The database server is busy (" + reason + ")"),
                          std::string::npos)
                    << told;
                // Searching for the shorter word in lower case catches both available and
                // unavailable.
                EXPECT_EQ(LowerCase(told).find("available"), std::string::npos) << told;
            } else {
                EXPECT_EQ(server.Requests().size(), from) << what;
                EXPECT_TRUE(State.Dialogs.Shown.empty()) << what;
                // With no server there is no reason to add: the question is asked once and holds
                // nothing but the failure text.
                EXPECT_EQ(State.Dialogs.ServerQuestions, std::vector<std::string>{path.Failure})
                    << what;
            }
            // The edit is still the product's, as it was before the save.
            EXPECT_EQ(product->Items("Program_Info/Program_Name"), "Edited") << what;
            EXPECT_EQ(product->MainRecordRevision, 3) << what;
            DBClass = nullptr;
        }
    }

    // Retry after the busy message sends the kept edit again, and it is saved once.
    SetClientOptions(server.Port());
    TQXDBClass db(2);
    DBClass = &db;
    product = ReceivedProduct();
    product->SetItems("Program_Info/Program_Name", "Edited");
    State.Dialogs.Shown.clear();
    // One answer is enough: the first message is answered with Retry, and the second attempt
    // succeeds without asking again.
    State.Dialogs.Answers = {"Retry"};
    const size_t from = server.Requests().size();
    // The unreachable rounds leave their scripted answers unused. The count below holds only
    // because Script replaces what was left instead of adding to it.
    server.Script(busyAlways);
    EXPECT_TRUE(SaveProductToDatabase(*product));
    EXPECT_EQ(applied, 1);
    const auto requests = server.Requests();
    // The first attempt uses up all the busy sends, and the retry needs one more request, which
    // the handler answers. So the edit is applied once.
    ASSERT_EQ(requests.size(), from + QXDB_BUSY_SENDS + 1);
    EXPECT_NE(requests.back().find("Program_Info/Program_Name=Edited"), std::string::npos);
    EXPECT_EQ(State.Dialogs.Shown.size(), 1u);
    EXPECT_EQ(product->MainRecordRevision, 5);
    EXPECT_EQ(product->Items("Program_Info/Program_Name"), "Edited");
    DBClass = nullptr;
    CompanyList.reset();
}

TEST_F(DBClient, TheWaitForABusyServerShowsItsProgress) {
    int applied = 0;
    TScriptedServer server([&](TMultiOptions&, TMultiOptions& ans) {
        ++applied;
        ans.GetItemByID("General")->SetItems("MainRecordRevision", "5");
        ans.GetItemByID("General")->SetItems("SectionsTimeStamp", "9");
    });
    std::vector<std::string> begun;
    int64_t lastDone = -1, lastTotal = -1;
    int ended = 0, steps = 0;
    bool cancel = false;
    // Starting from the current hooks keeps the fixture's dialogs working; only the three progress
    // hooks are replaced.
    TCoreUIHooks h = CoreUI();
    h.BeginProgress = [&](const std::string& Text) { begun.push_back(Text); };
    h.Progress = [&](int64_t Done, int64_t Total) {
        ++steps;
        EXPECT_LE(Done, Total);
        lastDone = Done;
        lastTotal = Total;
        // Returning false from Progress is how the user's cancel reaches the waiting client.
        return !cancel;
    };
    h.EndProgress = [&] { ++ended; };
    SetCoreUIHooks(h);
    SetClientOptions(server.Port());
    TQXDBClassISClient client;
    auto product = ReceivedProduct();
    product->SetItems("Program_Info/Program_Name", "Edited");
    bool changed = false;
    server.Script({Busy("Profile busy", "1")});
    ASSERT_EQ(client.SaveProductToDB(*product, changed), 0);
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(applied, 1);
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_NE(begun[0].find("busy (Profile busy)"), std::string::npos) << begun[0];
    EXPECT_EQ(ended, 1);
    EXPECT_GE(steps, 2);
    // Progress counts in milliseconds: a Retry-After of 1 gives a total of 1000, and the last call
    // has to report the full 1000 so that the bar ends complete.
    EXPECT_EQ(lastDone, 1000);
    EXPECT_EQ(lastTotal, 1000);

    // Cancel ends the wait: the command fails as busy, nothing more is sent.
    cancel = true;
    // The second busy answer is there to catch a client that sends again after the cancel. Two
    // requests were made before, so a total of three means a single send.
    server.Script({Busy("Profile busy", "10"), Busy("Profile busy", "10")});
    product->SetItems("Program_Info/Program_Name", "Edited again");
    EXPECT_EQ(client.SaveProductToDB(*product, changed), -1);
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(begun.size(), 2u);
    // EndProgress must also follow a cancelled wait, or the progress window would stay open.
    EXPECT_EQ(ended, 2);
    // After the cancel the reason is still there to be taken, so the caller can report the failure
    // as busy.
    EXPECT_EQ(TakeLastBusyReason(), "Profile busy");
    EXPECT_EQ(product->Items("Program_Info/Program_Name"), "Edited again");
}
