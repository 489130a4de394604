/*
 * Presents one simulated ATA drive through two doors, SCSI commands and direct ATA commands, both
 * acting on the same core object, ata_. makeSataDrive reads a scenario entry into a configuration
 * and builds the model, whose constructor registers handlers for the pass-through and WRITE BUFFER
 * opcodes. Those handlers translate the CDB into ATA registers, run them on the core and turn the
 * outputs into SCSI data, status and sense. INQUIRY data and VPD pages are built from the core
 * too, on request. Direct ATA commands skip the CDB translation and take the command lock
 * themselves.
 */
#include "sim/storage/sata_drive_model.h"

#include "sim/storage/target_members.h"

namespace sim::storage {
namespace {

constexpr std::uint32_t kBlock = 512;

// ATA protocols of the pass-through CDBs.
enum : std::uint8_t {
    kProtocolNonData = 3,
    kProtocolPioIn = 4,
    kProtocolPioOut = 5,
    kProtocolDma = 6,
    kProtocolUdmaIn = 10,
    kProtocolUdmaOut = 11,
};

// Gives exactly width characters: longer text is cut, shorter text is filled with blanks, so "AB"
// at width 4 becomes "AB" and two blanks. Fixed-width fields and the substr calls below rely on
// this.
std::string padded(const std::string& text, std::size_t width) {
    std::string out = text.substr(0, width);
    out.resize(width, ' ');
    return out;
}

}  // namespace

// The base class reads config before the member initializer moves it away, which holds because
// bases are initialized first. ata_ must then be built from config_, not config, so config_ has to
// stay declared ahead of ata_ in the class.
SataDriveModel::SataDriveModel(SataDriveConfig config, StateStore* store)
    : BlockDeviceModel(config.name, config.descriptorSense,
                       BlockGeometry{config.ata.sectors, config.ata.logicalSectorSize,
                                     config.ata.sectorsPerPhysicalExponent},
                       config.ata.writeCache, config.health),
      config_(std::move(config)), ata_(config_.ata, store) {
    // The handlers capture this, so the model must stay at one address for as long as they can be
    // called; makeSataDrive creates it in place on the heap. The flag passed on selects the
    // 16-byte CDB layout, the one that has an extend bit.
    addCommand(0x85, Bytes{0x85, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04},
               [this](ScsiExchange& e) { ataPassThrough(e, true); });
    addCommand(0xA1, Bytes{0xA1, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x04},
               [this](ScsiExchange& e) { ataPassThrough(e, false); });
    addCommand(0x3B, Bytes{0x3B, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04},
               [this](ScsiExchange& e) { writeBuffer(e); });
}

std::string SataDriveModel::inquiryRevision() const {
    // Padding to eight first makes substr(4, 4) valid for short revisions. "ABCD1234" gives
    // "1234"; "AB12" has four blanks at the end and gives "AB12"; "AB12CD" gives "CD" and two
    // blanks.
    const std::string revision = padded(ata_.firmwareRevision(), 8);
    const std::string last = revision.substr(4, 4);
    return last == "    " ? revision.substr(0, 4) : last;
}

Bytes SataDriveModel::standardInquiry() {
    StandardInquiryData data;
    data.peripheralType = kPeripheralDisk;
    data.vendor = "ATA";
    data.product = ata_.config().model;
    data.revision = inquiryRevision();
    data.versionDescriptors = {0x00A0 /* SAM-5 */, 0x0460 /* SPC-4 */, 0x04C0 /* SBC-3 */};
    return encodeStandardInquiry(data);
}

// Keep this list in step with the cases of vpdPage: a code listed here without a case there gets
// no page from it. Page 00h, the list itself, has no case.
Bytes SataDriveModel::vpdPageCodes() { return {0x00, 0x80, 0x83, 0x89, 0xB1}; }

std::optional<Bytes> SataDriveModel::vpdPage(std::uint8_t pageCode) {
    const AtaDriveConfig& ata = ata_.config();
    switch (pageCode) {
    case 0x80:
        return encodeUnitSerialNumberPage(kPeripheralDisk, padded(ata_.readSerial(), 20));
    case 0x83: {
        // The fields have fixed widths, 8 + 40 + 20 = 68 characters, so the serial number starts
        // at the same place whatever the length of the model name.
        std::string vendorId = "ATA     " + padded(ata.model, 40) + padded(ata_.serial(), 20);
        return encodeDeviceIdentificationPage(kPeripheralDisk,
                                              {Designator{0, 1, false, 0, 3, big64(ata.worldWideName)},
                                               Designator{0, 2, false, 0, 1, Bytes(vendorId.begin(), vendorId.end())}});
    }
    case 0x89: {
        // ATA information: the translation layer's identification, the
        // device signature, the command that gave the data, IDENTIFY DEVICE.
        Bytes body(568, 0);
        // Offsets count from the end of the four-byte page header, so body byte 4 is byte 8 of the
        // page. The body size is 56 bytes of fixed fields plus the 512 bytes of IDENTIFY DEVICE
        // data copied in last.
        putText(body, 4, 8, "ZENTARO");
        putText(body, 12, 16, "SIM SATL");
        putText(body, 28, 4, "0100");
        const Bytes signature = {0x34, 0x00, 0x50, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
        std::copy(signature.begin(), signature.end(), body.begin() + 32);
        body[52] = AtaDeviceCore::kIdentifyDevice;
        const Bytes identify = ata_.identifyDevice();
        std::copy(identify.begin(), identify.end(), body.begin() + 56);
        return encodeVpdPage(kPeripheralDisk, 0x89, body);
    }
    case 0xB1:
        return encodeBlockDeviceCharacteristicsPage(ata.rotationRate, 3 /* 1.8 inch */);
    default:
        return std::nullopt;
    }
}

Bytes SataDriveModel::logPageCodes() const { return {0x00, 0x0D, 0x2F}; }

// Decodes the CDB, settles direction and length, and compares them with what the core says the
// command needs before running it. The CDB must already hold its full 16 or 12 bytes, since the
// fields are read by fixed index.
void SataDriveModel::ataPassThrough(ScsiExchange& e, bool sixteen) {
    const std::uint8_t* c = e.cdb.data();
    const std::uint8_t protocol = (c[1] >> 1) & 0x0F;
    const bool extend = sixteen && (c[1] & 0x01);
    const bool ckCond = c[2] & 0x20;
    const bool fromDevice = c[2] & 0x08;
    const bool inBlocks = c[2] & 0x04;
    const std::uint8_t lengthField = c[2] & 0x03;

    AtaRegisters regs;
    if (sixteen) {
        regs.features = extend ? static_cast<std::uint16_t>(c[3] << 8 | c[4]) : c[4];
        regs.count = extend ? static_cast<std::uint16_t>(c[5] << 8 | c[6]) : c[6];
        // With extend, each LBA register has its upper byte just before its lower one in the CDB,
        // hence the odd-even order: c[8], c[10], c[12] give bits 23-0 and c[7], c[9], c[11] give
        // bits 47-24.
        regs.lba = std::uint64_t{c[8]} | std::uint64_t{c[10]} << 8 | std::uint64_t{c[12]} << 16;
        if (extend) regs.lba |= std::uint64_t{c[7]} << 24 | std::uint64_t{c[9]} << 32 | std::uint64_t{c[11]} << 40;
        regs.device = c[13];
        regs.command = c[14];
    } else {
        regs.features = c[3];
        regs.count = c[4];
        regs.lba = std::uint64_t{c[5]} | std::uint64_t{c[6]} << 8 | std::uint64_t{c[7]} << 16;
        regs.device = c[8];
        regs.command = c[9];
    }

    AtaTransfer direction;
    switch (protocol) {
    case kProtocolNonData: direction = AtaTransfer::None; break;
    case kProtocolPioIn: case kProtocolUdmaIn: direction = AtaTransfer::In; break;
    case kProtocolPioOut: case kProtocolUdmaOut: direction = AtaTransfer::Out; break;
    // DMA is the one protocol here whose code does not tell the direction, so T_DIR decides; for
    // the others T_DIR is not consulted.
    case kProtocolDma: direction = fromDevice ? AtaTransfer::In : AtaTransfer::Out; break;
    default: return invalidFieldInCdb(e, 1, 4);
    }
    if (lengthField == 3) return invalidFieldInCdb(e, 2, 1);
    std::uint32_t units = lengthField == 1 ? regs.features : lengthField == 2 ? regs.count : 0;
    if (!extend) units &= 0xFF;
    // A non-data protocol forces zero whatever the length bits say. Otherwise a count of 8 means
    // 4096 bytes with BYTE_BLOCK and 8 bytes without it; the largest product, 65535 * 512, fits in
    // 32 bits.
    const std::uint32_t transfer = direction == AtaTransfer::None ? 0 : units * (inBlocks ? kBlock : 1);

    std::uint32_t expected = 0;
    AtaTransfer wanted = ata_.transferOf(regs, expected);
    // A read command sent under a write protocol, or the reverse, is refused before the core runs.
    // A zero-length transfer is let through to the core.
    if (wanted != AtaTransfer::None && transfer > 0 && wanted != direction) return invalidFieldInCdb(e, 1, 4);

    std::vector<std::uint8_t> dataOut;
    if (direction == AtaTransfer::Out) {
        // Checked before the core runs, so a short data phase changes nothing in the drive.
        // Surplus bytes are left out of the copy below.
        if (e.dataOut.size() < transfer) return checkCondition(e, SenseCode{kSenseAbortedCommand, 0x4B, 0x00});
        dataOut.assign(e.dataOut.begin(), e.dataOut.begin() + transfer);
    }
    std::vector<std::uint8_t> dataIn;
    AtaOutputs out = ata_.execute(regs, dataOut, dataIn);
    if (direction == AtaTransfer::In) {
        // Two limits apply in turn: the length the CDB asked for, then the room the caller has.
        // With 512 bytes from the core, a transfer of 512 and an allocation of 36, the result is
        // 36 bytes. Shorter data is not padded.
        if (dataIn.size() > transfer) dataIn.resize(transfer);
        if (dataIn.size() > e.allocation) dataIn.resize(e.allocation);
        e.dataIn = std::move(dataIn);
    }
    // A success without CK_COND leaves status and sense as they were on entry.
    if (out.failed() || ckCond) ataResult(e, out, extend, out.failed());
}

void SataDriveModel::ataResult(ScsiExchange& e, const AtaOutputs& out, bool extend, bool failed) {
    const SenseCode code = failed ? SenseCode{kSenseAbortedCommand, 0x00, 0x00}
                                  : SenseCode{kSenseRecoveredError, 0x00, 0x1D};  // ATA PASS-THROUGH INFORMATION AVAILABLE
    e.status = kScsiCheckCondition;
    if (descriptorSense()) {
        SenseData sense{code, {}, {}, {}};
        // These are the twelve payload bytes of the ATA status return descriptor, in its order.
        // The LBA bytes interleave: 123456789ABCh is written as 56 BC 34 9A 12 78.
        sense.ataReturn = Bytes{static_cast<std::uint8_t>(extend ? 1 : 0),
                                out.error,
                                static_cast<std::uint8_t>(out.count >> 8),
                                static_cast<std::uint8_t>(out.count),
                                static_cast<std::uint8_t>(out.lba >> 24),
                                static_cast<std::uint8_t>(out.lba),
                                static_cast<std::uint8_t>(out.lba >> 32),
                                static_cast<std::uint8_t>(out.lba >> 8),
                                static_cast<std::uint8_t>(out.lba >> 40),
                                static_cast<std::uint8_t>(out.lba >> 16),
                                out.device,
                                out.status};
        e.sense = encodeDescriptorSense(sense);
        return;
    }
    // Fixed format: the registers in the information and command-specific
    // fields.
    Bytes s = encodeFixedSense(SenseData{code, {}, {}, {}});
    s[3] = out.error;
    s[4] = out.status;
    s[5] = out.device;
    s[6] = static_cast<std::uint8_t>(out.count);
    // The upper halves of count and LBA do not fit, so flag bits report them as non-zero. Extend
    // with count 0108h and LBA 01000000h gives E0h here and 08h in byte 6.
    s[8] = static_cast<std::uint8_t>((extend ? 0x80 : 0) | ((out.count >> 8) ? 0x40 : 0) | ((out.lba >> 24) ? 0x20 : 0));
    s[9] = static_cast<std::uint8_t>(out.lba);
    s[10] = static_cast<std::uint8_t>(out.lba >> 8);
    s[11] = static_cast<std::uint8_t>(out.lba >> 16);
    e.sense = std::move(s);
}

void SataDriveModel::execute(AtaExchange& e) {
    // The pass-through and WRITE BUFFER handlers take no lock themselves, but this entry does. It
    // is a plain std::mutex, so a caller already holding it would deadlock.
    std::lock_guard<std::mutex> hold(commandLock());
    e.dataIn.clear();
    std::uint32_t expected = 0;
    const AtaTransfer wanted = ata_.transferOf(e.registers, expected);
    // A direction mismatch is answered as an ATA abort, in registers rather than SCSI sense, and
    // the core is not run. Unlike the CDB path, there is no exception for a zero length.
    if (wanted != AtaTransfer::None && wanted != e.direction) {
        e.outputs = AtaOutputs{};
        e.outputs.status = 0x51;  // ERR
        e.outputs.error = 0x04;   // ABRT
        return;
    }
    std::vector<std::uint8_t> dataIn;
    e.outputs = ata_.execute(e.registers, e.dataOut, dataIn);
    // A failed command returns no data; dataIn stays empty from the clear above.
    if (e.direction == AtaTransfer::In && !e.outputs.failed()) {
        if (dataIn.size() > e.allocation) dataIn.resize(e.allocation);
        e.dataIn = std::move(dataIn);
    }
}

void SataDriveModel::writeBuffer(ScsiExchange& e) {
    const std::uint8_t mode = e.cdb[1] & 0x1F;
    const std::uint32_t offset = big24At(e, 3);
    const std::uint32_t length = big24At(e, 6);
    std::uint8_t subcommand;
    switch (mode) {
    case 0x05: subcommand = 0x07; break;
    case 0x07: subcommand = 0x03; break;
    case 0x0E: subcommand = 0x0E; break;
    case 0x0F: subcommand = 0x0F; break;
    default: return invalidFieldInCdb(e, 1, 4);
    }
    // The ATA command counts in 512-byte blocks, so an offset or length that is not a whole number
    // of blocks cannot be expressed. A length of 0 passes and reaches the core as a download of
    // zero blocks.
    if (offset % kBlock != 0 || (mode == 0x05 && offset != 0)) return invalidFieldInCdb(e, 3);
    if (length % kBlock != 0 || length / kBlock > 0xFFFF) return invalidFieldInCdb(e, 6);
    if (e.dataOut.size() < length) return checkCondition(e, SenseCode{kSenseAbortedCommand, 0x4B, 0x00});
    const std::uint32_t blocks = length / kBlock;
    AtaRegisters regs;
    regs.features = subcommand;
    regs.count = static_cast<std::uint16_t>(blocks & 0xFF);
    // The block count is split between the count register (bits 7-0) and LBA bits 7-0 (its bits
    // 15-8); the block offset starts at LBA bit 8. A length of 40000h is 200h blocks and an offset
    // of 20000h is 100h blocks, giving count 00h and LBA 010002h.
    regs.lba = (blocks >> 8) | std::uint64_t{offset / kBlock} << 8;
    regs.command = AtaDeviceCore::kDownloadMicrocode;
    std::vector<std::uint8_t> dataOut(e.dataOut.begin(), e.dataOut.begin() + length);
    std::vector<std::uint8_t> dataIn;
    if (ata_.execute(regs, dataOut, dataIn).failed())
        checkCondition(e, SenseCode{kSenseAbortedCommand, 0x00, 0x00});
}

TargetModels makeSataDrive(TargetContext& context) {
    ScenarioObject& e = context.entry;
    SataDriveConfig c;
    c.name = context.name;
    // Each member read into a falls back on the value already in the structure, so the defaults
    // live in AtaDriveConfig.
    AtaDriveConfig& a = c.ata;
    a.model = boundedText(e, "model", a.model, 40);
    a.serial = boundedText(e, "serial", a.serial, 20);
    a.serialAfter = readSerialReplacement(e, 20);
    a.firmwareRevision = boundedText(e, "revision", a.firmwareRevision, 8);
    a.worldWideName = optionalName64(e, "worldWideName").value_or(a.worldWideName);
    a.sectors = e.number<std::uint64_t>("sectors", a.sectors, 1, (1ull << 48) - 1);
    a.lba48 = e.flag("lba48", a.lba48);
    a.worldWideNameSupported = e.flag("worldWideNameSupported", a.worldWideNameSupported);
    a.logicalSectorSize = e.number<std::uint32_t>("logicalSectorSize", a.logicalSectorSize, 512, 65536);
    // The range alone would admit sizes such as 520, which leaves a remainder of 8 and is refused
    // here.
    if (a.logicalSectorSize % 512) e.fail("logicalSectorSize", "needs a multiple of 512");
    a.sectorsPerPhysicalExponent = e.number<std::uint8_t>("physicalSectorExponent", a.sectorsPerPhysicalExponent, 0, 15);
    a.rotationRate = e.number<std::uint16_t>("rotationRate", a.rotationRate);
    a.writeCache = e.flag("writeCache", a.writeCache);
    a.firmwareCapacity = e.number<std::uint32_t>("firmwareCapacity", a.firmwareCapacity, 512, 0x2000000);
    a.activationFails = e.flag("activationFails", a.activationFails);
    a.takesRevision = takesRevision(e);
    std::string sanitize = e.text("sanitize", "idle");
    if (sanitize == "idle") a.sanitize = SanitizeState::Idle;
    else if (sanitize == "completed") a.sanitize = SanitizeState::Completed;
    else if (sanitize == "inProgress") a.sanitize = SanitizeState::InProgress;
    else if (sanitize == "failed") a.sanitize = SanitizeState::Failed;
    else e.fail("sanitize", "is \"" + sanitize + "\", not one of \"idle\", \"completed\", \"inProgress\", \"failed\"");
    a.sanitizeProgress = e.number<std::uint16_t>("sanitizeProgress", a.sanitizeProgress);
    a.tfwdl = e.flag("tfwdl", a.tfwdl);
    a.ffwdl = e.flag("ffwdl", a.ffwdl);
    c.descriptorSense = descriptorSenseFormat(e);
    c.health = driveHealth(e);
    // A solid state drive keeps the same figures in its device statistics.
    if (c.health.wearLog) {
        c.ata.wearLog = true;
        c.ata.wearPowerOnHours = c.health.wearLog->powerOnHours;
        c.ata.wearEnduranceHundredths = c.health.wearLog->enduranceUsedHundredths;
        c.ata.wearLogFull = c.health.wearLog->full;
    }
    // Independent of the wear log above: either may be present without the other. Minutes become
    // whole hours, rounded down, so 150 minutes count as 2.
    if (c.health.percentageUsed) {
        c.ata.deviceStatistics = true;
        c.ata.statisticsPowerOnHours = c.health.powerOnMinutes / 60;
        c.ata.statisticsPercentageUsed = *c.health.percentageUsed;
    }
    TargetModels models;
    // The health figures must be in c.ata by now, because c is moved away here. One object fills
    // both slots, so a change made through ATA is visible through SCSI.
    auto drive = std::make_shared<SataDriveModel>(std::move(c), context.state);
    models.scsi = drive;
    models.ata = drive;
    return models;
}

}  // namespace sim::storage
