/*
 * Generates the SQL text that creates the main database and a company's profile-section database,
 * and the statements that widen an older main database. Constant column tables describe the
 * database tables, and small builders turn them into CREATE TABLE statements and stored
 * procedures, so a column and its parameter agree in type, apart from UIN. The two find-or-add
 * procedures are written out by hand and repeat some widths. Nothing is executed here: callers
 * receive strings, and their order matters because procedures refer to generators and tables
 * listed before them.
 */
#include "server/core/unitAccountDBSchema.h"

#include <algorithm>
#include <cstdio>

#include "platform/rtl/SysUtils.h"

namespace {

using K = TDBColumnKind;

// A text column holds every value the PAD standard allows in its field: the
// standard's longest value in characters, at four bytes each (the longest
// UTF-8 character), as a URL of "https://", 120 characters and ".gzip" or an
// e-mail address of 30 + 1 + 63 + 1 + 20 characters. Existing databases are
// widened to these (MainDBWideningStatements).
constexpr TDBColumn kCompany[] = {
    {"ID", K::Int, 0},
    {"UIN", K::Text, 32},
    {"QX_CompanyUIN", K::Text, 16},
    {"QX_CompanyRev", K::Int, 0},
    {"CI_CompanyName", K::Text, 450},
    {"CI_Address1", K::Text, 180},
    {"CI_Address2", K::Text, 180},
    {"CI_CityTown", K::Text, 180},
    {"CI_StateProvince", K::Text, 140},
    {"CI_ZipPostalCode", K::Text, 90},
    {"CI_Country", K::Text, 180},
    {"CI_CompanyWebSiteURL", K::Text, 512},
    {"CI_CI_ContactFirstName", K::Text, 140},
    {"CI_CI_ContactLastName", K::Text, 140},
    {"CI_CI_ContactEmail", K::Text, 460},
    {"CI_SI_SalesEmail", K::Text, 460},
    {"CI_SI_SupportEmail", K::Text, 460},
    {"CI_SI_GeneralEmail", K::Text, 460},
    {"CI_SI_SalesPhone", K::Text, 180},
    {"CI_SI_SupportPhone", K::Text, 180},
    {"CI_SI_GeneralPhone", K::Text, 180},
    {"CI_SI_FaxPhone", K::Text, 180},
    {"Extensions", K::Blob, 0},
    {"QX_Options", K::Text, 1024},
};

// Position carries meaning: ID must stay first, as it becomes the primary key and the procedure
// builders start after it, and QX_Options must stay last, as the callers cut it off with size() -
// 1. As a worked width, a download URL is 8 + 120 + 5 = 133 characters, times 4 gives 532; an
// e-mail address is 115 characters, giving 460.
constexpr TDBColumn kProduct[] = {
    {"ID", K::Int, 0},
    {"UIN", K::Text, 32},
    {"QX_ProductUIN", K::Text, 16},
    {"QX_ProductRev", K::Int, 0},
    {"QX_CompanyUIN", K::Text, 16},
    {"QX_CompanyDescription", K::Text, 3000},
    {"QX_SearchString", K::Text, 300},
    {"QX_PressReleaseSearchString", K::Text, 300},
    {"QX_NewsFeedSearchString", K::Text, 300},
    {"QX_SearchEngineSearchString", K::Text, 300},
    {"QX_WebDirectoriesSearchString", K::Text, 300},
    {"QX_SearchStringUnique", K::Text, 300},
    {"QX_ProgramNameAliases", K::Text, 450},
    {"QX_IgnoreProgramNameAliases", K::Text, 450},
    {"QX_CommentsForReviewer", K::Text, 1350},
    {"QX_PublishonCD", K::Text, 5},
    {"QX_Backlink", K::Text, 300},
    {"CI_CI_AuthorFirstName", K::Text, 150},
    {"CI_CI_AuthorLastName", K::Text, 150},
    {"CI_CI_AuthorEmail", K::Text, 460},
    {"PI_ProgramName", K::Text, 900},
    {"PI_ProgramVersion", K::Text, 75},
    {"PI_ProgramReleaseMonth", K::Text, 10},
    {"PI_ProgramReleaseDay", K::Text, 4},
    {"PI_ProgramReleaseYear", K::Text, 6},
    {"PI_ProgramCostDollars", K::Text, 30},
    {"PI_ProgramCostOtherCode", K::Text, 10},
    {"PI_ProgramCostOther", K::Text, 30},
    {"PI_ProgramType", K::Text, 60},
    {"PI_ProgramReleaseStatus", K::Text, 90},
    {"PI_ProgramInstallSupport", K::Text, 120},
    {"PI_ProgramOSSupport", K::Text, 4000},
    {"PI_ProgramLanguage", K::Text, 2000},
    {"PI_ProgramChangeInfo", K::Text, 1500},
    {"PI_ProgramSystemRequirements", K::Text, 450},
    {"PI_ProgramSpecificCategory", K::Text, 90},
    {"PI_ProgramCategoryClass", K::Text, 180},
    {"PI_FI_FileSizeBytes", K::Text, 16},
    {"PI_FI_FileSizeK", K::Text, 12},
    {"PI_FI_FileSizeMB", K::Text, 8},
    {"PI_EI_HasExpireInfo", K::Text, 15},
    {"PI_EI_ExpireCount", K::Text, 15},
    {"PI_EI_ExpireBasedOn", K::Text, 60},
    {"PI_EI_ExpireOtherInfo", K::Text, 400},
    {"PI_EI_ExpireMonth", K::Text, 10},
    {"PI_EI_ExpireDay", K::Text, 4},
    {"PI_EI_ExpireYear", K::Text, 6},
    {"PD_E_Keywords", K::Text, 1000},
    {"PD_E_CharDesc45", K::Text, 210},
    {"PD_E_CharDesc80", K::Text, 360},
    {"PD_E_CharDesc250", K::Text, 1200},
    {"PD_E_CharDesc450", K::Text, 2100},
    {"PD_E_CharDesc2000", K::Text, 9000},
    {"WI_AURL_ApplicationInfoURL", K::Text, 512},
    {"WI_AURL_ApplicationOrderURL", K::Text, 512},
    {"WI_AURL_ApplicationScrURL", K::Text, 528},
    {"WI_AURL_ApplicationIconURL", K::Text, 528},
    {"WI_AURL_ApplicationXMLFileURL", K::Text, 528},
    {"WI_DURL_PrimaryDownloadURL", K::Text, 532},
    {"WI_DURL_SecondaryDownloadURL", K::Text, 532},
    {"WI_DURL_AdditionalDownloadURL1", K::Text, 532},
    {"WI_DURL_AdditionalDownloadURL2", K::Text, 532},
    {"P_DistributionPermissions", K::Text, 9000},
    {"PI_ProgramCategories", K::Text, 1500},
    {"PI_FI_FilenameVersioned", K::Text, 60},
    {"PI_FI_FilenamePrevious", K::Text, 60},
    {"PI_FI_FilenameGeneric", K::Text, 60},
    {"PI_FI_FilenameLong", K::Text, 180},
    {"QX_AdditionalCategories", K::Text, 450},
    {"PI_Limitations", K::Text, 1500},
    {"PI_Awards", K::Text, 1500},
    {"P_EULA", K::Blob, 0},
    {"Extensions", K::Blob, 0},
    {"QX_Options", K::Text, 1024},
};

// The Name width of 70 is repeated in FindSectionProcedure and in TAccountDBPS::kSectionNameWidth,
// so the three have to change together.
constexpr TDBColumn kProfileSections[] = {
    {"ID", K::Int, 0},
    {"UIN", K::Text, 32},
    {"Name", K::Text, 70},
};

// TStamp must be the last column, since the stamped procedures drop the last column from their
// parameters and fill TStamp by name. The widths 16 and 3000 also appear in UpdateWithAddProcedure
// and as constants of TAccountDBPS.
constexpr TDBColumn kPSCompany[] = {
    {"ID", K::Int, 0},        {"UIN", K::Text, 32},       {"CompanyID", K::Int, 0},
    {"SectionID", K::Int, 0}, {"FieldName", K::Text, 16}, {"FieldValue", K::Text, 3000},
    {"TStamp", K::Int, 0},
};

// Same layout as kPSCompany except for the owner column, whose name is also passed to
// UpdateWithAddProcedure.
constexpr TDBColumn kPSProduct[] = {
    {"ID", K::Int, 0},        {"UIN", K::Text, 32},       {"ProductID", K::Int, 0},
    {"SectionID", K::Int, 0}, {"FieldName", K::Text, 16}, {"FieldValue", K::Text, 3000},
    {"TStamp", K::Int, 0},
};

using Columns = std::span<const TDBColumn>;

// A procedure parameter takes its column's type, except SUIN, which is 16
// wide in every procedure although the UIN columns are 32 wide.
std::string ParamType(const TDBColumn& C) {
    if (std::string(C.Name) == "UIN") return "VARCHAR(16)";
    return DBColumnSqlType(C);
}

// Parameter declarations "SName TYPE" for the columns [First, Last).
std::string ParamList(Columns Cols, size_t First, size_t Last) {
    // For kProfileSections with First 1 and Last 3 this gives "SUIN VARCHAR(16)" and "SName
    // VARCHAR(70)", separated by a comma and a line break. The S prefix keeps a parameter's name
    // apart from its column's inside the procedure body.
    std::string s;
    for (size_t i = First; i < Last; ++i) {
        if (!s.empty()) s += ",\n  ";
        s += std::string("S") + Cols[i].Name + " " + ParamType(Cols[i]);
    }
    return s;
}

// "ADD_" procedure: new ID from the generator, insert columns [1, Last).
std::string AddProcedure(const std::string& Proc, const std::string& Table, Columns Cols,
                         size_t Last, bool WithStamp) {
    // With a stamp, the last column (TStamp) is filled from the table's
    // change counter rather than from a parameter.
    const size_t paramEnd = WithStamp ? Last - 1 : Last;
    // Parameters start at column 1 because the procedure makes the ID itself and returns it as
    // SID. For the seven columns of kPSCompany with a stamp, paramEnd is 6, which leaves five
    // parameters, SUIN to SFieldValue.
    std::string s = "CREATE PROCEDURE " + Proc + " (\n  " + ParamList(Cols, 1, paramEnd) +
                    ")\nRETURNS (SID INT)\nAS\n";
    if (WithStamp) s += "DECLARE VARIABLE TS INT;\n";
    // GEN_ID raises the generator and returns the new value. Generators work outside transaction
    // control, so concurrent adds get different IDs and a rolled back add leaves a gap.
    s += "BEGIN\n  SID = GEN_ID(" + Table + "_ID, 1);\n";
    if (WithStamp) s += "  TS = GEN_ID(" + Table + "_TS, 1);\n";
    // Column names and values grow in parallel, one of each per step, so that they match by
    // position in the INSERT. The colon marks a procedure variable as opposed to a column.
    std::string cols = "ID", vals = ":SID";
    for (size_t i = 1; i < paramEnd; ++i) {
        cols += std::string(", ") + Cols[i].Name;
        vals += std::string(", :S") + Cols[i].Name;
    }
    if (WithStamp) {
        cols += ", TStamp";
        vals += ", :TS";
    }
    s += "  INSERT INTO " + Table + " (" + cols + ")\n  VALUES (" + vals + ");\nEND;";
    return s;
}

// "UPDATE_" procedure: set columns [1, Last) of the row ID = SID.
std::string UpdateProcedure(const std::string& Proc, const std::string& Table, Columns Cols,
                            size_t Last, bool WithStamp) {
    const size_t paramEnd = WithStamp ? Last - 1 : Last;
    // SID comes first, so the parameters follow the table's column order starting from the ID.
    // Callers have to bind them in that order.
    std::string s = "CREATE PROCEDURE " + Proc + " (\n  SID INT,\n  " +
                    ParamList(Cols, 1, paramEnd) + ")\nAS\n";
    if (WithStamp) s += "DECLARE VARIABLE TS INT;\n";
    s += "BEGIN\n";
    // The stamp is drawn before the UPDATE runs, so the counter moves on even when no row has this
    // ID. Stamps grow but need not be consecutive.
    if (WithStamp) s += "  TS = GEN_ID(" + Table + "_TS, 1);\n";
    std::string sets;
    // Starts after ID, which selects the row and is not changed. UIN is among the columns set, so
    // the caller must pass the UIN that the row should keep.
    for (size_t i = 1; i < paramEnd; ++i) {
        if (!sets.empty()) sets += ",\n    ";
        sets += std::string(Cols[i].Name) + " = :S" + Cols[i].Name;
    }
    if (WithStamp) sets += ",\n    TStamp = :TS";
    // An unknown SID matches no row: the statement then changes nothing and raises no error.
    s += "  UPDATE " + Table + " SET\n    " + sets + "\n  WHERE ID = :SID;\nEND;";
    return s;
}

// Writes a field value, adding the row of (owner, section, field name) when
// it is missing; every matching row takes the value and its own new stamp.
std::string UpdateWithAddProcedure(const std::string& Proc, const std::string& Table,
                                   const std::string& Owner) {
    // SID starts as NULL and takes the ID of each row the cursor fetches, so it is still NULL
    // after the loop only if no row matched; that is the test for inserting. On an insert SNew is
    // 1 and SID is the new ID. On an update SNew is 0 and SID is the last matching row's ID. SUIN
    // is used by the insert alone, so an existing row keeps its UIN. The cursor is declared FOR
    // UPDATE because the write addresses its current row.
    return "CREATE PROCEDURE " + Proc + " (\n  SUIN VARCHAR(16),\n  S" + Owner +
           " INT,\n  SSectionID INT,\n"
           "  SFieldName VARCHAR(16),\n  SFieldValue VARCHAR(3000))\n"
           "RETURNS (SID INT, SNew SMALLINT)\nAS\nDECLARE VARIABLE TS INT;\nBEGIN\n"
           "  SNew = 0;\n  SID = NULL;\n"
           "  FOR SELECT ID FROM " +
           Table + "\n      WHERE " + Owner + " = :S" + Owner +
           " AND SectionID = :SSectionID AND FieldName = :SFieldName\n"
           "      FOR UPDATE\n      INTO :SID\n      AS CURSOR TMPCURSOR\n  DO\n  BEGIN\n"
           "    TS = GEN_ID(" +
           Table +
           "_TS, 1);\n"
           "    UPDATE " +
           Table +
           " SET FieldValue = :SFieldValue, TStamp = :TS WHERE CURRENT OF TMPCURSOR;\n"
           "  END\n"
           "  IF (SID IS NULL) THEN\n  BEGIN\n    SNew = 1;\n"
           "    SID = GEN_ID(" +
           Table +
           "_ID, 1);\n"
           "    TS = GEN_ID(" +
           Table +
           "_TS, 1);\n"
           "    INSERT INTO " +
           Table + " (ID, UIN, " + Owner +
           ", SectionID, FieldName, FieldValue, TStamp)\n"
           "    VALUES (:SID, :SUIN, :S" +
           Owner +
           ", :SSectionID, :SFieldName, :SFieldValue, :TS);\n"
           "  END\nEND;";
}

std::string FindSectionProcedure() {
    // Works like UpdateWithAddProcedure, but a row that is found is left unchanged and just its ID
    // is returned. If several rows share the name, the last one fetched wins. SNew tells the
    // caller whether the section was added by this call.
    return "CREATE PROCEDURE FIND_DBPROFILESECTIONS_WA (\n  SUIN VARCHAR(16),\n  SName "
           "VARCHAR(70))\n"
           "RETURNS (SID INT, SNew SMALLINT)\nAS\nDECLARE VARIABLE FID INT;\nBEGIN\n"
           "  SNew = 0;\n  SID = NULL;\n"
           "  FOR SELECT ID FROM TDBProfileSections WHERE Name = :SName INTO :FID DO\n"
           "    SID = FID;\n"
           "  IF (SID IS NULL) THEN\n  BEGIN\n    SNew = 1;\n"
           "    SID = GEN_ID(TDBProfileSections_ID, 1);\n"
           "    INSERT INTO TDBProfileSections (ID, UIN, Name) VALUES (:SID, :SUIN, :SName);\n"
           "  END\nEND;";
}

}  // namespace

std::string DBColumnSqlType(const TDBColumn& C) {
    // Width counts for text columns alone; the other kinds carry 0 in the tables. There is no
    // default label, so a compiler that checks enum switches can point out a kind added later,
    // which would otherwise come out as VARCHAR.
    switch (C.Kind) {
        case K::Int:
            return "INT";
        case K::Blob:
            return "BLOB";
        case K::Timestamp:
            return "TIMESTAMP";
        case K::Text:
            break;
    }
    return "VARCHAR(" + std::to_string(C.Width) + ")";
}

// The name must match what the procedures build as table name plus "_ID" or "_TS". A statement
// longer than 127 characters would be cut off by the buffer; the longest one made here, for
// TDBProfileSections, has 40.
std::string DBGeneratorStatement(const std::string& Table, const char* Suffix) {
    char buf[128];
    std::snprintf(buf, sizeof(buf), "CREATE GENERATOR %s_%s; ", Table.c_str(), Suffix);
    return buf;
}

std::string DBCreateTableStatement(const std::string& Table, Columns Cols) {
    std::string s = "CREATE TABLE " + Table + " (\n";
    for (size_t i = 0; i < Cols.size(); ++i) {
        std::string name = Cols[i].Name;
        // Pads names to 32 characters to line up the types. The max keeps resize from shortening a
        // longer name.
        name.resize(std::max<size_t>(name.size(), 32), ' ');
        s += "  " + name + " " + DBColumnSqlType(Cols[i]);
        // The first column becomes the primary key whatever its name is, which is why ID leads
        // each column table.
        if (i == 0) s += " NOT NULL PRIMARY KEY";
        s += i + 1 < Cols.size() ? ",\n" : "\n";
    }
    return s + ");";
}

std::string DBCreateIndexStatement(const std::string& Index, const std::string& Table,
                                   const std::string& Column) {
    return "CREATE INDEX " + Index + " ON " + Table + " (" + Column + ");";
}

// Covers ID, UIN and QX_Options too, so positions differ from TDBCompany::Fields(): field i there
// is column i + 2 here. QX_CompanyUIN, for example, is field 0 and column 2.
std::span<const TDBColumn> DBCompanyColumns() {
    return kCompany;
}
// The same offset of two applies to TDBProduct::Fields(): P_EULA is field 69 and column 71,
// counted from zero.
std::span<const TDBColumn> DBProductColumns() {
    return kProduct;
}
std::span<const TDBColumn> DBProfileSectionsColumns() {
    return kProfileSections;
}
std::span<const TDBColumn> DBPSCompanyColumns() {
    return kPSCompany;
}
std::span<const TDBColumn> DBPSProductColumns() {
    return kPSProduct;
}

// Returns 0 for a column that is not text and for an unknown name alike, so 0 means that no width
// applies. The comparison is case-sensitive and expects the spelling of the column tables.
int DBColumnWidth(std::span<const TDBColumn> Columns, const std::string& Name) {
    for (const auto& c : Columns)
        if (Name == c.Name) return c.Kind == TDBColumnKind::Text ? c.Width : 0;
    return 0;
}

std::vector<std::string> MainDBSchemaStatements() {
    // The ADD_/UPDATE_ procedures cover every column but QX_Options, which
    // the server reads and writes on its own.
    const Columns company = kCompany;
    // With 24 company columns, size() - 1 is 23 and the procedures stop after Extensions:
    // ADD_DBCOMPANY then takes 22 parameters, and UPDATE_DBCOMPANY takes 23 because of SID.
    const Columns product = kProduct;
    // Within a table's group the generator and the table come before the procedures and indexes
    // that name them. Run the statements in this order.
    return {
        DBGeneratorStatement("TDBCompany", "ID"),
        DBCreateTableStatement("TDBCompany", company),
        AddProcedure("ADD_DBCOMPANY", "TDBCompany", company, company.size() - 1, false),
        UpdateProcedure("UPDATE_DBCOMPANY", "TDBCompany", company, company.size() - 1, false),
        DBCreateIndexStatement("IDX_DBCompany", "TDBCompany", "ID"),
        DBCreateIndexStatement("IDX_DBCompany_QX_CompanyUIN", "TDBCompany", "QX_CompanyUIN"),
        DBGeneratorStatement("TDBProduct", "ID"),
        DBCreateTableStatement("TDBProduct", product),
        AddProcedure("ADD_DBPRODUCT", "TDBProduct", product, product.size() - 1, false),
        UpdateProcedure("UPDATE_DBPRODUCT", "TDBProduct", product, product.size() - 1, false),
        DBCreateIndexStatement("IDX_DBProduct", "TDBProduct", "ID"),
        DBCreateIndexStatement("IDX_DBProduct_QX_ProductUIN", "TDBProduct", "QX_ProductUIN"),
    };
}

// Stored maps "TABLE.COLUMN" in upper case to the column's present width, in the same unit as the
// column tables. The result is empty when no column is too narrow, so calling this again after the
// widening yields nothing more to do.
std::vector<std::string> MainDBWideningStatements(const std::map<std::string, int>& Stored) {
    std::vector<std::string> out;
    const std::pair<const char*, Columns> tables[] = {{"TDBCompany", kCompany},
                                                      {"TDBProduct", kProduct}};
    for (const auto& [table, cols] : tables) {
        // Tracked per table, so widening a company column does not cause the product procedures to
        // be rewritten.
        bool widened = false;
        for (const TDBColumn& c : cols) {
            if (c.Kind != K::Text) continue;
            // The engine's names are upper case by ASCII rules, not the locale's.
            const std::string key = UpperCase(std::string(table) + "." + c.Name);
            const auto it = Stored.find(key);
            // Only widened: a column wider than the table says is left as
            // it is (a narrower one could cut stored values).
            if (it == Stored.end() || it->second >= c.Width) continue;
            // With a table width of 180, a stored 60 yields a statement here, while a stored 180
            // or 200 does not.
            out.push_back(std::string("ALTER TABLE ") + table + " ALTER COLUMN " + c.Name +
                          " TYPE " + DBColumnSqlType(c));
            widened = true;
        }
        if (!widened) continue;
        // The procedures take each value in a parameter of its column's type.
        const std::string upper = UpperCase(table + 1);
        // The procedures come after the column changes of their table and are rebuilt in full from
        // the same builders. Their text starts with "CREATE", six characters, which substr(6)
        // removes so that "ALTER PROCEDURE ..." remains. The column range has to equal the one in
        // MainDBSchemaStatements, or the parameter list would change for existing callers.
        for (std::string proc :
             {AddProcedure("ADD_" + upper, table, cols, cols.size() - 1, false),
              UpdateProcedure("UPDATE_" + upper, table, cols, cols.size() - 1, false)})
            out.push_back("ALTER" + proc.substr(6));
    }
    return out;
}

std::string ProfileLockTableStatement() {
    // The primary key allows one row per LockKey, so inserting a key that is already there fails.
    return std::string("CREATE TABLE ") + kProfileLockTable +
           " (LockKey VARCHAR(260) NOT NULL PRIMARY KEY, Taken INT)";
}

std::vector<std::string> ProfileSectionsDBSchemaStatements() {
    const Columns sections = kProfileSections;
    const Columns psc = kPSCompany;
    const Columns psp = kPSProduct;
    // The field tables have two generators, ID for rows and TS for changes, while sections have no
    // stamp and need one. Company and product rows count their changes separately, so their stamps
    // cannot be compared with each other. The full size() is passed because these tables have no
    // QX_Options column. The indexes on owner, SectionID and FieldName cover the three columns
    // that the find-or-add procedures search by.
    return {
        DBGeneratorStatement("TDBProfileSections", "ID"),
        DBCreateTableStatement("TDBProfileSections", sections),
        AddProcedure("ADD_DBPROFILESECTIONS", "TDBProfileSections", sections, sections.size(),
                     false),
        UpdateProcedure("UPDATE_DBPROFILESECTIONS", "TDBProfileSections", sections, sections.size(),
                        false),
        FindSectionProcedure(),
        DBCreateIndexStatement("IDX_DBProfileSections", "TDBProfileSections", "ID"),
        DBGeneratorStatement("TDBPSCompany", "ID"),
        DBGeneratorStatement("TDBPSCompany", "TS"),
        DBCreateTableStatement("TDBPSCompany", psc),
        AddProcedure("ADD_DBPSCOMPANY", "TDBPSCompany", psc, psc.size(), true),
        UpdateWithAddProcedure("UPDATE_DBPSCOMPANY_WA", "TDBPSCompany", "CompanyID"),
        UpdateProcedure("UPDATE_DBPSCOMPANY", "TDBPSCompany", psc, psc.size(), true),
        DBCreateIndexStatement("IDX_DBPSCompany", "TDBPSCompany", "ID"),
        DBCreateIndexStatement("IDX_DBPSCompany_CompanyID", "TDBPSCompany", "CompanyID"),
        DBCreateIndexStatement("IDX_DBPSCompany_SectionID", "TDBPSCompany", "SectionID"),
        DBCreateIndexStatement("IDX_DBPSCompany_FieldName", "TDBPSCompany", "FieldName"),
        DBGeneratorStatement("TDBPSProduct", "ID"),
        DBGeneratorStatement("TDBPSProduct", "TS"),
        DBCreateTableStatement("TDBPSProduct", psp),
        AddProcedure("ADD_DBPSPRODUCT", "TDBPSProduct", psp, psp.size(), true),
        UpdateWithAddProcedure("UPDATE_DBPSPRODUCT_WA", "TDBPSProduct", "ProductID"),
        UpdateProcedure("UPDATE_DBPSPRODUCT", "TDBPSProduct", psp, psp.size(), true),
        DBCreateIndexStatement("IDX_DBPSProduct", "TDBPSProduct", "ID"),
        DBCreateIndexStatement("IDX_DBPSProduct_ProductID", "TDBPSProduct", "ProductID"),
        DBCreateIndexStatement("IDX_DBPSProduct_SectionID", "TDBPSProduct", "SectionID"),
        DBCreateIndexStatement("IDX_DBPSProduct_FieldName", "TDBPSProduct", "FieldName"),
    };
}
