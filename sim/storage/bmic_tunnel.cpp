// BMIC 68h: the controller carries a CSMI request to a device behind it.
// CDB (16 bytes): 27h, the CSMI control code at byte 5 (18h SSP, 17h SMP),
// 68h at byte 6, the buffer's length at bytes 7 and 8. The data, sent and
// answered through the same buffer, is a whole CSMI buffer (its header
// without a signature): the SSP pass-through record (LUN address of the
// drive at 40, CDB length 48, CDB 52, flags 68, data length 96, data at
// 368; answers at 100 to 367) or the SMP pass-through record (destination
// SAS address at 32, request length at 40 from the frame type, frame at 44;
// answers from 1064).
#include <algorithm>
#include <cstring>

#include "sim/storage/bytes.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

constexpr std::uint8_t kSsp = 0x18, kSmp = 0x17;
constexpr std::uint8_t kOpenRejectNoDestination = 3, kSspCompleted = 2, kSenseDataPresent = 2;

void ssp(RaidControllerModel& controller, std::vector<std::uint8_t>& payload, ScsiExchange& tunnel) {
    constexpr std::size_t kData = 368;
    std::uint32_t dataLength = le32(&payload[96]);
    std::uint8_t cdbLength = payload[48];
    if (kData + static_cast<std::uint64_t>(dataLength) > payload.size() || cdbLength == 0 || cdbLength > 16) {
        invalidFieldInCdb(tunnel, 7);
        return;
    }
    std::memset(&payload[100], 0, kData - 100);
    PlacedDevice* device = controller.devices().byLun(&payload[40]);
    if (!device) {
        controller.devices().note("  tunnel lun=" + hexText(&payload[40], 8) + " no device");
        payload[100] = kOpenRejectNoDestination;
        tunnel.dataIn = payload;
        return;
    }
    ScsiExchange exchange;
    exchange.cdb.assign(&payload[52], &payload[52] + cdbLength);
    std::uint32_t flags = le32(&payload[68]) & 0x7;
    bool in = flags & 1, out = flags & 2;
    if (in) exchange.allocation = dataLength;
    if (out) exchange.dataOut.assign(&payload[kData], &payload[kData] + dataLength);
    exchange.direction = in && out ? ScsiExchange::Direction::Both
                         : in      ? ScsiExchange::Direction::In
                         : out     ? ScsiExchange::Direction::Out
                                   : ScsiExchange::Direction::None;
    controller.devices().execute(*device, exchange);
    if (exchange.noResponse) {
        tunnel.noResponse = true;
        tunnel.transportError = exchange.transportError;
        return;
    }
    payload[101] = kSspCompleted;
    payload[105] = exchange.status;
    if (!exchange.sense.empty()) {
        std::size_t count = std::min<std::size_t>(exchange.sense.size(), 256);
        payload[104] = kSenseDataPresent;
        putBe16(&payload[106], static_cast<std::uint16_t>(count));
        if (!exchange.sense.empty()) std::memcpy(&payload[108], exchange.sense.data(), count);
    }
    std::uint32_t moved = out && !in ? dataLength : 0;
    if (in) {
        moved = static_cast<std::uint32_t>(std::min<std::size_t>(exchange.dataIn.size(), dataLength));
        if (!exchange.dataIn.empty()) std::memcpy(&payload[kData], exchange.dataIn.data(), moved);
    }
    putLe32(&payload[364], moved);
    tunnel.dataIn = payload;
}

void smp(RaidControllerModel& controller, std::vector<std::uint8_t>& payload, ScsiExchange& tunnel) {
    constexpr std::size_t kSize = 2092, kFrameArea = 1020;
    std::uint32_t length = le32(&payload[40]);
    if (payload.size() < kSize || length < 4 || length > kFrameArea) {
        invalidFieldInCdb(tunnel, 7);
        return;
    }
    std::memset(&payload[1064], 0, kSize - 1064);
    PlacedDevice* device = controller.devices().bySasAddress(&payload[32]);
    if (!device || !device->smp) {
        controller.devices().note("  tunnel sas=" + hexText(&payload[32], 8) + " no device");
        payload[1064] = kOpenRejectNoDestination;
        tunnel.dataIn = payload;
        return;
    }
    SmpExchange exchange;
    exchange.request.assign(&payload[44], &payload[44] + length);
    controller.devices().execute(*device, exchange);
    if (exchange.noResponse) {
        tunnel.noResponse = true;
        return;
    }
    std::size_t count = std::min(exchange.response.size(), kFrameArea);
    putLe32(&payload[1068], static_cast<std::uint32_t>(count));
    std::memcpy(&payload[1072], exchange.response.data(), count);
    tunnel.dataIn = payload;
}

void tunnel(RaidControllerModel& controller, const BmicCdb& cdb, ScsiExchange& exchange) {
    const std::vector<std::uint8_t>& raw = exchange.cdb;
    if (cdb.read || raw.size() < 16) {
        invalidFieldInCdb(exchange, 0);
        return;
    }
    std::uint32_t total = be16(&raw[7]);
    if (total < 28 || total > exchange.dataOut.size()) {
        invalidFieldInCdb(exchange, 7);
        return;
    }
    std::vector<std::uint8_t> payload(exchange.dataOut.begin(), exchange.dataOut.begin() + total);
    std::uint32_t code = le32(&payload[16]);
    if (raw[5] == kSsp && code == 24 && total >= 368) ssp(controller, payload, exchange);
    else if (raw[5] == kSmp && code == 23) smp(controller, payload, exchange);
    else invalidFieldInCdb(exchange, 5);
}

}  // namespace

void addBmicTunnelHandlers(BmicHandlerTable& table) { table.add(0x68, tunnel); }

}  // namespace sim::storage
