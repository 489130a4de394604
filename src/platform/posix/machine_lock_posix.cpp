// The machine's run lock on POSIX systems: an exclusive lock on a file.
#include <sys/file.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "platform/machine_lock.h"

namespace platform {

MachineLock::~MachineLock() { release(); }

std::string MachineLock::name(std::string_view lockFile) { return std::string(lockFile); }

MachineLock::Outcome MachineLock::take(std::string_view lockFile, std::string& reason) {
    if (held()) return Outcome::Taken;
    // Its folder is made when missing; when it cannot be, the making's
    // reason is the one to tell (a folder that stands, or a file in its
    // place, is left to the open).
    const std::size_t cut = lockFile.find_last_of("\\/");
    if (cut != std::string_view::npos && cut > 0) {
        const std::string_view folder = lockFile.substr(0, cut);
        std::string failure;
        if (!isDirectory(folder) && !createDirectory(folder, failure) && !pathExists(folder)) {
            reason = failure;
            return Outcome::NotAvailable;
        }
    }
    // Opened for reading, as every file the library opens: never through a
    // link, never waiting on a pipe, and only a regular file. An exclusive
    // lock needs no write access, so the lock file one operator's run made
    // is taken by the next operator's as well.
    OpenedFile opened = openRegularFile(lockFile, FileUse::Read, FileLinks::NotFollowed);
    for (int attempt = 0; !opened.file && opened.error == ENOENT && attempt < 3; ++attempt) {
        // Missing: made empty by this open alone (one another makes in
        // between is met on the next read), then opened for reading.
        const OpenedFile made = openRegularFile(lockFile, FileUse::Create, FileLinks::NotFollowed);
        if (made.file) {
            closeFile(made.file);
        } else if (made.error != EEXIST) {
            opened = made;
            break;
        }
        opened = openRegularFile(lockFile, FileUse::Read, FileLinks::NotFollowed);
    }
    if (!opened.file) {
        reason = opened.refusal;
        return Outcome::NotAvailable;
    }
    if (::flock(::fileno(opened.file), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        closeFile(opened.file);
        if (error == EWOULDBLOCK) return Outcome::HeldElsewhere;
        reason = fileErrorText(error);
        return Outcome::NotAvailable;
    }
    handle_ = reinterpret_cast<std::intptr_t>(opened.file);
    return Outcome::Taken;
}

void MachineLock::release() {
    if (!held()) return;
    // Closing the file lets the lock go.
    closeFile(reinterpret_cast<std::FILE*>(handle_));
    handle_ = kNone;
}

}  // namespace platform
