/*
 * Builds a simulated tape drive as a SCSI target. The maker turns a scenario entry into a config,
 * keeping the config's default for each member the entry leaves out, and the model answers INQUIRY
 * from that config. The revision is the exception: it comes from the firmware object, which the
 * download commands act on.
 */
#include "sim/storage/tape_drive_model.h"

#include "sim/storage/target_members.h"

namespace sim::storage {
namespace {

constexpr std::uint8_t kPeripheralTape = 0x01;

}  // namespace

// The order matters: the base reads config.name before config_ moves the config away, and
// firmware_ reads config_, so config_ must stay declared ahead of firmware_ in the class.
TapeDriveModel::TapeDriveModel(TapeDriveConfig config, StateStore* store)
    : ScsiDeviceModel(config.name, kPeripheralTape, false),
      config_(std::move(config)),
      firmware_(config_.revision, config_.product, config_.firmwareCapacity, 1, false, store,
                "tape:" + config_.serial) {
    enableFirmwareDownload(firmware_, {0x04, 0x05, 0x06, 0x07, 0x0E, 0x0F}, readBuffers_);
}

Bytes TapeDriveModel::standardInquiry() {
    StandardInquiryData data;
    data.peripheralType = kPeripheralTape;
    data.vendor = config_.vendor;
    data.product = config_.product;
    // Taken from firmware_, since config_.revision holds only the starting value and would hide a
    // completed download.
    data.revision = firmware_.revision();
    data.versionDescriptors = {0x00A0 /* SAM-5 */, 0x0460 /* SPC-4 */};
    return encodeStandardInquiry(data);
}

Bytes TapeDriveModel::vpdPageCodes() { return {0x00, 0x80}; }

std::optional<Bytes> TapeDriveModel::vpdPage(std::uint8_t pageCode) {
    if (pageCode == 0x80) return encodeUnitSerialNumberPage(kPeripheralTape, config_.serial);
    return std::nullopt;
}

TargetModels makeTapeDrive(TargetContext& context) {
    ScenarioObject& e = context.entry;
    TapeDriveConfig c;
    c.name = context.name;
    c.vendor = boundedText(e, "vendor", c.vendor, 8);
    c.product = boundedText(e, "product", c.product, 16);
    c.revision = boundedText(e, "revision", c.revision, 4);
    c.serial = boundedText(e, "serial", c.serial, 20);
    c.firmwareCapacity = e.number<std::uint32_t>("firmwareCapacity", c.firmwareCapacity, 64, 0xFFFFFF);
    TargetModels models;
    models.scsi = std::make_shared<TapeDriveModel>(std::move(c), context.state);
    return models;
}

}  // namespace sim::storage
