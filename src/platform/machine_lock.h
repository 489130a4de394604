#pragma once
// One update run at a time on a machine: a lock that a run takes before it
// looks at the hardware and holds until it is unloaded, and that a second
// run is refused at once while another holds it.
//
// Windows: a named mutex of the whole machine; a run holds it by holding a
// handle to it, so the system lets it go when the process ends.
// POSIX, where the machine is simulated and stands for what lies below its
// system drive: an exclusive lock on the lock file's folder and one on the
// lock file, opened for reading the safe way (never through a link, never
// waiting on a pipe, only a regular file), created empty when missing (in
// its folder, made when missing) and never truncated, written or deleted;
// the system lets the locks go when the process ends. A lock holds what a
// name named when it was opened: each is taken again until the name still
// names what it holds, and the folder's lock keeps a run that holds the
// machine in force when its lock file is removed or replaced (a second run
// then makes a new one, but finds the folder held). Only the folder
// itself, moved or removed with the running logs it holds, lets a second
// run in.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class MachineLock {
public:
    enum class Outcome {
        Taken,          // held by this object now (or already)
        HeldElsewhere,  // another run holds it
        NotAvailable,   // the lock could not be taken (reason says why)
    };

    MachineLock() = default;
    ~MachineLock();  // releases
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    // Takes the lock without waiting. lockFile: the POSIX lock file (a
    // product path, "\" separators); not used on Windows. reason: the
    // system's words, or the safe open's, for NotAvailable ("Is a
    // directory", "a symbolic link, which is not followed").
    Outcome take(std::string_view lockFile, std::string& reason);
    // The lock as a refusal names it: the lock file, or on Windows the
    // mutex's name.
    static std::string name(std::string_view lockFile);
    void release();
    bool held() const { return handle_ != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
    // POSIX: the descriptor of the lock file's folder, locked too.
    std::intptr_t folder_ = kNone;
};

}  // namespace platform
