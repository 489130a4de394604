// Deferred drive updates: a Fenrik image handed to the drive's controller
// in 32 KiB chunks (BMIC 36h), read back (26h), and the controller's
// deferred-update status of the drive set (37h) and sensed (27h). Every
// command goes to the drive's controller, which addresses the drive by its
// drive number.
#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "corvex/hal/bridge_trace.h"
#include "corvex/hal/command/deferred_update_chunk.h"
#include "corvex/hal/storage_api_varn.h"
#include "corvex/runtime/common_lock.h"
#include "corvex/runtime/text_helpers.h"
#include "varn/commands/controller_command.h"

namespace hal {
namespace {

// Moves a drive's update image and its status word between caller buffers and the controller, one
// locked operation per call. Each operation resolves the unique id to a controller and drive
// number, builds a command object and passes it to a shared BMIC sender. The write and the status
// set first drop the failure records kept for the drive and keep a new one when sending fails. The
// status set also maintains statusNotSent, which DeferredUpdateStatusSent reads later.
void refuse(int line, const char* function, const char* reason) {
    bridgeTrace("%u:%04d:%s:%s %s\n", traceThreadId(), line, StorageApiVarn::traceSourceFile, function, reason);
}

// Rounds up by integer division: 512 stays 512, 513 becomes 1024, and 0 stays 0.
constexpr std::uint64_t padTo512(std::uint64_t size) { return (size + 511) / 512 * 512; }

}  // namespace

// For operations that must leave a record when nothing could be sent: a failed lookup is kept
// under the drive's id with an answer of kind "none", so callers can tell it from a controller's
// refusal.
bool StorageApiVarn::findDriveToSend(const std::string& uniqueId, DriveOnController& found) {
    if (findDriveOnController(uniqueId, found)) return true;
    RequestAnswer none;
    none.kind = "none";
    none.text = "its drive is not found behind its controller";
    return keepCommandFailure(uniqueId, false, none.text, none);
}

// Sends the image as numbered chunks in order and stops at the first one that fails. Chunks
// already sent are not taken back, and a new call starts again from chunk 1.
bool StorageApiVarn::BMIC_WriteDeferredUpdate(const std::string& uniqueId, const std::uint8_t* image,
                                              std::uint64_t size, Corvex::HeartbeatInterface& heartbeat) {
    constexpr const char* function = "hal::StorageApiVarn::BMIC_WriteDeferredUpdate";
    if (image == nullptr) {
        refuse(__LINE__, function, "buffer == 0");
        return false;
    }
    if (size == 0) {
        refuse(__LINE__, function, "size <= 0");
        return false;
    }
    // The chunk count and index travel in one byte each: a longer image
    // would reach the controller with repeated chunk numbers.
    if (size > largestDeferredImage) {
        refuse(__LINE__, function, "image too large for deferred update");
        return false;
    }

    Corvex::CommonLock lock(this);
    // Done after the argument checks, so a call refused for its arguments leaves the records of
    // the previous command in place.
    commandFailures.erase(uniqueId);
    commandAnswers.erase(uniqueId);
    DriveOnController target;
    if (!findDriveToSend(uniqueId, target)) return false;
    auto& [drive, controller, numberText, number] = target;

    // The chunk size is a multiple of 512, so padding never adds a chunk. For 33000 bytes, padded
    // is 33280 and chunks is 2: the first carries 32768 bytes, the second the remaining 232.
    const std::uint64_t padded = padTo512(size);
    const std::uint64_t chunks = (padded + deferredChunkSize - 1) / deferredChunkSize;
    // One buffer serves all chunks and is allocated before the first is sent, so running out of
    // memory here leaves the drive untouched.
    std::vector<std::uint8_t> staging;
    try {
        staging.resize(deferredChunkSize);
    } catch (const std::bad_alloc&) {
        bridgeTrace("memory allocation failure\n");
        return false;
    }

    heartbeat.beat();
    std::uint64_t offset = 0;
    std::uint64_t remaining = size;
    std::uint64_t paddedRemaining = padded;
    // Counts from 1 because the index goes into the command as the chunk number, and the last one
    // equals the chunk count.
    for (std::uint64_t index = 1; index <= chunks; ++index) {
        const std::uint64_t length = std::min<std::uint64_t>(remaining, deferredChunkSize);
        const std::uint64_t paddedLength = std::min<std::uint64_t>(paddedRemaining, deferredChunkSize);
        std::memcpy(staging.data(), image + offset, length);
        // Clears what the previous chunk left behind. Without it a short last chunk would carry
        // old image bytes after its own data.
        std::fill(staging.begin() + static_cast<std::ptrdiff_t>(length), staging.end(), 0);
        DeferredUpdateChunk chunk(staging, number, static_cast<std::uint32_t>(chunks),
                                  static_cast<std::uint32_t>(index));
        const std::string label = "Write Deferred Update (disk " + numberText + ", chunk " + Corvex::toString(index) +
                                  " of " + Corvex::toString(chunks) + ", size 0x" + hexText(paddedLength) + ")";
        if (!writeBmicCommand(controller, chunk, label)) return keepCommandFailure(uniqueId, false, lastCommandFailure, lastCommandAnswer);
        offset += length;
        remaining -= length;
        // Taking off the unpadded length is enough: the two lengths differ only in the last chunk,
        // after which this value is not read again.
        paddedRemaining -= length;
        heartbeat.beat();
    }
    return true;
}

bool StorageApiVarn::BMIC_ReadDeferredUpdate(const std::string& uniqueId, std::vector<std::uint8_t>& result) {
    // Cleared before anything can fail, so a false return always leaves the result empty.
    result.clear();
    Corvex::CommonLock lock(this);
    DriveOnController target;
    if (!findDriveOnController(uniqueId, target)) return false;
    auto& [drive, controller, numberText, number] = target;

    // Block field 1, the whole drive number as the request parameter, drive
    // byte 1 (the library's fields: block, drive byte, request parameter).
    SenseControllerCommand<ReadDeferredUpdateTrait> read(static_cast<std::uint32_t>(number), 1, 1);
    if (!readBmicCommand(controller, read, "Read Deferred Update (disk " + numberText + ")")) return false;
    try {
        // Copies the reply out, because the command object that holds it ends with this call.
        result.assign(read.data(), read.data() + read.dataLength());
    } catch (const std::bad_alloc&) {
        bridgeTrace("memory allocation failure\n");
        result.clear();
        return false;
    }
    bridgeTrace("%u:%04d:%s:%s returning %lu bytes\n", traceThreadId(), __LINE__, traceSourceFile,
                "hal::StorageApiVarn::BMIC_ReadDeferredUpdate", static_cast<unsigned long>(result.size()));
    return true;
}

bool StorageApiVarn::BMIC_SetDeferredUpdateStatus(const std::string& uniqueId, std::uint32_t status) {
    Corvex::CommonLock lock(this);
    commandFailures.erase(uniqueId);
    commandAnswers.erase(uniqueId);
    DriveOnController target;
    if (!findDriveToSend(uniqueId, target)) {
        // A drive that was not found got no command, so its status counts as not sent.
        statusNotSent.insert(uniqueId);
        return false;
    }
    auto& [drive, controller, numberText, number] = target;

    // Lays the status out low byte first whatever the host's byte order: 0x01020304 becomes 04 03
    // 02 01.
    const std::uint8_t word[4] = {static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(status >> 8),
                                  static_cast<std::uint8_t>(status >> 16), static_cast<std::uint8_t>(status >> 24)};
    SetPhysicalDriveCommand<SetDeferredUpdateStatusTrait, 0> set(static_cast<std::uint16_t>(number), word);
    const bool result = writeBmicCommand(
        controller, set, "Set Deferred Update Status (disk " + numberText + ", status 0x" + hexText(status) + ")");
    // Only a command that never went out marks the drive. One that was sent and then failed clears
    // the mark, since the controller may have acted on it.
    if (!result && lastCommandNotSent) statusNotSent.insert(uniqueId);
    else statusNotSent.erase(uniqueId);
    return keepCommandFailure(uniqueId, result, lastCommandFailure, lastCommandAnswer);
}

// Tells whether the last status set got as far as being sent, not whether it succeeded. A drive
// for which no status was ever set also gives true.
bool StorageApiVarn::DeferredUpdateStatusSent(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    return statusNotSent.count(uniqueId) == 0;
}

// On entry size is the room in the buffer; on success it is the full length of the reply. A value
// larger than the room passed in means the copy was cut short. On failure size keeps its value.
bool StorageApiVarn::BMIC_SenseDeferredUpdateStatus(const std::string& uniqueId, std::uint8_t* buffer,
                                                    std::uint64_t& size) {
    if (buffer == nullptr) {
        refuse(__LINE__, "hal::StorageApiVarn::BMIC_SenseDeferredUpdateStatus", "buffer == 0");
        return false;
    }
    Corvex::CommonLock lock(this);
    DriveOnController target;
    if (!findDriveOnController(uniqueId, target)) return false;
    auto& [drive, controller, numberText, number] = target;

    SensePhysicalDriveCommand<SenseDeferredUpdateStatusTrait, 0> sense(static_cast<std::uint16_t>(number));
    if (!readBmicCommand(controller, sense, "Sense Deferred Update Status (disk " + numberText + ")"))
        return keepCommandFailure(uniqueId, false, lastCommandFailure, lastCommandAnswer);
    const std::uint64_t copied = std::min<std::uint64_t>(size, sense.dataLength());
    std::memcpy(buffer, sense.data(), copied);
    size = sense.dataLength();
    // Dumps the copied bytes only, as size may now be larger than what the buffer holds.
    traceReplyDump(buffer, copied);
    return true;
}

}  // namespace hal
