// Templates of TMARQPlannerDB (included by its header).
#pragma once

template <class R>
void TMARQPlannerDB::ReadRow(R& Record) {
    const auto cols = MARQTableDef(TMARQTableOf<R>::Value).Columns;
    Record.ID = IntField(0);
    Record.UIN = TextField(1);
    int i = 2;
    Record.VisitFields([&](auto& f) {
        ReadColumn(i, cols[size_t(i)], f);
        ++i;
    });
}

template <class R>
void TMARQPlannerDB::BindRecord(const R& Record, const TMARQGroupDef* Group, bool WithID) {
    const auto cols = MARQTableDef(TMARQTableOf<R>::Value).Columns;
    if (WithID) FQuery.ParamByName("ID").SetAsInteger(Record.ID);
    FQuery.ParamByName("UIN").SetAsString(EncodeDBStringCut(Record.UIN, cols[1].Width));
    size_t i = 2;
    Record.VisitFields([&](const auto& f) {
        const TDBColumn& c = cols[i++];
        if (Group) {
            bool wanted = false;
            for (const auto& name : Group->WriteColumns) wanted = wanted || name == c.Name;
            if (!wanted) return;
        }
        BindColumn(FQuery.ParamByName(c.Name), c, f);
    });
}

template <class R>
int TMARQPlannerDB::LoadRecord(R& Record) {
    const TMARQTable t = TMARQTableOf<R>::Value;
    const std::string sql =
        "SELECT * FROM " + MARQTableDef(t).Table + " WHERE ID=" + std::to_string(Record.ID);
    return SelectRows(OperationName("Load", t, false, ""), sql, kMARQReadMode,
                      [&] { ReadRow(Record); });
}

template <class R>
int TMARQPlannerDB::ReloadGroup(R& Record, const std::string& Group, bool UseTransaction) {
    const TMARQTable t = TMARQTableOf<R>::Value;
    const TMARQTableDef& def = MARQTableDef(t);
    const TMARQGroupDef* g = MARQGroupDef(t, Group);
    const std::string op = OperationName("Reload", t, false, Group);
    if (!g) {
        LogQueryFailure(op, "", "Unknown column group");
        return -1;
    }
    std::string sql = "SELECT UIN";
    for (const auto& c : g->ReadColumns) sql += ", " + c;
    sql += " FROM " + def.Table + " WHERE ID=" + std::to_string(Record.ID);
    return Transacted(UseTransaction, kMARQReadMode, "", "", -1, [&] {
        WalkRows(op, sql, [&] {
            Record.UIN = TextField(0);
            size_t i = 2;
            Record.VisitFields([&](auto& f) {
                const TDBColumn& c = def.Columns[i++];
                for (size_t k = 0; k < g->ReadColumns.size(); ++k)
                    if (g->ReadColumns[k] == c.Name) ReadColumn(int(k + 1), c, f);
            });
        });
    });
}

template <class R>
int TMARQPlannerDB::SmartStart(bool Insert, const std::string& Group) {
    const TMARQTable t = TMARQTableOf<R>::Value;
    const TMARQGroupDef* g = Group.empty() ? nullptr : MARQGroupDef(t, Group);
    const std::string op = OperationName(Insert ? "Add" : "Update", t, false, Group) + "SmartStart";
    const std::string sql = SmartStatement(t, Insert, g);
    // A run of like writes prepares its statement once.
    if (FQuery.Prepared() && FQuery.SQL() == sql) return 0;
    return PrepareStatement(op, sql);
}

template <class R>
int TMARQPlannerDB::Smart(R& Record, bool Insert, const std::string& Group) {
    const TMARQTable t = TMARQTableOf<R>::Value;
    const TMARQGroupDef* g = Group.empty() ? nullptr : MARQGroupDef(t, Group);
    const std::string op = OperationName(Insert ? "Add" : "Update", t, false, Group) + "Smart";
    return Attempt(op, "", 5, [&] {
        BindRecord(Record, g, !Insert);
        FQuery.ExecQuery();
        if (Insert) Record.ID = FQuery.FieldByName("SID").AsInteger();
    });
}

template <class R>
int TMARQPlannerDB::AddRecord(R& Record, bool UseTransaction) {
    const TMARQTable t = TMARQTableOf<R>::Value;
    int rc = 0;
    const int result =
        Transacted(UseTransaction, kMARQWriteMode, OperationName("Add", t, false, ""), "", 5, [&] {
            rc = SmartStart<R>(true, "");
            if (rc == 0) rc = Smart(Record, true, "");
            if (rc != 0) throw EFIBError("");  // already logged; roll back
        });
    return rc != 0 ? rc : result;
}

template <class R>
int TMARQPlannerDB::AddRecords(TMARQList<R>& List, bool UseTransaction) {
    const TMARQTable t = TMARQTableOf<R>::Value;
    int rc = 0;
    const int result =
        Transacted(UseTransaction, kMARQWriteMode, OperationName("Add", t, true, ""), "", 5, [&] {
            rc = SmartStart<R>(true, "");
            for (int32_t i = 0; rc == 0 && i < List.GetCount(); ++i)
                rc = Smart(*List.Items(i), true, "");
            if (rc != 0) throw EFIBError("");
        });
    return rc != 0 ? rc : result;
}

template <class R>
int TMARQPlannerDB::UpdateRecord(R& Record, const std::string& Group, bool UseTransaction) {
    const TMARQTable t = TMARQTableOf<R>::Value;
    int rc = 0;
    const int result = Transacted(UseTransaction, kMARQWriteMode,
                                  OperationName("Update", t, false, Group), "", 5, [&] {
                                      rc = SmartStart<R>(false, Group);
                                      if (rc == 0) rc = Smart(Record, false, Group);
                                      if (rc != 0) throw EFIBError("");
                                  });
    return rc != 0 ? rc : result;
}

template <class R>
int TMARQPlannerDB::UpdateRecords(TMARQList<R>& List, const std::string& Group,
                                  bool UseTransaction) {
    const TMARQTable t = TMARQTableOf<R>::Value;
    int rc = 0;
    const int result = Transacted(UseTransaction, kMARQWriteMode,
                                  OperationName("Update", t, true, Group), "", 5, [&] {
                                      rc = SmartStart<R>(false, Group);
                                      for (int32_t i = 0; rc == 0 && i < List.GetCount(); ++i)
                                          rc = Smart(*List.Items(i), false, Group);
                                      if (rc != 0) throw EFIBError("");
                                  });
    return rc != 0 ? rc : result;
}

template <class RowFn>
int TMARQPlannerDB::SelectFiltered(const std::string& Operation, const std::string& Sql,
                                   const TMARQFilter& Filter, RowFn&& Row) {
    return Transacted(true, kMARQReadMode, "", "", -1, [&] {
        FQuery.SetSQL(Sql);
        Filter.Bind(FQuery);
        FQuery.ExecQuery();
        try {
            for (; !FQuery.Eof(); FQuery.Next()) Row();
        } catch (const std::exception&) {
            LogQueryFailure(Operation, Sql, "");
            throw;
        }
    });
}

template <class R>
int TMARQPlannerDB::LoadList(TNamedObjectList& List, const TMARQFilter& Filter,
                             const std::string& Operation) {
    const std::string sql =
        "SELECT * FROM " + MARQTableDef(TMARQTableOf<R>::Value).Table + Filter.Where();
    return SelectFiltered(Operation, sql, Filter, [&] {
        auto rec = std::make_unique<R>();
        ReadRow(*rec);
        List.Add(std::move(rec));
    });
}
