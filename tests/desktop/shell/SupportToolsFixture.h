// What the server-check, system-report and bug-report tests share: data and
// configuration folders of the test's own, options naming a fake server, the
// exception log captured in memory, a service manager without units, and a
// reader of the themed dialogs the checks show.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/controls/TBYDialogs.h"
#include "base/unitExceptions.h"
#include "common/unitSharedRoutines.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitMsgTable.h"
#include "desktop/core/unitOptions.h"
#include "desktop/shell/unitServerCheck.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TempFolder.h"

namespace supporttest {

inline std::mutex& LogLock() {
    static std::mutex m;
    return m;
}
inline std::string& CapturedLog() {
    static std::string log;
    return log;
}
inline void CaptureLog(const std::string& Text) {
    std::lock_guard<std::mutex> g(LogLock());
    CapturedLog() += Text + "\n";
}
inline std::string ExceptionLogText() {
    std::lock_guard<std::mutex> g(LogLock());
    return CapturedLog();
}

inline void WriteText(const std::string& Path, const std::string& Text) {
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    std::ofstream(Path, std::ios::binary) << Text;
}

// Decodes an application/x-www-form-urlencoded body as a browser's script
// would: pairs in order, "+" a blank, %XX a byte.
inline std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& Body) {
    auto unescape = [](const std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '+') {
                out += ' ';
            } else if (s[i] == '%' && i + 2 < s.size()) {
                out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> fields;
    size_t start = 0;
    while (start <= Body.size()) {
        size_t end = Body.find('&', start);
        if (end == std::string::npos) end = Body.size();
        const std::string pair = Body.substr(start, end - start);
        const size_t eq = pair.find('=');
        fields.emplace_back(unescape(pair.substr(0, eq)),
                            eq == std::string::npos ? "" : unescape(pair.substr(eq + 1)));
        start = end + 1;
    }
    return fields;
}

// A test's own world: XDG folders, options, message variables, the
// exception log in memory and a service manager that knows no unit.
class TSupportToolsEnv {
public:
    TSupportToolsEnv()
        : FData("XDG_DATA_HOME", (FTemp.Path + "data").c_str()),
          FConfig("XDG_CONFIG_HOME", (FTemp.Path + "config").c_str()),
          FLock("FIREBIRD_LOCK", nullptr) {
        std::filesystem::create_directories(FTemp.Path + "data");
        std::filesystem::create_directories(FTemp.Path + "config");
        ResetDataFolders();
        ForceDirectories(GetDataPath(2));
        ForceDirectories(GetDataFolder(260));
        MainOptions = std::make_unique<TOptionsList>();
        AppName = "Mervantis";
        MsgVars().SetItems("AppName", AppName);
        {
            std::lock_guard<std::mutex> g(LogLock());
            CapturedLog().clear();
        }
        InitExceptionLog();
        SetExceptionLogWriter(&CaptureLog);
        SetServiceStartWait(50);
        SetSystemctlRunner([this](bool, const std::vector<std::string>& Args) {
            std::lock_guard<std::mutex> g(FCallsLock);
            SystemctlCalls.push_back(Args.empty() ? "" : Args[0]);
            return 1;  // no unit, no manager to ask
        });
    }
    ~TSupportToolsEnv() {
        SetSystemctlRunner({});
        SetServiceStartWait(1000);
        DoneExceptionLog();
        MainOptions.reset();
        ResetDataFolders();
    }

    void PointAtServer(int Port, const std::string& Host = "127.0.0.1") {
        MainOptions->SetItems("QXRemoteIntermediateServerHost", Host);
        MainOptions->SetItems("QXRemoteIntermediateServerPort", std::to_string(Port));
        MainOptions->SetItems("QXRemoteIntermediateServerLogin", "tester");
        MainOptions->SetItems("QXRemoteIntermediateServerPassword", "s3cret");
    }
    std::string ServerFolder() const { return GetDBServerDataFolder(); }
    std::string Root() const { return FTemp.Path; }

    std::mutex FCallsLock;
    std::vector<std::string> SystemctlCalls;

private:
    testsupport::TTempFolder FTemp{"mvsupport"};
    testsupport::TScopedEnv FData, FConfig, FLock;
};

// What a themed dialog showed, read before it is answered.
struct TShownDialog {
    std::string Name, Title, Text, Buttons;
    bool HasCheckBox = false;
    bool Checked = false;
};

inline TShownDialog ReadDialog(QWidget* W) {
    TShownDialog s;
    s.Name = W->objectName().toStdString();
    s.Title = W->windowTitle().toStdString();
    if (auto* d = dynamic_cast<TTBYDialog*>(W)) {
        s.Text = d->lCaption->text().toStdString();
        for (TTBYButton* b : d->Buttons())
            s.Buttons += (s.Buttons.empty() ? "" : "|") + b->text().toStdString();
        s.HasCheckBox = d->CheckBox() != nullptr;
        s.Checked = s.HasCheckBox && d->CheckBox()->isChecked();
    }
    return s;
}

// Clicks the themed dialog's button with that caption; the Alt-key marks
// ("&") of either side do not count.
inline void ClickButton(QWidget* W, const std::string& Caption) {
    auto* d = dynamic_cast<TTBYDialog*>(W);
    ASSERT_NE(d, nullptr);
    const QString wanted = QString::fromStdString(Caption).remove(QLatin1Char('&'));
    for (TTBYButton* b : d->Buttons())
        if (QString(b->text()).remove(QLatin1Char('&')) == wanted) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button " << Caption;
    d->reject();
}

// The next modal dialog is read into Shown, pictured as Screen (when given)
// and answered with Button.
inline void ReadAndAnswer(qtsupport::ModalResponder& Responder, TShownDialog& Shown,
                          const char* Screen, const std::string& Button) {
    Responder.Then([&Shown, Screen, Button](QWidget* w) {
        Shown = ReadDialog(w);
        if (Screen) qtsupport::SaveScreen(w, Screen);
        ClickButton(w, Button);
    });
}

}  // namespace supporttest
