#include "sim/storage/ata_device_core.h"

#include <algorithm>

#include "sim/storage/download_properties.h"

namespace sim::storage {
namespace {

constexpr std::uint32_t kBlock = 512;
constexpr std::uint8_t kStatusError = 0x51;  // DRDY, bit 4, ERR
constexpr std::uint8_t kErrorAbort = 0x04;

constexpr std::uint8_t kLogDirectory = 0x00;
constexpr std::uint8_t kDeviceStatisticsLog = 0x04;
constexpr std::uint8_t kWearLog = 0xB6;
constexpr std::uint16_t kDeviceStatisticsPages = 8;
constexpr std::uint8_t kIdentifyDeviceDataLog = 0x30;
constexpr std::uint8_t kDownloadPropertiesLog = 0xD0;
constexpr std::uint16_t kSanitizeStatusExt = 0x0000;
constexpr std::uint16_t kClearSanitizeFailed = 0x0001;  // count bit 0
constexpr std::uint8_t kSanitizeUnsuccessful = 0x01;    // sanitize device error reason

AtaOutputs aborted() {
    AtaOutputs out;
    out.status = kStatusError;
    out.error = kErrorAbort;
    return out;
}

// IDENTIFY DEVICE data is 256 little-endian words; texts hold two characters
// per word, the first in the high byte, padded with blanks.
class IdentifyWords {
public:
    IdentifyWords() : bytes_(512, 0) {}
    void word(int index, std::uint16_t value) {
        bytes_[2 * index] = static_cast<std::uint8_t>(value);
        bytes_[2 * index + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    void text(int first, int words, const std::string& value) {
        for (int i = 0; i < words; ++i) {
            auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(k < value.size() ? value[k] : ' '); };
            word(first + i, static_cast<std::uint16_t>(at(2 * i) << 8 | at(2 * i + 1)));
        }
    }
    void checksum() {
        bytes_[510] = 0xA5;
        unsigned sum = 0;
        for (int i = 0; i < 511; ++i) sum += bytes_[i];
        bytes_[511] = static_cast<std::uint8_t>(-sum);
    }
    std::vector<std::uint8_t> bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

void putLe16(std::vector<std::uint8_t>& page, std::size_t at, std::uint16_t value) {
    page[at] = static_cast<std::uint8_t>(value);
    page[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The general purpose log directory: version 0001h, then the page count of
// each log by its address.
std::vector<std::uint8_t> encodeLogDirectory(bool deviceStatistics, bool wearLog = false) {
    std::vector<std::uint8_t> page(kBlock, 0);
    putLe16(page, 0, 0x0001);
    if (deviceStatistics) putLe16(page, 2 * kDeviceStatisticsLog, kDeviceStatisticsPages);
    if (wearLog) putLe16(page, 2 * kWearLog, 0x0001);
    putLe16(page, 2 * kIdentifyDeviceDataLog, 0x0002);
    putLe16(page, 2 * kDownloadPropertiesLog, 0x0001);
    return page;
}

// Log D0h: the download properties page, in the WRITE BUFFER modes that the
// drive's DOWNLOAD MICROCODE subcommands stand for (07h: 05h, 03h: 07h).
std::vector<std::uint8_t> encodeDownloadPropertiesLog(const AtaDriveConfig& config) {
    DownloadProperties properties;
    properties.bufferBytes = config.firmwareCapacity;
    properties.modes = {0x05, 0x07, 0x0E, 0x0F};
    properties.tfwdl = config.tfwdl;
    properties.ffwdl = config.ffwdl;
    std::vector<std::uint8_t> page = encodeDownloadPropertiesPage(0, properties);
    page.resize(kBlock, 0);
    return page;
}

// A device statistics page: the header (revision 0001h, the page number),
// then 8-byte statistics whose byte 7 holds the flags (supported, valid).
std::vector<std::uint8_t> statisticsPage(std::uint8_t number) {
    std::vector<std::uint8_t> page(kBlock, 0);
    putLe16(page, 0, 0x0001);
    page[2] = number;
    return page;
}

void putStatistic(std::vector<std::uint8_t>& page, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 6; ++i) page[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    page[at + 7] = 0xC0;  // supported, valid
}

// Device statistics: 00h lists the pages, 01h general statistics (power-on
// hours at 16), 07h solid state statistics (percentage used at 8).
std::vector<std::vector<std::uint8_t>> encodeDeviceStatistics(const AtaDriveConfig& config) {
    std::vector<std::vector<std::uint8_t>> pages(kDeviceStatisticsPages, std::vector<std::uint8_t>(kBlock, 0));
    pages[0] = statisticsPage(0x00);
    pages[0][8] = 3;
    pages[0][9] = 0x00;
    pages[0][10] = 0x01;
    pages[0][11] = 0x07;
    pages[1] = statisticsPage(0x01);
    putStatistic(pages[1], 16, config.statisticsPowerOnHours);
    pages[7] = statisticsPage(0x07);
    putStatistic(pages[7], 8, config.statisticsPercentageUsed);
    return pages;
}

// IDENTIFY DEVICE data log page 00h: the header (revision 0001h, page
// number 0, valid), the number of entries, the supported pages.
std::vector<std::uint8_t> encodeIdentifyLogPageList() {
    std::vector<std::uint8_t> page(kBlock, 0);
    putLe16(page, 0, 0x0001);
    page[7] = 0x80;
    page[8] = 2;
    page[9] = 0x00;
    page[10] = 0x01;
    return page;
}

}  // namespace

std::string AtaDeviceCore::stateKey(const AtaDriveConfig& config) { return "ata:" + config.serial; }

AtaDeviceCore::AtaDeviceCore(AtaDriveConfig config, StateStore* store)
    : config_(std::move(config)),
      serial_(config_.serial, config_.serialAfter),
      firmware_(config_.firmwareRevision, config_.model, config_.firmwareCapacity, kBlock, false, store,
                stateKey(config_)),
      sanitize_(config_.sanitize) {
    firmware_.setActivationFails(config_.activationFails);
    firmware_.setTakesRevision(config_.takesRevision);
}

std::vector<std::uint8_t> AtaDeviceCore::identifyDevice() const {
    IdentifyWords w;
    const std::uint64_t sectors = config_.sectors;
    w.word(0, 0x0040);
    w.text(10, 10, serial_.current());
    w.text(23, 4, firmware_.revision());
    w.text(27, 20, config_.model);
    w.word(47, 0x8010);
    w.word(49, 0x0300);  // LBA and DMA supported
    w.word(50, 0x4000);
    w.word(53, 0x0006);
    const std::uint32_t sectors28 = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, 0x0FFFFFFF));
    w.word(60, static_cast<std::uint16_t>(sectors28));
    w.word(61, static_cast<std::uint16_t>(sectors28 >> 16));
    w.word(63, 0x0007);
    w.word(64, 0x0003);
    for (int i = 65; i <= 68; ++i) w.word(i, 0x0078);
    w.word(75, 0x001F);  // queue depth 32
    w.word(76, 0x010E);  // SATA gen 1 to 3, native command queuing
    w.word(80, 0x07F0);  // ATA/ATAPI-4 to ACS-3
    const std::uint16_t lba48 = config_.lba48 ? 0x0400 : 0;
    const std::uint16_t worldWideName = config_.worldWideNameSupported ? 0x0100 : 0;
    w.word(82, 0x4069);  // SMART, power management, write cache, look-ahead, NOP
    w.word(83, static_cast<std::uint16_t>(0x7001 | lba48));  // DOWNLOAD MICROCODE, 48-bit addresses, FLUSH CACHE (EXT)
    w.word(59, 0x1000);  // the sanitize feature set
    // SMART logging and self-test, general purpose logging, world wide name
    w.word(84, static_cast<std::uint16_t>(0x4023 | worldWideName));
    w.word(85, static_cast<std::uint16_t>(0x0049 | (config_.writeCache ? 0x0020 : 0)));
    w.word(86, static_cast<std::uint16_t>(0xB001 | lba48));
    w.word(87, static_cast<std::uint16_t>(0x4023 | worldWideName));
    w.word(88, 0x407F);  // UDMA 0 to 6, mode 6 selected
    if (config_.lba48)
        for (int i = 0; i < 4; ++i) w.word(100 + i, static_cast<std::uint16_t>(sectors >> (16 * i)));
    std::uint16_t sectorSizes = 0x4000;
    if (config_.sectorsPerPhysicalExponent) sectorSizes |= 0x2000 | (config_.sectorsPerPhysicalExponent & 0x0F);
    if (config_.logicalSectorSize > kBlock) sectorSizes |= 0x1000;
    w.word(106, sectorSizes);
    for (int i = 0; i < 4; ++i) w.word(108 + i, static_cast<std::uint16_t>(config_.worldWideName >> (48 - 16 * i)));
    if (config_.logicalSectorSize > kBlock) {
        const std::uint32_t words = config_.logicalSectorSize / 2;
        w.word(117, static_cast<std::uint16_t>(words));
        w.word(118, static_cast<std::uint16_t>(words >> 16));
    }
    w.word(119, 0x4010);  // DOWNLOAD MICROCODE with offsets
    w.word(120, 0x4010);
    w.word(217, config_.rotationRate);
    w.word(234, 0x0001);  // download microcode: minimum and maximum blocks per segment
    w.word(235, 0xFFFF);
    w.checksum();
    return w.bytes();
}

AtaTransfer AtaDeviceCore::transferOf(const AtaRegisters& in, std::uint32_t& bytes) const {
    switch (in.command) {
    case kIdentifyDevice:
        bytes = kBlock;
        return AtaTransfer::In;
    case kDownloadMicrocode:
        bytes = ((in.count & 0xFF) | static_cast<std::uint32_t>(in.lba & 0xFF) << 8) * kBlock;
        return AtaTransfer::Out;
    case kReadLogExt:
        bytes = std::uint32_t{in.count} * kBlock;
        return AtaTransfer::In;
    default:
        bytes = 0;
        return AtaTransfer::None;
    }
}

AtaOutputs AtaDeviceCore::execute(const AtaRegisters& in, const std::vector<std::uint8_t>& dataOut,
                                  std::vector<std::uint8_t>& dataIn) {
    dataIn.clear();
    switch (in.command) {
    case kIdentifyDevice:
        dataIn = identifyDevice();
        serial_.read();  // one more reply carried the serial number
        return AtaOutputs{};
    case kDownloadMicrocode:
        return downloadMicrocode(in, dataOut);
    case kReadLogExt:
        return readLogExt(in, dataIn);
    case kSanitizeDevice:
        return sanitizeStatus(in);
    case kCheckPowerMode: {
        AtaOutputs out;
        out.count = 0xFF;  // active or idle
        return out;
    }
    default:
        return aborted();
    }
}

AtaOutputs AtaDeviceCore::readLogExt(const AtaRegisters& in, std::vector<std::uint8_t>& dataIn) const {
    const auto log = static_cast<std::uint8_t>(in.lba);
    const auto first = static_cast<std::uint32_t>(((in.lba >> 8) & 0xFF) | ((in.lba >> 32) & 0xFFFF) << 8);
    std::vector<std::vector<std::uint8_t>> pages;
    if (log == kLogDirectory) pages = {encodeLogDirectory(config_.deviceStatistics, config_.wearLog)};
    else if (log == kWearLog && config_.wearLog) {
        std::vector<std::uint8_t> page(kBlock, 0);
        auto putBig16 = [&page](std::size_t at, std::uint16_t value) {
            page[at] = static_cast<std::uint8_t>(value >> 8);
            page[at + 1] = static_cast<std::uint8_t>(value);
        };
        putBig16(18, config_.wearPowerOnHours);
        putBig16(26, config_.wearEnduranceHundredths);
        putBig16(28, config_.wearLogFull ? 0xFFFF : 0);
        pages = {page};
    }
    else if (log == kDeviceStatisticsLog && config_.deviceStatistics) pages = encodeDeviceStatistics(config_);
    else if (log == kIdentifyDeviceDataLog) pages = {encodeIdentifyLogPageList(), identifyDevice()};
    else if (log == kDownloadPropertiesLog) pages = {encodeDownloadPropertiesLog(config_)};
    if (in.count == 0 || first + in.count > pages.size()) return aborted();
    for (std::uint32_t p = first; p < first + in.count; ++p) dataIn.insert(dataIn.end(), pages[p].begin(), pages[p].end());
    return AtaOutputs{};
}

// SANITIZE STATUS EXT: the state in the count (bit 15 completed without
// error, bit 14 in progress) and the progress in LBA (15:0); a failed
// sanitize is reported aborted with its reason in LBA (7:0) until the
// count's bit 0 clears it.
AtaOutputs AtaDeviceCore::sanitizeStatus(const AtaRegisters& in) {
    if (in.features != kSanitizeStatusExt) return aborted();
    if (sanitize_ == SanitizeState::Failed && (in.count & kClearSanitizeFailed)) sanitize_ = SanitizeState::Idle;
    AtaOutputs out;
    switch (sanitize_) {
    case SanitizeState::Failed:
        out = aborted();
        out.lba = kSanitizeUnsuccessful;
        break;
    case SanitizeState::InProgress:
        out.count = 0x4000;
        out.lba = config_.sanitizeProgress;
        break;
    case SanitizeState::Completed:
        out.count = 0x8000;
        break;
    case SanitizeState::Idle:
        break;
    }
    return out;
}

AtaOutputs AtaDeviceCore::downloadMicrocode(const AtaRegisters& in, const std::vector<std::uint8_t>& dataOut) {
    using Activation = DeviceFirmware::Activation;
    using Outcome = DeviceFirmware::Outcome;
    std::uint32_t bytes = 0;
    transferOf(in, bytes);
    const std::uint32_t offset = static_cast<std::uint32_t>((in.lba >> 8) & 0xFFFF) * kBlock;
    if (dataOut.size() < bytes) return aborted();
    const std::uint8_t* data = dataOut.data();
    Outcome outcome;
    switch (in.features & 0xFF) {
    case 0x03:
        outcome = firmware_.segment(Activation::NowAndSave, offset, data, bytes);
        break;
    case 0x07:
        outcome = firmware_.whole(Activation::NowAndSave, data, bytes);
        break;
    case 0x0E:
        outcome = firmware_.segment(Activation::Deferred, offset, data, bytes);
        break;
    case 0x0F:
        outcome = firmware_.activateDeferred();
        break;
    default:
        return aborted();
    }
    AtaOutputs out;
    switch (outcome) {
    case Outcome::Accepted:
        out.count = 0x01;  // more segments expected
        return out;
    case Outcome::Activated:
        out.count = 0x02;  // new microcode applied
        return out;
    case Outcome::Deferred:
        out.count = 0x03;  // saved, waiting for activation
        return out;
    default:
        return aborted();
    }
}

}  // namespace sim::storage
