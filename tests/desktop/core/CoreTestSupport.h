// What the database tests share: the default log and the dialogs captured
// in memory, the configuration options of the client, and a scripted
// intermediate server on 127.0.0.1 for the client's answer handling.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/unitExceptions.h"
#include "base/unitOptionsList.h"
#include "common/unitCommandProtocol.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "tests/support/DesktopDBServer.h"
#include "tests/support/FakeHttpServer.h"

namespace coretest {

inline std::vector<std::string>& LogLines() {
    static std::vector<std::string> lines;
    return lines;
}
inline void CaptureLog(const std::string& Text) {
    LogLines().push_back(Text);
}
inline bool Logged(const std::string& Part) {
    for (const std::string& l : LogLines())
        if (l.find(Part) != std::string::npos) return true;
    return false;
}
inline std::string AllLogged() {
    std::string all;
    for (const std::string& l : LogLines()) all += l + "\n";
    return all;
}

// The dialogs shown, and the answers given to them in turn (the close
// caption when the script has run out).
struct TDialogs {
    std::vector<std::string> Shown;
    std::vector<std::string> Answers;
    std::vector<std::string> ServerQuestions;
    bool ServerAnswer = false;
    int SessionReportOffers = 0;
    void Install() {
        TCoreUIHooks h;
        h.ShowCustom = [this](const std::string&, const std::string& Message, TUIMessageKind,
                              const std::string& Buttons, const std::string& Close,
                              const std::string&) {
            Shown.push_back(Message);
            if (!Answers.empty()) {
                std::string a = Answers.front();
                Answers.erase(Answers.begin());
                return a;
            }
            return Close.empty() ? Buttons.substr(0, Buttons.find('|')) : Close;
        };
        h.AskServerAvailable = [this](TServerQuestion, const std::string& Message) {
            ServerQuestions.push_back(Message);
            return ServerAnswer;
        };
        h.OfferPreviousSessionReport = [this] {
            ++SessionReportOffers;
            return false;
        };
        SetCoreUIHooks(h);
    }
};

using testsupport::SetClientOptions;

// Answers every command with what Edit makes of the request (plus the
// session and "CommandResult" 0 unless Edit set one) and keeps each request.
class TScriptedServer {
public:
    using TEdit = std::function<void(TMultiOptions& Request, TMultiOptions& Answer)>;
    explicit TScriptedServer(TEdit Edit = {})
        : FEdit(std::move(Edit)), FServer([this](const FakeRequest& r) { return Answer(r); }) {}
    int Port() const { return FServer.Port(); }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> g(FLock);
        return FRequests;
    }
    void SetEdit(TEdit Edit) {
        std::lock_guard<std::mutex> g(FLock);
        FEdit = std::move(Edit);
    }
    // Raw answers given first, one a request (its connection then closed),
    // before the scripted ones; each request is kept all the same.
    void Script(std::vector<std::string> Replies) {
        std::lock_guard<std::mutex> g(FLock);
        FScript = std::move(Replies);
    }

private:
    FakeReply Answer(const FakeRequest& r) {
        TMultiOptions request;
        TFrameReadResult frame = ReadOptionsFrame(r.body.data(), r.body.size(), request);
        TMultiOptions answer;
        TOptionsList* g = answer.AddItem2("General");
        if (TOptionsList* rg = request.GetItemByID("General")) {
            g->SetItems("CommandSession", rg->Items("CommandSession"));
            g->SetItems("Command", rg->Items("Command"));
        }
        {
            std::lock_guard<std::mutex> lock(FLock);
            std::string text;
            SaveMOToText(request, text);
            FRequests.push_back(text);
            if (!FScript.empty()) {
                std::string reply = FScript.front();
                FScript.erase(FScript.begin());
                return FakeReply(reply, true);
            }
            if (FEdit) FEdit(request, answer);
        }
        if (answer.GetItemByID("General")->Items("CommandResult").empty())
            answer.GetItemByID("General")->SetInts("CommandResult", 0);
        std::string plain = BuildOptionsPlainFrame(answer);
        std::string body = EncodeFrame(plain, ChooseAnswerFrameMode(plain.size(), frame.Mode));
        return FakeReply(
            FakeHttpServer::Response(200, body, "Content-Type: application/octet-stream\r\n"));
    }
    static void SaveMOToText(TMultiOptions& MO, std::string& Text) {
        for (int s = 0; s < MO.Count(); ++s) {
            TOptionsList* section = MO.Items(s);
            Text += "[" + section->UIN() + "]\n";
            for (int i = 0; i < section->Count(); ++i) Text += section->Get(i) + "\n";
        }
    }

    TEdit FEdit;
    std::mutex FLock;
    std::vector<std::string> FRequests;
    std::vector<std::string> FScript;
    FakeHttpServer FServer;
};

// Installs the log capture and the dialog script for one test.
struct TCoreFixtureState {
    TDialogs Dialogs;
    TCoreFixtureState() {
        LogLines().clear();
        SetExceptionLogWriter(&CaptureLog);
        Dialogs.Install();
    }
    ~TCoreFixtureState() {
        ResetCoreUIHooks();
        SetExceptionLogWriter(nullptr);
    }
};

}  // namespace coretest
