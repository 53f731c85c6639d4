#include "common/unitCommandClient.h"

#include <chrono>
#include <thread>

#include "base/unitExceptions.h"
#include "base/unitHTTP.h"
#include "base/unitOptionsList.h"
#include "base/unitResultCodes.h"
#include "platform/net/SynaUtil.h"

namespace {

// The answer body holds one frame: its text plus the frame's fields, or
// compressed data that may be a little larger than what it packs.
int64_t MaxAnswerBody(size_t maxFrameSize) {
    return int64_t(maxFrameSize) + int64_t(maxFrameSize / 100) + 4096;
}

// The reason a busy answer's status line gives, as the user is told it:
// one line of at most 200 bytes (a UTF-8 letter is not cut), the standard
// phrase when the line has none.
std::string BusyReasonOf(const std::string& StatusText) {
    std::string out;
    for (const char c : StatusText) out += (unsigned char)c < 32 || c == 127 ? ' ' : c;
    if (out.size() > 200) {
        out.resize(200);
        while (!out.empty() && (out.back() & 0xC0) == 0x80) out.pop_back();
        if (!out.empty() && (out.back() & 0x80) != 0) out.pop_back();
    }
    return out.empty() ? "Service Unavailable" : out;
}

// The busy reason of the command this is made for, once it has ended: one
// refused busy keeps its own, one that went through leaves the reason of an
// earlier refusal for the question about it, any other failure none.
struct TBusyNote {
    const int32_t& Result;
    std::string Before;
    std::string Reason;
    ~TBusyNote() { SetLastBusyReason(Result == 0 ? Before : Reason); }
};

}  // namespace

TCommandClient::TCommandClient(TCommandClientSettings Settings, TProtocolLog Log,
                               std::function<void(const std::string&)> ShowError,
                               TBusyWait BusyWait)
    : FSettings(std::move(Settings)),
      FLog(std::move(Log)),
      FShowError(std::move(ShowError)),
      FBusyWait(std::move(BusyWait)) {
    FHTTPClient =
        std::make_unique<THTTPClient>(32768, MaxAnswerBody(FSettings.MaxFrameSize), 32768);
    FHTTPClient->SetKeepAlive(true);
    FHTTPClient->SetProtocol("1.1");
    FHTTPClient->SetAcceptCompression(httpcNone);
    FHTTPClient->Timeout = QXDB_CLIENT_TIMEOUT_MS;
}

TCommandClient::~TCommandClient() = default;

void TCommandClient::Log(const std::string& Text) const {
    if (FLog)
        FLog(Text);
    else
        WriteExceptionLog(Text);
}

void TCommandClient::ShowError(const std::string& Text) const {
    if (FShowError)
        FShowError(Text);
    else
        Log("[Sync] [].ShowError: " + Text);
}

std::string TCommandClient::CommandURL() const {
    // A literal IPv6 address goes in brackets so its colons are not read as the port.
    std::string host =
        FSettings.Host.find(':') != std::string::npos && FSettings.Host.front() != '['
            ? "[" + FSettings.Host + "]"
            : FSettings.Host;
    return "http://" + host + ":" + FSettings.Port + QXDB_REQUEST_URI;
}

int32_t TCommandClient::SendCommandToServer(TMultiOptions& Options) {
    TOptionsList* general = Options.GetItemByID(SECTION_GENERAL);
    if (general == nullptr) return -1;

    int32_t result = -1;
    SetLastValueRefusal({});
    SetLastFailureReason({});
    TBusyNote busy{result, TakeLastBusyReason(), {}};
    try {
        const int32_t session = GetProtocolTickCount();
        general->SetInts(KEY_COMMAND_SESSION, session);
        general->SetInts(KEY_MIN_SERV_VERSION, QXDB_PROTOCOL_VERSION);

        THTTPClient& http = *FHTTPClient;
        http.Clear(true);

        std::string plain = BuildOptionsPlainFrame(Options);
        Options.Clear();
        int32_t mode = ChooseRequestFrameMode(plain.size(), FSettings.CompressionOn,
                                              FSettings.CompressionType);
        std::string body;
        try {
            body = EncodeFrame(plain, mode);
        } catch (const EFrameError&) {
            if (mode != FRAME_MODE_GZIP) throw;
            Log("[Sync] (C) Unable to write data to gzip stream!");
            return -1;
        }
        plain.clear();
        plain.shrink_to_fit();

        // Credentials go to the client as they are; it writes the Authorization
        // header itself, so no character of theirs can change the URL.
        http.UserName = FSettings.Login;
        http.Password = FSettings.Password;
        // The server refuses a command busy before it runs any of it: the
        // same bytes go again after the wait it asks for, a bounded number
        // of times. Any other answer, or none, is final.
        bool answered = false;
        for (int32_t send = 1;; ++send) {
            if (send > 1) http.Clear(false);
            http.Document()->WriteBuffer(body.data(), int64_t(body.size()));
            answered = http.HTTPMethod("POST", CommandURL());
            if (!answered || http.ResultCode() != QXDB_STATUS_BUSY) break;
            busy.Reason = BusyReasonOf(http.ResultString());
            if (send >= FSettings.BusySends) break;
            std::vector<std::string> lines;
            for (int i = 0; i < http.Headers().Count(); ++i) lines.push_back(http.Headers().Get(i));
            const int64_t wait = BusyRetryWaitMs(lines, NowUTC());
            Log("[Sync] Server busy (" + busy.Reason + "): send " + std::to_string(send) + " of " +
                std::to_string(FSettings.BusySends) + ", the next in " + std::to_string(wait) +
                " ms");
            if (FBusyWait) {
                if (!FBusyWait(wait, busy.Reason, send)) break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            }
        }
        if (!answered || http.ResultCode() != QXDB_STATUS_BUSY) busy.Reason.clear();
        body.clear();
        body.shrink_to_fit();
        TMemoryStream* document = http.Document();

        if (!answered) {
            int32_t code = http.SockLastError();
            if (code != 0) {
                result = code;
                Log("[Sync] SendCommandToServer.HTTPMethod(2) negative result: " +
                    GetErrorString(resSocketError, code));
            } else {
                Log("[Sync] SendCommandToServer.HTTPMethod(3) negative result: unknown error.");
            }
            return result;
        }
        if (http.ResultCode() != QXDB_STATUS_OK) {
            result = http.ResultCode() == 0 ? -1 : http.ResultCode();
            std::vector<std::string> lines;
            for (int i = 0; i < http.Headers().Count(); ++i) lines.push_back(http.Headers().Get(i));
            SetLastValueRefusal(ParseValueRefusal(lines));
            SetLastFailureReason(ParseFailureReason(lines));
            Log("[Sync] SendCommandToServer.HTTPMethod(1) negative result: " +
                std::to_string(http.ResultCode()));
            return result;
        }
        if (http.MaxSizeExceeded()) {
            // The body was cut at the limit: whatever it holds is not the whole frame.
            Log("[Sync] Reply exceeds " + std::to_string(MaxAnswerBody(FSettings.MaxFrameSize)) +
                " bytes");
            return -1;
        }

        const char* data = reinterpret_cast<const char*>(document->Memory());
        size_t len = size_t(document->Size());
        TFrameReadResult frame = ReadOptionsFrame(data, len, Options, FSettings.MaxFrameSize);
        if (!frame.Ok()) {
            if (frame.Error == TFrameError::Length || frame.Error == TFrameError::Decompress) {
                // Decompression failures are exceptions of the reader in this protocol.
                Log("[Sync] Exception at SendCommandToServer:");
                ShowError(frame.Message);
            } else {
                for (const std::string& line :
                     FrameRejectionLogLines(frame, TFrameSide::Client, data, len))
                    Log(line);
            }
            return -1;
        }
        http.Document()->Clear();
        result =
            CheckCommandAnswer(Options, session, [this](const std::string& line) { Log(line); });
        // A failed command leaves the options empty whatever the answer held: an
        // answer of another session must not be taken for this command's.
        if (result != 0) Options.Clear();
        return result;
    } catch (const std::exception& e) {
        Options.Clear();
        Log("[Sync] Exception at SendCommandToServer:");
        ShowError(e.what());
        return result;
    }
}
