// Named logs, the default log and log-line enciphering.
//
// Every routine here may be called from any thread and none of them throws:
// a line that cannot be written is dropped after the retries.
//
// Never pass a password, an Authorization or Proxy-Authorization header, or
// an enciphered secret to these routines. There is deliberately no switch to
// allow it; as a last guard, every line goes through MaskSecretsInText.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Unit start. DataFolder becomes the default log folder (a trailing '/' is
// added); when empty, the executable's folder is used if it is writable,
// else "$XDG_DATA_HOME/Velocast/". The unit also starts itself on first use,
// so calling this is needed only to choose the folder. Calling it again after
// DoneLogs starts a fresh unit (all logs forgotten, enciphering off).
void InitLogs(const std::string& DataFolder = std::string());
// Unit end: every later call is ignored until InitLogs runs again.
void DoneLogs();

// The one rule, for both programs, of which names hold secrets: a setting,
// field, query, header or environment name is one when, its percent codes
// decoded ("Pass%77ord"), it holds "pass", "pwd", "secret", "token", "key",
// "auth", "login", "cred", "cookie" or "signature" (any letter case), or
// has "pw", "sig" or "shortcut1" as a word of its own ("db_pw", "X-Sig",
// "apiSig"). Brackets and separators around it change nothing
// ("user[password]", "-Ddb.Password").
bool IsSecretName(std::string_view Name);
// An address as it may be logged, shown or reported: the password of its
// user information ("scheme://user:***@host") and the value of every
// "name=value" whose name IsSecretName, in the query or the fragment
// ("?Password=***", "#/i.php?Password=***"), or in a query encoded into a
// value ("next=%2Flogin%3Fpassword%3D***%26lang%3Den"), masked; the rest kept
// so the line still says where the program went. A user's name without a
// password is kept unless it reads as a key ("https://ghp_...@host/": 16
// characters or more, letters and digits mixed). Masking a masked address
// changes nothing. The whole text is one address (a value may hold blanks).
std::string MaskAddressForLog(const std::string& Address);
// The same for every "scheme://" address inside a free text (a log, a
// report): an address there ends at a blank, a control character, a quote
// or an angle bracket.
std::string MaskAddressesInText(const std::string& Text);
// Every secret of a free text that leaves the program (a log line, a bug
// report's section, the server's info page) replaced by "***": the values
// of "Authorization:" lines, folded over lines or not, and of other secret
// names and ":" ("X-Api-Key: ...", "X-Api-Key:...", "password:x", "the
// password is: x"), of secret keys in JSON, quoted or escaped inside a
// string, arrays and objects whole, on the next line when pretty-printed,
// "Bearer"/"Basic" credentials wherever they stand ("(Bearer x)"), the
// secrets of every address (MaskAddressesInText), the value of every
// "name=value" whose name IsSecretName, blanks around "=" or not, a quote
// in it or not, alone on the next line or not (a DSN's "password=...",
// "-Ddb.Password=...", "-Ddb.Password = ...", "MYSQL_PWD=...", "password =
// ...", "Pass%77ord = ..."), of options of a command line ("--password x",
// "-Ddb.password:x", the password of "-u user:x" and lftp's "-u user,x",
// "sshpass -p x", "ncftpput -p x", "mysql -px"), the FTP command "PASS x",
// the password of a .netrc entry, on one line or several, of XML elements
// and HTML fields ("<Password>x</Password>", "<input name=\"password\"
// value=\"x\">"), and the password of a "user:password@host" without a
// scheme. What is masked masks to itself again.
std::string MaskSecretsInText(const std::string& Text);
// The characters the masker has looked back over on the calling thread, to
// learn which quotes are open on a line before a "name=": tests compare it
// across sizes of one line, so that masking costs what the text is long.
size_t MaskScanSteps();

// Creates or updates a named log. Only the file-name part of LogName counts;
// FilePath may give the folder, base name and extension of its file.
void RegisterLog(const std::string& LogName, bool Daily, bool UserPrefix,
                 const std::string& FilePath = std::string());
// Configures the default log; a name without extension gets ".log".
void SetupDefaultLog(const std::string& FileName, bool Daily, bool UserPrefix);
// One line to the named log. Once the default log is set up, unforced lines
// go to the default log; only forced lines reach the named log's own file.
// A name that was never registered writes nothing.
void WriteLog(const std::string& LogName, const std::string& Text, bool Force = false);
// One line to the default log; dropped while the default log is not set up.
void WriteToDefaultLog(const std::string& Text);
// Limits of the default log, off until a program sets them: with
// EscapeControls, control characters in a line (CR, LF, NUL, ...) are
// written as escapes ("\r", "\n", "\x00"), so a value taken from outside
// cannot start a forged line; with DailyBytes above 0, a day's file grows by
// at most that many bytes (counting what it already held), and the line that
// says so is written once.
void SetDefaultLogLimits(bool EscapeControls, int64_t DailyBytes);
// While one lives, the lines this thread writes to the default log are the
// program's own events (start, stop, reload, errors, counted summaries), not
// noise: the daily cap lets them through past its limit, into a reserve of
// as many bytes again, so that a flood of noise cannot hide them. Lines
// that begin with "[Error]" or "[Critical]" count as events too.
class TLogEventScope {
public:
    TLogEventScope();
    ~TLogEventScope();
    TLogEventScope(const TLogEventScope&) = delete;
    TLogEventScope& operator=(const TLogEventScope&) = delete;
};
// While one lives, what this thread writes to the default log was caused by
// a client (a request it sent, a command of its that failed): its events
// take room past the daily cap only from a smaller reserve of their own
// (a quarter of the cap), never from the one kept for the server's own
// events, however many a client causes.
class TLogClientScope {
public:
    TLogClientScope();
    ~TLogClientScope();
    TLogClientScope(const TLogClientScope&) = delete;
    TLogClientScope& operator=(const TLogClientScope&) = delete;
};
// One event line to the default log (see TLogEventScope).
void WriteEventToDefaultLog(const std::string& Text);
// Text with its control characters (but TAB) written as escapes.
std::string EscapeLogText(const std::string& Text);
// Async-signal-safe variant for the fatal-signal handler: no locks, no heap.
// Uses the default log's settings as they stood at the last change.
void WriteToDefaultLogSignalSafe(const char* Text, size_t Len);
// Switches enciphering on for every log; it stays on until the unit ends.
void EnableLogEncryption();
// A line with a blank is plain and returned as is; any other line is
// Base64-decoded and deciphered with the log-line key.
std::string DecodeLogLine(const std::string& Line);
// Deletes the undated file of the log and its dated copies (base(dd-mm-yyyy))
// that are Days old or more, or dated in the future; Days <= 0 deletes all
// dated copies. Other files matching base*ext are kept.
void DeleteOldLogs(const std::string& FileName, int32_t Days);
// Full paths of the files (not folders) matching Mask ('*' and '?' in the
// name part); a mask without folder is looked up in the default log folder.
void FindLogFiles(const std::string& Mask, std::vector<std::string>& List);
// Appends Line and CR LF, creating the file; up to 10 attempts 10 ms apart.
bool AppendLineToFile(const std::string& FileName, const std::string& Line);

std::string GetLogTimeStamp(bool Daily);  // "hh:nn:ss" or "dd-mm-yyyy hh:nn:ss"
std::string GetLogDateString();           // "dd-mm-yyyy"
std::string GetUserNamePrefix();          // "(user) " or empty
// Sets the default log folder (created when missing; the startup folder when
// it cannot be); an empty Folder restores the startup folder. Returns 0.
int32_t SetLogFolder(const std::string& Folder);
std::string GetLogFolder();

// The key of the log-line cipher, "Zeq" unless a program sets another before
// logging starts. Readers of the logs must use the same key.
inline constexpr const char* DefaultLogLineKey = "Zeq";
void SetLogLineKey(const std::string& Key);
// Deciphers a line with an explicit key (used by the log reader tool).
std::string DecodeLogLineWithKey(const std::string& Line, const std::string& Key);
