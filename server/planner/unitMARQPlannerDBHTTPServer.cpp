#include "server/planner/unitMARQPlannerDBHTTPServer.h"

#include "base/unitResultCodes.h"
#include "server/core/unitExtServerACL.h"
#include "server/planner/unitRecognizedCaptchasDBProviders.h"

#include <functional>
#include <unordered_map>

using TInfo = THTTPBackendInfo;
using TModule = TMARQPlannerDBHTTPServer;

struct TMARQPlannerCommands {
    using TCommand = std::function<void(TModule&, TInfo&)>;

    static std::string LoadText(const std::string& Class) {
        return "Cannot load " + Class + " from stream";
    }
    static std::string SaveText(const std::string& Class) {
        return "Cannot save " + Class + " to stream";
    }

    // Writes an answer; a failed write answers 602 with SaveWhat's text.
    template <class Fn>
    static void Answer(TModule& M, TInfo& I, const std::string& SaveWhat, Fn&& Write) {
        try {
            Write(I.ReplyStream);
        } catch (const std::exception&) {
            M.SendError(I, errSaveToStream, SaveText(SaveWhat));
        }
    }

    // A record body; false after answering 603.
    template <class R>
    static bool ReadRecord(TModule& M, TInfo& I, R& Record, const std::string& Class) {
        try {
            Record.LoadFromStream(TModule::Body(I));
            return true;
        } catch (const std::exception&) {
            M.SendError(I, errLoadFromStream, LoadText(Class));
            return false;
        }
    }
    // A viewer body: an int32 that is not examined, then the record.
    template <class R>
    static bool ReadViewerRecord(TModule& M, TInfo& I, R& Record, const std::string& Class) {
        TStream* body = TModule::Body(I);
        int32_t ignored = 0;
        if (!ReadWireInt32(body, ignored)) {
            M.SendError(I, errIncorrectDataSize, "*");
            return false;
        }
        try {
            Record.LoadFromStream(body);
            return true;
        } catch (const std::exception&) {
            M.SendError(I, errLoadFromStream, LoadText(Class));
            return false;
        }
    }
    template <class L>
    static bool ReadList(TModule& M, TInfo& I, L& List, const std::string& Class) {
        List.Clear();
        if (ReadWireList(TModule::Body(I), List)) return true;
        List.Clear();
        M.SendError(I, errLoadFromStream, LoadText(Class + "List"));
        return false;
    }

    // ---- table command forms ----
    template <class R, class Op>
    static void Load(TModule& M, TInfo& I, R& Record, const std::string& Class, Op&& Run) {
        // A row that does not exist answers an empty record with the asked
        // ID, never what an earlier request left in the reused record.
        Record.ClearFields();
        Record.UIN.clear();
        Record.ID = TModule::QueryInt(I, "ID", 0);
        if (const int32_t r = Run(Record)) return M.SendError(I, r, "");
        Answer(M, I, Class, [&](TStream* S) { Record.SaveToStream(S); });
    }
    template <class R, class Op>
    static void Reload(TModule& M, TInfo& I, R& Record, const std::string& Class, Op&& Run) {
        if (!ReadRecord(M, I, Record, Class)) return;
        if (const int32_t r = Run(Record)) return M.SendError(I, r, "");
        Answer(M, I, Class, [&](TStream* S) { Record.SaveToStream(S); });
    }
    template <class R, class Op>
    static void AddOne(TModule& M, TInfo& I, R& Record, const std::string& Class, Op&& Run) {
        if (!ReadRecord(M, I, Record, Class)) return;
        if (const int32_t r = Run(Record)) return M.SendError(I, r, "");
        Answer(M, I, Class + ".ID", [&](TStream* S) { WriteWireInt32(S, Record.ID); });
    }
    template <class L, class Op>
    static void AddMany(TModule& M, TInfo& I, L& List, const std::string& Class, Op&& Run) {
        if (!ReadList(M, I, List, Class)) return;
        if (const int32_t r = Run(List)) return M.SendError(I, r, "");
        Answer(M, I, "the list of IDs", [&](TStream* S) { WriteWireIDList(S, List); });
    }
    template <class R, class Op>
    static void WriteOne(TModule& M, TInfo& I, R& Record, const std::string& Class, Op&& Run) {
        if (!ReadRecord(M, I, Record, Class)) return;
        M.SendError(I, Run(Record), "");
    }
    template <class L, class Op>
    static void WriteMany(TModule& M, TInfo& I, L& List, const std::string& Class, Op&& Run) {
        if (!ReadList(M, I, List, Class)) return;
        M.SendError(I, Run(List), "");
    }
    template <class Op>
    static void Delete(TModule& M, TInfo& I, Op&& Run) {
        const int32_t id = TModule::QueryInt(I, "ID", 0);
        M.SendError(I, id > 0 ? Run(id) : 0, "");
    }

    // ---- list queries ----
    template <class L, class Op>
    static void Query(TModule& M, TInfo& I, L& List, const std::string& Class, Op&& Run) {
        int32_t r = 0;
        try {
            List.Clear();
            r = Run(List);
        } catch (const std::exception&) {
            return M.SendError(I, errCannotRetrieveParametersList, "");
        }
        if (r != 0) return M.SendError(I, r, "");
        Answer(M, I, Class + "List", [&](TStream* S) { WriteWireList(S, List); });
    }

    static std::string Q(TInfo& I, const char* Name) { return I.Query.Items(Name); }

    static const std::unordered_map<std::string, TCommand>& Table() {
        static const std::unordered_map<std::string, TCommand> table = Build();
        return table;
    }

    static std::unordered_map<std::string, TCommand> Build() {
        std::unordered_map<std::string, TCommand> m;
        // ---- list queries ----
        m["LoadMARQHosts"] = [](TModule& M, TInfo& I) {
            Query(M, I, M.FHostList, "MARQHost", [&](auto& L) {
                return M.FProvider->LoadMARQHostsList(L, Q(I, "HostName"), Q(I, "ComputerName"),
                                                      Q(I, "UserName"));
            });
        };
        m["LoadMARQPlanners"] = [](TModule& M, TInfo& I) {
            Query(M, I, M.FPlannerList, "MARQPlanner", [&](auto& L) {
                return M.FProvider->LoadMARQPlannersList(L, Q(I, "OperatorName"), Q(I, "HostName"),
                                                         Q(I, "ProductUIN"));
            });
        };
        auto plannerItems = [](const char* P, const char* W, const char* S) {
            return [P, W, S](TModule& M, TInfo& I) {
                Query(M, I, M.FPlannerItemList, "MARQPlannerItem", [&](auto& L) {
                    return M.FProvider->LoadMARQPlannerItemsByCSVList(L, Q(I, P), Q(I, W), Q(I, S));
                });
            };
        };
        m["LoadMARQPlannerItems"] = plannerItems("MARQPlannerList", "WorkerID", "Status");
        m["LoadMARQPlannerItemsByCSV"] =
            plannerItems("MARQPlannerID_CSV", "WorkerID_CSV", "Status_CSV");
        auto plannerDatas = [](const char* P) {
            return [P](TModule& M, TInfo& I) {
                Query(M, I, M.FPlannerDataList, "MARQPlannerData", [&](auto& L) {
                    return M.FProvider->LoadMARQPlannerDatasByCSVList(L, Q(I, P));
                });
            };
        };
        m["LoadMARQPlannerDatas"] = plannerDatas("MARQPlannerList");
        m["LoadMARQPlannerDatasByCSV"] = plannerDatas("MARQPlannerID_CSV");
        auto workerItems = [](const char* P) {
            return [P](TModule& M, TInfo& I) {
                Query(M, I, M.FWorkerItemList, "MARQWorkerItem", [&](auto& L) {
                    return M.FProvider->LoadMARQWorkerItemsByCSVList(L, Q(I, P));
                });
            };
        };
        m["LoadMARQWorkerItems"] = workerItems("MARQPlannerList");
        m["LoadMARQWorkerItemsByCSV"] = workerItems("MARQPlannerID_CSV");
        auto workerCapts = [](const char* P, const char* W) {
            return [P, W](TModule& M, TInfo& I) {
                Query(M, I, M.FWorkerCaptList, "MARQWorkerCapt", [&](auto& L) {
                    return M.FProvider->LoadMARQWorkerCaptsByCSVList(L, Q(I, P), Q(I, W));
                });
            };
        };
        m["LoadMARQWorkerCapts"] = workerCapts("MARQPlannerList", "MARQWorkerItemList");
        m["LoadMARQWorkerCaptsByCSV"] = workerCapts("MARQPlannerID_CSV", "MARQWorkerItemID_CSV");
        auto workerDatas = [](const char* P, const char* W) {
            return [P, W](TModule& M, TInfo& I) {
                Query(M, I, M.FWorkerDataList, "MARQWorkerData", [&](auto& L) {
                    return M.FProvider->LoadMARQWorkerDatasByCSVList(L, Q(I, P), Q(I, W));
                });
            };
        };
        m["LoadMARQWorkerDatas"] = workerDatas("MARQPlannerList", "MARQWorkerItemList");
        m["LoadMARQWorkerDatasByCSV"] = workerDatas("MARQPlannerID_CSV", "MARQWorkerItemID_CSV");
        auto resultses = [](const char* C) {
            return [C](TModule& M, TInfo& I) {
                Query(M, I, M.FResultsList, "MARQResults", [&](auto& L) {
                    return M.FProvider->LoadMARQResultsesByCSVList(L, Q(I, "ProductUIN"),
                                                                   Q(I, "SiteUIN"), Q(I, C));
                });
            };
        };
        m["LoadMARQResultses"] = resultses("ResultCode");
        m["LoadMARQResultsesByCSV"] = resultses("ResultCode_CSV");

        // ---- table commands ----
#define MARQ_TABLE_COMMANDS(T, Ts)                                                                 \
    m["LoadMARQ" #T] = [](TModule& M, TInfo& I) {                                                  \
        Load(M, I, M.F##T, "MARQ" #T, [&](auto& R) { return M.FProvider->LoadMARQ##T(R); });       \
    };                                                                                             \
    m["AddMARQ" #T] = [](TModule& M, TInfo& I) {                                                   \
        AddOne(M, I, M.F##T, "MARQ" #T, [&](auto& R) { return M.FProvider->AddMARQ##T(R); });      \
    };                                                                                             \
    m["AddMARQ" #Ts] = [](TModule& M, TInfo& I) {                                                  \
        AddMany(M, I, M.F##T##List, "MARQ" #T,                                                     \
                [&](auto& L) { return M.FProvider->AddMARQ##Ts(L); });                             \
    };                                                                                             \
    m["UpdateMARQ" #T] = [](TModule& M, TInfo& I) {                                                \
        WriteOne(M, I, M.F##T, "MARQ" #T, [&](auto& R) { return M.FProvider->UpdateMARQ##T(R); }); \
    };                                                                                             \
    m["UpdateMARQ" #Ts] = [](TModule& M, TInfo& I) {                                               \
        WriteMany(M, I, M.F##T##List, "MARQ" #T,                                                   \
                  [&](auto& L) { return M.FProvider->UpdateMARQ##Ts(L); });                        \
    };                                                                                             \
    m["DeleteMARQ" #T] = [](TModule& M, TInfo& I) {                                                \
        Delete(M, I, [&](int32_t ID) { return M.FProvider->DeleteMARQ##T(ID); });                  \
    };                                                                                             \
    m["DeleteMARQ" #T "ByCSV"] = [](TModule& M, TInfo& I) {                                        \
        M.SendError(I, M.FProvider->DeleteMARQ##T##ByCSV(Q(I, "CSV")), "");                        \
    };                                                                                             \
    m["ClearMARQ" #Ts] = [](TModule& M, TInfo& I) {                                                \
        M.SendError(I, M.FProvider->ClearMARQ##Ts(), "");                                          \
    };
#define MARQ_GROUP_COMMANDS(T, Ts, G)                                          \
    m["ReloadMARQ" #T #G] = [](TModule& M, TInfo& I) {                         \
        Reload(M, I, M.F##T, "MARQ" #T,                                        \
               [&](auto& R) { return M.FProvider->ReloadMARQ##T##G(R); });     \
    };                                                                         \
    m["UpdateMARQ" #T #G] = [](TModule& M, TInfo& I) {                         \
        WriteOne(M, I, M.F##T, "MARQ" #T,                                      \
                 [&](auto& R) { return M.FProvider->UpdateMARQ##T##G(R); });   \
    };                                                                         \
    m["UpdateMARQ" #Ts #G] = [](TModule& M, TInfo& I) {                        \
        WriteMany(M, I, M.F##T##List, "MARQ" #T,                               \
                  [&](auto& L) { return M.FProvider->UpdateMARQ##Ts##G(L); }); \
    };
        MARQ_FOR_EACH_TABLE(MARQ_TABLE_COMMANDS)
        MARQ_FOR_EACH_GROUP(MARQ_GROUP_COMMANDS)
#undef MARQ_TABLE_COMMANDS
#undef MARQ_GROUP_COMMANDS

        AddViewerCommands(m);
        return m;
    }

    static void AddViewerCommands(std::unordered_map<std::string, TCommand>& m) {
        m["LoadLists"] = [](TModule& M, TInfo& I) {
            M.FHostList.Clear();
            M.FPlannerList.Clear();
            M.FWorkerItemList.Clear();
            const int32_t r = M.FProvider->LoadLists(M.FHostList, M.FPlannerList, M.FWorkerItemList,
                                                     Q(I, "OperatorName"), Q(I, "HostName"),
                                                     TModule::QueryFlag(I, "IsHost"),
                                                     TModule::QueryFlag(I, "ShowAll"));
            if (r != 0) return M.SendError(I, r, "");
            WriteWireList(I.ReplyStream, M.FHostList);
            WriteWireList(I.ReplyStream, M.FPlannerList);
            WriteWireList(I.ReplyStream, M.FWorkerItemList);
        };
        m["LoadScreenshots"] = [](TModule& M, TInfo& I) {
            M.FWorkerDataList.Clear();
            const int32_t id = TModule::QueryInt(I, "WorkerID", 0);
            if (id > 0)
                if (const int32_t r = M.FProvider->LoadScreenshots(M.FWorkerDataList, id))
                    return M.SendError(I, r, "");
            WriteWireList(I.ReplyStream, M.FWorkerDataList);
        };
        m["LoadCaptchas"] = [](TModule& M, TInfo& I) {
            M.FWorkerCaptList.Clear();
            TStream* body = TModule::Body(I);
            std::string ids(size_t(std::max<int64_t>(0, body->Size())), '\0');
            ids.resize(size_t(std::max<int64_t>(0, body->Read(ids.data(), int64_t(ids.size())))));
            if (const int32_t r = M.FProvider->LoadCaptchas(M.FWorkerCaptList, ids))
                return M.SendError(I, r, "");
            WriteWireList(I.ReplyStream, M.FWorkerCaptList);
        };
        m["LoadHosts"] = [](TModule& M, TInfo& I) {
            M.FHostList.Clear();
            if (const int32_t r = M.FProvider->LoadHosts(M.FHostList)) return M.SendError(I, r, "");
            WriteWireList(I.ReplyStream, M.FHostList);
        };
        m["AddHost"] = [](TModule& M, TInfo& I) {
            if (!ReadViewerRecord(M, I, M.FHost, "MARQHost")) return;
            if (const int32_t r = M.FProvider->AddHost(M.FHost)) return M.SendError(I, r, "");
            Answer(M, I, "MARQHost.ID", [&](TStream* S) { WriteWireInt32(S, M.FHost.ID); });
        };
        m["UpdateHost"] = [](TModule& M, TInfo& I) {
            if (!ReadViewerRecord(M, I, M.FHost, "MARQHost")) return;
            M.SendError(I, M.FProvider->UpdateHost(M.FHost, TModule::QueryFlag(I, "OnlyTime")), "");
        };
        m["LoadPlanners"] = [](TModule& M, TInfo& I) {
            M.FPlannerList.Clear();
            if (const int32_t r = M.FProvider->LoadPlanners(M.FPlannerList, Q(I, "HostName")))
                return M.SendError(I, r, "");
            WriteWireList(I.ReplyStream, M.FPlannerList);
        };
        m["LoadPlannerItems"] = [](TModule& M, TInfo& I) {
            M.FPlannerItemList.Clear();
            const int32_t id = TModule::QueryInt(I, "PlannerID", 0);
            if (id > 0)
                if (const int32_t r = M.FProvider->LoadPlannerItems(M.FPlannerItemList, id))
                    return M.SendError(I, r, "");
            WriteWireList(I.ReplyStream, M.FPlannerItemList);
        };
        m["LoadWorkers"] = [](TModule& M, TInfo& I) {
            M.FWorkerItemList.Clear();
            const int32_t id = TModule::QueryInt(I, "PlannerID", 0);
            if (id > 0)
                if (const int32_t r = M.FProvider->LoadWorkers(M.FWorkerItemList, id))
                    return M.SendError(I, r, "");
            WriteWireList(I.ReplyStream, M.FWorkerItemList);
        };
        auto plannerWrite = [](int32_t (TMARQPlannerDBProvider::*Op)(TMARQPlanner&)) {
            return [Op](TModule& M, TInfo& I) {
                if (!ReadViewerRecord(M, I, M.FPlanner, "MARQPlanner")) return;
                M.SendError(I, (M.FProvider.get()->*Op)(M.FPlanner), "");
            };
        };
        m["UpdatePlannerProgress"] = plannerWrite(&TMARQPlannerDBProvider::UpdatePlannerProgress);
        m["PauseWizard"] = plannerWrite(&TMARQPlannerDBProvider::PauseWizard);
        m["ChangeWizardHost"] = plannerWrite(&TMARQPlannerDBProvider::ChangeWizardHost);
        auto workerWrite = [](int32_t (TMARQPlannerDBProvider::*Op)(TMARQWorkerItem&)) {
            return [Op](TModule& M, TInfo& I) {
                if (!ReadViewerRecord(M, I, M.FWorkerItem, "MARQWorkerItem")) return;
                M.SendError(I, (M.FProvider.get()->*Op)(M.FWorkerItem), "");
            };
        };
        m["UpdateWorkerLUT"] = workerWrite(&TMARQPlannerDBProvider::UpdateWorkerLUT);
        m["EnterAnswer"] = workerWrite(&TMARQPlannerDBProvider::EnterAnswer);
        auto deleteBy = [](const char* Param, int32_t (TMARQPlannerDBProvider::*Op)(int32_t)) {
            return [Param, Op](TModule& M, TInfo& I) {
                const int32_t id = TModule::QueryInt(I, Param, 0);
                M.SendError(I, id > 0 ? (M.FProvider.get()->*Op)(id) : 0, "");
            };
        };
        m["DeletePlanner"] = deleteBy("PlannerID", &TMARQPlannerDBProvider::DeletePlanner);
        m["DeleteWizard"] = deleteBy("PlannerID", &TMARQPlannerDBProvider::DeleteWizard);
        m["DelteWorker"] = deleteBy("WorkerID", &TMARQPlannerDBProvider::DeleteWorker);
        m["AddWorker"] = [](TModule& M, TInfo& I) {
            if (!ReadViewerRecord(M, I, M.FWorkerItem, "MARQWorkerItem")) return;
            std::vector<int32_t> ids;
            const std::string text = Q(I, "optPlannerItemIDList");
            size_t start = 0;
            while (start < text.size()) {
                size_t end = text.find('\n', start);
                if (end == std::string::npos) end = text.size();
                std::string line = text.substr(start, end - start);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                start = end + 1;
                int32_t v = -1;
                if (!TryDecimalToInt(line, v)) v = -1;
                if (v < 1) return M.SendError(I, errIncorrectID, "Incorrect PlannerItemID");
                ids.push_back(v);
            }
            const int32_t planner = TModule::QueryInt(I, "PlannerID", 0);
            if (planner <= 0) return M.SendError(I, errIncorrectID, "Incorrect PlannerID");
            if (const int32_t r = M.FProvider->HostAddWorker(M.FWorkerItem, planner, ids))
                return M.SendError(I, r, "");
            Answer(M, I, "MARQWorkerItem.ID",
                   [&](TStream* S) { WriteWireInt32(S, M.FWorkerItem.ID); });
        };
        m["AddWizard"] = [](TModule& M, TInfo& I) {
            TMultiOptions wizard;
            try {
                wizard.LoadFromStream(*TModule::Body(I));
            } catch (const std::exception&) {
                return M.SendError(I, errLoadFromStream, "Cannot load wizard data");
            }
            const int32_t r = M.FProvider->AddWizard(wizard, M.FPlannerList, M.FPlanner,
                                                     M.FPlannerData, M.FPlannerItem);
            M.SendError(I, r, "");
        };
    }
};

TMARQPlannerDBHTTPServer::TMARQPlannerDBHTTPServer()
    : FProvider(std::make_unique<TMARQPlannerDBDirect>()) {}

TMARQPlannerDBHTTPServer::~TMARQPlannerDBHTTPServer() = default;

void TMARQPlannerDBHTTPServer::SetOptions(const std::string& Text) {
    FProvider->SetOptions(Text);
}

int32_t TMARQPlannerDBHTTPServer::ProcessRequest(const std::string& UIN, THTTPBackendInfo& Info,
                                                 TModuleACL* ModuleACL) {
    // Nothing of an earlier request reaches this one's error block.
    FProvider->LastError.clear();
    FProvider->LastAction.clear();
    return RunRequest(UIN, Info, ModuleACL);
}

void TMARQPlannerDBHTTPServer::ProviderTexts(std::string& LastError, std::string& LastErrorStack,
                                             std::string& LastAction) {
    LastError = FProvider->LastError;
    LastErrorStack = LastError.empty() ? std::string() : FProvider->LastErrorStack;
    LastAction = FProvider->LastAction;
}

bool TMARQPlannerDBHTTPServer::Dispatch(const std::string& Command, THTTPBackendInfo& Info) {
    const auto& table = TMARQPlannerCommands::Table();
    const auto it = table.find(Command);
    if (it == table.end()) return false;
    it->second(*this, Info);
    return true;
}

void RegisterPlannerModules() {
    RegisterExtServerModule<TMARQPlannerDBHTTPServer>();
    RegisterExtServerModule<TRecognizedCaptchasDBHTTPServer>();
    SetDefaultPermission("modMARQPlanner", "root|planner|440");
    SetDefaultPermission("modRecognizedCaptchasDB", "root|planner|440");
}
