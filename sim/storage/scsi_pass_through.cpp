// IOCTL_SCSI_PASS_THROUGH_DIRECT as the port driver answers it. The record
// (64-bit layout): length (56) at 0, SCSI status 2, path, target and lun 3
// to 5, CDB length 6, sense length 7, data-in code 8 (0 out, 1 in, 2
// unspecified), data transfer length 12, time-out 16, data buffer pointer
// 24, sense offset 32, CDB 36. The data moves through the caller's buffer;
// the sense bytes land at the sense offset of the record's buffer and the
// bytes returned then reach past them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/storage/bytes.h"
#include "sim/storage/driver_interfaces.h"

namespace sim::storage {
namespace {

// Both the smallest buffer accepted on either side and the lowest offset at which sense may start,
// so sense cannot overwrite the record.
constexpr std::uint32_t kRecord = 56;

}  // namespace

// False means the request itself failed, with request.error set and the output record left
// unwritten. A command the device refuses, for example with CHECK CONDITION, still returns true
// and shows its failure in the SCSI status.
bool answerScsiPassThroughDirect(IoControl& request, TargetDirectory& devices, const PassThroughTarget& find) {
    if (!request.in || !request.out || request.inSize < kRecord || request.outSize < kRecord) {
        request.error = kErrorInvalidParameter;
        return false;
    }
    // Work happens in a zeroed copy as large as the bigger buffer, because the sense area may lie
    // beyond the input. The output is written only at the end, so it may share memory with the
    // input.
    std::vector<std::uint8_t> b(std::max(request.inSize, request.outSize), 0);
    std::memcpy(b.data(), request.in, request.inSize);
    std::uint8_t cdbLength = b[6];
    std::uint8_t senseLength = b[7];
    std::uint8_t dataIn = b[8];
    std::uint32_t transfer = le32(&b[12]);
    auto* data = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(le64(&b[24])));
    std::uint32_t senseOffset = le32(&b[32]);
    // A CDB of at most 16 bytes ends at 36 + 16 = 52, still inside the record. A null data pointer
    // is accepted only when nothing is to be transferred.
    if (le16(&b[0]) != kRecord || cdbLength == 0 || cdbLength > 16 || dataIn > 2 || (transfer && !data) ||
        (senseLength && (senseOffset < kRecord || senseOffset + senseLength > request.outSize))) {
        request.error = kErrorInvalidParameter;
        return false;
    }
    ScsiAddress address{b[3], b[4], b[5]};
    PlacedDevice* device = find(address);
    if (!device) {
        char text[48];
        std::snprintf(text, sizeof text, "  sptd %u:%u:%u no device", address.bus, address.target, address.lun);
        devices.note(text);
        request.error = kErrorIoDevice;
        return false;
    }
    // find receives the address by reference and may change it, so the record returns the address
    // as find left it.
    b[3] = address.bus;
    b[4] = address.target;
    b[5] = address.lun;
    ScsiExchange exchange;
    exchange.cdb.assign(&b[36], &b[36] + cdbLength);
    // Code 2, or code 0 with a zero length, sets neither direction nor data: the command runs
    // without a transfer.
    if (dataIn == 1) {
        exchange.direction = ScsiExchange::Direction::In;
        exchange.allocation = transfer;
    } else if (dataIn == 0 && transfer) {
        exchange.direction = ScsiExchange::Direction::Out;
        exchange.dataOut.assign(data, data + transfer);
    }
    devices.execute(*device, exchange);
    if (exchange.noResponse) {
        // A transport error set on the exchange takes precedence; plain silence is reported as a
        // time-out.
        request.error = exchange.transportError ? exchange.transportError : kErrorSemaphoreTimeout;
        return false;
    }
    b[2] = exchange.status;
    if (dataIn == 1) {
        // The smaller of reply and caller's buffer decides: 96 bytes of INQUIRY data for a
        // 512-byte transfer copy 96, store 96 as the new transfer length and leave the rest of the
        // buffer alone.
        std::uint32_t moved = static_cast<std::uint32_t>(std::min<std::size_t>(exchange.dataIn.size(), transfer));
        if (!exchange.dataIn.empty()) std::memcpy(data, exchange.dataIn.data(), moved);
        putLe32(&b[12], moved);
        request.data = data;
        request.dataSize = transfer;
        request.dataReceived = moved;
    }
    std::uint32_t returned = kRecord;
    if (exchange.status != 0 && senseLength && !exchange.sense.empty()) {
        // Sense is cut to the room the caller offers. With offset 56, room for 32 and 18 sense
        // bytes, the length byte becomes 18 and 56 + 18 = 74 bytes are returned.
        std::uint32_t copied = static_cast<std::uint32_t>(std::min<std::size_t>(exchange.sense.size(), senseLength));
        if (!exchange.sense.empty()) std::memcpy(&b[senseOffset], exchange.sense.data(), copied);
        b[7] = static_cast<std::uint8_t>(copied);
        returned = senseOffset + copied;
    }
    request.bytesReturned = std::min(returned, request.outSize);
    std::memcpy(request.out, b.data(), request.bytesReturned);
    return true;
}

void installScsiPassThrough(AdapterModel& adapter) {
    // The handler keeps a reference to the adapter, so it must not run after the adapter is gone.
    // The directory is fetched anew for each request.
    adapter.setHandler(kIoctlScsiPassThroughDirect, [&adapter](IoControl& r) {
        TargetDirectory& devices = adapter.devices();
        return answerScsiPassThroughDirect(r, devices, [&devices](ScsiAddress& a) { return devices.byScsiAddress(a); });
    });
}

}  // namespace sim::storage
