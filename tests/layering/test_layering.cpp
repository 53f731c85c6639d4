// The folders are the architecture: each one may include only the folders of
// its row below (and what those may use in turn), nothing listed later in
// MV_FOLDERS, and the server side no Qt at all. The rows name folders that do
// not exist yet, so a folder that appears later is checked from its first file.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// None bars each angled Qt header, NoWidgets bars just those IsWidgetHeader knows, and Any
// switches the Qt test off for the row.
enum class QtUse { None, NoWidgets, Any };

// One row of the table. Violations picks a row for a folder through LayerOf and then widens its
// uses through Reach.
struct Layer {
    const char* folder;  // a folder and every subfolder without a row of its own
    // Names are compared whole with the folder of other rows, so naming "base" grants nothing of
    // "base/controls", which has a row of its own.
    std::vector<const char*> uses;
    QtUse qt;
};

const std::vector<Layer>& Layers() {
    // Built once and never changed, so the pointers LayerOf hands out stay valid and two of them
    // can be compared to tell whether two folders share a row.
    static const std::vector<Layer> layers = {
        {"platform", {}, QtUse::None},
        {"platform/image", {"platform"}, QtUse::NoWidgets},
        {"base", {"platform"}, QtUse::NoWidgets},
        {"base/controls", {"base"}, QtUse::Any},
        {"base/browser", {"base", "base/controls"}, QtUse::Any},
        {"common", {"base", "platform"}, QtUse::None},
        {"desktop/core", {"common", "base", "platform"}, QtUse::NoWidgets},
        {"desktop/engine",
         {"desktop/core", "common", "base", "platform/script", "platform/regex", "platform/image"},
         QtUse::NoWidgets},
        {"desktop/engine/widgets", {"desktop/engine", "base/controls", "base/browser"}, QtUse::Any},
        {"desktop/editors", {"desktop/engine/widgets"}, QtUse::Any},
        {"desktop/editors/dialogs", {"desktop/engine/widgets"}, QtUse::Any},
        {"desktop/editors/varilex", {"desktop/editors/dialogs"}, QtUse::Any},
        {"desktop/editors/classic", {"desktop/editors/varilex"}, QtUse::Any},
        {"desktop/editors/profile", {"desktop/editors/classic"}, QtUse::Any},
        {"desktop/shell", {"desktop/editors/profile"}, QtUse::Any},
        {"server/core", {"common", "base", "platform"}, QtUse::None},
        {"server/planner", {"base", "server/core", "platform/db"}, QtUse::None},
        {"server/app", {"server/core", "server/planner"}, QtUse::None},
        {"tools", {"common", "base", "platform"}, QtUse::None},
    };
    return layers;
}

// Folders that hold no library code.
bool Skipped(const std::string& rel) {
    static const char* const skipped[] = {"tests", "bench", "cmake", "scripts", "data", "build"};
    // Only the first path component decides: "tests/base" is skipped, "desktop/tests" is not.
    // Without a slash, find gives npos and substr keeps the whole name.
    const std::string top = rel.substr(0, rel.find('/'));
    // Hidden folders and names that start with "build", such as "build-debug", are left out as
    // well.
    return top.empty() || top[0] == '.' || top.rfind("build", 0) == 0 ||
           std::find_if(std::begin(skipped), std::end(skipped),
                        [&](const char* s) { return top == s; }) != std::end(skipped);
}

// The slash test keeps "platformx" out of "platform", while "platform/net" is in. The size test
// comes first so that the index after the prefix is a real character.
bool Within(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

// The row that governs a folder: the longest one that contains it.
const Layer* LayerOf(const std::string& folder) {
    // "desktop/engine/widgets/x" lies in both "desktop/engine" and "desktop/engine/widgets"; the
    // longer name wins whatever the order of the rows. The result stays null when no row contains
    // the folder.
    const Layer* best = nullptr;
    for (const Layer& l : Layers())
        if (Within(folder, l.folder) &&
            (!best || std::string(l.folder).size() > std::string(best->folder).size()))
            best = &l;
    return best;
}

// Every row a layer may reach: its own uses and, through them, theirs.
std::set<std::string> Reach(const Layer& layer) {
    // A worklist instead of recursion. For "base/browser" it starts with "base" and
    // "base/controls", and "base" then adds "platform". The layer itself is not put in, so the
    // caller has to allow a row to use itself.
    std::set<std::string> seen;
    std::vector<std::string> todo(layer.uses.begin(), layer.uses.end());
    while (!todo.empty()) {
        std::string f = todo.back();
        todo.pop_back();
        // A name already seen is not expanded again, which also ends the loop if rows should ever
        // name each other in a circle.
        if (!seen.insert(f).second) continue;
        for (const Layer& l : Layers())
            if (f == l.folder) todo.insert(todo.end(), l.uses.begin(), l.uses.end());
    }
    return seen;
}

// Splits the comma-separated list; empty entries are dropped and so take up no position.
std::vector<std::string> FolderOrder() {
    std::vector<std::string> order;
    std::stringstream in(MV_FOLDER_ORDER);
    for (std::string f; std::getline(in, f, ',');)
        if (!f.empty()) order.push_back(f);
    return order;
}

// Position in MV_FOLDERS of the entry holding a folder, or -1.
int OrderOf(const std::vector<std::string>& order, const std::string& folder) {
    int best = -1;
    size_t bestLen = 0;
    // The longest entry wins, as in LayerOf. With >= an entry listed twice counts at its last
    // position.
    for (size_t i = 0; i < order.size(); ++i)
        if (Within(folder, order[i]) && order[i].size() >= bestLen) {
            best = static_cast<int>(i);
            bestLen = order[i].size();
        }
    return best;
}

// Module prefixes cover whole groups of headers, but a class header written by its bare name
// counts only if it is in this set, so the set must grow with the widget classes to be kept out.
bool IsWidgetHeader(const std::string& h) {
    static const std::set<std::string> widgets = {
        "QWidget",     "QDialog",     "QMainWindow", "QApplication", "QLabel",
        "QPushButton", "QMessageBox", "QTreeView",   "QLineEdit",    "QLayoutItem",
        "QBoxLayout",  "QVBoxLayout", "QHBoxLayout"};
    return h.rfind("QtWidgets/", 0) == 0 || h.rfind("QtWebEngine", 0) == 0 ||
           h.rfind("QWebEngine", 0) == 0 || widgets.count(h) > 0;
}

// Accepts "QtCore/QString" by its prefix and "QString" by its shape: Q, a capital, then only
// letters, digits or underscores. "QFoo.h" fails on the dot and "Queue" on the small second
// letter.
bool IsQtHeader(const std::string& h) {
    if (h.rfind("Qt", 0) == 0) return true;
    // The cast matters because isupper is undefined for a negative char.
    if (h.size() < 2 || h[0] != 'Q' || !std::isupper(static_cast<unsigned char>(h[1])))
        return false;
    return std::all_of(h.begin(), h.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

// The target of an "#include" line and whether it is in angle brackets.
bool ParseInclude(const std::string& line, std::string& target, bool& angled) {
    // Works on the text of one line without running the preprocessor, so an include inside an #if
    // block counts whatever the condition. Blanks may stand before and after the '#'.
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') return false;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) return false;
    i = line.find_first_not_of(" \t", i + 7);
    // An include through a macro, or "#include_next", has neither delimiter here and is passed
    // over.
    if (i == std::string::npos || (line[i] != '<' && line[i] != '"')) return false;
    // This is set before the closing delimiter is found, so the out parameters mean something only
    // when the function returns true.
    angled = line[i] == '<';
    const size_t end = line.find(angled ? '>' : '"', i + 1);
    if (end == std::string::npos) return false;
    target = line.substr(i + 1, end - i - 1);
    return true;
}

struct Include {
    std::string file;  // the including file, relative to the root
    // Counted from 1, as editors do.
    int line;
    std::string target;
    bool angled;
};

std::vector<Include> IncludesOf(const fs::path& root, const fs::path& file) {
    std::vector<Include> result;
    std::ifstream in(file);
    std::string text, target;
    bool angled = false;
    for (int n = 1; std::getline(in, text); ++n)
        if (ParseInclude(text, target, angled))
            result.push_back({fs::relative(file, root).generic_string(), n, target, angled});
    return result;
}

// Every library source of the tree with the folder it lives in.
std::map<std::string, std::vector<fs::path>> Sources(const fs::path& root) {
    // The map sorts by folder, so the report goes through the folders in a fixed order.
    std::map<std::string, std::vector<fs::path>> result;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).generic_string();
        if (it->is_directory()) {
            // Must happen before the iterator moves on, as the increment is what would enter the
            // folder.
            if (Skipped(rel)) it.disable_recursion_pending();
            continue;
        }
        const std::string ext = it->path().extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".hpp" && ext != ".c") continue;
        const std::string folder = fs::relative(it->path().parent_path(), root).generic_string();
        // Files lying directly in the root have the folder "." and belong to no layer.
        if (folder != "." && !Skipped(folder)) result[folder].push_back(it->path());
    }
    return result;
}

// Returns one line per fault. An angled include is tested only against the Qt rule of the row; a
// quoted one goes through the table first and then through the order of MV_FOLDERS.
std::vector<std::string> Violations(const fs::path& root) {
    const std::vector<std::string> order = FolderOrder();
    std::vector<std::string> bad;
    for (const auto& [folder, files] : Sources(root)) {
        const Layer* layer = LayerOf(folder);
        // Reported once for the folder, whose files are then not read.
        if (!layer) {
            bad.push_back(folder + ": no row says what this folder may use");
            continue;
        }
        const std::set<std::string> reach = Reach(*layer);
        for (const fs::path& file : files) {
            for (const Include& inc : IncludesOf(root, file)) {
                const std::string where = inc.file + ":" + std::to_string(inc.line) + ": ";
                if (inc.angled) {
                    const bool qt = IsQtHeader(inc.target);
                    if (qt && layer->qt == QtUse::None)
                        bad.push_back(where + inc.target + ": no Qt in " + layer->folder);
                    else if (qt && layer->qt == QtUse::NoWidgets && IsWidgetHeader(inc.target))
                        bad.push_back(where + inc.target + ": no widgets in " + layer->folder);
                    continue;
                }
                // A quoted include names a file of the same folder or a path from the root.
                if (fs::exists(file.parent_path() / inc.target)) continue;
                const std::string target = fs::path(inc.target).parent_path().generic_string();
                // A bare name has no folder to judge, and a folder may include its own subfolders
                // even where these have a row of their own.
                if (target.empty() || Within(target, folder) || Skipped(target)) continue;
                const Layer* used = LayerOf(target);
                if (!used) {
                    bad.push_back(where + inc.target + ": a folder without a row");
                    continue;
                }
                // Folders under the same row pass here: "platform/net" and "platform/rtl" both
                // belong to "platform", so only the order below can part them.
                if (used != layer && !reach.count(used->folder)) {
                    bad.push_back(where + inc.target + ": " + layer->folder + " may not use " +
                                  used->folder);
                    continue;
                }
                // Positions belong to the folders, not to their rows. If "platform/rtl" is at 0
                // and "platform/net" at 1, rtl including net is a fault and the reverse is not. A
                // folder missing from the list gives -1 and is not compared.
                const int from = OrderOf(order, folder), to = OrderOf(order, target);
                if (from >= 0 && to >= 0 && to > from)
                    bad.push_back(where + inc.target + ": " + order[to] + " comes after " +
                                  order[from] + " in MV_FOLDERS");
            }
        }
    }
    return bad;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

}  // namespace

TEST(Layering, EveryFolderIncludesOnlyWhatItMayUse) {
    const std::vector<std::string> bad = Violations(MV_SOURCE_DIR);
    EXPECT_TRUE(bad.empty()) << Joined(bad);
}

// The check itself, on a small tree of its own: a fault in each direction.
TEST(Layering, FindsUpwardAndQtIncludes) {
    // The process id keeps test runs going on at the same time out of each other's tree; the
    // removal clears what an earlier process with the same id may have left.
    const fs::path root = fs::temp_directory_path() / ("mv_layering_" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto write = [&](const std::string& rel, const std::string& text) {
        // An ofstream creates no folders, so they come first. The stream is a temporary, closed at
        // the end of its statement, so the text is on disk before Violations reads it.
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    };
    write("platform/rtl/a.h", "#include <string>\n");
    write("platform/net/b.h", "#include \"platform/rtl/a.h\"\n");
    write("platform/rtl/c.cpp", "#include \"platform/net/b.h\"\n");  // later in MV_FOLDERS
    write("base/d.cpp", "#include \"common/e.h\"\n");                // up the table
    // No base/x.h is written: a quoted target is judged by its path and need not exist.
    write("common/e.h", "#include \"base/x.h\"\n");
    write("server/core/f.cpp", "#include <QString>\n");  // Qt on the server
    write("server/core/g.cpp", "#include \"desktop/core/h.h\"\n");
    write("desktop/core/h.h", "#include <QWidget>\n");  // widgets below the widget folders
    write("desktop/shell/i.cpp", "#include \"server/core/j.h\"\n");
    // Has no includes at all; the folder is reported just for lacking a row.
    write("strange/k.cpp", "\n");
    write("tests/base/l.cpp", "#include \"desktop/shell/i.cpp\"\n");  // tests are not library code

    // One line per fault, each starting with the place it was found.
    const std::string bad = "\n" + Joined(Violations(root));
    // The report is already held in a string, so the tree can go before the checks.
    fs::remove_all(root);
    // The newline in front ties each match to the start of a report line. Otherwise "common/e.h",
    // which the line about base/d.cpp names as its target, would be taken for a fault of its own.
    for (const char* expected :
         {"platform/rtl/c.cpp:1", "base/d.cpp:1", "server/core/f.cpp:1", "server/core/g.cpp:1",
          "desktop/core/h.h:1", "desktop/shell/i.cpp:1", "strange: no row"})
        EXPECT_NE(bad.find("\n" + std::string(expected)), std::string::npos) << expected << bad;
    for (const char* fine : {"platform/net/b.h", "common/e.h", "tests/"})
        EXPECT_EQ(bad.find("\n" + std::string(fine)), std::string::npos) << fine << bad;
}
