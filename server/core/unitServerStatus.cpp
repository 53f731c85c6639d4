/*
 * Collects the server's health figures into a data list and answers status requests with that
 * list, either in binary form or as an HTML page. HandleStatusRequest recognises the request, has
 * MayReadStatus judge the caller, and only then lets GetServerStatus fill a fresh list. The page
 * is rendered from the list alone, by the names GetServerStatus wrote, so a name changed on one
 * side must change on the other. Figures absent from the list get a fallback on the page. The one
 * state kept between requests is the flag that opens the pages to other machines.
 */
#include "server/core/unitServerStatus.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "base/unitDataList.h"
#include "base/unitExceptions.h"
#include "base/unitOptionsList.h"
#include "base/unitTemplateVars.h"
#include "platform/os/SystemInfo.h"
#include "server/core/unitExtServer.h"
#include "server/core/unitExtServerACL.h"
#include "server/core/unitQXDBIntermediateServer.h"
#include "server/core/unitServerEnv.h"
#include "server/core/unitSysInfo.h"

namespace {

constexpr int64_t LowMemoryBytes = 52428800;  // 50 MB and less is shown as an error

const char* const StatusPageTemplate =
    R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<html xmlns="http://www.w3.org/1999/xhtml">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8" />
<title>QXDBServer status</title>
<style type="text/css">
html, body { height: 100%; margin: 0; }
body { background: #EDF0F4; font-family: arial, verdana, sans-serif; font-size: 13px; }
.outer { display: table; width: 100%; height: 100%; }
.middle { display: table-cell; vertical-align: middle; }
.box { width: 540px; margin: 0 auto; }
.b1, .b2, .b3 { display: block; overflow: hidden; height: 1px; background: #fff; border-left: 1px solid #C9D1DC; border-right: 1px solid #C9D1DC; }
.b1 { margin: 0 5px; background: #C9D1DC; }
.b2 { margin: 0 3px; border-width: 0 2px; }
.b3 { margin: 0 2px; }
.content { background: #fff; border-left: 1px solid #C9D1DC; border-right: 1px solid #C9D1DC; padding: 10px 20px; }
table { width: 500px; }
.ok { font-weight: bold; color: green; }
.error { font-weight: bold; color: red; }
</style>
</head>
<body>
<div class="outer"><div class="middle"><div class="box">
<b class="b1"></b><b class="b2"></b><b class="b3"></b>
<div class="content">
<table>
<tr><td><b>QXDBServer status</b></td><td><b>Build number: {{appbuild}}</b></td></tr>
<tr><td colspan="2"><hr /></td></tr>
<tr><td>Available physical memory:</td><td>{{pmavailable}}</td></tr>
<tr><td>Available virtual memory:</td><td>{{vmavailable}}</td></tr>
<tr><td>Age of oldest live command:</td><td>{{ageofoldest}}</td></tr>
<tr><td>Minimum free modules slots in pool:</td><td>{{minmodulesavailable}}</td></tr>
<tr><td>Available DB connections in pool:</td><td>{{dbavailable}}</td></tr>
<tr><td valign="top">Available free disk space:</td><td>{{diskspaceavailable}}</td></tr>
</table>
</div>
<b class="b3"></b><b class="b2"></b><b class="b1"></b>
</div></div></div>
</body>
</html>
)";

// Value goes into the markup as it is, so callers escape any text that comes from outside the
// code. Span(false, "40 MB") gives the value in the red "error" class of the template.
std::string Span(bool Ok, const std::string& Value) {
    return std::string("<span class=\"") + (Ok ? "ok" : "error") + "\">" + Value + "</span>";
}

// The paths whose disks the report shows.
std::vector<std::string> StatusPaths() {
    // Entries may be empty or repeated: GetDisksOfPaths skips whatever does not begin with "/" and
    // merges paths on one mount point.
    const auto env = ServerEnvironment();
    std::vector<std::string> paths = {env->ProgramFolder, env->DumpFolder, env->ProfilerFile,
                                      env->ConfigFile, env->Options->Items("MARQPlannerDBPath")};
    // The profile databases live there too; their disk matters most.
    std::string dbPaths = env->Options->Items("QXRemoteDBPath");
    for (size_t p; !dbPaths.empty();) {
        // "/a|/b" first gives "/a" and leaves "/b"; then no separator is found, the whole rest is
        // taken and the loop ends. An empty setting adds no path.
        p = dbPaths.find('|');
        paths.push_back(dbPaths.substr(0, p));
        dbPaths = p == std::string::npos ? std::string() : dbPaths.substr(p + 1);
    }
    return paths;
}

}  // namespace

void GetServerStatus(TExtServer* Server, TDataList& List) {
    // A server that cannot allocate a small block reports nothing at all.
    try {
        // The block is freed again at the end of this try, so the report itself can use that
        // memory.
        std::unique_ptr<char[]> probe(new char[102400]);
        (void)probe;
    } catch (const std::bad_alloc&) {
        // The list stays as the caller passed it. A page made from an empty list shows 0 MB of
        // memory and -1 connections, both in red.
        return;
    }
    const auto env = ServerEnvironment();
    List.SetString("Application Build", env->AppBuild);
    os::TMemoryStatus mem;
    os::GetMemoryStatus(mem);
    // The system's figure is unsigned. Cast without this limit, a value above INT64_MAX would turn
    // negative and the page would show it as low memory.
    const int64_t vm =
        mem.AvailVirtual > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(mem.AvailVirtual);
    TDataList* memory = List.AddChildren("Memory Status", 0, 10);
    memory->SetInt64("vm available", vm);
    memory->SetInt64("pm available", int64_t(mem.AvailPhys));
    List.SetInt64("Free Virtual Memory", vm);

    // A failure while the disks are read costs only the disk figures: the connections and modules
    // below are still reported.
    try {
        TDataList* disks = List.AddChildren("Disk Space Status", 0, 10);
        for (const auto& d : GetDisksOfPaths(StatusPaths())) {
            TDataListItem* item = disks->FindOrAdd(d.MountPoint);
            // The mount point is already in the list by now, without figures; the page shows such
            // an entry as "Not available" instead of hiding the disk.
            if (!d.Known) continue;
            TDataList* values = item->GetChildren();
            values->SetInt64("FreeDiskSpaceInBytes", d.Free);
            values->SetInt64("Capacity", d.Total);
        }
        List.AddChildren("Disk Info", 0, 10)->Assign(disks);
    } catch (...) {}

    const int32_t free = GetFreeDBConnections();
    List.AddChildren("DB Connections", 0, 10)->SetInteger("Free", free);
    List.SetInteger("Free DB Connections", free);

    TDataList* modules = List.AddChildren("Modules", 0, 10);
    TDataList* map = modules->AddChildren("map", 0, 10);
    if (Server && Server->GetModulesStatus(*map)) {
        // 999 stands for "no module has anything locked down to a lower figure" and the page turns
        // it into "All free". With modules at 10 allowed and 7 locked, and 20 allowed and 2
        // locked, the result is min(3, 18) = 3.
        int32_t minFree = 999;
        uint32_t oldest = 0;
        for (int32_t i = 0; i < map->Count(); ++i) {
            TDataList* m = map->GetChildrenAt(i);
            if (!m) continue;
            minFree = std::min(minFree, m->GetInteger("MaxAllowed") - m->GetInteger("LockedCount"));
            oldest = std::max(oldest, m->GetLongWord("MaxLockedTime"));
        }
        modules->SetInteger("Minimum Free Slots", minFree);
        // The desktop reads the "active" name, this server always wrote the
        // "live" one: both are written.
        modules->SetLongWord("Age of oldest live command", oldest);
        modules->SetLongWord("Age of oldest active command", oldest);
        // The page reads this top-level value, not the one under "Modules". It is written only
        // when the module list could be read, so its absence tells the page of the failure.
        List.SetInteger("Minimum Free Slots", minFree);
    } else {
        modules->SetString("Error", "Cannot retrieve modules list (maybe due to deadlock)");
        WriteExceptionLog("*** Cannot retrieve modules list (maybe due to deadlock)");
    }
}

void GetServerStatusText(TExtServer* Server, std::string& Text) {
    TDataList list(0, 10);
    GetServerStatus(Server, list);
    list.ToBinaryString(Text);
}

// Works on any report, filled or not: each section is looked up and checked before use, and what
// is missing falls back to 0, to -1 or to an empty text.
void BuildStatusHTMLPageFrom(TDataList& Report, std::string& Text) {
    TOptionsList vars;
    auto add = [&](const std::string& Name, const std::string& Value) {
        vars.AddValue(Name, Value);
    };
    // Whole megabytes, rounded down: 104857599 bytes show as "99 MB".
    auto mb = [](int64_t Bytes) { return IntToStr(Bytes / 1048576) + " MB"; };
    add("appbuild", HTMLEscape(Report.GetString("Application Build")));
    TDataList* memory = Report.GetChildrenByName("Memory Status", false);
    const int64_t vm = memory ? memory->GetInt64("vm available") : 0;
    const int64_t pm = memory ? memory->GetInt64("pm available") : 0;
    // The comparison is strict: exactly 52428800 bytes is shown in red, one byte more in green,
    // though both read "50 MB".
    add("vmavailable", Span(vm > LowMemoryBytes, mb(vm)));
    add("pmavailable", Span(pm > LowMemoryBytes, mb(pm)));
    std::string disks;
    if (TDataList* d = Report.GetChildrenByName("Disk Space Status", false))
        for (int32_t i = 0; i < d->Count(); ++i) {
            const TDataListItem* item = d->GetItem(i);
            if (!disks.empty()) disks += "<br />";
            TDataList* values = d->GetChildrenAt(i);
            // GetServerStatus leaves a disk without this value when its space could not be read.
            // Testing for the name keeps that apart from a full disk, which has the value 0.
            if (!values || values->IndexOf("FreeDiskSpaceInBytes") < 0) {
                disks += HTMLEscape(item->Name) + ":  Not available";
                continue;
            }
            const int64_t free = values->GetInt64("FreeDiskSpaceInBytes");
            disks += Span(free > LowMemoryBytes, HTMLEscape(item->Name) + ": " + mb(free));
        }
    add("diskspaceavailable", disks);
    TDataList* db = Report.GetChildrenByName("DB Connections", false);
    // -1 marks a missing section, so it differs from a pool with 0 free connections; both are red,
    // as fewer than 6 is an error.
    const int32_t dbFree = db ? db->GetInteger("Free") : -1;
    add("dbavailable", Span(dbFree >= 6, IntToStr(dbFree)));
    TDataList* modules = Report.GetChildrenByName("Modules", false);
    // A report without the value counts as 0 free slots and so shows red, while the 999 of an idle
    // pool passes the limit of 6 and shows green.
    const int32_t minFree =
        Report.IndexOf("Minimum Free Slots") >= 0 ? Report.GetInteger("Minimum Free Slots") : 0;
    add("minmodulesavailable", Span(minFree >= 6, minFree == 999 ? "All free" : IntToStr(minFree)));
    const uint32_t age = modules ? modules->GetLongWord("Age of oldest live command") : 0;
    // Green up to 59999 ms, red from one minute on.
    add("ageofoldest", Span(age <= 59999, UIntToStr(age) + "ms"));
    Text = InsertVarsByTemplate(StatusPageTemplate, vars, true);
}

void BuildStatusHTMLPage(TExtServer* Server, std::string& Text) {
    TDataList report(0, 10);
    GetServerStatus(Server, report);
    BuildStatusHTMLPageFrom(report, Text);
}

namespace {

// Closed until SetStatusPagesOpenToNetwork says otherwise. Atomic, so the setting can change while
// requests on other threads read it.
std::atomic<bool> gStatusOpenToNetwork{false};

// The caller may see the status: from this machine, with the pages opened
// by the setting, or with a valid login.
bool MayReadStatus(TExtServer* Server, const THTTPBackendInfo& Info) {
    if (IsLoopbackAddress(Info.RemoteIP) || gStatusOpenToNetwork.load()) return true;
    // Guests are refused before the access list is asked, so they stay out even where CheckUser
    // would accept them.
    if (Info.Login.empty() || IsGuestLogin(Info.Login, Info.Password)) return false;
    // Without a server or an access list, the users of the intermediate server are still tried
    // below.
    TExtServerACL* acl = Server ? Server->ACL() : nullptr;
    if (acl && acl->CheckUser(Info.Login, Info.Password, Info.RemoteIP)) return true;
    TUserInfo user;
    TQXDBIServer* is = GlobalQXDBIServer();
    // An empty password is never looked up. The record that FindUser fills is not used; only
    // whether a user was found counts.
    return is && !Info.Password.empty() && is->FindUser(Info.Login, Info.Password, user);
}

}  // namespace

void SetStatusPagesOpenToNetwork(bool Open) {
    gStatusOpenToNetwork = Open;
}

bool HandleStatusRequest(TExtServer* Server, THTTPBackendInfo& Info) {
    const bool dataList = SameText(Info.Query.Items("Module"), "ServerHealthStatus") ||
                          SameText(Info.URI, "/status.dl");
    // The data list goes first: "/status.html" with "Module=ServerHealthStatus" in its query gets
    // the data list.
    const bool page = !dataList && SameText(Info.URI, "/status.html");
    // Info is untouched here, so the caller can go on handling the request as an ordinary one.
    if (!dataList && !page) return false;
    if (!MayReadStatus(Server, Info)) {
        Info.ResultCode = 401;
        Info.ResultText = "Unauthorized";
        // This header makes a browser ask for a login and send the request again with it.
        Info.ReplyHeaders.push_back("WWW-Authenticate: Basic realm=\"ExtServer Authorization\"");
        return true;
    }
    try {
        // The answer is built completely before the reply stream is touched, so a failure while
        // gathering figures leaves no half-written report behind the 500.
        std::string text;
        if (dataList)
            GetServerStatusText(Server, text);
        else
            BuildStatusHTMLPage(Server, text);
        if (Info.ReplyStream) {
            // Drops whatever the stream held before, which would otherwise remain after a shorter
            // report.
            Info.ReplyStream->SetSize(0);
            Info.ReplyStream->Write(text.data(), int64_t(text.size()));
        }
        Info.ResultCode = 200;
        Info.ReplyContentType = page ? "text/html" : "application/octet-stream";
    } catch (...) {
        Info.ResultCode = 500;
    }
    // A failed report counts as answered too: the request was meant for this code, and the result
    // code tells the client.
    return true;
}
