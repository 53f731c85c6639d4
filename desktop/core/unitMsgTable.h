// The longer user messages about the database server, memory, disk space,
// an unclean previous session and bug reports, by message id, with the
// program's name filled in from the message variables.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "base/unitOptionsList.h"
#include "platform/rtl/SysUtils.h"

struct TMsgRec {
    int32_t ID;
    const char* English;
    const char* Russian;
};

// "AppName", "AppBuild", "AppVersion"; made on first use, set by the start-up.
TOptionsList& MsgVars();

// The row with that id; the empty row (id 0) when there is none.
const TMsgRec& FindMsgRec(int32_t ID);
// The text in the user's language with the message variables filled in.
std::string GetMsgText(int32_t ID);
// GetMsgText used as the format of Args ("%0:s", "%2:d"). Never raises: a
// text that cannot be formatted with Args is returned unformatted.
std::string FormatMsgText(int32_t ID, std::initializer_list<TVarRec> Args);
