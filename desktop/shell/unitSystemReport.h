// What the program tells about the machine it runs on: the system
// information report of bug reports, the list of running processes, and the
// one rule by which secrets are kept out of everything a report carries.
#pragma once

#include <cstdint>
#include <string>

#include "base/unitLog.h"

#include "platform/rtl/Classes.h"

class QWidget;

// Sections of GetSystemInfoReport, as bits.
enum : uint32_t {
    sirHeapStatus = 1,
    sirGlobalMemory = 2,
    sirDiskSpaces = 4,
    sirEnvironment = 8,
    sirSystemInfo = 16,
    sirAll = 31,
};

// The selected sections in the order heap, memory, system, disks,
// environment: a bracketed title, its lines and an empty line each, joined
// by CR LF. Disks only with Paths; the dpi is Window's screen's (0 without a
// window). Only the values of diagnostic environment names are shown (see
// IsDiagnosticEnvironmentName); every other name is listed with
// RedactedValue. A section that fails is cut
// where it failed.
std::string GetSystemInfoReport(uint32_t Parts, const TStrings* Paths, const QWidget* Window);

// List := one line per running process, the executable's file name in lower
// case with the process id as the line's object (read it with ProcessIdOf);
// every process for an empty Mask, else the names matching the lower-cased
// Mask ("*", "?"). False when List is missing or /proc cannot be read.
bool FindProcesses(TStrings* List, const std::string& Mask);
int ProcessIdOf(const TStrings& List, int Index);
// Every process, sorted by name.
void GetProcessList(TStrings& List);
std::string GetProcessesText();

// The names whose values a report never shows are those IsSecretName (of
// the log unit: the one rule the logs, the server's info page and the
// address masking follow too) reports: "Shortcut1" among
// them, the remembered proxy login (enciphered with a fixed key, so
// readable by anyone who has the file).
inline constexpr const char* RedactedValue = "***";
// The environment names whose values tell how the program runs and say
// nothing about the user's accounts: locale (LANG, LANGUAGE, LC_*, TZ),
// display and desktop session (DISPLAY, WAYLAND_DISPLAY, DESKTOP_SESSION,
// XDG_*, GDK_*, GTK_THEME, KDE_*), Qt (QT_*, QTWEBENGINE_*), the terminal,
// shell and temporary folder, and the database engine's folders (FIREBIRD,
// FIREBIRD_LOCK, FIREBIRD_TMP). Any other name (a proxy, a database URL, a
// header, credentials of any spelling) is a value the report never sends.
bool IsDiagnosticEnvironmentName(const std::string& Name);
// "Name=Value" lines of a configuration text or an environment list with the
// values of secret names replaced by RedactedValue; section lines
// ("[Name]") and every other line are kept as they stand.
std::string RedactSecretLines(const std::string& Text);
