// The CISS pass-through of the maker's array-controller drivers
// ("TVKCISS", control code 2): after the 28-byte header the LUN address (8
// bytes) at 28, the time-out at 36, the CDB length at 38 and the CDB at 40,
// the direction at 56 (1 read, 2 write, 4 none); the driver answers the
// SCSI status at 76, the CISS command status at 78, the residual count (the
// data bytes not moved) at 80 and up to 40 sense bytes at 92; the data lies
// at 148, its length the header's length less 120.
#include <algorithm>
#include <cstring>

#include "sim/storage/bytes.h"
#include "sim/storage/driver_interfaces.h"

namespace sim::storage {
namespace {

// CISS command statuses.
enum : std::uint16_t {
    kCissSuccess = 0,
    kCissTargetStatus = 1,
    kCissDataUnderrun = 2,
    kCissDataOverrun = 3,
    kCissInvalid = 4,
    kCissTimeout = 0x0B,
};

enum : std::uint32_t { kCsmiBadControlCode = 2 };

constexpr std::uint32_t kHeader = 148;

void passThrough(AdapterModel& adapter, MiniportRequest& r) {
    if (r.controlCode != 2) {
        r.setReturnCode(kCsmiBadControlCode);
        r.bytesReturned = r.outSize;
        return;
    }
    std::uint32_t length = le32(r.at(24));
    if (r.usable() < kHeader || length < kHeader - 28 || 28 + length > r.usable()) {
        r.error = kErrorInvalidParameter;
        return;
    }
    std::uint32_t area = length - (kHeader - 28);
    std::uint8_t cdbLength = *r.at(38);
    std::uint32_t direction = le32(r.at(56));
    r.setReturnCode(0);
    r.bytesReturned = r.outSize;
    std::uint16_t commandStatus = kCissSuccess;
    std::uint8_t scsiStatus = 0;
    std::memset(r.at(92), 0, 40);
    PlacedDevice* device = adapter.devices().byLun(r.at(28));
    if (cdbLength == 0 || cdbLength > 16 || !device) {
        adapter.devices().note("  ciss lun=" + hexText(r.at(28), 8) + (device ? " bad CDB length" : " no device"));
        putLe16(r.at(78), kCissInvalid);
        *r.at(76) = 0;
        return;
    }
    ScsiExchange exchange;
    exchange.cdb.assign(r.at(40), r.at(40) + cdbLength);
    if (direction == 1) {
        exchange.direction = ScsiExchange::Direction::In;
        exchange.allocation = area;
    } else if (direction == 2) {
        // The driver's write moves the buffer both ways: a controller may
        // answer into it (the 68h tunnel).
        exchange.direction = ScsiExchange::Direction::Both;
        exchange.dataOut.assign(r.at(kHeader), r.at(kHeader) + area);
        exchange.allocation = area;
    }
    adapter.devices().execute(*device, exchange);
    if (exchange.transportError) {
        r.error = exchange.transportError;
        return;
    }
    if (exchange.noResponse) {
        commandStatus = kCissTimeout;
    } else {
        scsiStatus = exchange.status;
        if (!exchange.sense.empty()) {
            std::memcpy(r.at(92), exchange.sense.data(), std::min<std::size_t>(exchange.sense.size(), 40));
        }
        std::size_t count = std::min<std::size_t>(exchange.dataIn.size(), area);
        if (!exchange.dataIn.empty()) std::memcpy(r.at(kHeader), exchange.dataIn.data(), count);
        if (direction == 1) putLe32(r.at(80), area - static_cast<std::uint32_t>(count));
        if (scsiStatus != 0) commandStatus = kCissTargetStatus;
        else if (exchange.dataIn.size() > area) commandStatus = kCissDataOverrun;
        else if (direction == 1 && exchange.dataIn.size() < area) commandStatus = kCissDataUnderrun;
    }
    *r.at(76) = scsiStatus;
    putLe16(r.at(78), commandStatus);
}

}  // namespace

void installCissInterface(AdapterModel& adapter) {
    adapter.setMiniportHandler("TVKCISS", [&adapter](MiniportRequest& r) { passThrough(adapter, r); });
}

}  // namespace sim::storage
