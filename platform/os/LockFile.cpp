#include "platform/os/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace os {

TLockFile::~TLockFile() {
    Release();
}

int TLockFile::ReadOwnerPid(const std::string& FileName) {
    int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[32] = {};
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    long pid = std::strtol(buf, nullptr, 10);
    return pid > 0 && pid < 1L << 30 ? static_cast<int>(pid) : 0;
}

bool TLockFile::Acquire(const std::string& FileName, int& OwnerPid, std::string& Error) {
    OwnerPid = 0;
    Error.clear();
    if (FHandle >= 0) return true;
    int fd = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        Error = std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            OwnerPid = ReadOwnerPid(FileName);
            Error = "locked by another process";
        } else {
            Error = std::strerror(err);
        }
        return false;
    }
    // Written in place, not through the careful save: the lock lives on this
    // very file, and a renamed copy would be a second file that another
    // instance could lock beside us. The pid is only a hint for a message.
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The lock is what counts; a pid that cannot be written only makes a
        // refusal message less precise.
    }
    FHandle = fd;
    return true;
}

void TLockFile::Release() {
    if (FHandle < 0) return;
    ::flock(FHandle, LOCK_UN);
    ::close(FHandle);
    FHandle = -1;
}

}  // namespace os
