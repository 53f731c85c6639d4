// Profile sync records: one changed field (TSyncCommand) of one changed
// section (TSyncSection) of a profile, their text form in the protocol
// sections "SectionsInfo" and "SyncRecords", the difference of two profiles
// as records, and the applying of the peer's records and refusals.
//
// Both programs carry this unit. Every routine returns false instead of
// raising; the caller logs which routine failed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TMultiOptions;

struct TSyncSection {
    int32_t SectionIndex = 0;
    // 0 in every section built or read here; -2 and -3 mark a section that
    // has no text form.
    int32_t State = 0;
    std::string Name;  // the profile section's UIN ("General", "Site Login", ...)
};
using TSyncSectionList = std::vector<TSyncSection>;

struct TSyncCommand {
    // 0 in every record built or read here; -2 and -3 as for sections. The
    // server keeps flags of its own here.
    int32_t State = 0;
    int32_t CommandIndex = 0;
    int32_t SectionIndex = 0;  // meaningful only with the section list it travels with
    std::string FieldName;
    std::string Value;  // unescaped; empty removes the field
};
using TSyncCommandList = std::vector<TSyncCommand>;

// Protocol sections and answer keys that carry the records.
inline constexpr const char* SYNC_SECTIONS_INFO = "SectionsInfo";
inline constexpr const char* SYNC_RECORDS = "SyncRecords";

// "<SectionIndex>|<FieldName>=<Value>"; false and empty for State -2 or -3.
bool SyncCommandToText(const TSyncCommand& Command, std::string& Text);
// Line name = CommandIndex, line value = "<SectionIndex>|<FieldName>=<Value>".
bool SyncCommandFromText(const std::string& Name, const std::string& Value, TSyncCommand& Command);
bool SyncSectionToText(const TSyncSection& Section, std::string& Text);
bool SyncSectionFromText(const std::string& Name, const std::string& Value, TSyncSection& Section);

// Position of the first section named Name (case-sensitive), -1 when none.
int32_t FindSyncSection(const std::string& Name, const TSyncSectionList& Sections);

// The records that turn OldMO into NewMO. Neither options is changed.
bool BuildMODifference(TMultiOptions* NewMO, TMultiOptions* OldMO, TSyncCommandList& Commands,
                       TSyncSectionList& Sections);

// Writes the lists into the sections "SectionsInfo" and "SyncRecords" of MO
// (created when missing, emptied first).
bool SyncListSaveToMO(const TSyncCommandList& Commands, const TSyncSectionList& Sections,
                      TMultiOptions* MO);

// Reads the lists back; with Clear the two sections are emptied afterwards.
bool SyncListLoadFromMO(TMultiOptions* MO, TSyncCommandList& Commands, TSyncSectionList& Sections,
                        bool Clear);

// Rolls back my records that the peer refused (RollbackText, ranges "a-b,c")
// to OldMO's values, then writes the peer's records over CurrentMO. On false,
// changes already made to CurrentMO stay (and so does Changed): the caller
// discards CurrentMO.
bool Process2MODifference(const TSyncCommandList& TheirCommands,
                          const TSyncSectionList& TheirSections, const TSyncCommandList& MyCommands,
                          const TSyncSectionList& MySections, const std::string& RollbackText,
                          TMultiOptions* CurrentMO, TMultiOptions* OldMO, bool& Changed);

// The command-index ranges of a rollback text: pieces separated by ",",
// each trimmed and skipped when empty, either "a" or "a-b" with 0 <= a <= b.
// False for any other piece.
bool ParseRollbackText(const std::string& Text, std::vector<std::pair<int32_t, int32_t>>& Ranges);

// The record list grows in steps: by 50 below 200 entries, doubling from then on.
size_t NextSyncListLength(size_t Length);

// Loads MO from FileName, retrying while the file is locked or half written:
// false at once when the file does not exist, else up to 201 attempts 10 ms
// apart; a failed attempt leaves MO empty.
bool LoadMOFromFile(TMultiOptions* MO, const std::string& FileName);
