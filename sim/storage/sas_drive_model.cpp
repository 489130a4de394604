/*
 * Models a SAS disk: its inquiry data, vital product data pages and download settings, on top of
 * the block device base class. makeSasDrive turns a scenario entry into a SasDriveConfig, builds
 * the model from it and places a reserved record in its blocks if one is given. The model then
 * answers from that configuration, from firmware_ for the revision and from serial_ for the serial
 * number. Two answers depend on how often they were read: the serial number and the download
 * modes.
 */
#include "sim/storage/sas_drive_model.h"

#include <algorithm>

#include "sim/storage/reserved_record.h"
#include "sim/storage/target_members.h"

namespace sim::storage {
namespace {

const Bytes kDownloadModes = {0x01, 0x04, 0x05, 0x06, 0x07, 0x0E, 0x0F};
constexpr std::uint8_t kDownloadPropertiesPage = 0xD0;
constexpr std::uint8_t kDownloadFlagsModePage = 0x09;

// Two upper-case digits a byte, high half first: 5Ah becomes "5A".
std::string hexText(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

// The key under which the firmware state is handed to the store. It is built from the logical unit
// name, or from the serial number if that name is empty, so drives that agree in it get the same
// key.
std::string SasDriveModel::stateKey(const SasDriveConfig& config) {
    return "sas:" + (config.logicalUnitName.empty() ? config.serial : hexText(config.logicalUnitName));
}

// The base class takes its values from config before config is moved into config_. serial_ and
// firmware_ read config_, so it has to be initialized ahead of them, which the order of
// declaration in the class decides.
SasDriveModel::SasDriveModel(SasDriveConfig config, StateStore* store)
    : BlockDeviceModel(config.name, config.descriptorSense, config.geometry, config.writeCache, config.health),
      config_(std::move(config)),
      serial_(config_.serial, config_.serialAfter),
      firmware_(config_.revision, config_.product, config_.firmwareCapacity, config_.firmwareOffsetBoundary, false,
                store, stateKey(config_)) {
    firmware_.setActivationFails(config_.activationFails);
    firmware_.setTakesRevision(config_.takesRevision);
    setVanishesOnActivation(config_.vanishesOnActivation);
    enableFirmwareDownload(firmware_, kDownloadModes, config_.readBuffers);
}

Bytes SasDriveModel::standardInquiry() {
    StandardInquiryData data;
    data.peripheralType = kPeripheralDisk;
    data.multiPort = true;
    data.vendor = config_.vendor;
    data.product = config_.product;
    // Taken from firmware_ rather than config_, whose revision is just the starting value.
    data.revision = firmware_.revision();
    // current() leaves the count alone, so standard inquiries do not bring a serial replacement
    // nearer; reading page 80h does.
    data.vendorSpecific = serial_.current();
    data.versionDescriptors = {0x00A0 /* SAM-5 */, 0x0460 /* SPC-4 */, 0x04C0 /* SBC-3 */, 0x0C60 /* SAS-3 */};
    return encodeStandardInquiry(data);
}

// The common source of the mode page and of VPD page D0h, so that both report the same download
// settings.
DownloadProperties SasDriveModel::downloadProperties() const {
    DownloadProperties p;
    p.bufferBytes = config_.firmwareCapacity;
    p.modes = kDownloadModes;
    p.tfwdl = config_.tfwdl;
    p.ffwdl = config_.ffwdl;
    return p;
}

// No value means that the page is not one this class supplies.
std::optional<Bytes> SasDriveModel::ownModePage(std::uint8_t page, bool changeable) const {
    if (page != kDownloadFlagsModePage) return std::nullopt;
    return encodeDownloadFlagsModePage(downloadProperties(), changeable);
}

// The fixed codes go with the cases of vpdPage, so a page added there needs its code here too.
// Configured pages are added once each, and the list is sorted because the pages are reported in
// ascending order.
Bytes SasDriveModel::vpdPageCodes() {
    Bytes codes = {0x00, 0x80, 0x83, 0x86, 0xB1, kDownloadPropertiesPage};
    for (const auto& [code, page] : config_.vpdPages)
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    std::sort(codes.begin(), codes.end());
    return codes;
}

std::optional<Bytes> SasDriveModel::vpdPage(std::uint8_t pageCode) {
    // A configured page replaces the built-in one and returns before the counters below. With a
    // raw page 80h, for instance, reads of it do not advance the serial number's count.
    if (auto raw = config_.vpdPages.find(pageCode); raw != config_.vpdPages.end()) return raw->second;
    switch (pageCode) {
    case 0x80:
        return encodeUnitSerialNumberPage(kPeripheralDisk, serial_.read());
    case 0x83:
        return encodeDeviceIdentificationPage(
            kPeripheralDisk,
            {
                Designator{0, 1, false, 0, 3, config_.logicalUnitName},             // logical unit, NAA
                Designator{6, 1, true, 1, 3, big64(config_.sasAddress)},           // target port, NAA (SAS address)
                Designator{6, 1, true, 1, 4, {0x00, 0x00, 0x00, 0x01}},            // relative target port 1
                Designator{6, 1, true, 2, 3, big64(config_.deviceName)},           // target device name
            });
    case 0x86:
        return encodeExtendedInquiryPage(kPeripheralDisk, config_.activateMicrocode);
    case 0xB1:
        return encodeBlockDeviceCharacteristicsPage(config_.rotationRate, config_.formFactor);
    case kDownloadPropertiesPage: {
        DownloadProperties properties = downloadProperties();
        // The count is compared before it goes up: with a value of 2, the first two reads list the
        // modes and the third and later ones list none. The count stands still when the member is
        // absent.
        if (config_.downloadModesGoneAfter && downloadPageReads_++ >= *config_.downloadModesGoneAfter)
            properties.modes.clear();
        return encodeDownloadPropertiesPage(kPeripheralDisk, properties);
    }
    default:
        return std::nullopt;
    }
}

// Reads the entry's members into a configuration, using the defaults of SasDriveConfig for most
// absent ones, and fails the entry on values that the model could not represent.
TargetModels makeSasDrive(TargetContext& context) {
    ScenarioObject& e = context.entry;
    SasDriveConfig c;
    c.name = context.name;
    c.vendor = boundedText(e, "vendor", c.vendor, 8);
    c.product = boundedText(e, "product", c.product, 16);
    c.revision = boundedText(e, "revision", c.revision, 4);
    c.serial = boundedText(e, "serial", c.serial, 20);
    c.serialAfter = readSerialReplacement(e, 20);
    if (auto name = optionalHexBytes(e, "logicalUnitName", 8, 16)) {
        // The bounds above also let through lengths between 8 and 16 bytes; just the two end
        // values are accepted.
        if (name->size() != 8 && name->size() != 16) e.fail("logicalUnitName", "needs 16 or 32 hexadecimal digits");
        c.logicalUnitName = *name;
    }
    c.sasAddress = optionalName64(e, "sasAddress").value_or(c.sasAddress);
    c.deviceName = optionalName64(e, "deviceName").value_or(c.deviceName);
    c.geometry.blocks = e.number<std::uint64_t>("blocks", c.geometry.blocks, 1);
    c.geometry.blockLength = e.number<std::uint32_t>("blockLength", c.geometry.blockLength, 512, 65536);
    c.geometry.blocksPerPhysicalExponent = e.number<std::uint8_t>("physicalBlockExponent", 0, 0, 15);
    c.rotationRate = e.number<std::uint16_t>("rotationRate", c.rotationRate);
    c.writeCache = e.flag("writeCache", c.writeCache);
    c.descriptorSense = descriptorSenseFormat(e);
    c.health = driveHealth(e);
    c.vpdPages = bytesByCode(e, "vpdPages");
    c.readBuffers = bytesByCode(e, "readBuffers");
    c.firmwareCapacity = e.number<std::uint32_t>("firmwareCapacity", c.firmwareCapacity, 64, 0xFFFFFF);
    c.firmwareOffsetBoundary = e.number<std::uint32_t>("firmwareOffsetBoundary", c.firmwareOffsetBoundary, 1, 1u << 15);
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 3000 & 2999
    // is not. The value 1 passes as well.
    if (c.firmwareOffsetBoundary & (c.firmwareOffsetBoundary - 1))
        e.fail("firmwareOffsetBoundary", "needs a power of two");
    c.tfwdl = e.flag("tfwdl", c.tfwdl);
    c.ffwdl = e.flag("ffwdl", c.ffwdl);
    c.activationFails = e.flag("activationFails", c.activationFails);
    c.takesRevision = takesRevision(e);
    c.vanishesOnActivation = e.flag("vanishesOnActivation", c.vanishesOnActivation);
    c.activateMicrocode = e.number<std::uint8_t>("activateMicrocode", c.activateMicrocode, 0, 3);
    c.downloadModesGoneAfter = e.optionalNumber<std::uint32_t>("downloadModesGoneAfter");
    // Needs the block length, so it comes after the geometry has been read.
    std::optional<ReservedRecord> record = readReservedRecord(e, c.geometry.blockLength);
    // Kept apart because c is moved into the drive on the next line, while the record is encoded
    // after that.
    const std::uint32_t blockLength = c.geometry.blockLength;
    auto drive = std::make_shared<SasDriveModel>(std::move(c), context.state);
    if (record) drive->setBlockContents(record->lba, encodeReservedRecord(*record, blockLength));
    TargetModels models;
    models.scsi = drive;
    return models;
}

}  // namespace sim::storage
