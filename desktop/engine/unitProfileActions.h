// Profile texts shown to the user (field-information pages, descriptions):
// a text holding both "begin" and "end." is a profile action, a small script
// whose ResultString replaces the text; any other text is expanded by the
// expression language.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/rtl/Classes.h"

class TOptionsList;

// Expands Text (UTF-8) in place. Nothing escapes from a profile action; the
// expression path raises only for a bad regular expression.
void SubstituteProfileValue(const TOptionsList& Values, char Delimiter, std::string& Text,
                            const std::string& Prefix);
// The same for a text to which a profile value is to be appended: only Text
// decides whether it is an action and only Text is expanded; AppendedValue is
// added to the result as it stands, so a value that happens to hold "begin"
// ... "end." or "|" never becomes a program or an expression.
void SubstituteProfileValue(const TOptionsList& Values, char Delimiter, std::string& Text,
                            const std::string& Prefix, const std::string& AppendedValue);

// Replaces InputStr by OutputTml filled with the values that InputTml reads
// out of it; empty when InputTml does not match.
std::string ReplaceByTemplate(const std::string& InputStr, const std::string& InputTml,
                              const std::string& OutputTml, bool CaseSensitive);

class TProfileAction {
public:
    // Runs Script (8-bit text) against Values and returns its ResultString
    // as 8-bit text: "Script is too long" past MaxScriptLength, empty when it
    // does not compile, else ResultString's value when the run ended (also
    // after a run-time error or the step guard's stop).
    std::string RunProfileScript(const TOptionsList* AValues, const std::string& Script);

    const TOptionsList* Values = nullptr;  // not owned; valid during the run
    int64_t StepCount = 0;
    std::chrono::steady_clock::time_point StartTick;

    static constexpr size_t MaxScriptLength = 10000;
    static constexpr int64_t MaxSteps = 500000;
    static constexpr int64_t MaxMilliseconds = 5000;
};

// The variables that profile actions keep between runs: at most 100, the
// oldest dropped first; shared by every action of the process.
class TProfileGlobalVars {
public:
    static TProfileGlobalVars& Instance();
    void SetVar(const std::string& Name, const std::string& Value);
    std::string GetVar(const std::string& Name);
    static constexpr int MaxEntries = 100;

private:
    std::mutex FLock;
    TStringList FList;
};
