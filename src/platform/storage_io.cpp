/*
 * Holds the one active storage backend of the process and hands it out through storageIo(), which
 * builds it when there is none. The mutex covers choosing, replacing and dropping the backend, not
 * the calls made on it afterwards. A reference from storageIo() must therefore not be used after
 * resetStorageIo() or useStorageBackend(), which destroy the object behind it. Two helpers read a
 * request's time-out and refuse work on abandoned threads.
 */
#include "platform/storage_io.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/environment.h"
#include "platform/module_objects.h"
#include "platform/simulated_machine.h"
#include "platform/simulated_storage_io.h"
#include "platform/storage_records.h"
#include "platform/thread.h"

namespace platform {

#if defined(_WIN32)
std::unique_ptr<StorageIo> makeWin32StorageIo();  // win32/storage_io_win32.cpp
#endif

namespace {

std::mutex& storageMutex() {
    static std::mutex m;
    return m;
}

std::unique_ptr<StorageIo>& activeStorageIo() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static std::unique_ptr<StorageIo>& s = platform::untilUnload(new std::unique_ptr<StorageIo>());
    return s;
}

}  // namespace

std::uint32_t requestTimeoutSeconds(std::uint32_t controlCode, const void* in, std::uint32_t inSize) {
    if (in == nullptr) return 0;
    if ((controlCode == kIoctlScsiMiniport || controlCode == kIoctlScsiMiniportFirmware) &&
        inSize >= sizeof(SrbIoControl)) {
        SrbIoControl header;
        // Copied out because the caller's bytes need not be aligned for the record.
        std::memcpy(&header, in, sizeof header);
        // A 0 stays 0 here, so effectiveTimeoutSeconds() makes it 60 seconds; in a pass-through
        // record 0 becomes 1.
        return header.timeout;
    }
    if (controlCode == kIoctlScsiPassThroughDirect && inSize >= sizeof(ScsiPassThroughDirect)) {
        ScsiPassThroughDirect record;
        std::memcpy(&record, in, sizeof record);
        return record.timeOutValue != 0 ? record.timeOutValue : 1;
    }
    if (controlCode == kIoctlAtaPassThroughDirect && inSize >= sizeof(AtaPassThroughDirect)) {
        AtaPassThroughDirect record;
        std::memcpy(&record, in, sizeof record);
        return record.timeOutValue != 0 ? record.timeOutValue : 1;
    }
    // A buffer too short for its record also ends here and counts as untimed.
    return 0;
}

bool refusedOnThisThread(std::uint32_t& bytesReturned, std::uint32_t& error) {
    if (!currentThreadAbandoned()) return false;
    bytesReturned = 0;
    error = kErrorOperationAborted;
    return true;
}

StorageIo& storageIo() {
    std::lock_guard<std::mutex> lock(storageMutex());
    auto& s = activeStorageIo();
    if (!s) {
#if defined(_WIN32)
        if (!getEnv("CORVEX_SIM_SERVER")) {
            s = makeWin32StorageIo();
            return *s;
        }
#endif
        s = makeSimulatedStorageIo();
    }
    return *s;
}

void resetStorageIo() {
    {
        std::lock_guard<std::mutex> lock(storageMutex());
        activeStorageIo().reset();
    }
    // Runs after the mutex is released: it is not recursive, so a call back into storageIo() under
    // it would deadlock.
    resetSimulatedMachine();
}

void useSimulatedStorageBackend() { useStorageBackend(makeSimulatedStorageIo()); }

void useStorageBackend(std::unique_ptr<StorageIo> backend) {
    std::lock_guard<std::mutex> lock(storageMutex());
    activeStorageIo() = std::move(backend);
}

}  // namespace platform
