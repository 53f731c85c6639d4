#pragma once
// What the planner module and the captcha module share: the wire values of
// their binary answers (int32 without prefix, record, record list = int32
// count then the records, ID list = int32 count then the IDs), the options
// reply with its error block, and the query readers.

#include <cstdint>
#include <string>

#include "base/unitNamedObject.h"
#include "base/unitOptionsList.h"
#include "server/core/unitExtServerModule.h"

// 4 bytes little-endian; false when fewer remain.
bool ReadWireInt32(TStream* Stream, int32_t& Value);
// Raises on a short write.
void WriteWireInt32(TStream* Stream, int32_t Value);
// An int32 count and that many records; false when the count cannot be read
// or a different number of records loads (the list then holds what loaded).
bool ReadWireList(TStream* Stream, TNamedObjectList& List);
void WriteWireList(TStream* Stream, const TNamedObjectList& List);
void WriteWireIDList(TStream* Stream, const TNamedObjectList& List);

class TMARQModuleBase : public TExtServerModule {
protected:
    // The options reply: section "General" with "ResultCode" and, for a text,
    // "LastError" (the text; "*" is the code's standard text), the call stack
    // and "ProcessRequest"; without a text the provider's three fields. The
    // reply stream is emptied first; status 200, or 500 when this fails.
    void SendError(THTTPBackendInfo& Info, int32_t Code, const std::string& Text);
    // The provider's LastError, LastErrorStack and LastAction.
    virtual void ProviderTexts(std::string& LastError, std::string& LastErrorStack,
                               std::string& LastAction) = 0;
    // The frame of ProcessRequest: empties the reply options, runs the lock
    // check, sets status 206 and calls Dispatch with the command; an
    // exception that escapes gives status 500 with its message.
    int32_t RunRequest(const std::string& UIN, THTTPBackendInfo& Info, TModuleACL* ACL);
    // False when no command of that name (case counts) exists.
    virtual bool Dispatch(const std::string& Command, THTTPBackendInfo& Info) = 0;

    // Decimal query value; Default when absent or not a number.
    static int32_t QueryInt(THTTPBackendInfo& Info, const std::string& Name, int32_t Default);
    // True only for exactly "TRUE".
    static bool QueryFlag(THTTPBackendInfo& Info, const std::string& Name);
    // The request body from its start (an absent body reads as empty).
    static TStream* Body(THTTPBackendInfo& Info);

    TMultiOptions FReply;
};
