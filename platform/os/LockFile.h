// A lock file that marks a folder as in use by one process: an exclusive
// flock held for the life of the object, with the holder's process id
// written into the file so that a refused second process can name it. The
// kernel drops the lock when the process ends however it ends, so a crash
// never leaves a stale lock behind (a stale pid in the file is harmless).
#pragma once

#include <string>

namespace os {

class TLockFile {
public:
    TLockFile() = default;
    ~TLockFile();
    TLockFile(const TLockFile&) = delete;
    TLockFile& operator=(const TLockFile&) = delete;

    // Creates FileName (mode 0600) when missing and takes the lock without
    // waiting. True when this object holds it now. False when another process
    // holds it (OwnerPid gives that process, 0 when unknown) or the file
    // cannot be opened (Error gives the reason).
    bool Acquire(const std::string& FileName, int& OwnerPid, std::string& Error);
    // Drops the lock; the file stays (removing it would race with a process
    // that opened it a moment ago and then locks a file nobody else sees).
    void Release();
    bool Held() const { return FHandle >= 0; }

    // The process id written in a lock file; 0 when there is none.
    static int ReadOwnerPid(const std::string& FileName);

private:
    int FHandle = -1;
};

}  // namespace os
