// The server's health report: a data list ("/status.dl", or the query
// "Module=ServerHealthStatus") that the desktop program reads to decide
// whether the server is usable, and the same report as an HTML page
// ("/status.html") with thresholds for people. Both are answered by the
// service's request hook before any module is chosen, so they need no
// rights.
#pragma once

#include <string>

class TDataList;
class TExtServer;
class THTTPBackendInfo;

// Server may be nil (no module pool status then).
void GetServerStatus(TExtServer* Server, TDataList& List);
void GetServerStatusText(TExtServer* Server, std::string& Text);
void BuildStatusHTMLPage(TExtServer* Server, std::string& Text);
// True when Info was a status request and has been answered.
bool HandleStatusRequest(TExtServer* Server, THTTPBackendInfo& Info);

// The page of BuildStatusHTMLPage from a filled report (tests give their own).
void BuildStatusHTMLPageFrom(TDataList& Report, std::string& Text);
