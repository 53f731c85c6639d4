#pragma once
// The recognised-captcha database: one Firebird file (dialect 3) with the
// table TRecognizedCaptchas, on the same frame as the planner database
// (column encoding, transactions, failure log, login setting). Results: 0
// done; writes 5, loads, deletes and clears -1 on failure.

#include <cstdint>
#include <string>
#include <vector>

#include "server/core/unitAccountDBBase.h"
#include "server/planner/unitRecognizedCaptchas.h"

// The five statements that create the database, in the order they run.
std::vector<std::string> RecognizedCaptchasSchemaStatements();

class TRecognizedCaptchasDB : public TAccountDBBase {
public:
    TRecognizedCaptchasDB();

    // 0, 1 (file not made) or 5 (schema failed).
    int32_t CreateDatabase(const std::string& Path);
    // 0, -1 or 2; no clean-up of its own (the provider runs it).
    using TAccountDBBase::OpenDatabase;
    const std::string& ConnectedPath() const { return DBPath(); }
    const std::string& DatabaseName() const { return FDatabase.DBName(); }

    int LoadRecognizedCaptchases(TRecognizedCaptchasList& List);
    int LoadRecognizedCaptchas(TRecognizedCaptchas& Record);
    // The captchas of a planner, removed as they are read: only the rows
    // read are deleted, in the same transaction, so a row stored meanwhile
    // stays for the next fetch.
    int FetchRecognizedCaptchas(int32_t PlannerID, TRecognizedCaptchasList& List);
    // Deletes every row created before today's midnight (local time).
    int ClearOldRecognizedCaptchases();
    int AddRecognizedCaptchas(TRecognizedCaptchas& Record, bool UseTransaction);
    int AddRecognizedCaptchases(TRecognizedCaptchasList& List, bool UseTransaction);
    int UpdateRecognizedCaptchas(TRecognizedCaptchas& Record, bool UseTransaction);
    int UpdateRecognizedCaptchasesList(TRecognizedCaptchasList& List, bool UseTransaction);
    int DeleteRecognizedCaptchas(int32_t ID, bool UseTransaction);
    // The list must be numbers separated by commas (refused otherwise).
    int DeleteRecognizedCaptchasByCSV(const std::string& CSV, bool UseTransaction);
    int ClearRecognizedCaptchases(bool UseTransaction);

private:
    void ReadRow(TRecognizedCaptchas& Record);
    int Write(const std::string& Operation, bool Insert, TRecognizedCaptchas* const* Records,
              size_t Count, bool UseTransaction);
};
