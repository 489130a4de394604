/*
 * Plays the drive's side of ATA commands: execute presets a good outcome, finds the handler by
 * command code and lets it fill in or abort the exchange. The handlers work on the one
 * AtaDriveState the core holds, so a cleared sanitize failure stays cleared for later commands.
 * IDENTIFY DEVICE and page 01h of its log use the same encoder and therefore agree.
 * readAtaDriveState builds the state from a scenario entry.
 */
#include "sim/storage/ata_command_core.h"

#include <algorithm>

#include "sim/storage/bytes.h"

namespace sim::storage {
namespace {

constexpr std::uint8_t kIdentifyDevice = 0xEC;
constexpr std::uint8_t kReadLogExt = 0x2F;
constexpr std::uint8_t kSanitizeDevice = 0xB4;
constexpr std::uint8_t kCheckPowerMode = 0xE5;

constexpr std::uint8_t kLogDirectory = 0x00;
constexpr std::uint8_t kIdentifyDeviceDataLog = 0x30;
constexpr std::uint16_t kSanitizeStatusExt = 0x0000;
constexpr std::uint16_t kClearSanitizeFailed = 0x0001;  // count bit 0
constexpr std::uint8_t kSanitizeUnsuccessful = 0x01;    // sanitize device error reason

constexpr std::size_t kSector = 512;

void putWord(std::vector<std::uint8_t>& data, std::size_t word, std::uint16_t value) {
    putLe16(&data[2 * word], value);
}

// An ATA string: space-padded, the first character of each pair in the
// word's high byte.
void putAtaText(std::vector<std::uint8_t>& data, std::size_t firstWord, std::size_t words, const std::string& text) {
    for (std::size_t i = 0; i < 2 * words; ++i) {
        char c = i < text.size() ? text[i] : ' ';
        // i ^ 1 swaps the bytes of each pair: "VS10" is stored as "SV01". Text longer than the
        // field is cut, shorter text is padded.
        data[2 * firstWord + (i ^ 1)] = static_cast<std::uint8_t>(c);
    }
}

// On a mismatch the exchange is already aborted, so callers just return.
bool expects(AtaExchange& e, AtaExchange::Direction direction) {
    if (e.direction == direction) return true;
    e.abort();
    return false;
}

// The log directory: version 0001h, then the page count of each log.
std::vector<std::uint8_t> encodeLogDirectory() {
    std::vector<std::uint8_t> page(kSector, 0);
    putWord(page, 0, 0x0001);
    // A log's address is also its word index. Log 00h therefore lands on word 0, which holds the
    // version, and both writes store 1.
    putWord(page, kLogDirectory, 0x0001);
    // Must equal the number of pages readLogExt builds for this log.
    putWord(page, kIdentifyDeviceDataLog, 0x0002);
    return page;
}

// IDENTIFY DEVICE data log page 00h: the header (revision 0001h, page
// number, valid), the number of entries and the supported pages.
std::vector<std::uint8_t> encodeIdentifyLogPageList() {
    std::vector<std::uint8_t> page(kSector, 0);
    putLe16(&page[0], 0x0001);
    // Byte 7 is the top byte of the little-endian 64-bit header, so this sets bit 63, the valid
    // flag.
    page[7] = 0x80;
    page[8] = 2;
    page[9] = 0x00;
    page[10] = 0x01;
    return page;
}

void identifyDevice(AtaCommandCore& drive, AtaExchange& e) {
    if (!expects(e, AtaExchange::Direction::In)) return;
    e.dataIn = encodeIdentifyDeviceData(drive.state().identity);
}

void readLogExt(AtaCommandCore& drive, AtaExchange& e) {
    if (!expects(e, AtaExchange::Direction::In)) return;
    auto log = static_cast<std::uint8_t>(e.lba);
    // The page number is split: its low byte is in LBA bits 15:8, the rest in bits 47:32. An LBA
    // of 0x0130 thus means log 30h, page 1.
    std::uint32_t first = static_cast<std::uint32_t>((e.lba >> 8) & 0xFF) | static_cast<std::uint32_t>((e.lba >> 32) & 0xFFFF) << 8;
    std::vector<std::vector<std::uint8_t>> pages;
    if (log == kLogDirectory) pages = {encodeLogDirectory()};
    else if (log == kIdentifyDeviceDataLog)
        pages = {encodeIdentifyLogPageList(), encodeIdentifyDeviceData(drive.state().identity)};
    // An unknown log leaves pages empty, so any count fails here. A range that runs past the end
    // is aborted whole, not shortened: log 30h from page 1 with count 2 gives 3 > 2.
    if (e.count == 0 || first + e.count > pages.size()) {
        e.abort();
        return;
    }
    for (std::uint32_t p = first; p < first + e.count; ++p) e.dataIn.insert(e.dataIn.end(), pages[p].begin(), pages[p].end());
}

void sanitizeDevice(AtaCommandCore& drive, AtaExchange& e) {
    if (!expects(e, AtaExchange::Direction::None)) return;
    if (e.features != kSanitizeStatusExt) {
        e.abort();
        return;
    }
    AtaDriveState& state = drive.state();
    // Runs before the switch, so the command that clears the failure already reports the idle
    // state. Without the bit, the failure is reported again each time; in other states the bit has
    // no effect.
    if (state.sanitize == SanitizeState::Failed && (e.count & kClearSanitizeFailed)) state.sanitize = SanitizeState::Idle;
    switch (state.sanitize) {
    case SanitizeState::Failed:
        e.abort();
        // Set after abort() so that the reason stands whatever abort() writes.
        e.lbaOut = kSanitizeUnsuccessful;
        return;
    case SanitizeState::InProgress:
        e.countOut = 0x4000;  // SANITIZE IN PROGRESS
        // A numerator over 65536: 32768 means half done.
        e.lbaOut = state.sanitizeProgress;
        break;
    case SanitizeState::Completed:
        e.countOut = 0x8000;  // SANITIZE OPERATION COMPLETED WITHOUT ERROR
        break;
    case SanitizeState::Idle: break;
    }
}

void checkPowerMode(AtaCommandCore&, AtaExchange& e) {
    if (!expects(e, AtaExchange::Direction::None)) return;
    e.countOut = 0xFF;  // active or idle
}

}  // namespace

AtaCommandCore::AtaCommandCore(AtaDriveState state) : state_(std::move(state)) {
    handlers_[kIdentifyDevice] = identifyDevice;
    handlers_[kReadLogExt] = readLogExt;
    handlers_[kSanitizeDevice] = sanitizeDevice;
    handlers_[kCheckPowerMode] = checkPowerMode;
}

void AtaCommandCore::execute(AtaExchange& e) {
    // Handlers write only what differs from success. countOut, lbaOut and dataIn are not reset
    // here, and readLogExt appends to dataIn, so each command needs a fresh exchange.
    e.status = kAtaStatusReady;
    e.error = 0;
    e.deviceOut = e.device;
    auto it = handlers_.find(e.command);
    if (it == handlers_.end()) e.abort();
    else it->second(*this, e);
}

std::vector<std::uint8_t> encodeIdentifyDeviceData(const AtaDriveIdentity& identity) {
    std::vector<std::uint8_t> data(kSector, 0);
    putWord(data, 0, 0x0040);                       // an ATA device, fixed
    putAtaText(data, 10, 10, identity.serialNumber);
    putAtaText(data, 23, 4, identity.firmwareRevision);
    putAtaText(data, 27, 20, identity.model);
    putWord(data, 47, 0x8010);
    putWord(data, 49, 0x0300);                      // LBA and DMA
    putWord(data, 53, 0x0006);
    putWord(data, 59, 0x1000);                      // the sanitize feature set
    // Words 60 and 61 hold a 28-bit capacity, so larger drives report the maximum. The default
    // 937703088 sectors become 0x0FFFFFFF here, and the true count is in words 100 to 103.
    auto sectors28 = static_cast<std::uint32_t>(std::min<std::uint64_t>(identity.sectors, 0x0FFFFFFF));
    putWord(data, 60, static_cast<std::uint16_t>(sectors28));
    putWord(data, 61, static_cast<std::uint16_t>(sectors28 >> 16));
    putWord(data, 75, 0x001F);
    putWord(data, 80, 0x0FF0);                      // ATA8-ACS to ACS-4
    putWord(data, 82, 0x0028);
    putWord(data, 83, 0x7400);                      // 48-bit addresses
    putWord(data, 84, 0x4120);                      // world wide name, general purpose logging
    putWord(data, 85, 0x0028);
    putWord(data, 86, 0x3400);
    putWord(data, 87, 0x4120);
    putWord(data, 88, 0x407F);
    // Lowest word first: 937703088 is 0x37E436B0, so word 100 gets 0x36B0 and word 101 gets
    // 0x37E4.
    for (std::size_t i = 0; i < 4; ++i)
        putWord(data, 100 + i, static_cast<std::uint16_t>(identity.sectors >> (16 * i)));
    putWord(data, 106, 0x6003);                     // 4096-byte physical sectors
    // Highest word first, unlike the capacity: the default name puts 0x5000 in word 108 and 0x0A01
    // in word 111.
    for (std::size_t i = 0; i < 4; ++i)
        putWord(data, 108 + i, static_cast<std::uint16_t>(identity.worldWideName >> (48 - 16 * i)));
    putWord(data, 217, identity.rotationRate);
    putWord(data, 222, 0x107F);                     // serial transport
    data[510] = 0xA5;
    // Must follow every other write, because the last byte makes all 512 sum to zero modulo 256. A
    // sum ending in 0x34 gives 0xCC; one ending in 0x00 gives 0x100, which the cast turns into 0.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 511; ++i) sum += data[i];
    data[511] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    return data;
}

AtaDriveState readAtaDriveState(ScenarioObject& entry) {
    AtaDriveState state;
    AtaDriveIdentity& id = state.identity;
    id.model = entry.text("model", id.model);
    id.serialNumber = entry.text("serialNumber", id.serialNumber);
    id.firmwareRevision = entry.text("firmwareRevision", id.firmwareRevision);
    // The three limits are the widths of the IDENTIFY fields, two characters per word (20, 10 and
    // 4 words), beyond which putAtaText would drop characters.
    if (id.model.size() > 40) entry.fail("model", "has more than 40 characters");
    if (id.serialNumber.size() > 20) entry.fail("serialNumber", "has more than 20 characters");
    if (id.firmwareRevision.size() > 8) entry.fail("firmwareRevision", "has more than 8 characters");
    // The upper bound is the largest count that fits in 48 bits.
    id.sectors = entry.number<std::uint64_t>("sectors", id.sectors, 1, (1ull << 48) - 1);
    id.worldWideName = entry.number<std::uint64_t>("worldWideName", id.worldWideName);
    std::string sanitize = entry.text("sanitize", "idle");
    if (sanitize == "idle") state.sanitize = SanitizeState::Idle;
    else if (sanitize == "completed") state.sanitize = SanitizeState::Completed;
    else if (sanitize == "inProgress") state.sanitize = SanitizeState::InProgress;
    else if (sanitize == "failed") state.sanitize = SanitizeState::Failed;
    else entry.fail("sanitize", "is \"" + sanitize + "\", not one of \"idle\", \"completed\", \"inProgress\", \"failed\"");
    // Read in every state, but sanitizeDevice reports it only while a sanitize is in progress.
    state.sanitizeProgress = entry.number<std::uint16_t>("sanitizeProgress", 0);
    return state;
}

}  // namespace sim::storage
