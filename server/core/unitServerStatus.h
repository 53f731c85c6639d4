// The server's health report: a data list ("/status.dl", or the query
// "Module=ServerHealthStatus") that the desktop program reads to decide
// whether the server is usable, and the same report as an HTML page
// ("/status.html") with thresholds for people. Both are answered by the
// service's request hook before any module is chosen. They show build,
// memory and disk figures, so callers on other machines must send a valid
// login (a user of the access lists other than the guest, or a user of the
// intermediate server); loopback callers need none, and the setting
// "StatusPagesOpenToNetwork=TRUE" opens them to everyone.
#pragma once

#include <string>

class TDataList;
class TExtServer;
class THTTPBackendInfo;

// Server may be nil (no module pool status then).
void GetServerStatus(TExtServer* Server, TDataList& List);
void GetServerStatusText(TExtServer* Server, std::string& Text);
void BuildStatusHTMLPage(TExtServer* Server, std::string& Text);
// Whether the status pages answer anonymous callers on other machines.
void SetStatusPagesOpenToNetwork(bool Open);
// True when Info was a status request and has been answered (401 for a
// caller the rule above refuses).

bool HandleStatusRequest(TExtServer* Server, THTTPBackendInfo& Info);

// The page of BuildStatusHTMLPage from a filled report (tests give their own).
void BuildStatusHTMLPageFrom(TDataList& Report, std::string& Text);
