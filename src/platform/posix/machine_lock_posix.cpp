// The machine's run lock on POSIX systems: an exclusive lock on a file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/machine_lock.h"

namespace platform {

MachineLock::~MachineLock() { release(); }

MachineLock::Outcome MachineLock::take(std::string_view lockFile, std::string& reason) {
    if (held()) return Outcome::Taken;
    // Never through a link, never a pipe or a device: a file of its own.
    const int fd = ::open(nativePath(lockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                          0644);
    if (fd < 0) {
        reason = fileErrorText(errno);
        return Outcome::NotAvailable;
    }
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        reason = "not a regular file";
        ::close(fd);
        return Outcome::NotAvailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Outcome::HeldElsewhere;
        reason = fileErrorText(error);
        return Outcome::NotAvailable;
    }
    handle_ = fd;
    return Outcome::Taken;
}

void MachineLock::release() {
    if (!held()) return;
    // Closing the file lets the lock go.
    ::close(static_cast<int>(handle_));
    handle_ = kNone;
}

}  // namespace platform
