// What the main window decides without a window: when the update check is
// due, what a downloaded version file asks for, where the maker's services
// live and when the one-time installation notice goes out.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/SysUtils.h"

class TOptionsList;

// The maker's services are options, so that a site of one's own (or a test
// server) can stand in; these are the defaults.
inline constexpr const char* DefaultUpdateServer = "https://tervani.com/mervantis";
inline constexpr const char* DefaultStatisticsServer = "https://tervani.com/mervantis/stat";

// "Update_Server" + "/mv_ver.dat".
std::string VersionFileURL(const TOptionsList& Options);
// "Statistics_Server" + "/images/img0" + UIN + ".jpg"; the UIN comes from a
// local file and is percent-encoded so that it stays one path segment.
std::string InstallationNoticeURL(const TOptionsList& Options, const std::string& UIN);
// Requests URL on a thread of its own (the answer is of no interest, and a
// slow statistics host must not hold a window up); join it before exit.
std::thread SendStatisticsNotice(const std::string& URL, bool Passive);
// The one-time notice after the first PAD export or upload of an installation.
std::string FirstUploadNoticeURL(const TOptionsList& Options, const std::string& UIN);
// The sites index page of a filter path ("/all/", "/faq.html", ...) under
// the "Sites Repository" address.
std::string SitesPageURL(const TOptionsList& Options, const std::string& Path);

// The stamp "Update Last Checked" as written: the short date format and
// "hh:nn:ss".
std::string FormatUpdateStamp(TDateTime When);
// True when the stamp is three days old or more and the stamp of the last
// failed check (same form, "Update Last Failed") is a day old or more; a
// missing or unreadable stamp counts as long ago.
bool UpdateCheckDue(const std::string& Stamp, TDateTime Now,
                    const std::string& FailedStamp = std::string());
// What a failed check tells the user: what failed and where.
std::string UpdateCheckFailedText(const std::string& Error, const std::string& URL);

enum class TUpdateOutcome {
    Nothing,         // no newer build, no "Build", or an unreadable file
    OfferUpgrade,    // a newer build: ask, then open the upgrade address
    OfferRedirect,   // the version file moved to a web address: ask, then open it
    RefusedRedirect  // it moved somewhere that is not http(s): opened never
};
// What a finished download of the version file asks for. Builds compare as
// numbers ("75" is older than "100").
TUpdateOutcome DecideUpdate(const std::string& RequestedURL, const std::string& FinalURL,
                            const std::string& VersionFileText, const std::string& RunningBuild);

// True when the install options name an installation whose notice has not
// gone out ("InstallationSuccessfull" is not "TRUE").
bool InstallationNoticeDue(const TOptionsList& InstallOptions);

// The upgrade address: the option "Upgrade_URL", else the maker's page.
std::string UpgradeAddress(const TOptionsList& Options);

// Where a file dialog opens: the first of Remembered (the folders last used,
// most fitting first) that still exists, else the user's documents folder,
// else the home folder; never the process's working folder.
std::string FileDialogFolder(const std::vector<std::string>& Remembered);
