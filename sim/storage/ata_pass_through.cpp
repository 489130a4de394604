// IOCTL_ATA_PASS_THROUGH_DIRECT as the port driver answers it. The record
// (64-bit layout, 48 bytes): length (48) at 0, ATA flags 2 (01h drive ready
// required, 02h data in, 04h data out, 08h 48-bit command, 10h DMA), path,
// target and lun 4 to 6, data transfer length 8, time-out 12, data buffer
// pointer 24, previous task file 32, current task file 40 (features, count,
// LBA low, mid, high, device, command, reserved). The data moves through
// the caller's buffer; the drive's registers come back in the task files
// (error in the features byte, status in the command byte; the previous
// task file holds the high-order bytes of a 48-bit command).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/storage/bytes.h"
#include "sim/storage/driver_interfaces.h"

namespace sim::storage {
namespace {

constexpr std::uint32_t kRecord = 48;
constexpr std::uint16_t kFlagDataIn = 0x02;
constexpr std::uint16_t kFlagDataOut = 0x04;
constexpr std::uint16_t kFlag48Bit = 0x08;

}  // namespace

bool answerAtaPassThroughDirect(IoControl& request, TargetDirectory& devices, const PassThroughTarget& find) {
    if (!request.in || !request.out || request.inSize < kRecord || request.outSize < kRecord) {
        request.error = kErrorInvalidParameter;
        return false;
    }
    std::uint8_t b[kRecord];
    std::memcpy(b, request.in, kRecord);
    std::uint16_t flags = le16(&b[2]);
    std::uint32_t transfer = le32(&b[8]);
    auto* data = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(le64(&b[24])));
    bool in = flags & kFlagDataIn, out = flags & kFlagDataOut;
    if (le16(&b[0]) != kRecord || (in && out) || (transfer && !data) || ((in || out) && !transfer)) {
        request.error = kErrorInvalidParameter;
        return false;
    }
    ScsiAddress address{b[4], b[5], b[6]};
    PlacedDevice* device = find(address);
    if (!device || !device->ata) {
        char text[64];
        std::snprintf(text, sizeof text, "  aptd %u:%u:%u %s", address.bus, address.target, address.lun,
                      device ? "not an ATA device" : "no device");
        devices.note(text);
        request.error = device ? kErrorInvalidFunction : kErrorIoDevice;
        return false;
    }
    const std::uint8_t* previous = &b[32];
    std::uint8_t* current = &b[40];
    AtaExchange exchange;
    AtaRegisters& regs = exchange.registers;
    exchange.extend = flags & kFlag48Bit;
    regs.features = static_cast<std::uint16_t>((exchange.extend ? previous[0] << 8 : 0) | current[0]);
    regs.count = static_cast<std::uint16_t>((exchange.extend ? previous[1] << 8 : 0) | current[1]);
    regs.lba = std::uint64_t(current[2]) | std::uint64_t(current[3]) << 8 | std::uint64_t(current[4]) << 16;
    if (exchange.extend)
        regs.lba |= std::uint64_t(previous[2]) << 24 | std::uint64_t(previous[3]) << 32 | std::uint64_t(previous[4]) << 40;
    else
        regs.lba |= std::uint64_t(current[5] & 0x0F) << 24;
    regs.device = current[5];
    regs.command = current[6];
    if (in) {
        exchange.direction = AtaTransfer::In;
        exchange.allocation = transfer;
    } else if (out) {
        exchange.direction = AtaTransfer::Out;
        exchange.dataOut.assign(data, data + transfer);
    }
    devices.execute(*device, exchange);
    if (exchange.noResponse) {
        request.error = kErrorSemaphoreTimeout;
        return false;
    }
    if (in) {
        auto moved = static_cast<std::uint32_t>(std::min<std::size_t>(exchange.dataIn.size(), transfer));
        if (moved) std::memcpy(data, exchange.dataIn.data(), moved);
        putLe32(&b[8], moved);
        request.data = data;
        request.dataSize = transfer;
        request.dataReceived = moved;
    }
    const AtaOutputs& o = exchange.outputs;
    current[0] = o.error;
    current[1] = static_cast<std::uint8_t>(o.count);
    current[2] = static_cast<std::uint8_t>(o.lba);
    current[3] = static_cast<std::uint8_t>(o.lba >> 8);
    current[4] = static_cast<std::uint8_t>(o.lba >> 16);
    current[5] = o.device;
    current[6] = o.status;
    if (exchange.extend) {
        std::uint8_t* high = &b[32];
        high[0] = 0;
        high[1] = static_cast<std::uint8_t>(o.count >> 8);
        high[2] = static_cast<std::uint8_t>(o.lba >> 24);
        high[3] = static_cast<std::uint8_t>(o.lba >> 32);
        high[4] = static_cast<std::uint8_t>(o.lba >> 40);
    }
    request.bytesReturned = kRecord;
    std::memcpy(request.out, b, kRecord);
    return true;
}

void installAtaPassThrough(AdapterModel& adapter) {
    adapter.setHandler(kIoctlAtaPassThroughDirect, [&adapter](IoControl& r) {
        return answerAtaPassThroughDirect(r, adapter.devices(),
                                          [&adapter](ScsiAddress& a) { return adapter.devices().byScsiAddress(a); });
    });
}

}  // namespace sim::storage
