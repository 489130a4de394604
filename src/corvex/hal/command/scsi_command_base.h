#pragma once
// The framework's SCSI commands sent inside a library SCSI command, on the
// command path of the storage API (devices behind RAID controllers): a CDB
// descriptor and the caller's buffer joined by a request support, a time-out
// of 30 seconds, and a single retry. A failed attempt is sent once more,
// with no pause, unless the device refused the CDB for good (CHECK
// CONDITION with sense data of either format, ILLEGAL REQUEST, additional
// sense code 20h or 24h, qualifier 0) or its answer is one the library's retry rule
// sent the command again for already.
//
// The library's pass-through operation executes the command on the device's
// transport; the library command keeps its own sense buffer. Built on the
// stack of the sending thread; the descriptor and the buffer must outlive
// the command.
#include <cstdint>

#include "corvex/hal/command/cdb_interface.h"
#include "corvex/hal/command/scsi_request_support.h"
#include "varn/commands/scsi_command.h"

namespace hal {

// True when a failed command is not to be sent again: SCSI status 02h with
// sense data (fixed or descriptor format) whose key, ASC and ASCQ came and
// read 5, 20h or 24h, 0.
bool isFinalScsiRefusal(std::uint8_t scsiStatus, const std::uint8_t* sense, std::uint32_t senseLength);

// At most two attempts: the first that succeeds answers true; after a
// failure, refusedForGood() decides whether the second is made.
template <class Attempt, class RefusedForGood>
bool sendWithSingleRetry(Attempt&& attempt, RefusedForGood&& refusedForGood) {
    if (attempt()) return true;
    if (refusedForGood()) return false;
    return attempt();
}

class ScsiCommandBase : public ScsiCommand {
public:
    static constexpr std::uint32_t timeoutSeconds = 30;

    // Checks the descriptor, direction and buffer as the request support
    // does (its exceptions pass out) and sets the 30-second time-out.
    ScsiCommandBase(const CDBInterface& descriptor, int direction, void* data, std::uint64_t dataLength);
    ~ScsiCommandBase() override = default;

    // At most two transmissions (the library command's own send); before
    // the second the status fields and sense data of the first are cleared.
    bool send(SCSIDevice& device) override;

    const SCSIRequestSupport& getRequestSupport() const { return support_; }
    const CDBInterface& getDescriptor() const { return support_.getDescriptor(); }

protected:
    // Points the library command's request at the descriptor's CDB and
    // current segment.
    void fillRequest() { support_.fillRequest(request_, nullptr, 0); }

private:
    SCSIRequestSupport support_;
};

// Data in (0) or data out (2) through the caller's buffer.
template <int Direction>
class ScsiDataCommand : public ScsiCommandBase {
    static_assert(Direction == SCSIRequestSupport::directionIn || Direction == SCSIRequestSupport::directionOut);

public:
    ScsiDataCommand(const CDBInterface& descriptor, void* data, std::uint64_t dataLength)
        : ScsiCommandBase(descriptor, Direction, data, dataLength) {}

    bool send(SCSIDevice& device) override {
        fillRequest();
        return ScsiCommandBase::send(device);
    }
};

class ScsiNoDataCommand : public ScsiCommandBase {
public:
    explicit ScsiNoDataCommand(const CDBInterface& descriptor)
        : ScsiCommandBase(descriptor, SCSIRequestSupport::directionNone, nullptr, 0) {}

    bool send(SCSIDevice& device) override {
        fillRequest();
        return ScsiCommandBase::send(device);
    }
};

}  // namespace hal
