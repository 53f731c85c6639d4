// The profile database schemas, checked against the engine's own catalogue
// of a freshly created file, and the behaviour of their stored procedures.
#include "server/core/unitAccountDBSchema.h"

#include "platform/db/FIBDatabase.h"
#include "tests/platform/db/FIBTestEnv.h"
#include "tests/support/Locales.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace {

// "NAME:W" is a VARCHAR(W), "NAME:I" an INT, "NAME:B" a BLOB.
std::vector<std::string> Split(const std::string& Text) {
    std::vector<std::string> out;
    std::istringstream in(Text);
    // Extraction skips runs of whitespace, so the places where the long literals below are broken,
    // and the spaces at their ends, do not matter.
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The expected table in column order. Names are in upper case because the engine stores unquoted
// identifiers that way. The order counts as much as the widths: the comparison is element by
// element, and the records are read by position.
const char* kCompanyColumns =
    "ID:I UIN:32 QX_COMPANYUIN:16 QX_COMPANYREV:I CI_COMPANYNAME:450 CI_ADDRESS1:180 "
    "CI_ADDRESS2:180 "
    "CI_CITYTOWN:180 CI_STATEPROVINCE:140 CI_ZIPPOSTALCODE:90 CI_COUNTRY:180 "
    "CI_COMPANYWEBSITEURL:512 "
    "CI_CI_CONTACTFIRSTNAME:140 CI_CI_CONTACTLASTNAME:140 CI_CI_CONTACTEMAIL:460 "
    "CI_SI_SALESEMAIL:460 "
    "CI_SI_SUPPORTEMAIL:460 CI_SI_GENERALEMAIL:460 CI_SI_SALESPHONE:180 CI_SI_SUPPORTPHONE:180 "
    "CI_SI_GENERALPHONE:180 CI_SI_FAXPHONE:180 EXTENSIONS:B QX_OPTIONS:1024";

// Has 74 entries. All but ID and QX_OPTIONS are inputs of ADD_DBPRODUCT, which makes its 72
// parameters. A column added to the schema must be entered here at the same position.
const char* kProductColumns =
    "ID:I UIN:32 QX_PRODUCTUIN:16 QX_PRODUCTREV:I QX_COMPANYUIN:16 QX_COMPANYDESCRIPTION:3000 "
    "QX_SEARCHSTRING:300 QX_PRESSRELEASESEARCHSTRING:300 QX_NEWSFEEDSEARCHSTRING:300 "
    "QX_SEARCHENGINESEARCHSTRING:300 QX_WEBDIRECTORIESSEARCHSTRING:300 QX_SEARCHSTRINGUNIQUE:300 "
    "QX_PROGRAMNAMEALIASES:450 QX_IGNOREPROGRAMNAMEALIASES:450 QX_COMMENTSFORREVIEWER:1350 "
    "QX_PUBLISHONCD:5 QX_BACKLINK:300 CI_CI_AUTHORFIRSTNAME:150 CI_CI_AUTHORLASTNAME:150 "
    "CI_CI_AUTHOREMAIL:460 PI_PROGRAMNAME:900 PI_PROGRAMVERSION:75 PI_PROGRAMRELEASEMONTH:10 "
    "PI_PROGRAMRELEASEDAY:4 PI_PROGRAMRELEASEYEAR:6 PI_PROGRAMCOSTDOLLARS:30 "
    "PI_PROGRAMCOSTOTHERCODE:10 "
    "PI_PROGRAMCOSTOTHER:30 PI_PROGRAMTYPE:60 PI_PROGRAMRELEASESTATUS:90 "
    "PI_PROGRAMINSTALLSUPPORT:120 "
    "PI_PROGRAMOSSUPPORT:4000 PI_PROGRAMLANGUAGE:2000 PI_PROGRAMCHANGEINFO:1500 "
    "PI_PROGRAMSYSTEMREQUIREMENTS:450 PI_PROGRAMSPECIFICCATEGORY:90 PI_PROGRAMCATEGORYCLASS:180 "
    "PI_FI_FILESIZEBYTES:16 PI_FI_FILESIZEK:12 PI_FI_FILESIZEMB:8 PI_EI_HASEXPIREINFO:15 "
    "PI_EI_EXPIRECOUNT:15 PI_EI_EXPIREBASEDON:60 PI_EI_EXPIREOTHERINFO:400 PI_EI_EXPIREMONTH:10 "
    "PI_EI_EXPIREDAY:4 PI_EI_EXPIREYEAR:6 PD_E_KEYWORDS:1000 PD_E_CHARDESC45:210 "
    "PD_E_CHARDESC80:360 "
    "PD_E_CHARDESC250:1200 PD_E_CHARDESC450:2100 PD_E_CHARDESC2000:9000 "
    "WI_AURL_APPLICATIONINFOURL:512 "
    "WI_AURL_APPLICATIONORDERURL:512 WI_AURL_APPLICATIONSCRURL:528 WI_AURL_APPLICATIONICONURL:528 "
    "WI_AURL_APPLICATIONXMLFILEURL:528 WI_DURL_PRIMARYDOWNLOADURL:532 "
    "WI_DURL_SECONDARYDOWNLOADURL:532 "
    "WI_DURL_ADDITIONALDOWNLOADURL1:532 WI_DURL_ADDITIONALDOWNLOADURL2:532 "
    "P_DISTRIBUTIONPERMISSIONS:9000 "
    "PI_PROGRAMCATEGORIES:1500 PI_FI_FILENAMEVERSIONED:60 PI_FI_FILENAMEPREVIOUS:60 "
    "PI_FI_FILENAMEGENERIC:60 PI_FI_FILENAMELONG:180 QX_ADDITIONALCATEGORIES:450 "
    "PI_LIMITATIONS:1500 "
    "PI_AWARDS:1500 P_EULA:B EXTENSIONS:B QX_OPTIONS:1024";

// Gives each test a database file of its own in a temporary directory, with one transaction and
// one query bound to it. A test calls Create first with the statements it needs; Create commits,
// so a test that then runs statements through q starts a transaction itself.
class AccountSchemaTest : public ::testing::Test {
protected:
    void SetUp() override { FIBTestEngineSetup(); }

    void Create(const std::vector<std::string>& Statements) {
        db.SetDBName(dir.File("s.rdb"));
        db.DBParams() = {"USER \"SYSDBA\"", "PASSWORD \"plumtiger\""};
        // Has to be set before CreateDatabase, which fixes the dialect of the new file. In dialect
        // 1 text in double quotes is a string constant, as the procedure calls in these tests
        // write it; in dialect 3 it would be an identifier.
        db.SetSQLDialect(1);
        db.CreateDatabase();
        // Database and transaction are each made the default of the other, and the query is bound
        // to both, before the first statement runs.
        tr.SetDefaultDatabase(&db);
        db.SetDefaultTransaction(&tr);
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        // One transaction for the whole schema, as the server creates it.
        tr.StartTransaction();
        // The order of the list matters: a table has to exist before the indexes and procedures
        // that name it.
        for (const auto& s : Statements) {
            q.SetSQL(s);
            q.ExecQuery();
        }
        tr.Commit();
    }

    // Returns one string a row with the fields joined by colons, such as "ADD_DBCOMPANY:22:1". The
    // tests call it while no transaction of theirs is open.
    std::vector<std::string> Column(const std::string& Sql) { return QueryRows(tr, q, Sql); }

    // The table's columns as "NAME:W" / "NAME:I" / "NAME:B".
    std::vector<std::string> TableColumns(const std::string& Table) {
        std::vector<std::string> out;
        // RDB$RELATION_FIELDS gives the name and position of a column, while its type and length
        // are in the RDB$FIELDS row that RDB$FIELD_SOURCE points to. Table must be in upper case,
        // as the catalogue stores it.
        for (const auto& row : Column("SELECT RF.RDB$FIELD_NAME, F.RDB$FIELD_TYPE, "
                                      "F.RDB$FIELD_LENGTH FROM RDB$RELATION_FIELDS RF "
                                      "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                                      "WHERE RF.RDB$RELATION_NAME = '" +
                                      Table + "' ORDER BY RF.RDB$FIELD_POSITION")) {
            // The first and last colon enclose the type: "UIN:37:32" gives name UIN, type 37, a
            // VARCHAR, and length 32, and comes out as "UIN:32".
            auto a = row.find(':'), b = row.rfind(':');
            const std::string name = row.substr(0, a), type = row.substr(a + 1, b - a - 1),
                              len = row.substr(b + 1);
            // An integer or blob drops its length. A type not expected here comes out as "?" and
            // its code, so it fails the comparison visibly instead of passing for a width.
            out.push_back(name + ":" +
                          (type == "8"     ? "I"
                           : type == "261" ? "B"
                           : type == "37"  ? len
                                           : "?" + type));
        }
        return out;
    }

    // Declared first and so destroyed last: the query, transaction and database are gone before
    // the directory that holds their file.
    TTempDir dir;
    TFIBDatabase db;
    TFIBTransaction tr;
    TFIBQuery q;
};

TEST_F(AccountSchemaTest, MainDatabaseObjects) {
    const auto statements = MainDBSchemaStatements();
    // Six statements a table: a generator, the table, two indexes and two procedures. The second
    // group therefore starts at index 6. The assertion also guards the indexing below.
    ASSERT_EQ(statements.size(), 12u);
    EXPECT_EQ(statements[0], "CREATE GENERATOR TDBCompany_ID; ");
    EXPECT_EQ(statements[6], "CREATE GENERATOR TDBProduct_ID; ");
    Create(statements);

    EXPECT_EQ(TableColumns("TDBCOMPANY"), Split(kCompanyColumns));
    EXPECT_EQ(TableColumns("TDBPRODUCT"), Split(kProductColumns));
    // ID is the sole NOT NULL column of each table; the other columns may be left out of an
    // INSERT.
    EXPECT_EQ(Column("SELECT RDB$RELATION_NAME, RDB$FIELD_NAME FROM RDB$RELATION_FIELDS "
                     "WHERE RDB$NULL_FLAG = 1 ORDER BY 1"),
              (std::vector<std::string>{"TDBCOMPANY:ID", "TDBPRODUCT:ID"}));
    EXPECT_EQ(
        Column(
            "SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1"),
        (std::vector<std::string>{"TDBCOMPANY_ID", "TDBPRODUCT_ID"}));
    // The figures are input and output counts. ADD takes all columns but ID and QX_Options, 24 - 2
    // = 22 for a company, and returns the new ID. UPDATE takes the ID as well, hence 23, and
    // returns nothing.
    EXPECT_EQ(Column("SELECT RDB$PROCEDURE_NAME, RDB$PROCEDURE_INPUTS, RDB$PROCEDURE_OUTPUTS "
                     "FROM RDB$PROCEDURES ORDER BY 1"),
              (std::vector<std::string>{"ADD_DBCOMPANY:22:1", "ADD_DBPRODUCT:72:1",
                                        "UPDATE_DBCOMPANY:23:0", "UPDATE_DBPRODUCT:73:0"}));
    // The trailing 0:0 means not unique and ascending. The name filter leaves out the index that
    // the engine makes itself for each primary key.
    EXPECT_EQ(
        Column("SELECT I.RDB$INDEX_NAME, I.RDB$RELATION_NAME, S.RDB$FIELD_NAME, "
               "COALESCE(I.RDB$UNIQUE_FLAG, 0), COALESCE(I.RDB$INDEX_TYPE, 0) FROM RDB$INDICES I "
               "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
               "WHERE I.RDB$INDEX_NAME STARTING WITH 'IDX_' ORDER BY 1"),
        (std::vector<std::string>{"IDX_DBCOMPANY:TDBCOMPANY:ID:0:0",
                                  "IDX_DBCOMPANY_QX_COMPANYUIN:TDBCOMPANY:QX_COMPANYUIN:0:0",
                                  "IDX_DBPRODUCT:TDBPRODUCT:ID:0:0",
                                  "IDX_DBPRODUCT_QX_PRODUCTUIN:TDBPRODUCT:QX_PRODUCTUIN:0:0"}));
    // No triggers, views, foreign keys or checks beside the primary keys.
    EXPECT_EQ(Column("SELECT RDB$CONSTRAINT_TYPE FROM RDB$RELATION_CONSTRAINTS "
                     "WHERE RDB$RELATION_NAME STARTING WITH 'TDB' AND RDB$CONSTRAINT_TYPE <> 'NOT "
                     "NULL' ORDER BY 1"),
              (std::vector<std::string>{"PRIMARY KEY", "PRIMARY KEY"}));
    EXPECT_TRUE(
        Column("SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG,0) = 0")
            .empty());
}

TEST_F(AccountSchemaTest, ProfileSectionsDatabaseObjects) {
    const auto statements = ProfileSectionsDBSchemaStatements();
    // Made up of 3 tables, 5 generators, 9 indexes and 9 procedures. The two value tables have a
    // second generator each, for TStamp.
    ASSERT_EQ(statements.size(), 26u);
    EXPECT_EQ(statements[7], "CREATE GENERATOR TDBPSCompany_TS; ");
    Create(statements);

    EXPECT_EQ(TableColumns("TDBPROFILESECTIONS"), Split("ID:I UIN:32 NAME:70"));
    EXPECT_EQ(TableColumns("TDBPSCOMPANY"),
              Split("ID:I UIN:32 COMPANYID:I SECTIONID:I FIELDNAME:16 FIELDVALUE:3000 TSTAMP:I"));
    EXPECT_EQ(TableColumns("TDBPSPRODUCT"),
              Split("ID:I UIN:32 PRODUCTID:I SECTIONID:I FIELDNAME:16 FIELDVALUE:3000 TSTAMP:I"));
    EXPECT_EQ(
        Column(
            "SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1"),
        Split("TDBPROFILESECTIONS_ID TDBPSCOMPANY_ID TDBPSCOMPANY_TS TDBPSPRODUCT_ID "
              "TDBPSPRODUCT_TS"));
    // The _WA procedures return two values, the row's ID and whether it is new.
    // UPDATE_DBPSPRODUCT_WA takes no ID, so it has 5 inputs where UPDATE_DBPSPRODUCT has 6; TSTAMP
    // is an input of neither.
    EXPECT_EQ(
        Column("SELECT RDB$PROCEDURE_NAME, RDB$PROCEDURE_INPUTS, RDB$PROCEDURE_OUTPUTS "
               "FROM RDB$PROCEDURES ORDER BY 1"),
        Split("ADD_DBPROFILESECTIONS:2:1 ADD_DBPSCOMPANY:5:1 ADD_DBPSPRODUCT:5:1 "
              "FIND_DBPROFILESECTIONS_WA:2:2 UPDATE_DBPROFILESECTIONS:3:0 UPDATE_DBPSCOMPANY:6:0 "
              "UPDATE_DBPSCOMPANY_WA:5:2 UPDATE_DBPSPRODUCT:6:0 UPDATE_DBPSPRODUCT_WA:5:2"));
    // Parameter widths of the field writer: SUIN is 16 wide, the rest follow their columns.
    EXPECT_EQ(Column("SELECT P.RDB$PARAMETER_NAME, P.RDB$PARAMETER_TYPE, F.RDB$FIELD_TYPE, "
                     "F.RDB$FIELD_LENGTH "
                     "FROM RDB$PROCEDURE_PARAMETERS P JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = "
                     "P.RDB$FIELD_SOURCE "
                     "WHERE P.RDB$PROCEDURE_NAME = 'UPDATE_DBPSPRODUCT_WA' "
                     "ORDER BY P.RDB$PARAMETER_TYPE, P.RDB$PARAMETER_NUMBER"),
              Split("SUIN:0:37:16 SPRODUCTID:0:8:4 SSECTIONID:0:8:4 SFIELDNAME:0:37:16 "
                    "SFIELDVALUE:0:37:3000 "
                    "SID:1:8:4 SNEW:1:7:2"));
    EXPECT_EQ(
        Column(
            "SELECT I.RDB$INDEX_NAME, S.RDB$FIELD_NAME, COALESCE(I.RDB$UNIQUE_FLAG, 0) "
            "FROM RDB$INDICES I JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
            "WHERE I.RDB$INDEX_NAME STARTING WITH 'IDX_' ORDER BY 1"),
        Split(
            "IDX_DBPROFILESECTIONS:ID:0 IDX_DBPSCOMPANY:ID:0 IDX_DBPSCOMPANY_COMPANYID:COMPANYID:0 "
            "IDX_DBPSCOMPANY_FIELDNAME:FIELDNAME:0 IDX_DBPSCOMPANY_SECTIONID:SECTIONID:0 "
            "IDX_DBPSPRODUCT:ID:0 IDX_DBPSPRODUCT_FIELDNAME:FIELDNAME:0 "
            "IDX_DBPSPRODUCT_PRODUCTID:PRODUCTID:0 IDX_DBPSPRODUCT_SECTIONID:SECTIONID:0"));
}

// A file made with the narrower columns of earlier builds is widened in
// place: its rows stay, and the procedures take the longer values.
TEST_F(AccountSchemaTest, OlderNarrowerFileIsWidenedInPlace) {
    // The earlier widths of the columns since widened.
    const std::pair<const char*, const char*> older[] = {
        {"PI_ProgramOSSupport", "768"},        {"PI_ProgramLanguage", "1500"},
        {"PI_EI_ExpireOtherInfo", "100"},      {"WI_AURL_ApplicationInfoURL", "160"},
        {"WI_DURL_PrimaryDownloadURL", "160"}, {"PD_E_Keywords", "900"},
        {"CI_CompanyWebSiteURL", "300"},       {"CI_CI_ContactEmail", "300"},
        {"CI_CI_AuthorEmail", "300"},          {"WI_AURL_ApplicationIconURL", "480"},
    };
    std::vector<std::string> statements = MainDBSchemaStatements();
    for (std::string& s : statements)
        for (const auto& [column, width] : older) {
            // The space after the name keeps it from matching the start of a longer column name.
            // Just the CREATE TABLE statements are changed, so the procedures of this file already
            // have the wide parameters.
            const auto at = s.find(std::string(column) + " ");
            if (at == std::string::npos || s.compare(0, 12, "CREATE TABLE") != 0) continue;
            const auto open = s.find("VARCHAR(", at), close = s.find(')', open);
            // The 8 is the length of "VARCHAR(", so only the digits are replaced: VARCHAR(4000)
            // becomes VARCHAR(768).
            s.replace(open + 8, close - open - 8, width);
        }
    Create(statements);
    // Maps "TABLE.COLUMN" in upper case to the width found in the file, the input that
    // MainDBWideningStatements compares with the current schema.
    std::map<std::string, int> stored;
    for (const char* table : {"TDBCOMPANY", "TDBPRODUCT"})
        for (const std::string& c : TableColumns(table)) {
            const auto colon = c.find(':');
            if (std::isdigit(static_cast<unsigned char>(c[colon + 1])))
                stored[std::string(table) + "." + c.substr(0, colon)] =
                    std::stoi(c.substr(colon + 1));
        }
    // Proves that the narrowing above took effect; otherwise the rest of the test would widen
    // nothing.
    EXPECT_EQ(stored["TDBPRODUCT.PI_PROGRAMOSSUPPORT"], 768);
    tr.StartTransaction();
    // The explicit ID 100 does not advance the generator, so the first row added by ADD_DBPRODUCT
    // later still gets ID 1 and does not collide with this one.
    q.SetSQL(
        "INSERT INTO TDBProduct (ID, QX_ProductUIN, PI_ProgramOSSupport) VALUES (100, 'P1', "
        "'Win7')");
    q.ExecQuery();
    tr.Commit();

    const std::vector<std::string> widen = MainDBWideningStatements(stored);
    // Also guards front() and back() below.
    ASSERT_FALSE(widen.empty());
    // Company comes before product, and columns follow table order, so the web site column
    // precedes the contact e-mail.
    EXPECT_EQ(widen.front(),
              "ALTER TABLE TDBCompany ALTER COLUMN CI_CompanyWebSiteURL TYPE VARCHAR(512)");
    EXPECT_NE(std::find(widen.begin(), widen.end(),
                        "ALTER TABLE TDBProduct ALTER COLUMN PI_ProgramOSSupport TYPE "
                        "VARCHAR(4000)"),
              widen.end());
    EXPECT_NE(std::find(widen.begin(), widen.end(),
                        "ALTER TABLE TDBProduct ALTER COLUMN PD_E_Keywords TYPE VARCHAR(1000)"),
              widen.end());
    // The search from position 0 is a prefix test. The procedures have to come after the columns
    // they write to.
    EXPECT_EQ(widen.back().rfind("ALTER PROCEDURE UPDATE_DBPRODUCT", 0), 0u) << widen.back();
    tr.StartTransaction();
    for (const std::string& s : widen) {
        q.SetSQL(s);
        q.ExecQuery();
    }
    tr.Commit();
    EXPECT_EQ(TableColumns("TDBPRODUCT"), Split(kProductColumns));
    EXPECT_EQ(TableColumns("TDBCOMPANY"), Split(kCompanyColumns));

    // A value at the new limit goes through both procedures; one byte more
    // is refused by the engine.
    const std::string os(4000, 'w');
    std::string args;
    // Skips ID at the front and QX_Options at the end, which leaves the 72 inputs of ADD_DBPRODUCT
    // in column order. UPDATE_DBPRODUCT takes the same list with the ID put in front.
    for (size_t i = 1; i + 1 < DBProductColumns().size(); ++i) {
        const std::string name = DBProductColumns()[i].Name;
        args += i > 1 ? ", " : "";
        args += name == "QX_ProductRev"         ? "1"
                : name == "PI_ProgramOSSupport" ? "\"" + os + "\""
                : name == "QX_ProductUIN"       ? "\"P2\""
                                                : "NULL";
    }
    tr.StartTransaction();
    q.SetSQL("EXECUTE PROCEDURE ADD_DBPRODUCT(" + args + ")");
    q.ExecQuery();
    q.SetSQL("EXECUTE PROCEDURE UPDATE_DBPRODUCT(1, " + args + ")");
    q.ExecQuery();
    const std::string longer = args;
    q.SetSQL("EXECUTE PROCEDURE ADD_DBPRODUCT(" +
             std::string(longer).replace(longer.find(os), os.size(), os + "w") + ")");
    EXPECT_THROW(q.ExecQuery(), EFIBError);
    // Discards the P2 row. P1 was committed before the widening, so the count below shows that it
    // outlived the column changes.
    tr.Rollback();
    EXPECT_EQ(Column("SELECT COUNT(*) FROM TDBProduct WHERE QX_ProductUIN = 'P1'"),
              std::vector<std::string>{"1"});
    // Up to date: nothing more to do.
    stored.clear();
    for (const char* table : {"TDBCOMPANY", "TDBPRODUCT"})
        for (const std::string& c : TableColumns(table)) {
            const auto colon = c.find(':');
            if (std::isdigit(static_cast<unsigned char>(c[colon + 1])))
                stored[std::string(table) + "." + c.substr(0, colon)] =
                    std::stoi(c.substr(colon + 1));
        }
    // With each width at its limit not even the procedures are altered again, so a second run is
    // harmless to an up-to-date file.
    EXPECT_TRUE(MainDBWideningStatements(stored).empty());
}

// The stored widths are looked up by the engine's upper-case names, made by
// ASCII rules: under the Turkish locale the C library would leave the "i" of
// a column's name as it is and miss that column.
TEST(AccountSchema, WideningFindsEveryColumnUnderEveryLocale) {
    std::map<std::string, int> stored;
    size_t textColumns = 0;
    for (const auto& [table, cols] : {std::pair{"TDBCOMPANY.", DBCompanyColumns()},
                                      std::pair{"TDBPRODUCT.", DBProductColumns()}})
        for (const TDBColumn& c : cols) {
            if (c.Kind != TDBColumnKind::Text) continue;
            std::string key = std::string(table) + c.Name;
            for (char& ch : key)
                if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
            // A stored width of 1 is below that of each text column, so all of them must be
            // reported. A column whose key is not found would make the count too small.
            stored[key] = 1;
            ++textColumns;
        }
    for (const char* name : testsupport::kLocales) {
        SCOPED_TRACE(name);
        testsupport::TLocaleScope locale(name);
        const std::vector<std::string> widen = MainDBWideningStatements(stored);
        // One ALTER TABLE a column, and the two procedures of each table.
        EXPECT_EQ(widen.size(), textColumns + 4);
    }
}

TEST_F(AccountSchemaTest, ProceduresBehaveAsStepped) {
    Create(ProfileSectionsDBSchemaStatements());
    // Runs one statement and joins the fields of its current row with colons. For a procedure
    // these are the output values; for a SELECT just the first row is returned, and q stays open
    // on it for Next.
    auto call = [&](const std::string& Sql) {
        q.SetSQL(Sql);
        q.ExecQuery();
        std::string out;
        for (int i = 0; i < q.FieldCount(); ++i) out += (i ? ":" : "") + q.Fields(i).AsString();
        return out;
    };
    tr.StartTransaction();
    // The result is the section's ID and a new flag. Site A and Site B are added as 1 and 2;
    // asking for Site A again finds ID 1 with flag 0.
    EXPECT_EQ(call("EXECUTE PROCEDURE FIND_DBPROFILESECTIONS_WA(\"\", \"Site A\")"), "1:1");
    EXPECT_EQ(call("EXECUTE PROCEDURE FIND_DBPROFILESECTIONS_WA(\"\", \"Site B\")"), "2:1");
    EXPECT_EQ(call("EXECUTE PROCEDURE FIND_DBPROFILESECTIONS_WA(\"\", \"Site A\")"), "1:0");

    // Product, section and field name together pick the row. The same name in section 2 makes row
    // 2, while the repeated call for section 1 finds row 1.
    EXPECT_EQ(call("EXECUTE PROCEDURE UPDATE_DBPSPRODUCT_WA(\"\", 7, 1, \"Name\", \"v1\")"), "1:1");
    EXPECT_EQ(call("EXECUTE PROCEDURE UPDATE_DBPSPRODUCT_WA(\"\", 7, 2, \"Name\", \"other\")"),
              "2:1");
    EXPECT_EQ(call("EXECUTE PROCEDURE UPDATE_DBPSPRODUCT_WA(\"\", 7, 1, \"Name\", \"v1\")"), "1:0");
    // Each call takes the next TStamp, even when the value is unchanged: row 1 was stamped 1 and
    // then 3, and row 2 in between got 2.
    EXPECT_EQ(call("SELECT ID, FieldValue, TStamp FROM TDBPSProduct ORDER BY ID"), "1:v1:3");
    q.Next();
    EXPECT_EQ(q.Fields(2).AsInteger(), 2);

    // The plain procedures, which the server never calls, still work.
    EXPECT_EQ(call("EXECUTE PROCEDURE ADD_DBPSCOMPANY(\"U\", 3, 1, \"F\", \"x\")"), "1");
    call("EXECUTE PROCEDURE UPDATE_DBPSCOMPANY(1, \"U\", 3, 1, \"F\", \"y\")");
    // The add took stamp 1 and the update 2. The product stamps had already reached 3, so the two
    // tables count separately.
    EXPECT_EQ(call("SELECT UIN, CompanyID, FieldValue, TStamp FROM TDBPSCompany"), "U:3:y:2");
    // SUIN is 16 wide although the column is 32.
    EXPECT_THROW(call("EXECUTE PROCEDURE ADD_DBPROFILESECTIONS(\"12345678901234567\", \"n\")"),
                 EFIBError);
    tr.Rollback();
}

TEST_F(AccountSchemaTest, MainProceduresUseSeparateGenerators) {
    Create(MainDBSchemaStatements());
    tr.StartTransaction();
    std::string args = "\"\", \"C1\", 1";
    // Three leading values, these 18 texts and the Extensions parameter fill the 22 inputs.
    for (int i = 0; i < 18; ++i) args += ", \"t\"";
    q.SetSQL("EXECUTE PROCEDURE ADD_DBCOMPANY(" + args + ", ?E)");
    q.ParamByName("E").SetAsString("ext");
    q.ExecQuery();
    EXPECT_EQ(q.FieldByName("SID").AsInteger(), 1);
    std::string pargs = "\"\", \"P1\", 4, \"C1\"";
    // Likewise 4 + 66 + 2 = 72; the two blobs come last and are passed as parameters.
    for (int i = 0; i < 66; ++i) pargs += ", \"p\"";
    q.SetSQL("EXECUTE PROCEDURE ADD_DBPRODUCT(" + pargs + ", ?EULA, ?E)");
    q.ParamByName("EULA").SetAsString("eula");
    q.ParamByName("E").SetAsString("ext");
    q.ExecQuery();
    // Again 1, although a company was just added: with a shared generator this would be 2.
    EXPECT_EQ(q.FieldByName("SID").AsInteger(), 1);
    q.SetSQL("SELECT QX_ProductRev, P_EULA, Extensions, QX_Options FROM TDBProduct");
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsInteger(), 4);
    EXPECT_EQ(q.Fields(1).AsString(), "eula");
    EXPECT_EQ(q.Fields(2).AsString(), "ext");
    // QX_Options is no input of the procedure, so a new row leaves it null.
    EXPECT_TRUE(q.Fields(3).IsNull());
    tr.Commit();
}

}  // namespace
