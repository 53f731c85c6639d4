#include "common/unitCommandProtocol.h"

#include <gtest/gtest.h>

#include <set>

#include "base/unitOptionsList.h"
#include "tests/support/Locales.h"

TEST(CommandProtocol, CommandTableKeepsWireNames) {
    struct Case {
        int32_t number;
        const char* name;
    } cases[] = {
        {9, "SyncServerCommand_PropertiesIO"},
        {10, "SyncServerCommand_SyncAndSaveProduct"},
        {11, "SyncServerCommand_LoadProduct"},
        {14, "SyncServerCommand_IsProductExistsInDB"},
        {25, "SyncServerCommand_DeleteCompanyFromDB"},
        {28, "SyncServerCommand_CreateMainDatabase"},
        {40, "SyncServerCommand_GetCopmaniesAndProductsChacheList"},
        {90, "SyncServerCommand_AS_GetDump"},
        {98, "GetFilesFromServer"},
        {99, "SendFilesToServer"},
        {203, "AP_LoadResultsByProductUIN"},
        {18, "18"},
        {-7, "-7"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetProtocolCommandName(c.number), c.name) << c.number;

    std::set<int32_t> numbers;
    for (size_t i = 0; i < ProtocolCommandCount; ++i) {
        EXPECT_TRUE(numbers.insert(ProtocolCommands[i].Number).second)
            << ProtocolCommands[i].Number;
        EXPECT_EQ(FindProtocolCommand(ProtocolCommands[i].Number), &ProtocolCommands[i]);
    }
    EXPECT_EQ(numbers.size(), 25u);
    EXPECT_FALSE(FindProtocolCommand(9)->Handled);
    EXPECT_STREQ(FindProtocolCommand(13)->DataSection, "ProductData");
    EXPECT_STREQ(FindProtocolCommand(26)->DataSection, "CompanyData");
    EXPECT_EQ(FindProtocolCommand(27), nullptr);
}

TEST(CommandProtocol, StatusTableAndPaths) {
    for (int32_t code : {200, 404, 600, 601, 1501, 1502, 1503, 1504, 1505, 1506})
        EXPECT_FALSE(GetProtocolStatusText(code).empty()) << code;
    EXPECT_EQ(GetProtocolStatusText(3), "");  // a command's own result passed through

    EXPECT_TRUE(IsCommandRequestPath("/qxdb/?Module=QXDBIServer"));
    EXPECT_TRUE(IsCommandRequestPath("/QXDB/anything"));
    EXPECT_FALSE(IsCommandRequestPath("/qxdb"));
    EXPECT_FALSE(IsCommandRequestPath("/status.dl"));
    EXPECT_TRUE(IsInfoRequestUri("/QXDB/INFO.HTML?module=qxdbiserver"));
    EXPECT_FALSE(IsInfoRequestUri("/qxdb/info.html?Module=QXDBIServer&x=1"));
}

TEST(CommandProtocol, OptionsTravelInFramesOfEveryMode) {
    TMultiOptions request;
    TOptionsList* g = request.AddItem2("General");
    g->SetInts("Command", 16);
    g->SetItems("Company_UIN", "CMP-0A1B");
    std::string data;
    for (int i = 0; i < 300; ++i) data += "[S" + std::to_string(i) + "]\r\nk=v\r\n\r\n";
    request.AddItem2("ProductData")->SetItems("Data", data);

    for (int32_t mode : {FRAME_MODE_PLAIN, FRAME_MODE_BZIP2, FRAME_MODE_GZIP}) {
        std::string body = WriteOptionsFrame(request, mode);
        TMultiOptions answer;
        answer.AddItem2("Stale");
        TFrameReadResult r = ReadOptionsFrame(body.data(), body.size(), answer);
        ASSERT_TRUE(r.Ok()) << mode;
        EXPECT_EQ(r.Mode, mode);
        ASSERT_EQ(answer.Count(), 2) << mode;
        EXPECT_EQ(answer.GetItemByID("General")->Ints("Command"), 16);
        EXPECT_EQ(answer.GetItemByID("ProductData")->Items("Data"), data);
    }

    TMultiOptions refused;
    refused.AddItem2("Stale");
    std::string bad = WriteOptionsFrame(request, FRAME_MODE_PLAIN).substr(0, 30);
    EXPECT_EQ(ReadOptionsFrame(bad.data(), bad.size(), refused).Error, TFrameError::Size);
    EXPECT_EQ(refused.Count(), 0);
}

// A peer's limits: a compressed frame that cannot reach its length within the
// ratio is refused from its head alone; one that inflates past the ratio is
// refused once its output passes the floor (not after inflating all of it),
// and a text of more lines or sections than allowed is refused before a
// line is stored. Real text well inside the limits passes.
TEST(CommandProtocol, PeerLimitsRefuseBombsAndFloods) {
    TFrameLimits limits;
    limits.MaxSize = 32u << 20;
    limits.MaxRatio = 1000;
    limits.MaxLines = 1000;
    limits.MaxSections = 10;
    std::string real = "[General]\r\nCommand=24\r\n";
    for (int i = 0; i < 300; ++i)
        real += "Key" + std::to_string(i) + "=" + std::to_string(i * 7919) + "\r\n";
    std::string sections = "[General]\r\n";
    for (int i = 0; i < 11; ++i) sections += "[S" + std::to_string(i) + "]\r\n";
    std::string lines = "[General]\r\n";
    for (int i = 0; i < 1000; ++i) lines += "a=b\r\n";
    const std::string bomb = "[General]\r\n" + std::string(30u << 20, 'a');
    // The same bomb followed by bytes that do not compress: the frame as a
    // whole stays under the ratio, so only the check while inflating, where
    // the first megabytes come from a few bytes, can refuse it (bzip2: gzip
    // cannot pass the ratio by much at all).
    std::string padded = bomb;
    uint32_t seed = 12345;
    for (int i = 0; i < 96 * 1024; ++i) {
        seed = seed * 1103515245u + 12345u;
        padded += char('a' + (seed >> 16) % 26);
    }
    struct TCase {
        const char* Name;
        std::string Body;
        TFrameError Error;
        bool RefusedByHead;  // without inflating anything
    } cases[] = {
        {"real text, bzip2", WriteFrame(real, FRAME_MODE_BZIP2), TFrameError::None, false},
        {"real text, gzip", WriteFrame(real, FRAME_MODE_GZIP), TFrameError::None, false},
        {"bomb, bzip2", WriteFrame(bomb, FRAME_MODE_BZIP2), TFrameError::Ratio, true},
        {"bomb, gzip", WriteFrame(bomb, FRAME_MODE_GZIP), TFrameError::Ratio, true},
        {"11 sections", WriteFrame(sections, FRAME_MODE_PLAIN), TFrameError::Lines, false},
        {"1001 lines", WriteFrame(lines, FRAME_MODE_GZIP), TFrameError::Lines, false},
        {"padded bomb, bzip2", WriteFrame(padded, FRAME_MODE_BZIP2), TFrameError::Ratio, false},
    };
    for (const TCase& c : cases) {
        const TFrameReadResult head = CheckFrameHead(c.Body.data(), c.Body.size(), limits);
        EXPECT_EQ(head.Error, c.RefusedByHead ? c.Error : TFrameError::None) << c.Name;
        TMultiOptions options;
        TFrameReadResult r = ReadOptionsFrame(c.Body.data(), c.Body.size(), options, limits);
        EXPECT_EQ(r.Error, c.Error) << c.Name << ": " << r.Message;
        EXPECT_EQ(options.Count(), c.Error == TFrameError::None ? 1 : 0) << c.Name;
        if (c.Error != TFrameError::None) {
            EXPECT_FALSE(FrameRejectionLogLines(r, TFrameSide::Server).empty()) << c.Name;
        }
    }
    EXPECT_EQ(DeclaredFrameLength(cases[2].Body.data(), cases[2].Body.size()), bomb.size() + 12);
    EXPECT_EQ(DeclaredFrameLength(cases[4].Body.data(), cases[4].Body.size()), 0u);  // plain
}

TEST(CommandProtocol, AnswerAndRequestFramesChooseTheirMode) {
    // "[General]\r\n" + "Data=" + value + "\r\n" + "\r\n" is 20 bytes of text
    // around the value; with the 18-byte header a 2009-byte value makes 2047.
    struct Case {
        size_t value;
        int32_t requestMode;
        int32_t answerMode;
    } cases[] = {
        {2009, FRAME_MODE_GZIP, FRAME_MODE_PLAIN},
        {2010, FRAME_MODE_PLAIN, FRAME_MODE_BZIP2},
        {2010, FRAME_MODE_BZIP2, FRAME_MODE_BZIP2},
        {2010, FRAME_MODE_GZIP, FRAME_MODE_GZIP},
    };
    for (const Case& c : cases) {
        TMultiOptions answer;
        answer.AddItem2("General")->SetItems("Data", std::string(c.value, 'a'));
        ASSERT_EQ(BuildOptionsPlainFrame(answer).size(), c.value + 38);
        std::string body = WriteAnswerFrame(answer, c.requestMode);
        EXPECT_EQ(ReadFrame(body).Mode, c.answerMode) << c.value << " " << c.requestMode;
        EXPECT_EQ(ReadFrame(WriteRequestFrame(answer, true, "gzip")).Mode,
                  c.value == 2009 ? FRAME_MODE_PLAIN : FRAME_MODE_GZIP);
    }
}

TEST(CommandProtocol, SessionCheckDecidesBeforeTheResult) {
    struct Case {
        const char* name;
        const char* session;  // nullptr: no key; "-": no "General"
        const char* result;   // nullptr: no key
        int32_t sent;
        int32_t expected;
        bool mismatchLogged;
    } cases[] = {
        {"done", "1234", "0", 1234, 0, false},
        {"command's own code", "1234", "3", 1234, 3, false},
        {"no result", "1234", nullptr, 1234, -1, false},
        {"result not a number", "1234", "ok", 1234, -1, false},
        {"negative tick count echoes", "-2147000000", "0", -2147000000, 0, false},
        {"other session", "1235", "0", 1234, -1, true},
        {"no session", nullptr, "0", 1234, -1, true},
        {"no session against -1", nullptr, "0", -1, -1, true},
        {"session not a number", "12x", "0", 1234, -1, true},
        {"no General", "-", "0", 1234, -1, false},
    };
    for (const Case& c : cases) {
        TMultiOptions answer;
        if (std::string(c.session ? c.session : "") != "-") {
            TOptionsList* g = answer.AddItem2("General");
            if (c.session) g->SetItems("CommandSession", c.session);
            if (c.result) g->SetItems("CommandResult", c.result);
        } else {
            answer.AddItem2("ProductData")->SetItems("CommandResult", "0");
        }
        std::vector<std::string> log;
        EXPECT_EQ(
            CheckCommandAnswer(answer, c.sent, [&](const std::string& l) { log.push_back(l); }),
            c.expected)
            << c.name;
        EXPECT_EQ(log == std::vector<std::string>{"[Sync] CommandSession missmatch!"},
                  c.mismatchLogged)
            << c.name;
    }
}

TEST(CommandProtocol, TickCountIsAThirtyTwoBitMillisecondClock) {
    int32_t a = GetProtocolTickCount();
    int32_t b = GetProtocolTickCount();
    EXPECT_GE(uint32_t(b) - uint32_t(a), 0u);
    EXPECT_LT(uint32_t(b) - uint32_t(a), 1000u);
}

// A refusal travels as two header lines beside the failure status: a field
// name that holds line breaks or other bytes cannot add a header of its own,
// and header lines that are missing, malformed or of another name give none.
TEST(CommandProtocol, ValueRefusalHeadersRoundTrip) {
    const TValueRefusal plain{"Program_Descriptions/English/Char_Desc_2000", 9000};
    const auto lines = ValueRefusalHeaders(plain);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "X-Refused-Field: Program_Descriptions/English/Char_Desc_2000");
    EXPECT_EQ(lines[1], "X-Refused-Limit: 9000");
    const TValueRefusal back = ParseValueRefusal(lines);
    EXPECT_EQ(back.Field, plain.Field);
    EXPECT_EQ(back.Limit, 9000);

    const TValueRefusal forged{"A\r\nSet-Cookie: x=1 100%", 16};
    const auto forgedLines = ValueRefusalHeaders(forged);
    EXPECT_EQ(forgedLines[0].find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(ParseValueRefusal(forgedLines).Field, forged.Field);

    struct TCase {
        std::vector<std::string> Lines;
        bool Found;
    } cases[] = {
        {{"HTTP/1.1 1 Value too long", "x-refused-field:  Key \r", "X-REFUSED-LIMIT: 16"}, true},
        {{"X-Refused-Field: Key"}, false},
        {{"X-Refused-Field: Key", "X-Refused-Limit: -4"}, false},
        {{"X-Refused-Field: Key", "X-Refused-Limit: 99999999999999"}, false},
        {{"X-Refused-Fields: Key", "X-Refused-Limit: 4"}, false},
        {{}, false}};
    // Header names match by ASCII letters, also under the Turkish locale,
    // whose C library keeps "I" from "i".
    for (const char* name : testsupport::kLocales) {
        SCOPED_TRACE(name);
        testsupport::TLocaleScope locale(name);
        for (const TCase& c : cases) EXPECT_EQ(!ParseValueRefusal(c.Lines).Empty(), c.Found);
        EXPECT_EQ(ParseValueRefusal(cases[0].Lines).Field, "Key");
    }
}
