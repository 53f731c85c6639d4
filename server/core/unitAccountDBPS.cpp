#include "server/core/unitAccountDBPS.h"

#include "base/unitExceptions.h"
#include "server/core/unitAccountDBSchema.h"

namespace {

// The change readers' condition; the blanks differ between the two owners.
std::string ChangeCondition(const std::string& OwnerPart, int32_t MinTStamp)
{
    std::string s = OwnerPart;
    if (MinTStamp > 0 && MinTStamp < 2147000000)
        s += "AND(TStamp>" + std::to_string(MinTStamp) + ")";
    return s;
}

}  // namespace

int TAccountDBPS::CreateDatabase(const std::string& FileName)
{
    WriteExceptionLog("Creating DB...");
    return CreateDatabaseWith(FileName, ProfileSectionsDBSchemaStatements());
}

int TAccountDBPS::DeleteDatabase()
{
    try {
        FQuery.FreeHandle();
        if (FTransaction.InTransaction())
            FTransaction.Rollback();
        FDatabase.DropDatabase();
        return 0;
    } catch (const std::exception& e) {
        LogQueryFailure("DeleteDatabase", "", e.what());
        return -1;
    }
}

int TAccountDBPS::LoadDBProfileSectionss(TDBProfileSectionsList* List, bool UseTransaction)
{
    const std::string sql = "SELECT * FROM TDBProfileSections";
    try {
        if (UseTransaction)
            BeginOwn(1);
        else
            FQuery.Close();
        Run(sql);
        try {
            for (; !FQuery.Eof(); FQuery.Next()) {
                auto rec = std::make_unique<TDBProfileSections>();
                rec->ID = IntField(0);
                rec->UIN = TextField(1);
                rec->Name = TextField(2);
                if (List)
                    List->Add(std::move(rec));
            }
        } catch (const std::exception&) {
            LogQueryFailure("LoadDBProfileSectionss", sql, "");
            throw;
        }
        FQuery.Close();
        if (UseTransaction)
            CommitOwn();
        return 0;
    } catch (const std::exception& e) {
        if (UseTransaction)
            RollbackQuietly();
        LogQueryFailure("", "", e.what());
        return -1;
    }
}

int TAccountDBPS::FindDBProfileSectionsWithAdd(TDBProfileSections* Section, bool UseTransaction)
{
    const char* op = "FindDBProfileSectionsWithAdd";
    // Name and UIN are bound: a section name comes from a peer's request.
    const std::string sql = "EXECUTE PROCEDURE FIND_DBPROFILESECTIONS_WA(?UIN, ?Name)";
    try {
        if (!Section)
            throw EFIBError("No section");
        if (UseTransaction)
            BeginOwn(0);
        else
            FQuery.Close();
        FQuery.SetSQL(sql);
        FQuery.ParamByName("UIN").SetAsString(ColumnText(op, "UIN", Section->UIN, 32));
        FQuery.ParamByName("Name").SetAsString(ColumnText(op, "Name", Section->Name, 70));
        FQuery.ExecQuery();
        Section->ID = FQuery.FieldByName("SID").AsInteger();
        FQuery.Close();
        if (UseTransaction)
            CommitOwn();
        return 0;
    } catch (const std::exception& e) {
        if (UseTransaction)
            RollbackQuietly();
        LogQueryFailure(op, sql, e.what());
        return 5;
    }
}

int TAccountDBPS::UpdateDBPSCompanyWithAddSmartStart()
{
    const std::string sql =
        "EXECUTE PROCEDURE UPDATE_DBPSCOMPANY_WA(?UIN, ?CompanyID, ?SectionID, ?FieldName, ?FieldValue);";
    try {
        FQuery.Close();
        FQuery.SetSQL(sql);
        FQuery.Prepare();
        return 0;
    } catch (const std::exception& e) {
        LogQueryFailure("UpdateDBPSCompanyWithAddSmartStart", sql, e.what());
        return 5;
    }
}

int TAccountDBPS::UpdateDBPSProductWithAddSmartStart()
{
    const std::string sql =
        "EXECUTE PROCEDURE UPDATE_DBPSPRODUCT_WA(?UIN, ?ProductID, ?SectionID, ?FieldName, ?FieldValue);";
    try {
        FQuery.Close();
        FQuery.SetSQL(sql);
        FQuery.Prepare();
        return 0;
    } catch (const std::exception& e) {
        LogQueryFailure("UpdateDBPSProductWithAddSmartStart", sql, e.what());
        return 5;
    }
}

template <class T>
int TAccountDBPS::WriteField(const char* Operation, T* Row, int32_t T::*Owner, const char* OwnerParam)
{
    try {
        if (!Row)
            throw EFIBError("No row");
        FQuery.ParamByName("UIN").SetAsString(ColumnText(Operation, "UIN", Row->UIN, 32));
        FQuery.ParamByName(OwnerParam).SetAsInteger(Row->*Owner);
        FQuery.ParamByName("SectionID").SetAsInteger(Row->SectionID);
        // The name is cut to the column before it is compared, so names that
        // agree in their first 16 escaped bytes share one row.
        FQuery.ParamByName("FieldName").SetAsString(ColumnText(Operation, "FieldName", Row->FieldName, 16));
        FQuery.ParamByName("FieldValue").SetAsString(ColumnText(Operation, "FieldValue", Row->FieldValue, 3000));
        FQuery.ExecQuery();
        return 0;
    } catch (const std::exception& e) {
        LogQueryFailure(Operation, "", e.what());
        return 5;
    }
}

int TAccountDBPS::UpdateDBPSCompanyWithAddSmart(TDBPSCompany* Row)
{
    return WriteField("UpdateDBPSCompanyWithAddSmart", Row, &TDBPSCompany::CompanyID, "CompanyID");
}

int TAccountDBPS::UpdateDBPSProductWithAddSmart(TDBPSProduct* Row)
{
    return WriteField("UpdateDBPSProductWithAddSmart", Row, &TDBPSProduct::ProductID, "ProductID");
}

template <class T, class L>
int TAccountDBPS::LoadFieldRows(const char* Operation, const std::string& Sql, L* List, int32_t T::*Owner)
{
    try {
        BeginOwn(2);
        Run(Sql);
        try {
            for (; !FQuery.Eof(); FQuery.Next()) {
                auto rec = std::make_unique<T>();
                rec->ID = IntField(0);
                rec->UIN = TextField(1);
                rec.get()->*Owner = IntField(2);
                rec->SectionID = IntField(3);
                rec->FieldName = TextField(4);
                rec->FieldValue = TextField(5);
                rec->TStamp = IntField(6);
                if (List)
                    List->Add(std::move(rec));
            }
        } catch (const std::exception&) {
            LogQueryFailure(Operation, Sql, "");
            throw;
        }
        CommitOwn();
        return 0;
    } catch (const std::exception& e) {
        RollbackQuietly();
        LogQueryFailure("", "", e.what());
        return -1;
    }
}

int TAccountDBPS::LoadDBPSCompanySectionsByCompanyID(TDBPSCompanyList* List, int32_t CompanyID, int32_t MinTStamp)
{
    const std::string sql = "SELECT * FROM TDBPSCompany WHERE " +
                            ChangeCondition("(CompanyID = " + std::to_string(CompanyID) + ")", MinTStamp);
    return LoadFieldRows<TDBPSCompany>("LoadDBPSCompanySectionsByCompanyID", sql, List, &TDBPSCompany::CompanyID);
}

int TAccountDBPS::LoadDBPSProducts(TDBPSProductList* List, int32_t ProductID, int32_t MinTStamp)
{
    const std::string sql = "SELECT * FROM TDBPSProduct WHERE " +
                            ChangeCondition("(ProductID=" + std::to_string(ProductID) + ")", MinTStamp);
    return LoadFieldRows<TDBPSProduct>("LoadDBPSProducts", sql, List, &TDBPSProduct::ProductID);
}

int TAccountDBPS::DeleteRows(const char* Operation, const std::string& Sql, bool UseTransaction)
{
    try {
        if (UseTransaction)
            BeginOwn(0);
        else
            FQuery.Close();
        Run(Sql);
        if (UseTransaction)
            CommitOwn();
        return 0;
    } catch (const std::exception& e) {
        if (UseTransaction)
            RollbackQuietly();
        LogQueryFailure(Operation, "", e.what());
        return -1;
    }
}

int TAccountDBPS::DeleteDBPSCompany(int32_t CompanyID, bool UseTransaction)
{
    return DeleteRows("DeleteDBPSCompany", "DELETE FROM TDBPSCompany WHERE CompanyID=" + std::to_string(CompanyID),
                      UseTransaction);
}

int TAccountDBPS::DeleteDBPSProductFields(int32_t ProductID, bool UseTransaction)
{
    return DeleteRows("DeleteDBPSProductFields",
                      "DELETE FROM TDBPSProduct WHERE ProductID=" + std::to_string(ProductID), UseTransaction);
}
