// Commands 90, 98 and 99: reading and writing files of the dump folder.
//
// Every path comes from a peer, so it is resolved once (ResolveDumpPath) and
// must stay inside the dump folder after canonicalisation; what is read is
// capped per file and per answer.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/unitExceptions.h"
#include "base/unitOptionsList.h"
#include "common/unitCommandProtocol.h"
#include "common/unitSharedRoutines.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitAccountDBBase.h"
#include "server/core/unitClientLog.h"
#include "server/core/unitQXDBExecutor.h"
#include "server/core/unitServerEnv.h"

namespace fs = std::filesystem;

namespace {

// Lines a client's request causes are counted, not each written (see
// unitClientLog); the kind of a line is the place that writes it.
void Log(const std::string& Text, const char* File = __builtin_FILE(),
         int Line = __builtin_LINE()) {
    // File and Line are default arguments of this wrapper, so they are filled in where Log is
    // called. Without passing them on, every message here would count as one kind of line.
    ServerLog(Text, File, Line);
}

// Cap per file for command 90 only. A longer dump file is cut at this many bytes, not refused;
// command 98 works with MaxTransferFileSize instead.
constexpr size_t DumpFileTextLimit = 1000000;

bool StartsWithNoCase(const std::string& Text, const std::string& Prefix) {
    return Text.size() >= Prefix.size() && SameText(Text.substr(0, Prefix.size()), Prefix);
}

// Replaces every occurrence of Placeholder (case ignored) by Value.
std::string ReplaceNoCase(const std::string& Text, const std::string& Placeholder,
                          const std::string& Value) {
    // The search runs on the upper-case copies, but the pieces are cut from Text, so this relies
    // on UpperCase leaving the length unchanged.
    const std::string upper = UpperCase(Text), key = UpperCase(Placeholder);
    std::string out;
    size_t from = 0;
    // The search goes on behind the placeholder in the source text, so an inserted Value is not
    // searched again, even if it holds the placeholder itself. Placeholder must not be empty, or
    // from would never advance.
    for (size_t p; (p = upper.find(key, from)) != std::string::npos; from = p + key.size())
        out += Text.substr(from, p - from) + Value;
    return out + Text.substr(from);
}

// The file's modification time as a local date-time; 0 when it cannot be read.
TDateTime FileModified(const std::string& Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) return 0;
    struct tm local {};
    const time_t t = st.st_mtime;
    if (!::localtime_r(&t, &local)) return 0;
    // Adding the zone's offset before the conversion gives local clock time: with an offset of
    // 3600 seconds, a file changed at 12:00 UTC is reported as 13:00.
    return UnixToDateTime(int64_t(t) + local.tm_gmtoff);
}

std::string DateText(TDateTime Value) {
    int y, m, d, hh, nn, ss, ms;
    DecodeDate(Value, y, m, d);
    DecodeTime(Value, hh, nn, ss, ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hh, nn, ss);
    return buf;
}

// Accepts both separators, because it is applied to the path as the client wrote it, before
// ResolveDumpPath has turned '\' into '/'.
std::string FileNamePartOf(const std::string& Path) {
    const size_t p = Path.find_last_of("/\\");
    return p == std::string::npos ? Path : Path.substr(p + 1);
}

// A date of a request ('-' and ':' separators); 0 when empty or unreadable.
TDateTime ReadDate(const std::string& Text) {
    std::string normal;
    // Normalising first leaves a single layout to scan: "05-03-2024 10:20:30" and "2024-03-05
    // 10:20:30" both arrive as the latter.
    if (!NormaliseDateText(Text, normal) || normal.empty()) return 0;
    int y, m, d, hh, nn, ss;
    if (std::sscanf(normal.c_str(), "%d-%d-%d %d:%d:%d", &y, &m, &d, &hh, &nn, &ss) != 6) return 0;
    return EncodeDate(y, m, d) + EncodeTime(hh, nn, ss, 0);
}

// At most Limit bytes of a file; false when it cannot be opened or read.
bool ReadFileHead(const std::string& Path, size_t Limit, std::string& Text) {
    // Emptied before anything can fail, so after a false result the caller holds no text. Command
    // 90 relies on this and treats an unreadable file as an empty one.
    Text.clear();
    // A stored file whose save was cut short gets its old content back
    // first; where it cannot, the log says where that content is.
    if (const std::string note = RecoverInterruptedSave(Path); !note.empty()) Log("(S) " + note);
    std::ifstream in(Path, std::ios::binary);
    if (!in) return false;
    Text.resize(Limit);
    in.read(Text.data(), static_cast<std::streamsize>(Limit));
    // A file shorter than Limit ends the read with the eof and fail bits set, which is the normal
    // case. Only the bad bit means a read error; gcount then tells how much of the buffer is real
    // content.
    if (in.bad()) {
        Text.clear();
        return false;
    }
    Text.resize(static_cast<size_t>(in.gcount()));
    return true;
}

bool IsSymlink(const std::string& Path) {
    struct stat st {};
    // lstat looks at the link itself where stat would follow it. A path that does not exist yet
    // gives false, so a new file can still be stored.
    return ::lstat(Path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::string ResolveDumpPath(const std::string& Path, std::string& Why) {
    // Works in a fixed order: prefix, placeholders, separators, ".." steps, canonical form,
    // containment. With the dump folder "/srv/dump", "{DumpDir}a\b.dat" becomes
    // "/srv/dump/a\b.dat", then "/srv/dump/a/b.dat". Why is "path" when the prefix is missing and
    // "invalid" for every later refusal.
    Why.clear();
    if (!StartsWithNoCase(Path, "{DumpDir}")) {
        Why = "path";
        return std::string();
    }
    const auto env = ServerEnvironment();
    std::string p = ReplaceNoCase(Path, "{AllUsersQXAppData}", env->DataFolder);
    p = ReplaceNoCase(p, "{DumpDir}", IncludeTrailingPathDelimiter(env->DumpFolder));
    // Path began with "{DumpDir}", so p now begins with the configured folder. A leading '{'
    // therefore means that the setting itself still holds an unreplaced placeholder.
    if (env->DumpFolder.empty() || p.empty() || p[0] == '{') {
        Why = "invalid";
        return std::string();
    }
    // Must come before the path is split into steps: on Linux '\' is an ordinary character of a
    // name, so "a\..\b" would otherwise count as one step and pass the test for "..".
    std::replace(p.begin(), p.end(), '\\', '/');
    // Steps back out of the folder are refused outright, before any
    // canonicalisation could make them look harmless.
    for (const auto& part : fs::path(p))
        if (part == "..") {
            Why = "invalid";
            return std::string();
        }
    std::error_code ec;
    // The root is canonicalised like the requested path, so a dump folder that is itself reached
    // through a link still compares equal. The weak form accepts steps that do not exist yet, as
    // for a file about to be stored or a name with wildcards.
    const fs::path root = fs::weakly_canonical(fs::path(env->DumpFolder), ec);
    if (ec) {
        Why = "invalid";
        return std::string();
    }
    const fs::path full = fs::weakly_canonical(fs::path(p), ec);
    if (ec) {
        Why = "invalid";
        return std::string();
    }
    // The added slash keeps a neighbour out: "/srv/dump2/x" begins with "/srv/dump" but not with
    // "/srv/dump/". The link test below looks at p, because in full the links are already
    // resolved.
    const std::string rootText = root.string() + "/";
    const std::string fullText = full.string();
    // The last step must not be a symbolic link: it could point anywhere
    // once written through.
    if (fullText.compare(0, rootText.size(), rootText) != 0 || IsSymlink(p)) {
        Why = "invalid";
        return std::string();
    }
    // Canonicalising an existing folder drops its trailing slash. It is put back so that command
    // 98 splits the path into the whole folder and an empty mask, not into the parent and a mask
    // made of the folder's name.
    return p.back() == '/' ? fullText + "/" : fullText;
}

// ---- Command 90 ----------------------------------------------------------------

int32_t TQXDBClassDirect::AS_GetDumpList(const std::string& ProductUIN, const TStrings& Sites,
                                         TAutoSearchResultDataList& Entries) {
    Entries.clear();
    try {
        // The product UIN becomes a folder name and each site UIN the start of a file name, so
        // both are checked before any path is built from them. One refused site fails the whole
        // request.
        if (ProductUIN.empty() || !IsSafeDBIdentifier(ProductUIN)) {
            Log("[Sync] (S) Refused dump request: invalid product UIN");
            return -1;
        }
        const std::string dump = ServerEnvironment()->DumpFolder;
        if (dump.empty()) return -1;
        const std::string folder = IncludeTrailingPathDelimiter(dump) + ProductUIN + "/";
        // Every step of a path is resolved, not only the last: a product
        // folder that is a symbolic link must not lead out of the dump folder.
        std::error_code rootError;
        const std::string root = fs::weakly_canonical(fs::path(dump), rootError).string() + "/";
        if (rootError) return -1;
        // Uses canonical, not the weak form: a path that does not exist or cannot be resolved
        // counts as outside. A link is accepted here as long as its target lies inside the dump
        // folder.
        auto insideDump = [&root](const std::string& Path) {
            std::error_code ec;
            const std::string real = fs::canonical(fs::path(Path), ec).string();
            return !ec && real.compare(0, root.size(), root) == 0;
        };
        // Counts the text bytes of all sites together. It is compared after each site, so with six
        // files of at most 1000000 bytes each, the list can pass the limit by no more than 6000000
        // bytes before the request is given up.
        size_t total = 0;
        for (int i = 0; i < Sites.Count(); ++i) {
            const std::string site = Trim(Sites.Strings(i));
            if (site.empty()) continue;
            if (!IsSafeDBIdentifier(site)) {
                Log("[Sync] (S) Refused dump request: invalid site UIN");
                return -1;
            }
            TAutoSearchResultData e;
            e.SUIN = site;
            // For product "P1" and site "S7" the table gives P1/S7.htm, P1/S7_2.htm,
            // P1/S7_book.htm, P1/S7_1.lst, P1/S7_2.lst and P1/S7.dat. Its pointers lead into e, so
            // e may be moved into the list only after the loop over the parts. The ".dat" file
            // carries no time.
            struct TPart {
                const char* Suffix;
                std::string* Text;
                double* Time;
            } parts[] = {{".htm", &e.Pass1, &e.Pass1_D},  {"_2.htm", &e.Pass2, &e.Pass2_D},
                         {"_book.htm", &e.Bkm, &e.Bkm_D}, {"_1.lst", &e.Lst1, &e.Lst1_D},
                         {"_2.lst", &e.Lst2, &e.Lst2_D},  {".dat", &e.Dat, nullptr}};
            for (auto& part : parts) {
                const std::string path = folder + site + part.Suffix;
                // A file that is absent or leads outside is no error: its text stays empty and its
                // time 0, which later leaves the "_D" value out of the answer.
                if (!FileExists(path) || !insideDump(path)) continue;
                if (part.Time) *part.Time = FileModified(path);
                std::string text;
                if (ReadFileHead(path, DumpFileTextLimit, text))
                    std::replace(text.begin(), text.end(), '\0', ' ');
                total += text.size();
                *part.Text = std::move(text);
            }
            if (total > MaxAnswerSize()) {
                Log("[Sync] (S) Dump answer too large for one frame");
                Entries.clear();
                return -1;
            }
            // Added even when none of the six files was found, so each non-empty site line gets an
            // entry, in the order of the request.
            Entries.push_back(std::move(e));
        }
        return 0;
    } catch (const std::exception& e) {
        Log("Exception at AS_GetDumpList:");
        ServerLogException(e);
        return -1;
    }
}

bool TAutoSearchResultDataListToMO(const TAutoSearchResultDataList& Entries,
                                   TMultiOptions* Answer) {
    // The sections are numbered from 0 in list order, unlike the file sections of command 98,
    // which start at 1.
    for (size_t n = 0; n < Entries.size(); ++n) {
        TOptionsList* s = Answer->AddItem2(SECTION_PREFIX_DUMP + std::to_string(n));
        if (!s) return false;
        s->Clear();
        const auto& e = Entries[n];
        s->SetItems("SUIN", e.SUIN);
        s->SetItems("Dat", e.Dat);
        const std::pair<const char*, std::pair<const std::string*, double>> parts[] = {
            {"Pass1", {&e.Pass1, e.Pass1_D}},
            {"Pass2", {&e.Pass2, e.Pass2_D}},
            {"Bkm", {&e.Bkm, e.Bkm_D}},
            {"Lst1", {&e.Lst1, e.Lst1_D}},
            {"Lst2", {&e.Lst2, e.Lst2_D}}};
        for (const auto& [name, value] : parts) {
            s->SetItems(name, *value.first);
            // A time of 0 means unknown, so the date is left out instead of being sent as a real
            // one.
            if (value.second != 0) s->SetItems(std::string(name) + "_D", DateText(value.second));
        }
    }
    return true;
}

// ---- Command 98 ----------------------------------------------------------------

int32_t TQXDBClassDirect::SendFilesToClient(TMultiOptions* Request) {
    try {
        // Request is both input and answer. The tasks are copied out before it is cleared, and the
        // task pointers below lead into the copy, so they stay valid while the answer grows.
        TMultiOptions tasks;
        tasks.Assign(*Request);
        Request->Clear();
        // Runs on across the tasks: a task with two files followed by one with a single file gives
        // sections 1, 2 and 3. TaskID is what ties a section to its task.
        int n = 0;
        size_t total = 0;
        for (int i = 0; i < tasks.Count(); ++i) {
            TOptionsList* task = tasks.Items(i);
            if (!StartsWithNoCase(task->UIN(), SECTION_PREFIX_TASK)) continue;
            const std::string file = Trim(task->Items("File"));
            // Content is sent unless the task says "true" here; a missing value or any other text
            // includes it.
            const bool withContent = !SameText(task->Items("DoNotIncludeContent"), "true");
            const std::string taskID = task->Items("TaskID");
            std::string path = file;
            // "File" takes precedence; "FilesMask" is read only when it is empty, and a task with
            // neither ends the command.
            if (file.empty()) {
                path = Trim(task->Items("FilesMask"));
                if (path.empty()) {
                    Log("(S) Invalid empty path for file task");
                    return -1;
                }
            }
            std::string why;
            const std::string resolved = ResolveDumpPath(path, why);
            if (resolved.empty()) {
                Log("(S) Unallowed path for file loading: " + path);
                return -1;
            }
            std::vector<std::string> files;
            if (!file.empty()) {
                files.push_back(resolved);
            } else {
                const std::string folder = ExtractFilePath(resolved);
                const std::string mask = ExtractFileName(resolved);
                TStringList found;
                const bool scanned =
                    ScanFilesFromFolder(folder, mask, &found, ReadDate(task->Items("StartDate")),
                                        ReadDate(task->Items("EndDate")));
                // The names a scan finds have not passed ResolveDumpPath one by one, so links
                // among them are dropped here without failing the task. A successful scan that
                // finds nothing simply adds no sections.
                for (int f = 0; f < found.Count(); ++f)
                    if (!IsSymlink(found.Strings(f))) files.push_back(found.Strings(f));
                if (!scanned) {
                    Log("(S) Negative Result for ScanFilesFromFolder(\"" + folder + "\", \"" +
                        mask + "\")\"");
                    return -1;
                }
            }
            for (const auto& f : files) {
                ++n;
                TOptionsList* out = Request->AddItem2(SECTION_PREFIX_FILE + std::to_string(n));
                out->SetItems("TaskID", taskID);
                out->SetItems("Name", ExtractFileName(f));
                if (withContent) {
                    // Another slot may be writing the file: a few tries, but
                    // a file that is not there will not appear by waiting.
                    const int64_t size = FileSizeOf(f);
                    // Tested before reading, because ReadFileHead would cut a larger file at the
                    // limit and still report success.
                    if (size > int64_t(MaxTransferFileSize)) {
                        Log("(S) File too large to send: " + f);
                        return -1;
                    }
                    bool loaded = false;
                    for (int attempt = 1; attempt <= 10 && !loaded; ++attempt) {
                        std::string data;
                        // The link test is repeated on each try, since the file may have been
                        // replaced after its path was resolved.
                        if (!IsSymlink(f) && FileExists(f) &&
                            ReadFileHead(f, MaxTransferFileSize, data)) {
                            total += data.size();
                            out->SetItems("Data", data);
                            loaded = true;
                            break;
                        }
                        out->SetItems("Data", "");
                        std::error_code ec;
                        if (!fs::is_regular_file(f, ec)) break;
                        // Two pauses of 50 ms and then eight of 1000 ms: a file that exists but
                        // stays unreadable holds the slot for about 8.1 seconds before the command
                        // fails.
                        Sleep(attempt <= 2 ? 50 : 1000);
                    }
                    if (!loaded) {
                        Log("(S) Unable to load content from file: " + f);
                        return -1;
                    }
                    // Checked after the file was added, so the data held can pass the limit by one
                    // file, at most MaxTransferFileSize bytes.
                    if (total > MaxAnswerSize()) {
                        Log("(S) Files answer too large for one frame");
                        return -1;
                    }
                }
                out->SetItems("MDate", DateText(FileModified(f)));
            }
        }
        return 0;
    } catch (const std::exception& e) {
        Log("[Critical] (S) Exception at SendFilesToClient:");
        ServerLogException(e);
        return -1;
    }
}

// ---- Command 99 ----------------------------------------------------------------

int32_t TQXDBClassDirect::ReciveFilesToServer(TMultiOptions* Request) {
    try {
        // Sections are carried out one after another and nothing is rolled back: when one fails,
        // the files saved or deleted before it stay that way and the later ones are not touched.
        for (int i = 0; i < Request->Count(); ++i) {
            TOptionsList* s = Request->Items(i);
            if (!StartsWithNoCase(s->UIN(), SECTION_PREFIX_FILE)) continue;
            const std::string path = s->Items("Path");
            // The extension is taken from the last name after either separator and applies to
            // deletions as well. "A.HTM" passes; "x.dat\y" is refused, because its last name is
            // "y".
            const std::string ext = LowerCase(ExtractFileExt(FileNamePartOf(path)));
            if (ext != ".dat" && ext != ".htm" && ext != ".html") {
                Log("(S) Unallowed extension for file saving: " + path);
                return -1;
            }
            if (!StartsWithNoCase(path, "{DumpDir}")) {
                Log("(S) Unallowed path for file saving: " + path);
                return -1;
            }
            std::string why;
            const std::string resolved = ResolveDumpPath(path, why);
            if (resolved.empty()) {
                Log("(S) Invalid path for file saving: " + path);
                return -1;
            }
            // Decided before "Data" is looked at, so a section marked for deletion never writes. A
            // file already gone counts as done, which lets a client repeat the request.
            if (SameText(s->Items("Delete"), "TRUE")) {
                if (!FileExists(resolved)) continue;
                if (DeleteFile(resolved)) {
                    Log("(S) File deleted: " + resolved);
                } else {
                    Log("(S) Unable to delete file: " + resolved);
                    // Without this switch a failed deletion is only logged and the next section
                    // follows.
                    if (SameText(s->Items("ErrIfNotDeleted"), "TRUE")) return -1;
                }
                continue;
            }
            const std::string data = s->Items("Data");
            // The same limit as for sending, so a file stored here is not too large for command 98
            // to return.
            if (data.size() > MaxTransferFileSize) {
                Log("(S) Unable to save file: " + resolved);
                return -1;
            }
            ForceDirectories(ExtractFileDir(resolved));
            // Caught here, not by the outer handler, so that the log names the file. Mode 0600
            // leaves the stored file readable and writable by the server's own account only.
            try {
                // A link planted after the check is replaced, never followed.
                SaveFileAtomically(resolved, data, 0600, false);
                Log("(S) File saved: " + resolved);
            } catch (const std::exception&) {
                Log("(S) Unable to save file: " + resolved);
                return -1;
            }
        }
        return 0;
    } catch (const std::exception& e) {
        Log("[Critical] (S) Exception at ReciveFilesToServer:");
        ServerLogException(e);
        return -1;
    }
}

// ---- Dispatch ------------------------------------------------------------------

int32_t TQXDBClassDirect::CommandFiles(TMultiOptions* Request, int32_t Command,
                                       TOptionsList* General) {
    // Goes from the last section to the first, because Delete moves the later ones down: going
    // upwards, the section after a deleted one would be skipped.
    auto removeSections = [&](const char* Prefix) {
        for (int i = Request->Count() - 1; i >= 0; --i)
            if (StartsWithNoCase(Request->Items(i)->UIN(), Prefix)) Request->Delete(i);
    };
    // The helpers' -1 becomes the command result 1 in each branch. Whatever is neither of the two
    // numbers tested here is handled as storing files, so the caller must pass only the three file
    // commands.
    if (Command == cmdASGetDump) {
        Log("Detected deprecated interface call: AS_GetDumpList");
        TStringList sites;
        sites.SetText(General->Items(KEY_ONLY_FOR_SITE_UIN));
        TAutoSearchResultDataList entries;
        const int32_t r = AS_GetDumpList(General->Items(KEY_ONLY_FOR_PRODUCT_UIN), sites, entries);
        if (r != 0) {
            Log("[Sync] (S) Negative SyncServerCommand_AS_GetDump result: " + IntToStr(r));
            return 1;
        }
        // Dump sections that came with the request are removed only once the list is complete and
        // before the new ones are added, so the two cannot mix.
        removeSections(SECTION_PREFIX_DUMP);
        if (!TAutoSearchResultDataListToMO(entries, Request)) {
            Log("[Sync] (S) Negative TAutoSearchResultDataListToMO result!");
            return 1;
        }
        return 0;
    }
    if (Command == cmdGetFilesFromServer) {
        Log("Detected deprecated interface call: GetFilesFromServer");
        // SendFilesToClient clears Request together with its general section. The text is
        // therefore copied first, General is not used after the call, and the section is added
        // again from the copy.
        const std::string kept = General->Text();
        const int32_t r = SendFilesToClient(Request);
        if (r != 0) {
            Log("[Sync] (S) Negative GetFiles: " + IntToStr(r));
            return 1;
        }
        Request->AddItem2(SECTION_GENERAL)->SetText(kept);
        removeSections(SECTION_PREFIX_TASK);
        return 0;
    }
    Log("Detected deprecated interface call: SendFilesToServer");
    const int32_t r = ReciveFilesToServer(Request);
    // File contents are never sent back, whatever the outcome.
    removeSections(SECTION_PREFIX_FILE);
    if (r != 0) {
        Log("[Sync] (S) Negative SendFiles: " + IntToStr(r));
        return 1;
    }
    return 0;
}
