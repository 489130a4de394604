// The RAID controller's commands for the devices it manages beside its
// drives (BMIC; block field big-endian in CDB bytes 2 to 5, transfer length
// in bytes 7 and 8, drive byte 9):
//
// - 6Ch (CDB 27h): an image for an attached device, the whole of it as the
//   command's data (the data length is the pass-through's; the transfer
//   length carries the low 16 bits of the image length). Bits 16-23 of the
//   block field choose the device:
//     00h  the cache module (block field 0);
//     01h  the carrier of drive n: n's low byte in bits 24-31, its high byte
//          in the drive byte;
//     02h  the backplane of box b (b in bits 24-31); a 6Ch without data
//          (transfer length 0) flashes the image collected for it before.
//   The image must be a test image of exactly its length; the cache module
//   takes its revision (four characters), a carrier or backplane its
//   revision read as a decimal number from 0 to 255 as its version.
// - D3h / D2h with drive byte 1: the collect buffer of images for attached
//   devices, segment by segment as the controller's own (bmic_firmware.cpp):
//   the segment word (index and count from 1), 16384 bytes a segment but the
//   last; with any other drive byte they go to the controller's own buffer.
// - 46h: the NVRAM of an I2C device, the id in bits 24-31 of the block
//   field. CDB 27h with bit 16 set writes the data (1 to 256 bytes) from
//   byte 0; CDB 26h with bit 16 clear reads the 256 bytes.
// - 65h (the bus parameters of box b, the block field): the reply of
//   bmic_identify.cpp, with byte 266 = 1 when the box holds a backplane or
//   an NVRAM device on bus b, byte 105 the box number, byte 1190 the PIC
//   application firmware version, and for a UBM backplane its version at
//   1280 (32-bit little-endian).
// - 15h: the reply of bmic_configuration.cpp, with byte 1864 the carrier
//   application firmware version of a drive that has a managed carrier.
//
// Refusals are CHECK CONDITION, ILLEGAL REQUEST: INVALID FIELD IN CDB
// (24h) pointing at byte 0 for the wrong CDB, at byte 2 for a device the
// controller does not have, at byte 3 for an unknown selector or an NVRAM
// block field with stray bits, at byte 4 for stray low bits of a 6Ch block
// field, at byte 7 for a transfer length that does not match the data or an
// NVRAM write of more than 256 bytes; COMMAND SEQUENCE ERROR (2Ch) for an
// image that does not verify, a segment out of order, and a 6Ch without data
// with no complete collection.
#include "sim/storage/bmic_attached_devices.h"

#include <algorithm>
#include <cctype>

#include "sim/storage/bytes.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scenario_bytes.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

constexpr std::uint8_t kAscCommandSequenceError = 0x2C;
constexpr std::uint32_t kSegmentSize = 16384;
constexpr std::uint32_t kMaxSegments = 4096;
constexpr std::size_t kNvramSize = 256;
constexpr std::size_t kBoxPresent = 266, kBoxNumber = 105, kPicVersion = 1190, kUbmVersion = 1280;
constexpr std::size_t kCarrierVersion = 1864;

void sequenceError(ScsiExchange& exchange) {
    checkCondition(exchange, kSenseIllegalRequest, kAscCommandSequenceError, 0);
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// The revision of a test image of exactly the image's length; empty when it
// is none.
std::string imageRevision(const std::vector<std::uint8_t>& image) {
    auto header = parseTestImageHeader(image);
    if (!header || header->length != image.size()) return {};
    return trimmed(header->revision.substr(0, 4));
}

// The revision as a one-byte version; none when it is not a number of 0 to 255.
std::optional<std::uint8_t> byteVersion(const std::string& revision) {
    if (revision.empty() || revision.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (char c : revision) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

void clearComponentCollection(AttachedDevices& devices) {
    devices.componentCollected.clear();
    devices.componentCount = 0;
    devices.componentSegments = 0;
}

bool componentCollectionComplete(const AttachedDevices& devices) {
    return devices.componentCount != 0 && devices.componentSegments == devices.componentCount;
}

void collectComponentSegment(AttachedDevices& devices, const BmicCdb& cdb, ScsiExchange& exchange) {
    auto index = static_cast<std::uint16_t>((cdb.block & 0xFF) | ((cdb.block >> 16) & 0xFF) << 8);
    auto count = static_cast<std::uint16_t>(((cdb.block >> 8) & 0xFF) | (cdb.block >> 24) << 8);
    if (index == 0 || count == 0 || index > count || count > kMaxSegments) return invalidFieldInCdb(exchange, 2);
    std::uint32_t length = cdb.transferSize;
    if (length == 0 || length > kSegmentSize || exchange.dataOut.size() != length) return invalidFieldInCdb(exchange, 7);
    if (devices.componentCount != 0 && count != devices.componentCount) return invalidFieldInCdb(exchange, 2);
    if (index != devices.componentSegments + 1) return sequenceError(exchange);
    if (index < count && length != kSegmentSize) return invalidFieldInCdb(exchange, 7);
    devices.componentCollected.insert(devices.componentCollected.end(), exchange.dataOut.begin(),
                                      exchange.dataOut.end());
    devices.componentCount = count;
    devices.componentSegments = index;
}

void flashBackplane(AttachedBackplane& backplane, const std::vector<std::uint8_t>& image, ScsiExchange& exchange) {
    std::optional<std::uint8_t> version = byteVersion(imageRevision(image));
    if (!version) return sequenceError(exchange);
    backplane.picVersion = *version;
    ++backplane.flashes;
}

void flashAttachedDevice(RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
    if (cdb.read) return invalidFieldInCdb(exchange, 0);
    AttachedDevices& devices = c.state().attached;
    const std::vector<std::uint8_t>& image = exchange.dataOut;
    if (cdb.transferSize != (image.size() & 0xFFFF)) return invalidFieldInCdb(exchange, 7);
    if ((cdb.block & 0xFFFF) != 0) return invalidFieldInCdb(exchange, 4);
    const std::uint8_t selector = static_cast<std::uint8_t>(cdb.block >> 16);
    const std::uint8_t target = static_cast<std::uint8_t>(cdb.block >> 24);
    switch (selector) {
    case 0x00: {
        if (target != 0 || cdb.driveByte != 0) return invalidFieldInCdb(exchange, 2);
        if (!devices.cacheModuleVersion) return invalidFieldInCdb(exchange, 3);
        std::string revision = imageRevision(image);
        if (revision.empty()) return sequenceError(exchange);
        devices.cacheModuleVersion = revision;
        ++devices.cacheModuleFlashes;
        return;
    }
    case 0x01: {
        const auto drive = static_cast<std::uint16_t>(target | cdb.driveByte << 8);
        auto carrier = devices.carrierVersions.find(drive);
        if (carrier == devices.carrierVersions.end()) return invalidFieldInCdb(exchange, 2);
        std::optional<std::uint8_t> version = byteVersion(imageRevision(image));
        if (!version) return sequenceError(exchange);
        carrier->second = *version;
        return;
    }
    case 0x02: {
        auto backplane = devices.backplanes.find(target);
        if (backplane == devices.backplanes.end() || cdb.driveByte != 0) return invalidFieldInCdb(exchange, 2);
        if (!image.empty()) return flashBackplane(backplane->second, image, exchange);
        // The image collected for it.
        if (!componentCollectionComplete(devices)) return sequenceError(exchange);
        std::vector<std::uint8_t> collected = std::move(devices.componentCollected);
        clearComponentCollection(devices);
        return flashBackplane(backplane->second, collected, exchange);
    }
    default:
        return invalidFieldInCdb(exchange, 3);
    }
}

void nvramPassThrough(RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
    AttachedDevices& devices = c.state().attached;
    const bool write = (cdb.block & 0x00010000) != 0;
    if ((cdb.block & 0x00FEFFFF) != 0 || write == cdb.read) return invalidFieldInCdb(exchange, 3);
    auto device = devices.nvram.find(static_cast<std::uint8_t>(cdb.block >> 24));
    if (device == devices.nvram.end()) return invalidFieldInCdb(exchange, 2);
    if (!write) {
        exchange.dataIn = device->second.contents;
        return;
    }
    const std::vector<std::uint8_t>& data = exchange.dataOut;
    if (data.empty() || data.size() > kNvramSize || cdb.transferSize != data.size())
        return invalidFieldInCdb(exchange, 7);
    std::copy(data.begin(), data.end(), device->second.contents.begin());
}

// Runs the handler installed before for the opcode (an opcode without one
// is refused as any unknown opcode).
void previous(const BmicHandler& handler, RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
    if (handler) handler(c, cdb, exchange);
    else invalidFieldInCdb(exchange, 6);
}

BmicHandler existing(BmicHandlerTable& table, std::uint8_t opcode) {
    const BmicHandler* handler = table.find(opcode);
    return handler ? *handler : BmicHandler();
}

}  // namespace

AttachedDevices readAttachedDevices(ScenarioObject& entry) {
    AttachedDevices devices;
    if (auto module = entry.optionalObject("cacheModule")) {
        std::string version = module->text("firmwareVersion", "1.00");
        if (version.empty() || version.size() > 4) module->fail("firmwareVersion", "needs one to four characters");
        devices.cacheModuleVersion = version;
        module->finish();
    }
    for (ScenarioObject& item : entry.objects("backplanes")) {
        auto box = item.requiredNumber<std::uint8_t>("box");
        if (devices.backplanes.count(box)) item.fail("box", "names a box listed before");
        AttachedBackplane& backplane = devices.backplanes[box];
        backplane.picVersion = item.number<std::uint8_t>("picVersion", 1);
        backplane.ubmVersion = item.number<std::uint32_t>("ubmVersion", 0);
        item.finish();
    }
    for (ScenarioObject& item : entry.objects("carriers")) {
        auto drive = item.requiredNumber<std::uint16_t>("drive");
        if (devices.carrierVersions.count(drive)) item.fail("drive", "names a drive listed before");
        devices.carrierVersions[drive] = item.number<std::uint8_t>("firmwareVersion", 1);
        item.finish();
    }
    for (ScenarioObject& item : entry.objects("nvram")) {
        auto id = item.requiredNumber<std::uint8_t>("i2cId");
        if (devices.nvram.count(id)) item.fail("i2cId", "names an I2C id listed before");
        NvramDevice& device = devices.nvram[id];
        device.bus = item.optionalNumber<std::uint8_t>("bus", 0, 1);
        device.contents = readHexBytes(item, "contents", kNvramSize).value_or(std::vector<std::uint8_t>(kNvramSize, 0));
        item.finish();
    }
    return devices;
}

void addBmicAttachedDeviceHandlers(BmicHandlerTable& table) {
    table.add(0x6C, flashAttachedDevice);
    table.add(0x46, nvramPassThrough);

    BmicHandler freeOwn = existing(table, 0xD3);
    table.add(0xD3, [freeOwn](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (cdb.driveByte != 1) return previous(freeOwn, c, cdb, exchange);
        if (cdb.read) return invalidFieldInCdb(exchange, 0);
        clearComponentCollection(c.state().attached);
    });
    BmicHandler collectOwn = existing(table, 0xD2);
    table.add(0xD2, [collectOwn](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (cdb.driveByte != 1) return previous(collectOwn, c, cdb, exchange);
        if (cdb.read) return invalidFieldInCdb(exchange, 0);
        collectComponentSegment(c.state().attached, cdb, exchange);
    });

    BmicHandler busParameters = existing(table, 0x65);
    table.add(0x65, [busParameters](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        previous(busParameters, c, cdb, exchange);
        if (exchange.status != kScsiGood || cdb.block > 0xFF) return;
        const AttachedDevices& devices = c.state().attached;
        const auto box = static_cast<std::uint8_t>(cdb.block);
        auto backplane = devices.backplanes.find(box);
        bool present = backplane != devices.backplanes.end();
        for (const auto& [id, device] : devices.nvram) present = present || device.bus == box;
        std::vector<std::uint8_t>& reply = exchange.dataIn;
        if (!present || reply.size() <= kBoxPresent) return;
        reply[kBoxPresent] = 1;
        reply[kBoxNumber] = box;
        if (backplane == devices.backplanes.end()) return;
        if (reply.size() > kPicVersion) reply[kPicVersion] = backplane->second.picVersion;
        if (backplane->second.ubmVersion != 0 && reply.size() >= kUbmVersion + 4)
            putLe32(&reply[kUbmVersion], backplane->second.ubmVersion);
    });

    BmicHandler identifyDrive = existing(table, 0x15);
    table.add(0x15, [identifyDrive](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        previous(identifyDrive, c, cdb, exchange);
        if (exchange.status != kScsiGood) return;
        const auto drive = static_cast<std::uint16_t>((cdb.block >> 24) | cdb.driveByte << 8);
        const auto& carriers = c.state().attached.carrierVersions;
        auto carrier = carriers.find(drive);
        if (carrier != carriers.end() && exchange.dataIn.size() > kCarrierVersion)
            exchange.dataIn[kCarrierVersion] = carrier->second;
    });
}

}  // namespace sim::storage
