// What both ends of the command protocol agree on: the request path, the
// keys and sections of a message, the command table, the status codes, the
// options-level frame writer and reader, and the client's session check.
// The byte layout of a frame is in unitCommandFrame.h; the client's HTTP
// exchange in unitCommandClient.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/unitCommandFrame.h"

class TMultiOptions;

// One log line (in the programs, WriteExceptionLog to the default log).
using TProtocolLog = std::function<void(const std::string& Text)>;

// The protocol version this code speaks; a request asking for more gets 1506.
inline constexpr int32_t QXDB_PROTOCOL_VERSION = 3;

// HTTP exchange.
inline constexpr const char* QXDB_MODULE_NAME = "QXDBIServer";
inline constexpr const char* QXDB_PATH_PREFIX = "/qxdb/";
inline constexpr const char* QXDB_REQUEST_URI = "/qxdb/?Module=QXDBIServer";
inline constexpr const char* QXDB_INFO_URI = "/qxdb/info.html?Module=QXDBIServer";
inline constexpr const char* QXDB_ANSWER_CONTENT_TYPE = "application/octet-stream";
inline constexpr int32_t QXDB_CLIENT_TIMEOUT_MS = 120000;
inline constexpr const char* QXDB_COMPRESSION_SETTING = "QXRemoteIntermediateServerCompressionType";

// Sections and keys of requests and answers (wire names, spelled as sent).
inline constexpr const char* SECTION_GENERAL = "General";
inline constexpr const char* KEY_COMMAND = "Command";
inline constexpr const char* KEY_COMMAND_SESSION = "CommandSession";
inline constexpr const char* KEY_MIN_SERV_VERSION = "MinServVersion";
inline constexpr const char* KEY_COMPANY_UIN = "Company_UIN";
inline constexpr const char* KEY_PRODUCT_UIN = "Product_UIN";
inline constexpr const char* KEY_COMMAND_RESULT = "CommandResult";
inline constexpr const char* KEY_MAIN_RECORD_REVISION = "MainRecordRevision";
inline constexpr const char* KEY_SECTIONS_TIME_STAMP = "SectionsTimeStamp";
inline constexpr const char* KEY_CLEAR_MAIN_RECORD =
    "ClearMainRecordBeforeProcessingServerSyncRecords";
inline constexpr const char* KEY_ROLLBACK_SYNC_RECORDS = "RollbackSyncRecords";
inline constexpr const char* KEY_DATA = "Data";
inline constexpr const char* KEY_ITEMS_COUNT = "ItemsCount";
inline constexpr const char* KEY_ITEM_DBID = "ItemDBID";
inline constexpr const char* KEY_GET_COMPANIES_CACHE_LIST = "GetCopmaniesChacheList";
inline constexpr const char* KEY_GET_PRODUCTS_CACHE_LIST = "GetProductsChacheList";
inline constexpr const char* KEY_ONLY_FOR_COMPANY_UIN = "OnlyForCompanyUIN";
inline constexpr const char* KEY_COMPANIES_ONLY_FOR_COMPANY =
    "GetCompaniesChacheListOnlyForSpecifiedCompany";
inline constexpr const char* KEY_ONLY_FOR_SITE_UIN = "OnlyForSiteUIN";
inline constexpr const char* KEY_ONLY_FOR_PRODUCT_UIN = "OnlyForProductUIN";
inline constexpr const char* KEY_FROM_TIME = "FromTime";
inline constexpr const char* KEY_TO_TIME = "ToTime";
inline constexpr const char* KEY_FILTER1 = "Filter1";
inline constexpr const char* KEY_FILTER2 = "Filter2";
inline constexpr const char* KEY_FIRST_ITEM = "FirstItem";
inline constexpr const char* KEY_INCLUDE_LOGS = "IncludeLogs";
inline constexpr const char* KEY_INCLUDE_DUMPS = "IncludeDumps";
inline constexpr const char* KEY_PLANNERS_ID = "PlannersID";
inline constexpr const char* SECTION_PRODUCT_DATA = "ProductData";
inline constexpr const char* SECTION_COMPANY_DATA = "CompanyData";
inline constexpr const char* SECTION_PRODUCTS_SHORT_DATA = "ProductsShortData";
inline constexpr const char* SECTION_COMPANIES_SHORT_DATA = "CompaniesShortData";
inline constexpr const char* SECTION_AP_RESULTS = "AP_Results";
inline constexpr const char* SECTION_PREFIX_DUMP = "ASR_";  // + n from 0
inline constexpr const char* SECTION_PREFIX_TASK = "Task_";
inline constexpr const char* SECTION_PREFIX_FILE = "File_";  // + n from 1

// Command numbers.
enum TProtocolCommandNumber : int32_t {
    cmdPropertiesIO = 9,
    cmdSyncAndSaveProduct = 10,
    cmdLoadProduct = 11,
    cmdGetProductOptions = 12,
    cmdSetProductOptions = 13,
    cmdIsProductExistsInDB = 14,
    cmdDeleteProductFromDB = 15,
    cmdAddProductToDB = 16,
    cmdChangeProductUIN = 17,
    cmdSyncAndSaveCompany = 20,
    cmdLoadCompany = 21,
    cmdGetCompanyOptions = 22,
    cmdSetCompanyOptions = 23,
    cmdIsCompanyExistsInDB = 24,
    cmdDeleteCompanyFromDB = 25,
    cmdAddCompanyToDB = 26,
    cmdCreateMainDatabase = 28,
    cmdGetCompaniesAndProductsCacheList = 40,
    cmdASGetDump = 90,
    cmdGetFilesFromServer = 98,
    cmdSendFilesToServer = 99,
    cmdAPLoadResults = 200,
    cmdAPDeleteResults = 201,
    cmdAPLoadResultsByPlannersID = 202,
    cmdAPLoadResultsByProductUIN = 203,
};

enum class TCommandSender { Nobody, Desktop, OtherPrograms };

struct TProtocolCommandInfo {
    int32_t Number;
    const char* Name;  // as the statistics line and the server's log show it
    TCommandSender SentBy;
    const char* DataSection;  // the section that carries the command's data, or nullptr
    bool Handled;             // false: a reserved number the server answers with 1502
};

// The command table, in number order.
extern const TProtocolCommandInfo ProtocolCommands[];
extern const size_t ProtocolCommandCount;

// The entry of a number, nullptr for a number outside the table.
const TProtocolCommandInfo* FindProtocolCommand(int32_t Number);
// The command's name, or the number in decimal when it has none.
std::string GetProtocolCommandName(int32_t Number);
// True for a command that may change stored data when it succeeds: its
// answer must reach the client, whatever else is short.
bool ProtocolCommandChangesData(int32_t Number);

class TOptionsList;
// The first key of a request's "General" section that the server reads as a
// whole number ("Command", "MinServVersion", the revision and stamp of a
// sync, a page's first item and count) whose value is neither empty (read
// as -1) nor a number that fits 32 bits; nullptr when every one is
// readable. A request that names one is malformed.
const char* MalformedGeneralNumber(const TOptionsList& General);

// Status codes of the exchange (the HTTP status line carries them).
inline constexpr int32_t QXDB_STATUS_OK = 200;
inline constexpr int32_t QXDB_STATUS_NOT_FOUND = 404;
inline constexpr int32_t QXDB_STATUS_COMMAND_FAILED = 1501;
inline constexpr int32_t QXDB_STATUS_UNKNOWN_COMMAND = 1502;
inline constexpr int32_t QXDB_STATUS_NO_GENERAL = 1503;
inline constexpr int32_t QXDB_STATUS_BAD_LOGIN = 1504;
inline constexpr int32_t QXDB_STATUS_NO_FREE_SLOT = 1505;
inline constexpr int32_t QXDB_STATUS_VERSION = 1506;
inline constexpr int32_t QXDB_STATUS_BASE_CHECK = 600;
inline constexpr int32_t QXDB_STATUS_MODULE_EXCEPTION = 601;

struct TProtocolStatusInfo {
    int32_t Code;
    const char* Meaning;
};
extern const TProtocolStatusInfo ProtocolStatuses[];
extern const size_t ProtocolStatusCount;
// The meaning of a status of the table; empty for any other code (a
// command's own result passed through as the status).
std::string GetProtocolStatusText(int32_t Code);

// A value the server would not store because it is longer than the column
// that keeps it. The command still fails with its usual status (so any
// client sees a failure); two answer headers add which value and its limit,
// so a client can tell the user what to shorten.
struct TValueRefusal {
    std::string Field;  // the profile key (or field name) of the value
    int64_t Limit = 0;  // the most bytes the column holds (as stored, escaped)
    bool Empty() const { return Field.empty(); }
};
inline constexpr const char* QXDB_REFUSED_FIELD_HEADER = "X-Refused-Field";
inline constexpr const char* QXDB_REFUSED_LIMIT_HEADER = "X-Refused-Limit";
// The two header lines ("Name: value") of a refusal; the field is sent with
// bytes below 32 and above 126 as "%XX", so no header can be forged.
std::vector<std::string> ValueRefusalHeaders(const TValueRefusal& Refusal);
// A refusal from answer header lines ("Name: value"); empty when there is
// none or it is malformed.
TValueRefusal ParseValueRefusal(const std::vector<std::string>& HeaderLines);
// What a user is told of a refusal.
std::string ValueRefusalText(const TValueRefusal& Refusal);
// The refusal of the last command a client of this process sent (the
// client sets it with every answer); taking it empties it.
void SetLastValueRefusal(const TValueRefusal& Refusal);
TValueRefusal TakeLastValueRefusal();

// Why a command failed, for the user, where the server knows it in words
// (a database file it cannot make, named): the header line, its text from
// answer header lines (empty when there is none), and the last one a client
// of this process received (set with every answer; taking it empties it).
inline constexpr const char* QXDB_FAILURE_REASON_HEADER = "X-Failure-Reason";
std::string FailureReasonHeader(const std::string& Reason);
std::string ParseFailureReason(const std::vector<std::string>& HeaderLines);
void SetLastFailureReason(const std::string& Reason);
std::string TakeLastFailureReason();

// The busy answer: the server refused the command for want of capacity
// before running it (status 503, its reason in the status line), so the
// same request may be sent again, after the wait its Retry-After asks for.
// A client sends one command at most QXDB_BUSY_SENDS times; each wait is
// Retry-After (seconds or an HTTP date) within 0 to QXDB_BUSY_MAX_WAIT_MS,
// or QXDB_BUSY_DEFAULT_WAIT_MS when the answer has none it can read.
inline constexpr int32_t QXDB_STATUS_BUSY = 503;
inline constexpr int32_t QXDB_BUSY_SENDS = 4;
inline constexpr int64_t QXDB_BUSY_DEFAULT_WAIT_MS = 5000;
inline constexpr int64_t QXDB_BUSY_MAX_WAIT_MS = 10000;
// The wait a busy answer's header lines ("Name: value") ask for, an HTTP
// date measured from NowDays (days since 1899-12-30, UTC).
int64_t BusyRetryWaitMs(const std::vector<std::string>& HeaderLines, double NowDays);
// The reason of the command that was last refused busy after all its sends
// (a client sets it then; a command that fails otherwise empties it, one
// that succeeds leaves it for the question about the failure before it);
// taking it empties it.
void SetLastBusyReason(const std::string& Reason);
std::string TakeLastBusyReason();

// True when Uri begins with "/qxdb/" (compared without regard to case).
bool IsCommandRequestPath(const std::string& Uri);
// True when Uri is exactly the status page's path and query (without case).
bool IsInfoRequestUri(const std::string& Uri);

// The plain frame of Options' text stream and the body for Mode.
std::string BuildOptionsPlainFrame(TMultiOptions& Options);
std::string WriteOptionsFrame(TMultiOptions& Options, int32_t Mode);
// The server's answer body: plain under 2048 bytes, else compressed in the
// request's mode (bzip2 for a plain request).
std::string WriteAnswerFrame(TMultiOptions& Options, int32_t RequestMode);
// The client's request body by its compression switch and setting.
std::string WriteRequestFrame(TMultiOptions& Options, bool CompressionOn,
                              const std::string& CompressionType);
// Reads a frame body into Options (cleared first). On a refused frame
// Options stays empty and the result says why.
TFrameReadResult ReadOptionsFrame(const char* Data, size_t Len, TMultiOptions& Options,
                                  size_t MaxSize = DEFAULT_MAX_FRAME_SIZE);
// The same under a peer's limits: a text of more lines or sections than
// Limits allows is refused (TFrameError::Lines) before any line is stored.
TFrameReadResult ReadOptionsFrame(const char* Data, size_t Len, TMultiOptions& Options,
                                  const TFrameLimits& Limits);

// The 32-bit millisecond tick count the client sends as "CommandSession";
// wraps after about 49.7 days and reads negative after about 24.8.
int32_t GetProtocolTickCount();

// The client's check of an answer: "General" must exist and its
// "CommandSession" equal SentSession; then "CommandResult" is the result
// (absent: -1). A missing or differing session is -1, logged as the client
// logs it.
int32_t CheckCommandAnswer(TMultiOptions& Answer, int32_t SentSession, const TProtocolLog& Log);
