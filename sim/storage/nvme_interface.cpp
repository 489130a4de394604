// The NVMe pass-through of an NVMe miniport driver ("NvmeMini", control
// code E0002000h). The buffer (NVME_PASS_THROUGH_IOCTL): the 28-byte header,
// 24 vendor-specific bytes, the 64-byte submission queue entry at 52, the
// 16-byte completion entry at 116 (written by the driver), the direction at
// 132 (0 none, 1 to the device, 2 from the device, 3 both), the queue at
// 136, the length of the data sent at 140, the metadata length at 144 and
// the length the driver may write back (this record included) at 148; the
// data lies at 152. The bytes returned of a command with data in count the
// record and the data the drive returned. Completion: dword 0 the command's result, dword 2 the
// queue identifier in bits 31-16, dword 3 the command identifier in bits
// 15-0, the phase tag at 16 and the status field from bit 17 (status code,
// then the status code type at 25).
#include <algorithm>
#include <cstring>

#include "sim/storage/bytes.h"
#include "sim/storage/driver_interfaces.h"

namespace sim::storage {
namespace {

constexpr std::uint32_t kNvmePassThrough = 0xE0002000;
constexpr std::uint32_t kBadControlCode = 2;
constexpr std::uint32_t kRecord = 152;

void passThrough(AdapterModel& adapter, MiniportRequest& r) {
    if (r.controlCode != kNvmePassThrough) {
        r.setReturnCode(kBadControlCode);
        r.bytesReturned = r.outSize;
        return;
    }
    if (r.usable() < kRecord) {
        r.error = kErrorInvalidParameter;
        return;
    }
    std::uint32_t direction = le32(r.at(132));
    std::uint32_t sent = le32(r.at(140));
    std::uint32_t returnLength = le32(r.at(148));
    bool out = direction == 1 || direction == 3, in = direction == 2 || direction == 3;
    if (direction > 3 || (out && sent > r.inSize - kRecord) || (!out && sent != 0) ||
        28 + std::uint64_t{le32(r.at(24))} > r.usable()) {
        r.error = kErrorInvalidParameter;
        return;
    }
    PlacedDevice* device = nullptr;
    for (const auto& d : adapter.devices().devices())
        if (d->nvme) {
            device = d.get();
            break;
        }
    if (!device) {
        adapter.devices().note("  nvme no controller");
        r.error = kErrorIoDevice;
        return;
    }
    NvmeExchange exchange;
    std::memcpy(exchange.command, r.at(52), sizeof exchange.command);
    exchange.queue = le32(r.at(136));
    exchange.direction = direction == 0   ? NvmeExchange::Direction::None
                         : direction == 1 ? NvmeExchange::Direction::Out
                         : direction == 2 ? NvmeExchange::Direction::In
                                          : NvmeExchange::Direction::Both;
    if (out) exchange.dataOut.assign(r.at(kRecord), r.at(kRecord) + sent);
    std::uint32_t room = std::min(returnLength, r.outSize);
    if (in) exchange.allocation = room > kRecord ? room - kRecord : 0;
    adapter.devices().execute(*device, exchange);
    if (exchange.noResponse) {
        r.error = kErrorSemaphoreTimeout;
        return;
    }
    std::uint8_t* completion = r.at(116);
    std::memset(completion, 0, 16);
    putLe32(completion, exchange.result);
    putLe32(completion + 8, exchange.queue << 16);
    std::uint32_t status = std::uint32_t(exchange.statusCode) | std::uint32_t(exchange.statusType & 0x07) << 8;
    putLe32(completion + 12, (le32(r.at(52)) >> 16) | 1u << 16 | status << 17);
    std::size_t moved = in ? std::min<std::size_t>(exchange.dataIn.size(), exchange.allocation) : 0;
    if (moved) std::memcpy(r.at(kRecord), exchange.dataIn.data(), moved);
    r.setReturnCode(0);
    r.bytesReturned = in ? kRecord + static_cast<std::uint32_t>(moved) : r.outSize;
}

}  // namespace

void installNvmeMiniport(AdapterModel& adapter) {
    adapter.setMiniportHandler("NvmeMini", [&adapter](MiniportRequest& r) { passThrough(adapter, r); });
}

}  // namespace sim::storage
