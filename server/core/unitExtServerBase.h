#pragma once
// The server's network layer: a threaded TCP listener with a pool of
// connection threads, and on top of it a small HTTP/1.1 server that reads one
// request at a time from a connection, hands it to one request handler as a
// THTTPBackendInfo and writes the handler's answer back, keeping the
// connection open between requests. It knows nothing of modules or users.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/unitBytePieces.h"
#include "base/unitMemoryStream.h"
#include "base/unitOptionsList.h"
#include "platform/net/ServerSocket.h"
#include "platform/rtl/ThreadAnnotations.h"
#include "server/core/unitServerLimits.h"

// Milliseconds of a monotonic clock, wrapping at 32 bits like the tick count
// that the time fields below are compared with.
uint32_t ServerTickCount();
// The same clock as of the system's last tick: up to a few ms behind
// ServerTickCount and cheaper to read. For marks compared with each other or
// subtracted from a later ServerTickCount (when an instance was taken),
// never the other way round.
uint32_t ServerTickMark();
// Milliseconds as "hh:mm:ss" (hours two digits at least).
std::string ServerClockText(uint32_t Ms);

// A thread with a small, fixed stack: a pool of hundreds of connection
// threads must not reserve gigabytes of address space.
class TServerThread {
public:
    explicit TServerThread(bool FreeOnTerminate);
    virtual ~TServerThread();
    TServerThread(const TServerThread&) = delete;
    TServerThread& operator=(const TServerThread&) = delete;

    // Starts the thread once; false when the system refused to create it.
    bool Start();
    bool Started() const { return FStarted; }
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    // Joins a thread that does not free itself.
    void WaitFor();
    // The kernel's id of the running thread, 0 before it ran.
    long ThreadID() const { return FThreadID.load(); }

    // Stack of every thread made from now on; 1 MiB by default (module code
    // such as the embedded database engine needs some depth).
    static void SetStackSize(std::size_t Bytes);
    static std::size_t StackSize();

protected:
    virtual void Execute() = 0;
    // Called after Terminate() so that a waiting thread wakes at once.
    virtual void Wake() {}

private:
    static void* Entry(void* Self);

    bool FFreeOnTerminate;
    bool FStarted = false;
    bool FJoined = false;
    std::atomic<bool> FTerminated{false};
    std::atomic<long> FThreadID{0};
    unsigned long FHandle = 0;
};

// The request and reply record that the HTTP layer hands to its handler and
// that the module server hands to every module.
class THTTPBackendInfo {
public:
    THTTPBackendInfo();

    void Clear();
    void ClearReply();
    // Status and reason; a non-empty Body replaces the reply body.
    void SetResult(int32_t Code, const std::string& Text, const std::string& Body);

    // Request side.
    std::string Login;
    std::string Password;
    std::string RemoteIP;
    std::string URI;
    std::string ContentType;
    int32_t ContentLength = 0;
    std::string ContentEncoding;  // lower case
    std::string AcceptEncoding;   // lower case
    TOptionsList Query;
    TStream* RequestStream = nullptr;  // not owned
    std::vector<std::string> RequestHeaders;

    // Reply side.
    std::vector<std::string> ReplyHeaders;
    TStream* ReplyStream = nullptr;  // not owned
    // A body that other requests send too, in place of ReplyStream's: its
    // shared piece is held (and counted against the memory budget) once, by
    // whoever made it; the pieces around it are this reply's own.
    TBytePieces SharedReply;
    bool KeepAlive = true;
    std::string ReplyContentType;
    int32_t ResultCode = 500;
    std::string ResultText;
    // Set by whoever gzip-compressed the reply body; adds the header.
    bool ReplyGzipped = false;
    // Set by a handler whose request changed stored data: the answer is the
    // client's only word of the change, so no rule that sheds work for room
    // or pace cuts it; only a reader that takes nothing for the receive
    // time-out is left.
    bool Committed = false;

    // Timings in milliseconds.
    uint32_t ReceiveHeadersTime = 0;
    uint32_t ReceivePostDataTime = 0;
    uint32_t UnzipTime = 0;
    uint32_t ProcessTime = 0;
    uint32_t ZipTime = 0;
    uint32_t SendResponseTime = 0;
};

// The head of Info's reply for a body of BodySize bytes: status line, the
// handler's header lines, then Content-Length, Content-Type (with a body),
// Content-Encoding (when gzipped), Date and Connection, ended by the empty
// line. Line breaks in any value are blanked so a caller cannot forge headers.
std::string BuildReplyHead(const THTTPBackendInfo& Info, int64_t BodySize);

// Query parameters of a request target: everything after the first "?", cut
// at "&", URL-decoded, split at the first "="; a later name replaces an
// earlier one and an empty value removes it.
void ParseQueryParams(const std::string& URI, TOptionsList& Query);

class TTCPServer;

using TServerLogEvent = std::function<void(const std::string& Text, int Level)>;

// One pooled connection thread. Made by the listener, it takes one of the
// listener's parks as its home (see TTCPServer), waits there for
// connections whose next request has arrived, serves each in turn, and puts
// it back into the park (or closes it). So a connection holds a thread
// only while a request of it is read, run or answered; one that has sent
// nothing holds none. The thread frees itself after it has been free for
// IdleLimit() ms or when told to stop.
class TTCPServeThread : public TServerThread {
public:
    TTCPServeThread();
    ~TTCPServeThread() override;

    // Status lines of this thread (empty in the base).
    virtual void GetStatusText(std::string& Text);

    uint32_t ID = 0;
    std::atomic<uint32_t> StartTick{0};
    // Serving a connection now.
    std::atomic<bool> Busy{false};
    int32_t ReceiveTimeout = 30;
    // The connection served now (its socket travels with it between threads).
    std::unique_ptr<TTCPServerSocket> Socket;
    std::function<void(TTCPServeThread*)> OnRemove;
    TServerLogEvent OnLog;

    // How long a free thread waits for work before it ends (30000 ms; the
    // setting "IdleThreadTimeout").
    static void SetIdleLimit(uint32_t Ms);
    static uint32_t IdleLimit();

protected:
    void Execute() override;
    // Serves the requests the connection has sent; true when it stays open
    // for its next request (it then waits in the park, holding no thread).
    virtual bool ProcessConnection() = 0;
    void DoLog(const std::string& Text, int Level);
    // A refusal of a kind that comes as fast as a caller sends it (a
    // malformed request, a head or body too slow): logged once per kind and
    // interval by the server, the others counted.
    void LogRefusal(const std::string& Kind, const std::string& Text);
    // While a body or a large answer moves: from monotonic millisecond Ms
    // on it counts as behind its pace. Moved on as its bytes move.
    void LagFrom(uint64_t Ms);
    // The connection has had its last answer but the client may still be
    // sending: the listener reads and drops the rest (GraceMs, and the time
    // up to Allowance more bytes earn; see TTCPServer::AdoptForDrain) and
    // then closes it, so that the client sees the answer instead of a
    // reset, and this thread is free for the next connection at once.
    void LeaveToDrain(int GraceMs, uint64_t Allowance);
    // A request body starts or has ended arriving. While it arrives it
    // counts against its address's share of bodies in progress; a new body
    // over that share closes the address's body least ahead of its pace. A
    // full pool may close a body as well. False when the body has no room
    // (it is to be answered busy); one already wholly received always has.
    // WaitingMs: the minimum rate's time for its bytes already received.
    bool BeginBody(bool AlreadyIn = false, uint64_t WaitingMs = 0);
    void EndBody();
    // A large answer starts or has ended going out. While it does, a full
    // pool may close it as it would a body in progress (the address holding
    // the most connections first); it never counts as a body.
    void BeginAnswer();
    void EndAnswer();
    // The body or answer in progress is over: false when it was closed for
    // room meanwhile, and the connection then ends.
    bool EndTransfer();
    // When the first bytes of the connection's request head arrived
    // (monotonic ms), kept while the connection waits in the park for the
    // rest of it; 0 when no head has begun.
    uint64_t HeadBegan() const;
    void SetHeadBegan(uint64_t Ms);

private:
    friend class TTCPServer;
    // What the thread does with its connection: works on a request (never
    // closed for room), moves a body or a large answer (may give way for
    // room, see TTCPServer::MayGiveWay), or was closed for room and has not
    // yet seen it (as good as gone).
    enum TPhase : int { kWorking, kTransfer, kClosedForRoom };
    // Under the pool's lock: claims the connection whose body (or answer)
    // is in progress; false when it is no longer moving one.
    bool ClaimTransferForRoom();
    // When the body or answer in progress began (monotonic ms); 0 for none.
    uint64_t TransferSince() const;
    // Closed for room and not yet ended: as good as gone; it holds no share
    // and is never chosen again.
    bool Going() const { return FPhase.load() == kClosedForRoom; }

    // Takes the connection a park told of (by its word, see
    // TParkedConnection), serves what it sent and lets it wait there again.
    void Serve(uint64_t Word);
    // Waits for requests and serves them until the stop; true when the
    // thread left the pool for being idle.
    bool ServeParks();

    TTCPServer* FServer = nullptr;  // not owned; set by the server that made it
    // The park this thread waits on; nil until it has taken one. Only this
    // thread reads or writes it.
    struct TConnectionPark* FHome = nullptr;
    // What this thread last read of its own scheduling, and for how many
    // readings in a row it was crowded; see TTCPServer::Balance. Only this
    // thread reads or writes them.
    uint64_t FLookedAt = 0;
    uint64_t FRunNs = 0;
    uint64_t FWaitNs = 0;
    int FStrain = 0;
    // The connection served now; nil while the thread is free. Others read
    // it (for its address, to shut it down) under FConnectionLock, which the
    // thread takes to let the connection go: a lock of this thread's own, so
    // handing a connection back after each request waits for no one else.
    std::atomic<struct TParkedConnection*> FConnection{nullptr};
    mutable TMutex FConnectionLock;
    std::atomic<int> FPhase{kWorking};
    // Monotonic ms at which the body in progress began; 0 when none.
    std::atomic<uint64_t> FBodySince{0};
    // The minimum rate's time for the body's bytes that had arrived when it
    // began: they tell how long its client waited for the server, not how
    // fast it sends, so they do not count towards its pace.
    std::atomic<uint64_t> FBodyWaitingMs{0};
    // Monotonic ms at which the large answer in progress began; 0 when none.
    std::atomic<uint64_t> FAnswerSince{0};
    // Monotonic ms from which the transfer in progress lags its pace.
    std::atomic<uint64_t> FLagFrom{0};
    // Monotonic ms at which it took its connection; 0 while free.
    std::atomic<uint64_t> FServingSince{0};
    // Whether this thread counts in the bodies in progress (TTCPServer::FBodies).
    bool FCountedBody = false;
    // The newcomer its transfer was closed for: awaited from the decision
    // until the listener names it (its word, once it is in its park); 0
    // for none. See TTCPServer::TakeNewcomer.
    std::atomic<uint64_t> FNewcomer{0};
};

// A connection of the listener's: its socket (handed to the thread that
// serves a request of it, and back) and its client's address; and a park:
// a readiness set of connections and the thread whose home it is. Defined
// with the listener.
struct TParkedConnection;
struct TConnectionPark;

using TServeThreadFactory = std::function<std::unique_ptr<TTCPServeThread>()>;
using TMonitorEvent = TTCPServerSocket::TMonitorEvent;

// The listener: binds, listens and accepts. The system holds a new
// connection until its first bytes arrive (deferred accept); one that still
// sent nothing then, and every kept-alive connection between its requests,
// waits in a park and holds no thread. There is one park per processor
// the process may run on, each the home of one thread, which waits on it
// alone and serves the requests that arrived there one after another
// (up to 16 per wake). New connections are spread over the parks.
// The parks' contract:
// - A connection joins its park's set once, edge-triggered, and stays: a
//   request costs no change of a set and takes no lock another thread
//   takes, and every request parked is served or closed.
// - Never: two threads serving one connection (the one that moves its state
//   from parked to served has it), bytes left unread because the set told
//   another thread of them (that thread marks the connection, and the one
//   that has it reads again before it lets go), or bytes left unread in
//   the system when a connection waits again (its last read must have
//   emptied what was there, else it is read again first).
// - Bound: a request waiting behind a thread that has been on its requests
//   kStuckMs (a slow handler, a slow client), or in a park with no thread,
//   goes within the listener's next step to a thread without a home: taken
//   and not begun, it is handed over; arriving there, the park is offered.
// - Shared processors: while a home thread waits for a processor more than
//   it runs (others' work on the same processors, as clients on the same
//   host) and one thread could do its work and its host's, each thread of
//   the upper half of the parks (the middle one of an odd count not)
//   lends its park to the one half the parks below it, which never lends
//   its own, whose thread then serves both sets, and leaves its home:
//   half the threads wake for the same requests. A host that is never
//   idle gives the park back, to a thread without a home. Requests in a
//   lent park wait behind the host as behind any home thread, and are
//   handed on the same way when it is held up.
// The common-path test counts the set changes, shared locks and waits on a
// park another thread waited on last, per request.
// A connection is closed after the keep-alive time
// without a request, never while a request of it has begun.
// A new connection whose request has arrived is admitted when fewer than
// MaxConnections requests are in progress; at a full pool one transfer may
// give way (an address past its share gives up one of its own; else the
// address holding the most, by pace), the thread beside it takes the new
// connection once free. When nothing can give way an address other than
// the one holding most is served from a reserve of an eighth of
// MaxConnections; otherwise the new connection gets the busy answer (503,
// Retry-After) at once. The listener never waits on a peer. (The rules
// are decided in unitAdmission, whose decision table names them all.) Made stopped;
// the owner sets ports, limits and handlers and then calls Start() once.
class TTCPServer : public TServerThread {
public:
    explicit TTCPServer(TServeThreadFactory ServeThreadClass);
    ~TTCPServer() override;

    // Raises Exception("Listen port not assigned") when Port is empty.
    // Raises the process's soft limit of open handles to its hard limit:
    // every connection, parked or drained, holds one.
    void Start();
    // Tells the listener to stop and waits for it (connection threads stay).
    void StopListener();

    virtual void GetStatusText(std::string& Text);
    void RemoveThread(TTCPServeThread* Thread);
    void DoLog(const std::string& Text, int Level);
    // Logs the first refusal of a kind in an interval in full and counts the
    // others into one summary line; both are the server's own events.
    void LogRefusal(const std::string& Kind, const std::string& Text);
    // Number of pooled threads.
    int PoolCount();
    // Connections open now (served or parked, not those drained).
    int ConnectionCount();
    // Bodies in progress now (those closed for room not counted): what the
    // server holds, for its status and for tests that order events by it.
    int BodiesInProgress();
    // Connections refused or answered early that are being drained now.
    int DrainedCount() const { return FDrainedCount.load(); }
    // Times a thread took a connection out of the park since the start: one
    // per request of a kept-alive client that waits for each answer, none
    // for a request already buffered behind the one served.
    uint64_t ParkTakes() const;
    // Parks lent to another park's thread now.
    int LentParks() const;
    // Times the listener woke since the start (for any reason): a server at
    // rest wakes only a few times a second.
    uint64_t ListenerWakes() const;
    // How a home thread reads the time it ran and the time it waited for a
    // processor since it began, in ns; false when it cannot tell. Tests set
    // their own.
    using TSchedulingReader = bool (*)(uint64_t& RunNs, uint64_t& WaitNs);
    std::atomic<TSchedulingReader> ReadScheduling;
    // Empty but in tests, which set their own before the start: called by
    // a home thread between the steps of a lend (Step 1, 2, ...) with a call
    // that takes the host's lent park back there, as the host's thread may
    // at any time (true when it took one back), and with Step 0 as a thread
    // without a home finds a park it was offered taken.
    std::function<void(int Step, const std::function<bool()>& TakeBack)> OnLendStep;
    // Parks made at the start; 0: one per processor the process may run on.
    // Tests set their own.
    uint32_t Parks = 0;

    std::atomic<uint32_t> StartTick{0};
    // Port and bind settings are set before Start(); Port() is safe to read
    // while the listener runs.
    std::string Port() const;
    void SetPort(const std::string& Value);
    std::string BindAddress = "0.0.0.0";
    bool AutoPortSelection = false;
    int32_t AutoPortFirst = 0;
    int32_t AutoPortLast = 0;
    std::atomic<int32_t> ReceiveTimeout{30};
    // Requests in progress at once (threads working on them).
    std::atomic<uint32_t> MaxConnections{100};
    // One address's share of the requests in progress and of the bodies in
    // progress (0: no limit). The request share counts only at a full pool:
    // a new connection of an address past it closes the address's body (or
    // answer) least ahead of its pace, or gets the busy answer, so a peer
    // that holds many only ever competes with itself. The body share counts
    // always: a new body past it closes the address's body least ahead of
    // its pace.
    std::atomic<uint32_t> MaxConnectionsPerAddress{0};
    std::atomic<uint32_t> MaxBodiesPerAddress{0};
    // Longest request or header line accepted (bytes).
    std::atomic<uint32_t> MaxHeaderLineLength{16384};
    // How long a connection waits in the park for its next request (ms).
    std::atomic<int32_t> ParkTimeout{30000};
    // The whole request head (request line and header lines) must arrive
    // within this many ms of its first byte; until it has, the connection
    // waits in the park, holding no thread.
    std::atomic<int32_t> HeadTimeout{10000};
    // Number of threads made since the listener started (the newest's ID).
    uint32_t TotalCreatedCount();
    TMonitorEvent OnMonitor;
    TServerLogEvent OnLog;
    std::function<void(TTCPServer*)> OnAutomaticallySelectedPortBinded;
    // True once the listener has bound and listens.
    bool Listening() const { return FListening.load(); }
    // Waits up to Ms for the listener to listen or give up; true when listening.
    bool WaitListening(int Ms);
    // The system's error of the last bind when the listener gave up on
    // binding (TTCPServerSocket::Bind tells which means what); 0 otherwise.
    int BindError() const { return FBindError.load(); }

protected:
    void Execute() override;
    // Stops the listener and every connection thread and waits for them; a
    // descendant calls it from its own destructor so that no thread runs into
    // a half-destroyed object.
    void StopAll();
    // Lets a descendant pass its own settings to a thread each time it
    // takes a connection (cheap: no allocation).
    virtual void SetupServeThread(TTCPServeThread* Thread);
    // What a connection gets when the pool is full, before it is closed;
    // empty (the base) closes it without an answer.
    virtual std::string OverflowAnswer() const { return std::string(); }
    // How long a connection answered before its request was read is still
    // read: its bytes earn it 1/MinRate s each (none when 0), up to
    // MaxBytes for a refused connection, never past TimeLimitMs (none when
    // 0). The base keeps only the grace.
    struct TLinger {
        uint32_t MinRate = 0;
        uint64_t TimeLimitMs = 0;
        uint64_t MaxBytes = 0;
    };
    virtual TLinger LingerPace() const { return {}; }

private:
    friend class TTCPServeThread;
    // Refusals and closings decided under the pool's lock, logged after it
    // is left: a log write may block on the disk, and every accept needs
    // the pool's lock.
    using TNotes = std::vector<std::pair<std::string, std::string>>;
    void LogNotes(const TNotes& Notes);

    // The shared set. A thread without a home waits in it up to Ms for a
    // park that has no home thread or whose thread is held up, or for
    // connections handed over; nil on time-out or stop.
    void* NextReady(int Ms);
    // Thread serves what the shared set gave it (a park or the handed-over
    // connections); false when it served nothing.
    bool ServeReady(TTCPServeThread* Thread, void* Ready);
    // Listener: Connection, taken by a thread that is held up and not yet
    // begun, goes to a thread without a home. While no thread is free, its
    // request is admitted first (Admit) unless it was; one nothing can take
    // is refused instead.
    void HandOver(uint64_t Connection) EXCLUDES(FPoolLock);
    // The word of the connection handed over first; 0 when none waits.
    uint64_t TakeHandedOver();
    // Thread's connection leaves its park for good (its last bytes go to
    // the listener's drain).
    void LeavePark(TTCPServeThread* Thread);
    // Thread waits at its home park up to Ms and serves the requests that
    // arrived there, and one handed on; false on time-out or stop.
    bool ServeHome(TTCPServeThread* Thread, int Ms);
    // Thread, without a home, was handed Park by the shared set: it makes
    // it its home unless another thread did first; false when it served
    // nothing.
    bool ServePark(TTCPServeThread* Thread, TConnectionPark* Park);
    // Thread leaves its home: the park is handed to the shared set.
    void LeaveHome(TTCPServeThread* Thread);
    // Thread, at home, reads its scheduling now and then, and lends its
    // park or takes a lent one back as the contract above says.
    void Balance(TTCPServeThread* Thread);
    // Thread's park goes into Host's set (the park half the count
    // below), and the thread leaves home.
    void Lend(TTCPServeThread* Thread, TConnectionPark* Host);
    // The park lent to Host (if any) leaves Host's set and is offered;
    // false when none was lent.
    bool TakeBack(TConnectionPark* Host);
    // Listener: hands on every request waiting in Park's set.
    void HandOverReady(TConnectionPark* Park);
    // Puts Park into the shared set (one-shot).
    void OfferPark(TConnectionPark* Park);
    // Listener: hands the requests waiting in parks whose thread is held
    // up to threads that wait, and offers parks without a thread in the
    // shared set; true while any park's thread is on its requests, so that
    // the listener looks again soon.
    bool RescueParks();
    // Listener: the park a new connection joins.
    TConnectionPark* ParkForNew();
    // Thread takes Connection, of which a park told it; false when another
    // thread has it (which then reads again before it lets go), when the
    // word was old, or when the listener closed it meanwhile (it is then
    // gone).
    bool TakeConnection(TTCPServeThread* Thread, uint64_t Word);
    // Thread now serves Connection.
    void BeginServing(TTCPServeThread* Thread, TParkedConnection* Connection);
    // Thread, its connection let go: serves the newcomer its transfer was
    // closed for, if any; false when none, or another thread took it.
    bool TakeNewcomer(TTCPServeThread* Thread);
    // Thread is done with its connection: lets it wait in its park again
    // when Keep (and it was not closed for room), else closes it; true. False
    // when bytes may wait that the park will not tell of: the thread keeps
    // the connection and reads them.
    bool ReleaseConnection(TTCPServeThread* Thread, bool Keep);
    // Connection, served by the caller, waits in its park again (no system
    // call); false when a thread was told of its bytes meanwhile: it is
    // still the caller's, served.
    bool ParkAgain(TParkedConnection* Connection, uint32_t Generation);
    // A new connection joins its park for its life (it is closed when the
    // system refuses).
    void Join(TParkedConnection* Connection);
    // A record for a new connection: a free one, or a new one kept until
    // the stop; nil when there is room for no more.
    TParkedConnection* NewRecord() EXCLUDES(FConnLock);
    // The record at Index; nil when none was made there.
    TParkedConnection* RecordAt(uint32_t Index) const;
    // Closes Connection and forgets it (any thread).
    void Forget(TParkedConnection* Connection) EXCLUDES(FConnLock);
    // Listener: closes parked connections whose time is up and that have no
    // bytes waiting.
    void ExpireParked();
    // Any thread: starts one more free thread when none waits in the park
    // and fewer than Cap threads exist.
    void EnsureFreeThread(uint32_t Cap) EXCLUDES(FPoolLock);
    // Threads made as soon as the last free one is taken: one per processor.
    static uint32_t EagerThreads();
    // Listener, while no thread is free: adds a thread when requests wait
    // in the park and fewer than EagerThreads of the working threads have
    // taken their connection within kStuckMs (the others wait on something
    // else than the processor): up to MaxConnections, and up to its reserve
    // while an admitted request waits (admission::GrowthCap).
    // True while requests wait in the shared set (whether or not a thread
    // was added for them).
    bool GrowForStuckThreads() EXCLUDES(FPoolLock);
    // Listener: waits up to Ms for a new connection (true), and with
    // WatchShared ends the wait early (false) once a request waits in the
    // shared set.
    bool ListenerReady(int Ms, bool WatchShared);

    // Leaves the pool when still free.
    bool LeaveWhenIdle(TTCPServeThread* Thread) EXCLUDES(FPoolLock);
    // Listener thread, while no connection waits: gives the memory of
    // threads that ended idle back to the system.
    void TrimAfterIdleThreads();
    void AcceptOne() EXCLUDES(FPoolLock);
    // Admits a new connection from Peer whose request has arrived (or a
    // request on an open one that no thread is free to take): a thread
    // is free or can be made, or one gives way, or the reserve takes it.
    // False when nothing can take it; the caller then refuses it.
    // GaveWay: the thread whose transfer was closed for it, or nil.
    bool Admit(const std::string& Peer, TNotes& Notes, TTCPServeThread*& GaveWay)
        REQUIRES(FPoolLock);
    // Listener: the connection of Word, admitted because Thread's transfer
    // gave way for it and now in its park, is Thread's to take next; any
    // thread's too, and all of it when Thread went on without it.
    void GiveToNewcomer(TTCPServeThread* Thread, uint64_t Word) EXCLUDES(FPoolLock);
    // A thread will take an admitted request: one is free, or is made (up
    // to Cap), or the listener adds one later (GrowForStuckThreads).
    bool ThreadFor(uint32_t Cap, TNotes& Notes) REQUIRES(FPoolLock);
    // A new thread while the pool holds fewer than Cap; nil when the
    // system would not start one.
    TTCPServeThread* StartThread(uint32_t Cap, TNotes& Notes) REQUIRES(FPoolLock);
    // Requests in progress now, not counting those closed for room.
    uint32_t ServedCount() const REQUIRES(FPoolLock);
    // Connections closed for room and not yet ended.
    uint32_t ClosingForRoomCount() const REQUIRES(FPoolLock);
    // Ends both ways of Thread's connection (any thread): it is closed for
    // room, or the server stops.
    void ShutdownConnectionOf(const TTCPServeThread* Thread);
    // The address of Thread's connection; empty when it has none.
    std::string PeerOf(const TTCPServeThread* Thread) const REQUIRES(FPoolLock);
    // Whether Thread's transfer may be closed for room: one in progress and
    // not already closed. A connection working on its request (its head,
    // its handler, a small answer) never is.
    static bool MayGiveWay(const TTCPServeThread& Thread);
    // The minimum rate's time for what a transfer begun at Since has moved,
    // from its lag mark (never below 0).
    static double MovedMs(const TTCPServeThread& Thread, uint64_t Since);
    // Which addresses a closing may take from; nil: any.
    using TPeerFilter = std::function<bool(const std::string&)>;
    // Closes the body (or answer) in progress moving at the lowest multiple
    // of the minimum rate (only of the addresses Peers passes; only one at
    // least MinAgeMs old); false when there is none.
    bool EvictSlowestTransfer(const TPeerFilter& Peers, uint64_t MinAgeMs,
                              const TTCPServeThread* Except, TNotes& Notes, bool BodiesOnly = false)
        REQUIRES(FPoolLock);
    // Closes the body or answer in progress of the addresses Peers passes
    // least ahead of its pace (one past a grace first); false when none may.
    bool EvictFromAddresses(const TPeerFilter& Peers, TNotes& Notes) REQUIRES(FPoolLock);
    // Requests (or bodies) in progress of Peer, not counting those closed
    // for room.
    uint32_t CountFrom(const std::string& Peer, bool BodiesOnly) const REQUIRES(FPoolLock);
    // Requests (or bodies) in progress of each address, not counting those
    // closed for room.
    std::map<std::string, uint32_t> Holdings(bool BodiesOnly) const REQUIRES(FPoolLock);
    // The room bodies may take is full: closes a body that gives way for a
    // new one of Newcomer's address, which holds OwnBodies (see
    // BodyRoomOrder); false when none may.
    bool EvictForBodyRoom(const TTCPServeThread* Newcomer, uint32_t OwnBodies, TNotes& Notes)
        REQUIRES(FPoolLock);
    // A thread begins receiving a body (caps its address's bodies, and the
    // bodies of all addresses to three quarters of the pool); false when
    // the body has no room and is to be answered busy. A body AlreadyIn
    // holds its thread no longer than any other request: it always has room.
    // While fewer bodies are in progress than either cap, no rule can act
    // and nothing is locked.
    bool BodyStarting(TTCPServeThread* Thread, bool AlreadyIn) EXCLUDES(FPoolLock);
    // A connection the full pool cannot take: it gets OverflowAnswer, and
    // is drained (see ServiceRefused) as long as a whole request may take,
    // so that closing does not reset the connection before the answer is
    // read. Listener thread only.
    void RefuseConnection(int Fd);
    // Takes over an answered connection from a connection thread (any
    // thread): it is drained like a refused one, with GraceMs, while it
    // sends up to Allowance bytes more. False when the listener no longer
    // runs; the caller then closes it.
    bool AdoptForDrain(int Fd, int GraceMs, uint64_t Allowance);
    bool HasAdopted() const;
    // An answered connection being drained: since when, its grace, how many
    // bytes earn it time, how many it sent since, and whether it ended.
    struct TRefused {
        int Fd;
        uint64_t Since;
        uint64_t GraceMs;
        uint64_t Allowance;
        uint64_t Taken;
        bool Ended = false;
    };
    // Listener thread: starts draining Entry. When every drain place is
    // taken, the drained connection nearest its deadline (it had its
    // answer) is closed to make room.
    void StartDrain(const TRefused& Entry);
    // How many connections may be drained at once: kMaxRefused, and never
    // more than a quarter of the process's handle limit.
    static std::size_t DrainCapacity();
    // How many connections may be open at once (served and parked): half
    // the process's handle limit.
    static std::size_t ConnectionCapacity();
    // When a drained connection is closed: after its grace, plus the time
    // its bytes (up to its allowance) earn at the minimum rate, never past
    // the time limit.
    static uint64_t DrainDeadline(const TRefused& Entry, const TLinger& Pace);
    // Reads and drops what drained connections sent; closes those that
    // ended or whose time is up (all of them with CloseAll).
    void ServiceRefused(bool CloseAll);
    std::unordered_map<int, TRefused> FRefused;  // listener thread only, by handle
    std::atomic<int> FDrainedCount{0};           // FRefused's size, for any thread
    int FDrainPoll = -1;                         // listener thread only: FRefused's readiness
    // Handed over by connection threads, taken into FRefused by the listener.
    TMutex FAdoptedLock;
    std::vector<TRefused> FAdopted GUARDED_BY(FAdoptedLock);
    bool FAdoptClosed GUARDED_BY(FAdoptedLock) = false;  // the listener has ended
    // Threads that ended idle since the listener last gave memory back.
    std::atomic<int> FThreadsEnded{0};
    uint64_t FLastTrim = 0;    // listener thread only
    uint64_t FLastExpiry = 0;  // listener thread only
    uint64_t FLastRescue = 0;  // listener thread only
    bool FParksAway = false;   // listener thread only: a park's thread is on its requests
    std::atomic<bool> FHasAdopted{false};
    std::atomic<uint64_t> FListenerWakes{0};
    // Where the listener stands; waiters wake on any change from Starting.
    enum class TListenState { Starting, Listening, GaveUp };
    void SetListenState(TListenState State);

    TServeThreadFactory FServeThreadClass;
    TTCPServerSocket FListenSocket;
    mutable TMutex FPortLock;
    std::string FPort GUARDED_BY(FPortLock);
    // The shared set (parks offered to threads without a home, one-shot)
    // and the event that wakes every thread that waits at the stop. The
    // parks are made at the start and live until the stop.
    int FPark = -1;
    int FStopEvent = -1;
    std::vector<std::unique_ptr<TConnectionPark>> FParks;
    // Free threads waiting in the park; new connections admitted whose
    // request has not yet been taken; threads in the pool; bodies begun
    // and not ended.
    std::atomic<uint32_t> FFreeThreads{0};
    std::atomic<uint32_t> FPending{0};
    std::atomic<uint32_t> FThreadCount{0};
    std::atomic<uint32_t> FBodies{0};
    // Taken before the connections' lock (the address of a served
    // connection is read under both) and before the port's (refusals
    // decided under it name the port); and before a thread's FConnectionLock.
    TMutex FPoolLock ACQUIRED_BEFORE(FConnLock, FPortLock);
    std::condition_variable_any FPoolEmpty;
    std::vector<TTCPServeThread*> FPool GUARDED_BY(FPoolLock);  // not owned: they free themselves
    uint32_t TotalCreated GUARDED_BY(FPoolLock) = 0;
    // Set by the stop before it tells the pool to end: a thread that takes
    // a request meanwhile (one more of its batch) makes no new thread, which
    // nobody would tell to end.
    bool FStopping GUARDED_BY(FPoolLock) = false;
    // The thread whose transfer EvictSlowestTransfer closed last.
    TTCPServeThread* FGaveWay GUARDED_BY(FPoolLock) = nullptr;
    // Every open connection, served or parked: who may free one (the
    // thread ending it, the stop) and who reads one's address (the
    // listener) hold this.
    mutable TMutex FConnLock;
    std::vector<TParkedConnection*> FConnections GUARDED_BY(FConnLock);
    // Every record made, in chunks that live until the stop (read without
    // a lock by whoever a park tells of one), and those free now.
    static constexpr std::size_t kRecordChunk = 1024;
    static constexpr std::size_t kRecordChunks = 4096;
    std::unique_ptr<std::atomic<TParkedConnection*>[]> FRecordChunks {
        new std::atomic<TParkedConnection*>[kRecordChunks] {}
    };
    std::size_t FRecordCount GUARDED_BY(FConnLock) = 0;
    std::vector<TParkedConnection*> FFreeRecords GUARDED_BY(FConnLock);
    // Words of connections handed over by the listener, and the event (in
    // the shared set) that is set while any waits.
    TMutex FHandOverLock;
    std::vector<uint64_t> FHandedOver GUARDED_BY(FHandOverLock);
    int FHandOverEvent = -1;
    limits::TRefusalCounter FRefusals;
    std::atomic<bool> FListening{false};
    std::atomic<int> FBindError{0};
    TMutex FStateLock;
    std::condition_variable_any FStateCond;
    TListenState FListenState GUARDED_BY(FStateLock) = TListenState::Starting;
};

using TRequestEvent = std::function<void(THTTPBackendInfo& Info)>;
// Asked after the head of a request whose body is large, before the body is
// read; false refuses it with the status the check set in Info.
using TRequestCheckEvent = std::function<bool(THTTPBackendInfo& Info)>;

// A connection thread that speaks HTTP/1.1.
class THTTPServeThread : public TTCPServeThread {
public:
    THTTPServeThread();
    ~THTTPServeThread() override;

    void GetStatusText(std::string& Text) override;

    std::unique_ptr<TMemoryStream> RequestStream;
    std::unique_ptr<TMemoryStream> ReplyStream;
    std::unique_ptr<THTTPBackendInfo> Info;
    // The whole request head (request line and header lines) must arrive
    // within this many ms of its first byte.
    int32_t HeadTimeout = 10000;
    // The body must keep arriving: it has BodyTimeout ms, and each byte
    // earns 1/BodyMinRate s more, never more than BodyTimeout ms ahead.
    int32_t BodyTimeout = 10000;
    int32_t BodyMinRate = 4096;
    // ...and all of it within BodyTimeLimit ms of its start, however it is paced.
    int32_t BodyTimeLimit = 120000;
    // A large answer's reader that takes nothing for this many ms is closed.
    int32_t AnswerStallTimeout = limits::kAnswerStallMs;
    int64_t MaxRequestSize = 64 * 1024 * 1024;
    TRequestEvent OnRequest;
    TRequestCheckEvent OnCheckRequest;

protected:
    bool ProcessConnection() override;

private:
    // One request from its first line to its answer: the next may follow,
    // the connection is to wait for its next request, or it ends.
    enum class TServed { Next, Park, End };
    TServed ServeRequest();
    // Reads the next request line (skipping empty ones) within the head's
    // time; false when the connection is to end, or (with Line empty and
    // no error) when nothing more has arrived yet.
    bool ReadRequestLine(std::string& Line, bool& Ended);
    // Result 0 on success; 1 for a malformed request (no answer), 400 for a
    // request answered with 400 (over-long line, bad Content-Length).
    int ReceiveHeaders(const std::string& RequestLine);
    // Reads the body into RequestStream; false on a read error or when it
    // came too slowly (answered 408).
    bool ReceiveBody();
    // False when the request was refused before its body (answered, closed).
    bool CheckBeforeBody();
    // Sends head and body; the socket error code, 0 on success.
    int SendResponse();
    // A body past the budget's free size: counted against the memory budget
    // (never refused: it is built already) and sent in pieces at no less
    // than the minimum rate, else the connection is dropped.
    int SendLargeAnswer(const std::string& Head, const std::array<std::string_view, 3>& Body);
    void CallRequestHandler();
    // Answers a request refused before the handler with the status in Info
    // and ends the connection; the listener reads and drops what the client
    // still sends, at most BodyLeft bytes of it earning time (see
    // TTCPServer::TLinger), so that the client reads the answer.
    void SendEarlyAnswer(uint64_t BodyLeft);
    // A refusal that owes the client no time for a body (a bad or too large
    // request, a body already too slow).
    void SendRefusal(int Code, const std::string& Text);
    // The busy answer (503 with Retry-After, and Reason when given), early,
    // closing the connection; the client may still send its body.
    void SendBusy(const std::string& Reason = std::string());
    // Now: the tick count at the command's end when the caller has read it (0: read here).
    void CountCommand(uint32_t CommandStart, uint32_t Now = 0);
    // Replaces streams that a large request or reply left big.
    void ReleaseLargeStreams();
    // Time-out of the next head read: the receive time-out, cut to what is left
    // of the head's deadline; 0 once the deadline has passed.
    int HeadReadTimeout() const;
    void PublishStatus(bool Started);
    void PublishStatusLocked(bool Started) REQUIRES(FStatusLock);

    int64_t FDeclaredLength = 0;  // Content-Length as sent, before clamping
    bool FLengthSeen = false;
    bool FBadLength = false;
    bool FUnknownCoding = false;  // a Transfer-Encoding header was sent
    uint32_t FHeadStart = 0;      // tick of the head's first byte

    // A copy of the fields that status requests show; written by this thread,
    // read by others, both under FStatusLock.
    struct TStatus {
        uint32_t CommandStart = 0, CommandEnd = 0, IdleSince = 0;
        uint32_t CommandsProcessed = 0, TotalCommandsTime = 0;
        std::string RemoteIP, Login, URI;
        uint32_t Times[6] = {};
    };
    TMutex FStatusLock;
    TStatus FStatus GUARDED_BY(FStatusLock);
};

// The HTTP server: a listener whose connection threads speak HTTP.
class THTTPServer : public TTCPServer {
public:
    explicit THTTPServer(uint16_t Port);
    ~THTTPServer() override;

    std::atomic<int32_t> BodyTimeout{10000};
    std::atomic<int32_t> BodyMinRate{4096};
    // The whole body must have arrived within this many ms, whatever its pace.
    std::atomic<int32_t> BodyTimeLimit{120000};
    // A large answer's reader that takes nothing for this many ms is closed.
    std::atomic<int32_t> AnswerStallTimeout{limits::kAnswerStallMs};
    std::atomic<int64_t> MaxRequestSize{64 * 1024 * 1024};
    // Set before Start(); called concurrently from the connection threads.
    TRequestEvent OnRequest;
    // Asked before a body larger than CheckBeforeBodySize is read.
    TRequestCheckEvent OnCheckRequest;
    static constexpr int64_t CheckBeforeBodySize = 65536;

protected:
    void SetupServeThread(TTCPServeThread* Thread) override;
    // 503 with Retry-After.
    std::string OverflowAnswer() const override;
    // A drained client gets what a body would: the minimum rate, the body
    // time limit, and the largest request.
    TLinger LingerPace() const override;
};

// The header of an answer that asks the client to come back later.
inline constexpr const char* kRetryAfterHeader = limits::kBusyRetryAfterHeader;
