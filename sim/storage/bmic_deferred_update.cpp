// The RAID controller's deferred drive updates (BMIC; block field
// big-endian in CDB bytes 2 to 5, drive byte in byte 9):
//
// - 36h (27h, 32768 bytes out): one chunk of a Fenrik image. Block field:
//   drive number low byte (bits 24-31), chunk count (16-23), chunk index
//   from 1 (8-15), 0 (0-7); the drive byte is the number's high byte. When
//   the last chunk has come the image is checked (fenrik_reader.h) and kept
//   as the drive's image, status "received", in place of an earlier one.
// - 37h (27h, 4 bytes out): the drive's status, 32-bit little-endian:
//   2 marks the kept image pending, 0 drops it.
// - 27h (26h, data in): the drive's 156-byte status record.
// - 40h, after the controller's own reset (bmic_firmware.cpp): every
//   pending image is run against its drive, instruction by instruction.
//
// Refusals, CHECK CONDITION with fixed sense, ILLEGAL REQUEST:
// - a drive number without a drive: INVALID FIELD IN CDB (24h) at byte 2;
//   a chunk index or count of 0, an index above the count, or a low byte
//   other than 0: at byte 3; a chunk that is not 32768 bytes: at byte 7;
// - a chunk out of order (not the next one, or another count than the
//   collection's): COMMAND SEQUENCE ERROR (2Ch);
// - an image that does not check, or whose firmware its drive would refuse
//   (too large, cut short, no test image, another product's):
//   INVALID FIELD IN PARAMETER LIST (26h/00h), and the collection is
//   dropped;
// - 37h with 2 without a kept image, or a status other than 0 and 2:
//   COMMAND SEQUENCE ERROR, resp. INVALID FIELD IN PARAMETER LIST.
#include "sim/storage/bmic_deferred_update.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "sim/storage/bytes.h"
#include "sim/storage/fenrik_reader.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

constexpr std::uint32_t kChunkSize = 32768;
constexpr std::size_t kRecordSize = 44 + 112;  // status block, request block's fixed part
constexpr std::size_t kStatusAt = 48;   // status block in the image
// Fields of the status block, as the record carries it.
constexpr std::size_t kRecStatus = 8, kRecInstructionOffset = 32, kRecTargetId = 36, kRecCamStatus = 40,
                      kRecSenseKey = 41, kRecAsc = 42, kRecAscq = 43;
constexpr std::uint8_t kAscSequenceError = 0x2C;
constexpr std::uint8_t kAscInvalidFieldInParameterList = 0x26;
constexpr std::uint32_t kTransferDataOut = 0x04;
constexpr std::uint8_t kOpRequestSense = 0x03;

std::uint16_t driveNumber(const BmicCdb& cdb) {
    return static_cast<std::uint16_t>(cdb.block >> 24 | cdb.driveByte << 8);
}

PlacedDevice* driveAt(RaidControllerModel& c, std::uint16_t number) {
    const LunAddress lun = cissDriveLun(number);
    return c.devices().byLun(lun.data());
}

// The firmware of the drive of that number, when the controller can hold
// an update for it.
DeviceFirmware* driveFirmware(RaidControllerModel& c, std::uint16_t number) {
    PlacedDevice* drive = driveAt(c, number);
    auto* holder = drive ? dynamic_cast<HoldsDeviceFirmware*>(drive->scsi.get()) : nullptr;
    return holder ? &holder->deviceFirmware() : nullptr;
}

void dropHeldUpdate(RaidControllerModel& c, std::uint16_t number) {
    if (DeviceFirmware* firmware = driveFirmware(c, number)) firmware->dropHeldUpdate();
}

bool driveExists(RaidControllerModel& c, std::uint16_t number) {
    return driveAt(c, number) != nullptr || c.state().configuration.findPhysicalDrive(number) != nullptr;
}

// The revision the drive runs once the controller has run the image for
// it: the firmware the image's download commands carry, judged as the drive
// judges a download (its size and header), as the drive takes it. Nothing
// when the drive would refuse it: the controller refuses such an image as
// it refuses a bad one, rather than hold for the drive what it would not
// run. Empty when the drive keeps no firmware the controller can update.
std::optional<std::string> takenRevision(RaidControllerModel& c, std::uint16_t number, const FenrikImage& image,
                                         std::string& refusal) {
    DeviceFirmware* firmware = driveFirmware(c, number);
    if (firmware == nullptr) return std::string();
    std::vector<std::uint8_t> carried;
    for (const FenrikInstruction& instruction : image.instructions) {
        if (instruction.kind != FenrikInstruction::Kind::Scsi || (instruction.transferFlags & kTransferDataOut) == 0)
            continue;
        const auto* data = image.data.data() + instruction.dataOffset;
        carried.insert(carried.end(), data, data + instruction.dataLength);
    }
    TestImageHeader header;
    const MicrocodeDownload::Outcome judged = firmware->download().judge(carried, header);
    if (judged == MicrocodeDownload::Outcome::Accepted) return firmware->revisionFrom(header);
    refusal = std::string("the drive would refuse the firmware it carries (") + downloadOutcomeName(judged) + ")";
    return std::nullopt;
}

void setStatus(DeferredDriveUpdate& update, std::uint32_t status) { putLe32(&update.record[kRecStatus], status); }

void writeChunk(RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
    if (cdb.read) return invalidFieldInCdb(exchange, 0);
    const std::uint16_t number = driveNumber(cdb);
    const auto count = static_cast<std::uint8_t>(cdb.block >> 16);
    const auto index = static_cast<std::uint8_t>(cdb.block >> 8);
    if (!driveExists(c, number)) return invalidFieldInCdb(exchange, 2);
    if (count == 0 || index == 0 || index > count || (cdb.block & 0xFF) != 0) return invalidFieldInCdb(exchange, 3);
    if (cdb.transferSize != kChunkSize || exchange.dataOut.size() != kChunkSize) return invalidFieldInCdb(exchange, 7);

    DeferredDriveUpdate& update = c.state().deferredUpdates[number];
    if (index == 1) {
        update.chunks.clear();
        update.chunkCount = count;
        update.chunksReceived = 0;
    }
    if (count != update.chunkCount || index != update.chunksReceived + 1)
        return checkCondition(exchange, kSenseIllegalRequest, kAscSequenceError, 0);
    update.chunks.insert(update.chunks.end(), exchange.dataOut.begin(), exchange.dataOut.end());
    update.chunksReceived = index;
    if (index != count) return;

    FenrikReadResult checked = readFenrikImage(update.chunks.data(), update.chunks.size());
    update.chunks.clear();
    update.chunkCount = update.chunksReceived = 0;
    std::string refusal = checked.reason;
    const std::optional<std::string> revision =
        checked.accepted() ? takenRevision(c, number, checked.image, refusal) : std::nullopt;
    if (!revision) {
        c.devices().note("  deferred update of drive " + std::to_string(number) + " refused: " + refusal);
        exchange.status = FenrikRefusal::scsiStatus;
        exchange.dataIn.clear();
        exchange.sense = encodeRefusalSense();
        return;
    }
    update.image = std::move(checked.image.bytes);
    update.record.assign(update.image.begin() + kStatusAt, update.image.begin() + kStatusAt + kRecordSize);
    update.revision = *revision;
    setStatus(update, DeferredDriveUpdate::Received);
    // A new image is not pending yet: whatever was is replaced.
    dropHeldUpdate(c, number);
}

void setUpdateStatus(RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
    if (cdb.read) return invalidFieldInCdb(exchange, 0);
    const std::uint16_t number = driveNumber(cdb);
    if (!driveExists(c, number)) return invalidFieldInCdb(exchange, 2);
    if (exchange.dataOut.size() < 4) return invalidFieldInCdb(exchange, 7);
    const std::uint32_t status = le32(exchange.dataOut.data());
    auto& updates = c.state().deferredUpdates;
    auto it = updates.find(number);
    if (status == 0) {
        if (it != updates.end()) updates.erase(it);
        dropHeldUpdate(c, number);
        return;
    }
    if (status != DeferredDriveUpdate::Pending)
        return checkCondition(exchange, kSenseIllegalRequest, kAscInvalidFieldInParameterList, 0);
    if (it == updates.end() || it->second.image.empty())
        return checkCondition(exchange, kSenseIllegalRequest, kAscSequenceError, 0);
    setStatus(it->second, DeferredDriveUpdate::Pending);
    if (DeviceFirmware* firmware = driveFirmware(c, number); firmware && !it->second.revision.empty())
        firmware->holdUpdate(it->second.revision);
}

void senseUpdateStatus(RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
    if (!cdb.read) return invalidFieldInCdb(exchange, 0);
    const std::uint16_t number = driveNumber(cdb);
    if (!driveExists(c, number)) return invalidFieldInCdb(exchange, 2);
    auto& updates = c.state().deferredUpdates;
    auto it = updates.find(number);
    exchange.dataIn = it != updates.end() && !it->second.record.empty() ? it->second.record
                                                                          : std::vector<std::uint8_t>(kRecordSize, 0);
}

// The sense a drive answered, fixed or descriptor format.
void senseCodes(const std::vector<std::uint8_t>& sense, std::uint8_t& key, std::uint8_t& asc, std::uint8_t& ascq) {
    key = asc = ascq = 0;
    if (sense.empty()) return;
    const std::uint8_t code = sense[0] & 0x7F;
    if ((code == 0x72 || code == 0x73) && sense.size() >= 4) {
        key = sense[1] & 0x0F;
        asc = sense[2];
        ascq = sense[3];
    } else if (sense.size() >= 14) {
        key = sense[2] & 0x0F;
        asc = sense[12];
        ascq = sense[13];
    }
}

// Runs one pending image against its drive and writes the outcome into
// the record.
void applyUpdate(RaidControllerModel& c, std::uint16_t number, DeferredDriveUpdate& update) {
    FenrikReadResult image = readFenrikImage(update.image.data(), update.image.size());
    PlacedDevice* drive = driveAt(c, number);
    update.record[kRecTargetId] = static_cast<std::uint8_t>(number);
    std::uint32_t run = 0;
    bool failed = drive == nullptr || !drive->scsi || !image.accepted();
    for (const FenrikInstruction& instruction : image.image.instructions) {
        if (failed) break;
        ++run;
        if (instruction.kind != FenrikInstruction::Kind::Scsi) {
            c.devices().note("  deferred update of drive " + std::to_string(number) + ": controller command " +
                             std::to_string(instruction.command));
            continue;
        }
        // A unit command is repeated while the drive is not ready for it.
        for (std::uint32_t attempt = 0;; ++attempt) {
            ScsiExchange exchange;
            exchange.cdb = instruction.cdb;
            if ((instruction.transferFlags & kTransferDataOut) != 0) {
                exchange.direction = ScsiExchange::Direction::Out;
                const auto* data = image.image.data.data() + instruction.dataOffset;
                exchange.dataOut.assign(data, data + instruction.dataLength);
            } else if (instruction.dataLength != 0 || instruction.cdb[0] == kOpRequestSense) {
                exchange.direction = ScsiExchange::Direction::In;
                exchange.allocation = instruction.dataLength;
            }
            c.devices().execute(*drive, exchange);
            if (exchange.status == kScsiGood && !exchange.noResponse) break;
            std::uint8_t key = 0, asc = 0, ascq = 0;
            senseCodes(exchange.sense, key, asc, ascq);
            const bool expected = exchange.status == kScsiCheckCondition && instruction.senseKey != 0 &&
                                  key == instruction.senseKey && asc == instruction.asc && ascq == instruction.ascq;
            if (expected) break;
            if (attempt < instruction.repeatCount && key == kSenseNotReady) continue;
            update.record[kRecCamStatus] = exchange.noResponse ? 0xFF : exchange.status;
            update.record[kRecSenseKey] = key;
            update.record[kRecAsc] = asc;
            update.record[kRecAscq] = ascq;
            failed = true;
            break;
        }
    }
    putLe32(&update.record[kRecInstructionOffset], run);
    setStatus(update, failed ? DeferredDriveUpdate::Failed : DeferredDriveUpdate::Applied);
    // What the drive now runs is its own download's outcome.
    dropHeldUpdate(c, number);
    c.devices().note("  deferred update of drive " + std::to_string(number) + (failed ? " failed" : " applied"));
}

}  // namespace

void applyPendingDeferredUpdates(RaidControllerModel& c) {
    for (auto& [number, update] : c.state().deferredUpdates)
        if (update.record.size() == kRecordSize && le32(&update.record[kRecStatus]) == DeferredDriveUpdate::Pending)
            applyUpdate(c, number, update);
}

void addBmicDeferredUpdateHandlers(BmicHandlerTable& table) {
    table.add(0x36, writeChunk);
    table.add(0x37, setUpdateStatus);
    table.add(0x27, senseUpdateStatus);
    // The controller's reset first, then its pending drive updates.
    const BmicHandler* reset = table.find(0x40);
    BmicHandler controllerReset = reset != nullptr ? *reset : BmicHandler();
    table.add(0x40, [controllerReset](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (controllerReset) controllerReset(c, cdb, exchange);
        if (!cdb.read && exchange.status == kScsiGood) applyPendingDeferredUpdates(c);
    });
}

}  // namespace sim::storage
