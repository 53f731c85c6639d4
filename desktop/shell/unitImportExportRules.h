// The rules of the product manager's import, export and upload that need no
// window: the wizard lists, identity checks and free names, what a merge of
// an imported profile keeps from the stored one, the validation question
// before a PAD export, proposed file names, and the FTP settings the upload
// dialog proposes and stores.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/unitOptionsList.h"

class TCompany;
class TProduct;

// ---- the wizards
// Which entries the caller may offer (an action enabled and the task pane's
// section allowing it).
struct TWizardOffer {
    bool CompanyPAD = false, ProductPAD = false, CompanyDAT = false, ProductDAT = false;
};
TOptionsList BuildImportWizardOptions(const TWizardOffer& Offer);
TOptionsList BuildExportWizardOptions(const TWizardOffer& Offer);
// What a wizard identifier asks for.
enum class TWizardTarget { None, CompanyPAD, ProductPAD, CompanyDAT, ProductDAT };
TWizardTarget WizardTarget(const std::string& ID);

// ---- identities
bool IsValidCompanyUIN(const std::string& UIN);
bool IsValidProductUIN(const std::string& UIN);
// Start itself when Taken says it is free, else Start + "(N)" with the
// smallest N from 1 that is free.
std::string FindFreeName(const std::string& Start,
                         const std::function<bool(const std::string&)>& Taken);

// ---- merges
// The imported "Velocast/XML_File_URL_History" joined with the stored one
// and the stored XML URL, sorted and without duplicates (letter case
// ignored), without the imported XML URL.
std::string MergeXMLFileHistory(const std::string& ImportedHistory,
                                const std::string& StoredHistory, const std::string& StoredURL,
                                const std::string& ImportedURL);
// Fills Imported from Stored before it replaces it: stored values of the
// elements the file held empty (FileHasElement: whether the file contained
// the element of a key),
// the history and alias keys, the stored "Velocast/" keys the file had no
// element for (they are the user's own data, a PAD file never carries
// them), the merged URL history and the fourteen side sections.
// TakeFileVarilex: the file's Varilex section replaces the stored one.
void MergeImportedProduct(TProduct& Imported, TProduct& Stored,
                          const std::function<bool(const std::string& Key)>& FileHasElement,
                          bool TakeFileVarilex);
// Whether a key names an element of the PAD file read into Elements (the
// reader's list of the values it stored) or Document (its raw text, which
// also holds the elements left empty).
std::function<bool(const std::string&)> PADElementTest(const TStrings& Elements,
                                                       const std::string& Document);
// Whether both hold Varilex entries (the user is asked which to keep).
bool BothHaveVarilex(const TProduct& Imported, const TProduct& Stored);
// Stored's fields overwritten by Imported's, except the six keys a company
// merge never takes from a file; the side sections (the SMTP secret phrase
// among them) stay the stored ones.
void MergeImportedCompany(TCompany& Result, TCompany& Stored, const TCompany& Imported);

// ---- export
struct TPVIQuestion {
    bool Ask = false;
    std::string Text, Buttons, Focused;
};
// The question before a PAD export, from the product's "PVI" option.
// DayToText turns the day number into the user's short date.
TPVIQuestion PVIQuestion(const std::string& PVI,
                         const std::function<std::string(int32_t Day)>& DayToText);
// The proposed PAD file name: the XML URL's last part, else the name made
// from the program name.
std::string ProposedPADFileName(const TOptionsList& Product);
// Removes the alias and version-history keys from a product data file's
// "General" section.
void StripProductDATKeys(TOptionsList& General);

// ---- upload
inline constexpr const char* DefaultDocRoot = "/public_html";
inline constexpr const char* EmptyDocRoot = "@@empty@@";
struct TUploadSettings {
    std::string User, Password, Host, Root, Path;
};
TUploadSettings DefaultUploadSettings(const TOptionsList& Product);
// "ftp://" + Host + Root + Path; "ftps://" (TLS from the first byte) for a
// Host written "ftps://name" or with port 990. A Host written with its
// scheme keeps it.
std::string MakeFullURL(const std::string& Host, const std::string& Root, const std::string& Path);
// After a successful upload: the settings the dialog shows that differ from
// the defaults go into Product (an empty root as "@@empty@@"), the user and,
// when SavePassword, the password.
void StoreUploadSettings(TOptionsList& Product, const TUploadSettings& Edits, bool SavePassword);

// What the user answered, for an FTP server that offers no TLS, to sending
// the login to Host unencrypted; kept per host (lower case) in the
// configuration under PlainFTPLoginKey + host. A host name that cannot be a
// key (it holds "=" or a control character) is never remembered. For a host
// whose certificate the user trusted, "allowed" is neither kept nor read
// back: such a host never gets the login unencrypted.
enum class TPlainFTPAnswer { NotAsked, Allowed, Refused };
inline constexpr const char* PlainFTPLoginKey = "Unencrypted FTP Login/";
TPlainFTPAnswer RememberedPlainFTPAnswer(const TOptionsList& Config, const std::string& Host);
void RememberPlainFTPAnswer(TOptionsList& Config, const std::string& Host, bool Allowed);

// The certificate the user chose to trust for an FTP host whose certificate
// the system refused: its SHA-256 fingerprint ("AB:CD:..."), kept per host
// (lower case) under FTPCertificateKey + host; empty when none. Trusting
// one clears an earlier "unencrypted allowed" answer for the host.
inline constexpr const char* FTPCertificateKey = "Trusted FTP Certificate/";
std::string RememberedFTPCertificate(const TOptionsList& Config, const std::string& Host);
void RememberFTPCertificate(TOptionsList& Config, const std::string& Host,
                            const std::string& SHA256);

// What the user answered, for an FTP server that refuses to rename the
// uploaded file into place or to store it under a temporary name, to
// writing it straight into the published file instead; kept per host (lower
// case) under FTPInPlaceKey + host, so the question is asked once.
enum class TInPlaceAnswer { NotAsked, Allowed, Refused };
inline constexpr const char* FTPInPlaceKey = "FTP Upload In Place/";
TInPlaceAnswer RememberedInPlaceAnswer(const TOptionsList& Config, const std::string& Host);
void RememberInPlaceAnswer(TOptionsList& Config, const std::string& Host, bool Allowed);

// Every answer kept per FTP host, for the user to see and change: the key,
// the host, and the answer (for a login in the clear and for writing in
// place "TRUE" or "FALSE", for a certificate its fingerprint). Sorted by
// host: login, certificate, writing in place.
struct TFTPHostAnswer {
    std::string Key, Host, Value;
    bool Certificate = false;
    bool InPlace = false;
};
std::vector<TFTPHostAnswer> FTPHostAnswers(const TOptionsList& Config);
