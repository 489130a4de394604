/*
 * Serves SCSI block commands from a sparse map of written blocks and builds the drives from the
 * scenario. placeLogicalDrives makes one store per entry and shares it between the returned map
 * and the LogicalDriveModel placed as a device, so both routes see the same data. The model only
 * decodes the CDB; the store checks the range and puts data or sense into the exchange.
 */
#include "sim/storage/logical_drive_model.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

#include "sim/storage/bytes.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kRead16 = 0x88;
constexpr std::uint8_t kWrite16 = 0x8A;
constexpr std::uint8_t kServiceActionIn16 = 0x9E;
constexpr std::uint8_t kReadCapacity16 = 0x10;
constexpr std::uint8_t kAscLbaOutOfRange = 0x21;

std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }

// The lba is compared first so that the subtraction cannot wrap, and lba + count is never formed.
// With 2048 blocks, lba 2040 takes a count of 8 but not 9, and lba 2048 passes only with count 0.
bool inRange(const LogicalDriveStore& store, std::uint64_t lba, std::uint32_t count, ScsiExchange& e) {
    if (lba <= store.blocks() && count <= store.blocks() - lba) return true;
    checkCondition(e, kSenseIllegalRequest, kAscLbaOutOfRange, 0);
    return false;
}

// READ CAPACITY(16): the last LBA and the block length.
std::vector<std::uint8_t> encodeReadCapacity16(const LogicalDriveStore& store) {
    std::vector<std::uint8_t> data(32, 0);
    // Needs at least one block, or the subtraction wraps; placeLogicalDrives sets that minimum.
    // 2048 blocks give 2047.
    std::uint64_t last = store.blocks() - 1;
    for (int i = 0; i < 8; ++i) data[i] = static_cast<std::uint8_t>(last >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i) data[8 + i] = static_cast<std::uint8_t>(store.blockSize() >> (24 - 8 * i));
    return data;
}

}  // namespace

void LogicalDriveStore::read(std::uint64_t lba, std::uint32_t count, ScsiExchange& e) const {
    if (!inRange(*this, lba, count, e)) return;
    // The zero fill is the answer for blocks never written; the loop then visits only the map's
    // entries inside the range, so its work follows the blocks written, not the count.
    e.dataIn.assign(std::size_t(count) * blockSize_, 0);
    for (auto it = written_.lower_bound(lba); it != written_.end() && it->first < lba + count; ++it)
        std::memcpy(&e.dataIn[(it->first - lba) * blockSize_], it->second.data(), blockSize_);
}

void LogicalDriveStore::write(std::uint64_t lba, std::uint32_t count, ScsiExchange& e, std::uint16_t cdbCountByte) {
    if (!inRange(*this, lba, count, e)) return;
    // Tested before anything is stored, so a short write changes no block. Data beyond the count
    // is ignored.
    if (e.dataOut.size() < std::size_t(count) * blockSize_) {
        invalidFieldInCdb(e, cdbCountByte);
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* block = &e.dataOut[std::size_t(i) * blockSize_];
        written_[lba + i].assign(block, block + blockSize_);
    }
}

void LogicalDriveModel::execute(ScsiExchange& e) {
    const std::vector<std::uint8_t>& c = e.cdb;
    // An empty CDB becomes FFh, which matches no opcode handled here and so ends in the invalid
    // opcode answer, as does a 16-byte command whose CDB is cut short.
    std::uint8_t opcode = c.empty() ? 0xFF : c[0];
    bool sixteen = c.size() >= 16;
    if (opcode == kTestUnitReady) return;
    if ((opcode == kRead16 || opcode == kWrite16) && sixteen) {
        std::uint64_t lba = be64(&c[2]);
        std::uint32_t count = be32(&c[10]);
        if (opcode == kRead16) store_->read(lba, count, e);
        else store_->write(lba, count, e, 10);
        return;
    }
    if (opcode == kServiceActionIn16 && sixteen && (c[1] & 0x1F) == kReadCapacity16) {
        e.dataIn = encodeReadCapacity16(*store_);
        // The allocation length cuts the 32-byte answer: 12 leaves just the last LBA and block
        // length, 0 leaves nothing.
        if (e.dataIn.size() > be32(&c[10])) e.dataIn.resize(be32(&c[10]));
        return;
    }
    checkCondition(e, kSenseIllegalRequest, kAscInvalidCommandOperationCode, 0);
}

LogicalDrives placeLogicalDrives(TargetContext& context, const ControllerIdentity& identity,
                                 RaidConfiguration& configuration) {
    LogicalDrives drives;
    const nlohmann::json* list = context.entry.raw("logicalDrives");
    // Returning here leaves logicalDrivesListed as it was, so a plain number is not taken for an
    // empty list.
    if (!list || !list->is_array()) return drives;
    configuration.logicalDrivesListed = true;
    for (ScenarioObject& entry : context.entry.objects("logicalDrives")) {
        auto number = entry.requiredNumber<std::uint16_t>("number");
        auto blocks = entry.number<std::uint64_t>("blocks", 2048, 1, 1ull << 48);
        auto blockSize = entry.number<std::uint32_t>("blockSize", 512, 512, 65536);
        if (blockSize % 512) entry.fail("blockSize", "is not a multiple of 512");
        if (drives.count(number)) entry.fail("number", "is the number of another logical drive of the controller");
        // Number 0102h gives the address 02 01 00 40 00 00 00 00.
        LunAddress lun{static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8), 0, 0x40, 0, 0, 0, 0};
        if (auto text = entry.optionalText("lunAddress")) {
            if (text->size() != 16) entry.fail("lunAddress", "needs sixteen hexadecimal digits");
            for (std::size_t i = 0; i < 8; ++i) {
                std::string pair = text->substr(2 * i, 2);
                // Both characters are checked first because stoul would accept "+4" and would read
                // "4g" as 4.
                if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    entry.fail("lunAddress", "needs sixteen hexadecimal digits");
                lun[i] = static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16));
            }
        }
        // Earlier entries of this list are already in context.devices, so two drives given the
        // same address clash here too.
        if (context.devices.byLun(lun.data()))
            entry.fail("lunAddress", "is the address of another device of the adapter");
        std::string name = context.name + ".ld" + std::to_string(number);
        if (context.devices.byName(name)) entry.fail("number", "gives the name \"" + name + "\" of another device");
        // This reader takes its RAID members from the same entry, so it runs before finish.
        configuration.logicalDrives.push_back(readRaidLogicalDrive(entry, number, blocks, blockSize, identity));
        entry.finish();
        auto store = std::make_shared<LogicalDriveStore>(number, lun, blocks, blockSize);
        drives[number] = store;
        PlacedDevice device;
        device.name = name;
        device.kind = "logicalDrive";
        device.lunAddress = lun;
        device.scsi = std::make_shared<LogicalDriveModel>(store);
        context.devices.add(std::move(device));
    }
    return drives;
}

}  // namespace sim::storage
