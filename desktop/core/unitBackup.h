// Backup and restore of every company and product of the database in one
// bzip2-compressed archive ("*.qxbk"): a 4-byte body size, then the body of
// the company count, the company records, the product count and the product
// records (each record a 4-byte size and the profile's own stream).
#pragma once

#include <cstdint>
#include <string>

class TMultiOptions;
struct TValueRefusal;

// True when the archive was written completely. It is written beside
// FileName under a temporary name and renamed at the end, so a failed backup
// leaves an earlier archive of that name as it was.
bool BackupUserInfo(const std::string& FileName);
// True when the archive was read to its end. The whole archive is checked
// before the first profile is written, so a truncated or damaged archive
// changes nothing in the database.
// Summary, when given, receives one line that says what the restore did.
bool RestoreUserInfo(const std::string& FileName, std::string* Summary = nullptr);

// 0 when the profile was added; on a failure the user chooses Retry or Abort,
// except for a value the database refused as too long: that one is named
// with its limit, and retrying could not help.
int32_t AddCompanyWithRetry(TMultiOptions& Sections, int32_t& ID);
int32_t AddProductWithRetry(TMultiOptions& Sections, int32_t& ID);

// Failure (what could not be done) and which value was too long, with the
// most bytes its column keeps.
std::string ValueRefusalMessage(const std::string& Failure, const TValueRefusal& Refusal);
