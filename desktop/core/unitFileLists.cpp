/*
 * Collects the matching files of one folder together with their times, sorts them, and only then
 * fills the caller's list.
 */
#include "desktop/core/unitFileLists.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <vector>

void ListFilesByDate(const std::string& Folder, const std::string& Mask, TStrings& List) {
    namespace fs = std::filesystem;
    List.Clear();
    struct TEntry {
        fs::file_time_type Time;
        std::string Path;
    };
    std::vector<TEntry> found;
    std::error_code ec;
    for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        const std::string name = it->path().filename().string();
        // FNM_PERIOD keeps "*" from matching a leading dot, so hidden files need a mask that
        // starts with one.
        if (::fnmatch(Mask.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
        const auto time = it->last_write_time(e2);
        // A file deleted since it was listed is skipped; its error stays apart from ec, so the
        // walk continues.
        if (e2) continue;
        found.push_back({time, it->path().string()});
    }
    std::sort(found.begin(), found.end(), [](const TEntry& a, const TEntry& b) {
        return a.Time != b.Time ? a.Time > b.Time : a.Path < b.Path;
    });
    for (const auto& e : found) List.Add(e.Path);
}
