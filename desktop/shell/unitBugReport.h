// Reports to the program's developers: the "Bug report" dialog, the form
// post of sender, message and log package, and the package itself: the
// assertion logs made readable, the configuration with its secrets masked,
// the database engine's log, the server's status, the system report and the
// process list, each a compressed, scrambled data section, all in Base64.
#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/controls/TBYButtons.h"
#include "base/controls/TBYControls.h"

class QLabel;

inline constexpr const char* AutomaticReportText =
    "*** This bug report was generated automatically ***";
inline constexpr const char* BugReportScript = "bugreport2.php";
// The key that scrambles the package's sections.
inline constexpr const char* BugReportKey = "908!kdw$LPB";
// Where automatic reports without a known sender say they come from.
inline constexpr const char* NoReplyAddress = "noreply@tervani.com";
// The sample profile's contact address: a sender who left it in place has not
// given theirs.
inline constexpr const char* SampleProfileEmail = "alex@example.com";
// The server status request's time-out.
inline constexpr int32_t ServerStatusTimeoutMs = 4000;

// ---- The package ----------------------------------------------------------------

// One section of the package: a name and the bytes it carries.
struct TBugReportSection {
    std::string Name;
    std::string Data;
};

// Reads a file's lines (ended by CR, LF or CR LF), each through Decode when given, joined
// by CR LF. A file that cannot be opened or that another process holds locked
// is tried 5 times 100 ms apart; then the text is "Cannot load file: " + path.
// A save of the file cut short that could not be put right is told on a line
// of its own first. False (nothing read) when the file does not exist.
bool ReadReportFile(const std::string& Path, bool DecodeLines, std::string& Text);

// Where the package's files are found; the start-up's folders by default.
struct TBugReportPaths {
    std::string LocalLogFolder;   // the assertion logs of this program
    std::string ServerLogFolder;  // the database server's data folder
    std::vector<std::pair<std::string, std::string>> ConfigFiles;  // section name, path
    std::string FirebirdLog;                                       // empty: none
    static TBugReportPaths Defaults();
};

// Builds the Base64 package. Progress gets the steps done and their total
// (one per log file and three for the fixed sections) and returns false to
// cancel, which makes the result empty. The log files are read, decoded and
// packed on worker threads; the sections keep their order.
class TBugReportPackager {
public:
    TBugReportPaths Paths = TBugReportPaths::Defaults();
    // The texts of the three generated sections; the real ones by default.
    std::function<std::string()> ServerStatus;
    std::function<std::string()> SystemReport;
    std::function<std::string()> ProcessesList;
    std::function<bool(int Done, int Total)> Progress;

    TBugReportPackager();
    std::string Build();
    // The sections as Build packs them (for callers that need them plain).
    const std::vector<TBugReportSection>& Sections() const { return FSections; }

private:
    std::vector<TBugReportSection> FSections;
};

// Decodes a package back into its sections (for the tests and the tools that
// read reports); false when it is damaged.
bool ReadBugReportPackage(const std::string& Base64, std::vector<TBugReportSection>& Sections);

// The status text of the database server named by the options (login on the
// client only, URL without it); empty when the request cannot be made.
std::string GetServerStatusText();

// ---- Sending --------------------------------------------------------------------

// The form body: SenderUIN, SenderName (Cyrillic transliterated, commas
// removed), SenderAddr, Body, Log, each value percent-encoded so that "+"
// and "&" survive.
std::string BuildBugReportForm(const std::string& UIN, const std::string& Name,
                               const std::string& Address, const std::string& Body,
                               const std::string& Package);
// The script's address: the option "Sites Repository" + BugReportScript.
std::string BugReportTarget();

// The sender the user gave: the options "Sender_Name" / "Sender_Email",
// else the values an earlier report remembered (HKCU, then HKLM); empty
// otherwise. No profile is taken for the user.
std::string GetSenderName();
std::string GetSenderEmail();

// The package with the busy window "Gathering info" and its Cancel button;
// empty when cancelled.
std::string GatherBugReportLogs();
// True only when the script answered with an empty body. An error is shown
// ("Error sending bug-report:"), or for an automatic report written to the
// exception log.
bool SendBugReport(std::string Name, std::string Address, const std::string& Body, bool Automatic);
// Automatic: sends Text (AutomaticReportText when empty) with the stored
// sender. Otherwise shows the dialog. True when a report went out.
bool DoBugReport(bool Automatic, const std::string& Text = std::string());

// ---- The dialog -----------------------------------------------------------------

class TdlgBugReport : public QDialog {
public:
    explicit TdlgBugReport(QWidget* Owner = nullptr);

    QLabel* lPageCaption;
    QLabel* lPageText;
    TTBYMemo* memoMessage;
    TTBYTntEdit* editSender;
    TTBYTntEdit* editEmail;
    TTBYCheckBox* cbSaveSenderInfo;
    TTBYButton* btnOk;
    TTBYButton* btnCancel;

    // Fills the texts and the sender before the dialog is shown.
    void Prepare();
    void btnOkClick();
    // Whether the send of the last btnOkClick succeeded.
    bool SendResult() const { return FSendResult; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool FSendResult = false;
};
