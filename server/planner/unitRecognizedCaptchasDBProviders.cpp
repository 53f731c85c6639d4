#include "server/planner/unitRecognizedCaptchasDBProviders.h"

#include "base/unitExceptions.h"
#include "base/unitResultCodes.h"
#include "platform/rtl/SysUtils.h"
#include "server/planner/unitRecognizedCaptchasDB.h"

// ---------------------------------------------------------------- provider

TRecognizedCaptchasDBDirect::TRecognizedCaptchasDBDirect()
    : TDirectDBProvider({"TRecognizedCaptchasDBDirect", "RecognizedCaptchasDBPath", ""}) {}

TRecognizedCaptchasDBDirect::~TRecognizedCaptchasDBDirect() = default;

void TRecognizedCaptchasDBDirect::OnConnected() {
    FDB->ClearOldRecognizedCaptchases();
}

int32_t TRecognizedCaptchasDBDirect::LoadRecognizedCaptchasesList(TRecognizedCaptchasList& List) {
    return Uniform("LoadRecognizedCaptchasesList",
                   [&] { return FDB->LoadRecognizedCaptchases(List); });
}
int32_t TRecognizedCaptchasDBDirect::LoadRecognizedCaptchas(TRecognizedCaptchas& Record) {
    return Uniform("LoadRecognizedCaptchas", [&] { return FDB->LoadRecognizedCaptchas(Record); });
}
int32_t TRecognizedCaptchasDBDirect::AddRecognizedCaptchas(TRecognizedCaptchas& Record) {
    return Uniform("AddRecognizedCaptchas",
                   [&] { return FDB->AddRecognizedCaptchas(Record, true); });
}
int32_t TRecognizedCaptchasDBDirect::AddRecognizedCaptchases(TRecognizedCaptchasList& List) {
    return Uniform("AddRecognizedCaptchases",
                   [&] { return FDB->AddRecognizedCaptchases(List, true); });
}
int32_t TRecognizedCaptchasDBDirect::UpdateRecognizedCaptchas(TRecognizedCaptchas& Record) {
    return Uniform("UpdateRecognizedCaptchas",
                   [&] { return FDB->UpdateRecognizedCaptchas(Record, true); });
}
int32_t TRecognizedCaptchasDBDirect::UpdateRecognizedCaptchases(TRecognizedCaptchasList& List) {
    return Uniform("UpdateRecognizedCaptchases",
                   [&] { return FDB->UpdateRecognizedCaptchasesList(List, true); });
}
int32_t TRecognizedCaptchasDBDirect::DeleteRecognizedCaptchas(int32_t ID) {
    return Uniform("DeleteRecognizedCaptchas",
                   [&] { return FDB->DeleteRecognizedCaptchas(ID, true); });
}
int32_t TRecognizedCaptchasDBDirect::DeleteRecognizedCaptchasByCSV(const std::string& CSV) {
    return Uniform("DeleteRecognizedCaptchasByCSV",
                   [&] { return FDB->DeleteRecognizedCaptchasByCSV(CSV, true); });
}
int32_t TRecognizedCaptchasDBDirect::ClearRecognizedCaptchases() {
    return Uniform("ClearRecognizedCaptchases",
                   [&] { return FDB->ClearRecognizedCaptchases(true); });
}
int32_t TRecognizedCaptchasDBDirect::FetchRecognizedCaptchas(int32_t PlannerID,
                                                             TRecognizedCaptchasList& List) {
    return Uniform("FetchRecognizedCaptchas",
                   [&] { return FDB->FetchRecognizedCaptchas(PlannerID, List); });
}

// ---------------------------------------------------------------- module

TRecognizedCaptchasDBHTTPServer::TRecognizedCaptchasDBHTTPServer()
    : FProvider(std::make_unique<TRecognizedCaptchasDBDirect>()) {}

TRecognizedCaptchasDBHTTPServer::~TRecognizedCaptchasDBHTTPServer() = default;

void TRecognizedCaptchasDBHTTPServer::SetOptions(const std::string& Text) {
    FProvider->SetOptions(Text);
}

int32_t TRecognizedCaptchasDBHTTPServer::ProcessRequest(const std::string& UIN,
                                                        THTTPBackendInfo& Info,
                                                        TModuleACL* ModuleACL) {
    FProvider->LastError.clear();
    FProvider->LastAction.clear();
    return RunRequest(UIN, Info, ModuleACL);
}

void TRecognizedCaptchasDBHTTPServer::ProviderTexts(std::string& LastError,
                                                    std::string& LastErrorStack,
                                                    std::string& LastAction) {
    LastError = FProvider->LastError;
    LastErrorStack = LastError.empty() ? std::string() : FProvider->LastErrorStack;
    LastAction = FProvider->LastAction;
}

bool TRecognizedCaptchasDBHTTPServer::Dispatch(const std::string& Command, THTTPBackendInfo& Info) {
    auto answerList = [&](int32_t r) {
        if (r != 0) return SendError(Info, r, "");
        try {
            WriteWireList(Info.ReplyStream, FList);
        } catch (const std::exception&) {
            SendError(Info, errSaveToStream, "Cannot save RecognizedCaptchasList to stream");
        }
    };
    auto readRecord = [&]() {
        try {
            FRecord.LoadFromStream(Body(Info));
            return true;
        } catch (const std::exception&) {
            SendError(Info, errLoadFromStream, "Cannot load RecognizedCaptchas from stream");
            return false;
        }
    };
    auto readList = [&]() {
        FList.Clear();
        if (ReadWireList(Body(Info), FList)) return true;
        FList.Clear();
        SendError(Info, errLoadFromStream, "Cannot load RecognizedCaptchasList from stream");
        return false;
    };
    auto callList = [&](auto&& Run) {
        int32_t r = 0;
        try {
            FList.Clear();
            r = Run();
        } catch (const std::exception&) {
            return SendError(Info, errCannotRetrieveParametersList, "");
        }
        answerList(r);
    };

    if (Command == "FetchRecognizedCaptchas") {
        const int32_t id = QueryInt(Info, "ID", 0);
        callList([&] { return FProvider->FetchRecognizedCaptchas(id, FList); });
    } else if (Command == "LoadRecognizedCaptchases") {
        callList([&] { return FProvider->LoadRecognizedCaptchasesList(FList); });
    } else if (Command == "LoadRecognizedCaptchas") {
        // A missing row answers an empty record with the asked ID.
        FRecord.Clear();
        FRecord.ID = QueryInt(Info, "ID", 0);
        if (const int32_t r = FProvider->LoadRecognizedCaptchas(FRecord))
            return SendError(Info, r, ""), true;
        try {
            FRecord.SaveToStream(Info.ReplyStream);
        } catch (const std::exception&) {
            SendError(Info, errSaveToStream, "Cannot save RecognizedCaptchas to stream");
        }
    } else if (Command == "AddRecognizedCaptchas") {
        if (!readRecord()) return true;
        if (const int32_t r = FProvider->AddRecognizedCaptchas(FRecord))
            return SendError(Info, r, ""), true;
        try {
            WriteWireInt32(Info.ReplyStream, FRecord.ID);
        } catch (const std::exception&) {
            SendError(Info, errSaveToStream, "Cannot save RecognizedCaptchas.ID to stream");
        }
    } else if (Command == "AddRecognizedCaptchases") {
        if (!readList()) return true;
        if (const int32_t r = FProvider->AddRecognizedCaptchases(FList))
            return SendError(Info, r, ""), true;
        try {
            WriteWireIDList(Info.ReplyStream, FList);
        } catch (const std::exception&) {
            SendError(Info, errSaveToStream, "Cannot save the list of IDs to stream");
        }
    } else if (Command == "UpdateRecognizedCaptchas") {
        if (readRecord()) SendError(Info, FProvider->UpdateRecognizedCaptchas(FRecord), "");
    } else if (Command == "UpdateRecognizedCaptchases") {
        if (readList()) SendError(Info, FProvider->UpdateRecognizedCaptchases(FList), "");
    } else if (Command == "DeleteRecognizedCaptchas") {
        const int32_t id = QueryInt(Info, "ID", 0);
        SendError(Info, id > 0 ? FProvider->DeleteRecognizedCaptchas(id) : 0, "");
    } else if (Command == "DeleteRecognizedCaptchasByCSV") {
        SendError(Info, FProvider->DeleteRecognizedCaptchasByCSV(Info.Query.Items("CSV")), "");
    } else if (Command == "ClearRecognizedCaptchases") {
        SendError(Info, FProvider->ClearRecognizedCaptchases(), "");
    } else {
        return false;
    }
    return true;
}
