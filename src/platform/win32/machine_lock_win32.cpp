// The machine's run lock on Windows: a named mutex of the whole machine,
// held by holding a handle to it.
#include <windows.h>

#include <string>
#include <system_error>

#include "platform/machine_lock.h"

namespace platform {

namespace {

const char kMutexName[] = "Global\\CorvexFirmwareUpdateRun";

}  // namespace

MachineLock::~MachineLock() { release(); }

std::string MachineLock::name(std::string_view) { return kMutexName; }

MachineLock::Outcome MachineLock::take(std::string_view, std::string& reason) {
    if (held()) return Outcome::Taken;
    ::SetLastError(ERROR_SUCCESS);
    HANDLE mutex = ::CreateMutexA(nullptr, FALSE, kMutexName);
    const DWORD error = ::GetLastError();
    if (mutex == nullptr) {
        // One by that name that this process may not open belongs to
        // another run (of another user).
        if (error == ERROR_ACCESS_DENIED) return Outcome::HeldElsewhere;
        // Among them: an object of another kind by that name.
        reason = std::system_category().message(static_cast<int>(error));
        return Outcome::NotAvailable;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return Outcome::HeldElsewhere;
    }
    handle_ = reinterpret_cast<std::intptr_t>(mutex);
    return Outcome::Taken;
}

void MachineLock::release() {
    if (!held()) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNone;
}

}  // namespace platform
