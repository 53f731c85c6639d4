// Commands 200-203: submission results of the planner database.
//
// The planner database builds its statements from these texts, so every one
// is checked here first: identifiers must be plain identifiers, ID lists
// digits and commas, dates real dates (passed on in one fixed form).
#include <cctype>
#include <cstdio>

#include "base/unitExceptions.h"
#include "base/unitMemoryStream.h"
#include "base/unitOptionsList.h"
#include "common/unitCommandProtocol.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitAccountDBBase.h"
#include "server/core/unitClientLog.h"
#include "server/core/unitQXDBExecutor.h"
#include "server/core/unitServerEnv.h"

namespace {

// Lines a client's request causes are counted, not each written (see
// unitClientLog); the kind of a line is the place that writes it.
void Log(const std::string& Text, const char* File = __builtin_FILE(),
         int Line = __builtin_LINE()) {
    // The default arguments are evaluated at the call, so File and Line name the caller. They must
    // be handed on, because they tell ServerLog which place wrote the line.
    ServerLog(Text, File, Line);
}

// "12,3,45" (blanks around items allowed and dropped); Signed lets each item
// begin with '-'. Empty stays empty. False for anything else.
bool NormaliseNumberList(const std::string& Text, bool Signed, std::string& Out) {
    // Out is rebuilt from the digits, signs and commas that were recognised, so no other character
    // of Text ends up in it. With Signed, " 12, -3" gives "12,-3". On false, Out may hold the
    // items read so far and must not be used.
    Out.clear();
    size_t i = 0;
    const size_t n = Text.size();
    // Blank text has to be accepted here, since the loop below demands digits in each item.
    if (Trim(Text).empty()) return true;
    for (;;) {
        while (i < n && Text[i] == ' ') ++i;
        std::string item;
        if (Signed && i < n && Text[i] == '-') item += Text[i++];
        const size_t digitsFrom = i;
        while (i < n && std::isdigit(static_cast<unsigned char>(Text[i]))) item += Text[i++];
        // Turns down an item without digits ("1,,2", a trailing comma, a lone '-') and one of more
        // than 10 digits; the sign is not counted.
        if (i == digitsFrom || i - digitsFrom > 10) return false;
        while (i < n && Text[i] == ' ') ++i;
        Out += item;
        // The loop succeeds only when the text ends right after an item. After a comma another
        // item has to follow.
        if (i == n) return true;
        if (Text[i] != ',') return false;
        Out += ',';
        ++i;
    }
}

bool ReadNumber(const std::string& S, size_t& I, int Digits, int& V) {
    V = 0;
    for (int k = 0; k < Digits; ++k, ++I) {
        if (I >= S.size() || !std::isdigit(static_cast<unsigned char>(S[I]))) return false;
        V = V * 10 + (S[I] - '0');
    }
    return true;
}

}  // namespace

// A date text as the clients send it ("yyyy-mm-dd hh:nn:ss", or the date
// alone, or "dd-mm-yyyy ..."), parsed into the one form the database is
// given; false for anything that is not a real date. Empty stays empty.
bool NormaliseDateText(const std::string& Text, std::string& Out) {
    Out.clear();
    const std::string s = Trim(Text);
    if (s.empty()) return true;
    size_t i = 0;
    int y = 0, m = 0, d = 0, hh = 0, nn = 0, ss = 0;
    // Steps over one expected character; on a mismatch i stays where it is.
    auto sep = [&](char c) { return i < s.size() && s[i] == c ? (++i, true) : false; };
    // The third character tells the two orders apart: in "05-03-2024" it is the dash after the
    // day, in "2024-03-05" a digit of the year. Text shorter than 4 characters takes the
    // year-first branch and fails there.
    if (s.size() >= 4 && std::isdigit(static_cast<unsigned char>(s[2])) == 0) {
        if (!ReadNumber(s, i, 2, d) || !sep('-') || !ReadNumber(s, i, 2, m) || !sep('-') ||
            !ReadNumber(s, i, 4, y))
            return false;
    } else if (!ReadNumber(s, i, 4, y) || !sep('-') || !ReadNumber(s, i, 2, m) || !sep('-') ||
               !ReadNumber(s, i, 2, d)) {
        return false;
    }
    // The time may be missing, but hours need minutes; seconds are optional. "2024-03-05 14:30"
    // becomes "2024-03-05 14:30:00", and a date alone gets 00:00:00, the start of that day, also
    // when it is sent as the end of a range.
    if (i < s.size()) {
        if (!sep(' ') || !ReadNumber(s, i, 2, hh) || !sep(':') || !ReadNumber(s, i, 2, nn))
            return false;
        if (i < s.size() && (!sep(':') || !ReadNumber(s, i, 2, ss))) return false;
        // Text left over after the seconds makes the whole date invalid, as in "2024-03-05
        // 14:30:00Z".
        if (i != s.size()) return false;
    }
    TDateTime date, time;
    // Two digits still allow a 31st of February or an hour of 25; the calendar and clock checks
    // here refuse those.
    if (!TryEncodeDate(y, m, d, date) || !TryEncodeTime(hh, nn, ss, 0, time)) return false;
    char buf[32];
    // The digit counts read above bound each number, so the result is 19 characters and fits the
    // buffer with room to spare.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hh, nn, ss);
    Out = buf;
    return true;
}

namespace {

// The log line names the parameter but leaves out the refused value, so the client's text does not
// get into the log this way.
bool CheckIdentifier(const char* What, const std::string& Value) {
    if (IsSafeDBIdentifier(Value)) return true;
    Log(std::string("[Sync] (S) Refused ") + What + ": not a plain identifier");
    return false;
}

// Out receives the normalised list, and that is what callers pass on instead of Value. An empty
// list passes and stays empty.
bool CheckList(const char* What, const std::string& Value, bool Signed, std::string& Out) {
    if (NormaliseNumberList(Value, Signed, Out)) return true;
    Log(std::string("[Sync] (S) Refused ") + What + ": not a comma-separated list of numbers");
    return false;
}

// As with lists, callers use Out and not Value. An empty date passes, so a caller that needs one
// has to test for it.
bool CheckDate(const char* What, const std::string& Value, std::string& Out) {
    if (NormaliseDateText(Value, Out)) return true;
    Log(std::string("[Sync] (S) Refused ") + What + ": not a date");
    return false;
}

}  // namespace

// Called right before each use of the planner database: it returns at once while the connection
// stands and otherwise opens it from the configured path. False means the reason was already
// passed to ShowError.
bool TQXDBClassDirect::OpenPlannerDB() {
    if (!PlannerDB) {
        ShowError("Planner database not available in this server");
        return false;
    }
    if (PlannerDB->IsConnected()) return true;
    const std::string path = ServerSetting("MARQPlannerDBPath");
    if (Trim(path).empty()) {
        ShowError("Database path not specified for MARQPlanner!");
        return false;
    }
    try {
        // Closes whatever an earlier connection left behind. A failure to close is ignored, as it
        // must not keep the database from being opened again.
        PlannerDB->CloseDatabase();
    } catch (...) {}
    Log("Connecting to: " + path);
    // OpenWithRetries runs the lambda for the attempts and hands back the last code; 0 means the
    // database is open.
    const int32_t r = OpenWithRetries(
        path, "AP db connecting Result negative: ", [&] { return PlannerDB->OpenDatabase(path); });
    if (r == 0) return true;
    ShowError("Unable to open database: " + path + "\r\nError code: " + IntToStr(r));
    return false;
}

// All texts are checked before the database is opened, so a refused request costs no connection.
// The database gets the normalised from, to, f1 and f2, while the two identifiers go on as sent.
// CommandPlanner takes 0 as success; -1 covers a refused text, no connection, a null List and an
// exception.
int32_t TQXDBClassDirect::AP_LoadResults(TNamedObjectList* List, const std::string& ProductUIN,
                                         const std::string& SiteUIN, const std::string& FromTime,
                                         const std::string& ToTime, const std::string& Filter1,
                                         const std::string& Filter2, int32_t FirstItem,
                                         int32_t ItemsCount, bool IncludeLogs, bool IncludeDumps) {
    try {
        std::string from, to, f1, f2;
        if (!CheckIdentifier("OnlyForProductUIN", ProductUIN) ||
            !CheckIdentifier("OnlyForSiteUIN", SiteUIN) || !CheckDate("FromTime", FromTime, from) ||
            !CheckDate("ToTime", ToTime, to) || !CheckList("Filter1", Filter1, true, f1) ||
            !CheckList("Filter2", Filter2, true, f2))
            return -1;
        if (!OpenPlannerDB() || !List) return -1;
        // Cleared only once the checks and the connection have succeeded; after an earlier -1 the
        // list still has its former content.
        List->Clear();
        return PlannerDB->LoadMARQResultses(List, ProductUIN, SiteUIN, from, to, f1, f2, FirstItem,
                                            ItemsCount, IncludeLogs, IncludeDumps);
    } catch (const std::exception& e) {
        ServerLogException(e);
        return -1;
    }
}

// Planner IDs are read without a sign, unlike the filters of AP_LoadResults, so "-5" is refused
// here. An empty list passes the check and goes on as empty text.
int32_t TQXDBClassDirect::AP_LoadResultsByPlannersID(TNamedObjectList* List,
                                                     const std::string& PlannersID,
                                                     const std::string& ProductUIN,
                                                     bool IncludeLogs, bool IncludeDumps) {
    try {
        std::string ids;
        if (!CheckList("PlannersID", PlannersID, false, ids) ||
            !CheckIdentifier("OnlyForProductUIN", ProductUIN))
            return -1;
        if (!OpenPlannerDB() || !List) return -1;
        List->Clear();
        return PlannerDB->LoadMARQResultses(List, ids, ProductUIN, IncludeLogs, IncludeDumps);
    } catch (const std::exception& e) {
        ServerLogException(e);
        return -1;
    }
}

int32_t TQXDBClassDirect::AP_LoadResultsByProductUIN(TNamedObjectList* List,
                                                     const std::string& ProductUIN) {
    try {
        // The product is the only filter of this load, so an empty one is refused before the
        // identifier check is asked.
        if (ProductUIN.empty() || !CheckIdentifier("OnlyForProductUIN", ProductUIN)) return -1;
        if (!OpenPlannerDB() || !List) return -1;
        List->Clear();
        return PlannerDB->LoadMARQResultses(List, ProductUIN);
    } catch (const std::exception& e) {
        ServerLogException(e);
        return -1;
    }
}

// Deletes by IDs, by date or by both. A long ID list is sent in several calls, and the first
// non-zero code ends the work; calls made before it have already run.
int32_t TQXDBClassDirect::AP_DeleteResults(const std::string& IDs, const std::string& BeforeTime) {
    try {
        std::string ids, before;
        if (!CheckList("ItemDBID", IDs, false, ids) || !CheckDate("ToTime", BeforeTime, before))
            return -1;
        // With neither IDs nor a date there is nothing to select by, so the database is not called
        // at all.
        if (ids.empty() && before.empty()) return 0;
        if (ids.empty()) {
            if (!OpenPlannerDB()) return -1;
            return PlannerDB->DeleteMARQResults("", true, before);
        }
        bool firstPart = true;
        while (!ids.empty()) {
            std::string part;
            // Cuts at the last comma within the first 100 characters, so an ID is not split. Sixty
            // five-digit IDs make 359 characters; the comma found is at position 95, so the parts
            // carry 16, 16, 16 and 12 IDs.
            if (ids.size() > 100) {
                const size_t comma = ids.rfind(',', 99);
                if (comma == std::string::npos) {
                    // With items of at most 10 digits a comma turns up within 100 characters, so
                    // this branch mainly guarantees that the loop ends.
                    part.swap(ids);
                } else {
                    part = ids.substr(0, comma);
                    ids.erase(0, comma + 1);
                }
            } else {
                part.swap(ids);
            }
            // Asked again for each part, so a connection lost between two parts is reopened.
            if (!OpenPlannerDB()) return -1;
            const int32_t r =
                PlannerDB->DeleteMARQResults(part, true, firstPart ? before : std::string());
            if (r != 0) return r;
            firstPart = false;
        }
        return 0;
    } catch (const std::exception& e) {
        ServerLogException(e);
        return -1;
    }
}

// Puts the list into the request as one encoded value under KEY_DATA. Without results the section
// stays present but empty and the answer is still 0.
int32_t TQXDBClassDirect::LoadResultsInto(TMultiOptions* Request, TNamedObjectList* List) {
    TOptionsList* section = Request->AddItem2(SECTION_AP_RESULTS);
    if (!section) return 1;
    section->Clear();
    if (List->GetCount() == 0) return 0;
    ::TMemoryStream stream(4000000, -1, 4000000);
    List->SaveToStream(&stream);
    // The size is tested on the encoded text, since that is what goes into the answer.
    const std::string encoded = EncodeOptionValue(stream.GetAsString());
    // The answer must fit one frame: the client refuses anything longer.
    if (encoded.size() > MaxAnswerSize()) {
        Log("[Sync] (S) Results answer too large: " + IntToStr(int64_t(encoded.size())) +
            " bytes; ask for fewer items or without logs and dumps");
        // The section is left empty, so the client gets the failure code and no partial data.
        section->Clear();
        return 1;
    }
    section->Add(std::string(KEY_DATA) + "=" + encoded);
    return 0;
}

// Runs one planner command and reduces its outcome to 0 or 1; the inner code appears only in the
// log.
int32_t TQXDBClassDirect::CommandPlanner(TMultiOptions* Request, int32_t Command,
                                         TOptionsList* General) {
    auto fail = [](const char* Name, int32_t Code) {
        Log(std::string("[Sync] (S) Negative ") + Name + " result: " + IntToStr(Code));
        return 1;
    };
    // An answer never carries results of an earlier request.
    if (TOptionsList* old = Request->GetItemByID(SECTION_AP_RESULTS)) old->Clear();
    // Deleting needs no result list and comes before the null test, because AP_DeleteResults
    // reaches that test through OpenPlannerDB.
    if (Command == cmdAPDeleteResults) {
        const int32_t r =
            AP_DeleteResults(General->Items(KEY_ITEM_DBID), General->Items(KEY_TO_TIME));
        return r == 0 ? 0 : fail("AP_DeleteResults", r);
    }
    // NewResultsList is called on PlannerDB before a load gets to OpenPlannerDB, so the pointer
    // has to be tested here.
    if (!PlannerDB) return fail("AP_LoadResults", -1);
    std::unique_ptr<TNamedObjectList> list = PlannerDB->NewResultsList();
    int32_t r;
    const char* name;
    const std::string product = General->Items(KEY_ONLY_FOR_PRODUCT_UIN);
    if (Command == cmdAPLoadResults) {
        name = "AP_LoadResults";
        r = AP_LoadResults(list.get(), product, General->Items(KEY_ONLY_FOR_SITE_UIN),
                           General->Items(KEY_FROM_TIME), General->Items(KEY_TO_TIME),
                           General->Items(KEY_FILTER1), General->Items(KEY_FILTER2),
                           General->Ints(KEY_FIRST_ITEM), General->Ints(KEY_ITEMS_COUNT),
                           General->Bool(KEY_INCLUDE_LOGS), General->Bool(KEY_INCLUDE_DUMPS));
    } else if (Command == cmdAPLoadResultsByPlannersID) {
        name = "AP_LoadResultsByPlannersID";
        r = AP_LoadResultsByPlannersID(list.get(), General->Items(KEY_PLANNERS_ID), product,
                                       General->Bool(KEY_INCLUDE_LOGS),
                                       General->Bool(KEY_INCLUDE_DUMPS));
    } else {
        // Any command number not matched above ends here, so a new planner command needs its own
        // branch before this one.
        name = "AP_LoadResultsByProductUIN";
        r = AP_LoadResultsByProductUIN(list.get(), product);
    }
    if (r != 0) return fail(name, r);
    return LoadResultsInto(Request, list.get());
}
