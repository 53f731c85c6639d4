/*
 * Stores profile sections and the company and product field rows filed under them, as SQL run
 * through the one query object inherited from the base class. Field writes go in batches: the
 * caller starts a transaction, calls a Start method to prepare the statement, then the matching
 * Smart method once per row, and commits. Both batches and the other operations share that query,
 * so a section lookup or a delete between two rows displaces the prepared statement. Change
 * readers take a minimum time stamp and always run in a snapshot of their own. Failures are logged
 * and come back as result codes.
 */
#include "server/core/unitAccountDBPS.h"

#include "base/unitExceptions.h"
#include "server/core/unitAccountDBSchema.h"

namespace {

// The change readers' condition on the bound owner ID (and time stamp); the
// blanks differ between the two owners.
std::string ChangeCondition(const std::string& OwnerPart, int32_t MinTStamp) {
    std::string s = OwnerPart;
    // Only 1 to 2146999999 filters; zero, negative or larger stamps read all the owner's rows.
    // With 500, a row stamped 500 is left out and one stamped 501 is returned.
    if (MinTStamp > 0 && MinTStamp < 2147000000) s += "AND(TStamp>?MinTStamp)";
    return s;
}

// The range test must stay the same as in ChangeCondition, so that ?MinTStamp has a value exactly
// when the statement text contains it.
TDBParams ChangeParams(int32_t Owner, int32_t MinTStamp) {
    TDBParams p{{"OwnerID", int64_t(Owner)}};
    if (MinTStamp > 0 && MinTStamp < 2147000000) p.push_back({"MinTStamp", int64_t(MinTStamp)});
    return p;
}

}  // namespace

int TAccountDBPS::CreateDatabase(const std::string& FileName) {
    WriteExceptionLog("Creating DB...");
    return CreateDatabaseWith(FileName, ProfileSectionsDBSchemaStatements());
}

int TAccountDBPS::DeleteDatabase() {
    // The order matters: the query lets go of its statement and the open transaction ends before
    // the drop. If a step throws, the later ones are skipped and -1 is returned.
    return Attempt("DeleteDatabase", "", -1, [&] {
        FQuery.FreeHandle();
        if (FTransaction.InTransaction()) FTransaction.Rollback();
        FDatabase.DropDatabase();
    });
}

// Columns are read by position from SELECT *, so the table's column order must stay ID, UIN, Name.
// Rows added before a failure remain in List, so its contents are complete only on 0.
int TAccountDBPS::LoadDBProfileSectionss(TDBProfileSectionsList* List, bool UseTransaction) {
    const std::string sql = "SELECT * FROM TDBProfileSections";
    return Transacted(UseTransaction, 1, "", "", -1, [&] {
        WalkRows("LoadDBProfileSectionss", sql, [&] {
            auto rec = std::make_unique<TDBProfileSections>();
            rec->ID = IntField(0);
            rec->UIN = TextField(1);
            rec->Name = TextField(2);
            if (List) List->Add(std::move(rec));
        });
        FQuery.Close();
    });
}

int TAccountDBPS::FindDBProfileSectionsWithAdd(TDBProfileSections* Section, bool UseTransaction) {
    const char* op = "FindDBProfileSectionsWithAdd";
    // Name and UIN are bound: a section name comes from a peer's request.
    const std::string sql = "EXECUTE PROCEDURE FIND_DBPROFILESECTIONS_WA(?UIN, ?Name)";
    if (!Section) {
        // Refused before any transaction is started or the query touched.
        LogQueryFailure(op, sql, "No section");
        return 5;
    }
    return Transacted(UseTransaction, 0, op, sql, 5, [&] {
        FQuery.SetSQL(sql);
        FQuery.ParamByName("UIN").SetAsString(ColumnText(op, "UIN", Section->UIN, 32));
        FQuery.ParamByName("Name").SetAsString(
            ColumnText(op, "Name", Section->Name, kSectionNameWidth, "section name"));
        FQuery.ExecQuery();
        // The ID is filled in before the commit, so it may be relied on only when the method
        // returns 0.
        Section->ID = FQuery.FieldByName("SID").AsInteger();
        FQuery.Close();
    });
}

int TAccountDBPS::UpdateDBPSCompanyWithAddSmartStart() {
    return PrepareStatement(
        "UpdateDBPSCompanyWithAddSmartStart",
        "EXECUTE PROCEDURE UPDATE_DBPSCOMPANY_WA(?UIN, ?CompanyID, ?SectionID, ?FieldName, "
        "?FieldValue);");
}

int TAccountDBPS::UpdateDBPSProductWithAddSmartStart() {
    return PrepareStatement(
        "UpdateDBPSProductWithAddSmartStart",
        "EXECUTE PROCEDURE UPDATE_DBPSPRODUCT_WA(?UIN, ?ProductID, ?SectionID, ?FieldName, "
        "?FieldValue);");
}

// Fills the parameters of the statement prepared by the matching Start method, so OwnerParam must
// be spelled as in that text. It neither starts nor ends a transaction: after a 5 the caller must
// roll back.
template <class T>
int TAccountDBPS::WriteField(const char* Operation, T* Row, int32_t T::*Owner,
                             const char* OwnerParam) {
    return Attempt(Operation, "", 5, [&] {
        if (!Row) throw EFIBError("No row");
        FQuery.ParamByName("UIN").SetAsString(ColumnText(Operation, "UIN", Row->UIN, 32));
        FQuery.ParamByName(OwnerParam).SetAsInteger(Row->*Owner);
        FQuery.ParamByName("SectionID").SetAsInteger(Row->SectionID);
        // The rows are keyed by the name: one cut to its column would land
        // on the row of another name that agrees in its first bytes, so a
        // longer name is refused like a value.
        FQuery.ParamByName("FieldName")
            .SetAsString(ColumnText(Operation, "FieldName", Row->FieldName, kFieldNameWidth,
                                    Row->FieldName));
        // The limit applies to the escaped text: ten '%' characters become "$25" ten times and
        // need 30 bytes. A refusal carries the row's own field name, which tells the caller which
        // value was too long.
        FQuery.ParamByName("FieldValue")
            .SetAsString(ColumnText(Operation, "FieldValue", Row->FieldValue, kFieldValueWidth,
                                    Row->FieldName));
        FQuery.ExecQuery();
    });
}

int TAccountDBPS::UpdateDBPSCompanyWithAddSmart(TDBPSCompany* Row) {
    return WriteField<TDBPSCompany>("UpdateDBPSCompanyWithAddSmart", Row, &TDBPSCompany::CompanyID,
                                    "CompanyID");
}

int TAccountDBPS::UpdateDBPSProductWithAddSmart(TDBPSProduct* Row) {
    return WriteField<TDBPSProduct>("UpdateDBPSProductWithAddSmart", Row, &TDBPSProduct::ProductID,
                                    "ProductID");
}

// Both tables must keep the same seven columns in this order, with the owner ID third; Owner
// selects the member that receives it. As the snapshot is always its own, a call while the
// caller's transaction runs fails with -1, unless a profile lock is held.
template <class T, class L>
int TAccountDBPS::LoadFieldRows(const char* Operation, const std::string& Sql,
                                const TDBParams& Params, L* List, int32_t T::*Owner) {
    return SelectRows(Operation, Sql, 2, Params, [&] {
        auto rec = std::make_unique<T>();
        rec->ID = IntField(0);
        rec->UIN = TextField(1);
        rec.get()->*Owner = IntField(2);
        rec->SectionID = IntField(3);
        rec->FieldName = TextField(4);
        rec->FieldValue = TextField(5);
        rec->TStamp = IntField(6);
        if (List) List->Add(std::move(rec));
    });
}

int TAccountDBPS::LoadDBPSCompanySectionsByCompanyID(TDBPSCompanyList* List, int32_t CompanyID,
                                                     int32_t MinTStamp) {
    const std::string sql =
        "SELECT * FROM TDBPSCompany WHERE " + ChangeCondition("(CompanyID = ?OwnerID)", MinTStamp);
    return LoadFieldRows<TDBPSCompany>("LoadDBPSCompanySectionsByCompanyID", sql,
                                       ChangeParams(CompanyID, MinTStamp), List,
                                       &TDBPSCompany::CompanyID);
}

int TAccountDBPS::LoadDBPSProducts(TDBPSProductList* List, int32_t ProductID, int32_t MinTStamp) {
    const std::string sql =
        "SELECT * FROM TDBPSProduct WHERE " + ChangeCondition("(ProductID=?OwnerID)", MinTStamp);
    return LoadFieldRows<TDBPSProduct>("LoadDBPSProducts", sql, ChangeParams(ProductID, MinTStamp),
                                       List, &TDBPSProduct::ProductID);
}

// With UseTransaction false the delete joins the caller's transaction, so it can be committed or
// rolled back together with the rows written afterwards. An owner without rows still gives 0.
int TAccountDBPS::DeleteRows(const char* Operation, const std::string& Sql, int32_t Owner,
                             bool UseTransaction) {
    return Transacted(UseTransaction, 0, Operation, "", -1, [&] {
        Run(Sql, {{"OwnerID", int64_t(Owner)}});
    });
}

int TAccountDBPS::DeleteDBPSCompany(int32_t CompanyID, bool UseTransaction) {
    return DeleteRows("DeleteDBPSCompany", "DELETE FROM TDBPSCompany WHERE CompanyID=?OwnerID",
                      CompanyID, UseTransaction);
}

// The product ID is the sole condition, so its rows go from every section, whatever their UIN or
// time stamp.
int TAccountDBPS::DeleteDBPSProductFields(int32_t ProductID, bool UseTransaction) {
    return DeleteRows("DeleteDBPSProductFields",
                      "DELETE FROM TDBPSProduct WHERE ProductID=?OwnerID", ProductID,
                      UseTransaction);
}
