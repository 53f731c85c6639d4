// Storage helpers of the database facade: loaders that retry a file the
// program itself reads and writes (another instance or a virus scanner may
// hold it for a moment), and the generators of company and product UINs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/unitOptionsList.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

inline constexpr int FileRetryAttempts = 201;
inline constexpr int FileRetryPauseMs = 10;

// Runs Attempt up to Attempts times; an attempt that raises is followed by
// OnFailure (may be empty) and a pause of PauseMs. True at the first success.
bool RetryFileOperation(const std::function<void()>& Attempt,
                        const std::function<void()>& OnFailure, int Attempts = FileRetryAttempts,
                        int PauseMs = FileRetryPauseMs);

// False at once for a missing file; otherwise up to 201 tries, the list
// cleared after each failed one.
bool LoadMOFromFile(TMultiOptions& Options, const std::string& FileName);
bool LoadOptionsFromFile(TOptionsList& Options, const std::string& FileName);
bool LoadStringListFromFile(TStrings& List, const std::string& FileName);
// Up to 201 tries, without an existence check. Mode is the file's permission
// (profiles and configuration hold secrets: 0600).
bool SaveMOToFile(TMultiOptions& Options, const std::string& FileName, int Mode = 0600);

inline constexpr const char* SampleCompanyUIN = "Sample_Company";
inline constexpr const char* SampleProductUIN = "Sample_Product";

// The UIN body of a date and a random number (0 to 1048574): the year mod
// 1000, the month, the day and the number in upper-case hexadecimal digits,
// at least 3, 1, 2 and 4 of them.
std::string FormatUINBody(TDateTime Date, int32_t RandomPart);
// "CMP-" / "APP-" and the body of today and a random number. The process's
// random generator is not reseeded: two UINs made in one clock tick must
// still differ.
std::string GenerateCompanyUIN();
std::string GenerateProductUIN();

class TProduct;
class TCompany;

// The database operations the profile classes need. The database facade
// implements them; the start-up points DBClass at it (nullptr until then:
// the profile code then reports a failed load or save).
class TProfileDatabase {
public:
    virtual ~TProfileDatabase() = default;
    virtual int32_t LoadProductFromDB(const std::string& CompanyUIN, const std::string& ProductUIN,
                                      TProduct& Product) = 0;
    virtual int32_t SaveProductToDB(TProduct& Product, bool& Changed) = 0;
    virtual int32_t LoadCompanyFromDB(const std::string& CompanyUIN, TCompany& Company) = 0;
    virtual int32_t SaveCompanyToDB(TCompany& Company, bool& Changed) = 0;
    virtual void Reconnect() = 0;
};
extern TProfileDatabase* DBClass;

class TQXDBClassISClient;

// The one way the desktop program reaches the profile database. Mode 2
// forwards every operation to the intermediate-server client; in any other
// mode every operation answers -1 (false) and does nothing.
class TQXDBClass : public TProfileDatabase {
public:
    explicit TQXDBClass(int32_t AMode);
    ~TQXDBClass() override;

    int32_t Mode() const { return FMode; }
    bool ShowErrors() const { return FShowErrors; }
    TQXDBClassISClient* Client() const { return FClient.get(); }

    // Only 0 -> 2 changes anything; the client is made then.
    void SetMode(int32_t AMode);
    void SetShowErrors(bool On);
    void ShowError(const std::string& Text);

    bool LoadCopmaniesAndProductsChacheList(bool Companies, bool Products,
                                            const std::string& CompanyUIN, bool CompanyOnly);
    int32_t LoadProductFromDB(const std::string& CompanyUIN, const std::string& ProductUIN,
                              TProduct& Product) override;
    int32_t SaveProductToDB(TProduct& Product, bool& Changed) override;
    int32_t LoadCompanyFromDB(const std::string& CompanyUIN, TCompany& Company) override;
    int32_t SaveCompanyToDB(TCompany& Company, bool& Changed) override;
    int32_t AddProductToDB(TMultiOptions& Profile, int32_t& ItemID);
    int32_t AddCompanyToDB(TMultiOptions& Profile, int32_t& ItemID);
    int32_t DeleteProductFromDB(const std::string& CompanyUIN, const std::string& ProductUIN);
    int32_t DeleteCompanyFromDB(const std::string& CompanyUIN);
    int32_t GetProductOptions(const std::string& ProductUIN, TOptionsList& List);
    int32_t SetProductOptions(const std::string& ProductUIN, TOptionsList& List);
    int32_t IsCompanyExistsInDB(const std::string& CompanyUIN, int32_t& Count, int32_t& ItemID);
    int32_t IsProductExistsInDB(const std::string& ProductUIN, int32_t& Count, int32_t& ItemID);
    int32_t ChangeProductUIN(const std::string& OldUIN, const std::string& NewUIN);
    int32_t CreateMainDatabase();
    // Mode - 2: nothing to reconnect, the HTTP client reopens its connection.
    int32_t ReconnectResult();
    void Reconnect() override { ReconnectResult(); }

    // Creates the main database, then (OldFolder not empty) imports the
    // company and product files of an older installation, then the samples
    // when no profile of that name was met.
    bool CreateDatabaseAndConvertProfiles(const std::string& OldFolder,
                                          const std::string& SampleCompanyFile,
                                          const std::string& SampleProductFile);

private:
    bool ImportCompanyFileToDB(const std::string& Path, int32_t& ID, const std::string& UIN);
    bool ImportProductFileToDB(const std::string& Path, const std::string& UIN);

    int32_t FMode = 0;
    bool FShowErrors = true;
    std::unique_ptr<TQXDBClassISClient> FClient;
    bool FSampleCompanyMet = false;
    bool FSampleProductMet = false;
};

// The facade the start-up made (nullptr before, or when DBClass is another
// implementation).
TQXDBClass* QXDBClass();

// Product database options written by the editors.
bool StoreProductVerificationIndex(const std::string& ProductUIN, double Index);
bool StoreProductValidationInfo(const std::string& ProductUIN, int32_t First, int32_t Second,
                                TDateTime Date, bool Clear);
