/*
 * Connects to a Firebird database through the engine's object interface and runs transactions and
 * SQL statements on it, with values carried as strings, integers or doubles. An attachment must be
 * open and a transaction active before a query can prepare. A query's text is rewritten to
 * positional parameters, its statement borrowed from a cache in the database object, its values
 * packed into an input message, and result rows unpacked into fields. The database keeps sets of
 * its queries and transactions, so closing it can end their work first. Engine errors are gathered
 * in a status object and raised as EFIBError.
 */
#include "platform/db/FIBDatabase.h"

#include <cerrno>
#include "platform/rtl/SysUtils.h"

#include "platform/db/FIBEngine.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

using namespace Firebird;

namespace {

// Days between the engine's date origin (1858-11-17) and TDateTime's
// (1899-12-30).
constexpr int kDateOffset = 15018;
// The engine counts the time of day in units of 1/10000 second, so a full day is 86400 * 10000 =
// 864000000 units.
constexpr double kTimeUnitsPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;
// Longest text in bytes that DescribeParam lets into a message. It also keeps the 16-bit length
// that WriteParam stores from overflowing.
constexpr unsigned kMaxVarchar = 32765;
// Size of one BLOB read or write. Longer data goes through in several pieces.
constexpr unsigned kBlobSegment = 32768;

std::string Trim(const std::string& S) {
    const auto b = S.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = S.find_last_not_of(" \t\r\n");
    return S.substr(b, e - b + 1);
}

// Whether the system said the file is not there (ENOENT, by number or, from
// a server, as its text): a file that was removed, which a delete of what
// it held need not find.
bool IsMissingFile(const ISC_STATUS* V) {
    // A status vector is a run of (kind, value) pairs closed by isc_arg_end. A null vector skips
    // the loop and gives false.
    for (const ISC_STATUS* p = V; p && *p != isc_arg_end;) {
        const ISC_STATUS kind = *p++;
        const ISC_STATUS value = *p++;
        if (kind == isc_arg_unix && value == ENOENT) return true;
        // isc_arg_cstring takes three slots: kind, length and text pointer. Without this extra
        // step the text pointer would be read as the next kind and all later pairs would be out of
        // step.
        if (kind == isc_arg_cstring) {
            ++p;
        } else if (kind == isc_arg_string || kind == isc_arg_interpreted) {
            // For these kinds the value slot holds a pointer to the text, not a number.
            const char* text = reinterpret_cast<const char*>(value);
            if (text && std::strcmp(text, std::strerror(ENOENT)) == 0) return true;
        }
    }
    return false;
}

// Whether a failure can only repeat when tried again: a missing or
// forbidden file (the system's error number, which a Firebird server passes
// on as well), a file that is no database of this engine, a file name the
// engine cannot convert to its character set, a refused login.
bool IsFinalFailure(const ISC_STATUS* V) {
    // Walks the same pairs as IsMissingFile, but any single match is enough, wherever it stands in
    // the vector. The deciding system error often follows a general engine code, so looking at the
    // first entry alone would miss it.
    for (const ISC_STATUS* p = V; p && *p != isc_arg_end;) {
        const ISC_STATUS kind = *p++;
        const ISC_STATUS value = *p++;
        switch (kind) {
            case isc_arg_gds:
                switch (value) {
                    case isc_bad_conn_str:
                    case isc_transliteration_failed:
                    case isc_bad_db_format:
                    case isc_wrong_ods:
                    case isc_login:
                    case isc_no_priv:
                    case isc_bad_dpb_content:
                    case isc_bad_dpb_form:
                        return true;
                    default:
                        break;
                }
                break;
            case isc_arg_unix:
                switch (value) {
                    case ENOENT:
                    case ENOTDIR:
                    case EACCES:
                    case EPERM:
                    case EISDIR:
                    case ENAMETOOLONG:
                    case ELOOP:
                    case EILSEQ:
                        return true;
                    default:
                        break;
                }
                break;
            case isc_arg_cstring:
                ++p;  // length, then the text
                break;
            case isc_arg_string:
            case isc_arg_interpreted: {
                // A server may pass the system's error on as its text only.
                const char* text = reinterpret_cast<const char*>(value);
                for (int code : {ENOENT, ENOTDIR, EACCES, EPERM, EISDIR, ENAMETOOLONG, ELOOP})
                    if (text && std::strcmp(text, std::strerror(code)) == 0) return true;
                break;
            }
            default:
                break;
        }
    }
    return false;
}

// One status object per call sequence; errors become EFIBError.
class TStatus {
public:
    // The status comes from the engine's master interface and belongs to this object until the
    // destructor disposes of it. Copying is barred because two owners would dispose of it twice.
    TStatus() : FStatus(FIBMaster()->getStatus()) {}
    ~TStatus() { FStatus.dispose(); }
    TStatus(const TStatus&) = delete;
    TStatus& operator=(const TStatus&) = delete;

    // Lets a call take "&st" directly as its status argument. The wrapper records errors and does
    // not throw, so a caller has to look at Check or Failed itself.
    CheckStatusWrapper* operator&() { return &FStatus; }
    bool Failed() const { return (FStatus.getState() & IStatus::STATE_ERRORS) != 0; }
    void Check() {
        if (Failed()) Raise();
    }
    // The error as a value; the status is cleared.
    TFIBOpenFailure Describe() {
        char text[2048];
        FIBUtil()->formatStatus(text, sizeof(text), &FStatus);
        // The vector belongs to the status, so all codes are taken from it before init() clears it
        // below.
        const ISC_STATUS* errors = FStatus.getErrors();
        TFIBOpenFailure f;
        f.Message = text;
        f.SQLCode = int(isc_sqlcode(errors));
        // Only a leading engine code is reported. If the vector starts with another kind, GDSCode
        // is 0 and IsLockConflict will answer false.
        f.GDSCode = errors[0] == isc_arg_gds ? errors[1] : 0;
        f.Final = IsFinalFailure(errors);
        f.Missing = IsMissingFile(errors);
        FStatus.init();
        return f;
    }
    // Goes through Describe, so the status is already cleared when the exception leaves and the
    // final flag travels with the error.
    [[noreturn]] void Raise() {
        const TFIBOpenFailure f = Describe();
        EFIBError e(f.Message, f.SQLCode, f.GDSCode);
        e.SetFinal(f.Final);
        throw e;
    }
    void Reset() { FStatus.init(); }

private:
    CheckStatusWrapper FStatus;
};

// Splits a day number into the engine's date and time-of-day units. For example 25569.75 gives
// date 25569 + 15018 = 40587 and time 0.75 * 864000000 = 648000000, which is 18:00. FromTimestamp
// is the reverse.
ISC_TIMESTAMP ToTimestamp(double V) {
    // Rounding down, not toward zero, keeps the time part from being negative for dates before the
    // origin.
    double day = std::floor(V);
    double units = std::round((V - day) * kTimeUnitsPerDay);
    // A time within half a unit of midnight rounds up to a whole day, which is no valid time of
    // day. It becomes 0 on the next day instead.
    if (units >= kTimeUnitsPerDay) {
        units -= kTimeUnitsPerDay;
        day += 1;
    }
    ISC_TIMESTAMP ts;
    ts.timestamp_date = ISC_DATE(day + kDateOffset);
    ts.timestamp_time = ISC_TIME(units);
    return ts;
}

// A value of the row buffer: the engine aligns them, the copy keeps the
// read well-defined whatever the buffer's own alignment.
template <class T>
T Unaligned(const unsigned char* Data) {
    T v;
    std::memcpy(&v, Data, sizeof(v));
    return v;
}

// Returns whole days since TDateTime's origin plus the fraction of the day. A pure date is passed
// with Time 0.
double FromTimestamp(ISC_DATE Date, ISC_TIME Time) {
    return double(Date - kDateOffset) + double(Time) / kTimeUnitsPerDay;
}

// A text of one TPB item name, with or without the "isc_tpb_" prefix.
bool TpbTag(const std::string& Item, unsigned char& Tag) {
    static const struct {
        const char* Name;
        unsigned char Tag;
    } kItems[] = {
        {"consistency", isc_tpb_consistency},
        {"concurrency", isc_tpb_concurrency},
        {"read_committed", isc_tpb_read_committed},
        {"rec_version", isc_tpb_rec_version},
        {"no_rec_version", isc_tpb_no_rec_version},
        {"wait", isc_tpb_wait},
        {"nowait", isc_tpb_nowait},
        {"read", isc_tpb_read},
        {"write", isc_tpb_write},
        {"autocommit", isc_tpb_autocommit},
        {"no_auto_undo", isc_tpb_no_auto_undo},
    };
    // Matching ignores case and outer blanks, so " ISC_TPB_NoWait " and "nowait" find the same
    // entry. On false, Tag is left as it was.
    std::string name = LowerCase(Trim(Item));
    if (name.rfind("isc_tpb_", 0) == 0) name.erase(0, 8);
    for (const auto& it : kItems)
        if (name == it.Name) {
            Tag = it.Tag;
            return true;
        }
    return false;
}

// Removes white space and statement terminators at the end of a text; the
// engine's statement parser does not take a trailing ';'.
std::string StripTerminator(std::string S) {
    // Takes off any mix of blanks and semicolons, so "select 1; ;\n" becomes "select 1". A text of
    // nothing else becomes empty, which Prepare refuses.
    while (!S.empty() && (std::isspace(static_cast<unsigned char>(S.back())) || S.back() == ';'))
        S.pop_back();
    return S;
}

// The cast to unsigned char matters: passing a negative char to the character functions is
// undefined, and bytes of UTF-8 text are negative where char is signed.
bool IsIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

// Digits and '$' may follow the first character, so a parameter name such as ?A$1 is taken whole.
bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// The first keyword(s) of a statement, upper case, comments skipped.
std::string LeadingWords(const std::string& Text, int Count) {
    std::string out;
    size_t i = 0;
    while (Count > 0 && i < Text.size()) {
        if (std::isspace(static_cast<unsigned char>(Text[i]))) {
            ++i;
        } else if (Text.compare(i, 2, "--") == 0) {
            // An unclosed comment sets i to npos, which is not below the size, so the loop ends
            // there.
            i = Text.find('\n', i);
        } else if (Text.compare(i, 2, "/*") == 0) {
            const auto e = Text.find("*/", i + 2);
            i = e == std::string::npos ? e : e + 2;
        } else {
            size_t j = i;
            while (j < Text.size() && std::isalpha(static_cast<unsigned char>(Text[j]))) ++j;
            // A character that starts no word, such as '(' or a digit, ends the search with the
            // words found so far. Without this exit i would never advance.
            if (j == i) break;
            out += (out.empty() ? "" : " ") + UpperCase(Text.substr(i, j - i));
            i = j;
            --Count;
        }
    }
    return out;
}

// Schema statements carry PSQL ":variables" that are not parameters.
bool IsDDL(const std::string& Text) {
    // Decides two things for a statement: SetSQL leaves its text untranslated, and Prepare does
    // not keep it in the cache.
    const std::string word = LeadingWords(Text, 1);
    for (const char* kw :
         {"CREATE", "ALTER", "RECREATE", "DROP", "DECLARE", "COMMENT", "GRANT", "REVOKE"})
        if (word == kw) return true;
    return false;
}

// A failed BLOB call: the handle is given back before the error is raised.
void ReleaseOnFailure(TStatus& St, IBlob* Blob) {
    // Releasing must come before Raise, since Raise does not return. On success the handle is left
    // alone: WriteBlob still needs it between segments, and after a good close the engine has
    // freed it.
    if (!St.Failed()) return;
    Blob->release();
    St.Raise();
}

// Reads a whole BLOB into a byte string.
std::string ReadBlob(IAttachment* Att, ITransaction* Tra, ISC_QUAD Id) {
    TStatus st;
    IBlob* blob = Att->openBlob(&st, Tra, &Id, 0, nullptr);
    st.Check();
    std::string out;
    std::vector<char> buf(kBlobSegment);
    for (;;) {
        unsigned got = 0;
        const int rc = blob->getSegment(&st, unsigned(buf.size()), buf.data(), &got);
        // RESULT_SEGMENT means the buffer was too small for the segment and the rest comes with
        // the next call. A 40000-byte segment arrives as 32768 bytes with RESULT_SEGMENT, then
        // 7232 bytes with RESULT_OK, and both parts are appended.
        if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT) {
            out.append(buf.data(), got);
            continue;
        }
        if (rc == IStatus::RESULT_NO_DATA) break;
        blob->release();
        st.Raise();
    }
    // A successful close also frees the interface, so release() is called only when close failed.
    blob->close(&st);
    ReleaseOnFailure(st, blob);
    return out;
}

// Stores the bytes as a new BLOB and returns its id, which the caller puts in the row in place of
// the data. It has to run in the transaction that then uses the id.
ISC_QUAD WriteBlob(IAttachment* Att, ITransaction* Tra, const std::string& Data) {
    TStatus st;
    ISC_QUAD id{};
    IBlob* blob = Att->createBlob(&st, Tra, &id, 0, nullptr);
    st.Check();
    // Data of 70000 bytes goes out as 32768, 32768 and 4464. Empty data writes no segment and
    // leaves an empty BLOB, which is not the same as NULL.
    for (size_t pos = 0; pos < Data.size(); pos += kBlobSegment) {
        const unsigned n = unsigned(std::min<size_t>(kBlobSegment, Data.size() - pos));
        blob->putSegment(&st, n, Data.data() + pos);
        ReleaseOnFailure(st, blob);
    }
    blob->close(&st);
    ReleaseOnFailure(st, blob);
    return id;
}

}  // namespace

// ---------------------------------------------------------------------------

EFIBError::EFIBError(const std::string& Msg, int SQLCode, intptr_t GDSCode)
    : Exception(Msg), FSQLCode(SQLCode), FGDSCode(GDSCode) {}

// Duplicate key errors count here together with deadlocks and lock timeouts, so true does not
// prove that waiting and trying again will succeed.
bool EFIBError::IsLockConflict() const {
    switch (FGDSCode) {
        case isc_deadlock:
        case isc_lock_conflict:
        case isc_update_conflict:
        case isc_lock_timeout:
        case isc_unique_key_violation:
        case isc_no_dup:
            return true;
        default:
            return false;
    }
}

// Gives the value as text whatever its kind; NULL becomes an empty string. The date test has to
// come before the plain double test, because a date is stored as a double too and would otherwise
// print as a day number.
std::string TFIBValue::AsString() const {
    if (auto* s = std::get_if<std::string>(&FValue)) return *s;
    if (auto* d = std::get_if<double>(&FValue); d && FIsDateTime) {
        // The engine's own text form, which it also reads back.
        const ISC_TIMESTAMP ts = ToTimestamp(*d);
        // sys_days counts from 1970-01-01, which is day 40587 of the engine's calendar, so the
        // difference moves from one origin to the other. The value 25569.75 prints as "1970-01-01
        // 18:00:00".
        const std::chrono::sys_days day{std::chrono::days{int64_t(ts.timestamp_date) - 40587}};
        const std::chrono::year_month_day ymd{day};
        // Integer division drops the fraction of a second, so text form is coarser than the stored
        // value.
        const unsigned secs = ts.timestamp_time / ISC_TIME_SECONDS_PRECISION;
        char buf[40];
        std::snprintf(buf, sizeof(buf), "%04d-%02u-%02u %02u:%02u:%02u", int(ymd.year()),
                      unsigned(ymd.month()), unsigned(ymd.day()), secs / 3600, secs / 60 % 60,
                      secs % 60);
        return buf;
    }
    if (auto* i = std::get_if<int64_t>(&FValue)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&FValue)) return PlainFloatText(*d);
    return {};
}

// Doubles round to the nearest integer with halves away from zero, so 2.5 gives 3 and -2.5 gives
// -3. Text must parse as a decimal integer once trimmed, otherwise this throws. NULL gives 0, so
// callers who must tell the two apart have to test for NULL first.
int64_t TFIBValue::AsInt64() const {
    if (auto* i = std::get_if<int64_t>(&FValue)) return *i;
    if (auto* d = std::get_if<double>(&FValue)) return int64_t(std::llround(*d));
    if (auto* s = std::get_if<std::string>(&FValue)) {
        int64_t v = 0;
        if (!TryParseDecimal(Trim(*s), v))
            throw EFIBError("'" + *s + "' is not a valid integer value");
        return v;
    }
    return 0;
}

// Converts through AsInt64 and then checks the range, so 2147483648 raises an error and does not
// wrap to a negative number.
int32_t TFIBValue::AsInteger() const {
    const int64_t v = AsInt64();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw EFIBError("Integer value out of range: " + std::to_string(v));
    return int32_t(v);
}

// Works as AsInt64 does: NULL gives 0 and text that is no number throws. A date gives its day
// number, which is what WriteParam relies on for timestamps.
double TFIBValue::AsDouble() const {
    if (auto* d = std::get_if<double>(&FValue)) return *d;
    if (auto* i = std::get_if<int64_t>(&FValue)) return double(*i);
    if (auto* s = std::get_if<std::string>(&FValue)) {
        double v = 0;
        if (!TryParsePlainFloat(Trim(*s), v))
            throw EFIBError("'" + *s + "' is not a valid floating point value");
        return v;
    }
    return 0;
}

// ---------------------------------------------------------------------------

std::string FIBTranslateParams(const std::string& Text, std::vector<std::string>& Names,
                               bool ColonNames) {
    // Names receives one entry for each '?' written to the result, in order and with repeats;
    // unnamed ones are empty strings. With ColonNames, "A = ?id and B = :id or C = ?" becomes "A =
    // ? and B = ? or C = ?" with Names {"ID", "ID", ""}. Quoted text and comments are copied
    // untouched, so a '?' inside them is no parameter.
    Names.clear();
    std::string out;
    out.reserve(Text.size());
    const size_t n = Text.size();
    size_t i = 0;
    while (i < n) {
        const char c = Text[i];
        if (c == '\'' || c == '"') {
            // Quoted text or identifier; a doubled quote stays inside.
            size_t j = i + 1;
            while (j < n) {
                if (Text[j] == c) {
                    // In 'it''s ?' the doubled quote is stepped over as a pair. Taking its first
                    // half as the end would be harmless only by luck of the second half opening a
                    // new quoted run.
                    if (j + 1 < n && Text[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // With a missing closing quote j equals n, and the limit keeps the copy inside the
            // text. The engine is left to report the error.
            const size_t end = std::min(j + 1, n);
            out.append(Text, i, end - i);
            i = end;
        } else if (c == '-' && i + 1 < n && Text[i + 1] == '-') {
            const size_t e = Text.find('\n', i);
            // The line break is not part of the copied piece; the next round copies it as an
            // ordinary character, so the comment still ends where it did.
            const size_t end = e == std::string::npos ? n : e;
            out.append(Text, i, end - i);
            i = end;
        } else if (c == '/' && i + 1 < n && Text[i + 1] == '*') {
            const size_t e = Text.find("*/", i + 2);
            const size_t end = e == std::string::npos ? n : e + 2;
            out.append(Text, i, end - i);
            i = end;
        } else if ((c == '?' || (c == ':' && ColonNames)) && i + 1 < n &&
                   IsIdentStart(Text[i + 1])) {
            size_t j = i + 1;
            while (j < n && IsIdentChar(Text[j])) ++j;
            // Upper case makes ?id and ?ID the same name when SetSQL looks for repeats.
            Names.push_back(UpperCase(Text.substr(i + 1, j - i - 1)));
            out.push_back('?');
            i = j;
        } else if (c == '?') {
            Names.emplace_back();
            out.push_back('?');
            ++i;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

// Accepts only unquoted names of at most 63 characters that start with a letter, such as RDB$X.
// Gen_Id depends on this before it puts a name into SQL text: blanks, quotes, semicolons and
// brackets are all refused.
bool FIBIsIdentifier(const std::string& Name) {
    if (Name.empty() || Name.size() > 63 || !std::isalpha(static_cast<unsigned char>(Name[0])))
        return false;
    return std::all_of(Name.begin(), Name.end(), IsIdentChar);
}

// ---------------------------------------------------------------------------
// TFIBDatabase

// A prepared statement with what every execution needs of its metadata.
struct TFIBDatabase::TStatementEntry {
    // The key for reuse in AcquireStatement, compared character by character after the terminator
    // is stripped. Texts that differ in case or spacing are prepared separately.
    std::string Text;
    // The entry owns these three interfaces. Queries only borrow them, so an entry may not be
    // destroyed while a query still points at it; InUse guards that.
    IStatement* Statement = nullptr;
    IMessageMetadata* In = nullptr;
    IMessageMetadata* Out = nullptr;
    unsigned Type = 0;
    unsigned InCount = 0;
    unsigned OutLength = 0;
    // Empty fields with name and type, copied into each query that borrows the statement. The
    // values live in the query's copy.
    std::vector<TFIBField> Fields;
    // Set while one query holds the entry. A second query with the same text gets a statement of
    // its own, since the two could have different cursors open.
    bool InUse = false;
    // False for schema statements, which are destroyed on release and never handed out again.
    bool Keep = false;

    // Also runs for an entry only half filled when preparing failed, hence the null tests. A
    // successful free() gives up the interface itself.
    ~TStatementEntry() {
        if (In) In->release();
        if (Out) Out->release();
        if (Statement) {
            TStatus st;
            Statement->free(&st);
            if (st.Failed()) Statement->release();  // the attachment is gone already
        }
    }
};

TFIBDatabase::TFIBDatabase() = default;

// Queries and transactions may outlive the database object. Clearing their back pointers stops
// their own destructors from reaching into sets that no longer exist.
TFIBDatabase::~TFIBDatabase() {
    try {
        Close();
    } catch (...) {
        // a destructor reports nothing; the attachment is released below
    }
    for (auto* t : FTransactions) t->FDatabase = nullptr;
    for (auto* q : FQueries) q->FDatabase = nullptr;
}

// Asks the server with a ping and does not just look at the pointer. A failed ping leaves
// FAttachment set, so Close is still needed before opening again.
bool TFIBDatabase::TestConnected() const {
    if (!FAttachment) return false;
    TStatus st;
    FAttachment->ping(&st);
    return !st.Failed();
}

bool TFIBDatabase::IsRemote() const {
    return FIBIsRemotePath(FDBName);
}

// Turns the text lines of FDBParams into the engine's binary parameter block. Each line is either
// "key=value" or "key value"; the key may carry "isc_dpb_" and any case. A key outside the list
// throws, so a misspelt parameter cannot go unnoticed.
std::string TFIBDatabase::BuildConnectionDPB(bool Create) {
    TStatus st;
    IXpbBuilder* dpb = FIBUtil()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    st.Check();
    // The builder is freed on every way out, including the throws for an unknown key or a failed
    // insert.
    struct Releaser {
        IXpbBuilder* B;
        ~Releaser() { B->dispose(); }
    } releaser{dpb};

    auto unquote = [](std::string v) {
        v = Trim(v);
        // The length test keeps a value that is a single quote character from being treated as a
        // quoted pair.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    };
    for (const auto& rawLine : FDBParams) {
        const std::string line = Trim(rawLine);
        if (line.empty()) continue;
        std::string key, value;
        const auto eq = line.find('=');
        if (eq != std::string::npos) {
            key = LowerCase(Trim(line.substr(0, eq)));
            // The text after '=' is taken as it stands, quotes included, while the blank-separated
            // form below removes one pair of quotes. So password="x" passes the quotes on, but
            // password "x" passes x.
            value = line.substr(eq + 1);
        } else {
            const auto sp = line.find_first_of(" \t");
            key = LowerCase(line.substr(0, sp));
            value = sp == std::string::npos ? std::string() : unquote(line.substr(sp + 1));
        }
        if (key.rfind("isc_dpb_", 0) == 0) key.erase(0, 8);
        if (key == "user_name" || key == "user")
            dpb->insertString(&st, isc_dpb_user_name, value.c_str());
        else if (key == "password")
            dpb->insertString(&st, isc_dpb_password, value.c_str());
        else if (key == "lc_ctype")
            dpb->insertString(&st, isc_dpb_lc_ctype, value.c_str());
        else if (key == "sql_role_name")
            dpb->insertString(&st, isc_dpb_sql_role_name, value.c_str());
        else
            throw EFIBError("Unknown database parameter: " + key);
        st.Check();
    }
    // Tells the engine that the file name is UTF-8, which goes together with TUtf8FileNames in
    // Attach.
    dpb->insertTag(&st, isc_dpb_utf8_filename);
    dpb->insertInt(&st, isc_dpb_sql_dialect, FSQLDialect);
    // On creation the dialect is also stored in the new database; the entry above concerns only
    // this connection.
    if (Create) dpb->insertInt(&st, isc_dpb_set_db_sql_dialect, FSQLDialect);
    // A local path always goes to the in-process engine, never to a server
    // that happens to run on this machine.
    if (!IsRemote()) dpb->insertString(&st, isc_dpb_config, "Providers=Engine12");
    st.Check();
    const unsigned len = dpb->getBufferLength(&st);
    const unsigned char* buf = dpb->getBuffer(&st);
    st.Check();
    // The buffer belongs to the builder, which is disposed of on return, so the bytes are copied
    // out. The length is given because the block is binary and may hold zero bytes.
    return std::string(reinterpret_cast<const char*>(buf), len);
}

namespace {

// The engine converts a database's file name between UTF-8 and the
// character set of the LC_CTYPE in force when it first meets one, and keeps
// that choice for the life of the process. Under "C" (a program that never
// set a locale, or a user's LC_ALL=C) that is ASCII, and no file below
// /home/jürgen could be made or opened. So the calls that hand the engine a
// file name run with a UTF-8 LC_CTYPE on their own thread only (the rest of
// the process keeps its locale), and the name goes as UTF-8: the bytes of
// a Linux path, which hold UTF-8 wherever a name has letters beyond ASCII.
class TUtf8FileNames {
public:
    // uselocale returns the thread's former locale, which the destructor puts back. If the system
    // has none of the UTF-8 locales, FOld stays null and neither end changes anything.
    TUtf8FileNames() : FOld(Utf8() ? ::uselocale(Utf8()) : locale_t(nullptr)) {}
    ~TUtf8FileNames() {
        if (FOld) ::uselocale(FOld);
    }
    TUtf8FileNames(const TUtf8FileNames&) = delete;
    TUtf8FileNames& operator=(const TUtf8FileNames&) = delete;

private:
    // Made once and kept: every thread that opens a database uses it.
    static locale_t Utf8() {
        // A local static is initialised once even when several threads arrive together. The locale
        // is never freed, since a thread may be running under it at any time.
        static const locale_t utf8 = [] {
            for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"})
                if (const locale_t l = ::newlocale(LC_CTYPE_MASK, name, locale_t(nullptr)))
                    return l;
            return locale_t(nullptr);
        }();
        return utf8;
    }
    locale_t FOld;
};

}  // namespace

// Shared by Open, TryOpen and CreateDatabase. With Failure null, problems are thrown; otherwise a
// bad local path or an engine refusal is stored there and false returned. A database already open,
// an empty name and bad parameters throw in both cases.
bool TFIBDatabase::Attach(bool Create, TFIBOpenFailure* Failure) {
    if (FAttachment) throw EFIBError("Database already open");
    if (FDBName.empty()) throw EFIBError("Database name is empty");
    if (!IsRemote()) {
        // A name the engine would take for a server's, or could not convert,
        // fails at once and for good with the reason, never as a database
        // that is unavailable for a while.
        if (std::string why = FIBLocalPathProblem(FDBName); !why.empty()) {
            TFIBOpenFailure f;
            f.Message = FDBName + ": " + why;
            f.Final = true;
            if (!Failure) {
                EFIBError e(f.Message);
                e.SetFinal(true);
                throw e;
            }
            *Failure = std::move(f);
            return false;
        }
    }
    const std::string dpb = BuildConnectionDPB(Create);
    // Lives to the end of the method, so the file name is converted under the UTF-8 locale during
    // the attach call. It restores the thread's locale on return or throw.
    TUtf8FileNames utf8;
    TStatus st;
    IProvider* provider = FIBMaster()->getDispatcher();
    const auto* buf = reinterpret_cast<const unsigned char*>(dpb.data());
    IAttachment* att =
        Create ? provider->createDatabase(&st, FDBName.c_str(), unsigned(dpb.size()), buf)
               : provider->attachDatabase(&st, FDBName.c_str(), unsigned(dpb.size()), buf);
    // The dispatcher was only needed for this call and is released before the error test, so the
    // failure path gives it back too.
    provider->release();
    if (st.Failed()) {
        TFIBOpenFailure f = st.Describe();
        // The engine's text names the file for some failures only; the
        // caller's log must say which database it was in every case.
        if (f.Message.find(FDBName) == std::string::npos) f.Message += "\n-database: " + FDBName;
        if (!Failure) {
            EFIBError e(f.Message, f.SQLCode, f.GDSCode);
            e.SetFinal(f.Final);
            throw e;
        }
        *Failure = std::move(f);
        return false;
    }
    // Set only after success, so a failed attempt leaves the object closed and ready for another
    // try.
    FAttachment = att;
    return true;
}

// For callers that want to decide on a retry: false comes with Failure filled, and its Final flag
// says whether trying again is pointless.
bool TFIBDatabase::TryOpen(TFIBOpenFailure& Failure) {
    return Attach(false, &Failure);
}

void TFIBDatabase::Open() {
    Attach(false);
}

void TFIBDatabase::CreateDatabase() {
    Attach(true);
}

// The limit counts idle statements only. Lowering it frees the surplus at once; with 0 nothing
// stays prepared after its query lets go.
void TFIBDatabase::SetStatementCacheSize(size_t Count) {
    FStatementCacheSize = Count;
    TrimStatements(Count);
}

// Hands out a prepared statement marked InUse, either an idle one of the same text or a new one.
// The pointer stays valid while the list changes, because the list holds owners and not the
// entries themselves. Each call has to be matched by ReleaseStatement.
TFIBDatabase::TStatementEntry* TFIBDatabase::AcquireStatement(const std::string& Text,
                                                              TFIBTransaction* Transaction,
                                                              bool Keep) {
    if (Keep) {
        for (auto it = FStatements.begin(); it != FStatements.end(); ++it) {
            TStatementEntry* e = it->get();
            if (e->InUse || !e->Keep || e->Text != Text) continue;
            // Moves the entry to the front without copying it. The list so runs from most to least
            // recently acquired, and TrimStatements takes from the back.
            FStatements.splice(FStatements.begin(), FStatements, it);
            e->InUse = true;
            return e;
        }
    } else {
        // A schema change must not meet our own statements holding the
        // objects it alters or drops.
        TrimStatements(0);
    }
    auto entry = std::make_unique<TStatementEntry>();
    entry->Text = Text;
    entry->Keep = Keep;
    TStatus st;
    // The metadata is asked for together with the preparation, since type, inputs and outputs are
    // all read right below.
    entry->Statement =
        FAttachment->prepare(&st, Transaction->FTransaction, 0, Text.c_str(), unsigned(FSQLDialect),
                             IStatement::PREPARE_PREFETCH_METADATA);
    st.Check();
    entry->Type = entry->Statement->getType(&st);
    st.Check();
    entry->In = entry->Statement->getInputMetadata(&st);
    st.Check();
    entry->InCount = entry->In->getCount(&st);
    st.Check();
    entry->Out = entry->Statement->getOutputMetadata(&st);
    st.Check();
    const unsigned outCount = entry->Out->getCount(&st);
    entry->OutLength = entry->Out->getMessageLength(&st);
    for (unsigned k = 0; k < outCount; ++k) {
        // The alias is what the statement calls the column; the field name is used when there is
        // none.
        std::string name = entry->Out->getAlias(&st, k);
        if (name.empty()) name = entry->Out->getField(&st, k);
        // The lowest bit of an engine type code only says that NULL is allowed. Clearing it lets
        // ReadRow compare with the plain SQL_ constants.
        entry->Fields.emplace_back(name, entry->Out->getType(&st, k) & ~1u);
    }
    st.Check();
    entry->InUse = true;
    // The entry joins the list only once it is complete. If a step above throws, the unique_ptr
    // destroys it and the cache never sees it.
    FStatements.push_front(std::move(entry));
    TStatementEntry* e = FStatements.front().get();
    // The new entry is already marked InUse, so this trim cannot take away the statement about to
    // be returned.
    TrimStatements(FStatementCacheSize);
    return e;
}

// Called from TFIBQuery::FreeHandle after the cursor is closed. The entry may be destroyed before
// this returns, so the caller must not use it again.
void TFIBDatabase::ReleaseStatement(TStatementEntry* Entry) {
    Entry->InUse = false;
    if (!Entry->Keep) {
        FStatements.remove_if([Entry](const auto& E) { return E.get() == Entry; });
        return;
    }
    TrimStatements(FStatementCacheSize);
}

// Frees idle entries from the least recently used end until at most Limit are left. With three
// idle and Limit 1, the two nearest the back go; entries in use are passed over and not counted.
void TFIBDatabase::TrimStatements(size_t Limit) {
    size_t idle = 0;
    for (const auto& e : FStatements)
        if (!e->InUse) ++idle;
    for (auto it = FStatements.end(); idle > Limit && it != FStatements.begin();) {
        --it;
        if ((*it)->InUse) continue;
        // erase returns the element after the removed one, and the --it at the top of the next
        // round steps to the one before it, so no entry is missed.
        it = FStatements.erase(it);
        --idle;
    }
}

// The order matters. Queries give up their cursors and borrowed statements first, then the
// statements are freed, and last the open transactions are rolled back. Clearing the cache earlier
// would leave queries pointing at destroyed entries.
void TFIBDatabase::EndWork() {
    for (auto* q : FQueries) q->FreeHandle();
    FStatements.clear();
    for (auto* t : FTransactions)
        if (t->InTransaction()) {
            try {
                t->Rollback();
            } catch (const EFIBError&) {
                // Rollback has dropped the handle already.
            }
        }
}

// Does nothing when already closed. Uncommitted work is lost, because EndWork rolls back every
// active transaction.
void TFIBDatabase::Close() {
    if (!FAttachment) return;
    EndWork();
    TStatus st;
    FAttachment->detach(&st);
    if (st.Failed()) FAttachment->release();  // the handle is gone either way
    FAttachment = nullptr;
}

// Unlike Close, a failed drop throws with the attachment still held, so the database stays open.
// Its statements and transactions have been ended by then all the same.
void TFIBDatabase::DropDatabase() {
    if (!FAttachment) throw EFIBError("Database not open");
    EndWork();
    TStatus st;
    FAttachment->dropDatabase(&st);
    st.Check();
    FAttachment = nullptr;
}

// Advances the generator by Step and returns the new value; a Step of 0 reads the current value.
// Without a Transaction argument the default one is used.
int64_t TFIBDatabase::Gen_Id(const std::string& Generator, int64_t Step,
                             TFIBTransaction* Transaction) {
    // The name becomes part of the SQL text, as a generator name cannot be passed as a parameter,
    // so it is checked first.
    if (!FIBIsIdentifier(Generator)) throw EFIBError("Invalid generator name: " + Generator);
    TFIBTransaction* tr = Transaction ? Transaction : FDefaultTransaction;
    if (!tr) throw EFIBError("No transaction for Gen_Id");
    // A transaction that was already running is left running, whether this succeeds or fails. Only
    // one started here is committed or rolled back here.
    const bool own = !tr->InTransaction();
    if (own) tr->StartTransaction();
    try {
        // Declared inside the try block so that, on an error, the query is destroyed and its
        // cursor closed before the handler rolls back.
        TFIBQuery q;
        q.SetDatabase(this);
        q.SetTransaction(tr);
        q.SetSQL("SELECT GEN_ID(" + Generator + ", " + std::to_string(Step) +
                 ") FROM RDB$DATABASE");
        q.ExecQuery();
        const int64_t v = q.Fields(0).AsInt64();
        // The value has been copied out, so the cursor and the statement can go before the commit.
        q.FreeHandle();
        if (own) tr->Commit();
        return v;
    } catch (...) {
        if (own && tr->InTransaction()) tr->Rollback();
        throw;
    }
}

// ---------------------------------------------------------------------------
// TFIBTransaction

TFIBTransaction::TFIBTransaction() = default;

// An active transaction is rolled back, never committed. A Rollback whose engine call fails has
// dropped the handle already, so the handler releases it only if something failed earlier.
TFIBTransaction::~TFIBTransaction() {
    if (FTransaction) {
        try {
            Rollback();
        } catch (...) {
            if (FTransaction) FTransaction->release();
        }
    }
    if (FDatabase) FDatabase->FTransactions.erase(this);
}

// Keeps the database's set of transactions in step with this pointer; EndWork and the database's
// destructor rely on that set. A running transaction belongs to the old attachment, so the change
// is refused while one is active.
void TFIBTransaction::SetDefaultDatabase(TFIBDatabase* Database) {
    if (Database == FDatabase) return;
    if (InTransaction()) throw EFIBError("Cannot change the database of an active transaction");
    if (FDatabase) FDatabase->FTransactions.erase(this);
    FDatabase = Database;
    if (FDatabase) FDatabase->FTransactions.insert(this);
}

// Builds the engine's binary transaction parameters from the text items. Without items the block
// is empty and the engine applies its defaults; blank items are skipped and unknown ones throw.
std::string TFIBTransaction::BuildTPB() const {
    std::string tpb;
    if (FTRParams.empty()) return tpb;
    tpb.push_back(char(isc_tpb_version3));
    for (const auto& item : FTRParams) {
        if (Trim(item).empty()) continue;
        // "lock_timeout=N": the one item with a value (seconds, 1 to 32767).
        const std::string name = LowerCase(Trim(item));
        // Only the form with no blank before '=' is recognised. "lock_timeout = 5" does not match,
        // reaches TpbTag and is refused as unknown.
        const std::string prefix =
            name.rfind("isc_tpb_", 0) == 0 ? "isc_tpb_lock_timeout=" : "lock_timeout=";
        if (name.rfind(prefix, 0) == 0) {
            const int seconds = StrToIntDef(name.substr(prefix.size()), -1);
            if (seconds < 1 || seconds > 32767)
                throw EFIBError("Invalid transaction parameter: " + item);
            tpb.push_back(char(isc_tpb_lock_timeout));
            // The value follows as a length byte and two bytes with the low one first: 300 is
            // 0x012C and is written as 2, 0x2C, 0x01.
            tpb.push_back(char(2));
            tpb.push_back(char(seconds & 0xff));
            tpb.push_back(char((seconds >> 8) & 0xff));
            continue;
        }
        unsigned char tag = 0;
        if (!TpbTag(item, tag)) throw EFIBError("Unknown transaction parameter: " + item);
        tpb.push_back(char(tag));
    }
    return tpb;
}

// Transactions do not nest: a second start throws. FTransaction is set only after the engine
// agreed, so a failure leaves the object inactive.
void TFIBTransaction::StartTransaction() {
    if (FTransaction) throw EFIBError("Transaction is already active");
    if (!FDatabase || !FDatabase->Connected()) throw EFIBError("Database not open");
    const std::string tpb = BuildTPB();
    TStatus st;
    ITransaction* tra = FDatabase->FAttachment->startTransaction(
        &st, unsigned(tpb.size()), reinterpret_cast<const unsigned char*>(tpb.data()));
    st.Check();
    FTransaction = tra;
}

// Closes the cursors of queries that run in this transaction, including those that use it as the
// database's default. Their statements stay prepared, so they can run again in the next
// transaction.
void TFIBTransaction::EndQueries() {
    if (!FDatabase) return;
    for (auto* q : FDatabase->FQueries)
        if (q->UsedTransaction() == this) q->Close();
}

// Cursors are closed before the engine is asked, so they are gone even when the commit fails.
// FTransaction is cleared only after success.
void TFIBTransaction::Commit() {
    if (!FTransaction) throw EFIBError("Transaction is not active");
    EndQueries();
    TStatus st;
    FTransaction->commit(&st);
    st.Check();  // a failed commit leaves the transaction active for a rollback
    FTransaction = nullptr;
}

// Makes the changes permanent but keeps the transaction running, so open cursors are left alone
// and FTransaction stays set.
void TFIBTransaction::CommitRetaining() {
    if (!FTransaction) throw EFIBError("Transaction is not active");
    TStatus st;
    FTransaction->commitRetaining(&st);
    st.Check();
}

void TFIBTransaction::Rollback() {
    if (!FTransaction) throw EFIBError("Transaction is not active");
    EndQueries();
    TStatus st;
    FTransaction->rollback(&st);
    if (st.Failed()) {
        // The engine keeps nothing we could still use: drop the handle so
        // the object can start again, and report the error.
        FTransaction->release();
        FTransaction = nullptr;
        st.Raise();
    }
    FTransaction = nullptr;
}

// ---------------------------------------------------------------------------
// TFIBQuery

TFIBQuery::TFIBQuery() = default;

// The handle goes back first, while FDatabase still points to the cache that owns the statement.
TFIBQuery::~TFIBQuery() {
    FreeHandle();
    if (FDatabase) FDatabase->FQueries.erase(this);
}

// FreeHandle has to run before the pointer changes, because the statement must return to the
// database it came from. The SQL text and parameter values are kept and can be prepared on the new
// database.
void TFIBQuery::SetDatabase(TFIBDatabase* Database) {
    if (Database == FDatabase) return;
    FreeHandle();
    if (FDatabase) FDatabase->FQueries.erase(this);
    FDatabase = Database;
    if (FDatabase) FDatabase->FQueries.insert(this);
}

// Parses the text at once and needs no connection, so parameters can be filled before Prepare. All
// earlier parameters and their values are dropped, even if the same text is set again.
void TFIBQuery::SetSQL(const std::string& Text) {
    FreeHandle();
    FSQL = Text;
    FPlainSQL.clear();
    FParams.clear();
    FParamSlots.clear();
    FFields.clear();
    std::vector<std::string> names;
    // Schema statements are passed on unchanged. In EXECUTE BLOCK a ":name" is a variable of the
    // block, so only '?' forms are taken as parameters there.
    if (FParamCheck && !IsDDL(Text))
        FPlainSQL = FIBTranslateParams(Text, names, LeadingWords(Text, 2) != "EXECUTE BLOCK");
    else
        FPlainSQL = Text;
    // Equal names share one parameter, while each unnamed '?' gets its own. "?A, ?B, ?A" gives the
    // parameters A and B and the slots 0, 1, 0, so setting A once fills both places.
    for (const auto& name : names) {
        int idx = -1;
        if (!name.empty())
            for (size_t k = 0; k < FParams.size(); ++k)
                if (FParams[k].Name() == name) {
                    idx = int(k);
                    break;
                }
        if (idx < 0) {
            FParams.emplace_back(name);
            idx = int(FParams.size() - 1);
        }
        FParamSlots.push_back(idx);
    }
}

// Parses the current text again under the new setting, which clears the parameter values.
void TFIBQuery::SetParamCheck(bool On) {
    if (On == FParamCheck) return;
    FParamCheck = On;
    SetSQL(FSQL);
}

// The query's own transaction goes before the database's default. The result is null if neither is
// set, which callers have to test.
TFIBTransaction* TFIBQuery::UsedTransaction() const {
    if (FTransaction) return FTransaction;
    return FDatabase ? FDatabase->FDefaultTransaction : nullptr;
}

// Does nothing if a statement is already held, so ExecQuery can call it each time. It needs an
// open database and an active transaction, and it sizes the row buffer and copies the field list
// from the cache entry.
void TFIBQuery::Prepare() {
    if (FStatement) return;
    if (!FDatabase || !FDatabase->Connected()) throw EFIBError("Database not open");
    TFIBTransaction* tr = UsedTransaction();
    if (!tr || !tr->InTransaction()) throw EFIBError("Transaction is not active");
    if (FPlainSQL.empty() && !FSQL.empty()) SetSQL(FSQL);
    const std::string text = StripTerminator(FPlainSQL);
    if (text.empty()) throw EFIBError("Empty statement");
    FEntry = FDatabase->AcquireStatement(text, tr, !IsDDL(text));
    FStatement = FEntry->Statement;
    try {
        FStatementType = FEntry->Type;
        const unsigned inCount = FEntry->InCount;
        // The slots found by SetSQL must agree with the count the engine reports. If no slots were
        // found, or parameter checking is off, nameless parameters are made, one for each
        // position. With checking off this happens at every preparation, so values have to be set
        // after Prepare.
        if (!FParamCheck || FParamSlots.size() != inCount) {
            if (FParamCheck && !FParamSlots.empty())
                throw EFIBError("Parameter count mismatch in: " + FSQL);
            // Unnamed positional parameters.
            FParams.clear();
            FParamSlots.clear();
            for (unsigned k = 0; k < inCount; ++k) {
                FParams.emplace_back("");
                FParamSlots.push_back(int(k));
            }
        }
        // Borrowed from the entry without a reference of its own; FreeHandle therefore only clears
        // the pointer.
        FOutMeta = FEntry->Out;
        FOutBuffer.assign(FEntry->OutLength, 0);
        FFields = FEntry->Fields;
    } catch (...) {
        // Returns the statement to the cache, which would otherwise count it as in use for good.
        FreeHandle();
        throw;
    }
}

namespace {

// The input message of a statement, released with it.
struct TInputMessage {
    // Null while the statement has no parameters. ExecQuery then passes no input data at all.
    IMessageMetadata* Meta = nullptr;
    std::vector<unsigned char> Buffer;
    TInputMessage() = default;
    TInputMessage(const TInputMessage&) = delete;
    TInputMessage& operator=(const TInputMessage&) = delete;
    ~TInputMessage() {
        if (Meta) Meta->release();
    }
};

// Sets parameter k of the message being built to the type of the value.
// Text is checked against the declared length here, because the engine lets
// longer text through; blobs are written now and travel as their ids.
void DescribeParam(const TFIBParam& p, unsigned k, IMessageMetadata* declared,
                   IMetadataBuilder* builder, IAttachment* att, ITransaction* tra, ISC_QUAD& blob,
                   std::string& text) {
    TStatus st;
    const unsigned type = declared->getType(&st, k) & ~1u;
    const unsigned length = declared->getLength(&st, k);
    st.Check();
    if (p.IsNull()) return;  // keeps the declared type; the null flag is set later
    // The declared BLOB type stays in the message; only the id is put there by WriteParam.
    if (type == SQL_BLOB) {
        blob = WriteBlob(att, tra, p.AsString());
        return;
    }
    const auto& v = p.Value();
    if (std::holds_alternative<std::string>(v)) {
        const std::string& s = std::get<std::string>(v);
        // Both sizes are in bytes, so five letters can need more than five bytes in UTF-8 text.
        // The error carries the codes of an engine truncation error, so callers handle both alike.
        if ((type == SQL_VARYING || type == SQL_TEXT) && s.size() > length)
            throw EFIBError(
                "arithmetic exception, numeric overflow, or string truncation\n"
                "-string right truncation\n"
                "-expected length " +
                    std::to_string(length) + ", actual " + std::to_string(s.size()),
                -802, isc_arith_except);
        if (s.size() > kMaxVarchar)
            throw EFIBError("Parameter value too long (" + std::to_string(s.size()) + " bytes)",
                            -802, isc_arith_except);
        text = s;
        // The added 1 marks the type as one that may be NULL, the same bit that is masked off when
        // types are read.
        builder->setType(&st, k, SQL_VARYING + 1);
        builder->setLength(&st, k, unsigned(std::max<size_t>(s.size(), 1)));
        builder->setScale(&st, k, 0);
        // Text sent for a number or date column has no declared character set to follow. Set 0
        // (NONE) passes it as plain bytes for the engine to convert.
        if (type != SQL_VARYING && type != SQL_TEXT) builder->setCharSet(&st, k, 0);
    } else if (p.IsDateTime()) {
        builder->setType(&st, k, SQL_TIMESTAMP + 1);
        builder->setLength(&st, k, sizeof(ISC_TIMESTAMP));
        builder->setScale(&st, k, 0);
    } else if (std::holds_alternative<double>(v)) {
        builder->setType(&st, k, SQL_DOUBLE + 1);
        builder->setLength(&st, k, sizeof(double));
        builder->setScale(&st, k, 0);
    } else {
        builder->setType(&st, k, SQL_INT64 + 1);
        builder->setLength(&st, k, sizeof(int64_t));
        builder->setScale(&st, k, 0);
    }
    st.Check();
}

// Writes parameter k's value (or its null flag) into the message buffer.
void WriteParam(const TFIBParam& p, unsigned k, TInputMessage& msg, const ISC_QUAD& blob,
                const std::string& text) {
    TStatus st;
    // The offsets come from the new metadata and not the declared one, since changed types and
    // lengths move the values that follow.
    unsigned char* data = msg.Buffer.data() + msg.Meta->getOffset(&st, k);
    auto* nullFlag = reinterpret_cast<short*>(msg.Buffer.data() + msg.Meta->getNullOffset(&st, k));
    const unsigned type = msg.Meta->getType(&st, k) & ~1u;
    st.Check();
    if (p.IsNull()) {
        *nullFlag = -1;
        return;
    }
    *nullFlag = 0;
    switch (type) {
        case SQL_BLOB:
            std::memcpy(data, &blob, sizeof(ISC_QUAD));
            break;
        case SQL_VARYING: {
            // The engine's VARYING form is a 16-bit length followed by the bytes. The cut to 16
            // bits loses nothing because DescribeParam refuses text above kMaxVarchar.
            const uint16_t n = uint16_t(text.size());
            std::memcpy(data, &n, sizeof(n));
            std::memcpy(data + sizeof(n), text.data(), n);
            break;
        }
        case SQL_TIMESTAMP: {
            const ISC_TIMESTAMP ts = ToTimestamp(p.AsDouble());
            std::memcpy(data, &ts, sizeof(ts));
            break;
        }
        case SQL_DOUBLE: {
            const double d = p.AsDouble();
            std::memcpy(data, &d, sizeof(d));
            break;
        }
        // Only 64-bit integers are left here, because DescribeParam gives every other non-null
        // value one of the types above.
        default: {
            const int64_t i = p.AsInt64();
            std::memcpy(data, &i, sizeof(i));
            break;
        }
    }
}

// Input message: each parameter goes in the type of its value, and the engine
// converts it to the declared type. Slots maps the statement's positional
// parameters to Params; declared is the statement's own input metadata.
void BuildInput(IMessageMetadata* declared, IAttachment* att, ITransaction* tra,
                const std::vector<TFIBParam>& Params, const std::vector<int>& Slots,
                TInputMessage& msg) {
    TStatus st;
    const unsigned count = declared->getCount(&st);
    if (count == 0) return;
    IMetadataBuilder* builder = declared->getBuilder(&st);
    st.Check();
    // DescribeParam can throw for an overlong text or a failed BLOB, and the builder must be
    // released then too.
    struct BuilderRef {
        IMetadataBuilder* B;
        ~BuilderRef() { B->release(); }
    } builderRef{builder};
    // Describing and writing are two passes, as offsets are known only when all types are set.
    // These arrays carry the BLOB ids and texts across. They go by position, so a named BLOB
    // parameter used twice is stored twice.
    std::vector<ISC_QUAD> blobs(count);
    std::vector<std::string> texts(count);
    for (unsigned k = 0; k < count; ++k)
        DescribeParam(Params[size_t(Slots[k])], k, declared, builder, att, tra, blobs[k], texts[k]);
    msg.Meta = builder->getMetadata(&st);
    st.Check();
    msg.Buffer.assign(msg.Meta->getMessageLength(&st), 0);
    st.Check();
    for (unsigned k = 0; k < count; ++k)
        WriteParam(Params[size_t(Slots[k])], k, msg, blobs[k], texts[k]);
}

}  // namespace

// Can be called repeatedly: the statement stays prepared, an open cursor is closed and the current
// parameter values are packed anew. Selects go through a cursor and already stand on the first row
// on return; other statements run at once and may return a single row.
void TFIBQuery::ExecQuery() {
    Prepare();
    Close();
    TFIBTransaction* tr = UsedTransaction();
    if (!tr || !tr->InTransaction()) throw EFIBError("Transaction is not active");
    ITransaction* tra = tr->FTransaction;
    TStatus st;
    TInputMessage in;
    BuildInput(FEntry->In, FDatabase->FAttachment, tra, FParams, FParamSlots, in);
    unsigned char* inData = in.Meta ? in.Buffer.data() : nullptr;

    FRowsAffected = 0;
    if (FStatementType == isc_info_sql_stmt_select ||
        FStatementType == isc_info_sql_stmt_select_for_upd) {
        FResultSet = FStatement->openCursor(&st, tra, in.Meta, inData, FOutMeta, 0);
        st.Check();
        FEof = false;
        // Reading the first row here makes FEof right at once: an empty result has it set before
        // the caller looks.
        FetchRow();
        return;
    }
    const bool hasOutput = !FFields.empty();
    // Without output columns no output metadata or buffer is passed. A statement with a RETURNING
    // clause, for example, fills FOutBuffer directly, with no cursor.
    FStatement->execute(&st, tra, in.Meta, inData, hasOutput ? FOutMeta : nullptr,
                        hasOutput ? FOutBuffer.data() : nullptr);
    st.Check();
    if (hasOutput) {
        ReadRow(FOutBuffer.data());
        FEof = false;
    } else {
        FEof = true;
    }
    const ISC_UINT64 affected = FStatement->getAffectedRecords(&st);
    // The statement has already run, so a failure to get the count is reported as 0 rows and not
    // as an error.
    FRowsAffected = st.Failed() ? 0 : int(affected);
    st.Reset();
}

// After the last row only FEof changes; the fields keep the values of the last row read.
void TFIBQuery::FetchRow() {
    TStatus st;
    const int rc = FResultSet->fetchNext(&st, FOutBuffer.data());
    st.Check();
    if (rc == IStatus::RESULT_OK) {
        ReadRow(FOutBuffer.data());
        FEof = false;
    } else {
        FEof = true;
    }
}

// Copies one row from the message buffer into FFields. The values are copies, so the next fetch
// may overwrite the buffer.
void TFIBQuery::ReadRow(const unsigned char* Buffer) {
    TStatus st;
    TFIBTransaction* tr = UsedTransaction();
    for (unsigned k = 0; k < FFields.size(); ++k) {
        TFIBField& f = FFields[k];
        const unsigned char* data = Buffer + FOutMeta->getOffset(&st, k);
        const auto nullFlag = Unaligned<short>(Buffer + FOutMeta->getNullOffset(&st, k));
        const int scale = FOutMeta->getScale(&st, k);
        const unsigned length = FOutMeta->getLength(&st, k);
        st.Check();
        if (nullFlag) {
            f.SetNull();
            continue;
        }
        // Scaled numbers come as integers with a negative power of ten: 12345 with scale -2
        // becomes 123.45 as a double. With scale 0 the value stays an exact integer.
        auto setScaled = [&](int64_t v) {
            if (scale < 0)
                f.SetAsDouble(double(v) / std::pow(10.0, -scale));
            else
                f.SetAsInt64(v);
        };
        switch (f.SQLType()) {
            case SQL_VARYING: {
                // The actual length stands in the first two bytes and the text follows.
                const auto n = Unaligned<uint16_t>(data);
                f.SetAsString(std::string(reinterpret_cast<const char*>(data) + sizeof(n), n));
                break;
            }
            case SQL_TEXT:
                // A CHAR column has no length of its own, so the whole declared length is taken,
                // trailing padding included.
                f.SetAsString(std::string(reinterpret_cast<const char*>(data), length));
                break;
            case SQL_SHORT:
                setScaled(Unaligned<int16_t>(data));
                break;
            case SQL_LONG:
                setScaled(Unaligned<int32_t>(data));
                break;
            case SQL_INT64:
                setScaled(Unaligned<int64_t>(data));
                break;
            case SQL_FLOAT:
                f.SetAsDouble(Unaligned<float>(data));
                break;
            case SQL_DOUBLE:
            case SQL_D_FLOAT:
                f.SetAsDouble(Unaligned<double>(data));
                break;
            case SQL_TIMESTAMP: {
                const auto ts = Unaligned<ISC_TIMESTAMP>(data);
                f.SetAsDateTime(FromTimestamp(ts.timestamp_date, ts.timestamp_time));
                break;
            }
            case SQL_TYPE_DATE:
                f.SetAsDateTime(FromTimestamp(Unaligned<ISC_DATE>(data), 0));
                break;
            case SQL_TYPE_TIME:
                // A time without a date becomes a fraction of a day on day 0, so 06:00 is 0.25.
                f.SetAsDateTime(double(Unaligned<ISC_TIME>(data)) / kTimeUnitsPerDay);
                break;
            case SQL_BOOLEAN:
                f.SetAsInt64(data[0] ? 1 : 0);
                break;
            case SQL_BLOB:
                // The row holds only the BLOB's id. The content is read completely now, while the
                // transaction is active, so each fetched row costs its full BLOB size in memory.
                f.SetAsString(
                    ReadBlob(FDatabase->FAttachment, tr->FTransaction, Unaligned<ISC_QUAD>(data)));
                break;
            default:
                // A type with no case above reads as NULL and raises no error.
                f.SetNull();
                break;
        }
    }
}

// Does nothing past the end or without a cursor, so an extra call is harmless.
void TFIBQuery::Next() {
    if (!FResultSet || FEof) return;
    FetchRow();
}

// Ends the cursor and sets FEof but keeps the statement, the parameters and the field list, so
// ExecQuery can follow without a new preparation. It can be called at any time, also with no
// cursor open.
void TFIBQuery::Close() {
    if (FResultSet) {
        TStatus st;
        FResultSet->close(&st);
        if (st.Failed()) FResultSet->release();  // its transaction ended already
        FResultSet = nullptr;
    }
    FEof = true;
}

void TFIBQuery::FreeHandle() {
    // The cursor must be closed before the statement goes back, since another query may take it at
    // once.
    Close();
    FOutMeta = nullptr;
    FStatement = nullptr;
    // The statement goes back to its database, which keeps it prepared for
    // the next query of the same text.
    if (FEntry && FDatabase) FDatabase->ReleaseStatement(FEntry);
    // Cleared so that a second call returns nothing twice. The parameters and their values stay
    // with the query.
    FEntry = nullptr;
    FOutBuffer.clear();
}
