// The SIS interface of a simulated driver ("AACAPI"). Control codes:
// 4203Bh probe, 42033h adapter property (512 bytes), 4203Fh single-byte
// command, 42260h FIB exchange, 42264h SRB pass-through.
//
// SRB pass-through: at 28 a SCSI_REQUEST_BLOCK as 64-bit Windows lays it
// out (88 bytes): function at 30, SRB status 31, SCSI status 32, path,
// target and lun 33 to 35, CDB length 38, sense length 39, flags at 40 (40h
// data in, 80h data out, 20h no autosense), data transfer length at 44,
// CDB at 100; the sense bytes follow the block at 116, the data at the next
// multiple of 8 after them.
//
// FIB exchange: the FIB from 28 (command at +4); adapter information (703)
// answers bit 16 of the 32-bit word at FIB +112 when the adapter has a
// virtual SEP, the supplementary information (706) its bus, target and lun
// as 16-bit words at FIB +232, +234, +236. The virtual SEP is the first RAID
// controller placed at a bus, target and lun.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/storage/bytes.h"
#include "sim/storage/driver_interfaces.h"

namespace sim::storage {
namespace {

enum : std::uint8_t {
    kSrbSuccess = 0x01,
    kSrbError = 0x04,
    kSrbInvalidRequest = 0x06,
    kSrbTimeout = 0x09,
    kSrbSelectionTimeout = 0x0A,
    kSrbDataOverrun = 0x12,
    kSrbAutosenseValid = 0x80,
};

enum : std::uint32_t {
    kFlagDisableAutosense = 0x20,
    kFlagDataIn = 0x40,
    kFlagDataOut = 0x80,
};

constexpr std::uint32_t kSrb = 28, kSense = 116;

const PlacedDevice* virtualSep(AdapterModel& adapter) {
    for (const auto& d : adapter.devices().devices())
        if (d->kind == "raidController" && d->scsiAddress) return d.get();
    return nullptr;
}

void srbPassThrough(AdapterModel& adapter, MiniportRequest& r) {
    r.bytesReturned = r.outSize;
    r.setReturnCode(0);
    if (r.usable() < kSense) {
        r.error = kErrorInvalidParameter;
        return;
    }
    std::uint8_t* srb = r.at(kSrb);
    auto status = [&](std::uint8_t srbStatus) { srb[3] = srbStatus; };
    std::uint32_t senseLength = srb[11];
    std::uint32_t flags = le32(srb + 12);
    std::uint32_t transfer = le32(srb + 16);
    std::uint32_t dataOffset = (kSense + senseLength + 7) & ~7u;
    std::uint8_t cdbLength = srb[10];
    srb[4] = 0;
    if (le16(srb) != 88 || srb[2] != 0 || cdbLength == 0 || cdbLength > 16 ||
        dataOffset + static_cast<std::uint64_t>(transfer) > r.usable()) {
        status(kSrbInvalidRequest);
        return;
    }
    ScsiAddress address{srb[5], srb[6], srb[7]};
    PlacedDevice* device = adapter.devices().byScsiAddress(address);
    if (!device) {
        char text[48];
        std::snprintf(text, sizeof text, "  srb %u:%u:%u no device", address.bus, address.target, address.lun);
        adapter.devices().note(text);
        status(kSrbSelectionTimeout);
        putLe32(srb + 16, 0);
        return;
    }
    ScsiExchange exchange;
    exchange.cdb.assign(srb + 72, srb + 72 + cdbLength);
    bool in = flags & kFlagDataIn, out = flags & kFlagDataOut;
    if (in) exchange.allocation = transfer;
    if (out) exchange.dataOut.assign(r.at(dataOffset), r.at(dataOffset) + transfer);
    exchange.direction = in && out ? ScsiExchange::Direction::Both
                         : in      ? ScsiExchange::Direction::In
                         : out     ? ScsiExchange::Direction::Out
                                   : ScsiExchange::Direction::None;
    adapter.devices().execute(*device, exchange);
    if (exchange.transportError) {
        r.error = exchange.transportError;
        return;
    }
    if (exchange.noResponse) {
        status(kSrbTimeout);
        putLe32(srb + 16, 0);
        return;
    }
    srb[4] = exchange.status;
    std::uint32_t moved = transfer;
    if (in) {
        moved = static_cast<std::uint32_t>(std::min<std::size_t>(exchange.dataIn.size(), transfer));
        if (!exchange.dataIn.empty()) std::memcpy(r.at(dataOffset), exchange.dataIn.data(), moved);
    }
    putLe32(srb + 16, moved);
    if (exchange.status != 0) {
        std::uint8_t s = kSrbError;
        std::uint32_t copied = 0;
        if (!(flags & kFlagDisableAutosense) && !exchange.sense.empty()) {
            copied = static_cast<std::uint32_t>(std::min<std::size_t>(exchange.sense.size(), senseLength));
            if (!exchange.sense.empty()) std::memcpy(r.at(kSense), exchange.sense.data(), copied);
            if (copied) s |= kSrbAutosenseValid;
        }
        srb[11] = static_cast<std::uint8_t>(copied);
        status(s);
        return;
    }
    srb[11] = 0;
    status(in && exchange.dataIn.size() != transfer ? kSrbDataOverrun : kSrbSuccess);
}

void fib(AdapterModel& adapter, MiniportRequest& r) {
    constexpr std::uint32_t kFib = 28, kFibSize = 512;
    if (r.inSize < kFib + 32 || r.buffer.size() < kFib + kFibSize) {
        r.error = kErrorInvalidParameter;
        return;
    }
    std::uint8_t* fib = r.at(kFib);
    std::uint16_t command = le16(fib + 4);
    const PlacedDevice* sep = virtualSep(adapter);
    std::memset(fib + 32, 0, kFibSize - 32);
    if (command == 703) {
        if (sep) putLe32(fib + 112, 0x10000);
    } else if (command == 706) {
        if (sep) {
            putLe16(fib + 232, sep->scsiAddress->bus);
            putLe16(fib + 234, sep->scsiAddress->target);
            putLe16(fib + 236, sep->scsiAddress->lun);
        }
    } else {
        r.error = kErrorInvalidFunction;
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "  fib %u", command);
    adapter.devices().note(text);
    r.setReturnCode(0);
    r.bytesReturned = std::min<std::uint32_t>(r.outSize, kFib + kFibSize);
}

void aacapi(AdapterModel& adapter, MiniportRequest& r) {
    switch (r.controlCode) {
    case 0x4203B:  // probe
    case 0x42033:  // adapter property: nothing set
        if (r.controlCode == 0x42033) std::memset(r.at(28), 0, std::min<std::size_t>(r.buffer.size() - 28, 512));
        r.setReturnCode(0);
        r.bytesReturned = r.outSize;
        return;
    case 0x4203F: {
        // One byte at 28, described by the request block at 30.
        if (r.usable() < 118 || le16(r.at(30)) != 88 || *r.at(32) != 2) {
            r.error = kErrorInvalidParameter;
            return;
        }
        char text[48];
        std::snprintf(text, sizeof text, "  sis byte 0x%02X", *r.at(28));
        adapter.devices().note(text);
        r.setReturnCode(1);
        r.bytesReturned = r.outSize;
        return;
    }
    case 0x42260: fib(adapter, r); return;
    case 0x42264: srbPassThrough(adapter, r); return;
    default: r.error = kErrorInvalidFunction;
    }
}

}  // namespace

void installSisInterface(AdapterModel& adapter) {
    adapter.setMiniportHandler("AACAPI", [&adapter](MiniportRequest& r) { aacapi(adapter, r); });
}

}  // namespace sim::storage
