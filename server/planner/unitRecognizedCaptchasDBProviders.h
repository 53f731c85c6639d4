#pragma once
// The recognised-captcha provider (interface and direct implementation on
// the server's captcha database file) and the module "RecognizedCaptchasDB"
// that serves it, on the planner's reply scheme.

#include <cstdint>
#include <memory>
#include <string>

#include "base/unitOptionsList.h"
#include "server/planner/unitDirectDBProvider.h"
#include "server/planner/unitMARQModuleBase.h"
#include "server/planner/unitRecognizedCaptchas.h"

class TRecognizedCaptchasDB;

class TRecognizedCaptchasDBProvider {
public:
    virtual ~TRecognizedCaptchasDBProvider() = default;

    std::string LastAction;
    std::string LastError;
    std::string LastErrorStack;

    virtual void SetOptions(const std::string& Text) = 0;
    virtual int32_t LoadRecognizedCaptchasesList(TRecognizedCaptchasList& List) = 0;
    virtual int32_t LoadRecognizedCaptchas(TRecognizedCaptchas& Record) = 0;
    virtual int32_t AddRecognizedCaptchas(TRecognizedCaptchas& Record) = 0;
    virtual int32_t AddRecognizedCaptchases(TRecognizedCaptchasList& List) = 0;
    virtual int32_t UpdateRecognizedCaptchas(TRecognizedCaptchas& Record) = 0;
    virtual int32_t UpdateRecognizedCaptchases(TRecognizedCaptchasList& List) = 0;
    virtual int32_t DeleteRecognizedCaptchas(int32_t ID) = 0;
    virtual int32_t DeleteRecognizedCaptchasByCSV(const std::string& CSV) = 0;
    virtual int32_t ClearRecognizedCaptchases() = 0;
    virtual int32_t FetchRecognizedCaptchas(int32_t PlannerID, TRecognizedCaptchasList& List) = 0;
};

// Its settings key is "RecognizedCaptchasDBPath"; after every open or
// create the rows of earlier days are deleted.
class TRecognizedCaptchasDBDirect
    : public TDirectDBProvider<TRecognizedCaptchasDBProvider, TRecognizedCaptchasDB> {
public:
    TRecognizedCaptchasDBDirect();
    ~TRecognizedCaptchasDBDirect() override;

    int32_t LoadRecognizedCaptchasesList(TRecognizedCaptchasList& List) override;
    int32_t LoadRecognizedCaptchas(TRecognizedCaptchas& Record) override;
    int32_t AddRecognizedCaptchas(TRecognizedCaptchas& Record) override;
    int32_t AddRecognizedCaptchases(TRecognizedCaptchasList& List) override;
    int32_t UpdateRecognizedCaptchas(TRecognizedCaptchas& Record) override;
    int32_t UpdateRecognizedCaptchases(TRecognizedCaptchasList& List) override;
    int32_t DeleteRecognizedCaptchas(int32_t ID) override;
    int32_t DeleteRecognizedCaptchasByCSV(const std::string& CSV) override;
    int32_t ClearRecognizedCaptchases() override;
    int32_t FetchRecognizedCaptchas(int32_t PlannerID, TRecognizedCaptchasList& List) override;

protected:
    void OnConnected() override;
};

class TRecognizedCaptchasDBHTTPServer : public TMARQModuleBase {
public:
    TRecognizedCaptchasDBHTTPServer();
    ~TRecognizedCaptchasDBHTTPServer() override;

    static void GetModuleName(std::string& Name) { Name = "RecognizedCaptchasDB"; }
    static void InitModule() {}
    static void DoneModule() {}

    void SetOptions(const std::string& Text) override;
    int32_t ProcessRequest(const std::string& UIN, THTTPBackendInfo& Info,
                           TModuleACL* ModuleACL) override;
    TRecognizedCaptchasDBDirect& Provider() { return *FProvider; }

protected:
    void ProviderTexts(std::string& LastError, std::string& LastErrorStack,
                       std::string& LastAction) override;
    bool Dispatch(const std::string& Command, THTTPBackendInfo& Info) override;

private:
    std::unique_ptr<TRecognizedCaptchasDBDirect> FProvider;
    TRecognizedCaptchasList FList;
    TRecognizedCaptchas FRecord;
};
