#include "varn/operations/settings/pass_through_commands.h"

#include <algorithm>
#include <cstring>

#include "varn/commands/scsi_command.h"

namespace Operations {
namespace {

using Interface::SysMod::Command::SCSIRequest;

// A command that sends the caller's record in place of its own request,
// past the command cache when asked to; the record learns how many data
// bytes the transfer moved, and whether the command never left the host.
class PrivateSCSICommand : public ScsiCommand {
public:
    PrivateSCSICommand(SCSIRequest* record, bool skipCache) : record_(record), skipCache_(skipCache) {}

    bool send(SCSIDevice& device) override {
        // The record replaces the request execute prepared; the sense data
        // it receives is copied (within both buffers) into execute's own,
        // where the status is decoded from.
        std::uint8_t* own = request_.sense;
        const std::uint32_t ownLength = request_.senseLength;
        request_ = *record_;
        if (skipCache_) {
            setSkipCacheLookup(true);
            setSkipCacheUpdate(true);
        }
        bool sent = ScsiCommand::send(device);
        record_->transferred = receivedLength();
        record_->notSent = request_.notSent;
        if (own != nullptr) {
            std::memset(own, 0, ownLength);
            const std::uint32_t length = std::min(request_.senseLength, ownLength);
            if (record_->sense != nullptr) std::memcpy(own, record_->sense, length);
            request_.sense = own;
            request_.senseLength = record_->sense != nullptr ? length : 0;
        }
        return sent;
    }

private:
    SCSIRequest* record_;
    bool skipCache_;
};

}  // namespace

std::optional<std::uint8_t> sendSCSIRequestArgument(const Core::DeviceOperation& operation, SCSIDevice& device,
                                                    bool skipCache, Core::OperationReturn& result) {
    Core::AttributeValue value = operation.getArgumentValue("ATTR_NAME_SCSI_REQUEST");
    SCSIRequest* const* record = value.any().as<SCSIRequest*>();
    if (record == nullptr || *record == nullptr) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_SCSI_REQUEST", &result);
        return std::nullopt;
    }
    PrivateSCSICommand command(*record, skipCache);
    publishCommandStatus(command, &device, result);
    return command.request()->scsiStatus;
}

}  // namespace Operations
