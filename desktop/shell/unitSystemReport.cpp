/*
 * Gathers the facts about the machine and its processes that a bug report carries, and hides
 * secret values in text. GetSystemInfoReport runs one filler for each requested section; the
 * fillers append to a single line list, which is joined at the end. The process functions read
 * /proc: FindProcesses collects names and ids, GetProcessList sorts them and GetProcessesText
 * turns them into text. Environment values are shown only after a test of their names, while
 * RedactSecretLines does a similar job for "Name=Value" text.
 */
#include "desktop/shell/unitSystemReport.h"

#include <dirent.h>
#include <malloc.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <functional>

#include "base/unitCheckMask.h"
#include "common/unitSharedRoutines.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TextLines.h"

namespace {

// Label and figure; the labels carry their own padding.
using TFigure = std::pair<const char*, int64_t>;

void AddFigures(TStrings& Lines, std::initializer_list<TFigure> Figures) {
    for (const TFigure& f : Figures) Lines.Add(std::string(f.first) + FormatSizeMb(f.second));
}

// Caps a figure at the largest signed value, because a plain cast of anything above INT64_MAX
// would come out negative: a field with all bits set would be listed as -1.
int64_t Clamp64(uint64_t V) {
    return V > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(V);
}

void HeapStatus(TStrings& Lines) {
    // The allocator's own figures: its arena and mapped blocks make up the
    // address space it holds, all of it committed; small free blocks are its
    // fast bins, the releasable top is what it keeps unused.
    const struct mallinfo2 m = ::mallinfo2();
    // Mapped blocks lie outside the arena, so both are added: an arena of 10 MB with 4 MB mapped
    // gives 14 MB held. The mapped bytes are added to uordblks below for the same reason.
    const int64_t held = Clamp64(m.arena + m.hblkhd);
    AddFigures(Lines, {{"Total Addr Space:  ", held},
                       {"Total Uncommitted: ", 0},
                       {"Total Committed:   ", held},
                       {"Total Allocated:   ", Clamp64(m.uordblks + m.hblkhd)},
                       {"Total Free:        ", Clamp64(m.fordblks)},
                       {"Free Small:        ", Clamp64(m.fsmblks)},
                       {"Free Big:          ", Clamp64(m.fordblks - m.fsmblks)},
                       {"Unused:            ", Clamp64(m.keepcost)},
                       {"Overhead:          ", 0}});
    Lines.Add("Heap Error Code:   0");
}

void GlobalMemoryStatus(TStrings& Lines) {
    os::TMemoryStatus s;
    os::GetMemoryStatus(s);
    Lines.Add("Memory Load:    " + IntToStr(s.MemoryLoad) + "%");
    AddFigures(Lines, {{"Total Phys:     ", Clamp64(s.TotalPhys)},
                       {"Avail Phys:     ", Clamp64(s.AvailPhys)},
                       {"Total PageFile: ", Clamp64(s.TotalPageFile)},
                       {"Avail PageFile: ", Clamp64(s.AvailPageFile)},
                       {"Total Virtual:  ", Clamp64(s.TotalVirtual)},
                       {"Avail Virtual:  ", Clamp64(s.AvailVirtual)}});
}

void SystemInfo(TStrings& Lines, const QWidget* Window) {
    int major = 0, minor = 0, build = 0;
    os::OSVersionNumbers(major, minor, build);
    Lines.Add("OS Version: " + IntToStr(major) + "." + IntToStr(minor) + "." + IntToStr(build));
    int width = 0, height = 0, dpi = 0;
    // Screens can be asked for only under a QGuiApplication. In a console program, or before an
    // application object exists, the cast gives null and the line reads 0x0 and 0dpi.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (const QScreen* primary = QGuiApplication::primaryScreen()) {
            width = primary->geometry().width();
            height = primary->geometry().height();
        }
        // The resolution is the primary screen's but the dpi is that of the screen the window is
        // on, so the two can describe different monitors. Adding 0.5 before the cut to int rounds
        // to the nearest number: 95.6 becomes 96.
        if (Window)
            if (const QScreen* screen = Window->screen())
                dpi = int(screen->logicalDotsPerInchX() + 0.5);
    }
    Lines.Add("Screen Resolution: " + IntToStr(width) + "x" + IntToStr(height) + "  " +
              IntToStr(dpi) + "dpi");
    struct utsname u {};
    Lines.Add(std::string("CPU Type:         ") + (::uname(&u) == 0 ? u.machine : ""));
    Lines.Add("CPU Number Of Processors: " + IntToStr(os::ProcessorCount()));
    cpu_set_t set;
    CPU_ZERO(&set);
    // Bit i stands for processor i: a process allowed on processors 0, 1 and 3 gets 1 + 2 + 8 =
    // 11, written as 0000000B. Processors from 32 up have no bit here, and a failed query leaves
    // the mask at zero.
    uint32_t mask = 0;
    if (::sched_getaffinity(0, sizeof(set), &set) == 0)
        for (int i = 0; i < 32; ++i)
            if (CPU_ISSET(i, &set)) mask |= uint32_t(1) << i;
    char hex[9];
    std::snprintf(hex, sizeof(hex), "%08X", mask);
    Lines.Add(std::string("Active Processor Mask:    ") + hex);
}

// The executable's name of a process: the file /proc/<pid>/exe points to
// when we may read it, else the kernel's 15-character command name.
std::string ProcessName(const std::string& Pid) {
    char target[4096];
    // readlink writes no closing null, so n is the only measure of the path's length. It is -1
    // when the link may not be read, and then the command name below is used.
    const ssize_t n = ::readlink(("/proc/" + Pid + "/exe").c_str(), target, sizeof(target) - 1);
    if (n > 0) {
        std::string path(target, size_t(n));
        const std::string deleted = " (deleted)";
        // The kernel adds this mark when the file was removed or replaced while the process runs,
        // as after an update. Without the cut, "/usr/bin/app (deleted)" would be listed as "app
        // (deleted)". The size test keeps the subtraction from wrapping on short paths.
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return LowerCase(path.substr(path.rfind('/') + 1));
    }
    // If the process has ended by now, the file does not open and the name stays empty, which
    // FindProcesses takes as a sign to skip it.
    std::ifstream comm("/proc/" + Pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return LowerCase(name);
}

}  // namespace

std::string GetSystemInfoReport(uint32_t Parts, const TStrings* Paths, const QWidget* Window) {
    TStringList lines;
    // The title goes in before the filler runs and the empty line after the catch, so a section
    // that throws at once still has both. Parts selects sections but does not order them: 20 (16 +
    // 4) gives the system section first, then the disks.
    auto section = [&](uint32_t Bit, const char* Title, const std::function<void()>& Fill) {
        if (!(Parts & Bit)) return;
        lines.Add(Title);
        try {
            Fill();
        } catch (...) {
            // What was written stays; the next section follows.
        }
        lines.Add("");
    };
    section(sirHeapStatus, "[Heap Status]", [&] { HeapStatus(lines); });
    section(sirGlobalMemory, "[Global Memory Status]", [&] { GlobalMemoryStatus(lines); });
    section(sirSystemInfo, "[System Info]", [&] { SystemInfo(lines, Window); });
    section(sirDiskSpaces, "[Disk Spaces]", [&] {
        if (Paths) GetDisksInfo(*Paths, lines);
    });
    section(sirEnvironment, "[Enviroment Variables]", [&] {
        TStringList env;
        GetEnvironmentList(env);
        for (int i = 0; i < env.Count(); ++i) {
            const std::string& entry = env.Get(i);
            // Only the first '=' ends the name, since values may contain more of them. An entry
            // without one is taken whole as the name.
            const std::string name = entry.substr(0, entry.find('='));
            // A diagnostic value may still carry a login (a DSN, an address).
            lines.Add(IsDiagnosticEnvironmentName(name) && !IsSecretName(name)
                          ? MaskSecretsInText(entry)
                          : name + "=" + RedactedValue);
        }
    });
    std::string text;
    // The break goes in front of every line but the first. As each section closes with an empty
    // line, a report with sections ends in a CR LF.
    for (int i = 0; i < lines.Count(); ++i) text += (i ? "\r\n" : "") + lines.Get(i);
    return text;
}

bool FindProcesses(TStrings* List, const std::string& Mask) {
    if (!List) return false;
    try {
        // Cleared before the folder is opened, so an unreadable /proc leaves an empty list. An
        // exception midway gives false too, but keeps the entries found so far.
        List->Clear();
        DIR* proc = ::opendir("/proc");
        if (!proc) return false;
        // ProcessName gives lower-case names, so the mask must be lowered as well for "Fire*" to
        // find "firebird".
        const std::string mask = LowerCase(Mask);
        while (const dirent* e = ::readdir(proc)) {
            const std::string pid = e->d_name;
            // /proc also holds entries such as "self" and "meminfo"; only the folders of processes
            // have names made wholly of digits.
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string name = ProcessName(pid);
            // A process that ended while the folder was read has no name.
            if (name.empty()) continue;
            if (!mask.empty() && !CheckMask(name, mask)) continue;
            // The object slot carries the id itself, not an address, so it must not be
            // dereferenced or freed. ProcessIdOf reverses the cast.
            List->AddObject(name, reinterpret_cast<void*>(intptr_t(StrToIntDef(pid, 0))));
        }
        ::closedir(proc);
        return true;
    } catch (...) {
        return false;
    }
}

int ProcessIdOf(const TStrings& List, int Index) {
    return int(reinterpret_cast<intptr_t>(List.Objects(Index)));
}

void GetProcessList(TStrings& List) {
    List.Clear();
    FindProcesses(&List, "");
    // Only a TStringList is sorted here; another kind of TStrings keeps the order in which /proc
    // was read.
    if (auto* sl = dynamic_cast<TStringList*>(&List)) sl->Sort();
}

std::string GetProcessesText() {
    TStringList list;
    GetProcessList(list);
    std::string text;
    // The ids are left out, so two instances of one program show as two equal lines.
    for (int i = 0; i < list.Count(); ++i) text += (i ? "\r\n" : "") + list.Get(i);
    return text;
}

bool IsDiagnosticEnvironmentName(const std::string& Name) {
    static const char* const names[] = {"LANG",
                                        "LANGUAGE",
                                        "TZ",
                                        "DISPLAY",
                                        "WAYLAND_DISPLAY",
                                        "DESKTOP_SESSION",
                                        "TERM",
                                        "SHELL",
                                        "TMPDIR",
                                        "FIREBIRD",
                                        "FIREBIRD_LOCK",
                                        "FIREBIRD_TMP",
                                        "GDK_BACKEND",
                                        "GDK_SCALE",
                                        "GTK_THEME",
                                        "KDE_FULL_SESSION",
                                        "KDE_SESSION_VERSION"};
    // Matched with case and from the first character. "QT_" does not cover "QTWEBENGINE_", whose
    // third character is 'W', so that needs its own entry.
    static const char* const prefixes[] = {"LC_", "XDG_", "QT_", "QTWEBENGINE_"};
    for (const char* n : names)
        if (Name == n) return true;
    // A session cookie hides among the session's variables on some systems.
    if (UpperCase(Name).find("COOKIE") != std::string::npos) return false;
    // The cookie test must stay ahead of this loop: XDG_SESSION_COOKIE starts with "XDG_" and
    // would otherwise count as diagnostic.
    for (const char* p : prefixes)
        if (Name.rfind(p, 0) == 0) return true;
    return false;
}

std::string RedactSecretLines(const std::string& Text) {
    std::string out;
    out.reserve(Text.size());
    std::string_view line;
    for (size_t i = 0; i < Text.size();) {
        // Kept because i moves on to the next line at once; the characters between the end of this
        // line and the new i are its break, copied unchanged below.
        const size_t start = i;
        i = NextTextLine(Text, i, line);
        const size_t eq = line.find('=');
        // Finding '=' also proves that the line is not empty, which front() needs. The name is
        // trimmed for the test only, so spaces around it survive in the output.
        if (eq != std::string::npos && line.front() != '[' &&
            IsSecretName(Trim(std::string(line.substr(0, eq))))) {
            // Everything after the first '=' goes, further '=' signs included: "Shortcut1=a=b"
            // becomes "Shortcut1=***".
            out.append(line.substr(0, eq + 1)).append(RedactedValue);
        } else {
            out.append(line);
        }
        // The break as it stood.
        out.append(Text, start + line.size(), i - start - line.size());
    }
    return out;
}
