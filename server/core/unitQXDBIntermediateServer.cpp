#include "server/core/unitQXDBIntermediateServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "base/unitExceptions.h"
#include "base/unitLog.h"
#include "base/unitMemoryStream.h"
#include "base/unitOptionsList.h"
#include "common/unitCommandFrame.h"
#include "common/unitCommandProtocol.h"
#include "common/unitSharedRoutines.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitAccountDB.h"
#include "server/core/unitAccountDBBase.h"
#include "server/core/unitAdmission.h"
#include "server/core/unitClientLog.h"
#include "server/core/unitExtServer.h"
#include "server/core/unitExtServerACL.h"
#include "server/core/unitQXDBConcurrency.h"
#include "server/core/unitServerLimits.h"

namespace {

void Log(const std::string& Text) {
    WriteExceptionLog(Text);
}

const char* const USER_PREFIX = "QXRemoteIntermediateServerUser_";

// The busy answer's reason when no database slot came in time: for want of a
// slot, or because another request's run of the same load did not end.
const char* const kSlotsBusyReason = "All connection slots are busy";

struct TFlagName {
    const char* Name;
    uint32_t Value;
};
constexpr TFlagName FlagNames[] = {{"REPORTER", UF_REPORTER},
                                   {"WLISTCOMP", UF_WLISTCOMP},
                                   {"DENYCPDELETING", UF_DENYCPDELETING},
                                   {"DENYSCPCHANGING", UF_DENYSCPCHANGING},
                                   {"DENYMARQLOGSOPERATIONS", UF_DENYMARQLOGSOPERATIONS}};

// Cuts Text at the first '|': the piece before it, the rest after it.
std::string NextPiece(std::string& Text) {
    const size_t p = Text.find('|');
    std::string piece = Text.substr(0, p);
    Text = p == std::string::npos ? std::string() : Text.substr(p + 1);
    return piece;
}

int DayOfMonth(double When) {
    int y, m, d;
    DecodeDate(When, y, m, d);
    return d;
}

std::string DateText(double When) {
    return FormatDateTime("dd-mm-yyyy hh:nn:ss", When);
}

void AddCounters(TUserCounters& Into, const TUserCounters& From) {
    Into.Commands += From.Commands;
    Into.SuccessfulCommands += From.SuccessfulCommands;
    Into.IncomingTraffic += From.IncomingTraffic;
    Into.OutgoingTraffic += From.OutgoingTraffic;
}

// The statistics lines of a pair of blocks: total A, today B.
std::string StatisticsText(const TUserCounters& A, const TUserCounters& B) {
    std::string s =
        "Commands processed: " + UIntToStr(A.Commands) + " (" + UIntToStr(B.Commands) + ")\r\n";
    s += "Commands processed successfully: " + UIntToStr(A.SuccessfulCommands) + " (" +
         UIntToStr(B.SuccessfulCommands) + ")\r\n";
    s += "Incoming traffic: " + UIntToStr(A.IncomingTraffic) + " (" + UIntToStr(B.IncomingTraffic) +
         ") bytes\r\n";
    s += "Outgoing traffic: " + UIntToStr(A.OutgoingTraffic) + " (" + UIntToStr(B.OutgoingTraffic) +
         ") bytes\r\n";
    if (A.FirstActivity != 0) s += "First activity: " + DateText(A.FirstActivity);
    if (B.FirstActivity != 0) s += " (" + DateText(B.FirstActivity) + ")";
    s += "\r\n";
    if (B.LastActivity != 0)
        s += "Last activity: " + DateText(B.LastActivity);
    else if (A.LastActivity != 0)
        s += "Last activity: " + DateText(A.LastActivity);
    return s;
}

std::mutex& GlobalLock() {
    static std::mutex lock;
    return lock;
}

// Turns for inflating large frames. Inflating is the one step of a request
// that can keep a processor busy for long, so large frames get half the
// processors: ordinary commands always find one free. A few requests may
// queue for a turn; the rest are refused at once, so that a flood of large
// frames does not hold connection threads and module instances while it
// waits, which would leave everyone else without one.
class TInflateTurn {
public:
    TInflateTurn() = default;
    ~TInflateTurn() {
        if (!FHeld) return;
        TState& s = State();
        {
            std::lock_guard<std::mutex> g(s.Lock);
            --s.Busy;
        }
        s.Freed.notify_one();
    }
    TInflateTurn(const TInflateTurn&) = delete;
    TInflateTurn& operator=(const TInflateTurn&) = delete;
    bool Take(int32_t WaitMs) {
        TState& s = State();
        std::unique_lock<std::mutex> g(s.Lock);
        const admission::TTurnVerdict verdict = admission::InflateTurn(s.Busy, s.Waiting, s.Turns);
        if (verdict == admission::TTurnVerdict::Refuse) return false;
        if (verdict == admission::TTurnVerdict::Wait) {
            ++s.Waiting;
            s.Freed.wait_for(g, std::chrono::milliseconds(WaitMs),
                             [&s] { return s.Busy < s.Turns; });
            --s.Waiting;
            if (s.Busy >= s.Turns) return false;
        }
        ++s.Busy;
        FHeld = true;
        return true;
    }

private:
    struct TState {
        std::mutex Lock;
        std::condition_variable Freed;
        const int Turns = admission::InflateTurns(std::thread::hardware_concurrency());
        int Busy = 0;
        int Waiting = 0;
    };
    static TState& State() {
        static TState state;
        return state;
    }
    bool FHeld = false;
};

// The most a frame of Len bytes can hold once read under Limits: its
// declared length within the size cap, and for a compressed frame no more
// than the ratio check lets through (the output buffer may be twice what
// was produced when the check refuses it). A bomb that claims 63 MiB but
// is refused at the ratio holds a few MiB, and is counted as such.
size_t InflatedFrameBound(const char* Data, size_t Len, const TFrameLimits& Limits) {
    const size_t declared = DeclaredFrameLength(Data, Len);
    if (declared == 0) return Len;
    size_t bound = std::min(declared, Limits.MaxSize);
    if (Limits.MaxRatio != 0)
        bound = std::min(bound, 2 * std::max(Limits.RatioFloor, Len * size_t(Limits.MaxRatio)));
    return bound;
}

}  // namespace

// ---------------------------------------------------------------------------

TQXDBIServer::TQXDBIServer(const TOptionsList& Settings)
    : Clock(&GetTickCount64), FSettings(ReadSettings(Settings)), FStarted(::Now()) {}

TQXDBIServer::~TQXDBIServer() {
    Log("[Info] [S] Destroying server...");
    // The last slot to close a database waits for the engine to shut that
    // database down (most of a second on a busy disk); one after another,
    // a stop took seconds. A few threads close the slots side by side (each
    // slot is closed by one of them).
    std::vector<TQXDBISlot> slots = std::move(Slots);
    std::atomic<size_t> next{0};
    auto close = [&] {
        for (size_t i = next++; i < slots.size(); i = next++) {
            try {
                if (slots[i].Connection) slots[i].Connection->Disconnect();
            } catch (...) {}
            try {
                slots[i].Connection.reset();
            } catch (...) {}
        }
    };
    std::vector<std::thread> helpers;
    const size_t wanted = std::min<size_t>(slots.empty() ? 0 : slots.size() - 1, 7);
    for (size_t i = 0; i < wanted; ++i) {
        try {
            helpers.emplace_back(close);
        } catch (...) {
            break;  // no thread to be had: this one closes the rest
        }
    }
    close();
    for (auto& t : helpers) t.join();
}

uint64_t TQXDBIServer::Now() const {
    return Clock ? Clock() : GetTickCount64();
}

std::shared_ptr<const TQXDBIServer::TSettings> TQXDBIServer::CurrentSettings() const {
    TMutexLock lock(FSettingsLock);
    return FSettings;
}

void TQXDBIServer::Reload(const TOptionsList& Settings, bool ReconnectSlots) {
    std::shared_ptr<const TSettings> fresh = ReadSettings(Settings);
    {
        TMutexLock lock(FSettingsLock);
        fresh.swap(FSettings);
    }
    if (!ReconnectSlots) return;
    std::vector<TTakenSlot> taken;
    {
        std::lock_guard<TCriticalSection> lock(PullCS);
        taken = TakeOutReadySlots([](size_t, const TQXDBISlot&) { return true; });
        for (TQXDBISlot& s : Slots)
            if (s.Connection && !s.IsReady && !s.TakenOut) s.Connection->ReconnectWhenDone = true;
    }
    CloseAndGiveBack(taken);
}

std::shared_ptr<const TQXDBIServer::TSettings> TQXDBIServer::ReadSettings(
    const TOptionsList& Settings) {
    auto out = std::make_shared<TSettings>();
    try {
        out->WriteCommandsToLogs =
            SameText(Settings.Items("QXRemoteIntermediateServerWriteCommandsToLogs"), "TRUE");
        out->Comment = Settings.Items("QXDBISComent");
    } catch (const std::exception& e) {
        LogException(e);
    }
    // A value that is no positive number (a typo) would leave no slot at all:
    // the default applies, with a warning, as for the listen port.
    bool invalid = false;
    out->MaxConnections = static_cast<int32_t>(
        std::min<int64_t>(limits::PositiveSetting(
                              Settings, "QXRemoteIntermediateServerMaxConnections", 100, &invalid),
                          INT32_MAX));
    if (invalid)
        Log("[Warning] [S] Invalid QXRemoteIntermediateServerMaxConnections value \"" +
            limits::LogField(Settings.Items("QXRemoteIntermediateServerMaxConnections")) +
            "\"; the default 100 is used");
    TFrameLimits& fl = out->FrameLimits;
    fl.MaxSize = static_cast<size_t>(limits::PositiveSetting(
        Settings, limits::kMaxInflatedRequestSize, limits::DefaultMaxInflatedRequestSize));
    fl.MaxRatio = static_cast<uint32_t>(
        std::min<int64_t>(limits::PositiveSetting(Settings, limits::kMaxRequestInflateRatio,
                                                  limits::DefaultMaxRequestInflateRatio),
                          UINT32_MAX));
    fl.MaxLines = static_cast<size_t>(limits::PositiveSetting(Settings, limits::kMaxRequestLines,
                                                              limits::DefaultMaxRequestLines));
    fl.MaxSections = static_cast<size_t>(limits::PositiveSetting(
        Settings, limits::kMaxRequestSections, limits::DefaultMaxRequestSections));

    std::vector<TUserInfo>& users = out->Users;
    try {
        for (int i = 0; i < Settings.Count(); ++i) {
            const std::string key = Settings.Names(i);
            if (key.compare(0, std::char_traits<char>::length(USER_PREFIX), USER_PREFIX) != 0)
                continue;
            std::string rest = Trim(DecodeOptionValue(Settings.ValueFromIndex(i)));
            TUserInfo user;
            user.Login = Trim(NextPiece(rest));
            user.Password = Trim(NextPiece(rest));
            user.Name = Trim(NextPiece(rest));
            const std::string flags = NextPiece(rest);
            bool valid = true;
            for (size_t start = 0;;) {
                const size_t comma = flags.find(',', start);
                const std::string piece = flags.substr(start, comma - start);
                if (!piece.empty()) {
                    bool known = false;
                    for (const auto& f : FlagNames)
                        if (SameText(piece, f.Name)) {
                            user.Flags |= f.Value;
                            known = true;
                        }
                    if (!known) {
                        Log("[Critical] [S] Invalid user info field value: " + piece);
                        valid = false;
                    }
                }
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            if (valid && !user.Login.empty() && !user.Password.empty() && !user.Name.empty()) {
                users.push_back(user);
            } else {
                // The setting holds the password: only its key and the login
                // are logged.
                Log("[Critical] [S] Invalid user info: " + key + " (login \"" + user.Login + "\")");
            }
        }
    } catch (const std::exception& e) {
        LogException(e);
    }
    if (users.empty()) {
        users.push_back(TUserInfo{0, "commonguest", "", "Default user"});
        Log("[Info] Default user record addeded");
    }
    return out;
}

bool TQXDBIServer::FindUser(const std::string& Login, const std::string& Password,
                            TUserInfo& User) const {
    const std::string login = LowerCase(Login), password = LowerCase(Password);
    const std::shared_ptr<const TSettings> settings = CurrentSettings();
    for (const auto& u : settings->Users)
        if (LowerCase(u.Login) == login && LowerCase(u.Password) == password) {
            User = u;
            return true;
        }
    return false;
}

int32_t TQXDBIServer::SlotCount() {
    std::lock_guard<TCriticalSection> lock(PullCS);
    return static_cast<int32_t>(Slots.size());
}

void TQXDBIServer::RollOver(TUserStatRec& Rec, bool SetFirstActivity) {
    const double now = ::Now();
    const int today = DayOfMonth(now);
    if (Rec.Day == today) return;
    AddCounters(Rec.Totals, Rec.Today);
    if (Rec.Totals.FirstActivity == 0) Rec.Totals.FirstActivity = Rec.Today.FirstActivity;
    if (Rec.Today.LastActivity != 0) Rec.Totals.LastActivity = Rec.Today.LastActivity;
    Rec.Today = TUserCounters{};
    if (SetFirstActivity) Rec.Today.FirstActivity = now;
    Rec.Day = static_cast<uint16_t>(today);
}

int32_t TQXDBIServer::FindAndReserveConnection(const std::string& CompanyUIN, int32_t& SlotIndex,
                                               const THTTPBackendInfo& Info, int32_t& StatIndex) {
    SlotIndex = StatIndex = -1;
    // Refusals are counted, and never logged under the pool's lock.
    if (!PullCS.TryEnter(PullWaitMs)) {
        LogRefusal("pool locked",
                   "[Error] Cannot lock PullCS within 10 seconds. Probably deadlocked.");
        return QXDB_STATUS_NO_FREE_SLOT;
    }
    std::vector<TTakenSlot> stale;
    int32_t r;
    {
        std::lock_guard<TCriticalSection> lock(PullCS, std::adopt_lock);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(SlotWaitMs);
        bool waiting = false;
        for (bool count = true;; count = false) {
            r = ReserveLocked(CompanyUIN, SlotIndex, Info, StatIndex, stale, count, waiting);
            if (r != kWaitForSlot) break;
            if (!waiting) {
                waiting = true;
                ++FSlotWaiters;
            }
            // The pool's lock is let go while waiting: freeing a slot takes it.
            if (FSlotFreed.wait_until(PullCS, deadline) == std::cv_status::timeout) {
                r = ReserveLocked(CompanyUIN, SlotIndex, Info, StatIndex, stale, false, true);
                if (r == kWaitForSlot) r = QXDB_STATUS_NO_FREE_SLOT;
                break;
            }
        }
        if (waiting) --FSlotWaiters;
    }
    CloseAndGiveBack(stale, r == 0 ? SlotIndex : -1);
    return r;
}

void TQXDBIServer::GiveBackSlot(int32_t SlotIndex) {
    {
        // Others read the flag under the pool's lock, so it is written under
        // it, however long that takes: nothing holds the lock for long (no
        // database is closed under it), and a slot left busy would be lost
        // to the pool for good.
        std::lock_guard<TCriticalSection> lock(PullCS);
        if (SlotIndex >= 0 && size_t(SlotIndex) < Slots.size() &&
            Slots[size_t(SlotIndex)].Connection)
            Slots[size_t(SlotIndex)].IsReady = true;
    }
    FSlotFreed.notify_all();
}

int32_t TQXDBIServer::SlotWaiters() {
    std::lock_guard<TCriticalSection> lock(PullCS);
    return FSlotWaiters;
}

void TQXDBIServer::CountRequestLocked(const THTTPBackendInfo& Info, int32_t& StatIndex) {
    const double today = ::Now();
    int32_t stat = -1;
    for (size_t i = 0; i < FUserStats.size(); ++i)
        if (FUserStats[i].Login == Info.Login) stat = static_cast<int32_t>(i);
    if (stat >= 0) {
        RollOver(FUserStats[size_t(stat)], true);
    } else {
        TUserStatRec rec;
        rec.Login = Info.Login;
        rec.Today.FirstActivity = today;
        rec.Day = static_cast<uint16_t>(DayOfMonth(today));
        FUserStats.push_back(rec);
        stat = static_cast<int32_t>(FUserStats.size()) - 1;
    }
    TUserCounters& counters = FUserStats[size_t(stat)].Today;
    ++counters.Commands;
    if (counters.FirstActivity == 0) counters.FirstActivity = today;
    counters.LastActivity = today;
    if (Info.RequestStream) counters.IncomingTraffic += uint64_t(Info.RequestStream->Size());
    StatIndex = stat;
}

int32_t TQXDBIServer::ReserveLocked(const std::string& CompanyUIN, int32_t& SlotIndex,
                                    const THTTPBackendInfo& Info, int32_t& StatIndex,
                                    std::vector<TTakenSlot>& Stale, bool CountStats, bool Waiting) {
    const uint64_t now = Now();
    const uint64_t idleCutoff = now > 1200000 ? now - 1200000 : 0;
    if (CountStats) CountRequestLocked(Info, StatIndex);

    // Bindings idle for 20 minutes are released: such a slot counts as
    // free and unbound here, and its databases are closed once the pool's
    // lock is left.
    std::vector<size_t> stale;
    for (size_t i = 0; i < Slots.size(); ++i) {
        const TQXDBISlot& s = Slots[i];
        if (s.Connection && s.IsReady && !s.CompanyUIN.empty() && s.CommandStart <= idleCutoff)
            stale.push_back(i);
    }
    auto isStale = [&](size_t I) {
        return std::find(stale.begin(), stale.end(), I) != stale.end();
    };

    int32_t firstEmpty = -1, match = -1, oldest = -1;
    for (size_t i = 0; i < Slots.size(); ++i) {
        const TQXDBISlot& s = Slots[i];
        if (!s.Connection) {
            if (firstEmpty < 0) firstEmpty = static_cast<int32_t>(i);
            continue;
        }
        if (!s.IsReady) continue;
        if (s.CompanyUIN == CompanyUIN && !isStale(i)) {
            match = static_cast<int32_t>(i);
            break;
        }
        if (oldest < 0 || s.CommandStart < Slots[size_t(oldest)].CommandStart)
            oldest = static_cast<int32_t>(i);
    }
    if (match < 0) {
        if (oldest >= 0 && now - Slots[size_t(oldest)].CommandStart >= 600000) {
            match = oldest;
        } else if (firstEmpty >= 0) {
            match = firstEmpty;
        } else if (static_cast<int32_t>(Slots.size()) < MaxConnections()) {
            Slots.emplace_back();
            match = static_cast<int32_t>(Slots.size()) - 1;
        } else if (oldest >= 0) {
            match = oldest;
        }
    }
    // A full pool, or requests already waiting for it: who gives way is
    // admission's to say, from the busy slots of each company.
    admission::TSlotRequest ask;
    ask.Free = match >= 0;
    ask.OthersWait = FSlotWaiters > 0 && !Waiting;
    if (admission::SlotRulesApply(ask.Free, ask.OthersWait)) {
        std::map<std::string, uint32_t> busy;
        for (const TQXDBISlot& s : Slots) {
            if (s.Connection && s.TakenOut)
                ++ask.Closing;
            else if (s.Connection && !s.IsReady)
                ask.Most = std::max(ask.Most, ++busy[s.CompanyUIN]);
        }
        ask.Own = busy[CompanyUIN];
        switch (admission::AdmitToSlot(ask)) {
            case admission::TTurnVerdict::Refuse:
                SlotIndex = -1;
                return QXDB_STATUS_NO_FREE_SLOT;
            case admission::TTurnVerdict::Wait:
                return kWaitForSlot;
            case admission::TTurnVerdict::Take:
                break;
        }
    }
    if (match < 0 || size_t(match) >= Slots.size()) {
        Log("[Critical] Unknown situation with pull MatchIndex!");
        return QXDB_STATUS_COMMAND_FAILED;
    }
    TQXDBISlot& chosen = Slots[size_t(match)];
    try {
        if (!chosen.Connection) {
            chosen.Connection = std::make_unique<TQXDBISConnection>(std::to_string(match));
            chosen.Connection->Executor->ReleaseCompanyFileElsewhere =
                [this, match](const std::string& Path) { return ReleaseCompanyFile(Path, match); };
        }
        chosen.IsReady = false;
        // The stale slots are taken out of the pool until they are closed;
        // the reserved one is closed by its own request.
        Stale = TakeOutReadySlots([&](size_t I, const TQXDBISlot&) { return isStale(I); });
        if (isStale(size_t(match))) Stale.push_back({size_t(match), chosen.Connection.get()});
    } catch (const std::exception& e) {
        Log("[Critical] Exception FindAndReserveConnection.SetIsReadyStatus!");
        LogException(e);
        if (chosen.Connection) chosen.IsReady = true;
        return QXDB_STATUS_COMMAND_FAILED;
    }
    SlotIndex = match;
    return 0;
}

int32_t TQXDBIServer::GetFreeConnectionsCount() {
    if (!PullCS.TryEnter(1000)) return -1;
    int32_t busy = 0;
    for (const TQXDBISlot& s : Slots)
        if (s.Connection && !s.IsReady) ++busy;
    PullCS.Leave();
    return MaxConnections() - busy;
}

void TQXDBIServer::GetServerStatusStr(std::string& Text) {
    Text.clear();
    if (!PullCS.TryEnter(PullWaitMs)) {
        Log("[Error] GetServerStatusStr: Cannot lock PullCS within 10 seconds. Probably "
            "deadlocked.");
        // Without the lock the pool may change under us: only the banner and
        // what does not come from the pool.
        Text = "**** SERVER SEEMS TO BE DEADLOCKED ****\r\n\r\n";
        AppendStatusBanner(Text);
        return;
    }
    std::lock_guard<TCriticalSection> lock(PullCS, std::adopt_lock);
    AppendStatusBanner(Text);
    AppendPoolStatus(Text);
}

void TQXDBIServer::AppendStatusBanner(std::string& Text) {
    const double now = ::Now();
    Text += "Velocast Proxy Server v1.00\r\n\r\n";
    const std::shared_ptr<const TSettings> settings = CurrentSettings();
    if (!Trim(settings->Comment).empty()) Text += "Comment:  " + settings->Comment + "\r\n";
    Text += "Server started: " + DateText(FStarted) + "\r\n";
    Text += "Current time: " + DateText(now) + "\r\n";
    const double up = now - FStarted;
    const int64_t days = static_cast<int64_t>(std::floor(up));
    const int64_t hours = static_cast<int64_t>(std::floor((up - double(days)) * 24));
    Text += "Up-time: " + IntToStr(days) + " days " + IntToStr(hours) + " hours \r\n";
    Text += "User accounts: " + IntToStr(int64_t(settings->Users.size())) + "\r\n";
}

void TQXDBIServer::AppendPoolStatus(std::string& Text) {
    int64_t made = 0, active = 0;
    for (const TQXDBISlot& s : Slots)
        if (s.Connection) {
            ++made;
            if (!s.IsReady) ++active;
        }
    Text += "Allocated connection slots: " + IntToStr(made) + "\r\n";
    Text += "Active connection slots: " + IntToStr(active) + "\r\n";

    TUserCounters allTotal, allToday;
    auto earliest = [](double& Into, double V) {
        if (V != 0 && (Into == 0 || V < Into)) Into = V;
    };
    auto latest = [](double& Into, double V) {
        if (V != 0 && V > Into) Into = V;
    };
    for (auto& rec : FUserStats) RollOver(rec, false);
    for (const auto& rec : FUserStats) {
        AddCounters(allTotal, rec.Totals);
        AddCounters(allTotal, rec.Today);
        AddCounters(allToday, rec.Today);
        earliest(allTotal.FirstActivity, rec.Totals.FirstActivity);
        earliest(allTotal.FirstActivity, rec.Today.FirstActivity);
        latest(allTotal.LastActivity, rec.Totals.LastActivity);
        latest(allTotal.LastActivity, rec.Today.LastActivity);
        earliest(allToday.FirstActivity, rec.Today.FirstActivity);
        latest(allToday.LastActivity, rec.Today.LastActivity);
    }
    const std::string dashes(84, '-');
    Text += StatisticsText(allTotal, allToday) + "\r\n" + dashes + "\r\n\r\n";
    for (size_t i = 0; i < FUserStats.size(); ++i) {
        const auto& rec = FUserStats[i];
        TUserCounters total = rec.Totals;
        AddCounters(total, rec.Today);
        total.FirstActivity =
            rec.Totals.FirstActivity != 0 ? rec.Totals.FirstActivity : rec.Today.FirstActivity;
        total.LastActivity =
            rec.Today.LastActivity != 0 ? rec.Today.LastActivity : rec.Totals.LastActivity;
        if (i > 0) Text += "\r\n";
        Text += "User: " + rec.Login + "\r\n" + StatisticsText(total, rec.Today) + "\r\n" + dashes;
    }
    if (!Slots.empty()) {
        Text += "\r\n\r\n";
        const uint64_t tick = Now();
        for (size_t i = 0; i < Slots.size(); ++i) {
            const TQXDBISlot& s = Slots[i];
            Text += "Slot #" + std::to_string(i) + ": ";
            if (!s.Connection) {
                Text += " [isnil]\r\n";
                continue;
            }
            if (s.IsReady)
                Text += " [" + UIntToStr(s.LastCommandTime / 1000) + "sec]";
            else
                Text += " [busy]";
            if (!s.CompanyUIN.empty()) Text += "  " + s.CompanyUIN;
            const uint64_t age =
                tick >= s.CommandStart ? tick - s.CommandStart : s.CommandStart - tick;
            Text += "  " + UIntToStr(age / 1000) + "sec.\r\n";
        }
    }
}

void TQXDBIServer::ServeStatusPage(THTTPBackendInfo& Info) {
    std::string status;
    GetServerStatusStr(status);
    const std::string body =
        "<HTML><HEAD><TITLE>Velocast Proxy Server "
        "info</TITLE></HEAD><BODY>" +
        StringReplace(HTMLEscape(status), "\r\n", "<BR>", rfReplaceAll) + "</BODY><HTML>";
    if (Info.ReplyStream) {
        Info.ReplyStream->SetSize(0);
        Info.ReplyStream->Write(body.data(), int64_t(body.size()));
    }
    Info.ReplyContentType = "text/html";
    Info.ResultCode = 200;
}

void TQXDBIServer::LogRefusal(const std::string& Kind, const std::string& Line) {
    std::string summary;
    const bool full = FRefusals.Note(Kind, GetTickCount64(), summary);
    TLogEventScope event;
    if (!summary.empty()) Log(summary);
    if (full) Log(Line);
}

bool TQXDBIServer::RefuseFrame(THTTPBackendInfo& Info, const std::string& Prefix,
                               const TFrameReadResult& Frame) {
    for (const auto& line : FrameRejectionLogLines(Frame, TFrameSide::Server))
        LogRefusal("refused frame", Prefix + line);
    return RefuseMalformed(Info);
}

bool TQXDBIServer::RefuseForBudget(THTTPBackendInfo& Info, const std::string& Prefix) {
    LogRefusal("memory budget",
               Prefix + "[Warning] Request refused: the server's request memory budget is in use");
    AnswerBusy(Info, limits::kBudgetBusyReason, true);
    return false;
}

bool TQXDBIServer::RefuseMalformed(THTTPBackendInfo& Info) {
    // The client needs a status other than 200; 400 says the request itself
    // was refused.
    Info.ResultCode = 400;
    Info.ResultText = "Bad command frame";
    // A peer that sent such a request gets no further turn on this
    // connection: its thread is free for the next one at once.
    Info.KeepAlive = false;
    return false;
}

using admission::kChangeCopies;

bool TQXDBIServer::ReadCommand(THTTPBackendInfo& Info, std::string& Prefix, TMultiOptions& Options,
                               int32_t& Mode) {
    // The body is read where it lies when it is in memory; a copy would
    // double what a large frame holds.
    std::string copy;
    const char* data = nullptr;
    size_t len = 0;
    if (auto* mem = dynamic_cast<TMemoryStream*>(Info.RequestStream)) {
        data = reinterpret_cast<const char*>(mem->Memory());
        len = size_t(std::max<int64_t>(mem->Size(), 0));
    } else if (Info.RequestStream) {
        const int64_t size = Info.RequestStream->Size();
        copy.resize(size_t(size > 0 ? size : 0));
        Info.RequestStream->Seek(0, soBeginning);
        if (!copy.empty()) Info.RequestStream->Read(copy.data(), int64_t(copy.size()));
        data = copy.data();
        len = copy.size();
    }
    // What the frame inflates to counts against the server's memory budget
    // (twice: the text and the loaded lines, which live until the answer
    // is built) until the request ends.
    const TFrameLimits frameLimits = FrameLimits();
    // A frame whose head alone shows it cannot be read is refused before it
    // waits for a turn or takes memory.
    TFrameReadResult frame = CheckFrameHead(data, len, frameLimits);
    if (!frame.Ok()) return RefuseFrame(Info, Prefix, frame);
    const size_t bound = InflatedFrameBound(data, len, frameLimits);
    TInflateTurn turn;
    if (DeclaredFrameLength(data, len) != 0 && bound > size_t(limits::kBudgetFreeBytes) &&
        !turn.Take(limits::kBudgetWaitMs)) {
        LogRefusal("inflate turn", Prefix +
                                       "[Warning] Request refused: too many large frames are "
                                       "being read");
        AnswerBusy(Info, "Service Unavailable", true);
        return false;
    }
    if (!limits::TRequestMemory::Charge(limits::TRequestMemory::Frame, 2 * int64_t(bound))) {
        return RefuseForBudget(Info, Prefix);
    }
    frame = ReadOptionsFrame(data, len, Options, frameLimits);
    if (!frame.Ok()) return RefuseFrame(Info, Prefix, frame);
    Mode = frame.Mode;
    TOptionsList* general = Options.GetItemByID(SECTION_GENERAL);
    if (!general) {
        LogRefusal("frame without General", Prefix + "General section not found in command data");
        Info.ResultCode = QXDB_STATUS_NO_GENERAL;
        return false;
    }
    const std::string companyUIN = general->Items(KEY_COMPANY_UIN);
    const std::string productUIN = general->Items(KEY_PRODUCT_UIN);
    if (!companyUIN.empty()) Prefix += limits::LogField(companyUIN) + " ";
    if (!productUIN.empty()) Prefix += limits::LogField(productUIN) + " ";
    Prefix += limits::LogField(general->Items(KEY_COMMAND)) + " ";
    // A number the server cannot read makes the request malformed, as a
    // frame it cannot read does.
    if (const char* key = MalformedGeneralNumber(*general)) {
        LogRefusal("malformed number in General", Prefix + "[Warning] Request refused: \"" + key +
                                                      "\" is no whole number: \"" +
                                                      limits::LogField(general->Items(key)) + "\"");
        return RefuseMalformed(Info);
    }
    const int32_t version = general->Ints(KEY_MIN_SERV_VERSION);
    if (version > QXDB_PROTOCOL_VERSION) {
        LogRefusal("client needs a newer server",
                   Prefix + "Too old server version for this client: s:" +
                       IntToStr(QXDB_PROTOCOL_VERSION) + " c:" + IntToStr(version));
        Info.ResultCode = QXDB_STATUS_VERSION;
        return false;
    }
    // A command that changes data takes the room for its work and its
    // answer (about the request's size each: a save answers with what it
    // stored) before it writes: once it has written, its answer goes out
    // whatever the room, so a refusal for want of room comes now or never.
    if (ProtocolCommandChangesData(general->Ints(KEY_COMMAND)) &&
        !limits::TRequestMemory::Charge(limits::TRequestMemory::Answer,
                                        kChangeCopies * int64_t(bound))) {
        return RefuseForBudget(Info, Prefix);
    }
    return true;
}

int32_t TQXDBIServer::RunOnSlot(THTTPBackendInfo& Info, std::string& Prefix, TMultiOptions& Options,
                                const TUserInfo& User, int32_t& Stat, std::string& BusyReason) {
    const std::string companyUIN = Options.GetItemByID(SECTION_GENERAL)->Items(KEY_COMPANY_UIN);
    const bool deletesCompany =
        Options.GetItemByID(SECTION_GENERAL)->Ints(KEY_COMMAND) == cmdDeleteCompanyFromDB;
    int32_t slot = -1;
    int32_t r = FindAndReserveConnection(companyUIN, slot, Info, Stat);
    if (r == QXDB_STATUS_NO_FREE_SLOT) {
        // No slot for this request now: a refusal for capacity, which the
        // client is told to send again later, like every other.
        LogRefusal("no free slot", Prefix +
                                       "[Warning] No more free pull items! Request answered "
                                       "busy (Negative FindAndReserveConnection result: " +
                                       IntToStr(r) + ")");
        BusyReason = kSlotsBusyReason;
        return kBusyStatus;
    }
    if (r != 0) {
        LogRefusal("reservation failed " + IntToStr(r),
                   Prefix + "[Critical] Negative FindAndReserveConnection result: " + IntToStr(r));
        return r;
    }
    Prefix += "s=" + std::to_string(slot) + " ";
    // Slots that stay busy with the company keep their file until their
    // command is done; the delete's drop of the file waits for them, so the
    // delete goes on, and the log says why it may wait.
    if (deletesCompany && !companyUIN.empty() && DisconnectSlotsForCompany(companyUIN, slot) != 0)
        LogRefusal("company held by busy slots",
                   Prefix + "[Warning] Delete goes on while other slots still hold the company");

    // The slot is bound to the request's company for the command, and its
    // times kept, for the slot choice of other requests and the status report.
    TQXDBISConnection* connection = nullptr;
    {
        std::lock_guard<TCriticalSection> lock(PullCS);
        TQXDBISlot& s = Slots[size_t(slot)];
        connection = s.Connection.get();
        s.CommandStart = Now();
        s.CompanyUIN = companyUIN;
    }
    TCommandOutcome outcome;
    try {
        outcome = connection->ProcessCommand(&Options, User);
    } catch (...) {
        outcome.Status = QXDB_STATUS_COMMAND_FAILED;
    }
    {
        std::lock_guard<TCriticalSection> lock(PullCS);
        TQXDBISlot& s = Slots[size_t(slot)];
        s.LastCommandTime = Now() - s.CommandStart;
    }
    r = outcome.Status;
    // A value too long for its column: the status stays the command's
    // failure, the answer says which value and its limit.
    if (r != 0 && !outcome.Refusal.Empty()) {
        for (const std::string& h : ValueRefusalHeaders(outcome.Refusal))
            Info.ReplyHeaders.push_back(h);
        Info.ResultText = "Value too long";
    }
    if (r != 0 && !outcome.FailureReason.empty())
        Info.ReplyHeaders.push_back(FailureReasonHeader(outcome.FailureReason));
    // A reload that changed the databases' paths or login reached this slot
    // while it was busy; it lets the databases go before the next command,
    // while the slot is still this request's and the pool's lock is free.
    if (connection->ReconnectWhenDone.exchange(false)) connection->Disconnect();
    GiveBackSlot(slot);
    if (r == kBusyStatus && limits::TRequestMemory::Refused()) {
        // The command has logged which of its needs found no room.
        BusyReason = limits::kBudgetBusyReason;
    } else if (r == kBusyStatus) {
        BusyReason = "Profile busy";
        LogRefusal("profile busy",
                   Prefix + "Negative OnHTTPRequest.ProcessCommand result: " + IntToStr(r));
    } else if (r != 0) {
        // A client can make commands fail as fast as it sends them: each
        // failure status is logged once per interval and otherwise counted.
        LogRefusal("failed command " + IntToStr(r),
                   Prefix + "Negative OnHTTPRequest.ProcessCommand result: " + IntToStr(r));
    }
    return r;
}

bool TQXDBIServer::BuildAnswerFrame(THTTPBackendInfo& Info, const std::string& Prefix,
                                    TMultiOptions& Options, int32_t Mode, bool ChangesData,
                                    std::string& Answer) {
    TOptionsList* general = Options.GetItemByID(SECTION_GENERAL);
    if (!general) {
        Log(Prefix + "[Critical] General section not found in command result data");
        Info.ResultCode = QXDB_STATUS_NO_GENERAL;
        return false;
    }
    general->SetInts(KEY_COMMAND_RESULT, 0);
    if (WriteCommandsToLogs()) Log(Prefix + "OK");
    try {
        std::string plain = BuildOptionsPlainFrame(Options);
        // The answer's lines are in the text now; what is left to build (the
        // frame, its compressed form and the reply's copy, each at most the
        // text's size) counts against the memory budget first, until the
        // answer's last byte is sent. A command that may have changed data
        // is never answered as if it had not: its answer is counted, room or
        // not, and goes out.
        Options.Clear();
        // The text is held already, also while the rest waits for room.
        limits::TRequestMemory::Count(limits::TRequestMemory::Answer, int64_t(plain.size()));
        const int64_t building = 3 * int64_t(plain.size());
        if (ChangesData) {
            limits::TRequestMemory::Count(limits::TRequestMemory::Answer, building);
        } else if (!limits::TRequestMemory::Charge(limits::TRequestMemory::Answer, building)) {
            LogRefusal("memory budget for answers",
                       Prefix +
                           "[Warning] Answer refused: no room in the request memory budget "
                           "for an answer of " +
                           std::to_string(plain.size()) + " bytes");
            AnswerBusy(Info, limits::kBudgetBusyReason, true);
            return false;
        }
        Answer = EncodeFrame(plain, ChooseAnswerFrameMode(plain.size(), Mode));
    } catch (const std::exception&) {
        Log(Prefix + "[Critical] Unable to write data to gzip stream!");
        return false;
    }
    Info.ResultCode = QXDB_STATUS_OK;
    return true;
}

void TQXDBIServer::CountAnswer(int32_t Stat, size_t Bytes) {
    std::lock_guard<TCriticalSection> lock(PullCS);
    if (Stat >= 0 && size_t(Stat) < FUserStats.size()) {
        ++FUserStats[size_t(Stat)].Today.SuccessfulCommands;
        FUserStats[size_t(Stat)].Today.OutgoingTraffic += Bytes;
    }
}

void TQXDBIServer::WriteAnswer(THTTPBackendInfo& Info, const std::string& Prefix,
                               TMultiOptions& Options, int32_t Mode, int32_t Stat,
                               bool ChangesData) {
    std::string answer;
    if (!BuildAnswerFrame(Info, Prefix, Options, Mode, ChangesData, answer)) return;
    if (Info.ReplyStream) {
        Info.ReplyStream->SetSize(0);
        Info.ReplyStream->Write(answer.data(), int64_t(answer.size()));
    }
    CountAnswer(Stat, answer.size());
}

TSharedReply TQXDBIServer::BuildSharedLoad(THTTPBackendInfo& Info, std::string& Prefix,
                                           TMultiOptions& Options, const TUserInfo& User,
                                           int32_t Mode, bool Shared, int32_t& Stat,
                                           bool& Counted) {
    // Whether the answer itself ends the connection (a busy answer does);
    // the request that ran it may also have asked for that, which is its
    // own: every request's connection follows that request.
    const bool asked = Info.KeepAlive;
    const auto replyOf = [&Info, asked] {
        TSharedReply reply;
        reply.ResultCode = Info.ResultCode;
        reply.ResultText = Info.ResultText;
        reply.ReplyHeaders = Info.ReplyHeaders;
        reply.KeepAlive = Info.KeepAlive || !asked;
        return reply;
    };
    // The client's session is echoed in the answer and nothing else of the
    // answer depends on it: loads that differ only there share the run.
    TOptionsList* general = Options.GetItemByID(SECTION_GENERAL);
    const std::string session = general->Items(KEY_COMMAND_SESSION);
    general->SetItems(KEY_COMMAND_SESSION, "");
    const std::string runKey = SaveMOToString(Options);
    general->SetItems(KEY_COMMAND_SESSION, session);
    bool sharedRun = false;
    const std::shared_ptr<const TLoadRun> run = FLoadRuns.Get(
        runKey,
        [&](bool Others) {
            TLoadRun made;
            std::string busyReason;
            Counted = true;
            const int32_t r = RunOnSlot(Info, Prefix, Options, User, Stat, busyReason);
            if (r != 0) {
                Info.ResultCode = r;
                if (r == kBusyStatus) AnswerBusy(Info, busyReason, true);
                made.Reply = replyOf();
            } else {
                made.Done = true;
                // Only those waiting now take the run's answer.
                if (Others) made.Frame = SharedAnswerFrame(runKey, Options);
                if (Others && !made.Frame) made.Answer = SaveMOToString(Options);
            }
            return made;
        },
        sharedRun, SlotWaitMs);
    if (!run) {
        // Another request's run of it outlasted a slot's wait, as a database
        // server that stopped answering holds it: busy, as a request waiting
        // for a slot of its own would be by now.
        LogRefusal("no free slot", Prefix + "[Warning] A shared load's run did not end within " +
                                       std::to_string(SlotWaitMs) + " ms; request answered busy");
        AnswerBusy(Info, kSlotsBusyReason, true);
        return replyOf();
    }
    if (!run->Done) return sharedRun ? run->Reply : replyOf();
    if (run->Frame) {
        // Each answer is the shared text around this request's session: its
        // own bytes are the compressed session's part, the rest is shared.
        Options.Clear();
        if (WriteCommandsToLogs()) Log(Prefix + "OK");
        const TSplicedFrame& f = *run->Frame;
        try {
            const size_t plain =
                FRAME_HEADER_SIZE + f.Head().size() + session.size() + f.Tail().size();
            TBytePieces body = f.Encode(session, ChooseAnswerFrameMode(plain, Mode));
            Info.ResultCode = QXDB_STATUS_OK;
            TSharedReply made = replyOf();
            made.Body = std::move(body);
            return made;
        } catch (const std::exception&) {
            Log(Prefix + "[Critical] Unable to write data to gzip stream!");
            return replyOf();
        }
    }
    if (sharedRun) {
        // The answer is the request's options as the command left them: the
        // run's, with this request's own session. What this copy holds at
        // its largest (the text read, the lines, then the frame's text while
        // the lines live) counts against the memory budget before it is
        // made, as much as a load that ran its own command holds.
        if (!limits::TRequestMemory::Charge(limits::TRequestMemory::Answer,
                                            3 * int64_t(run->Answer.size()))) {
            RefuseForBudget(Info, Prefix);
            return replyOf();
        }
        LoadMOFromString(run->Answer, Options);
        if (TOptionsList* g = Options.GetItemByID(SECTION_GENERAL))
            g->SetItems(KEY_COMMAND_SESSION, session);
    }
    std::string frame;
    const bool built = BuildAnswerFrame(Info, Prefix, Options, Mode, false, frame);
    TSharedReply made = replyOf();
    // This request's account counts what it built until its last byte is
    // sent; a body others send too may outlive it, and counts itself.
    if (built)
        made.Body =
            TBytePieces::Whole(Shared ? BudgetCountedBody(std::move(frame))
                                      : std::make_shared<const std::string>(std::move(frame)));
    return made;
}

std::shared_ptr<const TSplicedFrame> TQXDBIServer::SharedAnswerFrame(const std::string& RunKey,
                                                                     TMultiOptions& Options) {
    TOptionsList* general = Options.GetItemByID(SECTION_GENERAL);
    if (!general) return nullptr;
    const std::string session = general->Items(KEY_COMMAND_SESSION);
    // Without a session the answer has no line of it.
    if (session.empty()) return nullptr;
    general->SetInts(KEY_COMMAND_RESULT, 0);
    // Where the session's value lies in the answer's text: the texts with
    // the values 0 and 1 differ there alone.
    general->SetItems(KEY_COMMAND_SESSION, "0");
    std::string tail = SaveMOToString(Options);
    size_t at = std::string::npos;
    if (tail.size() > size_t(limits::kBudgetFreeBytes)) {
        general->SetItems(KEY_COMMAND_SESSION, "1");
        const std::string one = SaveMOToString(Options);
        const size_t p = size_t(
            std::mismatch(tail.begin(), tail.end(), one.begin(), one.end()).first - tail.begin());
        if (one.size() == tail.size() && p < tail.size() && tail[p] == '0' && one[p] == '1' &&
            tail.compare(p + 1, std::string::npos, one, p + 1) == 0 && p <= TSplicedFrame::kMaxHead)
            at = p;
    }
    if (at == std::string::npos) {
        general->SetItems(KEY_COMMAND_SESSION, session);
        return nullptr;
    }
    Options.Clear();
    std::string head = tail.substr(0, at);
    tail.erase(0, at + 1);
    // A later run that reads the same answer shares the compressed text
    // still held, rather than holding and compressing it again.
    TMutexLock g(FLoadFramesLock);
    const std::shared_ptr<const TSplicedFrame> known = FLoadFrames[RunKey].lock();
    if (known && known->Head() == head && known->Tail() == tail) return known;
    for (auto it = FLoadFrames.begin(); it != FLoadFrames.end();)
        it = it->second.expired() && it->first != RunKey ? FLoadFrames.erase(it) : std::next(it);
    auto made =
        std::make_shared<const TSplicedFrame>(std::move(head), std::move(tail), CountSharedBytes);
    FLoadFrames[RunKey] = made;
    return made;
}

void TQXDBIServer::ServeSharedLoad(THTTPBackendInfo& Info, std::string& Prefix,
                                   TMultiOptions& Options, const TUserInfo& User, int32_t Mode,
                                   const std::string& RequestKey) {
    int32_t stat = -1;
    bool counted = false, shared = false;
    const std::shared_ptr<const TSharedReply> reply = FLoadReplies.Get(
        RequestKey,
        [&](bool Others) {
            return BuildSharedLoad(Info, Prefix, Options, User, Mode, Others, stat, counted);
        },
        shared, SlotWaitMs);
    if (!counted) {
        // Counted as every request is, though it took no slot.
        std::lock_guard<TCriticalSection> lock(PullCS);
        CountRequestLocked(Info, stat);
    }
    if (!reply) {
        LogRefusal("no free slot", Prefix + "[Warning] A shared load's run did not end within " +
                                       std::to_string(SlotWaitMs) + " ms; request answered busy");
        AnswerBusy(Info, kSlotsBusyReason, true);
        return;
    }
    Info.ResultCode = reply->ResultCode;
    Info.ResultText = reply->ResultText;
    Info.ReplyHeaders = reply->ReplyHeaders;
    Info.KeepAlive = Info.KeepAlive && reply->KeepAlive;
    if (!reply->Body) return;
    // A reply the module layer compresses again is its own copy; any other
    // sends the one shared body.
    if (Info.AcceptEncoding == "gzip") {
        if (Info.ReplyStream) {
            const std::string body = reply->Body.Joined();
            Info.ReplyStream->SetSize(0);
            Info.ReplyStream->Write(body.data(), int64_t(body.size()));
        }
    } else {
        Info.SharedReply = reply->Body;
    }
    CountAnswer(stat, reply->Body.Size());
}

void TQXDBIServer::OnHTTPRequest(THTTPBackendInfo& Info) {
    // Every path below sets a real status; an exception leaves 500.
    Info.ResultCode = 500;
    // What the request makes any layer below log is the client's doing:
    // counted, the first of each kind in an interval logged in full.
    std::string prefix;
    // What the request holds counts against the memory budget until its
    // answer is sent (the serve thread's account; this one joins it, or
    // counts for a handler run on its own).
    limits::TRequestMemory requestMemory;
    TClientLogScope clientLines([this, &prefix](const std::string& Kind, const std::string& Line) {
        LogRefusal("request " + Kind, prefix + Line);
    });
    try {
        if (SameText(Info.URI, QXDB_INFO_URI)) {
            ServeStatusPage(Info);
            return;
        }
        Info.ReplyContentType = QXDB_ANSWER_CONTENT_TYPE;
        if (!IsCommandRequestPath(Info.URI)) {
            LogRefusal("unknown request", "Unknown request: \"" + limits::LogField(Info.URI) +
                                              "\" {" + limits::LogField(Info.Login) + "}");
            Info.ResultCode = QXDB_STATUS_NOT_FOUND;
            return;
        }
        TUserInfo user;
        if (!FindUser(Info.Login, Info.Password, user) ||
            (user.Password.empty() && !IsLoopbackAddress(Info.RemoteIP))) {
            LogRefusal("authorization negative",
                       "Authorization negative:  l:\"" + limits::LogField(Info.Login) + "\"");
            Info.ResultCode = QXDB_STATUS_BAD_LOGIN;
            return;
        }
        prefix = "{" + Info.Login + "} ";
        TMultiOptions options;
        int32_t mode = -1, stat = -1;
        // Loads of one profile asked at once with the same request share
        // one answer: the request itself is the key (a load's is small).
        std::string loadKey;
        if (auto* mem = dynamic_cast<TMemoryStream*>(Info.RequestStream);
            mem && mem->Size() <= limits::kBudgetFreeBytes)
            loadKey.assign(reinterpret_cast<const char*>(mem->Memory()), size_t(mem->Size()));
        if (!ReadCommand(Info, prefix, options, mode)) return;
        const int32_t command = options.GetItemByID(SECTION_GENERAL)->Ints(KEY_COMMAND);
        if ((command == cmdLoadProduct || command == cmdLoadCompany) && !loadKey.empty()) {
            ServeSharedLoad(Info, prefix, options, user, mode, loadKey);
            return;
        }
        const bool changesData = ProtocolCommandChangesData(command);
        std::string busyReason;
        const int32_t r = RunOnSlot(Info, prefix, options, user, stat, busyReason);
        if (r != 0) {
            Info.ResultCode = r;
            // The busy answer, which clients send again after Retry-After.
            if (r == kBusyStatus) AnswerBusy(Info, busyReason, true);
            return;
        }
        // The change ran: its answer goes out however slowly it is read.
        Info.Committed = changesData;
        WriteAnswer(Info, prefix, options, mode, stat, changesData);
    } catch (const std::exception& e) {
        ServerLogException(e);
    }
}

// ---- The global server -------------------------------------------------------------

namespace {
std::unique_ptr<TQXDBIServer>& GlobalSlot() {
    static std::unique_ptr<TQXDBIServer> server;
    return server;
}
}  // namespace

// Made and freed by the module class (unitQXDBIServerModule).
void SetGlobalQXDBIServer(std::unique_ptr<TQXDBIServer> Server) {
    std::unique_ptr<TQXDBIServer> old;
    {
        std::lock_guard<std::mutex> lock(GlobalLock());
        old = std::move(GlobalSlot());
        GlobalSlot() = std::move(Server);
    }
}

TQXDBIServer* GlobalQXDBIServer() {
    std::lock_guard<std::mutex> lock(GlobalLock());
    return GlobalSlot().get();
}

int32_t GetFreeDBConnections() {
    try {
        TQXDBIServer* server = GlobalQXDBIServer();
        return server ? server->GetFreeConnectionsCount() : -1;
    } catch (...) {
        return -1;
    }
}
