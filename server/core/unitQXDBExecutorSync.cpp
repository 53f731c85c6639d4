// Commands 10 and 20: store a client's changes of a profile and answer the
// changes others stored meanwhile.
#include <map>

#include "base/unitExceptions.h"
#include "base/unitOptionsList.h"
#include "common/unitCommandProtocol.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitQXDBExecutor.h"

namespace {

void Log(const std::string& Text) {
    WriteExceptionLog(Text);
}

const char* const RESTRICTED_SECTION = "General";
const char* const RESTRICTED_FIELD = "Velocast/QXProductType";

const TSyncSection* SectionOfIndex(const TSyncSectionList& Sections, int32_t Index) {
    // Lists numbered by their writer carry index n at position n.
    if (Index >= 0 && size_t(Index) < Sections.size() &&
        Sections[size_t(Index)].SectionIndex == Index)
        return &Sections[size_t(Index)];
    for (const auto& s : Sections)
        if (s.SectionIndex == Index) return &s;
    return nullptr;
}

bool Restricted(const TSyncCommand& C) {
    return (C.State & SYNC_FLAG_RESTRICTED) != 0;
}

// The outgoing records of one answer, numbered on from what is already there.
class TOutgoing {
public:
    TSyncCommandList Records;
    TSyncSectionList Sections;

    void StartNumbering() {
        FSectionNo = FRecordNo = -1;
        for (const auto& s : Sections) FSectionNo = std::max(FSectionNo, s.SectionIndex);
        for (const auto& r : Records) FRecordNo = std::max(FRecordNo, r.CommandIndex);
        FCachedID = FCachedIndex = -1;
    }

    bool AddToResult(int32_t SectionID, const std::string& SectionName,
                     const std::string& FieldName, const std::string& Value) {
        int32_t index = -1;
        if (SectionID == FCachedID && FCachedID != -1) {
            index = FCachedIndex;
        } else {
            for (auto it = Sections.rbegin(); it != Sections.rend(); ++it)
                if (it->Name == SectionName) {
                    index = it->SectionIndex;
                    break;
                }
            if (index < 0) {
                index = ++FSectionNo;
                Sections.push_back(TSyncSection{index, 0, SectionName});
            }
            FCachedID = SectionID;
            FCachedIndex = index;
        }
        Records.push_back(TSyncCommand{0, ++FRecordNo, index, FieldName, Value});
        return true;
    }

private:
    int32_t FSectionNo = -1, FRecordNo = -1, FCachedID = -1, FCachedIndex = -1;
};

}  // namespace

// ---- Record routines -----------------------------------------------------------

bool BuildTypeFlagsForSyncCommands(TSyncCommandList& Records, TSyncSectionList& Sections) {
    if (!Records.empty() && Sections.empty()) return false;
    for (auto& s : Sections) s.State = IsSiteSection(s.Name) ? SYNC_KIND_SITE : SYNC_KIND_MAIN;
    const TSyncSection* last = nullptr;
    for (auto& r : Records) {
        if (!last || last->SectionIndex != r.SectionIndex) {
            last = SectionOfIndex(Sections, r.SectionIndex);
            if (!last) return false;
        }
        r.State = last->State;
    }
    return true;
}

bool SyncMarkDefaultRestrictions(TSyncCommandList& Records, const TSyncSectionList& Sections) {
    const int32_t pos = FindSyncSection(RESTRICTED_SECTION, Sections);
    if (pos < 0) return true;
    const int32_t index = Sections[size_t(pos)].SectionIndex;
    for (auto& r : Records)
        if (r.SectionIndex == index && r.FieldName == RESTRICTED_FIELD)
            r.State |= SYNC_FLAG_RESTRICTED;
    return true;
}

int32_t CountSyncCommands(int32_t Kind, int32_t Mask, int32_t Value,
                          const TSyncCommandList& Records) {
    int32_t n = 0;
    for (const auto& r : Records)
        if ((r.State & 15) == Kind && (r.State & Mask) == Value) ++n;
    return n;
}

bool SyncCommandsListToIDList(int32_t Kind, int32_t Mask, int32_t Value, std::string& Text,
                              const TSyncCommandList& Records) {
    Text.clear();
    int32_t first = -1, last = -1;
    auto flush = [&] {
        if (first < 0) return;
        if (!Text.empty()) Text += ",";
        Text += IntToStr(first);
        if (last != first) Text += "-" + IntToStr(last);
    };
    for (const auto& r : Records) {
        if ((r.State & 15) != Kind || (r.State & Mask) != Value) continue;
        if (r.CommandIndex < 0) return false;
        if (first >= 0 && r.CommandIndex == last + 1) {
            last = r.CommandIndex;
            continue;
        }
        flush();
        first = last = r.CommandIndex;
    }
    flush();
    return true;
}

int32_t FindSyncCommand(const std::string& SectionName, const std::string& FieldName,
                        const TSyncCommandList& Records, const TSyncSectionList& Sections) {
    int32_t index = -1;
    bool found = false;
    for (const auto& s : Sections)
        if (s.Name == SectionName) {
            index = s.SectionIndex;
            found = true;
        }
    if (!found) return -2;
    for (size_t i = 0; i < Records.size(); ++i)
        if (Records[i].SectionIndex == index && Records[i].FieldName == FieldName)
            return static_cast<int32_t>(i);
    return -1;
}

bool ApplySyncrecordsToMO(TMultiOptions* Target, const TSyncCommandList& Records,
                          const TSyncSectionList& Sections, int32_t Kind, bool& Changed) {
    Changed = false;
    int32_t lastIndex = -1;
    std::string name;
    for (const auto& r : Records) {
        if (Kind != 0 && (r.State & 15) != Kind) continue;
        if (Restricted(r)) continue;
        if (r.SectionIndex < 0) return false;
        if (r.SectionIndex != lastIndex) {
            const TSyncSection* s = SectionOfIndex(Sections, r.SectionIndex);
            if (!s) return false;
            name = s->Name;
            lastIndex = r.SectionIndex;
        }
        TOptionsList* section = Target->GetItemByID(name);
        if (!r.Value.empty()) {
            if (!section) {
                section = Target->AddItem2(name);
                if (!section) return false;
                Changed = true;
            }
            if (Changed || section->Items(r.FieldName) != r.Value) {
                section->SetItems(r.FieldName, r.Value);
                Changed = true;
            }
        } else if (section && !section->Items(r.FieldName).empty()) {
            section->SetItems(r.FieldName, "");
            Changed = true;
        }
    }
    return true;
}

bool ConvertMOToSyncList(TMultiOptions* Source, TSyncCommandList& Records,
                         TSyncSectionList& Sections) {
    Records.clear();
    Sections.clear();
    for (int i = 0; i < Source->Count(); ++i) {
        TOptionsList* s = Source->Items(i);
        if (!s) return false;
        if (s->Count() == 0) continue;
        const int32_t index = static_cast<int32_t>(Sections.size());
        Sections.push_back(TSyncSection{index, 0, s->UIN()});
        for (int j = 0; j < s->Count(); ++j) {
            const std::string name = s->Names(j);
            const std::string value = DecodeOptionValue(s->ValueFromIndex(j));
            if (name.empty() || value.empty()) continue;
            Records.push_back(
                TSyncCommand{0, static_cast<int32_t>(Records.size()), index, name, value});
        }
    }
    return true;
}

// ---- The command -----------------------------------------------------------------

int32_t TQXDBClassDirect::SyncAndSave(TMultiOptions* Request, bool IsProduct,
                                      const TUserInfo& User) {
    try {
        TOptionsList* general = Request ? Request->GetItemByID(SECTION_GENERAL) : nullptr;
        if (!general) {
            Log("[Sync] Empty Query!");
            return 1;
        }
        const std::string companyUIN = general->Items(KEY_COMPANY_UIN);
        const std::string productUIN = general->Items(KEY_PRODUCT_UIN);
        if (Trim(companyUIN).empty() || (IsProduct && Trim(productUIN).empty())) {
            Log("[Sync] Invalid uin: " + companyUIN + " / " + productUIN);
            return 1;
        }
        if ((User.Flags & UF_DENYSCPCHANGING) != 0 &&
            (IsProduct ? productUIN == "Sample_Product" : companyUIN == "Sample_Company")) {
            Log("[Sync] [Not allowed] Sample profiles changing not allowed for user");
            return 3;
        }
        // One save of a profile at a time: the main record is read, changed
        // and written back whole, and two overlapping saves would otherwise
        // lose the earlier one's changes.
        TProfileLock lock(IsProduct ? "P:" + productUIN : "C:" + companyUIN);
        return SyncAndSaveLocked(Request, IsProduct, User);
    } catch (const std::exception& e) {
        LogException(e);
        return 1;
    }
}

int32_t TQXDBClassDirect::SyncAndSaveLocked(TMultiOptions* Request, bool IsProduct,
                                            const TUserInfo& /*User*/) {
    TOptionsList* general = Request->GetItemByID(SECTION_GENERAL);
    const std::string companyUIN = general->Items(KEY_COMPANY_UIN);
    const std::string productUIN = general->Items(KEY_PRODUCT_UIN);
    const std::string& uin = IsProduct ? productUIN : companyUIN;
    const char* revKey = IsProduct ? "Velocast/Product_Rev" : "Velocast/Company_Rev";
    auto fail = [](const std::string& Text) {
        Log(Text);
        return 1;
    };

    int32_t clientRev = general->Ints(KEY_MAIN_RECORD_REVISION);
    int32_t clientTS = general->Ints(KEY_SECTIONS_TIME_STAMP);
    if (clientRev < 0 || clientTS < 0) {
        Log("[Sync] [Warning] Invalid revision: " + IntToStr(clientRev) + " / " +
            IntToStr(clientTS));
        if (clientRev < 0) clientRev = 0;
        if (clientTS < 0) clientTS = 0;
    }

    general->SetItems(KEY_ROLLBACK_SYNC_RECORDS, "");
    TSyncCommandList records;
    TSyncSectionList sections;
    if (!SyncListLoadFromMO(Request, records, sections, true))
        return fail("[Sync] Negative SyncListLoadFromMO result!");
    if (!BuildTypeFlagsForSyncCommands(records, sections))
        return fail("[Sync] Negative BuildTypeFlagsForSyncCommands result!");
    if (!SyncMarkDefaultRestrictions(records, sections))
        return fail("[Sync] Negative SyncMarkDefaultRestrictions result!");

    const int32_t mainChanges = CountSyncCommands(SYNC_KIND_MAIN, SYNC_FLAG_RESTRICTED, 0, records);
    const int32_t mainRefused =
        CountSyncCommands(SYNC_KIND_MAIN, SYNC_FLAG_RESTRICTED, SYNC_FLAG_RESTRICTED, records);
    auto rollbackMain = [&]() -> bool {
        if (mainRefused <= 0) return true;
        std::string list;
        if (!SyncCommandsListToIDList(SYNC_KIND_MAIN, SYNC_FLAG_RESTRICTED, SYNC_FLAG_RESTRICTED,
                                      list, records))
            return false;
        general->SetItems(KEY_ROLLBACK_SYNC_RECORDS, list);
        return true;
    };
    auto revisionInfo = [&](int32_t& ID, int32_t& Rev) {
        return IsProduct ? DB->GetDBProductsRevisionInfo(uin, ID, Rev)
                         : DB->GetDBCompanyRevisionInfo(uin, ID, Rev);
    };

    TOutgoing out;
    int32_t id = -1, dbRev = -1;
    bool upToDate = false;
    // Quick path: no main-record change, so an up-to-date client needs no
    // main-record load at all.
    if (mainChanges == 0) {
        if (!CheckDatabase(true, false)) return fail("[Sync] Negative CheckDatabase(t, f) result!");
        const int32_t r = revisionInfo(id, dbRev);
        if (r != 0)
            return fail("[Sync] Negative DB.GetDBProductsRevisionInfo result: " + IntToStr(r));
        if (dbRev == clientRev) {
            if (!rollbackMain()) return fail("[Sync] Negative SyncCommandsListToIDList result!");
            upToDate = true;
        }
    }

    if (!upToDate) {
        if (!CheckDatabase(true, false))
            return fail("[Sync] Negative CheckDatabase(t, f) (2) result!");
        TMultiOptions main;
        if (IsProduct) {
            TDBProductList rows;
            const int32_t r = DB->LoadDBProducts(&rows, uin);
            if (r != 0) return fail("[Sync] Negative DB.LoadDBProducts result: " + IntToStr(r));
            if (rows.GetCount() != 1)
                return fail("[Sync] Illegal products count: " + IntToStr(rows.GetCount()));
            LoadMOFromString(rows.Items(0)->Extensions, &main);
            rows.Items(0)->SaveToOptions(main.AddItem2(SECTION_GENERAL));
            dbRev = rows.Items(0)->QX_ProductRev;
            id = rows.Items(0)->ID;
        } else {
            TDBCompanyList rows;
            const int32_t r = DB->LoadDBCompanies(&rows, uin);
            if (r != 0) return fail("[Sync] Negative DB.LoadDBCompanies result: " + IntToStr(r));
            if (rows.GetCount() != 1)
                return fail("[Sync] Illegal companies count: " + IntToStr(rows.GetCount()));
            LoadMOFromString(rows.Items(0)->Extensions, &main);
            rows.Items(0)->SaveToOptions(main.AddItem2(SECTION_GENERAL));
            dbRev = rows.Items(0)->QX_CompanyRev;
            id = rows.Items(0)->ID;
        }
        TOptionsList* mainGeneral = main.GetItemByID(SECTION_GENERAL);
        mainGeneral->SetItems("Extensions", "");
        mainGeneral->SetItems(revKey, "");
        if (id == -1) return 1;
        auto hasSiteSection = [&] {
            for (int i = 0; i < main.Count(); ++i)
                if (IsSiteSection(main.Items(i)->UIN())) return true;
            return false;
        };
        if (hasSiteSection())
            return fail(IsProduct ? "[Sync] Sites sections detected in main record after loading "
                                    "from db!"
                                  : "[Critical] Sites sections detected in main record after "
                                    "loading from db!");

        bool apply, sendMain;
        if (dbRev != clientRev) {
            apply = mainChanges > 0;
            sendMain = true;
        } else {
            if (!rollbackMain()) return fail("[Sync] Negative SyncCommandsListToIDList result!");
            apply = true;
            sendMain = false;
        }
        bool save = false;
        if (apply) {
            bool changed = false;
            if (!ApplySyncrecordsToMO(&main, records, sections, SYNC_KIND_MAIN, changed))
                return fail("[Sync] Negative ApplySyncrecordsToMO result!");
            save = changed;
        }
        if (save) {
            if (id < 0) return 1;
            if (hasSiteSection())
                return fail(
                    "[Critical] Sites sections detected in main record before saving to "
                    "database!");
            TOptionsList* g = main.AddItem2(SECTION_GENERAL);
            g->SetItems("Extensions", "");
            g->SetItems(revKey, "");
            TOptionsList kept;
            if (sendMain) kept.Assign(*g);
            ++dbRev;
            int32_t r;
            if (IsProduct) {
                TDBProduct row;
                row.LoadFromOptions(g, true);
                SaveMOToString(&main, row.Extensions);
                row.ID = id;
                row.QX_ProductRev = dbRev;
                if (!CheckDatabase(true, false))
                    return fail("[Sync] Negative CheckDatabase(t, f) (3) result!");
                r = DB->UpdateDBProduct(&row);
                if (r != 0)
                    return fail("[Sync] Negative DB.UpdateDBProduct result: " + IntToStr(r));
            } else {
                TDBCompany row;
                row.LoadFromOptions(g, true);
                SaveMOToString(&main, row.Extensions);
                row.ID = id;
                row.QX_CompanyRev = dbRev;
                if (!CheckDatabase(true, false))
                    return fail("[Sync] Negative CheckDatabase(t, f) (3) result!");
                r = DB->UpdateDBCompany(&row);
                if (r != 0)
                    return fail("[Sync] Negative DB.UpdateDBCompany result: " + IntToStr(r));
            }
            general->SetInts(KEY_MAIN_RECORD_REVISION, dbRev);
            if (sendMain) {
                g->Clear();
                g->AddStrings(kept);
            }
        }
        if (sendMain) {
            if (dbRev < 0) return fail("[Sync] Invalid DBMRevision");
            general->SetInts(KEY_MAIN_RECORD_REVISION, dbRev);
            general->SetItems(KEY_CLEAR_MAIN_RECORD, "TRUE");
            if (!ConvertMOToSyncList(&main, out.Records, out.Sections))
                return fail("[Sync] Negative ConvertMOToSyncList result!");
        }
    }

    // ---- Per-site sections
    if (!ConnectCompany(companyUIN))
        return fail("[Sync] Negative ConnectCompany result: " + companyUIN);
    InvalidateSections();
    if (id == -1) {
        if (!CheckDatabase(true, false))
            return fail("[Sync] Negative CheckDatabase(t, f) (4) result!");
        const int32_t r = revisionInfo(id, dbRev);
        if (r != 0)
            return fail("[Sync] Negative DB.GetDBProducts(Company)RevisionInfo result: " +
                        IntToStr(r));
        if (id < 0) return 1;
    }
    if (!CheckDatabase(false, true)) return fail("[Sync] Negative CheckDatabase(f, t) (5) result!");

    out.StartNumbering();
    struct TRow {
        int32_t Owner, SectionID, TStamp;
        std::string FieldName, FieldValue;
    };
    std::vector<TRow> rows;
    {
        int32_t r;
        if (IsProduct) {
            TDBPSProductList list;
            r = DBPS->LoadDBPSProducts(&list, id, clientTS);
            for (int32_t i = 0; r == 0 && i < list.GetCount(); ++i) {
                const auto* x = list.Items(i);
                rows.push_back(
                    {x->ProductID, x->SectionID, x->TStamp, x->FieldName, x->FieldValue});
            }
        } else {
            TDBPSCompanyList list;
            r = DBPS->LoadDBPSCompanySectionsByCompanyID(&list, id, clientTS);
            for (int32_t i = 0; r == 0 && i < list.GetCount(); ++i) {
                const auto* x = list.Items(i);
                rows.push_back(
                    {x->CompanyID, x->SectionID, x->TStamp, x->FieldName, x->FieldValue});
            }
        }
        if (r != 0)
            return fail(
                "[Sync] Negative LoadDBPSProduct(Company)SectionsByProduct(Company)ID result: " +
                IntToStr(r));
    }
    if (!rows.empty()) {
        int32_t maxTS = -1;
        for (const auto& row : rows) {
            if (row.Owner != id || row.TStamp <= clientTS || row.FieldName.empty()) continue;
            maxTS = std::max(maxTS, row.TStamp);
            std::string name;
            if (!GetSectionName(companyUIN, row.SectionID, true, name))
                return fail("[Sync] Negative GetSectionName result!");
            if (name.empty()) return 1;
            const int32_t pos = FindSyncCommand(name, row.FieldName, records, sections);
            if (pos < 0) {
                // The client has not touched the field: it gets the newer stored value.
                if (!out.AddToResult(row.SectionID, name, row.FieldName, row.FieldValue))
                    return fail("[Sync] Negative AddToResult result!");
                continue;
            }
            TSyncCommand& mine = records[size_t(pos)];
            if ((mine.State & 15) != SYNC_KIND_SITE) return 1;
            if (Restricted(mine)) {
                if (!out.AddToResult(row.SectionID, name, row.FieldName, row.FieldValue))
                    return fail("[Sync] Negative AddToResult result!");
                mine.State &= ~15;
            }
        }
        general->SetInts(KEY_SECTIONS_TIME_STAMP, maxTS);
    }

    if (!out.Records.empty() && !SyncListSaveToMO(out.Records, out.Sections, Request))
        return fail("[Sync] Negative SyncListSaveToMO result!");

    // Resolve (and create) the sections before the write transaction starts.
    std::map<int32_t, int32_t> sectionIDs;  // received section index -> database ID
    for (const auto& r : records) {
        if ((r.State & 15) != SYNC_KIND_SITE || Restricted(r)) continue;
        if (r.SectionIndex < 0) return 1;
        if (sectionIDs.count(r.SectionIndex)) continue;
        const TSyncSection* s = SectionOfIndex(sections, r.SectionIndex);
        if (!s) return 1;
        int32_t sid = -1;
        if (!GetSectionID(companyUIN, s->Name, true, sid))
            return fail("[Sync] Negative GetSectionID result!");
        if (sid < 0) return 1;
        sectionIDs[r.SectionIndex] = sid;
    }

    bool started = false;
    try {
        int32_t lastIndex = -1, sectionID = -1;
        for (const auto& r : records) {
            if ((r.State & 15) != SYNC_KIND_SITE || Restricted(r)) continue;
            if (!started) {
                if (!CheckDatabase(false, true))
                    return fail("[Sync] Negative CheckDatabase(f, t) (6) result!");
                DBPS->SetTransactionMode(0);
                DBPS->StartTransaction();
                started = true;
            }
            if (r.SectionIndex != lastIndex) {
                const TSyncSection* s = SectionOfIndex(sections, r.SectionIndex);
                if (!s || !GetSectionID(companyUIN, s->Name, false, sectionID)) {
                    DBPS->RollbackTransaction();
                    return fail("[Sync] Negative GetSectionID result!");
                }
                if (sectionID < 0) {
                    DBPS->RollbackTransaction();
                    return 1;
                }
                lastIndex = r.SectionIndex;
                // A section look-up may have used the statement: prepare again.
                const int32_t p = IsProduct ? DBPS->UpdateDBPSProductWithAddSmartStart()
                                            : DBPS->UpdateDBPSCompanyWithAddSmartStart();
                if (p != 0) {
                    DBPS->RollbackTransaction();
                    Log(std::string("[Sync] Negative DBPS.") +
                        (IsProduct ? "UpdateDBPSProduct" : "UpdateDBPSCompany") +
                        "WithAddSmartStart result: " + IntToStr(p));
                    return p;
                }
            }
            if (!CheckDatabase(false, true)) {
                DBPS->RollbackTransaction();
                return fail("[Sync] Negative CheckDatabase(f, t) (7) result!");
            }
            int32_t w;
            if (IsProduct) {
                TDBPSProduct row;
                row.ProductID = id;
                row.SectionID = sectionID;
                row.FieldName = r.FieldName;
                row.FieldValue = r.Value;
                w = DBPS->UpdateDBPSProductWithAddSmart(&row);
            } else {
                TDBPSCompany row;
                row.CompanyID = id;
                row.SectionID = sectionID;
                row.FieldName = r.FieldName;
                row.FieldValue = r.Value;
                w = DBPS->UpdateDBPSCompanyWithAddSmart(&row);
            }
            if (w != 0) {
                DBPS->RollbackTransaction();
                Log(std::string("[Sync] Negative DBPS.") +
                    (IsProduct ? "UpdateDBPSProductWithAddSmart"
                               : "UpdateDBPSCompanyWithAddSmart") +
                    " result: " + IntToStr(w));
                return w;
            }
        }
        if (started && DBPS->CommitTransaction() != 0) {
            Log("[Sync] Negative DBPS.CommitTransaction result");
            return 5;
        }
    } catch (const std::exception& e) {
        LogException(e);
        if (started) {
            try {
                DBPS->RollbackTransaction();
            } catch (...) {}
        }
        return 1;
    }

    std::string list;
    if (!SyncCommandsListToIDList(SYNC_KIND_SITE, SYNC_FLAG_RESTRICTED, SYNC_FLAG_RESTRICTED, list,
                                  records))
        return fail("[Sync] Negative SyncCommandsListToIDList (2) result!");
    if (!list.empty()) {
        const std::string have = general->Items(KEY_ROLLBACK_SYNC_RECORDS);
        general->SetItems(KEY_ROLLBACK_SYNC_RECORDS, have.empty() ? list : have + "," + list);
    }
    return 0;
}
