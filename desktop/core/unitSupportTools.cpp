#include "desktop/core/unitSupportTools.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/unitExceptions.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitDataPaths.h"
#include "platform/rtl/SysUtils.h"

namespace {

std::string OwnLine() {
    const int pid = int(::getpid());
    return std::to_string(pid) + ":" + ProcessStartTime(pid);
}

bool ReadLines(const std::string& File, std::vector<std::string>& Lines) {
    Lines.clear();
    // A save cut short is put right first; one that cannot be is logged and
    // read as it stands.
    if (const std::string note = RecoverInterruptedSave(File); !note.empty())
        WriteExceptionLog(note);
    std::ifstream in(File, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) Lines.push_back(line);
    }
    return true;
}

// Replaced whole: a marker cut by a full disk would lose the lines of the
// other instances that still run.
bool WriteLines(const std::string& File, const std::vector<std::string>& Lines) {
    std::string text;
    for (const std::string& l : Lines) text += l + "\r\n";
    try {
        SaveFileAtomically(File, text);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// A marker line belongs to a live instance when its process runs and started
// at the time the line gives (a line of the older form, without the time,
// cannot prove that and counts as stale).
bool LineIsLive(const std::string& Line) {
    const size_t colon = Line.find(':');
    if (colon == std::string::npos) return false;
    const int pid = StrToIntDef(Line.substr(0, colon), 0);
    if (pid <= 0) return false;
    const std::string start = ProcessStartTime(pid);
    return !start.empty() && start == Line.substr(colon + 1);
}

}  // namespace

std::string ProcessStartTime(int Pid) {
    std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return {};
    // The command name (field 2) may hold blanks and parentheses: count the
    // fields after its closing parenthesis. The start time is field 22.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22) return field;
    return {};
}

bool CheckPreviousSession() {
    const std::string file = GetDataPath(401);
    std::vector<std::string> lines, kept;
    ReadLines(file, lines);
    bool dropped = false;
    for (const std::string& l : lines) {
        if (LineIsLive(l))
            kept.push_back(l);
        else
            dropped = true;
    }
    kept.push_back(OwnLine());
    WriteLines(file, kept);
    if (dropped) {
        WriteExceptionLog("*** Previous session was not ended correctly");
        if (!UIOfferPreviousSessionReport())
            WriteExceptionLog("*** User cancelled sending bug-report");
    }
    return dropped;
}

void RemoveSessionMarker() {
    const std::string file = GetDataPath(401);
    const std::string own = OwnLine();
    for (int attempt = 0; attempt < 40; ++attempt) {
        std::vector<std::string> lines, kept;
        if (ReadLines(file, lines)) {
            for (const std::string& l : lines)
                if (l != own) kept.push_back(l);
            if (WriteLines(file, kept)) return;
        } else if (!FileExists(file)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

bool AskServerAvailableRetryCancel(const std::string& Message) {
    return UIAskServerAvailable(TServerQuestion::RetryCancel, Message);
}

bool AskServerAvailableRetryAbort(const std::string& Message) {
    return UIAskServerAvailable(TServerQuestion::RetryAbort, Message);
}

void AskServerAvailableClose(const std::string& Message) {
    UIAskServerAvailable(TServerQuestion::Close, Message);
}
