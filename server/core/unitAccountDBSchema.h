// Stored format of the profile databases: the main database "main.rdb"
// (companies and products) and one profile-section database per company
// (".cdb": section names and one row per field, with change counters).
//
// The column tables below are the single description of each table: the
// CREATE TABLE and CREATE PROCEDURE texts are generated from them, and the
// record and access classes take their column widths from them, so a width
// cannot differ between the schema and the code that cuts values to it.
// Both kinds of file use SQL dialect 1.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

enum class TDBColumnKind { Int, Text, Blob, Timestamp };

struct TDBColumn {
    const char* Name;
    TDBColumnKind Kind;
    int Width;  // bytes of escaped text for Text columns, 0 otherwise
};

// Tables in column order (the column order is part of the format: rows are
// read by position).
std::span<const TDBColumn> DBCompanyColumns();          // TDBCompany, 24 columns
std::span<const TDBColumn> DBProductColumns();          // TDBProduct, 74 columns
std::span<const TDBColumn> DBProfileSectionsColumns();  // TDBProfileSections, 3
std::span<const TDBColumn> DBPSCompanyColumns();        // TDBPSCompany, 7
std::span<const TDBColumn> DBPSProductColumns();        // TDBPSProduct, 7

// The width of a text column of a table's column list; 0 when the column is
// missing or not text.
int DBColumnWidth(std::span<const TDBColumn> Columns, const std::string& Name);

// Statement builders shared by every database built from column tables:
// "CREATE GENERATOR <Table>_<Suffix>; ", the CREATE TABLE of the columns
// (the first one the primary key), and a one-column ascending index.
std::string DBColumnSqlType(const TDBColumn& Column);
std::string DBGeneratorStatement(const std::string& Table, const char* Suffix);
std::string DBCreateTableStatement(const std::string& Table, std::span<const TDBColumn> Columns);
std::string DBCreateIndexStatement(const std::string& Index, const std::string& Table,
                                   const std::string& Column);

// The statements that create main.rdb (12) and a profile-section database
// (26), in the order they run, each a separate statement.
std::vector<std::string> MainDBSchemaStatements();

// What brings the tables of an older main.rdb to the widths above: an
// ALTER COLUMN for each text column narrower than the table says (Stored:
// "TABLE.COLUMN" in capitals to its width in the file), then the ADD_ and
// UPDATE_ procedures of each table so changed, with their new parameter
// types. Empty when the file is up to date. Columns are only ever widened.
std::vector<std::string> MainDBWideningStatements(const std::map<std::string, int>& Stored);

// The lock table of main.rdb: one row per profile key ("P:<UIN>", "C:<UIN>"),
// updated by whoever changes that profile, inside the transaction of the
// change, so that servers sharing the database serialise their saves, adds,
// deletes and renames of one profile. Not part of the profile format: a
// database without it gets it when it is opened.
inline constexpr const char* kProfileLockTable = "QXPROFILELOCK";
std::string ProfileLockTableStatement();
std::vector<std::string> ProfileSectionsDBSchemaStatements();
