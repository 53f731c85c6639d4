// A file-backed stand-in for the Windows registry, shaped like the platform's
// TRegistry class.
//
// Each root is one file in the .reg text form:
//   $XDG_CONFIG_HOME/Tervani/registry/HKCU.reg  (HKEY_CURRENT_USER)
//   $XDG_CONFIG_HOME/Tervani/registry/HKLM.reg  (HKEY_LOCAL_MACHINE)
// ($XDG_CONFIG_HOME defaults to ~/.config.)
//
// HKEY_LOCAL_MACHINE has a machine-wide layer too: /etc/tervani/registry/HKLM.reg
// (or the file named by the environment variable MV_MACHINE_REGISTRY, which
// tests and packagers use), written by the administrator and only read here.
// Reads see its keys and values with the user's HKLM.reg laid over them (a
// value of the user's file wins); every change goes to the user's file, so
// a value that only the machine-wide file holds cannot be deleted here.
//
// A TRegistry object keeps only its root and the path of its open key. Every
// read loads the file under a shared flock; every change re-reads it, applies
// itself and writes a temporary file that is renamed over the old one, all
// under an exclusive flock of a lock file beside it. So several objects and
// several processes may work on one file at once without losing each
// other's changes, and a crash never leaves a truncated file.
//
// Key names are matched without regard to case (ASCII) and keep the spelling
// they were created with; "\" separates key names. Value names are matched
// without regard to case as well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

enum HKEY : uint32_t {
    HKEY_CURRENT_USER = 0x80000001u,
    HKEY_LOCAL_MACHINE = 0x80000002u,
};

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

MV_DECLARE_EXCEPTION(ERegistryException, Exception)

class TRegistry {
public:
    TRegistry() = default;
    explicit TRegistry(HKEY root) : FRootKey(root) {}
    ~TRegistry() { CloseKey(); }
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey() const { return FRootKey; }
    // Changing the root closes the open key.
    void SetRootKey(HKEY root);
    // The open key's path below the root, without a leading "\".
    const std::string& CurrentPath() const { return FCurrentPath; }

    // A Key that begins with "\" is taken from the root; any other from the open
    // key. False when the key does not exist and CanCreate is false.
    bool OpenKey(const std::string& Key, bool CanCreate);
    bool OpenKeyReadOnly(const std::string& Key);
    bool CreateKey(const std::string& Key);
    // Deletes the key with every key and value below it. False when it was not there.
    bool DeleteKey(const std::string& Key);
    bool KeyExists(const std::string& Key);
    void CloseKey();

    // The operations below work on the open key (the root when none is open).
    bool ValueExists(const std::string& Name);
    bool DeleteValue(const std::string& Name);
    void GetValueNames(TStrings& Strings);
    void GetKeyNames(TStrings& Strings);
    TRegDataType GetDataType(const std::string& Name);
    // Empty when the value does not exist; raises ERegistryException when it is
    // not a string.
    std::string ReadString(const std::string& Name);
    void WriteString(const std::string& Name, const std::string& Value);
    // Raises ERegistryException when the value is missing or not an integer.
    int32_t ReadInteger(const std::string& Name);
    void WriteInteger(const std::string& Name, int32_t Value);

    // The file that holds a root (for tests and diagnostics).
    static std::string RootFileName(HKEY root);
    // The machine-wide, read-only layer of HKEY_LOCAL_MACHINE.
    static std::string MachineFileName();

private:
    std::string Resolve(const std::string& Key) const;
    void CheckWritable(const std::string& Name) const;

    HKEY FRootKey = HKEY_CURRENT_USER;
    std::string FCurrentPath;
    bool FKeyOpen = false;
    bool FReadOnly = false;
};
