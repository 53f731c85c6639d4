/*
 * Decides what importing, exporting and uploading a profile offer, propose and store, working on
 * the lists it is handed and showing no window. The wizard builders make numbered option entries,
 * whose IDs WizardTarget turns back into a choice. The merges combine an imported profile with the
 * stored one and protect certain stored keys. Upload settings are derived from the product, and
 * the root and path go back into it only where they differ from that derivation. Answers about a
 * server sit in the configuration under a prefix and the lower-case host.
 */
#include "desktop/shell/unitImportExportRules.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "platform/inet/InetSession.h"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <vector>

#include "base/unitStrUtils.h"
#include "base/unitXMLOptions.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitProduct.h"
#include "platform/rtl/SysUtils.h"

// ---- the wizards -------------------------------------------------------------------------

namespace {

constexpr const char* kDataHeader = "Mervantis / Velocast / Farpost  Data File";
constexpr const char* kImportPADText =
    "This will import data from an external PAD XML file into profiles.\r\n\r\n"
    "This feature is used to pre-fill your company profiles with the data from an existing PAD "
    "file.";
constexpr const char* kImportPADProductText =
    "This will import data from an external PAD XML file into profiles.\r\n\r\n"
    "This feature is used to pre-fill your company and product profiles with the data from an "
    "existing PAD file.";
constexpr const char* kImportDATText =
    "This will import data from a Velocast data file (normally it has the \"DAT\" extension). The "
    "Velocast data files are usually used to exchange data between different copies of Velocast "
    "or other applications.\r\n\r\n"
    "If you use our submission service, you may ask us for your data in this format to follow the "
    "submission results or to keep your version updates yourself.";
constexpr const char* kExportPADText =
    "This will generate a PAD XML file using your company and product profiles. You can then "
    "upload this PAD file to your Web server.";
constexpr const char* kExportDATText =
    "This will export data to the Velocast data file (normally it has the \"DAT\" extension). The "
    "Velocast data files are usually used to exchange data between different copies of Velocast "
    "or other applications.";

// One row of a wizard. N is both its place and the suffix of its option keys, and Offered points
// at the flag of TWizardOffer that decides whether the row appears.
struct TWizardEntry {
    int N;
    const char* ID;
    const char* Button;
    const char* Text;
    bool TWizardOffer::*Offered;
};

void AddHeader(TOptionsList& o, int n, const char* Text) {
    const std::string k = std::to_string(n);
    o.SetItems("Text_" + k, Text);
    o.SetItems("TextStyle_" + k, "bold");
    o.SetItems("TextSize_" + k, "12");
}

// Rows numbered below DataHeader go under the header at 0, the others under the one at DataHeader.
// Numbers are not closed up when a row is not offered: an import that offers only ProductDAT
// yields the header 4 and the row 6.
TOptionsList BuildWizard(const TWizardOffer& Offer, const char* MaxWidth, int DataHeader,
                         std::initializer_list<TWizardEntry> Entries) {
    TOptionsList o;
    if (MaxWidth) o.SetItems("MaxWidthForDescrWarp", MaxWidth);
    for (const TWizardEntry& e : Entries) {
        if (!(Offer.*e.Offered)) continue;
        const int header = e.N < DataHeader ? 0 : DataHeader;
        // A header is added with the first offered row of its group, so an empty group shows none.
        // Its text being present tells later rows that it is there.
        if (o.Items("Text_" + std::to_string(header)).empty())
            AddHeader(o, header, header == 0 ? "PAD XML Files" : kDataHeader);
        const std::string k = std::to_string(e.N);
        o.SetItems("ID_" + k, e.ID);
        o.SetItems("ButtonText_" + k, e.Button);
        o.SetItems("Text_" + k, e.Text);
    }
    return o;
}

}  // namespace

TOptionsList BuildImportWizardOptions(const TWizardOffer& Offer) {
    return BuildWizard(
        Offer, "500", 4,
        {{1, "padcompany", "Import Company", kImportPADText, &TWizardOffer::CompanyPAD},
         {2, "padproduct", "Import Product", kImportPADProductText, &TWizardOffer::ProductPAD},
         {5, "datcompany", "Import Company", kImportDATText, &TWizardOffer::CompanyDAT},
         {6, "datproduct", "Import Product", kImportDATText, &TWizardOffer::ProductDAT}});
}

// There is no PAD row for a company, so Offer.CompanyPAD has no effect here. DataHeader must be a
// number that no row uses, or that row would overwrite the header's text.
TOptionsList BuildExportWizardOptions(const TWizardOffer& Offer) {
    return BuildWizard(
        Offer, nullptr, 3,
        {{2, "padproduct", "Export Product", kExportPADText, &TWizardOffer::ProductPAD},
         {4, "datcompany", "Export Company", kExportDATText, &TWizardOffer::CompanyDAT},
         {5, "datproduct", "Export Product", kExportDATText, &TWizardOffer::ProductDAT}});
}

// Looks at the first three letters and the ending, in either case: "PADProduct" gives ProductPAD,
// while "product" alone or "zipcompany" gives None. A new wizard ID has to keep this pattern.
TWizardTarget WizardTarget(const std::string& ID) {
    const std::string id = LowerCase(ID);
    const bool pad = id.rfind("pad", 0) == 0, dat = id.rfind("dat", 0) == 0;
    const auto ends = [&](const std::string& s) {
        return id.size() >= s.size() && id.compare(id.size() - s.size(), s.size(), s) == 0;
    };
    if (ends("product"))
        return pad   ? TWizardTarget::ProductPAD
               : dat ? TWizardTarget::ProductDAT
                     : TWizardTarget::None;
    if (ends("company"))
        return pad   ? TWizardTarget::CompanyPAD
               : dat ? TWizardTarget::CompanyDAT
                     : TWizardTarget::None;
    return TWizardTarget::None;
}

// ---- identities --------------------------------------------------------------------------

namespace {
// Accepts 4 to 16 characters that begin with the prefix in either case. What follows is not
// examined, so the bare prefix passes.
bool ValidUIN(const std::string& UIN, const char* Prefix) {
    return UIN.size() < 17 && UIN.size() >= 4 && SameText(UIN.substr(0, 4), Prefix);
}
}  // namespace

bool IsValidCompanyUIN(const std::string& UIN) {
    return ValidUIN(UIN, "CMP-");
}
bool IsValidProductUIN(const std::string& UIN) {
    return ValidUIN(UIN, "APP-");
}

// The number is put after Start and not after the last try: with "App" and "App(1)" taken the
// result is "App(2)". Taken has to answer false at some point, or the loop does not end.
std::string FindFreeName(const std::string& Start,
                         const std::function<bool(const std::string&)>& Taken) {
    std::string name = Start;
    for (int n = 1; Taken(name); ++n) name = Start + "(" + std::to_string(n) + ")";
    return name;
}

// ---- merges ------------------------------------------------------------------------------

namespace {

constexpr const char* kProductKeptKeys[] = {"Velocast/Program_Version_History",
                                            "Velocast/Program_Name_Aliases",
                                            "Velocast/Ignore_Program_Name_Aliases"};
constexpr const char* kProductKeptPrefixes[] = {"Program_Info/Program_Name_Alias_",
                                                "Program_Info/Ignore_Program_Name_Alias_"};
// Side lists that a product import takes over from the stored product. MergeImportedProduct
// dereferences what FindSideList returns, so each name has to match a list there.
constexpr const char* kStoredSideSections[] = {
    "Site Login",        "Site Password",     "Comments",         "Version Listed",
    "Version Submitted", "Version Autofound", "Date Submitted",   "Search Results Short",
    "Search Flag",       "Program Category",  "Product Listings", "Autosearch Info",
    "MARQ Info",         "Last MARQ Result"};
constexpr const char* kCompanyKeptKeys[] = {
    "Velocast/Common_Login",         "Velocast/Common_Password",
    "Velocast/Company_UIN",          "Velocast/Client_Contact_Person_FullName",
    "Velocast/Client_Contact_Email", "Velocast/Client_Language"};

// Shared by the import, which keeps these keys, and StripProductDATKeys, which removes them, so a
// key added to the tables changes both.
bool IsHistoryOrAliasKey(const std::string& Key) {
    for (const char* k : kProductKeptKeys)
        if (Key == k) return true;
    for (const char* p : kProductKeptPrefixes)
        if (Key.rfind(p, 0) == 0) return true;
    return false;
}

void AddHistoryEntries(const std::string& Text, std::vector<std::string>& Out) {
    size_t start = 0;
    for (;;) {
        const size_t bar = Text.find('|', start);
        const std::string entry =
            Trim(Text.substr(start, bar == std::string::npos ? bar : bar - start));
        if (!entry.empty()) Out.push_back(entry);
        if (bar == std::string::npos) return;
        start = bar + 1;
    }
}

}  // namespace

// Joins both histories and the stored address, sorted without regard to case, leaving out repeats
// and the imported address. With the histories "b|A" and "a|C", the stored address "d" and the
// imported address "c", the result is "A|b|d".
std::string MergeXMLFileHistory(const std::string& ImportedHistory,
                                const std::string& StoredHistory, const std::string& StoredURL,
                                const std::string& ImportedURL) {
    std::vector<std::string> all;
    AddHistoryEntries(ImportedHistory, all);
    AddHistoryEntries(StoredHistory, all);
    AddHistoryEntries(StoredURL, all);
    // The sort has to be stable: entries that differ in case alone keep the order they were added
    // in, so the imported spelling comes first and is the one kept.
    std::stable_sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
        return LowerCase(a) < LowerCase(b);
    });
    std::string joined;
    std::unordered_set<std::string> seen;
    const std::string skip = LowerCase(Trim(ImportedURL));
    for (const std::string& e : all) {
        const std::string key = LowerCase(e);
        if (key == skip || !seen.insert(key).second) continue;
        joined += (joined.empty() ? "" : "|") + e;
    }
    return joined;
}

// The returned test shares ownership of the set and the parsed tree, so it may outlive both
// arguments. When there is no parsed document, the list of elements alone decides.
std::function<bool(const std::string&)> PADElementTest(const TStrings& Elements,
                                                       const std::string& Document) {
    auto carried = std::make_shared<std::unordered_set<std::string>>();
    for (int i = 0; i < Elements.Count(); ++i) carried->insert(LowerCase(Elements.Strings(i)));
    std::shared_ptr<TXMLDocument> doc = TXMLDocument::Parse(Document);
    return [carried, doc](const std::string& Key) {
        if (carried->count(LowerCase(Key))) return true;
        // An element without text leaves no value in the reader's list.
        if (!doc) return false;
        TXMLNode node;
        FindXMLNodeByPath(*doc, Key, false, node);
        return static_cast<bool>(node);
    };
}

void MergeImportedProduct(TProduct& Imported, TProduct& Stored,
                          const std::function<bool(const std::string&)>& FileHasElement,
                          bool TakeFileVarilex) {
    for (int i = 0; i < Stored.Count(); ++i) {
        const std::string key = Stored.Names(i);
        if (key.empty()) continue;
        const bool inFile = FileHasElement(key);
        const bool emptyInImport = Imported.Items(key).empty();
        // Apart from the history and alias keys, a value in the import wins. Where the import is
        // empty, the stored value returns if the file has the element without text, or if the key
        // lies under Velocast/ and is missing from the file. Another key missing from the file
        // gets nothing from the stored product.
        const bool keep = IsHistoryOrAliasKey(key) || (emptyInImport && inFile) ||
                          (emptyInImport && !inFile && key.rfind("Velocast/", 0) == 0);
        if (keep) Imported.SetItems(key, Stored.GetValueByIndex(i));
    }
    // Runs after the loop because that may have filled an empty imported address with the stored
    // one. The stored address is then still the current one and stays out of the history.
    Imported.SetItems(
        "Velocast/XML_File_URL_History",
        MergeXMLFileHistory(Imported.Items("Velocast/XML_File_URL_History"),
                            Stored.Items("Velocast/XML_File_URL_History"),
                            Stored.Items("Web_Info/Application_URLs/Application_XML_File_URL"),
                            Imported.Items("Web_Info/Application_URLs/Application_XML_File_URL")));
    auto to = Imported.SideLists();
    auto from = Stored.SideLists();
    for (const char* section : kStoredSideSections)
        CopyLines(*FindSideList(from, section), *FindSideList(to, section));
    // With data on one side only, that side is used whatever TakeFileVarilex says; the flag
    // decides just when both have some.
    const bool fileHas = Imported.VarilexData.Count() > 0,
               storedHas = Stored.VarilexData.Count() > 0;
    if (storedHas && (!fileHas || !TakeFileVarilex))
        CopyLines(Stored.VarilexData, Imported.VarilexData);
}

// Has to be asked before MergeImportedProduct: afterwards the imported product has such data
// whenever the stored one does, and the answer no longer tells of a choice.
bool BothHaveVarilex(const TProduct& Imported, const TProduct& Stored) {
    return Imported.VarilexData.Count() > 0 && Stored.VarilexData.Count() > 0;
}

// Works the other way round from the product merge: Result starts as a copy of Stored and the
// imported values are laid over it, so a key missing from the import keeps its stored value.
// Result must not be the same object as Imported, which Assign would overwrite before it is read.
void MergeImportedCompany(TCompany& Result, TCompany& Stored, const TCompany& Imported) {
    Result.Assign(Stored);
    for (int i = 0; i < Imported.Count(); ++i) {
        const std::string key = Imported.Names(i);
        if (key.empty()) continue;
        bool kept = false;
        for (const char* k : kCompanyKeptKeys) kept = kept || key == k;
        if (!kept) Result.SetItems(key, Imported.GetValueByIndex(i));
    }
}

// ---- export ------------------------------------------------------------------------------

namespace {
// Index counts from 0: for "5|0|3" index 2 gives "3". Too few bars give an empty text, which ToInt
// turns into 0.
std::string PVIField(const std::string& PVI, int Index) {
    size_t start = 0;
    for (int i = 0; i < Index; ++i) {
        start = PVI.find('|', start);
        if (start == std::string::npos) return "";
        ++start;
    }
    const size_t bar = PVI.find('|', start);
    return Trim(PVI.substr(start, bar == std::string::npos ? bar : bar - start));
}
int32_t ToInt(const std::string& S) {
    return StrToIntDef(S, 0);
}
}  // namespace

// A day of 0, which an empty or unreadable field also gives, asks for validation whatever the
// count of critical issues says: "0|0|5" leads to Start Validation. With a day and no critical
// issues, q goes back as constructed.
TPVIQuestion PVIQuestion(const std::string& PVI,
                         const std::function<std::string(int32_t)>& DayToText) {
    TPVIQuestion q;
    const int32_t day = ToInt(PVIField(PVI, 0));
    const int32_t critical = ToInt(PVIField(PVI, 2));
    const std::string asIs = "Export the profile \"as is\"";
    if (day != 0 && critical > 0) {
        q.Ask = true;
        q.Focused = "Fix Critical Issues";
        q.Buttons = "Fix Critical Issues|" + asIs + "|Cancel";
        q.Text = std::to_string(critical) + " critical issue" + (critical > 1 ? "s" : "") +
                 " were found (" + DayToText(day) +
                 ") in your product profile.\r\nYour PAD XML will probably be declined by many "
                 "download sites\r\nbecause of these issues. You may want to review and fix the\r\n"
                 "critical issues before generating a PAD XML file.";
    } else if (day == 0) {
        q.Ask = true;
        q.Focused = "Start Validation";
        q.Buttons = "Start Validation|" + asIs + "|Cancel";
        q.Text =
            "The data in this product profile was changed since the last validation.\r\n"
            "You may want to pass your product profile through the built-in PAD validator\r\n"
            "prior to export it into a PAD XML file.";
    }
    return q;
}

// The last part of the XML address is tried first: "pad/app.xml" leaves "app.xml" to be cleaned,
// and an address without a slash is used whole. When the cleaned name is empty, the program's name
// is used instead.
std::string ProposedPADFileName(const TOptionsList& Product) {
    const std::string url =
        Trim(Product.Items("Web_Info/Application_URLs/Application_XML_File_URL"));
    if (!url.empty()) {
        const std::string last =
            url.substr(url.find_last_of('/') == std::string::npos ? 0 : url.find_last_of('/') + 1);
        // The name comes from outside text: it must stay one plain file name.
        const std::string safe = SafeFileNamePart(last);
        if (!safe.empty()) return safe;
    }
    return MakePADFileName(Product.Items("Program_Info/Program_Name"));
}

// Runs from the end because a deletion moves the later entries down; going forward would skip the
// one after it.
void StripProductDATKeys(TOptionsList& General) {
    for (int i = General.Count() - 1; i >= 0; --i)
        if (IsHistoryOrAliasKey(General.Names(i))) General.Delete(i);
}

// ---- upload ------------------------------------------------------------------------------

TUploadSettings DefaultUploadSettings(const TOptionsList& Product) {
    // The address supplies user, path, host and password; its protocol and port are read into
    // locals and dropped. Stored FTP settings then replace user, path and password, each only when
    // it is not empty.
    TUploadSettings s;
    const std::string url = Product.Items("Web_Info/Application_URLs/Application_XML_File_URL");
    if (!Trim(url).empty()) {
        std::string protocol, port;
        ParseURL(Trim(url), protocol, s.User, s.Path, port, s.Host, s.Password);
    }
    if (!Product.Items("Velocast/FTP_Path").empty()) s.Path = Product.Items("Velocast/FTP_Path");
    s.Root = Product.Items("Velocast/FTP_DocRoot");
    // An empty FTP_DocRoot means that none was chosen. The default root then applies, and a path
    // that already begins with it loses 12 characters, so that Root and Path joined do not name
    // the root twice. That number has to equal the length of DefaultDocRoot.
    if (s.Root.empty()) {
        s.Root = DefaultDocRoot;
        if (s.Path.rfind(DefaultDocRoot, 0) == 0) s.Path = s.Path.substr(12);
    }
    // EmptyDocRoot is the stored mark for a root left empty on purpose. It becomes an empty text
    // after the test above, which would otherwise put the default in its place.
    if (s.Root == EmptyDocRoot) s.Root.clear();
    if (!Product.Items("Velocast/FTP_UserName").empty())
        s.User = Product.Items("Velocast/FTP_UserName");
    if (!Product.Items("Velocast/FTP_Password").empty())
        s.Password = Product.Items("Velocast/FTP_Password");
    return s;
}

std::string MakeFullURL(const std::string& Host, const std::string& Root, const std::string& Path) {
    // A host written with its scheme keeps it; port 990 is the port of FTP
    // over TLS from the first byte.
    const std::string lower = AsciiLowerCase(Host);
    // A scheme typed in capitals comes out in lower case. Root and Path are appended as they are,
    // with no slash added and nothing escaped.
    for (const char* scheme : {"ftps://", "ftp://"})
        if (lower.rfind(scheme, 0) == 0)
            return std::string(scheme) + Host.substr(std::strlen(scheme)) + Root + Path;
    // A bracket after the last colon means that the colon belongs to an IPv6 address: "[::990]"
    // gets the plain scheme, "[::1]:990" the TLS one.
    const size_t colon = Host.rfind(':');
    const bool implicitTls = colon != std::string::npos &&
                             Host.find(']', colon) == std::string::npos &&
                             Host.substr(colon + 1) == "990";
    return (implicitTls ? "ftps://" : "ftp://") + Host + Root + Path;
}

void StoreUploadSettings(TOptionsList& Product, const TUploadSettings& Edits, bool SavePassword) {
    const TUploadSettings defaults = DefaultUploadSettings(Product);
    if (Edits.Root != defaults.Root) {
        if (Edits.Root.empty()) {
            Product.SetItems("Velocast/FTP_DocRoot", EmptyDocRoot);
        } else {
            // The key is cleared first so that DefaultUploadSettings shows what would apply
            // without it. An edit equal to that leaves the key empty, and the product goes on
            // following the default; another root is stored.
            Product.SetItems("Velocast/FTP_DocRoot", "");
            if (Edits.Root != DefaultUploadSettings(Product).Root)
                Product.SetItems("Velocast/FTP_DocRoot", Edits.Root);
        }
    }
    // Comes after the root because the derived path depends on it: the default root is cut off the
    // path only while FTP_DocRoot is empty.
    if (Edits.Path != defaults.Path) {
        Product.SetItems("Velocast/FTP_Path", "");
        if (Edits.Path != DefaultUploadSettings(Product).Path)
            Product.SetItems("Velocast/FTP_Path", Edits.Path);
    }
    Product.SetItems("Velocast/FTP_UserName", Edits.User);
    // Without SavePassword a password stored earlier is erased, not left as it was.
    Product.SetItems("Velocast/FTP_Password", SavePassword ? Edits.Password : std::string());
}

namespace {

// The configuration key of Host's answer; empty when Host cannot be one.
std::string HostKey(const char* Prefix, const std::string& Host) {
    // These characters would not fit in the name of a stored name and value pair. The cast keeps
    // bytes above 127 from turning negative and being refused as control characters. Lower case
    // lets "HOST" and "host" share one answer.
    if (Host.empty()) return "";
    for (char c : Host)
        if (c == '=' || static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return "";
    return Prefix + AsciiLowerCase(Host);
}

std::string PlainFTPKey(const std::string& Host) {
    return HostKey(PlainFTPLoginKey, Host);
}

// Gives the stored text without the certificate rule. RememberFTPCertificate needs it, since
// RememberedPlainFTPAnswer reports Refused for a stored "TRUE" once the certificate is in place.
std::string RememberedPlainFTPAnswerRaw(const TOptionsList& Config, const std::string& Host) {
    const std::string key = PlainFTPKey(Host);
    return key.empty() ? std::string() : Config.Items(key);
}

}  // namespace

// Just the exact texts "TRUE" and "FALSE" count as answers; anything else, or a host that cannot
// be a key, is NotAsked. A trusted certificate turns "TRUE" into Refused but leaves NotAsked as it
// is.
TPlainFTPAnswer RememberedPlainFTPAnswer(const TOptionsList& Config, const std::string& Host) {
    const std::string key = PlainFTPKey(Host);
    const std::string answer = key.empty() ? std::string() : Config.Items(key);
    // A host whose certificate the user trusted never gets the login in the
    // clear, whatever was answered before (or set by hand).
    if (answer == "TRUE" && !RememberedFTPCertificate(Config, Host).empty())
        return TPlainFTPAnswer::Refused;
    if (answer == "TRUE") return TPlainFTPAnswer::Allowed;
    if (answer == "FALSE") return TPlainFTPAnswer::Refused;
    return TPlainFTPAnswer::NotAsked;
}

// Consent for a host with a trusted certificate is dropped without telling the caller; a refusal
// is stored even then.
void RememberPlainFTPAnswer(TOptionsList& Config, const std::string& Host, bool Allowed) {
    const std::string key = PlainFTPKey(Host);
    if (Allowed && !RememberedFTPCertificate(Config, Host).empty()) return;
    if (!key.empty()) Config.SetItems(key, Allowed ? "TRUE" : "FALSE");
}

std::string RememberedFTPCertificate(const TOptionsList& Config, const std::string& Host) {
    const std::string key = HostKey(FTPCertificateKey, Host);
    return key.empty() ? std::string() : InetNormalFingerprint(Config.Items(key));
}

void RememberFTPCertificate(TOptionsList& Config, const std::string& Host,
                            const std::string& SHA256) {
    const std::string key = HostKey(FTPCertificateKey, Host);
    if (key.empty()) return;
    // A fingerprint whose normal form is empty replaces the earlier one and leaves the login
    // answer alone. Otherwise a "TRUE" is blanked, which reads as NotAsked, while a "FALSE" stays.
    Config.SetItems(key, InetNormalFingerprint(SHA256));
    // Trusting the certificate ends an earlier "send it unencrypted".
    if (!InetNormalFingerprint(SHA256).empty() &&
        RememberedPlainFTPAnswerRaw(Config, Host) == "TRUE")
        Config.SetItems(PlainFTPKey(Host), "");
}

// Kept under a prefix of its own, so neither the certificate nor the login answer affects it.
TInPlaceAnswer RememberedInPlaceAnswer(const TOptionsList& Config, const std::string& Host) {
    const std::string key = HostKey(FTPInPlaceKey, Host);
    const std::string answer = key.empty() ? std::string() : Config.Items(key);
    if (answer == "TRUE") return TInPlaceAnswer::Allowed;
    if (answer == "FALSE") return TInPlaceAnswer::Refused;
    return TInPlaceAnswer::NotAsked;
}

void RememberInPlaceAnswer(TOptionsList& Config, const std::string& Host, bool Allowed) {
    const std::string key = HostKey(FTPInPlaceKey, Host);
    if (!key.empty()) Config.SetItems(key, Allowed ? "TRUE" : "FALSE");
}

std::vector<TFTPHostAnswer> FTPHostAnswers(const TOptionsList& Config) {
    std::vector<TFTPHostAnswer> out;
    for (int i = 0; i < Config.Count(); ++i) {
        const std::string name = Config.Names(i);
        const std::string value = Config.ValueFromIndex(i);
        for (const char* prefix : {PlainFTPLoginKey, FTPCertificateKey, FTPInPlaceKey}) {
            const size_t n = std::strlen(prefix);
            if (name.size() <= n || name.compare(0, n, prefix) != 0) continue;
            // Compares addresses, not text, so each prefix constant must stay a single object.
            const bool certificate = prefix == FTPCertificateKey;
            // Applies the same tests as the functions that read a single answer, so a blanked
            // entry is left out of the list.
            const bool answer = certificate ? !InetNormalFingerprint(value).empty()
                                            : value == "TRUE" || value == "FALSE";
            if (answer)
                out.push_back({name, name.substr(n), value, certificate, prefix == FTPInPlaceKey});
        }
    }
    // For one host the login answer comes first, then the certificate, then the in-place answer,
    // since false sorts before true.
    std::sort(out.begin(), out.end(), [](const TFTPHostAnswer& a, const TFTPHostAnswer& b) {
        return std::tie(a.Host, a.InPlace, a.Certificate) <
               std::tie(b.Host, b.InPlace, b.Certificate);
    });
    return out;
}
