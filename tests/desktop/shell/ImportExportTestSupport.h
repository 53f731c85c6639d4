// What the import and export tests share: a real QXDBServer with the core
// pointed at it, data folders of the run's own, the product manager frame
// with its file dialogs replaced, and the questions the commands ask,
// answered from a queue of button captions.
#pragma once

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/shell/unitProductManFrame.h"
#include "tests/support/DesktopDBServer.h"
#include "tests/support/ShippedNameSpace.h"
#include "tests/support/TempFolder.h"

namespace ietest {

struct TAsked {
    std::string Title, Message, LogText, Buttons, Answer;
};

// Every question and message; a question takes the next queued caption (none
// queued: the closing answer), a one-button message is only recorded.
class TAnswers {
public:
    std::vector<TAsked> Asked;
    std::deque<std::string> Queue;
    TAnswers() {
        TCoreUIHooks h;
        h.ShowCustom = [this](const std::string& Title, const std::string& Message, TUIMessageKind,
                              const std::string& Buttons, const std::string& Close,
                              const std::string&) {
            return Answer(Title, Message, Message, Buttons, Close);
        };
        h.ShowCustomMasked =
            [this](const std::string& Title, const std::string& Message, const std::string& Log,
                   TUIMessageKind, const std::string& Buttons, const std::string& Close,
                   const std::string&) { return Answer(Title, Message, Log, Buttons, Close); };
        // A server that does not answer in time (a heavily loaded machine)
        // is retried a few times, as a user would; each question is kept.
        h.AskServerAvailable = [this](TServerQuestion, const std::string& Message) {
            const bool retry = ServerRetries < 3;
            ServerRetries += retry ? 1 : 0;
            Asked.push_back(
                {"Server", Message, Message, "Retry|Cancel", retry ? "Retry" : "Cancel"});
            return retry;
        };
        h.BeginProgress = [this](const std::string&) { ++ProgressWindows; };
        h.Progress = [this](int64_t Done, int64_t) { return CancelAt < 0 || Done < CancelAt; };
        SetCoreUIHooks(h);
    }
    ~TAnswers() { ResetCoreUIHooks(); }
    int ProgressWindows = 0;
    int ServerRetries = 0;
    int64_t CancelAt = -1;

    bool Any(const std::string& Part) const { return Count(Part) > 0; }
    int Count(const std::string& Part) const {
        int n = 0;
        for (const TAsked& a : Asked) n += a.Message.find(Part) != std::string::npos;
        return n;
    }
    std::string All() const {
        std::string all;
        for (const TAsked& a : Asked)
            all += a.Title + ": " + a.Message + " [" + a.Buttons + "] -> " + a.Answer + "\n";
        return all;
    }

private:
    std::string Answer(const std::string& Title, const std::string& Message, const std::string& Log,
                       const std::string& Buttons, const std::string& Close) {
        std::string answer = Close.empty() ? Buttons : Close;
        if (Buttons.find('|') != std::string::npos && !Queue.empty()) {
            answer = Queue.front();
            Queue.pop_front();
        }
        Asked.push_back({Title, Message, Log, Buttons, answer});
        return answer;
    }
};

// Adds a company or product straight to the database.
template <typename T>
void StoreProfile(T& Profile) {
    TMultiOptions mo;
    Profile.SaveToMO(mo);
    int32_t id = -1;
    if constexpr (std::is_same_v<T, TCompany>)
        ASSERT_EQ(QXDBClass()->AddCompanyToDB(mo, id), 0);
    else
        ASSERT_EQ(QXDBClass()->AddProductToDB(mo, id), 0);
}

inline void WriteFile(const std::string& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary) << Text;
}

inline std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A small PAD file: company Company, product Product, the given extra
// elements inside Program_Info.
inline std::string PADText(
    const std::string& Company, const std::string& Product,
    const std::string& ProgramInfo = "<Program_Version>1.0</Program_Version>",
    const std::string& Email = "info@example.com") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XML_DIZ_INFO><MASTER_PAD_VERSION_INFO>"
           "<MASTER_PAD_VERSION>3.11</MASTER_PAD_VERSION></MASTER_PAD_VERSION_INFO><Company_Info>"
           "<Company_Name>" +
           Company + "</Company_Name><Contact_Info><Contact_Email>" + Email +
           "</Contact_Email></Contact_Info></Company_Info><Program_Info><Program_Name>" + Product +
           "</Program_Name>" + ProgramInfo +
           "</Program_Info><Program_Descriptions><English>"
           "<Char_Desc_45>A tool</Char_Desc_45></English></Program_Descriptions></XML_DIZ_INFO>\n";
}

class ImportExportFixture : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::LoadShippedNameSpace();
        ASSERT_TRUE(Server.Start(true)) << Server.Process.Output();
        CreateFixedLists();
        ExeFolder = LocalDataFolder = std::string(MV_DATA_BUILD_DIR) + "/";
        UserFolder = Data.Path;
        Frame = std::make_unique<TfraProductMan>();
        Frame->resize(900, 500);
        Frame->show();
        Frame->OnChooseImportFiles = [this](const std::string&, const std::string&, bool) {
            return Chosen;
        };
        Frame->OnChooseExportFile = [this](const std::string&, const std::string& Folder,
                                           const std::string& Proposed) {
            Proposals.push_back(Proposed);
            Folders.push_back(Folder);
            return ExportTo;
        };
        Frame->OnCreate();
    }
    void TearDown() override {
        Frame.reset();
        ResetDataFolders();
    }
    testsupport::TDesktopDBServer Server;
    testsupport::TTempFolder Data{"mvimport"};
    TAnswers Answers;
    std::unique_ptr<TfraProductMan> Frame;
    std::vector<std::string> Chosen;
    std::string ExportTo;
    std::vector<std::string> Proposals;
    std::vector<std::string> Folders;  // where each export dialog started
};

}  // namespace ietest
