// The desktop program's client of the database server's intermediate-server
// module: every profile operation of the database facade becomes one command
// exchange, saves travel as sync records against the copy last received from
// the server, and every failure is one "[Sync]" line in the default log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/unitOptionsList.h"
#include "common/unitCommandClient.h"

class TProduct;
class TCompany;
class TProfileRecord;

// Optional statistics of each exchange (one text line); nothing installs it
// in the program, and while it is empty nothing is measured.
extern std::function<void(const std::string&)> StatisticsHook;

// The server address as the start-up chooses it: the configured port (host
// 127.0.0.1 when none is configured), else the port the server's information
// file names (InfoPort, "-1" or empty meaning none), else 127.0.0.1:23460.
// Writes "QXRemoteIntermediateServerHost" and "...Port" of Options; true
// when the information file's port was taken.
bool ChooseServerAddress(TOptionsList& Options, const std::string& InfoPort);
inline constexpr const char* DefaultServerPort = "23460";

class TQXDBClassISClient {
public:
    // Reads host, port, login, password and compression type from MainOptions.
    TQXDBClassISClient();
    ~TQXDBClassISClient();
    TQXDBClassISClient(const TQXDBClassISClient&) = delete;
    TQXDBClassISClient& operator=(const TQXDBClassISClient&) = delete;

    std::string Host, Port, Login, Password;
    std::string CompressionType;
    bool CompressionOn = true;
    bool ShowErrors = false;

    void ShowError(const std::string& Text);
    bool GetConnectionInfo(std::string& AHost, std::string& APort);
    int32_t SendCommandToServer(TMultiOptions& Options);

    bool LoadCopmaniesAndProductsChacheList(bool Companies, bool Products,
                                            const std::string& CompanyUIN, bool CompanyOnly);
    int32_t LoadProductFromDB(const std::string& CompanyUIN, const std::string& ProductUIN,
                              TProduct& Product);
    int32_t LoadCompanyFromDB(const std::string& CompanyUIN, TCompany& Company);
    int32_t SaveProductToDB(TProduct& Product, bool& Changed);
    int32_t SaveCompanyToDB(TCompany& Company, bool& Changed);

    static bool IsSiteSection(const std::string& Name);
    static bool ClearNonSiteSections(TMultiOptions& Options, bool& Cleared);

    int32_t ExecuteItemCommand(int32_t Command, const std::string& UIN, const std::string& UIN2,
                               TMultiOptions* Profile, TOptionsList* List, int32_t& Value,
                               int32_t& ItemID);
    int32_t GetProductOptions(const std::string& ProductUIN, TOptionsList& List);
    int32_t SetProductOptions(const std::string& ProductUIN, TOptionsList& List);
    int32_t IsProductExistsInDB(const std::string& ProductUIN, int32_t& Count, int32_t& ItemID);
    int32_t DeleteProductFromDB(const std::string& CompanyUIN, const std::string& ProductUIN);
    int32_t AddProductToDB(TMultiOptions& Profile, int32_t& ItemID);
    int32_t ChangeProductUIN(const std::string& OldUIN, const std::string& NewUIN);
    int32_t IsCompanyExistsInDB(const std::string& CompanyUIN, int32_t& Count, int32_t& ItemID);
    int32_t DeleteCompanyFromDB(const std::string& CompanyUIN);
    int32_t AddCompanyToDB(TMultiOptions& Profile, int32_t& ItemID);
    int32_t CreateMainDatabase();

    // The exchange itself (its HTTP connection stays open between commands).
    TCommandClient& Connection() { return *FConnection; }

private:
    // Shared steps of the product and company loads and saves.
    int32_t LoadProfile(int32_t Command, const std::string& CompanyUIN,
                        const std::string& ProductUIN, const char* DataSection, const char* What,
                        TProfileRecord& Record);
    int32_t SaveProfile(int32_t Command, const std::string& CompanyUIN,
                        const std::string& ProductUIN, const std::string& LogPrefix,
                        TProfileRecord& Record, bool& Changed);

    std::unique_ptr<TCommandClient> FConnection;
};

// Whether Host names this machine (127.0.0.0/8, "localhost", "::1").
bool IsLoopbackHost(const std::string& Host);
