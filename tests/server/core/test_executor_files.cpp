// Planner-result commands (with a fake planner database that records what
// reaches it) and the dump and file commands on a real dump folder.
#include "test_executor_env.h"

#include <unistd.h>

#include <fstream>

namespace {

// Creates missing parent folders and replaces an existing file. The unnamed stream closes at the
// end of its statement, so the data is written out before the next step of the test.
void WriteFile(const std::string& Path, const std::string& Data) {
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    std::ofstream(Path, std::ios::binary) << Data;
}

// A file that can't be opened reads as an empty text, so a test that cares about the difference
// must check for existence.
std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using ExecutorPlanner = ExecutorTestBase;

TEST_F(ExecutorPlanner, LoadResultsPassesCheckedArguments) {
    // Set before the request runs, because the fake copies these UINs into the list during the
    // load call.
    planner->Results = {"R1", "R2"};
    auto req = Request(cmdAPLoadResults);
    TOptionsList* g = req->GetItemByID(SECTION_GENERAL);
    g->SetItems(KEY_ONLY_FOR_PRODUCT_UIN, "PRD-1");
    // The two times use different forms on purpose of coverage: the first passes unchanged, while
    // "31-12-2024" must arrive as "2024-12-31 00:00:00". Likewise the filter "1, 2,-3" loses its
    // space and becomes "1,2,-3".
    g->SetItems(KEY_FROM_TIME, "2024-01-02 03:04:05");
    g->SetItems(KEY_TO_TIME, "31-12-2024");
    g->SetItems(KEY_FILTER1, "1, 2,-3");
    g->SetItems(KEY_FIRST_ITEM, "1");
    g->SetItems(KEY_ITEMS_COUNT, "50");
    g->SetItems(KEY_INCLUDE_LOGS, "TRUE");
    ASSERT_EQ(Run(*req), 0) << LogText();
    // Compares the complete record, so an extra or missing call fails as well. The site and the
    // second filter were not set and show as empty fields, and the logs flag alone gives the final
    // L.
    EXPECT_EQ(planner->Take(),
              (std::vector<std::string>{
                  "Open " + dbFolder + "marqplanner.rdb",
                  "Load PRD-1||2024-01-02 03:04:05|2024-12-31 00:00:00|1,2,-3||1|50|L"}));
    // The records travel as the list's stream.
    TFakeResultList list;
    TStringStream stream(req->GetItemByID(SECTION_AP_RESULTS)->Items(KEY_DATA));
    list.LoadFromStream(&stream, -1);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetItem(1)->UIN, "R2");

    // With no results the answer must still carry the results section with empty data. The "stale"
    // text sent in the request shows that the old value is overwritten rather than echoed.
    planner->Results.clear();
    auto empty = Request(cmdAPLoadResultsByProductUIN);
    empty->GetItemByID(SECTION_GENERAL)->SetItems(KEY_ONLY_FOR_PRODUCT_UIN, "PRD-1");
    empty->AddItem2(SECTION_AP_RESULTS)->SetItems(KEY_DATA, "stale");
    ASSERT_EQ(Run(*empty), 0);
    ASSERT_NE(empty->GetItemByID(SECTION_AP_RESULTS), nullptr);
    EXPECT_EQ(empty->GetItemByID(SECTION_AP_RESULTS)->Items(KEY_DATA), "");
}

// Texts that would change the planner's statements never reach it.
TEST_F(ExecutorPlanner, UncheckedTextsAreRefused) {
    struct Case {
        int32_t Command;
        const char* Key;
        const char* Value;
    } cases[] = {
        {cmdAPLoadResults, KEY_ONLY_FOR_PRODUCT_UIN, "x') OR ('1'='1"},
        {cmdAPLoadResults, KEY_ONLY_FOR_SITE_UIN, "a b"},
        {cmdAPLoadResults, KEY_FROM_TIME, "2024-02-30"},
        {cmdAPLoadResults, KEY_TO_TIME, "yesterday' OR 1=1 --"},
        {cmdAPLoadResults, KEY_FILTER1, "1) OR (1=1"},
        {cmdAPLoadResults, KEY_FILTER2, "1,,2"},
        {cmdAPDeleteResults, KEY_ITEM_DBID, "1,-2"},
        {cmdAPDeleteResults, KEY_TO_TIME, "0"},
        {cmdAPLoadResultsByPlannersID, KEY_PLANNERS_ID, "1;DROP TABLE"},
        {cmdAPLoadResultsByProductUIN, KEY_ONLY_FOR_PRODUCT_UIN, ""},
    };
    // Each request sets one key from the table. Some values are refused for their form alone:
    // 2024-02-30 is no calendar date, "1,,2" has an empty element, and -2 is refused as a record
    // ID although a filter may hold -3.
    for (const auto& c : cases) {
        auto req = Request(c.Command);
        req->GetItemByID(SECTION_GENERAL)->SetItems(c.Key, c.Value);
        EXPECT_EQ(Run(*req), 1) << c.Key << "=" << c.Value;
        // Searching backwards from position 0 can match at the start only, so this is a prefix
        // test. Opening the planner is allowed before the refusal, but no load or delete may
        // follow.
        for (const auto& call : planner->Take()) EXPECT_EQ(call.rfind("Open ", 0), 0u) << call;
    }
}

TEST_F(ExecutorPlanner, DeleteInPartsAndEmptyDeleteAndNoPath) {
    std::string ids;
    // Four-digit numbers joined with commas: 30 of them make 149 characters, so the loop adds one
    // more and ends with 1000 to 1030 in 154 characters.
    for (int i = 1000; ids.size() < 150; ++i) ids += (ids.empty() ? "" : ",") + std::to_string(i);
    auto req = Request(cmdAPDeleteResults);
    req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_ITEM_DBID, ids);
    req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_TO_TIME, "2024-05-06 07:08:09");
    ASSERT_EQ(Run(*req), 0) << LogText();
    // The last comma at or before position 99 is at 99 itself, as commas stand at 4, 9, 14 and so
    // on. The first part is thus 1000 to 1019 in 99 characters and the second 1020 to 1030; no
    // number is cut in two.
    const size_t cut = ids.rfind(',', 99);
    // The date goes with the first part alone; the second has an empty date field. Both parts ask
    // for a transaction.
    EXPECT_EQ(planner->Take(),
              (std::vector<std::string>{"Open " + dbFolder + "marqplanner.rdb",
                                        "Delete " + ids.substr(0, cut) + "|T|2024-05-06 07:08:09",
                                        "Delete " + ids.substr(cut + 1) + "|T|"}));

    // With neither IDs nor a date the command succeeds and no call is recorded.
    auto nothing = Request(cmdAPDeleteResults);
    EXPECT_EQ(Run(*nothing), 0);
    EXPECT_TRUE(planner->Take().empty());

    // This environment has no planner path. A new executor is needed as well, since the fixture's
    // own one has already worked with the planner under the earlier settings.
    SetEnv({{"QXRemoteDBPath", dbFolder}});
    TQXDBClassDirect fresh;
    auto noPath = Request(cmdAPLoadResultsByProductUIN);
    noPath->GetItemByID(SECTION_GENERAL)->SetItems(KEY_ONLY_FOR_PRODUCT_UIN, "PRD-1");
    EXPECT_EQ(Run(fresh, *noPath), 1);
    EXPECT_NE(LogText().find("ShowError: Database path not specified for MARQPlanner!"),
              std::string::npos);
}

TEST_F(ExecutorPlanner, OversizeAnswerIsRefused) {
    // 200 UINs of 100 characters are 20000 characters before any other field, well over the limit
    // of 4096 set below.
    planner->Results.assign(200, std::string(100, 'x'));
    TQXDBClassDirect::SetMaxAnswerSize(4096);
    auto req = Request(cmdAPLoadResultsByPlannersID);
    req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_PLANNERS_ID, "1,2");
    const int32_t r = Run(*req);
    // The limit is static and would outlast this test, so it is set to 0 right after the run,
    // ahead of the checks.
    TQXDBClassDirect::SetMaxAnswerSize(0);
    EXPECT_EQ(r, 1);
    EXPECT_NE(LogText().find("Results answer too large"), std::string::npos);
}

// ---- Dump and file commands ---------------------------------------------------

using ExecutorFiles = ExecutorTestBase;

// Turns each map into a section of its own, numbered from File_1 in the order given; the map's
// pairs become the section's items.
std::unique_ptr<TMultiOptions> SaveRequest(
    const std::vector<std::map<std::string, std::string>>& Files) {
    auto req = Request(cmdSendFilesToServer);
    int n = 0;
    for (const auto& f : Files) {
        TOptionsList* s = req->AddItem2("File_" + std::to_string(++n));
        for (const auto& [k, v] : f) s->SetItems(k, v);
    }
    return req;
}

TEST_F(ExecutorFiles, SaveAndDeleteInsideTheDumpFolderOnly) {
    // One request covers both actions and several spellings: the folder mark in either letter
    // case, both kinds of slash and an upper-case extension. Deleting a file that doesn't exist
    // counts as success.
    auto ok = SaveRequest({{{"Path", "{DumpDir}PRD-1\\site.HTM"}, {"Data", "<html>"}},
                           {{"Path", "{dumpdir}PRD-1/missing.dat"}, {"Delete", "TRUE"}}});
    ASSERT_EQ(Run(*ok), 0) << LogText();
    EXPECT_EQ(ReadFile(dumpFolder + "PRD-1/site.HTM"), "<html>");
    // File contents are not sent back.
    EXPECT_EQ(ok->GetItemByID("File_1"), nullptr);

    const std::string outside = dir.File("outside.htm");
    WriteFile(outside, "keep");
    // The link's own path lies in the dump folder while its target lies outside, so comparing path
    // texts would not be enough to refuse it. The linked directory below does the same for a file
    // that doesn't exist yet.
    ASSERT_EQ(::symlink(outside.c_str(), (dumpFolder + "link.htm").c_str()), 0);
    std::filesystem::create_directories(dir.File("elsewhere"));
    ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), (dumpFolder + "dirlink").c_str()), 0);
    const char* refused[] = {
        "{DumpDir}x.exe",
        "{AllUsersQXAppData}outside.htm",
        "{DumpDir}..\\outside.htm",
        "{DumpDir}PRD-1/../../outside.htm",
        "{DumpDir}link.htm",
        "{DumpDir}dirlink/x.htm",
        "/etc/x.htm",
    };
    // Every path is tried for saving and for deleting, because both actions must refuse it.
    for (const char* path : refused) {
        auto req = SaveRequest({{{"Path", path}, {"Data", "evil"}}});
        EXPECT_EQ(Run(*req), 1) << path;
        auto del = SaveRequest({{{"Path", path}, {"Delete", "TRUE"}}});
        EXPECT_EQ(Run(*del), 1) << path;
    }
    // A return code of 1 alone would not prove that nothing happened, so the outside file and the
    // linked folder are checked on disk.
    EXPECT_EQ(ReadFile(outside), "keep");
    EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere/x.htm")));
    EXPECT_NE(LogText().find("(S) Unallowed extension for file saving: {DumpDir}x.exe"),
              std::string::npos);

    // The stored name is site.HTM. On a case-sensitive file system this lower-case name matches
    // nothing and still succeeds, so the exact name is deleted next and the file's absence is
    // checked after both.
    auto del = SaveRequest({{{"Path", "{DumpDir}PRD-1/site.htm"}, {"Delete", "TRUE"}}});
    ASSERT_EQ(Run(*del), 0);
    auto delUpper = SaveRequest({{{"Path", "{DumpDir}PRD-1/site.HTM"}, {"Delete", "TRUE"}}});
    ASSERT_EQ(Run(*delUpper), 0);
    EXPECT_FALSE(std::filesystem::exists(dumpFolder + "PRD-1/site.HTM"));
}

TEST_F(ExecutorFiles, SendFilesByNameAndMask) {
    WriteFile(dumpFolder + "PRD-1/a.htm", "A");
    WriteFile(dumpFolder + "PRD-1/b.htm", "B");
    WriteFile(dumpFolder + "PRD-1/c.lst", "C");
    auto req = Request(cmdGetFilesFromServer);
    // An extra item in General shows that this section comes back in the answer, whereas the task
    // sections are removed from it.
    req->GetItemByID(SECTION_GENERAL)->SetItems("Marker", "kept");
    TOptionsList* t1 = req->AddItem2("Task_1");
    t1->SetItems("File", "{DumpDir}PRD-1/a.htm");
    t1->SetItems("TaskID", "7");
    // The lower-case section name is deliberate: it must be recognised as a task just like Task_1.
    TOptionsList* t2 = req->AddItem2("task_2");
    // The mask matches a.htm and b.htm despite its upper-case extension, but not c.lst. With the
    // file sent by name that makes File_1 to File_3, and a.htm is sent twice.
    t2->SetItems("FilesMask", "{DumpDir}PRD-1\\*.HTM");
    t2->SetItems("DoNotIncludeContent", "true");
    ASSERT_EQ(Run(*req), 0) << LogText();
    EXPECT_EQ(req->GetItemByID(SECTION_GENERAL)->Items("Marker"), "kept");
    EXPECT_EQ(req->GetItemByID("Task_1"), nullptr);
    TOptionsList* f1 = req->GetItemByID("File_1");
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(f1->Items("TaskID"), "7");
    EXPECT_EQ(f1->Items("Name"), "a.htm");
    EXPECT_EQ(f1->Items("Data"), "A");
    // Just the length is checked, since the time of writing varies: 19 characters, as in
    // "2024-01-02 03:04:05".
    EXPECT_EQ(f1->Items("MDate").size(), 19u);
    ASSERT_NE(req->GetItemByID("File_3"), nullptr);
    EXPECT_EQ(req->GetItemByID("File_4"), nullptr);
    // File_2 comes from the mask task, which asked for no content, so its data is empty although
    // the file on disk is not.
    EXPECT_EQ(req->GetItemByID("File_2")->Items("Data"), "");

    struct Case {
        std::map<std::string, std::string> Task;
        const char* Logged;
    } cases[] = {
        {{{"TaskID", "1"}}, "(S) Invalid empty path for file task"},
        {{{"File", "{DumpDir}../outside.htm"}}, "(S) Unallowed path for file loading: "},
        {{{"File", "/etc/passwd"}}, "(S) Unallowed path for file loading: "},
        {{{"File", "{DumpDir}PRD-1/none.htm"}}, "(S) Unable to load content from file: "},
    };
    // Each request holds a single task, so the refusal of that task decides the result of the
    // whole command.
    for (const auto& c : cases) {
        auto bad = Request(cmdGetFilesFromServer);
        TOptionsList* t = bad->AddItem2("Task_1");
        for (const auto& [k, v] : c.Task) t->SetItems(k, v);
        EXPECT_EQ(Run(*bad), 1) << c.Logged;
        EXPECT_NE(LogText().find(c.Logged), std::string::npos) << c.Logged;
    }
}

// A stored file whose save was cut short and that was written again since
// is sent as it stands, and the log says where its old content is kept.
TEST_F(ExecutorFiles, ACutSaveThatCannotGoBackIsLogged) {
    WriteFile(dumpFolder + "PRD-1/cut.htm", "written since");
    // A leftover with this suffix beside the file is what marks the save as cut short; the test
    // creates it by hand instead of interrupting a real save.
    WriteFile(dumpFolder + "PRD-1/cut.htm.save-backup", "from before the save");
    // The expected message holds the resolved path, which can differ from the fixture's text if
    // the temporary folder is reached through a link.
    const std::string file =
        std::filesystem::weakly_canonical(dumpFolder + "PRD-1/cut.htm").string();
    auto req = Request(cmdGetFilesFromServer);
    req->AddItem2("Task_1")->SetItems("File", "{DumpDir}PRD-1/cut.htm");
    ASSERT_EQ(Run(*req), 0) << LogText();
    ASSERT_NE(req->GetItemByID("File_1"), nullptr);
    EXPECT_EQ(req->GetItemByID("File_1")->Items("Data"), "written since");
    EXPECT_NE(LogText().find("(S) \"" + file +
                             "\" was being saved when the program stopped and may be incomplete; "
                             "its content from before that save is kept in \"" +
                             file + ".kept-backup\"."),
              std::string::npos)
        << LogText();
    // The old content has to survive under the new suffix, so the message in the log points at a
    // file that really exists.
    EXPECT_EQ(ReadFile(file + ".kept-backup"), "from before the save");
}

TEST_F(ExecutorFiles, DumpListOfAProduct) {
    // The length is given because a plain literal would end at the zero byte. In the answer that
    // byte becomes a space, giving "a b".
    WriteFile(dumpFolder + "PRD-1/S1.htm", std::string("a\0b", 3));
    // Ten characters over the 1000000 that the answer keeps, so the check below shows that the
    // text is cut and not refused.
    WriteFile(dumpFolder + "PRD-1/S1_1.lst", std::string(1000010, 'l'));
    WriteFile(dumpFolder + "PRD-1/S1.dat", "dat");
    auto req = Request(cmdASGetDump);
    req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_ONLY_FOR_PRODUCT_UIN, "PRD-1");
    // Site UINs are separated by line breaks, and their answers are numbered from zero in that
    // order: S1 gives ASR_0 and S2 gives ASR_1.
    req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_ONLY_FOR_SITE_UIN, "S1\r\nS2");
    ASSERT_EQ(Run(*req), 0) << LogText();
    TOptionsList* s1 = req->GetItemByID("ASR_0");
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1->Items("Pass1"), "a b");
    EXPECT_EQ(s1->Items("Lst1").size(), 1000000u);
    EXPECT_EQ(s1->Items("Pass1_D").size(), 19u);
    EXPECT_EQ(s1->Items("Dat"), "dat");
    // S1 has no file for this item, and a missing file reads as an empty text instead of failing
    // the command.
    EXPECT_EQ(s1->Items("Pass2"), "");
    TOptionsList* s2 = req->GetItemByID("ASR_1");
    ASSERT_NE(s2, nullptr);
    // A site without files still gets its section, holding nothing but its UIN, so the answer
    // keeps one section per requested site.
    EXPECT_EQ(s2->Count(), 1);
    EXPECT_EQ(s2->Items("SUIN"), "S2");

    // A path step, a space and an empty text are each refused as a product UIN.
    for (const char* bad : {"../PRD-1", "PRD 1", ""}) {
        auto r = Request(cmdASGetDump);
        r->GetItemByID(SECTION_GENERAL)->SetItems(KEY_ONLY_FOR_PRODUCT_UIN, bad);
        EXPECT_EQ(Run(*r), 1) << bad;
    }
    // The product is valid here, so it is the site text that gets the request refused.
    auto badSite = Request(cmdASGetDump);
    badSite->GetItemByID(SECTION_GENERAL)->SetItems(KEY_ONLY_FOR_PRODUCT_UIN, "PRD-1");
    badSite->GetItemByID(SECTION_GENERAL)->SetItems(KEY_ONLY_FOR_SITE_UIN, "../../x");
    EXPECT_EQ(Run(*badSite), 1);
}

}  // namespace
