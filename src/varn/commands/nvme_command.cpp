/*
 * Fills in the queue entries of the identify and log page commands and gives NVMe commands one
 * execution path. A constructor writes the entry and points the request at the command's own
 * buffer; execute then clears the old results, sends, and either runs postReceive or notes the
 * failure. The request keeps that buffer's address, so the command must outlive its send.
 */
#include "varn/commands/nvme_command.h"

#include <cstring>

#include "varn/common/failed_request.h"

using namespace Interface::SysMod::Command;

namespace {

constexpr std::uint8_t kIdentify = 0x06;
constexpr std::uint8_t kGetLogPage = 0x02;

}  // namespace

bool NVMECommand::execute(NVMEDevice& device) {
    request_.lowLevelStatus = 0;
    request_.nvmeStatus = 0;
    request_.transferred = 0;
    request_.timeout = timeout_;
    carrierBytes_.reset();
    // Without this, an I/O control noted by an earlier command could be taken below for this one's
    // carrier.
    Common::forgetFailedRequest();
    bool result = send(device);
    if (result) {
        postReceive();
    } else {
        // The transport notes an I/O control that came back without the
        // command's record: the reply came cut, no system's error.
        const std::optional<Common::FailedRequest> carrier = Common::lastFailedRequest();
        // Read before noteFailedRequest below puts this command's own failure on record.
        if (request_.lowLevelStatus != 0 && carrier && carrier->kind == "ioctl" && carrier->cutBytes >= 0)
            carrierBytes_ = static_cast<std::uint32_t>(carrier->cutBytes);
        Common::FailedRequest failed;
        failed.kind = "nvme";
        failed.opcode = request_.command[0];
        failed.answer.lowLevel = request_.lowLevelStatus;
        failed.answer.noAnswerSeconds = request_.lowLevelStatus != 0 ? request_.noAnswerSeconds : 0;
        failed.nvmeStatus = request_.lowLevelStatus == 0 ? request_.nvmeStatus : 0;
        // A cut carrier is reported by its byte count alone; the request keeps its low-level
        // status.
        if (carrierBytes_) {
            failed.answer = {};
            failed.cutBytes = *carrierBytes_;
        }
        Common::noteFailedRequest(failed);
    }
    return result;
}

// n must be 0 to 15. Dword 10 with 007F0002h puts 02 00 7F 00 into bytes 40 to 43.
void NVMECommand::setCommandDword(unsigned n, std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) request_.command[4 * n + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

NVMEIdentify::NVMEIdentify(std::uint32_t namespaceId, std::uint8_t cns) : buffer_(length) {
    // Filled only here: a repeated execution that fails can leave the earlier reply in place.
    std::memset(buffer_.get(), fill, length);
    request_.direction = DataIn;
    request_.command[0] = kIdentify;
    setCommandDword(1, namespaceId);
    // The first PRP entry (dwords 6 and 7): the buffer's address.
    const auto address = reinterpret_cast<std::uintptr_t>(buffer_.get());
    setCommandDword(6, static_cast<std::uint32_t>(address));
    setCommandDword(7, static_cast<std::uint32_t>(static_cast<std::uint64_t>(address) >> 32));
    setCommandDword(9, length);
    setCommandDword(10, cns);
    request_.queue = 0;
    request_.data = buffer_.get();
    request_.dataLength = length;
}

// The dword count must match the buffer: (127 + 1) * 4 = 512 bytes.
NVMEGetLogPage::NVMEGetLogPage(std::uint8_t logIdentifier) : buffer_(length) {
    std::memset(buffer_.get(), fill, length);
    request_.direction = DataIn;
    request_.command[0] = kGetLogPage;
    setCommandDword(1, 0xFFFFFFFFu);
    // The log, 128 dwords (0-based 127).
    setCommandDword(10, 0x007F0000u | logIdentifier);
    request_.queue = 0;
    request_.data = buffer_.get();
    request_.dataLength = length;
}
