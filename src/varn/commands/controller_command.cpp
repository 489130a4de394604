#include "varn/commands/controller_command.h"

#include <algorithm>
#include <cstring>

#include "varn/commands/logical_drive_command.h"
#include "varn/commands/reply_size.h"

namespace {

void pointAtBuffer(BMICRequest& request, Common::copy_ptr<std::uint8_t>& buffer) {
    request.data = buffer.get();
    request.dataLength = static_cast<std::uint32_t>(buffer.byteLength());
}

// One transmission of the command with its current buffer; its reply
// reports the full length at the trait's probe offset. Answers the
// transmission's result and the size (the trait's length when the
// controller reports 0 or the probe told nothing); learnt is false when the
// probe told nothing: it failed, or its reply ended before the field.
bool probeReplySize(BmicCommand& command, BMICDevice& device, const BmicTraitInfo& trait,
                    Common::copy_ptr<std::uint8_t>& buffer, std::uint32_t& size, bool& learnt) {
    pointAtBuffer(*command.request(), buffer);
    bool result = device.send(command);
    size = trait.length;
    const std::size_t received = std::min<std::size_t>(command.request()->transferred, buffer.byteLength());
    learnt = result && received >= std::size_t{trait.probeOffset} + 4;
    if (learnt) {
        std::uint32_t reported = probedReplySize(buffer.get(), received, trait.probeOffset);
        if (reported != 0) size = reported;
    }
    return result;
}

// Grows the buffer to the size (the old contents are not kept).
void sizeBuffer(Common::copy_ptr<std::uint8_t>& buffer, std::uint32_t size) {
    if (buffer.byteLength() < size) buffer = Common::copy_ptr<std::uint8_t>(size);
}

}  // namespace

Common::copy_ptr<std::uint8_t> recordBuffer(std::size_t length, std::span<const std::uint8_t> record) {
    Common::copy_ptr<std::uint8_t> buffer(length);
    if (!record.empty()) std::memcpy(buffer.get(), record.data(), std::min(length, record.size()));
    return buffer;
}

bool sendControllerRequest(BmicCommand& command, BMICDevice& device, const BmicTraitInfo& trait,
                           Common::copy_ptr<std::uint8_t>& buffer, std::uint32_t direction, std::uint32_t block,
                           std::uint8_t driveByte, std::uint32_t requestParameter) {
    BMICRequest& request = *command.request();
    request.opcode = trait.opcode;
    request.driveByte = driveByte;
    request.block = block;
    request.direction = direction;
    request.data = nullptr;
    request.dataLength = 0;

    if (direction == DataIn) {
        std::uint8_t opcode = trait.opcode;
        std::uint32_t size = device.replySize(opcode);
        if (size == 0) {
            size = trait.length;
            device.setReplySize(opcode, size);
            if (trait.probe != ReplyProbe::None) {
                // The probe goes out before the request parameter is set.
                // One that told nothing teaches nothing: the next command of
                // the opcode probes again.
                bool learnt = false;
                bool probed = probeReplySize(command, device, trait, buffer, size, learnt);
                std::uint32_t kept = learnt ? size : 0;
                device.setReplySize(opcode, kept);
                if (buffer.byteLength() >= size) return probed;
            }
        }
        sizeBuffer(buffer, size);
        pointAtBuffer(request, buffer);
    } else if (direction != NoData) {
        pointAtBuffer(request, buffer);
    }

    request.requestParameter = requestParameter;
    return device.send(command);
}

bool sendLogicalDriveRequest(BmicCommand& command, BMICDevice& device, const BmicTraitInfo& trait,
                             Common::copy_ptr<std::uint8_t>& buffer, std::uint32_t direction,
                             std::uint16_t logicalDrive, std::uint32_t requestParameter) {
    BMICRequest& request = *command.request();
    request.opcode = trait.opcode;
    request.setLogicalDriveNumber(logicalDrive);
    request.block = 0;
    request.direction = direction;
    request.data = nullptr;
    request.dataLength = 0;

    if (direction == DataIn) {
        std::uint8_t opcode = trait.opcode;
        std::uint32_t size = device.replySize(opcode);
        if (size == 0) {
            size = trait.length;
            device.setReplySize(opcode, size);
            if (trait.probe != ReplyProbe::None &&
                (device.maxLogicalDrives() > 32 || device.maxPhysicalDrives() > 128)) {
                bool learnt = false;
                probeReplySize(command, device, trait, buffer, size, learnt);
                std::uint32_t kept = learnt ? size : 0;
                device.setReplySize(opcode, kept);
            }
        }
        sizeBuffer(buffer, size);
        pointAtBuffer(request, buffer);
    } else if (direction != NoData) {
        pointAtBuffer(request, buffer);
    }

    request.requestParameter = requestParameter;
    return device.send(command);
}
