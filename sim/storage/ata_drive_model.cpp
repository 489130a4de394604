/*
 * Turns SCSI commands into answers from a shared ATA command core. The constructor fills a table
 * keyed by the first CDB byte, and execute looks the opcode up there and runs its handler, which
 * gets the drive and the exchange as arguments. INQUIRY is built from the core's identity at the
 * time of the command, while both ATA PASS-THROUGH forms share one handler that passes the
 * exchange on with the drive's sense format.
 */
#include "sim/storage/ata_drive_model.h"

#include "sim/storage/bytes.h"
#include "sim/storage/sat_translation.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kInquiry = 0x12;

// Standard INQUIRY data as a translation layer reports an ATA drive: 36
// bytes, vendor "ATA", product the model's first 16 characters, revision
// the firmware revision's first four.
std::vector<std::uint8_t> encodeStandardInquiry(const AtaDriveIdentity& identity) {
    std::vector<std::uint8_t> data(36, 0);
    data[0] = 0x00;  // direct access block device
    data[2] = 0x06;  // SPC-4
    data[3] = 0x02;
    // Additional length: the bytes after byte 4, so 36 - 5 = 31.
    data[4] = 31;
    auto put = [&](std::size_t at, std::size_t size, const std::string& text) {
        // Longer text is cut and shorter text padded with spaces: revision "SN0123" gives "SN01",
        // model "ABC" is followed by 13 spaces.
        for (std::size_t i = 0; i < size; ++i) data[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
    };
    put(8, 8, "ATA");
    put(16, 16, identity.model);
    put(32, 4, identity.firmwareRevision);
    return data;
}

}  // namespace

AtaDriveModel::AtaDriveModel(std::shared_ptr<AtaCommandCore> ata, bool descriptorSense)
    : ata_(std::move(ata)), descriptorSense_(descriptorSense) {
    scsi_[kTestUnitReady] = [](AtaDriveModel&, ScsiExchange&) {};
    scsi_[kInquiry] = [](AtaDriveModel& drive, ScsiExchange& e) {
        // Vital product data pages (EVPD set) are refused; the size test comes first so that byte
        // 1 exists.
        if (e.cdb.size() < 6 || (e.cdb[1] & 0x01)) {
            invalidFieldInCdb(e, 1);
            return;
        }
        e.dataIn = encodeStandardInquiry(drive.ata().state().identity);
    };
    auto passThrough = [](AtaDriveModel& drive, ScsiExchange& e) {
        ataPassThrough(drive.ata(), e, drive.descriptorSense());
    };
    scsi_[kAtaPassThrough16] = passThrough;
    scsi_[kAtaPassThrough12] = passThrough;
}

void AtaDriveModel::execute(ScsiExchange& exchange) {
    if (exchange.cdb.empty()) {
        invalidFieldInCdb(exchange, 0);
        return;
    }
    auto it = scsi_.find(exchange.cdb[0]);
    if (it != scsi_.end()) it->second(*this, exchange);
    else checkCondition(exchange, kSenseIllegalRequest, kAscInvalidCommandOperationCode, 0);
}

TargetModels makeAtaDrive(TargetContext& context) {
    // One core serves both models, so a state change made by either road shows on the other.
    auto core = std::make_shared<AtaCommandCore>(readAtaDriveState(context.entry));
    bool descriptorSense = context.entry.flag("descriptorSense", false);
    TargetModels models;
    models.scsi = std::make_shared<AtaDriveModel>(core, descriptorSense);
    models.ata = core;
    return models;
}

}  // namespace sim::storage
