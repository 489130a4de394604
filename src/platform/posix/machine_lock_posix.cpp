// The machine's run lock on POSIX systems: an exclusive lock on the lock
// file's folder and one on the lock file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "platform/machine_lock.h"

namespace platform {

namespace {

// How often the locks are taken while a name keeps naming something other
// than what was locked through it: someone replacing it as fast as it is
// taken.
constexpr int kMostTakes = 8;

// Whether the path names, as it stands now, what the open descriptor holds
// (the same file system and file). A link at the path's last component is
// followed only when asked.
bool namesHeldFile(std::string_view path, int fd, bool followLinks) {
    notePathLook(path);
    const std::string native = nativePath(path);
    struct stat named {};
    struct stat held {};
    const int looked = followLinks ? ::stat(native.c_str(), &named) : ::lstat(native.c_str(), &named);
    return looked == 0 && ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// A lock taken on an open descriptor, without waiting.
MachineLock::Outcome lockWithoutWaiting(int fd, std::string& reason) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return MachineLock::Outcome::Taken;
    const int error = errno;
    if (error == EWOULDBLOCK) return MachineLock::Outcome::HeldElsewhere;
    reason = fileErrorText(error);
    return MachineLock::Outcome::NotAvailable;
}

}  // namespace

MachineLock::~MachineLock() { release(); }

std::string MachineLock::name(std::string_view lockFile) { return std::string(lockFile); }

MachineLock::Outcome MachineLock::take(std::string_view lockFile, std::string& reason) {
    if (held()) return Outcome::Taken;
    const std::size_t cut = lockFile.find_last_of("\\/");
    const std::string folder = cut == std::string_view::npos ? std::string(".")
                                                             : std::string(lockFile.substr(0, cut == 0 ? 1 : cut));
    for (int take = 0; take < kMostTakes; ++take) {
        // Its folder is made when missing; when it cannot be, the making's
        // reason is the one to tell (a folder that stands, or a file in its
        // place, is left to the open).
        std::string failure;
        if (!isDirectory(folder) && !createDirectory(folder, failure) && !pathExists(folder)) {
            reason = failure;
            return Outcome::NotAvailable;
        }
        // The folder first: a run holding it holds the machine whatever
        // becomes of the lock file's name meanwhile.
        notePathLook(folder);
        const int directory = ::open(nativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        if (directory < 0) {
            reason = fileErrorText(errno);
            return Outcome::NotAvailable;
        }
        Outcome outcome = lockWithoutWaiting(directory, reason);
        if (outcome != Outcome::Taken) {
            ::close(directory);
            return outcome;
        }
        if (!namesHeldFile(folder, directory, true)) {
            ::close(directory);
            continue;
        }
        // Opened for reading, as every file the library opens: never
        // through a link, never waiting on a pipe, and only a regular file.
        // An exclusive lock needs no write access, so the lock file one
        // operator's run made is taken by the next operator's as well.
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
            ::close(directory);
            reason = opened.refusal;
            return Outcome::NotAvailable;
        }
        outcome = lockWithoutWaiting(::fileno(opened.file), reason);
        if (outcome == Outcome::Taken && !namesHeldFile(lockFile, ::fileno(opened.file), false)) {
            // Removed or replaced since it was opened: the file at the name
            // is the lock another run takes.
            closeFile(opened.file);
            ::close(directory);
            continue;
        }
        if (outcome != Outcome::Taken) {
            closeFile(opened.file);
            ::close(directory);
            return outcome;
        }
        handle_ = reinterpret_cast<std::intptr_t>(opened.file);
        folder_ = directory;
        return Outcome::Taken;
    }
    reason = "its name named another file each time it was taken";
    return Outcome::NotAvailable;
}

void MachineLock::release() {
    if (!held()) return;
    // Closing the files lets the locks go.
    closeFile(reinterpret_cast<std::FILE*>(handle_));
    handle_ = kNone;
    if (folder_ != kNone) ::close(static_cast<int>(folder_));
    folder_ = kNone;
}

}  // namespace platform
