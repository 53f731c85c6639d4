/*
 * Compares the company files in each configured folder with the companies named in that folder's
 * main database, and logs what does not match. MoveAsideStrayCompanyFiles reads the names first,
 * closes the database, then renames the files nobody names; companies lacking a file are only
 * reported. ReportSharedProfileUINs changes nothing and logs the inconsistent rows the database
 * queries find. In both, a folder that cannot be checked is logged or skipped and the next one
 * still gets its turn.
 */
#include "server/core/unitStrayCompanyFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "platform/db/FIBEngine.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitAccountDB.h"

namespace {

// Keeps empty parts, which the callers skip: "/a| /b |" gives "/a", "/b" and "", and an empty
// setting gives one empty entry.
std::vector<std::string> SplitFolders(const std::string& Setting) {
    std::vector<std::string> out;
    std::string rest = Setting;
    for (;;) {
        const size_t p = rest.find('|');
        out.push_back(Trim(rest.substr(0, p)));
        if (p == std::string::npos) break;
        rest.erase(0, p + 1);
    }
    return out;
}

// True when some process has the file open with a lock: the engine locks
// the files it has attached, so a file another server is filling right now
// is never taken from under it.
bool HeldByAnother(const std::string& Path) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened counts as held, so doubt leaves it where it is.
    if (fd < 0) return true;
    // LOCK_NB makes the call return at once instead of waiting for the holder. The exclusive lock
    // also conflicts with shared ones, so a mere reader that locks the file is noticed.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!held) ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}

// One line naming the companies of Dir's main database whose file is not
// there (a disk fault, an admin's mistake, a main database restored alone):
// their loads fail, and a delete removes their rows. The line names at most
// kNamed of them, then their number.
void ReportCompaniesWithoutFile(const std::string& Dir, const std::vector<std::string>& UINs,
                                const std::function<void(const std::string&)>& Log) {
    constexpr size_t kNamed = 50;
    std::string names;
    size_t missing = 0;
    for (const std::string& uin : UINs) {
        std::error_code ec;
        // An error from the check is not taken as absence; only a file known to be missing is
        // reported.
        if (std::filesystem::exists(Dir + CompanyDBFileKey(uin) + ".cdb", ec) || ec) continue;
        // The count goes on past the limit while the names stop: 52 missing companies give 50
        // names and "and 2 more".
        if (++missing <= kNamed) names += (names.empty() ? "" : ", ") + uin;
    }
    if (missing == 0) return;
    if (missing > kNamed) names += " and " + std::to_string(missing - kNamed) + " more";
    Log("[Warning] [S] " + std::to_string(missing) + " company(ies) without a database file in " +
        Dir + ": " + names + " (loads fail; a delete removes the rows)");
}

}  // namespace

std::vector<std::string> MoveAsideStrayCompanyFiles(
    const std::string& DBPathSetting, const std::function<void(const std::string&)>& Log) {
    std::vector<std::string> moved;
    for (const std::string& folder : SplitFolders(DBPathSetting)) {
        // Files of a remote database are not within reach of the file calls below.
        if (folder.empty() || FIBIsRemotePath(folder)) continue;
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) continue;
        const std::string dir = folder.back() == '/' ? folder : folder + "/";
        const std::string main = dir + "main.rdb";
        if (!std::filesystem::exists(main, ec)) continue;
        std::set<std::string> named;
        {
            TAccountDB db;
            std::vector<std::string> uins;
            // An unreadable list must end the work on this folder: treated as empty, it would make
            // every company file look stray and have it moved away.
            if (db.OpenDatabase(main) != 0 || db.ListCompanyUINs(uins) != 0) {
                Log("[Warning] [S] Company databases not checked for leftovers: " + main +
                    " could not be read");
                try {
                    db.CloseDatabase();
                } catch (...) {}
                continue;
            }
            try {
                db.CloseDatabase();
            } catch (...) {}
            for (const std::string& uin : uins) named.insert(CompanyDBFileKey(uin) + ".cdb");
            ReportCompaniesWithoutFile(dir, uins, Log);
        }
        // Collected first and renamed afterwards, because renaming entries while the iterator
        // walks the folder could make it miss files or meet the new names.
        std::vector<std::string> stray;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            const std::string name = e.path().filename().string();
            // Only names that end in ".cdb" qualify. A file moved aside earlier ends in its date
            // suffix, so the next start does not move it again.
            if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".cdb") != 0) continue;
            if (!e.is_regular_file(ec) || named.count(name)) continue;
            stray.push_back(dir + name);
        }
        for (const std::string& path : stray) {
            if (HeldByAnother(path)) continue;
            // In this format "nn" is the minute and "mm" the month. The time down to the
            // milliseconds keeps files of the same name, moved at different starts, apart.
            const std::string aside =
                path + ".old-" + FormatDateTime("yyyymmdd-hhnnss-zzz", ::Now());
            if (!RenameFile(path, aside)) {
                Log("[Error] [S] Company database that no company names could not be moved "
                    "aside: " +
                    path);
                continue;
            }
            Log("[Warning] [S] Company database that no company names moved aside: " + path +
                " -> " + aside);
            moved.push_back(aside);
        }
    }
    return moved;
}

int ReportSharedProfileUINs(const std::string& DBPathSetting,
                            const std::function<void(const std::string&)>& Log) {
    int logged = 0;
    for (const std::string& folder : SplitFolders(DBPathSetting)) {
        if (folder.empty()) continue;
        const std::string dir = folder.back() == '/' ? folder : folder + "/";
        const std::string main = dir + "main.rdb";
        std::error_code ec;
        // A remote folder cannot be tested for the file, so its database is opened directly and a
        // failure shows up there.
        if (!FIBIsRemotePath(folder) && !std::filesystem::exists(main, ec)) continue;
        TAccountDB db;
        std::vector<std::string> lines;
        std::vector<std::string> orphans;
        // The second query runs only if the first worked. If the second fails, the duplicates
        // already found are still logged below.
        if (db.OpenDatabase(main) != 0 || db.FindSharedUINs(lines) != 0)
            Log("[Warning] [S] Profile identifiers not checked for duplicates: " + main +
                " could not be read");
        else if (db.FindProductsWithoutCompany(orphans) != 0)
            Log("[Warning] [S] Products not checked for their companies: " + main +
                " could not be read");
        lines.insert(lines.end(), orphans.begin(), orphans.end());
        try {
            db.CloseDatabase();
        } catch (...) {}
        for (const std::string& line : lines) {
            Log("[Error] [S] " + main + ": " + line);
            // Counts findings only; the warnings about an unreadable database are not included.
            ++logged;
        }
    }
    return logged;
}
