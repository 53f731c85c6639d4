/*
 * Moves little-endian int32 values and record lists between streams and memory, and carries a
 * module request from its check to its reply. RunRequest empties FReply, lets the base class check
 * the request and hands the command to the derived module's Dispatch. Refused requests and unknown
 * commands end in SendError, which replaces whatever the reply stream holds with an options text.
 * FReply belongs to the module instance and is reused, so it has to be cleared before a request
 * adds to it.
 */
#include "server/planner/unitMARQModuleBase.h"

#include "base/unitExceptions.h"
#include "base/unitMemoryStream.h"
#include "base/unitResultCodes.h"
#include "server/planner/unitMARQRecords.h"

bool ReadWireInt32(TStream* Stream, int32_t& Value) {
    unsigned char b[4];
    if (!Stream || Stream->Read(b, 4) != 4) return false;
    // The bytes are widened to uint32_t before the shifts, so a top byte of 0x80 or more never
    // shifts into an int's sign bit. 2C 01 00 00 gives 300, FF FF FF FF gives -1.
    Value =
        int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return true;
}

void WriteWireInt32(TStream* Stream, int32_t Value) {
    const auto u = uint32_t(Value);
    const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                static_cast<unsigned char>(u >> 16),
                                static_cast<unsigned char>(u >> 24)};
    if (!Stream || Stream->Write(b, 4) != 4) throw EWriteError("Error writing data to stream");
}

bool ReadWireList(TStream* Stream, TNamedObjectList& List) {
    int32_t count = 0;
    if (!ReadWireInt32(Stream, count) || count < 0) return false;
    // A zero count succeeds without a load, so records already in List stay there.
    if (count == 0) return true;
    try {
        // The count sizes nothing: records are read one by one while the
        // body lasts.
        return List.LoadFromStream(Stream, count) == count;
    } catch (const std::exception&) {
        return false;
    }
}

void WriteWireList(TStream* Stream, const TNamedObjectList& List) {
    WriteWireInt32(Stream, List.GetCount());
    List.SaveToStream(Stream);
}

void WriteWireIDList(TStream* Stream, const TNamedObjectList& List) {
    WriteWireInt32(Stream, List.GetCount());
    for (int32_t i = 0; i < List.GetCount(); ++i) WriteWireInt32(Stream, List.GetItem(i)->ID);
}

void TMARQModuleBase::SendError(THTTPBackendInfo& Info, int32_t Code, const std::string& Text) {
    try {
        Info.ReplyStream->SetSize(0);
        Info.ReplyStream->SetPosition(0);
        TOptionsList* general = FReply.AddItem2("General");
        general->SetItems("ResultCode", std::to_string(Code));
        std::string error, stack, action;
        if (!Text.empty()) {
            error = Text == "*" ? GetErrorString(resCustomError, Code) : Text;
            stack = GetCallStack();
            action = "ProcessRequest";
        } else {
            ProviderTexts(error, stack, action);
        }
        general->SetItems("LastError", error);
        general->SetItems("LastErrorStack", stack);
        general->SetItems("LastAction", action);
        FReply.SaveToStream(*Info.ReplyStream);
        Info.ResultCode = 200;
    } catch (const std::exception&) {
        Info.ResultCode = 500;
    }
}

int32_t TMARQModuleBase::RunRequest(const std::string& UIN, THTTPBackendInfo& Info,
                                    TModuleACL* ACL) {
    FReply.Clear();
    const int32_t r = TExtServerModule::ProcessRequest(UIN, Info, ACL);
    if (r != 0) {
        SendError(Info, r, "ProcessRequest Failed. " + GetErrorString(resCustomError, r));
        return r;
    }
    try {
        const std::string command = Info.Query.Items("Command");
        // Set before Dispatch so that a command can still choose another status; SendError changes
        // it to 200.
        Info.ResultCode = 206;
        if (!Dispatch(command, Info)) SendError(Info, errUnknown, "Unknown command: " + command);
    } catch (const std::exception& e) {
        // The failure is told through Info alone: the return value stays 0.
        Info.SetResult(500, e.what(), "");
    }
    return 0;
}

int32_t TMARQModuleBase::QueryInt(THTTPBackendInfo& Info, const std::string& Name,
                                  int32_t Default) {
    int32_t v = Default;
    // Default is returned explicitly, so the result does not depend on what a failed parse leaves
    // in v.
    return TryDecimalToInt(Info.Query.Items(Name), v) ? v : Default;
}

bool TMARQModuleBase::QueryFlag(THTTPBackendInfo& Info, const std::string& Name) {
    return Info.Query.Items(Name) == "TRUE";
}

TStream* TMARQModuleBase::Body(THTTPBackendInfo& Info) {
    // One stream per thread, owned here and not by the caller. It is cleared at each use because
    // an earlier caller may have written to it.
    static thread_local TMemoryStream empty;
    if (!Info.RequestStream) {
        empty.Clear();
        return &empty;
    }
    Info.RequestStream->SetPosition(0);
    return Info.RequestStream;
}
