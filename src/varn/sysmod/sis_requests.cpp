/*
 * Builds the buffers of the "AACAPI" miniport I/O controls, sends them through the busy retry and
 * takes the replies apart. Request and reply share one buffer, so the byte count that comes back
 * decides how much of it may be read as an answer. The search for the virtual SEP ties the FIB
 * side together: it opens the node, probes the adapter, then sends one FIB and, if that reports a
 * SEP, a second for its address. The SCSI pass-through stands apart and answers through a
 * SISOutcome. A failed FIB exchange is also kept as the thread's failed request, which the next
 * FIB exchange forgets.
 */
#include "varn/sysmod/sis_requests.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "varn/common/failed_request.h"
#include "varn/sysmod/csmi_request_context.h"
#include "varn/sysmod/device_node.h"

namespace Interface::SysMod::Command {
namespace {

using namespace platform;

constexpr const char* kSignature = "AACAPI";
constexpr std::uint32_t kTimeout = 180;
// Goes into the request block, while the 180 s go into the miniport header; a block that expires
// is therefore noted as unanswered after 60 s.
constexpr std::uint32_t kSrbTimeout = 60;
constexpr std::uint32_t kMaxSense = 0xFF;  // the request block's sense length is one byte
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorIoDevice = 1117;
constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::uint32_t kVirtualSepPresent = 0x10000;

// DataBoth satisfies this test and the next one, so such a request sets both direction flags and
// uses the same data area first for sending and then for receiving.
bool sendsData(std::uint32_t direction) { return direction == DataOut || direction == DataBoth; }
bool takesData(std::uint32_t direction) { return direction == DataIn || direction == DataBoth; }

// The one buffer is both input and output, so a reply overwrites the request; bytes past the
// returned count may still be what was sent.
bool exchange(DeviceNode& node, void* buffer, std::uint32_t inSize, std::uint32_t outSize, std::uint32_t& returned,
              std::uint32_t& error) {
    return DeviceIoControlWithRetry(node, kIoctlScsiMiniport, buffer, inSize, buffer, outSize, returned,
                                    error, kIoTries);
}

// Assembled byte by byte, so the offset needs no alignment: 34h 12h reads as 1234h.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

// Lays out header, request block, sense area and data in one buffer, sends it, then judges the
// returned request block. A false answer has its reason in outcome.error; a true one still leaves
// the SCSI status for the caller to check.
bool SISPassThrough(DeviceNode& node, const SCSIAddress& target, const SCSIRequest& request, SISOutcome& outcome) {
    outcome = SISOutcome{};
    bool noData = request.direction == NoData;
    if (request.cdbLength > 16 || (!noData && (!request.data || request.dataLength == 0))) {
        outcome.error = kErrorInvalidParameter;
        return false;
    }
    if (!node.isOpen()) {
        outcome.error = node.lastError();
        return false;
    }
    bool withSense = request.sense && request.senseLength;
    // The cap must come before the cast to one byte below: a length of 256 would otherwise be
    // stored as 0.
    std::uint32_t senseSize = withSense ? std::min(request.senseLength, kMaxSense) : 0;
    std::uint32_t dataOffset = sisDataOffset(senseSize);
    std::uint32_t dataLength = noData ? 0 : request.dataLength;
    std::vector<std::uint8_t> bytes(dataOffset + dataLength);

    // The request block lies at offset 28 of the packed buffer, off its own
    // alignment: it is built apart and copied in and out.
    constexpr std::size_t kSrbOffset = offsetof(SisPassThroughBuffer, srb);
    SrbIoControl header{};
    // The header's length counts what follows the header, hence the subtraction.
    fillMiniportHeader(header, kSignature, kTimeout, kSisScsiPassThrough,
                       static_cast<std::uint32_t>(bytes.size()) - sizeof(SrbIoControl));
    ScsiRequestBlock srb{};
    srb.length = sizeof(ScsiRequestBlock);
    srb.function = kSrbFunctionExecuteScsi;
    srb.pathId = target.bus;
    srb.targetId = target.target;
    srb.lun = target.lun;
    srb.cdbLength = request.cdbLength;
    srb.senseInfoBufferLength = static_cast<std::uint8_t>(senseSize);
    if (takesData(request.direction)) srb.srbFlags |= kSrbFlagsDataIn;
    if (sendsData(request.direction)) {
        srb.srbFlags |= kSrbFlagsDataOut;
        std::memcpy(bytes.data() + dataOffset, request.data, dataLength);
    }
    // Without a sense buffer no room is reserved behind the fixed record, so the driver is told
    // not to fetch sense data.
    if (!withSense) srb.srbFlags |= kSrbFlagsDisableAutosense;
    srb.dataTransferLength = dataLength;
    srb.timeOutValue = kSrbTimeout;
    if (request.cdbLength) std::memcpy(srb.cdb, request.cdb, request.cdbLength);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + kSrbOffset, &srb, sizeof srb);

    std::uint32_t returned = 0;
    auto size = static_cast<std::uint32_t>(bytes.size());
    if (!exchange(node, bytes.data(), size, size, returned, outcome.error)) return false;
    // A reply without its request block is no reply; what follows it is
    // bounded by the bytes that came back.
    returned = std::min(returned, size);
    // The request block must have come back whole, because the statuses and lengths read below
    // come from it.
    if (returned < kSrbOffset + sizeof srb) {
        outcome.error = kErrorInvalidData;
        outcome.replyCut = true;
        outcome.returned = returned;
        return false;
    }
    std::memcpy(&srb, bytes.data() + kSrbOffset, sizeof srb);
    const std::uint32_t arrived = returned > dataOffset ? returned - dataOffset : 0;
    // The driver's count is held to the length asked for and, for data in, also to the bytes that
    // arrived. With 512 asked, 512 claimed and 100 arrived, 100 is reported. Data out skips the
    // second bound, since a reply need not carry the sent data back.
    outcome.transferred = std::min(srb.dataTransferLength, dataLength);
    if (takesData(request.direction)) outcome.transferred = std::min(outcome.transferred, arrived);
    outcome.scsiStatus = srb.scsiStatus;
    // Kept with its flag bits; the masked copy further down is what the result is judged by.
    outcome.srbStatus = srb.srbStatus;
    if (takesData(request.direction)) {
        std::memcpy(request.data, bytes.data() + dataOffset, outcome.transferred);
        // Clears the rest of the caller's buffer, so that old contents are not taken for device
        // data; in the example above that is 412 bytes.
        std::memset(request.data + outcome.transferred, 0, dataLength - outcome.transferred);
    }
    if (withSense) {
        const std::uint32_t senseArrived =
            returned > sizeof(SisPassThroughBuffer) ? returned - static_cast<std::uint32_t>(sizeof(SisPassThroughBuffer)) : 0;
        // Sense bytes lie directly behind the fixed record. The smallest of the driver's count,
        // the room offered and the bytes that arrived keeps the copy inside both buffers.
        outcome.senseLength = std::min<std::uint32_t>({srb.senseInfoBufferLength, senseSize, senseArrived});
        std::memcpy(request.sense, bytes.data() + sizeof(SisPassThroughBuffer), outcome.senseLength);
    }
    std::uint8_t status = srb.srbStatus & kSrbStatusMask;
    // An overrun status counts as delivered; the caller sees the actual length in
    // outcome.transferred.
    if (status == kSrbStatusSuccess || status == kSrbStatusDataOverrun) return true;
    // An error with a SCSI status means the device answered, so the verdict is the caller's. With
    // a SCSI status of 0 there is nothing to judge and it falls through to the I/O device error.
    if (status == kSrbStatusError && srb.scsiStatus != 0) return true;
    // A request block that timed out got no answer within its time-out.
    if (status == kSrbStatusTimeout || status == kSrbStatusCommandTimeout) {
        outcome.error = kErrorRequestTimedOut;
        noteNoAnswerWithin(kSrbTimeout);
        return false;
    }
    outcome.error = kErrorIoDevice;
    return false;
}

// True means that the I/O control succeeded, not that the reply is complete: the caller must
// compare returned with the last byte it reads. On failure the response is left unwritten.
bool SISSendFIB(DeviceNode& node, const SisFib& request, std::uint32_t requestSize, SisFib& response,
                std::uint32_t responseSize, std::uint32_t& returned, std::uint32_t& error, std::uint32_t* ioctlBytes) {
    returned = 0;
    error = 0;
    if (ioctlBytes) *ioctlBytes = 0;
    Common::forgetFailedRequest();
    if (!node.isOpen()) {
        error = node.lastError();
        return false;
    }
    auto buffer = std::make_unique<SisFibBuffer>();
    std::memset(buffer.get(), 0, sizeof *buffer);
    // The larger of the two sizes counts, as one buffer serves both ways. For 4 bytes out and 480
    // back the length is 512, and the I/O control takes 64 bytes in and 540 out, the 60 being this
    // 32 plus the 28-byte header.
    fillMiniportHeader(buffer->header, kSignature, kTimeout, kSisSendFib, std::max(requestSize, responseSize) + 32);
    // The amount copied comes from the FIB's own senderSize, not from requestSize, so a caller
    // that leaves it 0 sends an empty FIB.
    std::memcpy(&buffer->fib, &request, std::min<std::size_t>(request.senderSize, sizeof(SisFib)));
    std::uint32_t in = std::min<std::uint32_t>(requestSize + 60, sizeof *buffer);
    std::uint32_t out = std::min<std::uint32_t>(responseSize + 60, sizeof *buffer);
    if (!exchange(node, buffer.get(), in, out, returned, error)) {
        returned = 0;
        noteFailedIoControl(kIoctlScsiMiniport, kSignature, kSisSendFib, error, lastNoAnswerSeconds(), -1);
        return false;
    }
    // The response holds what came back; nothing past it.
    returned = std::min(returned, out);
    if (ioctlBytes) *ioctlBytes = returned;
    // Wipes request bytes the reply did not overwrite, since the whole FIB is copied to the
    // response whatever its length.
    std::memset(reinterpret_cast<std::uint8_t*>(buffer.get()) + returned, 0, sizeof *buffer - returned);
    returned = returned >= sizeof(SrbIoControl) ? returned - static_cast<std::uint32_t>(sizeof(SrbIoControl)) : 0;
    std::memcpy(&response, &buffer->fib, sizeof(SisFib));
    return true;
}

bool SISProbeAdapter(DeviceNode& node) {
    if (!node.isOpen()) return false;
    SisProbeBuffer buffer{};
    std::uint32_t returned = 0, error = 0;
    fillMiniportHeader(buffer.header, kSignature, kTimeout, kSisProbeAdapter, 1);
    buffer.payload[0] = 1;
    // This first exchange alone decides the answer; the property exchanges below may fail without
    // changing it.
    if (!exchange(node, &buffer, 32, 32, returned, error)) return false;

    buffer = SisProbeBuffer{};
    fillMiniportHeader(buffer.header, kSignature, kTimeout, kSisAdapterProperty, 512);
    bool property = exchange(node, &buffer, 540, 540, returned, error);
    // The flag lies at offset 284 of the whole buffer, which is payload index 256 after the
    // 28-byte header. More than 284 bytes must have returned for it to be part of the reply.
    if (property && returned > 284 && (buffer.payload[284 - sizeof(SrbIoControl)] & 0x02)) {
        buffer = SisProbeBuffer{};
        fillMiniportHeader(buffer.header, kSignature, kTimeout, kSisAdapterProperty, 512);
        buffer.payload[0] = 2;
        exchange(node, &buffer, 540, 540, returned, error);
    }
    return true;
}

bool SendSISByte(DeviceNode& node, std::uint8_t value) {
    SisSingleByteBuffer buffer{};
    fillMiniportHeader(buffer.header, kSignature, kTimeout, kSisSingleByteCommand, 2);
    buffer.value = value;
    buffer.srbLength = sizeof(ScsiRequestBlock);
    buffer.srbFunction = kSrbFunctionIoControl;
    buffer.srbDataTransferLength = 30;
    // The record names its own address as data buffer, so it has to stay in place until the
    // exchange returns.
    buffer.srbDataBuffer = reinterpret_cast<std::uintptr_t>(&buffer);
    std::uint32_t returned = 0, error = 0;
    DeviceIoControlWithRetry(node, kIoctlScsiMiniport, &buffer, sizeof buffer, &buffer, sizeof buffer,
                             returned, error, kIoTries);
    // The result of the I/O control is not consulted; the answer rests on the return code in the
    // header.
    return buffer.header.returnCode == 1;
}

}  // namespace Interface::SysMod::Command

namespace Interface::SysMod::Discovery {

// A false answer has two meanings, told apart by field 10: empty means the adapter reported no
// virtual SEP, a text means that it could not be asked.
bool FindSISVirtualSEP(DeviceAddressFields& fields) {
    using namespace platform;
    using Command::SISSendFIB;
    fields[FieldUnreadIdentity].clear();
    Common::forgetFailedRequest();
    DeviceNode node(fields, false);
    if (!node.isOpen()) {
        fields[FieldUnreadIdentity] = "its node could not be opened (error " + std::to_string(node.lastError()) + ")";
        return false;
    }
    Command::SISProbeAdapter(node);

    // A reply is read only as far as it came back whole; one that failed or
    // came back cut says why in field 10.
    auto ask = [&node, &fields](std::uint16_t command, const char* what, SisFib& reply, std::uint32_t fieldsRead) {
        SisFib fib{};
        fib.transferState = 1;
        fib.command = command;
        fib.structType = 4;
        fib.size = 4;
        fib.senderSize = sizeof(SisFib);
        std::uint32_t returned = 0, error = 0, whole = 0;
        const bool sent = SISSendFIB(node, fib, 4, reply, 480, returned, error, &whole);
        // returned counts from the start of the FIB, so it compares directly with offsets in the
        // reply: 116 covers the 32-bit word at 112, and 238 the 16-bit word at 236.
        if (sent && returned >= fieldsRead) return true;
        // Cut short of what is read from it: the I/O control, by the bytes
        // that came.
        if (sent) noteFailedIoControl(kIoctlScsiMiniport, Command::kSignature, kSisSendFib, 0, 0, whole);
        fields[FieldUnreadIdentity] = std::string("its AACAPI ") + what + " request failed";
        return false;
    };
    SisFib reply{};
    if (!ask(kSisFibAdapterInfo, "adapter information", reply, 116)) return false;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&reply);
    // Must be tested before the second request, which overwrites the same reply that raw points
    // to.
    if (!(Command::le32(raw + 112) & Command::kVirtualSepPresent)) return false;
    if (!ask(kSisFibSupplementAdapterInfo, "supplement adapter information", reply, 238)) return false;
    // Words 0, 3 and 0 give "SCSI:0:3:0", the form ParseSCSIAddress reads back.
    std::string address = "SCSI:" + std::to_string(Command::le16(raw + 232)) + ":" +
                          std::to_string(Command::le16(raw + 234)) + ":" + std::to_string(Command::le16(raw + 236));
    fields[FieldProtocolAddress] = address;
    fields[FieldParentProtocolAddress] = address;
    return true;
}

}  // namespace Interface::SysMod::Discovery
