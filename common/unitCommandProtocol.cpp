/*
 * Turns multi-section options into command frames and back, and interprets command numbers, status
 * codes, request paths and the headers that explain a refusal. Outgoing options are saved to text,
 * wrapped as a plain frame and encoded; incoming frames are decoded and their lines counted
 * against the caps before any options are loaded. Header writers and parsers work in pairs, one
 * percent-escaping what the other restores. The last refusal, failure reason and busy reason are
 * process-wide values behind one mutex: Set overwrites, Take reads and empties.
 */
#include "common/unitCommandProtocol.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <utility>

#include "base/unitOptionsList.h"
#include "platform/net/SynaUtil.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

using enum TCommandSender;

// Lookups scan from the top and stop at the first match, so a second row with the same number
// would never be found.
const TProtocolCommandInfo ProtocolCommands[] = {
    {9, "SyncServerCommand_PropertiesIO", Nobody, nullptr, false},
    {10, "SyncServerCommand_SyncAndSaveProduct", Desktop, nullptr, true},
    {11, "SyncServerCommand_LoadProduct", Desktop, SECTION_PRODUCT_DATA, true},
    {12, "SyncServerCommand_GetProductOptions", Desktop, SECTION_PRODUCT_DATA, true},
    {13, "SyncServerCommand_SetProductOptions", Desktop, SECTION_PRODUCT_DATA, true},
    {14, "SyncServerCommand_IsProductExistsInDB", Desktop, SECTION_PRODUCT_DATA, true},
    {15, "SyncServerCommand_DeleteProductFromDB", Desktop, nullptr, true},
    {16, "SyncServerCommand_AddProductToDB", Desktop, SECTION_PRODUCT_DATA, true},
    {17, "SyncServerCommand_ChangeProductUIN", Desktop, SECTION_PRODUCT_DATA, true},
    {20, "SyncServerCommand_SyncAndSaveCompany", Desktop, nullptr, true},
    {21, "SyncServerCommand_LoadCompany", Desktop, SECTION_COMPANY_DATA, true},
    {22, "SyncServerCommand_GetCompanyOptions", Desktop, SECTION_COMPANY_DATA, true},
    {23, "SyncServerCommand_SetCompanyOptions", Desktop, SECTION_COMPANY_DATA, true},
    {24, "SyncServerCommand_IsCompanyExistsInDB", Desktop, SECTION_COMPANY_DATA, true},
    {25, "SyncServerCommand_DeleteCompanyFromDB", Desktop, nullptr, true},
    {26, "SyncServerCommand_AddCompanyToDB", Desktop, SECTION_COMPANY_DATA, true},
    {28, "SyncServerCommand_CreateMainDatabase", Desktop, nullptr, true},
    {40, "SyncServerCommand_GetCopmaniesAndProductsChacheList", Desktop, nullptr, true},
    {90, "SyncServerCommand_AS_GetDump", OtherPrograms, nullptr, true},
    {98, "GetFilesFromServer", OtherPrograms, nullptr, true},
    {99, "SendFilesToServer", OtherPrograms, nullptr, true},
    {200, "AP_LoadResults", OtherPrograms, SECTION_AP_RESULTS, true},
    {201, "AP_DeleteResults", OtherPrograms, nullptr, true},
    {202, "AP_LoadResultsByPlannersID", OtherPrograms, SECTION_AP_RESULTS, true},
    {203, "AP_LoadResultsByProductUIN", OtherPrograms, SECTION_AP_RESULTS, true},
};
// Derived from the array, so it follows when rows are added or removed.
const size_t ProtocolCommandCount = sizeof(ProtocolCommands) / sizeof(ProtocolCommands[0]);

// Codes missing here get an empty text from GetProtocolStatusText.
const TProtocolStatusInfo ProtocolStatuses[] = {
    {200, "the answer frame follows"},
    {404, "the request path does not begin with \"/qxdb/\""},
    {600, "the module server's base check of the request failed"},
    {601, "the module raised an exception"},
    {1501, "the command failed on an exception, or the connection slot could not be reserved"},
    {1502, "unknown command number"},
    {1503, "the request or the answer has no section \"General\""},
    {1504, "the user name and password match no configured user"},
    {1505, "no free database connection slot"},
    {1506, "the client asks for a newer server protocol version"},
};
const size_t ProtocolStatusCount = sizeof(ProtocolStatuses) / sizeof(ProtocolStatuses[0]);

// This list is kept apart from the ProtocolCommands table: a new command counts as read-only until
// its constant is added here.
bool ProtocolCommandChangesData(int32_t Number) {
    switch (Number) {
        case cmdSyncAndSaveProduct:
        case cmdSetProductOptions:
        case cmdDeleteProductFromDB:
        case cmdAddProductToDB:
        case cmdChangeProductUIN:
        case cmdSyncAndSaveCompany:
        case cmdSetCompanyOptions:
        case cmdDeleteCompanyFromDB:
        case cmdAddCompanyToDB:
        case cmdCreateMainDatabase:
        case cmdSendFilesToServer:
        case cmdAPDeleteResults:
            return true;
        default:
            return false;
    }
}

// Returns the first key, in the order of kNumbers, whose value is present but does not parse as a
// 32-bit integer, or nullptr when all pass. The pointer refers to a constant, so the caller must
// not free it.
const char* MalformedGeneralNumber(const TOptionsList& General) {
    static constexpr const char* kNumbers[] = {
        KEY_COMMAND,    KEY_MIN_SERV_VERSION, KEY_MAIN_RECORD_REVISION, KEY_SECTIONS_TIME_STAMP,
        KEY_FIRST_ITEM, KEY_ITEMS_COUNT};
    for (const char* key : kNumbers) {
        const std::string value = General.Items(key);
        int32_t n = 0;
        // An absent or empty value is accepted; only text that fails to parse is reported.
        if (!value.empty() && !TryStrToInt(value, n)) return key;
    }
    return nullptr;
}

// The result points into the static table: it stays valid for the whole run, and is nullptr for an
// unknown number.
const TProtocolCommandInfo* FindProtocolCommand(int32_t Number) {
    for (const TProtocolCommandInfo& c : ProtocolCommands)
        if (c.Number == Number) return &c;
    return nullptr;
}

// An unknown number comes back as its decimal digits, so the result is never empty for it.
std::string GetProtocolCommandName(int32_t Number) {
    const TProtocolCommandInfo* c = FindProtocolCommand(Number);
    return c != nullptr ? std::string(c->Name) : std::to_string(Number);
}

namespace {

// A text as a header value: bytes below 32 and above 126 (and '%') as "%XX",
// so no text can end the header or forge another.
std::string HeaderEscaped(const std::string& Text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte above 127 would be negative as a signed char, and c >> 4
    // would then index outside hex. Byte 10 becomes "%0A".
    for (unsigned char c : Text) {
        // '%' is escaped too (as "%25"), otherwise a literal "%41" in the text would be read back
        // as "A".
        if (c >= 32 && c < 127 && c != '%') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

// Gives two header lines without line ends. ParseValueRefusal needs both of them to accept the
// refusal.
std::vector<std::string> ValueRefusalHeaders(const TValueRefusal& Refusal) {
    return {std::string(QXDB_REFUSED_FIELD_HEADER) + ": " + HeaderEscaped(Refusal.Field),
            std::string(QXDB_REFUSED_LIMIT_HEADER) + ": " + std::to_string(Refusal.Limit)};
}

std::string FailureReasonHeader(const std::string& Reason) {
    return std::string(QXDB_FAILURE_REASON_HEADER) + ": " + HeaderEscaped(Reason);
}

namespace {

// The value of the header line Line when it is the header Name; else false.
bool HeaderValue(const std::string& Line, const char* Name, std::string& Value) {
    // The colon is part of the comparison, so a longer header name that merely begins with Name
    // does not match.
    const std::string name = std::string(Name) + ":";
    // ASCII folding: the C library's follows the locale (Turkish keeps "I"
    // from "i").
    if (Line.size() < name.size() || !SameText(std::string_view(Line).substr(0, name.size()), name))
        return false;
    const size_t first = Line.find_first_not_of(' ', name.size());
    const size_t last = Line.find_last_not_of(" \r\n");
    // For a line with only blanks after the colon, such as "X:  \r\n", first lands on the CR and
    // last on the colon, so last < first and the value is empty. The function still returns true:
    // the header is there.
    Value = first == std::string::npos || last < first ? std::string()
                                                       : Line.substr(first, last - first + 1);
    return true;
}

int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
}

// Decodes in one pass, so "%2541" gives "%41" and not "A". A '%' without two hex digits after it
// is kept as it stands.
std::string HeaderUnescaped(const std::string& Value) {
    std::string out;
    for (size_t i = 0; i < Value.size(); ++i) {
        // i + 2 must still be inside the string, as both digits are read.
        if (Value[i] == '%' && i + 2 < Value.size() && HexDigit(Value[i + 1]) >= 0 &&
            HexDigit(Value[i + 2]) >= 0) {
            out += char(HexDigit(Value[i + 1]) * 16 + HexDigit(Value[i + 2]));
            i += 2;
        } else {
            out += Value[i];
        }
    }
    return out;
}

}  // namespace

// Gives a default TValueRefusal unless both headers are present with usable values. If a header is
// repeated, the last one wins.
TValueRefusal ParseValueRefusal(const std::vector<std::string>& HeaderLines) {
    std::string field, limit;
    for (const std::string& line : HeaderLines) {
        std::string v;
        if (HeaderValue(line, QXDB_REFUSED_FIELD_HEADER, v)) field = v;
        if (HeaderValue(line, QXDB_REFUSED_LIMIT_HEADER, v)) limit = v;
    }
    TValueRefusal out;
    // At most nine digits and nothing else: the value is then no more than 999999999, so
    // std::stoll below can neither throw nor overflow.
    if (field.empty() || limit.empty() || limit.size() > 9 ||
        limit.find_first_not_of("0123456789") != std::string::npos)
        return out;
    out.Field = HeaderUnescaped(field);
    out.Limit = std::stoll(limit);
    return out;
}

std::string ParseFailureReason(const std::vector<std::string>& HeaderLines) {
    std::string reason;
    for (const std::string& line : HeaderLines) {
        std::string v;
        // A later header replaces an earlier one, even with an empty reason.
        if (HeaderValue(line, QXDB_FAILURE_REASON_HEADER, v)) reason = HeaderUnescaped(v);
    }
    return reason;
}

std::string ValueRefusalText(const TValueRefusal& Refusal) {
    return "The database server refused to store the profile: the value of \"" + Refusal.Field +
           "\" is longer than the " + std::to_string(Refusal.Limit) +
           " bytes the database keeps for it. Nothing was saved; shorten the value and save "
           "again.";
}

namespace {
// Guards all three remembered values, including gLastBusyReason declared further down. They belong
// to the process, not to a thread, so a Set from one thread replaces what another has stored.
std::mutex gRefusalLock;
TValueRefusal gLastRefusal;
std::string gLastFailureReason;
}  // namespace

void SetLastValueRefusal(const TValueRefusal& Refusal) {
    std::lock_guard<std::mutex> g(gRefusalLock);
    gLastRefusal = Refusal;
}

// Reading empties the slot under the same lock, so one stored refusal is handed out once, even to
// competing callers.
TValueRefusal TakeLastValueRefusal() {
    std::lock_guard<std::mutex> g(gRefusalLock);
    return std::exchange(gLastRefusal, TValueRefusal{});
}

void SetLastFailureReason(const std::string& Reason) {
    std::lock_guard<std::mutex> g(gRefusalLock);
    gLastFailureReason = Reason;
}

std::string TakeLastFailureReason() {
    std::lock_guard<std::mutex> g(gRefusalLock);
    return std::exchange(gLastFailureReason, std::string());
}

// Milliseconds to wait before a retry, from 0 to QXDB_BUSY_MAX_WAIT_MS when Retry-After can be
// read, else the default wait. The header may hold seconds or a date; NowDays must be on the same
// day-based scale that DecodeRfcDateTime yields.
int64_t BusyRetryWaitMs(const std::vector<std::string>& HeaderLines, double NowDays) {
    std::string value;
    bool given = false;
    for (const std::string& line : HeaderLines)
        if (!given) given = HeaderValue(line, "Retry-After", value);
    // The first Retry-After line decides, even if it is empty: later ones are not tried.
    if (!given || value.empty()) return QXDB_BUSY_DEFAULT_WAIT_MS;
    if (value.find_first_not_of("0123456789") == std::string::npos) {
        // Any number of digits: more than the cap's are the cap.
        const size_t digits = value.size() - std::min(value.find_first_not_of('0'), value.size());
        if (digits > 9) return QXDB_BUSY_MAX_WAIT_MS;
        // With at most nine significant digits the product stays below 10^12, well inside 64 bits.
        return std::min<int64_t>(std::stoll(value) * 1000, QXDB_BUSY_MAX_WAIT_MS);
    }
    double at = 0;
    if (!DecodeRfcDateTime(value, at)) return QXDB_BUSY_DEFAULT_WAIT_MS;
    // One day is 86400000 ms, so a date half a day ahead gives 43200000 before the cap.
    const double ms = (at - NowDays) * 86400000.0;
    // Written as a negation so that a NaN, like a date already past, gives no wait.
    if (!(ms > 0)) return 0;
    // The cap is tested while the value is still a double, so llround only sees numbers in range.
    return ms >= double(QXDB_BUSY_MAX_WAIT_MS) ? QXDB_BUSY_MAX_WAIT_MS : int64_t(std::llround(ms));
}

namespace {
std::string gLastBusyReason;
}  // namespace

void SetLastBusyReason(const std::string& Reason) {
    std::lock_guard<std::mutex> g(gRefusalLock);
    gLastBusyReason = Reason;
}

std::string TakeLastBusyReason() {
    std::lock_guard<std::mutex> g(gRefusalLock);
    return std::exchange(gLastBusyReason, std::string());
}

std::string GetProtocolStatusText(int32_t Code) {
    for (const TProtocolStatusInfo& s : ProtocolStatuses)
        if (s.Code == Code) return s.Meaning;
    return std::string();
}

namespace {

// Folds only A to Z by hand, so the result does not depend on the locale.
bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

bool IsCommandRequestPath(const std::string& Uri) {
    return StartsWithNoCase(Uri, QXDB_PATH_PREFIX);
}

// Equal length plus a matching prefix makes this a whole-string comparison without case; a URI
// with a query string appended does not match.
bool IsInfoRequestUri(const std::string& Uri) {
    return Uri.size() == std::string(QXDB_INFO_URI).size() && StartsWithNoCase(Uri, QXDB_INFO_URI);
}

std::string BuildOptionsPlainFrame(TMultiOptions& Options) {
    TStringStream text;
    Options.SaveToStream(text);
    return BuildPlainFrame(text.DataString());
}

std::string WriteOptionsFrame(TMultiOptions& Options, int32_t Mode) {
    return EncodeFrame(BuildOptionsPlainFrame(Options), Mode);
}

// The mode is chosen from the plain frame's length, which includes the 18 header bytes: a text of
// 2030 bytes makes a frame of 2048 and reaches the compression threshold, one of 2029 does not.
std::string WriteAnswerFrame(TMultiOptions& Options, int32_t RequestMode) {
    std::string plain = BuildOptionsPlainFrame(Options);
    return EncodeFrame(plain, ChooseAnswerFrameMode(plain.size(), RequestMode));
}

std::string WriteRequestFrame(TMultiOptions& Options, bool CompressionOn,
                              const std::string& CompressionType) {
    std::string plain = BuildOptionsPlainFrame(Options);
    return EncodeFrame(plain, ChooseRequestFrameMode(plain.size(), CompressionOn, CompressionType));
}

// Caps the size only: the other limits keep their defaults, so ratio, lines and sections are
// unchecked.
TFrameReadResult ReadOptionsFrame(const char* Data, size_t Len, TMultiOptions& Options,
                                  size_t MaxSize) {
    TFrameLimits limits;
    limits.MaxSize = MaxSize;
    return ReadOptionsFrame(Data, Len, Options, limits);
}

namespace {

// Counts the text's lines and section headers as the multi-section reader
// will see them (CR, LF and CR LF end a line; the text ends at a NUL).
void CountLines(const std::string& Text, size_t& Lines, size_t& Sections) {
    Lines = Sections = 0;
    // Without a NUL, find returns npos and min picks the full size.
    const size_t n = std::min(Text.size(), Text.find('\0'));
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j < n && Text[j] != '\r' && Text[j] != '\n') ++j;
        if (j - i >= 2 && Text[i] == '[' && Text[j - 1] == ']') ++Sections;
        if (j > i) ++Lines;
        // CR and then LF are skipped in one step, so CR LF ends a single line. Each round consumes
        // text or a line end, so the loop always advances.
        if (j < n && Text[j] == '\r') ++j;
        if (j < n && Text[j] == '\n') ++j;
        i = j;
    }
}

}  // namespace

// On success the content is in Options and the result's Text is empty; on refusal Options is empty
// and the result says why.
TFrameReadResult ReadOptionsFrame(const char* Data, size_t Len, TMultiOptions& Options,
                                  const TFrameLimits& Limits) {
    // Cleared first, so a refused frame cannot leave the options of an earlier one behind.
    Options.Clear();
    TFrameReadResult r = ReadFrame(Data, Len, Limits);
    if (!r.Ok()) return r;
    // Checked before loading, so an oversized text is turned away without building its options.
    if (Limits.MaxLines != 0 || Limits.MaxSections != 0) {
        size_t lines = 0, sections = 0;
        CountLines(r.Text, lines, sections);
        if ((Limits.MaxLines != 0 && lines > Limits.MaxLines) ||
            (Limits.MaxSections != 0 && sections > Limits.MaxSections)) {
            r.Error = TFrameError::Lines;
            // Holds the line count even when the section cap was the one passed, held to INT32_MAX
            // to fit the field.
            r.Value = static_cast<int32_t>(std::min<size_t>(lines, INT32_MAX));
            r.Message = "Command frame refused: " + std::to_string(lines) + " lines in " +
                        std::to_string(sections) + " sections (limits " +
                        std::to_string(Limits.MaxLines) + " lines, " +
                        std::to_string(Limits.MaxSections) + " sections)";
            r.Text.clear();
            r.Text.shrink_to_fit();
            return r;
        }
    }
    TStringStream text(r.Text);
    Options.LoadFromStream(text);
    // The text has been loaded, so its memory is given up instead of travelling with the result.
    r.Text.clear();
    r.Text.shrink_to_fit();
    return r;
}

// Keeps the low 32 bits of the monotonic milliseconds, so the value turns negative after about
// 24.8 days and repeats after about 49.7. Compare two ticks by subtracting them as uint32_t, which
// stays right across the wrap.
int32_t GetProtocolTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

// Returns the answer's result code, or -1 when there is no General section, the session differs or
// the result is no integer. The session is checked first, so the result of another request's
// answer is never returned.
int32_t CheckCommandAnswer(TMultiOptions& Answer, int32_t SentSession, const TProtocolLog& Log) {
    TOptionsList* general = Answer.GetItemByID(SECTION_GENERAL);
    if (general == nullptr) return -1;
    bool sessionMatches = false;
    try {
        // The emptiness test comes first, so an answer without a session is a mismatch whatever
        // SentSession is.
        sessionMatches = !general->Items(KEY_COMMAND_SESSION).empty() &&
                         general->Ints(KEY_COMMAND_SESSION) == SentSession;
    } catch (const Exception&) {
        // A session that is no integer cannot be ours.
    }
    if (!sessionMatches) {
        // Log may be empty. Of the -1 cases, only this one writes a line.
        if (Log) Log("[Sync] CommandSession missmatch!");
        return -1;
    }
    try {
        return general->Ints(KEY_COMMAND_RESULT);
    } catch (const Exception&) {
        return -1;
    }
}
