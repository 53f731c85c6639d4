/*
 * Decides whether a caller may use an object: CheckRights first verifies the name and password,
 * then applies the object's permission text to the caller as owner, group member or other.
 * SetFolder stores the folder and runs LoadACL, which reads the three lists and then the option
 * file of each added module. A list is parsed aside and replaced under FCS, the lock the checks
 * hold, so a check meets the old list or the new one, not a half-read one. The overloads taking
 * RemoteIP turn a guest away by address before they call the plain ones. Module options have their
 * own lock and play no part in CheckRights.
 */
#include "server/core/unitExtServerACL.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "base/unitResultCodes.h"
#include "base/unitStrUtils.h"

namespace {

// Each thread has its own generator, so no lock is needed. The lower bound is capped at MaxPauseMs
// because the distribution requires a range that is not reversed.
void RandomPause(const TACLLoadRetries& Retries) {
    if (Retries.MaxPauseMs <= 0) return;
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> d(std::min(Retries.MinPauseMs, Retries.MaxPauseMs),
                                         Retries.MaxPauseMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(d(gen)));
}

// Reads a file into a fresh list of type L, up to Retries.Tries times; on
// success the list replaces Target under Lock. A missing file is a failure.
template <typename L, typename Lock>
bool LoadWithRetries(const std::string& FileName, L& Target, Lock& CS,
                     const TACLLoadRetries& Retries) {
    const int tries = std::max(Retries.Tries, 1);
    for (int i = 0; i < tries; ++i) {
        try {
            if (std::filesystem::is_regular_file(FileName)) {
                // Parsing happens outside the lock, so checks wait only for the Assign. A read
                // that throws halfway leaves Target as it was.
                L fresh;
                fresh.LoadFromFile(FileName);
                std::lock_guard<Lock> g(CS);
                Target.Assign(fresh);
                return true;
            }
        } catch (...) {
            // A file being rewritten may fail to read; the next try reads it again.
        }
        // No pause follows the last try. With the defaults, a missing file costs ten tries and
        // nine pauses of 50 to 99 ms, so up to 891 ms of requested sleep before false.
        if (i + 1 < tries) RandomPause(Retries);
    }
    return false;
}

}  // namespace

bool IsLoopbackAddress(const std::string& Address) {
    std::string a = Address;
    if (a.size() > 7 && SameText(a.substr(0, 7), "::ffff:")) a = a.substr(7);
    if (a == "::1") return true;
    if (a.compare(0, 4, "127.") != 0) return false;
    // Four decimal parts, so that a host name beginning "127." is no match.
    int dots = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == '.')
            ++dots;
        else if (a[i] < '0' || a[i] > '9')
            return false;
    }
    // The prefix test above guarantees a non-empty string for back(). "127.0.0." has three dots
    // too, and is refused for its last character.
    return dots == 3 && a.back() != '.';
}

bool IsGuestLogin(const std::string& User, const std::string& Password) {
    return Password.empty() && (User.empty() || SameText(User, GuestLogin));
}

bool ParsePermission(const std::string& Text, TPermission& Permission) {
    std::size_t p1 = Text.find('|');
    if (p1 == std::string::npos) return false;
    std::size_t p2 = Text.find('|', p1 + 1);
    if (p2 == std::string::npos || Text.find('|', p2 + 1) != std::string::npos) return false;
    std::string digits = Text.substr(p2 + 1);
    if (digits.size() != 3) return false;
    for (char c : digits)
        if (c < '0' || c > '7') return false;
    // Nothing is written before every test has passed, so a false result leaves Permission
    // untouched.
    Permission.Owner = Text.substr(0, p1);
    Permission.Group = Text.substr(p1 + 1, p2 - p1 - 1);
    // Digit by digit, "bob|staff|640" gives the owner 2 and 4 (Rights[3] and [6]), the group 4
    // (Rights[7]) and others nothing. CheckRights reads only Rights[6] to [8], so here bob and
    // staff pass and others do not.
    for (int who = 0; who < 3; ++who) {
        int v = digits[static_cast<std::size_t>(who)] - '0';
        Permission.Rights[who] = (v & 1) != 0;
        Permission.Rights[3 + who] = (v & 2) != 0;
        Permission.Rights[6 + who] = (v & 4) != 0;
    }
    return true;
}

namespace {

std::mutex gDefaultPermissionsLock;
// Built at first use, so it exists however early SetDefaultPermission is called. Callers hold
// gDefaultPermissionsLock while they use the reference.
std::map<std::string, std::string>& DefaultPermissions() {
    static std::map<std::string, std::string> permissions;
    return permissions;
}

// CheckRights calls this with FCS held, so code holding gDefaultPermissionsLock must not go on to
// take FCS.
bool DefaultPermission(const std::string& ObjectName, std::string& Permission) {
    std::lock_guard<std::mutex> g(gDefaultPermissionsLock);
    const auto it = DefaultPermissions().find(LowerCase(ObjectName));
    if (it == DefaultPermissions().end()) return false;
    Permission = it->second;
    return true;
}

}  // namespace

void SetDefaultPermission(const std::string& ObjectName, const std::string& Permission) {
    std::lock_guard<std::mutex> g(gDefaultPermissionsLock);
    // Object names compare without regard to case, as in the file.
    DefaultPermissions()[LowerCase(ObjectName)] = Permission;
}

// ---------------------------------------------------------------------------
// TModuleACL

TModuleACL::TModuleACL(const std::string& AName, TExtServerACL* AOwner)
    : Name(AName), Owner(AOwner) {}

int32_t TModuleACL::Load(const std::string& AFileName) {
    {
        // The block ends before the load because LoadWithRetries takes FCS itself. The name is
        // kept even when there is no such file.
        std::lock_guard<TCriticalSection> g(FCS);
        FileName = AFileName;
    }
    // A path that exists but is not a regular file gets past this test and ends as -1 once the
    // tries are used up.
    if (AFileName.empty() || !std::filesystem::exists(AFileName)) return 0;
    const TACLLoadRetries retries = Owner ? Owner->LoadRetries() : TACLLoadRetries{};
    return LoadWithRetries(AFileName, Options, FCS, retries) ? 0 : -1;
}

std::string TModuleACL::Option(const std::string& AName) {
    std::lock_guard<TCriticalSection> g(FCS);
    return Options.Items(AName);
}

// ---------------------------------------------------------------------------
// TExtServerACL

TExtServerACL::TExtServerACL() = default;

TExtServerACL::~TExtServerACL() {
    TMutexLock g(FModuleACLsLock);
    FModuleACLs.clear();
}

TACLLoadRetries TExtServerACL::LoadRetries() const {
    // TModuleACL::Load comes here while FModuleACLsLock is held, so that lock must not be taken
    // under this one.
    TMutexLock g(FRetriesLock);
    return FLoadRetries;
}

void TExtServerACL::SetLoadRetries(const TACLLoadRetries& Value) {
    TMutexLock g(FRetriesLock);
    FLoadRetries = Value;
}

std::string TExtServerACL::Folder() {
    std::lock_guard<TCriticalSection> g(FCS);
    return FFolder;
}

int32_t TExtServerACL::SetFolder(const std::string& AFolder, bool Force) {
    std::string folder = AFolder;
    AddTrailingBackslash(folder);
    {
        // FCS is released before LoadACL, which takes it again and may sleep between tries. The
        // folder stays stored when the load fails, so a repeat with the same folder reads again
        // only with Force.
        std::lock_guard<TCriticalSection> g(FCS);
        if (!Force && folder == FFolder) return 0;
        FFolder = folder;
    }
    return LoadACL(true);
}

int32_t TExtServerACL::LoadACL(bool WithModules) {
    std::string folder = Folder();
    // Without a folder the names would resolve against the working folder,
    // which is nobody's choice of access lists.
    if (folder.empty()) return errCannotLoadUsers;
    const TACLLoadRetries retries = LoadRetries();
    // Each list is replaced on its own: when the groups fail, the new users are already in force
    // beside the old groups, permissions and root password.
    if (!LoadWithRetries(folder + "users.lst", FUsers, FCS, retries)) return errCannotLoadUsers;
    if (!LoadWithRetries(folder + "groups.lst", FGroups, FCS, retries)) return errCannotLoadGroups;
    if (!LoadWithRetries(folder + "permissions.lst", FPermissions, FCS, retries))
        return errCannotLoadPermissions;
    {
        std::lock_guard<TCriticalSection> g(FCS);
        FRootPassword = FPermissions.Items("Root Password");
    }
    if (!WithModules) return 0;
    int32_t result = 0;
    // Held through all module loads and their pauses, so AddModuleACL and FindModuleACL wait
    // meanwhile; user checks do not need this lock. A failing module does not stop the others, and
    // the first failure is the one returned.
    TMutexLock g(FModuleACLsLock);
    for (auto& m : FModuleACLs) {
        int32_t rc = m->Load(folder + "mod" + m->Name + ".acl");
        if (rc != 0 && result == 0) result = rc;
    }
    return result;
}

int32_t TExtServerACL::AddModuleACL(const std::string& Name) {
    try {
        // Read before FModuleACLsLock is taken, as in LoadACL, so that FCS and FModuleACLsLock are
        // not held together.
        std::string folder = Folder();
        TMutexLock g(FModuleACLsLock);
        for (auto& m : FModuleACLs)
            if (SameText(m->Name, Name)) return 0;
        auto acl = std::make_unique<TModuleACL>(Name, this);
        // Before a folder is set there is nothing to read: a bare file name would
        // be looked up in whatever the working folder happens to be.
        if (folder.empty())
            acl->FileName = "mod" + Name + ".acl";
        else
            acl->Load(folder + "mod" + Name + ".acl");
        FModuleACLs.push_back(std::move(acl));
        return 0;
    } catch (...) {
        return -1;
    }
}

TModuleACL* TExtServerACL::FindModuleACL(const std::string& Name) {
    // The vector holds pointers, so its growth in AddModuleACL does not move the objects, and a
    // result handed out earlier stays valid.
    TMutexLock g(FModuleACLsLock);
    for (auto& m : FModuleACLs)
        if (SameText(m->Name, Name)) return m.get();
    return nullptr;
}

void TExtServerACL::GetUserGroupsLocked(const std::string& User, std::vector<std::string>& List) {
    List.clear();
    for (int32_t i = 0; i < FGroups.Count(); ++i) {
        TOptionsList* section = FGroups.Items(i);
        for (int32_t j = 0; j < section->Count(); ++j) {
            if (SameText(section->Get(j), User)) {
                List.push_back(section->UIN());
                // A user listed twice in one group still adds that group once.
                break;
            }
        }
    }
}

void TExtServerACL::GetUserGroups(const std::string& User, std::vector<std::string>& List) {
    try {
        std::lock_guard<TCriticalSection> g(FCS);
        GetUserGroupsLocked(User, List);
    } catch (...) {
        // Out of memory: the user is in no group, so group rights are refused.
    }
}

bool TExtServerACL::CheckUserLocked(const std::string& User, const std::string& Password) {
    // Root with an empty password (or with no root password configured) is
    // refused: an empty secret must not open every module.
    if (User == "root") return !FRootPassword.empty() && Password == FRootPassword;
    if (!FDisableAnonymous && User.empty() && Password.empty()) return true;
    // The first line with this exact name decides; a later duplicate is not tried when the
    // password differs. Lines without "=" are passed over.
    for (int32_t i = 0; i < FUsers.Count(); ++i) {
        const std::string& line = FUsers.Get(i);
        if (line.find('=') == std::string::npos || NameOfLine(line) != User) continue;
        return ValueOfLine(line) == Password;
    }
    return false;
}

bool TExtServerACL::CheckUser(const std::string& User, const std::string& Password) {
    try {
        std::lock_guard<TCriticalSection> g(FCS);
        return CheckUserLocked(User, Password);
    } catch (...) {
        return false;
    }
}

int32_t TExtServerACL::CheckRights(const std::string& User, const std::string& Password,
                                   const std::string& ObjectName) {
    try {
        std::lock_guard<TCriticalSection> g(FCS);
        // Root is answered before the object is looked at, so it needs no permission entry and
        // even an empty object name passes.
        if (User == "root") return CheckUserLocked(User, Password) ? 0 : errIncorrectPassword;
        if (!CheckUserLocked(User, Password)) return errIncorrectPassword;
        if (ObjectName.empty()) return errIncorrectPermissionKey;
        std::string text;
        // The test is for the entry, not its text: an object listed with an empty value does not
        // fall back to the default but ends as errIncorrectPermissionFormat.
        if (FPermissions.IndexOfName(ObjectName) >= 0)
            text = FPermissions.Items(ObjectName);
        else if (!DefaultPermission(ObjectName, text))
            return errIncorrectPermissionKey;
        TPermission perm;
        if (!ParsePermission(text, perm)) return errIncorrectPermissionFormat;
        // The first class that fits decides alone. With "bob|staff|047" bob is refused by his 0,
        // although the 7 lets everyone outside staff in.
        if (perm.Owner == User) return perm.Rights[6] ? 0 : errInsufficientRights;
        std::vector<std::string> groups;
        GetUserGroupsLocked(User, groups);
        for (const std::string& g2 : groups)
            if (g2 == perm.Group) return perm.Rights[7] ? 0 : errInsufficientRights;
        return perm.Rights[8] ? 0 : errInsufficientRights;
    } catch (...) {
        return -1;
    }
}

bool TExtServerACL::CheckUser(const std::string& User, const std::string& Password,
                              const std::string& RemoteIP) {
    // Tested before the lists, so an entry for the guest in the users file cannot admit it from
    // another address.
    if (IsGuestLogin(User, Password) && !IsLoopbackAddress(RemoteIP)) return false;
    return CheckUser(User, Password);
}

int32_t TExtServerACL::CheckRights(const std::string& User, const std::string& Password,
                                   const std::string& ObjectName, const std::string& RemoteIP) {
    // A remote guest gets the same code as a wrong password, before the object name is examined.
    if (IsGuestLogin(User, Password) && !IsLoopbackAddress(RemoteIP)) return errIncorrectPassword;
    return CheckRights(User, Password, ObjectName);
}
