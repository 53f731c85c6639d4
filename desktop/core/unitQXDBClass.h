// Storage helpers of the database facade: loaders that retry a file the
// program itself reads and writes (another instance or a virus scanner may
// hold it for a moment), and the generators of company and product UINs.
#pragma once

#include <functional>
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
