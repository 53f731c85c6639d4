/*
 * Carries out the facade's database operations by sending commands to the intermediate server
 * through one TCommandClient. A request is built as a TMultiOptions with a General section that
 * names the command, and the same object holds the answer after SendCommandToServer returns.
 * LoadProfile replaces a record with the server's sections, while SaveProfile sends only the
 * differences from the last received state and merges what others changed. The simpler commands
 * share ExecuteItemCommand, and the index load fills the global ProductList and CompanyList.
 * Revision and time stamp travel with each record from load to save, so a save depends on the
 * values the previous exchange left there.
 */
#include "desktop/core/unitQXDBClassISClient.h"

#include "base/unitExceptions.h"
#include "base/unitHTTP.h"
#include "common/unitCommandProtocol.h"
#include "common/unitQXDBClassDirect.h"
#include "common/unitSharedRoutines.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"
#include "platform/rtl/SysUtils.h"

// While it is empty, commands are sent without any timing; once set, it receives one line of text
// for each command.
std::function<void(const std::string&)> StatisticsHook;

namespace {

// Gives an empty string while MainOptions does not exist, so the constructor can run before the
// settings are loaded.
std::string Option(const char* Name) {
    return MainOptions ? MainOptions->Items(Name) : std::string();
}

// An integer of an answer; -1 for an absent value or one that is no number.
int32_t AnswerInt(TOptionsList& Section, const char* Name) {
    return StrToIntDef(Section.Items(Name), -1);
}

void Log(const std::string& Text) {
    WriteExceptionLog(Text);
}

// The wait before a busy server is sent a command again, shown as the
// program shows its long waits: the reason, a bar and Cancel.
bool WaitForBusyServer(int64_t WaitMs, const std::string& Reason, int32_t Send) {
    // With nothing to wait for, the command may be sent again at once and no progress display is
    // opened.
    if (WaitMs <= 0) return true;
    // Seconds are rounded up, so 1500 ms is shown as 2 s, and Send counts from 0, so the first
    // wait shows 1.
    UIBeginProgress("The database server is busy (" + Reason + "): sending again in " +
                    std::to_string((WaitMs + 999) / 1000) + " s (" + std::to_string(Send + 1) +
                    " of " + std::to_string(QXDB_BUSY_SENDS) + ")");
    bool goOn = true;
    const uint64_t start = GetTickCount64();
    for (;;) {
        // The elapsed time is capped at WaitMs, so the bar ends exactly full and the loop stops on
        // done reaching WaitMs.
        const int64_t done = std::min<int64_t>(int64_t(GetTickCount64() - start), WaitMs);
        goOn = UIProgress(done, WaitMs);
        if (!goOn || done >= WaitMs) break;
        // Short steps keep Cancel responsive, and the last one is cut to what is left: 250 ms is
        // slept as roughly 100, 100 and 50.
        Sleep(uint32_t(std::min<int64_t>(100, WaitMs - done)));
    }
    UIEndProgress();
    return goOn;
}

}  // namespace

// Compares the spelling only, ignoring case and outer spaces. No name is resolved, so a machine
// reached by its own network name counts as remote.
bool IsLoopbackHost(const std::string& Host) {
    const std::string h = LowerCase(Trim(Host));
    return h == "localhost" || h == "::1" || h == "[::1]" || h.rfind("127.", 0) == 0;
}

bool ChooseServerAddress(TOptionsList& Options, const std::string& InfoPort) {
    const std::string port = Trim(Options.Items("QXRemoteIntermediateServerPort"));
    if (!port.empty()) {
        if (Trim(Options.Items("QXRemoteIntermediateServerHost")).empty())
            Options.SetItems("QXRemoteIntermediateServerHost", "127.0.0.1");
        return false;
    }
    const std::string info = Trim(InfoPort);
    const bool onInfo = !info.empty() && info != "-1";
    Options.SetItems("QXRemoteIntermediateServerHost", "127.0.0.1");
    Options.SetItems("QXRemoteIntermediateServerPort", onInfo ? info : DefaultServerPort);
    return onInfo;
}

TQXDBClassISClient::TQXDBClassISClient() {
    // Off while the settings are read, so an incomplete address is only logged and does not open a
    // dialog during construction; it is switched on as the last step.
    ShowErrors = false;
    CompressionOn = true;
    std::string host, port;
    // If the address is incomplete, Host and Port stay empty and the client is still built, so the
    // object exists in either case.
    if (GetConnectionInfo(host, port)) {
        Host = Trim(host);
        Port = Trim(port);
    }
    Login = Option("QXRemoteIntermediateServerLogin");
    Password = Option("QXRemoteIntermediateServerPassword");
    // Login and password fall back to the older setting names one by one, each only when its own
    // newer setting is empty.
    if (Login.empty()) Login = Option("ExtServerUser");
    if (Password.empty()) Password = Option("ExtServerPass");
    CompressionType = Option(QXDB_COMPRESSION_SETTING);
    if (Trim(Login).empty()) {
        // The built-in guest account; the server accepts it from loopback only.
        Login = "commonguest";
        Password.clear();
        Log("[Sync] (C) Default user login info used");
    }
    // Leaves a log entry only; the connection is set up the same way for a remote host.
    if (!Host.empty() && !IsLoopbackHost(Host))
        Log("[Sync] (C) Warning: the database server " + Host +
            " is reached over plain HTTP; logins and profiles cross the network unencrypted");

    // Filled only now, after the fallbacks and the guest login above have settled the final
    // values.
    TCommandClientSettings settings;
    settings.Host = Host;
    settings.Port = Port;
    settings.Login = Login;
    settings.Password = Password;
    settings.CompressionType = CompressionType;
    settings.CompressionOn = CompressionOn;
    settings.BusySends = QXDB_BUSY_SENDS;
    // The error callback captures this, so the client object must stay at its address for as long
    // as the connection may call back.
    FConnection = std::make_unique<TCommandClient>(
        settings, [](const std::string& line) { Log(line); },
        [this](const std::string& text) { ShowError(text); }, WaitForBusyServer);
    ShowErrors = true;
}

TQXDBClassISClient::~TQXDBClassISClient() = default;

// The text reaches the log in every case; ShowErrors decides only about the dialog.
void TQXDBClassISClient::ShowError(const std::string& Text) {
    Log("[Sync] [].ShowError: " + Text);
    if (ShowErrors) UIShowError(Text, "Close");
}

// Host and port fall back separately, so one may come from the newer setting and the other from
// the older one. Both outputs are filled even when the answer is false, which lets the error text
// show what was found.
bool TQXDBClassISClient::GetConnectionInfo(std::string& AHost, std::string& APort) {
    AHost = Option("QXRemoteIntermediateServerHost");
    APort = Option("QXRemoteIntermediateServerPort");
    if (AHost.empty()) AHost = Option("ExtServerHost");
    if (APort.empty()) APort = Option("ExtServerPort");
    if (!Trim(AHost).empty() && !Trim(APort).empty()) return true;
    ShowError("Invalid Velocast Database Connection Info.\r\nHost: " + AHost +
              "\r\nPort: " + APort);
    return false;
}

// Options is both request and answer. With no hook installed this is a plain forward; otherwise
// the exchange is timed and reported, and the result is the connection's own either way.
int32_t TQXDBClassISClient::SendCommandToServer(TMultiOptions& Options) {
    if (!StatisticsHook) return FConnection->SendCommandToServer(Options);
    TOptionsList* general = Options.GetItemByID(SECTION_GENERAL);
    // The command number has to be read before sending, because the answer takes the place of the
    // request in Options.
    const int32_t command = general ? StrToIntDef(general->Items(KEY_COMMAND), -1) : -1;
    const uint64_t start = GetTickCount64();
    const int32_t result = FConnection->SendCommandToServer(Options);
    THTTPClient& http = FConnection->HTTPClient();
    const int64_t total = int64_t(GetTickCount64() - start);
    // Finds a response header by its name, colon included and case ignored, and gives its number.
    // A missing header or a value that is no number counts as 0.
    auto header = [&](const std::string& name) -> int64_t {
        for (int i = 0; i < http.Headers().Count(); ++i) {
            const std::string& line = http.Headers().Get(i);
            if (line.size() > name.size() && SameText(line.substr(0, name.size()), name))
                return StrToIntDef(Trim(line.substr(name.size())), 0);
        }
        return 0;
    };
    const int64_t recv = header("X-Receive-Time:");
    const int64_t backend = header("X-Backend-Time:");
    // The total is split into receive time, backend time and the rest: 120 ms with headers of 30
    // and 50 is reported as "[120=30+50+40]".
    StatisticsHook(GetProtocolCommandName(command) + " [" + std::to_string(total) + "=" +
                   std::to_string(recv) + "+" + std::to_string(backend) + "+" +
                   std::to_string(total - recv - backend) + "] [" +
                   std::to_string(http.Document()->Size() / 1024) +
                   "Kb] ResultCode=" + std::to_string(http.ResultCode()));
    return result;
}

// ---- Loads ---------------------------------------------------------------------

namespace {

// Takes a load's or save's answer into Record: the merged sections (nullptr
// when they are the ones it last received) and the new revision and stamp.
void TakeAnswer(TProfileRecord& Record, TMultiOptions* Merged, int32_t Revision, int32_t Stamp) {
    if (Merged) Record.LoadFromMO(*Merged);
    // Set after the sections: if LoadFromMO throws, the record keeps its old revision and stamp
    // and does not claim a state it has not taken in.
    Record.MainRecordRevision = Revision;
    Record.SectionsTimeStamp = Stamp;
}

}  // namespace

int32_t TQXDBClassISClient::LoadProfile(int32_t Command, const std::string& CompanyUIN,
                                        const std::string& ProductUIN, const char* DataSection,
                                        const char* What, TProfileRecord& Record) {
    // Every check on the answer comes before TakeAnswer, so a refused command or an incomplete
    // answer leaves Record as it was. All failures return -1; the server's own code appears only
    // in the log.
    const std::string what = What;
    try {
        TMultiOptions mo;
        TOptionsList* general = mo.AddItem2(SECTION_GENERAL);
        general->SetInts(KEY_COMMAND, Command);
        general->SetItems(KEY_COMPANY_UIN, CompanyUIN);
        if (Command == cmdLoadProduct) general->SetItems(KEY_PRODUCT_UIN, ProductUIN);
        const int32_t r = SendCommandToServer(mo);
        if (r != 0) {
            Log("[Sync] (C) Server command (" + what + ") result error: " + std::to_string(r));
            return -1;
        }
        // Looked up again because mo now holds the answer; the pointer from the request must not
        // be used after the send.
        general = mo.GetItemByID(SECTION_GENERAL);
        if (!general) return -1;
        const int32_t revision = AnswerInt(*general, KEY_MAIN_RECORD_REVISION);
        const int32_t stamp = AnswerInt(*general, KEY_SECTIONS_TIME_STAMP);
        // AnswerInt turns a missing or unreadable value into -1, so this one test covers absent
        // and negative values. Without both numbers a later save could not tell the server which
        // state it started from.
        if (revision < 0 || stamp < 0) {
            Log("[Sync] (C) Invalid revision/time stamp (" + what +
                "): " + std::to_string(revision) + "/" + std::to_string(stamp));
            return -1;
        }
        TOptionsList* data = mo.GetItemByID(DataSection);
        if (!data) {
            Log("[Sync] (C) Empty result section (" + what + ")");
            return -1;
        }
        // A copy, not a reference: the text lives inside mo, which is cleared below and then
        // filled from that very text.
        const std::string text = data->Items(KEY_DATA);
        if (text.empty()) {
            Log("[Sync] (C) Empty result data (" + what + ")");
            return -1;
        }
        mo.Clear();
        LoadMOFromString(text, mo);
        TakeAnswer(Record, &mo, revision, stamp);
        return 0;
    } catch (const std::exception& e) {
        LogException(e);
        ShowError(e.what());
        return -1;
    }
}

int32_t TQXDBClassISClient::LoadProductFromDB(const std::string& CompanyUIN,
                                              const std::string& ProductUIN, TProduct& Product) {
    return LoadProfile(cmdLoadProduct, CompanyUIN, ProductUIN, SECTION_PRODUCT_DATA,
                       "LoadProductFromDB", Product);
}

int32_t TQXDBClassISClient::LoadCompanyFromDB(const std::string& CompanyUIN, TCompany& Company) {
    return LoadProfile(cmdLoadCompany, CompanyUIN, std::string(), SECTION_COMPANY_DATA,
                       "LoadCompanyFromDB", Company);
}

// ---- Saves ---------------------------------------------------------------------

int32_t TQXDBClassISClient::SaveProfile(int32_t Command, const std::string& CompanyUIN,
                                        const std::string& ProductUIN, const std::string& P,
                                        TProfileRecord& Record, bool& Changed) {
    // Saves by merging in both directions: the local changes since the last exchange go to the
    // server, and the changes that come back are applied to the copy. Record is written only at
    // the end, by TakeAnswer. Changed starts as false and is set only on success, so a failed save
    // never reports a change.
    Changed = false;
    TMultiOptions& LastReceived = Record.LastReceived;
    try {
        // The merge works on this copy: a failed save leaves the profile as it was.
        TMultiOptions current;
        Record.SaveToMO(current);
        TSyncCommandList myCommands;
        TSyncSectionList mySections;
        // Compares the profile with the state last received, which yields just the local edits. An
        // empty difference is still sent, since the answer may bring other users' changes.
        if (!BuildMODifference(&current, &LastReceived, myCommands, mySections)) {
            Log("[Sync] " + P + "Negative BuildMODifference result!");
            return -1;
        }
        TMultiOptions mo;
        TOptionsList* general = mo.AddItem2(SECTION_GENERAL);
        general->SetInts(KEY_COMMAND, Command);
        general->SetItems(KEY_COMPANY_UIN, CompanyUIN);
        if (Command == cmdSyncAndSaveProduct) general->SetItems(KEY_PRODUCT_UIN, ProductUIN);
        // These tell the server which state the local edits are based on.
        general->SetInts(KEY_MAIN_RECORD_REVISION, Record.MainRecordRevision);
        general->SetInts(KEY_SECTIONS_TIME_STAMP, Record.SectionsTimeStamp);
        if (!SyncListSaveToMO(myCommands, mySections, &mo)) {
            Log("[Sync] " + P + "Negative SyncListSaveToMO result!");
            return -1;
        }
        const int32_t r = SendCommandToServer(mo);
        if (r != 0) {
            Log("[Sync] " + P + "Server command result error: " + std::to_string(r));
            return -1;
        }
        // The request's section pointer is no longer valid for use after the send; the answer's
        // General section carries the flags and the new numbers.
        general = mo.GetItemByID(SECTION_GENERAL);
        if (!general) return -1;
        TSyncCommandList theirCommands;
        TSyncSectionList theirSections;
        if (!SyncListLoadFromMO(&mo, theirCommands, theirSections, false)) {
            Log("[Sync] " + P + "Negative SyncListLoadFromMO result!");
            return -1;
        }
        bool cleared = false;
        bool changed = false;
        // When the server asks for it, the non-site sections are emptied first, so that the
        // commands applied below build on cleared sections and not on old contents.
        if (general->Bool(KEY_CLEAR_MAIN_RECORD)) {
            if (!ClearNonSiteSections(current, cleared)) {
                Log("[Sync] " + P + "Negative ClearNonSiteSections result!");
                return -1;
            }
            changed = changed || cleared;
        }
        if (!myCommands.empty() || !theirCommands.empty()) {
            bool applied = false;
            // Gets both sets of commands, the list of own records to roll back, and the last
            // received state, and works on the copy. applied tells whether the copy was altered.
            if (!Process2MODifference(theirCommands, theirSections, myCommands, mySections,
                                      general->Items(KEY_ROLLBACK_SYNC_RECORDS), &current,
                                      &LastReceived, applied)) {
                Log("[Sync] " + P + "Negative Process2MODifference result!");
                return -1;
            }
            cleared = cleared || applied;
            changed = changed || applied;
            // From here on cleared means "reload Record from the copy". Own edits require that
            // even if nothing came back: with one local edit and applied false, the record is
            // reloaded but Changed stays false.
            if (!cleared) cleared = !myCommands.empty();
        }
        const int32_t revision = AnswerInt(*general, KEY_MAIN_RECORD_REVISION);
        const int32_t stamp = AnswerInt(*general, KEY_SECTIONS_TIME_STAMP);
        // Unless cleared, only the revision and the time stamp change.
        TakeAnswer(Record, cleared ? &current : nullptr, revision, stamp);
        // Tells the caller that the profile now differs from what it handed in, for example so
        // that a display can be refreshed.
        Changed = changed;
        return 0;
    } catch (const std::exception& e) {
        ShowError(e.what());
        return -1;
    }
}

int32_t TQXDBClassISClient::SaveProductToDB(TProduct& Product, bool& Changed) {
    Changed = false;
    const std::string company = Product.Items("Velocast/Company_UIN");
    const std::string product = Product.Items("Velocast/Product_UIN");
    // A blank UIN cannot name a record, so such a product is refused before anything is sent.
    if (Trim(company).empty() || Trim(product).empty()) return -1;
    return SaveProfile(cmdSyncAndSaveProduct, company, product, "", Product, Changed);
}

int32_t TQXDBClassISClient::SaveCompanyToDB(TCompany& Company, bool& Changed) {
    Changed = false;
    const std::string company = Company.Items("Velocast/Company_UIN");
    if (Trim(company).empty()) return -1;
    // The "(C) " argument only marks the log lines as belonging to a company; products pass an
    // empty prefix.
    return SaveProfile(cmdSyncAndSaveCompany, company, std::string(), "(C) ", Company, Changed);
}

bool TQXDBClassISClient::IsSiteSection(const std::string& Name) {
    // The leading :: is needed: without it the name would find this method itself and the call
    // would never end.
    return ::IsSiteSection(Name);
}

// Sections are emptied but stay in the list. Cleared becomes true only if a section that had
// entries was emptied, so sections that were already empty do not count as a change.
bool TQXDBClassISClient::ClearNonSiteSections(TMultiOptions& Options, bool& Cleared) {
    Cleared = false;
    try {
        for (int i = Options.Count() - 1; i >= 0; --i) {
            TOptionsList* section = Options.Items(i);
            if (section->Count() > 0 && !::IsSiteSection(section->UIN())) {
                section->Clear();
                Cleared = true;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

// ---- Item commands -------------------------------------------------------------

int32_t TQXDBClassISClient::ExecuteItemCommand(int32_t Command, const std::string& UIN,
                                               const std::string& UIN2, TMultiOptions* Profile,
                                               TOptionsList* List, int32_t& Value,
                                               int32_t& ItemID) {
    // Runs one simple command in three steps: fill the request by command, send it, read the
    // answer by command. UIN and UIN2 change meaning with the command, and so does Value, which
    // returns an item count for the "exists" commands and the new database ID for the "add"
    // commands. List is sent by the "set" commands and overwritten by the "get" commands.
    const std::string P = "[Sync] (C) Server command(" + std::to_string(Command) + ")";
    int32_t result = -1;
    try {
        TMultiOptions mo;
        TOptionsList* general = mo.AddItem2(SECTION_GENERAL);
        general->SetInts(KEY_COMMAND, Command);
        auto assignSection = [&](const char* name) {
            TOptionsList* s = mo.AddItem2(name);
            if (List) s->Assign(*List);
        };
        switch (Command) {
            case cmdGetProductOptions:
            case cmdIsProductExistsInDB:
                general->SetItems(KEY_PRODUCT_UIN, UIN);
                break;
            case cmdSetProductOptions:
                general->SetItems(KEY_PRODUCT_UIN, UIN);
                assignSection(SECTION_PRODUCT_DATA);
                break;
            case cmdDeleteProductFromDB:
                // Here UIN is the company and UIN2 the product, unlike the other product commands,
                // where UIN is the product unless one is being added.
                general->SetItems(KEY_COMPANY_UIN, UIN);
                general->SetItems(KEY_PRODUCT_UIN, UIN2);
                break;
            case cmdAddProductToDB:
                general->SetItems(KEY_COMPANY_UIN, UIN);
                // The whole profile travels as a single text value, not as sections of its own.
                mo.AddItem2(SECTION_PRODUCT_DATA)
                    ->SetItems(KEY_DATA, Profile ? SaveMOToString(*Profile) : std::string());
                break;
            case cmdChangeProductUIN:
                // The old UIN goes into the General section and the new one into the product
                // section, so both can use the same key.
                general->SetItems(KEY_PRODUCT_UIN, UIN);
                mo.AddItem2(SECTION_PRODUCT_DATA)->SetItems(KEY_PRODUCT_UIN, UIN2);
                break;
            case cmdGetCompanyOptions:
            case cmdIsCompanyExistsInDB:
            case cmdDeleteCompanyFromDB:
                general->SetItems(KEY_COMPANY_UIN, UIN);
                break;
            case cmdSetCompanyOptions:
                general->SetItems(KEY_COMPANY_UIN, UIN);
                assignSection(SECTION_COMPANY_DATA);
                break;
            case cmdAddCompanyToDB:
                general->SetItems(KEY_COMPANY_UIN, UIN);
                mo.AddItem2(SECTION_COMPANY_DATA)
                    ->SetItems(KEY_DATA, Profile ? SaveMOToString(*Profile) : std::string());
                break;
            case cmdCreateMainDatabase:
                break;
            default:
                // A command this method does not know is answered with 2 and never sent.
                return 2;
        }
        const int32_t r = SendCommandToServer(mo);
        if (r != 0) {
            Log(P + " result error: " + std::to_string(r));
            // The server's code is passed on unchanged, where loads and saves turn it into -1;
            // callers can therefore show it.
            return result = r;
        }
        if (!mo.GetItemByID(SECTION_GENERAL)) return -1;
        // Command numbers below 20 are treated as product commands and decide which data section
        // is read. A new command must follow this numbering to find its answer.
        const bool product = Command < 20;
        TOptionsList* data = mo.GetItemByID(product ? SECTION_PRODUCT_DATA : SECTION_COMPANY_DATA);
        switch (Command) {
            case cmdGetProductOptions:
            case cmdGetCompanyOptions:
                if (!data) return -1;
                if (List) List->Assign(*data);
                return result = 0;
            case cmdIsProductExistsInDB:
            case cmdIsCompanyExistsInDB:
                if (!data) return -1;
                Value = AnswerInt(*data, KEY_ITEMS_COUNT);
                // A missing count arrives as -1 and is an error, whereas 0 is a valid answer
                // meaning that no such item exists.
                if (Value < 0) {
                    Log(P + " invalid result items coount: " + std::to_string(Value));
                    return -1;
                }
                // Not checked, unlike the count: an answer without an ID leaves -1 here and the
                // call still succeeds.
                ItemID = AnswerInt(*data, KEY_ITEM_DBID);
                return result = 0;
            case cmdAddProductToDB:
            case cmdAddCompanyToDB:
                if (!data) return -1;
                Value = AnswerInt(*data, KEY_ITEM_DBID);
                if (Value < 0) {
                    Log(P + " invalid result item DB ID: " + std::to_string(Value));
                    return -1;
                }
                return result = 0;
            // The remaining commands return no data, so an answer with a General section is enough
            // for success.
            default:
                return result = 0;
        }
    } catch (const std::exception& e) {
        ShowError(e.what());
        // Still -1 here, because result is assigned only in the return statements themselves.
        return result;
    }
}

int32_t TQXDBClassISClient::GetProductOptions(const std::string& ProductUIN, TOptionsList& List) {
    // The command returns neither a count nor an ID; the two variables just fill the reference
    // parameters.
    int32_t v = 0, id = 0;
    return ExecuteItemCommand(cmdGetProductOptions, ProductUIN, "", nullptr, &List, v, id);
}

int32_t TQXDBClassISClient::SetProductOptions(const std::string& ProductUIN, TOptionsList& List) {
    int32_t v = 0, id = 0;
    return ExecuteItemCommand(cmdSetProductOptions, ProductUIN, "", nullptr, &List, v, id);
}

int32_t TQXDBClassISClient::IsProductExistsInDB(const std::string& ProductUIN, int32_t& Count,
                                                int32_t& ItemID) {
    return ExecuteItemCommand(cmdIsProductExistsInDB, ProductUIN, "", nullptr, nullptr, Count,
                              ItemID);
}

int32_t TQXDBClassISClient::DeleteProductFromDB(const std::string& CompanyUIN,
                                                const std::string& ProductUIN) {
    int32_t v = 0, id = 0;
    return ExecuteItemCommand(cmdDeleteProductFromDB, CompanyUIN, ProductUIN, nullptr, nullptr, v,
                              id);
}

int32_t TQXDBClassISClient::AddProductToDB(TMultiOptions& Profile, int32_t& ItemID) {
    TOptionsList* general = Profile.GetItemByID(SECTION_GENERAL);
    if (!general) return -1;
    int32_t id = 0;
    // ItemID is passed in the Value position, because that is where an add returns the new
    // database ID; the local id only fills the last parameter. The company UIN comes from the
    // profile itself.
    return ExecuteItemCommand(cmdAddProductToDB, general->Items("Velocast/Company_UIN"), "",
                              &Profile, nullptr, ItemID, id);
}

int32_t TQXDBClassISClient::ChangeProductUIN(const std::string& OldUIN, const std::string& NewUIN) {
    int32_t v = 0, id = 0;
    return ExecuteItemCommand(cmdChangeProductUIN, OldUIN, NewUIN, nullptr, nullptr, v, id);
}

int32_t TQXDBClassISClient::IsCompanyExistsInDB(const std::string& CompanyUIN, int32_t& Count,
                                                int32_t& ItemID) {
    return ExecuteItemCommand(cmdIsCompanyExistsInDB, CompanyUIN, "", nullptr, nullptr, Count,
                              ItemID);
}

int32_t TQXDBClassISClient::DeleteCompanyFromDB(const std::string& CompanyUIN) {
    int32_t v = 0, id = 0;
    return ExecuteItemCommand(cmdDeleteCompanyFromDB, CompanyUIN, "", nullptr, nullptr, v, id);
}

int32_t TQXDBClassISClient::AddCompanyToDB(TMultiOptions& Profile, int32_t& ItemID) {
    TOptionsList* general = Profile.GetItemByID(SECTION_GENERAL);
    if (!general) return -1;
    int32_t id = 0;
    // As with products, the new ID comes back through Value, so ItemID takes that place.
    return ExecuteItemCommand(cmdAddCompanyToDB, general->Items("Velocast/Company_UIN"), "",
                              &Profile, nullptr, ItemID, id);
}

int32_t TQXDBClassISClient::CreateMainDatabase() {
    int32_t v = 0, id = 0;
    // Needs no UIN or data: the request consists of the command number alone.
    return ExecuteItemCommand(cmdCreateMainDatabase, "", "", nullptr, nullptr, v, id);
}

// ---- Index -----------------------------------------------------------------------

bool TQXDBClassISClient::LoadCopmaniesAndProductsChacheList(bool Companies, bool Products,
                                                            const std::string& CompanyUIN,
                                                            bool CompanyOnly) {
    try {
        TMultiOptions mo;
        TOptionsList* general = mo.AddItem2(SECTION_GENERAL);
        general->SetInts(KEY_COMMAND, cmdGetCompaniesAndProductsCacheList);
        general->SetBool(KEY_GET_COMPANIES_CACHE_LIST, Companies);
        general->SetBool(KEY_GET_PRODUCTS_CACHE_LIST, Products);
        // The key is sent only for a given company, so an empty CompanyUIN asks for a list without
        // that restriction.
        if (!CompanyUIN.empty()) general->SetItems(KEY_ONLY_FOR_COMPANY_UIN, CompanyUIN);
        if (CompanyOnly) general->SetItems(KEY_COMPANIES_ONLY_FOR_COMPANY, "TRUE");
        const int32_t r = SendCommandToServer(mo);
        if (r != 0) {
            Log("[Sync] Server command (LoadCopmaniesAndProductsChacheList) result error: " +
                std::to_string(r));
            return false;
        }
        // Products are loaded before companies, and there is no way back: if the company part then
        // fails, the method returns false with ProductList already reloaded.
        if (Products) {
            TMultiOptions list;
            // A missing section is not an error; list stays empty and is loaded like any other
            // answer.
            if (TOptionsList* s = mo.GetItemByID(SECTION_PRODUCTS_SHORT_DATA))
                LoadMOFromString(s->Items(KEY_DATA), list);
            // The global list must have been created beforehand; this method only fills it and
            // returns false when it is absent.
            if (!ProductList || !ProductList->LoadFromDBList(list, CompanyUIN)) return false;
        }
        if (Companies) {
            TMultiOptions list;
            if (TOptionsList* s = mo.GetItemByID(SECTION_COMPANIES_SHORT_DATA))
                LoadMOFromString(s->Items(KEY_DATA), list);
            if (!CompanyList || !CompanyList->LoadIndex(list)) return false;
        }
        return true;
    } catch (const std::exception& e) {
        LogException(e);
        ShowError(e.what());
        return false;
    }
}
