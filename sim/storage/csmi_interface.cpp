// The CSMI interface of a simulated driver. Layouts after the 28-byte
// SRB_IO_CONTROL header (offsets from the start of the buffer):
// - driver information (1): name (81) at 28, description (81) at 109, major,
//   minor, build and release revision (16-bit) at 190 to 196;
// - configuration (2), "CSMIALL": slot at 44, bus, device and function at
//   48 to 50, serial number (81) at 80, firmware revision at 162 to 168,
//   option ROM revision at 170 to 176, PCI segment at 200; "TVKCSMI" (the
//   maker's form): slot at 44, bus, device, function at 48 to 50,
//   segment-valid at 52, segment at 54, serial number at 80;
// - status (3): status at 28, failure code at 36;
// - SMP pass-through (23): phy 28, port 29, destination SAS address at 32,
//   request length at 40 (counted from the frame type), request frame at
//   44; connection status at 1064, response bytes at 1068, response frame at
//   1072 (at most 1020 bytes);
// - SSP pass-through (24): phy 28, port 29, destination SAS address at 32,
//   LUN at 40, CDB length at 48, CDB at 52, flags at 68 (1 read, 2 write,
//   3 both, 4 unspecified), data length at 96; connection status 100, SSP
//   status 101, data present 104 (2: sense), SCSI status 105, response
//   length (big-endian) 106, response 108 (256), bytes transferred 364,
//   data at 368;
// - background activity (37 pause, 38 resume): SAS address at 28;
// - phy information (20), 2080 bytes: number of phys at 28, then 32 phy
//   entities of 64 bytes from 32; in each the adapter's side (device type
//   at 0, initiator protocols at 2, target protocols at 3, SAS address at 12,
//   phy identifier at 20), port identifier at 28, negotiated, minimum and
//   maximum link rate at 29 to 31, and the attached side from 36 (device type
//   at 36, initiator protocols at 38, target protocols at 39, SAS address at
//   48, phy identifier at 56). Device types 00h none, 10h end device, 20h
//   edge expander, 30h fanout expander; protocols 01h SATA, 02h SMP, 04h STP,
//   08h SSP.
#include <algorithm>
#include <cstring>

#include "sim/storage/bytes.h"
#include "sim/storage/driver_interfaces.h"

namespace sim::storage {
namespace {

enum : std::uint32_t {
    kStatusSuccess = 0,
    kStatusFailed = 1,
    kStatusBadControlCode = 2,
    kStatusInvalidParameter = 3,
    kConnectionFailed = 2008,
    kNoDeviceAddress = 2014,
};

enum : std::uint8_t {
    kOpenAccept = 0,
    kOpenRejectNoDestination = 3,
    kSspStatusCompleted = 2,
    kSenseDataPresent = 2,
};

// Copies an encoded reply into the request, no further than the request's
// own length field says the record reaches.
void answer(MiniportRequest& r, const std::vector<std::uint8_t>& reply) {
    std::uint32_t reach = std::min<std::uint32_t>(28 + le32(r.at(24)), r.usable());
    std::size_t count = std::min<std::size_t>(reply.size(), reach);
    if (count > 28) std::memcpy(r.at(28), reply.data() + 28, count - 28);
    r.setReturnCode(kStatusSuccess);
    r.bytesReturned = r.outSize;
}

// Encoders of the information replies (whole buffers, header included).
std::vector<std::uint8_t> driverInfoReply(const CsmiIdentity& id) {
    std::vector<std::uint8_t> b(204, 0);
    putText(&b[28], 81, id.driverName);
    putText(&b[109], 81, id.driverDescription);
    for (int i = 0; i < 4; ++i) putLe16(&b[190 + 2 * i], id.driverVersion[i]);
    return b;
}

std::vector<std::uint8_t> controllerConfigReply(const CsmiIdentity& id) {
    std::vector<std::uint8_t> b(208, 0);
    putLe16(&b[44], id.slot);
    b[46] = 5;  // controller class: host bus adapter
    b[47] = 3;  // I/O bus: PCI
    b[48] = id.bus;
    b[49] = id.device;
    b[50] = id.function;
    putText(&b[80], 81, id.serialNumber);
    for (int i = 0; i < 4; ++i) {
        putLe16(&b[162 + 2 * i], id.firmware[i]);
        putLe16(&b[170 + 2 * i], id.optionRom[i]);
    }
    putLe16(&b[200], id.segment);
    return b;
}

std::vector<std::uint8_t> vendorControllerConfigReply(const CsmiIdentity& id) {
    std::vector<std::uint8_t> b(196, 0);
    putLe16(&b[44], id.slot);
    b[48] = id.bus;
    b[49] = id.device;
    b[50] = id.function;
    putLe16(&b[52], id.segmentValid ? 1 : 0);
    putLe16(&b[54], id.segment);
    putText(&b[80], 81, id.serialNumber);
    return b;
}

std::vector<std::uint8_t> controllerStatusReply(const CsmiIdentity& id) {
    std::vector<std::uint8_t> b(64, 0);
    putLe32(&b[28], id.status);
    putLe16(&b[36], id.failureCode);
    return b;
}

void information(MiniportRequest& r, const CsmiIdentity& id, bool makerForm) {
    if (r.usable() < 28 + le32(r.at(24))) {
        r.error = kErrorInvalidParameter;
        return;
    }
    switch (r.controlCode) {
    case 1: answer(r, driverInfoReply(id)); break;
    case 2: answer(r, makerForm ? vendorControllerConfigReply(id) : controllerConfigReply(id)); break;
    case 3: answer(r, controllerStatusReply(id)); break;
    default:
        r.setReturnCode(kStatusBadControlCode);
        r.bytesReturned = r.outSize;
    }
}

void smp(AdapterModel& adapter, MiniportRequest& r) {
    constexpr std::uint32_t kSize = 2092, kFrameArea = 1020;
    r.bytesReturned = r.outSize;
    if (r.usable() < kSize) {
        r.setReturnCode(kStatusInvalidParameter);
        return;
    }
    std::uint32_t length = le32(r.at(40));
    if (length < 4 || length > kFrameArea) {
        r.setReturnCode(kStatusInvalidParameter);
        return;
    }
    std::memset(r.at(1064), 0, kSize - 1064);
    PlacedDevice* device = adapter.devices().bySasAddress(r.at(32));
    if (!device || !device->smp) {
        adapter.devices().note("  smp sas=" + hexText(r.at(32), 8) + " no device");
        *r.at(1064) = kOpenRejectNoDestination;
        r.setReturnCode(kConnectionFailed);
        return;
    }
    SmpExchange exchange;
    exchange.request.assign(r.at(44), r.at(44) + length);
    adapter.devices().execute(*device, exchange);
    if (exchange.noResponse) {
        r.setReturnCode(kStatusFailed);
        return;
    }
    std::size_t count = std::min<std::size_t>(exchange.response.size(), kFrameArea);
    *r.at(1064) = kOpenAccept;
    putLe32(r.at(1068), static_cast<std::uint32_t>(count));
    std::memcpy(r.at(1072), exchange.response.data(), count);
    r.setReturnCode(kStatusSuccess);
}

void ssp(AdapterModel& adapter, MiniportRequest& r) {
    constexpr std::uint32_t kData = 368;
    r.bytesReturned = r.outSize;
    if (r.usable() < kData) {
        r.setReturnCode(kStatusInvalidParameter);
        return;
    }
    std::uint32_t dataLength = le32(r.at(96));
    std::uint8_t cdbLength = *r.at(48);
    if (kData + static_cast<std::uint64_t>(dataLength) > r.usable() || cdbLength == 0 || cdbLength > 16) {
        r.setReturnCode(kStatusInvalidParameter);
        return;
    }
    std::memset(r.at(100), 0, kData - 100);
    // By SAS address; a PQI-style driver reaches its logical devices and
    // the controller itself by the LUN address.
    PlacedDevice* device = adapter.devices().bySasAddress(r.at(32));
    if (!device) device = adapter.devices().byLun(r.at(40));
    if (!device) {
        adapter.devices().note("  ssp sas=" + hexText(r.at(32), 8) + " lun=" + hexText(r.at(40), 8) + " no device");
        *r.at(100) = kOpenRejectNoDestination;
        r.setReturnCode(kConnectionFailed);
        return;
    }
    ScsiExchange exchange;
    exchange.cdb.assign(r.at(52), r.at(52) + cdbLength);
    std::uint32_t flags = le32(r.at(68)) & 0x7;
    if (flags & 1) {
        exchange.direction = ScsiExchange::Direction::In;
        exchange.allocation = dataLength;
    }
    if (flags & 2) {
        exchange.direction = flags & 1 ? ScsiExchange::Direction::Both : ScsiExchange::Direction::Out;
        exchange.dataOut.assign(r.at(kData), r.at(kData) + dataLength);
    }
    adapter.devices().execute(*device, exchange);
    if (exchange.transportError) {
        r.error = exchange.transportError;
        return;
    }
    if (exchange.noResponse) {
        r.setReturnCode(kStatusFailed);
        return;
    }
    *r.at(100) = kOpenAccept;
    *r.at(101) = kSspStatusCompleted;
    *r.at(105) = exchange.status;
    if (!exchange.sense.empty()) {
        std::size_t count = std::min<std::size_t>(exchange.sense.size(), 256);
        *r.at(104) = kSenseDataPresent;
        putBe16(r.at(106), static_cast<std::uint16_t>(count));
        if (!exchange.sense.empty()) std::memcpy(r.at(108), exchange.sense.data(), count);
    }
    std::uint32_t transferred = dataLength;
    if (flags & 1) {
        transferred = static_cast<std::uint32_t>(std::min<std::size_t>(exchange.dataIn.size(), dataLength));
        if (!exchange.dataIn.empty()) std::memcpy(r.at(kData), exchange.dataIn.data(), transferred);
    } else if (!(flags & 2)) {
        transferred = 0;
    }
    putLe32(r.at(364), transferred);
    r.setReturnCode(kStatusSuccess);
}

// The phy table of an adapter's own phys. Phys attached to one device share
// a port identifier, numbered in phy order; a vacant phy has port FFh.
std::vector<std::uint8_t> phyInfoReply(const HbaSasPhys& hba) {
    constexpr std::size_t kPhys = 32, kEntity = 64, kFirst = 32;
    std::vector<std::uint8_t> b(kFirst + kPhys * kEntity, 0);
    std::size_t count = std::min(hba.phys.size(), kPhys);
    b[28] = static_cast<std::uint8_t>(count);
    std::vector<SasAddress> ports;
    for (std::size_t i = 0; i < count; ++i) {
        const SasPhy& phy = hba.phys[i];
        std::uint8_t* e = &b[kFirst + i * kEntity];
        e[0] = 0x10;                      // the adapter: an end device
        e[2] = kSasSsp | kSasStp | kSasSmp;  // with initiator ports
        std::copy(hba.sasAddress.begin(), hba.sasAddress.end(), e + 12);
        e[20] = static_cast<std::uint8_t>(i);
        e[30] = kSasRate1_5G;
        e[31] = kSasRate12G;
        if (phy.attachedType == SasDeviceType::None) {
            e[28] = 0xFF;
            continue;
        }
        auto port = std::find(ports.begin(), ports.end(), phy.attachedAddress);
        if (port == ports.end()) port = ports.insert(ports.end(), phy.attachedAddress);
        e[28] = static_cast<std::uint8_t>(port - ports.begin());
        e[29] = phy.linkRate;
        e[36] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(phy.attachedType) << 4);
        e[38] = phy.attachedInitiators;
        e[39] = phy.attachedTargets;
        std::copy(phy.attachedAddress.begin(), phy.attachedAddress.end(), e + 48);
        e[56] = phy.attachedPhy;
    }
    return b;
}

void sas(AdapterModel& adapter, MiniportRequest& r) {
    switch (r.controlCode) {
    case 20: {
        if (r.usable() < 2080 || r.usable() < 28 + le32(r.at(24))) {
            r.setReturnCode(kStatusInvalidParameter);
            r.bytesReturned = r.outSize;
            return;
        }
        answer(r, phyInfoReply(adapter.sasPhys()));
        return;
    }
    case 23: smp(adapter, r); return;
    case 24: ssp(adapter, r); return;
    case 37:
    case 38: {
        r.bytesReturned = r.outSize;
        if (r.usable() < 36) {
            r.setReturnCode(kStatusInvalidParameter);
            return;
        }
        SasAddress address;
        std::memcpy(address.data(), r.at(28), 8);
        bool pause = r.controlCode == 37;
        adapter.devices().note(std::string("  ") + (pause ? "pause" : "resume") + " background activity sas=" +
                               hexText(address.data(), 8));
        PlacedDevice* device = adapter.devices().bySasAddress(address.data());
        if (!device) {
            r.setReturnCode(kNoDeviceAddress);
            return;
        }
        device->backgroundActivityPaused = pause;
        r.setReturnCode(kStatusSuccess);
        return;
    }
    default:
        r.setReturnCode(kStatusBadControlCode);
        r.bytesReturned = r.outSize;
    }
}

}  // namespace

void installCsmiInformation(AdapterModel& adapter, const CsmiIdentity& identity) {
    adapter.setMiniportHandler("CSMIALL", [identity](MiniportRequest& r) { information(r, identity, false); });
    adapter.setMiniportHandler("TVKCSMI", [identity](MiniportRequest& r) { information(r, identity, true); });
}

void installCsmiSas(AdapterModel& adapter) {
    adapter.setMiniportHandler("CSMISAS", [&adapter](MiniportRequest& r) { sas(adapter, r); });
}

}  // namespace sim::storage
