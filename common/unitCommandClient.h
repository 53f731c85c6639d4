// The client's side of one command exchange: frame the request, post it to
// the intermediate-server module over a kept-alive HTTP/1.1 connection, check
// the status, read the answer frame and check the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/unitCommandProtocol.h"

class THTTPClient;
class TMultiOptions;

struct TCommandClientSettings {
    std::string Host;
    std::string Port;
    // Handed to the HTTP client as its user name and password, never put into
    // the URL, so any character may appear in them.
    std::string Login;
    std::string Password;
    // The setting "QXRemoteIntermediateServerCompressionType".
    std::string CompressionType;
    bool CompressionOn = true;
    // Largest frame text accepted from the server (and, with a little room for
    // compression overhead, the largest answer body read).
    size_t MaxFrameSize = DEFAULT_MAX_FRAME_SIZE;
    // Sends of one command while the server answers busy (QXDB_STATUS_BUSY):
    // 1 takes the first answer (a probe, a measurement); a program whose
    // user waits for the command sends again, up to QXDB_BUSY_SENDS.
    int32_t BusySends = 1;
};

// The wait before a command refused busy is sent again: WaitMs, the
// server's Reason, Send the number of sends so far. False when the user
// gave up; the command then fails as busy at once. Empty: a plain sleep.
using TBusyWait = std::function<bool(int64_t WaitMs, const std::string& Reason, int32_t Send)>;

class TCommandClient {
public:
    // Log: where the "[Sync]" lines go (the default log when empty).
    // ShowError: shown failures; when empty they are logged as
    // "[Sync] [].ShowError: " and the text.
    explicit TCommandClient(TCommandClientSettings Settings, TProtocolLog Log = {},
                            std::function<void(const std::string&)> ShowError = {},
                            TBusyWait BusyWait = {});
    ~TCommandClient();
    TCommandClient(const TCommandClient&) = delete;
    TCommandClient& operator=(const TCommandClient&) = delete;

    // One exchange. Options must hold "General"; it receives "CommandSession"
    // and "MinServVersion". From the sending on Options is empty until the
    // answer is loaded into it, and a failed command leaves it empty. Result: 0
    // done; -1 failed here or the answer was unusable; else the HTTP status,
    // the socket's error code or the answer's "CommandResult". A busy
    // answer is sent again as Settings().BusySends says, the same bytes
    // each time: the server ran none of them. Refused busy after all its
    // sends, the result is QXDB_STATUS_BUSY and the reason is kept
    // (TakeLastBusyReason).
    int32_t SendCommandToServer(TMultiOptions& Options);

    // "http://host:port/qxdb/?Module=QXDBIServer" (no user information).
    std::string CommandURL() const;
    const TCommandClientSettings& Settings() const { return FSettings; }
    // The HTTP client, owned; one kept-alive connection for all exchanges.
    THTTPClient& HTTPClient() { return *FHTTPClient; }

private:
    void Log(const std::string& Text) const;
    void ShowError(const std::string& Text) const;

    TCommandClientSettings FSettings;
    TProtocolLog FLog;
    std::function<void(const std::string&)> FShowError;
    TBusyWait FBusyWait;
    std::unique_ptr<THTTPClient> FHTTPClient;
};
