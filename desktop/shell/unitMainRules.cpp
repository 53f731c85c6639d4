/*
 * Turns options, stamps and downloaded text into addresses and yes-or-no answers that the caller
 * then acts on. An address is an option, or its default when blank, with a fixed path added. Two
 * stamps gate the update check, and the finished download is then reduced to one outcome. Nothing
 * here keeps state between calls: the options, the current time and the running build come in as
 * arguments.
 */
#include "desktop/shell/unitMainRules.h"

#include <QDir>
#include <QStandardPaths>
#include <atomic>
#include <filesystem>

#include "base/controls/unitDownload.h"
#include "base/unitInet.h"
#include "base/unitOptionsList.h"
#include "base/unitShellOpen.h"
#include "base/unitStrUtils.h"
#include "common/unitSharedRoutines.h"
#include "desktop/core/unitConfig.h"

namespace {

// Trailing slashes go because the callers add a path that begins with one: "host/dir//" becomes
// "host/dir", and the version file is then asked for at "host/dir/mv_ver.dat".
std::string Option(const TOptionsList& Options, const char* Name, const char* Default) {
    std::string v = Trim(Options.Items(Name));
    if (v.empty()) v = Default;
    while (!v.empty() && v.back() == '/') v.pop_back();
    return v;
}

std::string PercentEncode(const std::string& Text) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned so that the shifts below give an index from 0 to 15: byte 0xC3
    // becomes "%C3". A signed char could be negative there and index outside the digits.
    for (unsigned char c : Text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool IsHttpAddress(const std::string& URL) {
    const std::string lower = LowerCase(URL.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace

std::string VersionFileURL(const TOptionsList& Options) {
    return Option(Options, "Update_Server", DefaultUpdateServer) + "/mv_ver.dat";
}

std::string InstallationNoticeURL(const TOptionsList& Options, const std::string& UIN) {
    return Option(Options, "Statistics_Server", DefaultStatisticsServer) + "/images/img0" +
           PercentEncode(UIN) + ".jpg";
}

std::thread SendStatisticsNotice(const std::string& URL, bool Passive) {
    // URL is captured by value because the thread may outlive the caller's string.
    return std::thread([URL, Passive] {
        // An exception that left the thread function would end the whole program, so a failed
        // notice is dropped here.
        try {
            std::string target = URL;
            TMemoryStream answer;
            std::atomic<bool> cancel{false};
            InetDownloadToStream(target, &answer, cancel, {}, Passive, nullptr, false);
        } catch (...) {}
    });
}

std::string FirstUploadNoticeURL(const TOptionsList& Options, const std::string& UIN) {
    return Option(Options, "Statistics_Server", DefaultStatisticsServer) + "/images/img1" +
           PercentEncode(UIN) + ".jpg";
}

std::string SitesPageURL(const TOptionsList& Options, const std::string& Path) {
    return Option(Options, "Sites Repository", DefaultSitesRepository) + Path;
}

std::string FormatUpdateStamp(TDateTime When) {
    return FormatDateTime(FormatSettings.ShortDateFormat + " hh:nn:ss", When);
}

namespace {
TDateTime StampTime(const std::string& Stamp) {
    TDateTime when = 0;
    return TryStrToDateTime(Trim(Stamp), when) ? when : 0;
}
}  // namespace

// TDateTime counts in days, so 3.0 is 72 hours. A blank stamp reads as 0, which makes the
// difference the whole day count of Now and passes either test.
bool UpdateCheckDue(const std::string& Stamp, TDateTime Now, const std::string& FailedStamp) {
    // Offline, a check at every start would only repeat the same failure.
    return Now - StampTime(Stamp) >= 3.0 && Now - StampTime(FailedStamp) >= 1.0;
}

std::string UpdateCheckFailedText(const std::string& Error, const std::string& URL) {
    return TransferFailedText("check for updates at", URL, Error) +
           "\r\nThe next check is in a day.";
}

TUpdateOutcome DecideUpdate(const std::string& RequestedURL, const std::string& FinalURL,
                            const std::string& VersionFileText, const std::string& RunningBuild) {
    // The redirect is judged before the text, so a build number that came from another address is
    // not looked at.
    if (!FinalURL.empty() && FinalURL != RequestedURL)
        return IsHttpAddress(FinalURL) ? TUpdateOutcome::OfferRedirect
                                       : TUpdateOutcome::RefusedRedirect;
    TOptionsList lines;
    try {
        lines.SetText(VersionFileText);
    } catch (...) {
        return TUpdateOutcome::Nothing;
    }
    const std::string build = Trim(lines.Values("Build"));
    if (build.empty()) return TUpdateOutcome::Nothing;
    return CompareBuilds(build, RunningBuild) > 0 ? TUpdateOutcome::OfferUpgrade
                                                  : TUpdateOutcome::Nothing;
}

bool InstallationNoticeDue(const TOptionsList& InstallOptions) {
    return !Trim(InstallOptions.Items("InstallationUIN")).empty() &&
           InstallOptions.Items("InstallationSuccessfull") != "TRUE";
}

std::string UpgradeAddress(const TOptionsList& Options) {
    const std::string v = Trim(Options.Items("Upgrade_URL"));
    return v.empty() ? std::string(DefaultUpgradeURL) : v;
}

std::string FileDialogFolder(const std::vector<std::string>& Remembered) {
    std::error_code ec;
    // The error code overload makes a folder that can't be examined count as absent instead of
    // throwing.
    for (const std::string& folder : Remembered)
        if (!Trim(folder).empty() && std::filesystem::is_directory(folder, ec)) return folder;
    for (const auto where : {QStandardPaths::DocumentsLocation, QStandardPaths::HomeLocation}) {
        const std::string folder = QStandardPaths::writableLocation(where).toStdString();
        if (!folder.empty() && std::filesystem::is_directory(folder, ec)) return folder;
    }
    return QDir::homePath().toStdString();
}
