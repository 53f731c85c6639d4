/*
 * Runs the check templates of a rule tree against a product profile on a worker thread and hands
 * the issues found to the owner's callbacks. Start stores the field list, moves the state from
 * idle to running and sets FWake; Execute wakes and calls RunOnce, which runs the general check,
 * then each enabled field and its alternatives through RunTemplate. Printed output becomes rows in
 * FIssues, which DeliverIssues passes on through Synchronize. Secret profile values are masked in
 * log lines, the main issue texts and the dump, and this needs the profile to be still filled.
 * FCancelled ends the run between fields, while FStopNow also stops the template being executed.
 */
#include "desktop/engine/unitCheckPADThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/unitExceptions.h"
#include "base/unitStrUtils.h"
#include "base/unitXMLOptions.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitTextSpinningRoutines.h"
#include "desktop/engine/unitPADIssue.h"
#include "desktop/engine/unitScriptWebRoutines.h"
#include "desktop/engine/unitTmlScriptAPI.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Names fold by ASCII letters, never by the locale (Turkish keeps "I" from
// "i").
std::string Lower(const std::string& s) {
    return LowerCase(s);
}

bool ContainsNoCase(const std::string& Text, const std::string& Part) {
    return Lower(Text).find(Lower(Part)) != std::string::npos;
}

// The English name of the user's language, from the locale settings the
// program was started with; English when none is set.
std::string LocaleLanguageName() {
    static const struct {
        const char* Code;
        const char* Name;
    } kNames[] = {
        {"en", "English"},    {"ru", "Russian"},   {"de", "German"},     {"fr", "French"},
        {"es", "Spanish"},    {"it", "Italian"},   {"pt", "Portuguese"}, {"nl", "Dutch"},
        {"pl", "Polish"},     {"uk", "Ukrainian"}, {"cs", "Czech"},      {"sv", "Swedish"},
        {"fi", "Finnish"},    {"da", "Danish"},    {"no", "Norwegian"},  {"nb", "Norwegian"},
        {"ja", "Japanese"},   {"zh", "Chinese"},   {"ko", "Korean"},     {"tr", "Turkish"},
        {"hu", "Hungarian"},  {"el", "Greek"},     {"he", "Hebrew"},     {"ar", "Arabic"},
        {"lt", "Lithuanian"}, {"vi", "Vietnamese"}};
    std::string loc;
    // The first variable that is set and not empty decides, in the POSIX order of precedence.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(var); v && *v) {
            loc = v;
            break;
        }
    }
    // Two letters are enough for the table: "de_DE.UTF-8" gives "de" and so German, while "C"
    // matches no entry and falls through to English.
    const std::string code = Lower(loc.substr(0, 2));
    for (const auto& n : kNames)
        if (code == n.Code) return n.Name;
    return "English";
}

// Rules that read the node "name" relative to a field's node.
TDataListItem* FieldScriptNode(TDataList* Rules, const std::string& Field,
                               const std::string& Name) {
    if (!Rules) return nullptr;
    return Rules->FindByPath("~PADFields~" + Field + "~Script~" + Name, "~");
}

}  // namespace

void InitCheckPADEngine() {
    // The registrations and hooks are process-wide, so they are made once, however many check
    // threads are created.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterTmlScriptAPI();
        // Rules measure and strip spun texts the way the core spins them.
        SetSpinTextHooks([](const std::string& Text) { return SpinTextMaxLength(Text); },
                         [](const std::string& Text) { return StripSpinSyntax(Text); });
        // The XML reader that scripts use reports through the core's error box.
        SetXMLErrorDialog([](const std::string& Message) { UIShowError(Message, "Close"); });
    });
}

// The thread is created suspended and started by the last line of the body, because Execute uses
// members that are still being built here. That call is qualified since this class has its own
// Start, which begins a run and not the thread.
TCheckPADThread::TCheckPADThread()
    : TThread(true),
      FUIN(GenerateDateRandomID()),
      FDump(std::make_unique<TStringList>()),
      FRules(std::make_unique<TDataList>()),
      FProfile(std::make_unique<TOptionsList>()),
      FIssues(std::make_unique<TMultiOptions>()),
      FFields(std::make_unique<TStringList>()),
      FExtraVars(std::make_unique<TOptionsList>()),
      FAlternatives(std::make_unique<TMultiOptions>()) {
    // The processor takes the extensions registered when it is made.
    InitCheckPADEngine();
    FProcessor = std::make_unique<TTmlProcessor>(65536, 32768);
    Language = LocaleLanguageName().substr(0, 39);
    FProcessor->Separator = "~";
    FProcessor->OnLog = [this](const std::u16string& Str, int32_t Kind, bool NewLine) {
        SyncLog(Str, Kind, NewLine);
    };
    // Enciphered profile fields ("=*" in the name space) are secrets.
    std::set<std::string> secrets;
    // Without a name space the set stays empty and nothing is masked until SetSecretFields is
    // called.
    if (NameSpace) {
        for (int s = 0; s < NameSpace->Count(); ++s) {
            TOptionsList* sec = NameSpace->Items(s);
            for (int i = 0; sec && i < sec->Count(); ++i)
                if (sec->ValueFromIndex(i) == "*") secrets.insert(Lower(sec->Names(i)));
        }
    }
    FSecretFields = std::move(secrets);
    DumpFolder = GetDataPath(261);
    TThread::Start();
}

// Terminate has to come before SetEvent: a worker woken earlier would find itself not terminated
// and go back to waiting, and WaitFor would hang. Cancel cuts a current run short, and WaitFor
// keeps the members alive until the worker has left them.
TCheckPADThread::~TCheckPADThread() {
    Terminate();
    Cancel();
    FWake.SetEvent();
    WaitFor();
}

// Replaces the names collected by the constructor. They are stored in lower case because
// MaskSecrets looks them up that way. The worker reads the set without a lock, so change it
// between runs.
void TCheckPADThread::SetSecretFields(const std::set<std::string>& Fields) {
    FSecretFields.clear();
    for (const auto& f : Fields) FSecretFields.insert(Lower(f));
}

// Copies the tree, so the caller keeps its own. RunOnce also calls this with the tree that
// OnPrepare has edited.
void TCheckPADThread::SetCheckTemplate(const TDataList* Tree) {
    FRules->Assign(Tree);
    if (!CaptionList) return;
    // Walks below each top-level "PADFields" node; a node counts when its
    // name holds "Caption" and its path passes a "ProfileEditor" node.
    std::function<void(TDataList*, const std::string&)> walk = [&](TDataList* List,
                                                                   const std::string& Path) {
        for (int i = 0; i < List->Count(); ++i) {
            TDataListItem* it = List->GetItem(i);
            if (ContainsNoCase(it->Name, "Caption") && ContainsNoCase(Path, "ProfileEditor~")) {
                const std::string key = Path + it->Name;
                // The first caption found for a path stays, also when a later template brings
                // another. Keys have no leading separator, as in
                // "PADFields~Program_Name~ProfileEditor~Caption".
                if (CaptionList->IndexOfName(key) < 0)
                    CaptionList->SetItems(key, it->GetAsString());
            }
            if (it->Children) walk(it->Children.get(), Path + it->Name + "~");
        }
    };
    for (int i = 0; i < FRules->Count(); ++i) {
        TDataListItem* top = FRules->GetItem(i);
        if (ContainsNoCase(top->Name, "PADFields") && top->Children)
            walk(top->Children.get(), top->Name + "~");
    }
}

// Returns 0 when the run was started, 1 when the thread is busy or has ended, and -1 when copying
// the list failed. A nil or empty list means all fields of the rule tree.
int32_t TCheckPADThread::Start(const TStringList* Fields) {
    int expected = stIdle;
    // Checked before FFields is touched, since the worker reads that list during a run.
    if (FState.load() != stIdle) return 1;
    try {
        FFields->Clear();
        if (Fields) FFields->AddStrings(*Fields);
    } catch (...) {
        return -1;
    }
    // Claims the thread before waking it: Execute ignores a wake-up while the state is not
    // stRunning.
    if (!FState.compare_exchange_strong(expected, stRunning)) return 1;
    FWake.SetEvent();
    return 0;
}

void TCheckPADThread::Cancel() {
    FCancelled.store(true);
    // Set before the lock is taken. RunTemplate publishes its control and then tests this flag
    // under the same lock, so either the control is found below or the new run sees the flag; a
    // cancel cannot fall between the two.
    FStopNow.store(true);
    std::lock_guard<std::mutex> g(FControlLock);
    if (FControl) FControl->Cancel();
}

// These values outlive a run: RunOnce copies them into the profile each time, and the profile is
// emptied at the end.
void TCheckPADThread::SetVariable(const std::string& Name, const std::string& Value) {
    FExtraVars->SetItems(Name, Value);
}

void TCheckPADThread::SetVariable(const std::string& Name, bool Value) {
    FExtraVars->SetItems(Name, Value ? "TRUE" : "FALSE");
}

// The variables are cleared right after OnDone returns, so that handler is the last place to read
// a run's results from them.
TOptionsList* TCheckPADThread::GetVariables() {
    return FProcessor->Vars();
}

std::string TCheckPADThread::DumpFileName() const {
    std::string folder = DumpFolder;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder + "checkpad.dump";
}

// Takes the secret values from the current profile, so it masks nothing once the profile has been
// cleared.
std::string TCheckPADThread::MaskSecrets(const std::string& Text) const {
    if (FSecretFields.empty() || Text.empty()) return Text;
    std::string out = Text;
    for (int i = 0; i < FProfile->Count(); ++i) {
        if (FSecretFields.count(Lower(FProfile->Names(i))) == 0) continue;
        const std::string value = FProfile->Items(FProfile->Names(i));
        // An empty value would match at each position of the text.
        if (value.empty()) continue;
        // The search goes on behind the three stars just written, so a secret that is itself "*"
        // cannot match its own mask again and loop forever. With the secret "ab", "xabyab" becomes
        // "x***yab" and then "x***y***".
        for (size_t p = out.find(value); p != std::string::npos; p = out.find(value, p + 3))
            out.replace(p, value.size(), "***");
    }
    return out;
}

// Callers pass lambdas that capture locals by reference, which works because Synchronize returns
// only after the call has run. An exception from Synchronize itself is dropped as well.
void TCheckPADThread::SyncCall(const std::function<void()>& Call) {
    try {
        Synchronize([&] {
            try {
                Call();
            } catch (...) {
                // A handler's exception must not end the run.
            }
        });
    } catch (...) {}
}

void TCheckPADThread::SyncLog(const std::u16string& Str, int32_t Kind, bool NewLine) {
    if (!OnLog) return;
    std::u16string masked = Str;
    // Profile values are UTF-8 bytes, so the text is converted for the comparison and back;
    // without secret fields both conversions are saved.
    if (!FSecretFields.empty())
        masked = MultiByteToWide(MaskSecrets(WideToMultiByte(Str, CP_UTF8)), CP_UTF8);
    SyncCall([&] { OnLog(masked, Kind, NewLine); });
}

void TCheckPADThread::SyncProgress(int32_t Position, int32_t Max) {
    if (!OnProgress) return;
    SyncCall([&] { OnProgress(this, Position, Max); });
}

// Handlers get the thread's own list, which is cleared before the next template runs, so they must
// copy what they want to keep. With no rows the handler is not called.
void TCheckPADThread::DeliverIssues() {
    if (FIssues->Count() == 0 || !OnIssues) return;
    if (!FSecretFields.empty()) {
        for (int r = 0; r < FIssues->Count(); ++r) {
            TOptionsList* row = FIssues->Items(r);
            for (const char* key : {optDescription, optHint, optHTML, optOptions})
                if (std::string v = row->Items(key); !v.empty()) row->SetItems(key, MaskSecrets(v));
        }
    }
    SyncCall([&] { OnIssues(this, FIssues.get()); });
}

// Appends to FIssues, so the caller clears the list first, and it must read before the next
// RunTemplate empties the output.
void TCheckPADThread::ReadIssueRows() {
    // Each printed section is its own row, even when two rows share a header.
    for (auto& row : SplitIssueRows(FProcessor->GetOutput())) {
        TOptionsList* dest = FIssues->AddItem();
        dest->Assign(*row);
    }
}

// Masks before storing, because the profile with the secret values is already empty when the owner
// could look at the dump.
void TCheckPADThread::KeepDump() {
    if (FProcessor->Vars()->Items("intDumpMessages") != "TRUE") return;
    const std::string out = FProcessor->GetOutput();
    if (Trim(out).empty()) return;
    FDump->Add(MaskSecrets(out));
}

void TCheckPADThread::CheckCancelVariable() {
    // A template's own request ends the run before the next field and lets
    // the current field's alternatives finish.
    if (FProcessor->Vars()->Items("intIsCancelled") == "TRUE") FCancelled.store(true);
}

// Runs one template with a fresh control, so that a cancel meant for an earlier run cannot stop
// this one. On an engine failure it logs the error and delivers a single issue row itself, under
// FailureField; the caller only has to stop.
bool TCheckPADThread::RunTemplate(const std::string& Path, const std::string& FailureField) {
    auto control = std::make_shared<TTmlRunControl>();
    {
        std::lock_guard<std::mutex> g(FControlLock);
        FControl = control;
        if (FStopNow.load()) control->Cancel();
    }
    FProcessor->RunControl = control;
    // The rows read afterwards must come from this template alone.
    FProcessor->Output()->Clear();
    try {
        FProcessor->Execute(Path, FProfile.get(), true);
        FLastRunFailed = false;
        return true;
    } catch (const std::exception& e) {
        // Also set for a run the user stopped, which keeps FCompleted false.
        FLastRunFailed = true;
        // A run the user stopped is not an engine failure.
        if (FStopNow.load()) return false;
        const std::string msg = MaskSecrets(e.what());
        if (OnLog) {
            SyncLog(MultiByteToWide(msg, CP_UTF8), 1, true);
            SyncLog(MultiByteToWide(Format("%s [%s]", {msg, GetCallStack()}), CP_UTF8), 3, true);
        }
        FIssues->Clear();
        TOptionsList* row = FIssues->AddItem();
        row->SetItems(optIssueKind, "2");
        row->SetItems(optDescription, CheckPADEngineFailureText);
        row->SetItems(optFieldName, FailureField);
        DeliverIssues();
        return false;
    }
}

void TCheckPADThread::WriteDump() {
    // Only the owner may read it: rows can quote profile values. A link
    // planted at its name is replaced, not followed; a failed write leaves
    // the previous dump whole.
    const std::string name = DumpFileName();
    std::error_code ec;
    // The error code is ignored here; if the folder is missing after all, the save below fails and
    // the run goes on.
    std::filesystem::create_directories(std::filesystem::path(name).parent_path(), ec);
    try {
        SaveFileAtomically(name, FDump->Text(), 0600, false);
    } catch (const Exception&) {
        // The dump is a help for the rule author; the run's result stands.
    }
}

// One complete run on the worker thread. The profile is filled before the first template, and
// profile, output and variables are emptied at the end so that nothing carries over into the next
// run.
void TCheckPADThread::RunOnce() {
    FCancelled.store(false);
    FStopNow.store(false);
    FCompleted.store(false);
    FLastRunFailed = false;
    try {
        if (OnPrepare) {
            // The handler edits a copy, which SetCheckTemplate then takes over, while the profile
            // and the field list are changed in place. This comes before SetTemplate, so the
            // processor sees the edited rules.
            auto copy = std::make_unique<TDataList>();
            copy->Assign(FRules.get());
            SyncCall([&] { OnPrepare(this, copy.get(), FProfile.get(), FFields.get()); });
            SetCheckTemplate(copy.get());
        }
        FDump->Clear();
        FProcessor->SetTemplate(FRules.get());
        // No fields chosen: take each child of "PADFields" in tree order. If reading them fails,
        // the error is logged and the general check still runs.
        if (FFields->Count() == 0) {
            try {
                TDataListItem* fields = FRules->FindByPath("~PADFields", "~");
                for (int i = 0; fields && fields->Children && i < fields->Children->Count(); ++i)
                    FFields->Add(fields->Children->GetItem(i)->Name);
            } catch (const std::exception& e) {
                WriteExceptionLog(Format("%s [%s]", {std::string(e.what()), GetCallStack()}));
            }
        }
        FProfile->SetItems("intUIN", FUIN);
        FProfile->SetItems("intLanguage", Language);
        FProfile->SetItems("intLocale", Language);
        // Written last, so a variable set by the owner wins over intUIN, intLanguage and intLocale
        // as well as over what OnPrepare stored.
        for (int i = 0; i < FExtraVars->Count(); ++i)
            FProfile->SetItems(FExtraVars->Names(i), FExtraVars->Items(FExtraVars->Names(i)));
        FIssues->Clear();
        FProcessor->Alternatives = FAlternatives.get();

        // The general check counts as one step. With three fields the total is 4: the check
        // reports 1 and the fields report 2, 3 and 4. A disabled field reports nothing, so the
        // position jumps over it.
        const int32_t total = FFields->Count() + 1;
        // When the general check fails, no field is checked.
        if (RunTemplate("~PADCheck", "~PADCheck")) {
            ReadIssueRows();
            KeepDump();
            DeliverIssues();
            SyncProgress(1, total);
            CheckCancelVariable();
            for (int i = 0; i < FFields->Count(); ++i) {
                const std::string f = FFields->Strings(i);
                FProfile->SetItems("intAlternativeProcessing", "FALSE");
                if (FCancelled.load()) break;
                // A field without this node counts as enabled.
                if (TDataListItem* en = FieldScriptNode(FRules.get(), f, "isPADCheckEnabled");
                    en && !en->GetAsBooleanDef(true))
                    continue;
                FIssues->Clear();
                // A failed field template ends the loop, and the remaining fields are not checked.
                if (!RunTemplate("~PADFields~" + f, "~PADFields~" + f)) break;
                ReadIssueRows();
                KeepDump();
                DeliverIssues();
                SyncProgress(i + 2, total);
                CheckCancelVariable();

                TDataListItem* skip =
                    FieldScriptNode(FRules.get(), f, "SkipAlternativesProcessing");
                TOptionsList* alts = FAlternatives->GetItemByID(f);
                if ((!skip || !skip->GetAsBooleanDef(false)) && alts && alts->Count() > 0) {
                    FProfile->SetItems("intAlternativeProcessing", "TRUE");
                    for (int j = 0; j < alts->Count(); ++j) {
                        FIssues->Clear();
                        const std::string own = FProfile->Items(f);
                        const std::string line = alts->Names(j);
                        // The name may carry more text after a "|": "ALT_Program_Name_1|x" gives
                        // "ALT_Program_Name_1". Without a "|" the whole name is used, since substr
                        // then runs to the end. The value is still looked up by the full name.
                        const std::string altName = line.substr(0, line.find('|'));
                        FProfile->SetItems("intCurrentAltFieldName", altName);
                        // The alternative takes the place of the field's own value, so the same
                        // template checks it unchanged.
                        FProfile->SetItems(f, alts->Items(line));
                        const bool ok = RunTemplate("~PADFields~" + f, altName);
                        if (ok) {
                            ReadIssueRows();
                            for (int r = 0; r < FIssues->Count(); ++r) {
                                TOptionsList* row = FIssues->Items(r);
                                // Rows about the field are moved to the alternative, so the user
                                // sees which text is meant; rows naming another field keep their
                                // name.
                                if (row->Items(optFieldName) == f)
                                    row->SetItems(optFieldName, altName);
                            }
                            KeepDump();
                            DeliverIssues();
                        }
                        // Restored before the failure test below, because templates of later
                        // fields may read this field.
                        FProfile->SetItems(f, own);
                        FProfile->SetItems("intCurrentAltFieldName", "");
                        // Leaves only the loop over the alternatives; the next field is still
                        // tried unless the run was cancelled.
                        if (!ok) break;
                        CheckCancelVariable();
                    }
                }
                std::this_thread::yield();
            }
        }
        // Has to precede the clearing of the profile and the variables below, as either may hold
        // the switch. A cancelled run also writes what it has collected.
        if (FProcessor->Vars()->Items("intDumpMessages") == "TRUE" ||
            FProfile->Items("intDumpMessages") == "TRUE")
            WriteDump();
        FCompleted.store(!FLastRunFailed && !FCancelled.load());
    } catch (const std::exception& e) {
        WriteExceptionLog(Format("%s [%s]", {std::string(e.what()), GetCallStack()}));
    }
    FProfile->Clear();
    FProcessor->Output()->Clear();
    {
        // Under the lock because Cancel may be using the control from another thread.
        std::lock_guard<std::mutex> g(FControlLock);
        FControl.reset();
    }
    // Idle before OnDone, so that the owner can start the next run from it.
    FState.store(stIdle);
    if (OnDone) SyncCall([&] { OnDone(this); });
    // Cleared after OnDone so that the handler can still read them. A run started from OnDone is
    // not harmed, since this same thread begins it only after returning to Execute.
    FProcessor->Vars()->Clear();
}

void TCheckPADThread::Execute() {
    for (;;) {
        FWake.WaitFor(UINT32_MAX);
        if (Terminated()) break;
        // Not each wake-up means a run, so the state decides.
        if (FState.load() != stRunning) continue;
        RunOnce();
        if (Terminated()) break;
    }
    // From here on Start returns 1, as the state does not become idle again.
    FState.store(stEnded);
}
