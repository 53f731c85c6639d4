#include "server/planner/unitRecognizedCaptchasDB.h"

#include "platform/rtl/SysUtils.h"
#include "server/planner/unitMARQPlannerDB.h"

namespace {

constexpr int kWrite = kMARQWriteMode;
constexpr int kRead = kMARQReadMode;
constexpr int kCaptchaWidth = 16000;
constexpr int kValueWidth = 128;
constexpr int kUINWidth = 32;

const char* const kInsert =
    "EXECUTE PROCEDURE ADD_RECOGNIZEDCAPTCHAS(?UIN, ?Created, ?PlannerID, ?WorkerID, ?Captcha, "
    "?Value);";
const char* const kUpdate =
    "EXECUTE PROCEDURE UPDATE_RECOGNIZEDCAPTCHAS(?ID, ?UIN, ?Created, ?PlannerID, ?WorkerID, "
    "?Captcha, ?Value);";

}  // namespace

std::vector<std::string> RecognizedCaptchasSchemaStatements() {
    return {
        "CREATE GENERATOR TRecognizedCaptchas_ID; ",
        "CREATE TABLE TRecognizedCaptchas(  ID          INT PRIMARY KEY NOT NULL,  UIN         "
        "VARCHAR(32),     Created     TIMESTAMP,       PlannerID   INT,             WorkerID    "
        "INT,             Captcha     VARCHAR(16000),  TextValue   VARCHAR(128)   );",
        "CREATE PROCEDURE ADD_RECOGNIZEDCAPTCHAS (\n  SUIN VARCHAR(32),\n  SCreated TIMESTAMP,\n"
        "  SPlannerID INT,\n  SWorkerID INT,\n  SCaptcha VARCHAR(16000),\n"
        "  STextValue VARCHAR(128))\nRETURNS (SID INT)\nAS\nBEGIN\n"
        "  SID = gen_id(TRecognizedCaptchas_ID, 1);\n"
        "  INSERT INTO TRecognizedCaptchas (ID, UIN, Created, PlannerID, WorkerID, Captcha, "
        "TextValue)\n  VALUES (:SID, :SUIN, :SCreated, :SPlannerID, :SWorkerID, :SCaptcha, "
        ":STextValue);\nEND",
        "CREATE PROCEDURE UPDATE_RECOGNIZEDCAPTCHAS (\n  SID INT,\n  SUIN VARCHAR(32),\n"
        "  SCreated TIMESTAMP,\n  SPlannerID INT,\n  SWorkerID INT,\n  SCaptcha VARCHAR(16000),\n"
        "  STextValue VARCHAR(128))\nAS\nBEGIN\n  UPDATE TRecognizedCaptchas SET UIN = :SUIN, "
        "Created = :SCreated, PlannerID = :SPlannerID, WorkerID = :SWorkerID, Captcha = "
        ":SCaptcha, TextValue = :STextValue\n  WHERE ID = :SID;\nEND",
        "CREATE INDEX IDX_RecognizedCaptchas ON TRecognizedCaptchas(ID);",
    };
}

TRecognizedCaptchasDB::TRecognizedCaptchasDB() {
    FDatabase.SetSQLDialect(3);
}

int32_t TRecognizedCaptchasDB::CreateDatabase(const std::string& Path) {
    return CreateDatabaseWith(Path, RecognizedCaptchasSchemaStatements());
}

void TRecognizedCaptchasDB::ReadRow(TRecognizedCaptchas& Record) {
    Record.ID = IntField(0);
    Record.UIN = TextField(1);
    try {
        const TFIBField& f = FQuery.Fields(2);
        Record.Created = f.IsNull() ? 0 : f.AsDateTime();
    } catch (const Exception&) {
        Record.Created = 0;
    }
    Record.PlannerID = IntField(3);
    Record.WorkerID = IntField(4);
    Record.Captcha = TextField(5);
    Record.Value = TextField(6);
}

int TRecognizedCaptchasDB::LoadRecognizedCaptchases(TRecognizedCaptchasList& List) {
    return SelectRows("LoadRecognizedCaptchases", "SELECT * FROM TRecognizedCaptchas", kRead, [&] {
        auto r = std::make_unique<TRecognizedCaptchas>();
        ReadRow(*r);
        List.Add(std::move(r));
    });
}

int TRecognizedCaptchasDB::LoadRecognizedCaptchas(TRecognizedCaptchas& Record) {
    return SelectRows("LoadRecognizedCaptchas",
                      "SELECT * FROM TRecognizedCaptchas WHERE ID=" + std::to_string(Record.ID),
                      kRead, [&] { ReadRow(Record); });
}

int TRecognizedCaptchasDB::FetchRecognizedCaptchas(int32_t PlannerID,
                                                   TRecognizedCaptchasList& List) {
    const std::string select =
        "SELECT * FROM TRecognizedCaptchas WHERE PlannerID=" + std::to_string(PlannerID);
    std::vector<int32_t> read;
    const int32_t before = List.GetCount();
    const int rc = Transacted(true, kWrite, "", "", -1, [&] {
        WalkRows("LoadRecognizedCaptchases", select, [&] {
            auto r = std::make_unique<TRecognizedCaptchas>();
            ReadRow(*r);
            read.push_back(r->ID);
            List.Add(std::move(r));
        });
        FQuery.Close();
        for (size_t i = 0; i < read.size(); i += 1000) {
            std::vector<int32_t> part(read.begin() + long(i),
                                      read.begin() + long(std::min(read.size(), i + 1000)));
            Run("DELETE FROM TRecognizedCaptchas WHERE ID IN (" + JoinIDList(part) + ")");
            FQuery.Close();
        }
    });
    // Rolled back: the caller must not take the rows for fetched.
    if (rc != 0)
        while (List.GetCount() > before) List.Delete(List.GetCount() - 1, true);
    return rc;
}

int TRecognizedCaptchasDB::ClearOldRecognizedCaptchases() {
    return Transacted(true, kWrite, "ClearRecognizedCaptchases", "", -1, [&] {
        FQuery.SetSQL("DELETE FROM TRecognizedCaptchas WHERE Created < ?Today");
        FQuery.ParamByName("Today").SetAsDateTime(Date());
        FQuery.ExecQuery();
    });
}

int TRecognizedCaptchasDB::Write(const std::string& Operation, bool Insert,
                                 TRecognizedCaptchas* const* Records, size_t Count,
                                 bool UseTransaction) {
    const std::string sql = Insert ? kInsert : kUpdate;
    const std::string step = Insert ? "AddRecognizedCaptchas" : "UpdateRecognizedCaptchas";
    int rc = 0;
    const int result = Transacted(UseTransaction, kWrite, Operation, "", 5, [&] {
        if (!(FQuery.Prepared() && FQuery.SQL() == sql))
            rc = PrepareStatement(step + "SmartStart", sql);
        for (size_t i = 0; rc == 0 && i < Count; ++i) {
            TRecognizedCaptchas& r = *Records[i];
            rc = Attempt(step + "Smart", "", 5, [&] {
                if (!Insert) FQuery.ParamByName("ID").SetAsInteger(r.ID);
                FQuery.ParamByName("UIN").SetAsString(EncodeDBStringCut(r.UIN, kUINWidth));
                FQuery.ParamByName("Created").SetAsDateTime(r.Created);
                FQuery.ParamByName("PlannerID").SetAsInteger(r.PlannerID);
                FQuery.ParamByName("WorkerID").SetAsInteger(r.WorkerID);
                FQuery.ParamByName("Captcha").SetAsString(
                    EncodeDBStringCut(r.Captcha, kCaptchaWidth));
                FQuery.ParamByName("Value").SetAsString(EncodeDBStringCut(r.Value, kValueWidth));
                FQuery.ExecQuery();
                if (Insert) r.ID = FQuery.FieldByName("SID").AsInteger();
            });
        }
        if (rc != 0) throw EFIBError("");
    });
    return rc != 0 ? rc : result;
}

int TRecognizedCaptchasDB::AddRecognizedCaptchas(TRecognizedCaptchas& Record, bool UseTransaction) {
    TRecognizedCaptchas* one = &Record;
    return Write("AddRecognizedCaptchas", true, &one, 1, UseTransaction);
}

int TRecognizedCaptchasDB::AddRecognizedCaptchases(TRecognizedCaptchasList& List,
                                                   bool UseTransaction) {
    std::vector<TRecognizedCaptchas*> all;
    for (int32_t i = 0; i < List.GetCount(); ++i) all.push_back(List.Items(i));
    return Write("AddRecognizedCaptchases", true, all.data(), all.size(), UseTransaction);
}

int TRecognizedCaptchasDB::UpdateRecognizedCaptchas(TRecognizedCaptchas& Record,
                                                    bool UseTransaction) {
    TRecognizedCaptchas* one = &Record;
    return Write("UpdateRecognizedCaptchas", false, &one, 1, UseTransaction);
}

int TRecognizedCaptchasDB::UpdateRecognizedCaptchasesList(TRecognizedCaptchasList& List,
                                                          bool UseTransaction) {
    std::vector<TRecognizedCaptchas*> all;
    for (int32_t i = 0; i < List.GetCount(); ++i) all.push_back(List.Items(i));
    return Write("UpdateRecognizedCaptchasesList", false, all.data(), all.size(), UseTransaction);
}

int TRecognizedCaptchasDB::DeleteRecognizedCaptchas(int32_t ID, bool UseTransaction) {
    return Transacted(UseTransaction, kWrite, "DeleteRecognizedCaptchas", "", -1, [&] {
        Run("DELETE FROM TRecognizedCaptchas WHERE ID=" + std::to_string(ID));
    });
}

int TRecognizedCaptchasDB::DeleteRecognizedCaptchasByCSV(const std::string& CSV,
                                                         bool UseTransaction) {
    if (CSV.empty()) return 0;
    std::vector<int32_t> ids;
    if (!ParseIDList(CSV, ids)) {
        LogQueryFailure("DeleteRecognizedCaptchasByCSV", "",
                        "Not a list of numbers: the request is refused");
        return -1;
    }
    return Transacted(UseTransaction, kWrite, "DeleteRecognizedCaptchasByCSV", "", -1, [&] {
        for (size_t i = 0; i < ids.size(); i += 1000) {
            std::vector<int32_t> part(ids.begin() + long(i),
                                      ids.begin() + long(std::min(ids.size(), i + 1000)));
            Run("DELETE FROM TRecognizedCaptchas WHERE ID IN (" + JoinIDList(part) + ")");
            FQuery.Close();
        }
    });
}

int TRecognizedCaptchasDB::ClearRecognizedCaptchases(bool UseTransaction) {
    return Transacted(UseTransaction, kWrite, "ClearRecognizedCaptchases", "", -1,
                      [&] { Run("DELETE FROM TRecognizedCaptchas"); });
}
