/*
 * Fills a site list from one of three places: the text the caller already holds, a fresh download,
 * or a file still on disk when the download fails. The first two return true; the leftover file
 * fills List too, but the call still returns false.
 */
#include "desktop/editors/profile/unitSiteList.h"

#include "base/controls/unitDownload.h"
#include "base/controls/unitStdMessages.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "platform/rtl/SysUtils.h"

namespace {
bool PassiveTransfers() {
    return MainOptions && SameText(MainOptions->Items("Passive FTP"), "TRUE");
}

bool ReadList(const std::string& File, TStrings& List) {
    try {
        if (!FileExists(File)) return false;
        List.LoadFromFile(File);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
}  // namespace

bool GetSiteList(QWidget* Owner, std::string& SiteListText, TStrings& List) {
    if (!Trim(SiteListText).empty()) {
        List.SetText(SiteListText);
        return true;
    }
    List.Clear();
    const std::string requested =
        (MainOptions ? MainOptions->Items("Sites Repository") : std::string()) + "sitelist.php";
    // The download gets its own copy because it can change url. A url that differs afterwards
    // counts as a failed fetch, even when result is 0.
    std::string url = requested;
    const std::string folder = GetDataPath(261);
    ForceDirectories(folder);
    const std::string file = folder + "sitelist.dat";
    std::string error;
    const int32_t result =
        DownloadFileWithProgress(url, file, true, PassiveTransfers(), nullptr, error);
    bool loaded = false;
    if (result != 0) {
        ShowError(Owner, error, "Close");
        // What an earlier run left may still serve; the fetch failed all the same.
        ReadList(file, List);
    } else if (url != requested) {
        ShowWarning(Owner, "Cannot download site list from " + requested, "Close");
        ReadList(file, List);
    } else {
        loaded = ReadList(file, List);
        DeleteFile(file);
        if (!loaded) ShowWarning(Owner, "Cannot load site list from: " + file, "Close");
    }
    // Stored after failures as well: a leftover list is then served from SiteListText on the next
    // call, while blank text leads to another fetch.
    SiteListText = List.Text();
    return loaded;
}
