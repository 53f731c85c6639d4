#include "desktop/editors/dialogs/unitExtensionKeys.h"

#include <algorithm>

#include "base/controls/unitStdMessages.h"
#include "base/unitLog.h"
#include "base/unitStrUtils.h"

namespace {

bool IsControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
}

bool StartsWithNoCase(const std::string& S, const std::string& Head) {
    return S.size() >= Head.size() && SameText(S.substr(0, Head.size()), Head);
}

}  // namespace

bool IsExtensionKeyAllowed(const std::string& Key) {
    // Extension pages may describe any PAD section, but not the program's
    // own bookkeeping nor the identities that tie a profile to its records.
    if (Key.empty() || Key.find('=') != std::string::npos ||
        std::any_of(Key.begin(), Key.end(), IsControl))
        return false;
    for (const char* reserved : {"Velocast/", "Runtime/"})
        if (StartsWithNoCase(Key, reserved)) return false;
    for (const char* uin : {"Velocast/Product_UIN", "Velocast/Company_UIN"})
        if (SameText(Key, uin)) return false;
    return true;
}

void ReportRefusedExtensionKeys(QWidget* Owner, const std::string& Page,
                                const std::vector<std::string>& Refused) {
    // A radio group is cleared before it is written, so one key may be
    // refused twice in a save: it is named once, in the order first met.
    std::vector<std::string> keys;
    for (const std::string& k : Refused)
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    if (keys.empty()) return;
    std::string list, line;
    for (const std::string& k : keys) {
        list += "\r\n" + EscapeLogText(k);
        line += (line.empty() ? " " : ", ") + EscapeLogText(k);
    }
    // One log line, whatever the names held.
    WriteToDefaultLog("Extension page " + EscapeLogText(Page) + " may not write:" + line);
    ShowWarning(Owner,
                "The extension page tried to change fields it may not change; they were left as "
                "they were:" +
                    list,
                "Close");
}
