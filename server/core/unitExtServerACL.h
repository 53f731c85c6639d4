#pragma once
// Access control of the module server: who may call which module. Reads
// "users.lst", "groups.lst", "permissions.lst" and one "mod<name>.acl" per
// module from the ACL folder, checks Basic-authentication users and their
// right on an object "mod" + module name, written as owner|group|three octal
// digits. Answers 0 or a code of the 900..921 block; never raises.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/unitCriticalSection.h"
#include "base/unitOptionsList.h"
#include "platform/rtl/ThreadAnnotations.h"

struct TPermission {
    std::string Owner;
    std::string Group;
    // Value 1 of owner, group, others; then value 2 of the three; then 4.
    bool Rights[9] = {};
};

// Parses "owner|group|ddd"; false when the text is not of that form.
bool ParsePermission(const std::string& Text, TPermission& Permission);

// The login of the desktop program's built-in account, which has no password.
inline constexpr const char* GuestLogin = "commonguest";

// True for an IPv4 address of 127.0.0.0/8, "::1" and IPv4-mapped loopback.
bool IsLoopbackAddress(const std::string& Address);
// True when User/Password is the password-less guest (the built-in account
// in any letter case, or no credentials at all), which is accepted only from
// a loopback peer.
bool IsGuestLogin(const std::string& User, const std::string& Password);

class TExtServerACL;

// A list that cannot be read is tried again (another process may be writing
// it): Tries times in all, with a random pause of MinPauseMs..MaxPauseMs
// between the tries.
struct TACLLoadRetries {
    int Tries = 10;
    int MinPauseMs = 50;
    int MaxPauseMs = 99;
};

// The right of an object ("mod" + module name) that the permissions file
// does not name; without one such an object is refused to everyone but root.
// Process-wide; set once at start-up, before the server runs.
void SetDefaultPermission(const std::string& ObjectName, const std::string& Permission);

// One module's own access options.
class TModuleACL {
public:
    // Owner: not owned; the TExtServerACL that made this object.
    TModuleACL(const std::string& Name, TExtServerACL* Owner);

    // Reads FileName into Options when it exists (a missing file is success
    // and leaves Options as they were); 0, or -1 after the owner's tries failed.
    int32_t Load(const std::string& FileName);
    // A copy of the value, read under the object's lock.
    std::string Option(const std::string& Name);

    std::string Name;
    TExtServerACL* Owner;
    std::string FileName;
    TOptionsList Options;

private:
    TCriticalSection FCS{"TModuleACL"};
};

class TExtServerACL {
public:
    TExtServerACL();
    ~TExtServerACL();
    TExtServerACL(const TExtServerACL&) = delete;
    TExtServerACL& operator=(const TExtServerACL&) = delete;

    // Adds a trailing "/"; reloads everything when Force or when the folder
    // changed, else 0.
    int32_t SetFolder(const std::string& Folder, bool Force);
    // 0, errCannotLoadUsers, errCannotLoadGroups, errCannotLoadPermissions, or
    // -1 when a module file failed.
    int32_t LoadACL(bool WithModules);
    int32_t AddModuleACL(const std::string& Name);
    // Not owned by the caller; lives as long as this object.
    TModuleACL* FindModuleACL(const std::string& Name);
    void GetUserGroups(const std::string& User, std::vector<std::string>& List);
    bool CheckUser(const std::string& User, const std::string& Password);
    int32_t CheckRights(const std::string& User, const std::string& Password,
                        const std::string& ObjectName);
    // The checks of a request from the peer RemoteIP: as above, except that
    // the password-less guest is refused (false, errIncorrectPassword) unless
    // the peer is a loopback address. Every request check uses these.
    bool CheckUser(const std::string& User, const std::string& Password,
                   const std::string& RemoteIP);
    int32_t CheckRights(const std::string& User, const std::string& Password,
                        const std::string& ObjectName, const std::string& RemoteIP);

    std::string Folder();
    bool DisableAnonymous() const { return FDisableAnonymous.load(); }
    void SetDisableAnonymous(bool Value) { FDisableAnonymous = Value; }
    TACLLoadRetries LoadRetries() const;
    void SetLoadRetries(const TACLLoadRetries& Value);

private:
    bool CheckUserLocked(const std::string& User, const std::string& Password) REQUIRES(FCS);
    void GetUserGroupsLocked(const std::string& User, std::vector<std::string>& List) REQUIRES(FCS);

    TCriticalSection FCS{"TExtServerACL"};
    std::string FFolder;
    std::string FRootPassword;
    std::atomic<bool> FDisableAnonymous{false};
    mutable TMutex FRetriesLock;
    TACLLoadRetries FLoadRetries GUARDED_BY(FRetriesLock);
    TOptionsList FUsers;
    TMultiOptions FGroups;
    TOptionsList FPermissions;
    TMutex FModuleACLsLock;
    std::vector<std::unique_ptr<TModuleACL>> FModuleACLs GUARDED_BY(FModuleACLsLock);
};
