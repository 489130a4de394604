/*
 * Answers the admin commands of a simulated NVMe drive and puts a SCSI front on the same drive.
 * NvmeDriveModel::execute looks the opcode up in a table the constructor fills with free
 * functions, which work on the drive's one NvmeDriveState and build their replies with the encode
 * functions. A flash sends its pieces in order from offset 0, then a commit turns the gathered
 * bytes into a slot's revision, which runs at once or from reset(). Completed commits go to the
 * state store, and makeNvmeDrive picks them up at the next start. NvmeScsiTranslation rewrites
 * WRITE BUFFER as these same commands, so both routes share one download and one set of checks.
 */
#include "sim/storage/nvme_drive_model.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

#include <stdexcept>

#include "sim/storage/bytes.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/scsi_sense.h"
#include "sim/storage/scsi_target.h"
#include "sim/storage/target_members.h"

namespace sim::storage {
namespace {

// Opcodes, used as keys of the admin_ table. NvmeScsiTranslation::writeBuffer writes 0x10 and 0x11
// as literals, so a change here has to be made there too.
constexpr std::uint8_t kFirmwareCommit = 0x10;
constexpr std::uint8_t kFirmwareImageDownload = 0x11;
// Command-specific status codes: they mean this only together with kNvmeTypeCommandSpecific.
constexpr std::uint8_t kInvalidFirmwareSlot = 0x06;
constexpr std::uint8_t kInvalidFirmwareImage = 0x07;
constexpr std::uint8_t kOverlappingRange = 0x14;
// The largest image a drive takes (16 MiB).
constexpr std::size_t kMaxFirmwareImage = 16u << 20;
constexpr std::uint8_t kGetLogPage = 0x02;
constexpr std::uint8_t kIdentify = 0x06;
constexpr std::uint8_t kCnsNamespace = 0x00;
constexpr std::uint8_t kCnsController = 0x01;
constexpr std::uint8_t kCnsActiveNamespaces = 0x02;
constexpr std::uint8_t kLogErrorInformation = 0x01;
constexpr std::uint8_t kLogSmartHealth = 0x02;
constexpr std::uint8_t kLogFirmwareSlot = 0x03;
constexpr std::size_t kIdentifySize = 4096;
constexpr std::size_t kLogSize = 512;

// A text field: ASCII, space-padded.
void putPadded(std::uint8_t* p, std::size_t size, const std::string& text) {
    // Text longer than the field is cut and no terminator is written, so a full field runs
    // straight into the next one.
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
}

void putLe64(std::uint8_t* p, std::uint64_t v) {
    putLe32(p, static_cast<std::uint32_t>(v));
    putLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

void identify(NvmeDriveModel& drive, NvmeExchange& e) {
    const NvmeDriveState& state = drive.state();
    std::uint8_t cns = static_cast<std::uint8_t>(e.dword(10));
    std::uint32_t nsid = e.namespaceId();
    switch (cns) {
    case kCnsController: {
        e.dataIn = encodeIdentifyController(state);
        // The serial read counter changes here, so this takes a second, writable reference to the
        // same state. With reads at 2, the first two replies carry the usual serial number and the
        // third and later ones the replacement. The counter stands still when no replacement is
        // set.
        NvmeDriveState& counted = drive.state();
        if (counted.serialAfter && counted.serialReads++ >= counted.serialAfter->reads)
            putPadded(&e.dataIn[4], 20, counted.serialAfter->serialNumber);
        return;
    }
    case kCnsNamespace:
        // Namespaces are numbered from 1 to state.namespaces without gaps, so a range check is
        // enough to tell whether one exists.
        if (nsid == 0 || nsid > state.namespaces) {
            e.fail(kNvmeTypeGeneric, kNvmeInvalidNamespace);
            return;
        }
        e.dataIn = encodeIdentifyNamespace(state);
        return;
    case kCnsActiveNamespaces: {
        e.dataIn.assign(kIdentifySize, 0);
        std::size_t at = 0;
        // Lists the namespaces above nsid: with 3 namespaces, nsid 1 gives 2 and 3. The page holds
        // 1024 entries and the rest stays zero. The test n > nsid catches the wrap of nsid + 1:
        // for 0xFFFFFFFF, n starts at 0 and the list stays empty instead of naming every
        // namespace.
        for (std::uint32_t n = nsid + 1; n <= state.namespaces && at + 4 <= kIdentifySize && n > nsid; ++n, at += 4)
            putLe32(&e.dataIn[at], n);
        return;
    }
    default: e.fail(kNvmeTypeGeneric, kNvmeInvalidField);
    }
}

void getLogPage(NvmeDriveModel& drive, NvmeExchange& e) {
    std::uint8_t log = static_cast<std::uint8_t>(e.dword(10));
    // The dword count is sent less one, its low half in the top of dword 10 and its high half in
    // the bottom of dword 11. Dword 10 of 0x007F0002 asks for log 2 and 0x7F + 1 = 128 dwords, or
    // 512 bytes. The sum is made in 64 bits because the largest count plus one does not fit in 32.
    std::uint64_t dwords = ((std::uint64_t(e.dword(11) & 0xFFFF) << 16) | (e.dword(10) >> 16)) + 1;
    std::vector<std::uint8_t> page;
    switch (log) {
    case kLogErrorInformation: page.assign(64, 0); break;
    case kLogSmartHealth: page = encodeSmartHealthLog(drive.state()); break;
    case kLogFirmwareSlot: page = encodeFirmwareSlotLog(drive.state()); break;
    default: e.fail(kNvmeTypeCommandSpecific, kNvmeInvalidLogPage); return;
    }
    // The reply has the length asked for, not the page's own: a shorter request cuts the page and
    // a longer one is filled with zeros. The 1 MiB cap keeps a huge count from allocating
    // gigabytes.
    page.resize(static_cast<std::size_t>(std::min<std::uint64_t>(dwords * 4, 1u << 20)), 0);
    e.dataIn = std::move(page);
}

// Removes blanks and NULs at the end only; blanks inside a model name stay, as they count in the
// product comparison.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

void save(const NvmeDriveState& s) {
    // Without a store, a flash lasts only as long as this drive object.
    if (!s.store) return;
    nlohmann::json slots = nlohmann::json::array();
    for (const NvmeFirmwareSlot& slot : s.slots) slots.push_back(slot.revision);
    nlohmann::json entry = {{"slots", slots}, {"activeSlot", s.activeSlot}};
    // The key is present only while a slot waits for a reset; makeNvmeDrive takes its presence as
    // the order to start from that slot.
    if (s.nextSlot != 0) entry["nextSlot"] = s.nextSlot;
    s.store->put(s.storeKey, entry);
}

void firmwareImageDownload(NvmeDriveModel& drive, NvmeExchange& e) {
    NvmeDriveState& s = drive.state();
    // The length is in dwords less one and the offset in plain dwords. A 4096-byte piece has 1023
    // in dword 10, and the piece after it has 1024 in dword 11.
    std::uint64_t bytes = (std::uint64_t(e.dword(10)) + 1) * 4;
    std::uint64_t offset = std::uint64_t(e.dword(11)) * 4;
    if (e.direction != NvmeExchange::Direction::Out || e.dataOut.size() < bytes)
        return e.fail(kNvmeTypeGeneric, kNvmeInvalidField);
    // Offset 0 starts a new download and drops whatever an earlier one left. This must come before
    // the check below, which would otherwise refuse a restart.
    if (offset == 0) s.download.clear();
    // Each piece must begin where the last one ended, so a gap is refused as well as an overlap,
    // and an image beyond the limit gets the same status. The bytes gathered so far are kept, so
    // the host can go on with the right offset.
    if (offset != s.download.size() || offset + bytes > kMaxFirmwareImage)
        return e.fail(kNvmeTypeCommandSpecific, kOverlappingRange);
    s.download.insert(s.download.end(), e.dataOut.begin(), e.dataOut.begin() + static_cast<std::ptrdiff_t>(bytes));
}

// The revision of the downloaded image when it is a whole test image for
// this drive (the drive's own when its firmware reports another); empty
// otherwise.
std::string downloadedRevision(const NvmeDriveState& s) {
    auto header = parseTestImageHeader(s.download);
    // The header's length must equal the bytes received, which rejects a download that stopped
    // early. Pieces are whole dwords, so an image whose length is not a multiple of 4 can never
    // match.
    if (!header || header->length != s.download.size()) return {};
    if (!header->product.empty() && header->product != trimmed(s.model)) return {};
    // The caller reads an empty result as a bad image, so a header whose revision is all blanks is
    // refused too.
    return s.takesRevision.empty() ? trimmed(header->revision) : s.takesRevision;
}

// Stores the downloaded image in a slot, picks the slot to run, or both, as the action says: 0
// stores, 1 stores and selects for the next reset, 2 only selects for the next reset, 3 runs the
// slot at once. Requests refused for their action, slot or image return before any slot changes.
void firmwareCommit(NvmeDriveModel& drive, NvmeExchange& e) {
    NvmeDriveState& s = drive.state();
    auto slot = static_cast<std::uint8_t>(e.dword(10) & 0x07);
    auto action = static_cast<std::uint8_t>((e.dword(10) >> 3) & 0x07);
    const auto count = static_cast<std::uint8_t>(s.slots.size());
    if (action > 3) return e.fail(kNvmeTypeGeneric, kNvmeInvalidField);
    if (action == 3 && !s.activationWithoutReset) return e.fail(kNvmeTypeGeneric, kNvmeInvalidField);
    // Action 3 serves two purposes: with a download waiting it stores and runs that image, without
    // one it runs what the slot already holds.
    const bool replaces = action <= 1 || (action == 3 && !s.download.empty());
    if (slot == 0) {
        // The drive chooses: the first writable slot that does not run.
        slot = action == 2 || action == 3 ? s.activeSlot : 0;
        for (std::uint8_t n = 1; slot == 0 && n <= count; ++n)
            if (n != s.activeSlot && !(n == 1 && s.slot1ReadOnly)) slot = n;
        if (slot == 0) slot = s.activeSlot;
    }
    // Past this check slot lies between 1 and count, which the slot - 1 indexing below relies on.
    if (slot > count || (replaces && slot == 1 && s.slot1ReadOnly))
        return e.fail(kNvmeTypeCommandSpecific, kInvalidFirmwareSlot);
    if (replaces) {
        std::string revision = downloadedRevision(s);
        if (revision.empty()) return e.fail(kNvmeTypeCommandSpecific, kInvalidFirmwareImage);
        s.slots[slot - 1].revision = revision;
        // The image is used up: a later action 3 without a new download activates a slot instead
        // of storing the same bytes again.
        s.download.clear();
    } else if (s.slots[slot - 1].revision.empty()) {
        // A slot that never received an image cannot be selected.
        return e.fail(kNvmeTypeCommandSpecific, kInvalidFirmwareImage);
    }
    if (action == 1 || action == 2) s.nextSlot = slot;
    if (action == 3) {
        // A drive set to demand a reset keeps the image and queues the slot, although the command
        // ends with a status other than success. The save has to come before the return, or the
        // queued slot would be lost at the next start.
        if (s.commitResetStatus != 0) {
            s.nextSlot = slot;
            save(s);
            return e.fail(kNvmeTypeCommandSpecific, s.commitResetStatus);
        }
        s.activeSlot = slot;
        s.nextSlot = 0;
        s.activate();
    }
    save(s);
    // Reported last, after the commit has been carried out and saved. Action 3 has already
    // returned above when this status is set.
    if (s.commitResetStatus != 0 && action != 3) e.fail(kNvmeTypeCommandSpecific, s.commitResetStatus);
}

}  // namespace

NvmeDriveModel::NvmeDriveModel(NvmeDriveState state) : state_(std::move(state)) {
    admin_[kIdentify] = identify;
    admin_[kGetLogPage] = getLogPage;
    admin_[kFirmwareImageDownload] = firmwareImageDownload;
    admin_[kFirmwareCommit] = firmwareCommit;
}

// Moves the drive to the slot waiting for a reset, if there is one, and drops an unfinished or
// uncommitted download. activate() comes after activeSlot is settled, as it does everywhere here.
// The store is written only when the slot changed, so a plain reset creates no entry for a drive
// that was never flashed.
void NvmeDriveModel::reset() {
    const bool switches = state_.nextSlot != 0;
    if (switches) state_.activeSlot = state_.nextSlot;
    state_.nextSlot = 0;
    state_.activate();
    state_.download.clear();
    if (switches) save(state_);
}

void NvmeDriveModel::execute(NvmeExchange& e) {
    auto it = admin_.find(e.opcode());
    // Only queue 0, the admin queue, is served; a command on an I/O queue fails as an unknown
    // opcode even if its number is in the table.
    if (e.queue != 0 || it == admin_.end()) e.fail(kNvmeTypeGeneric, kNvmeInvalidOpcode);
    else it->second(*this, e);
}

// Bytes not set here stay zero, which reports the feature as absent. The slot count in byte 260
// has three bits, enough for the 1 to 7 slots makeNvmeDrive allows: two writable slots with
// activation without reset give 2 << 1 | 0x10 = 0x14.
std::vector<std::uint8_t> encodeIdentifyController(const NvmeDriveState& s) {
    std::vector<std::uint8_t> d(kIdentifySize, 0);
    putLe16(&d[0], s.vendorId);
    putLe16(&d[2], s.subsystemVendorId);
    putPadded(&d[4], 20, s.serialNumber);
    putPadded(&d[24], 40, s.model);
    putPadded(&d[64], 8, s.runningRevision());
    d[72] = 6;                       // recommended arbitration burst
    d[77] = 5;                       // maximum data transfer size: 2^5 pages
    putLe16(&d[78], 1);              // controller identifier
    putLe32(&d[80], 0x00010400);     // version 1.4
    putLe16(&d[256], 0x0006);        // format, firmware download and commit
    d[258] = 3;                      // abort command limit
    d[259] = 3;                      // asynchronous event request limit
    // Firmware updates: slot 1 read-only (bit 0), the slot count (bits 3-1),
    // activation without reset (bit 4).
    d[260] = static_cast<std::uint8_t>((s.slot1ReadOnly ? 0x01 : 0) | (s.slots.size() & 0x07) << 1 |
                                       (s.activationWithoutReset ? 0x10 : 0));
    d[261] = 0x02;                   // command effects log
    d[262] = 63;                     // error log entries
    // Each half byte is a power of two, the required size low and the largest high: 0x66 is 64
    // bytes for both, and 0x44 below is 16.
    d[512] = 0x66;                   // submission queue entry size
    d[513] = 0x44;                   // completion queue entry size
    putLe32(&d[516], s.namespaces);  // number of namespaces
    return d;
}

std::vector<std::uint8_t> encodeIdentifyNamespace(const NvmeDriveState& s) {
    std::vector<std::uint8_t> d(kIdentifySize, 0);
    putLe64(&d[0], s.namespaceBlocks);   // size
    putLe64(&d[8], s.namespaceBlocks);   // capacity
    putLe64(&d[16], s.namespaceBlocks);  // utilisation
    // The format in use is always the last one listed, so its index is also the count less one.
    // With formatInUse 1 and blockSizeExponent 12, the entry at byte 128 is 512-byte blocks and
    // the one at 132 is 4096-byte blocks.
    d[25] = s.formatInUse;  // number of LBA formats, less one
    d[26] = s.formatInUse;  // the format in use
    for (std::uint8_t n = 0; n < s.formatInUse; ++n) putLe32(&d[128 + 4 * n], 9u << 16);  // 512 bytes, no metadata
    putLe32(&d[128 + 4 * s.formatInUse], std::uint32_t{s.blockSizeExponent} << 16);
    // The identifier has bytes 120 to 127; anything longer would overwrite the formats that start
    // at 128.
    std::copy(s.eui64.begin(), s.eui64.end(), d.begin() + 120);
    return d;
}

std::vector<std::uint8_t> encodeSmartHealthLog(const NvmeDriveState& s) {
    std::vector<std::uint8_t> d(kLogSize, 0);
    putLe16(&d[1], s.temperatureKelvin);
    d[3] = 100;                          // available spare
    d[4] = 10;                           // available spare threshold
    d[5] = s.percentageUsed;
    // The field is 16 bytes wide; the upper eight stay zero.
    putLe64(&d[128], s.powerOnHours);
    return d;
}

std::vector<std::uint8_t> encodeFirmwareSlotLog(const NvmeDriveState& s) {
    std::vector<std::uint8_t> d(kLogSize, 0);
    // The active slot (bits 2-0) and the one for the next reset (6-4), then
    // each slot's revision from byte 8.
    d[0] = static_cast<std::uint8_t>(s.activeSlot | s.nextSlot << 4);
    // Slot n + 1 has the eight bytes from 8 + 8 * n, so slot 2 starts at byte 16. An empty slot is
    // left as zeros, not blanks, which tells it from a slot with a revision. Slot 1 active with
    // slot 2 waiting makes byte 0 above 0x21.
    for (std::size_t n = 0; n < s.slots.size(); ++n)
        if (!s.slots[n].revision.empty()) putPadded(&d[8 + 8 * n], 8, s.slots[n].revision);
    return d;
}

namespace {

// The operating system's SCSI translation for a command its disk class driver
// passes through to an NVMe drive:
//   INQUIRY (standard data only): vendor "NVMe", the model's first 16
//     characters as the product, the running revision's first 4 characters;
//   WRITE BUFFER 0Eh (download with offsets, save, defer activation): one
//     FIRMWARE IMAGE DOWNLOAD of the piece (offset and length in whole dwords);
//   WRITE BUFFER 0Fh (activate deferred microcode): FIRMWARE COMMIT of the
//     downloaded image into a slot the drive chooses, commit action 011b (runs
//     at once) on a drive that activates without a reset, 001b (runs from the
//     next reset) on one that does not; a commit answered "reset required"
//     (0Bh, 10h, 11h) is good: the image runs from the next reset.
// Anything else: ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE or INVALID
// FIELD IN CDB; a refused NVMe command: ILLEGAL REQUEST, INVALID FIELD IN CDB.
class NvmeScsiTranslation : public ScsiTarget {
public:
    explicit NvmeScsiTranslation(std::shared_ptr<NvmeDriveModel> drive) : drive_(std::move(drive)) {}

    void execute(ScsiExchange& e) override {
        if (e.cdb.empty()) return checkCondition(e, 0x05, 0x20, 0x00);
        switch (e.cdb[0]) {
        case 0x12: return inquiry(e);
        case 0x3B: return writeBuffer(e);
        default: return checkCondition(e, 0x05, 0x20, 0x00);
        }
    }

private:
    void inquiry(ScsiExchange& e) {
        // The low bit of byte 1 asks for a vital product data page, and byte 2 names it; both must
        // be zero for standard data.
        if (e.cdb.size() < 6 || (e.cdb[1] & 0x01) != 0 || e.cdb[2] != 0) return checkCondition(e, 0x05, 0x24, 0x00);
        std::vector<std::uint8_t> data(36, 0);
        data[2] = 0x06;  // SPC-4
        data[3] = 0x02;
        // Counts the bytes after this one, 36 - 5 = 31. It is set before the cut to the allocation
        // length, so a host that asked for less still learns the full size.
        data[4] = static_cast<std::uint8_t>(data.size() - 5);
        auto put = [&data](std::size_t at, std::size_t width, const std::string& text) {
            for (std::size_t i = 0; i < width; ++i) data[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
        };
        const NvmeDriveState& s = drive_->state();
        put(8, 8, "NVMe");
        put(16, 16, s.model);
        // The field holds four characters, so revisions that differ only later look the same here;
        // IDENTIFY gives all eight.
        put(32, 4, s.runningRevision());
        data.resize(std::min<std::size_t>(data.size(), e.allocation));
        e.dataIn = std::move(data);
    }

    void writeBuffer(ScsiExchange& e) {
        if (e.cdb.size() < 10) return checkCondition(e, 0x05, 0x24, 0x00);
        const std::uint8_t mode = e.cdb[1] & 0x1F;
        const std::uint32_t offset = std::uint32_t(e.cdb[3]) << 16 | std::uint32_t(e.cdb[4]) << 8 | e.cdb[5];
        const std::uint32_t length = std::uint32_t(e.cdb[6]) << 16 | std::uint32_t(e.cdb[7]) << 8 | e.cdb[8];
        NvmeExchange n;
        if (mode == 0x0E) {
            // A zero length must be refused here, because length / 4 - 1 below would wrap around
            // to the largest count.
            if (length == 0 || length % 4 != 0 || offset % 4 != 0 || e.dataOut.size() != length)
                return checkCondition(e, 0x05, 0x24, 0x00);
            n.command[0] = 0x11;
            putDword(n, 10, length / 4 - 1);
            putDword(n, 11, offset / 4);
            n.direction = NvmeExchange::Direction::Out;
            n.dataOut = e.dataOut;
        } else if (mode == 0x0F) {
            if (length != 0 || !e.dataOut.empty()) return checkCondition(e, 0x05, 0x24, 0x00);
            n.command[0] = 0x10;
            const std::uint32_t action = drive_->state().activationWithoutReset ? 3 : 1;
            // The slot bits stay 0, which leaves the choice to firmwareCommit. Dword 10 becomes
            // 0x18 for action 3 and 0x08 for action 1.
            putDword(n, 10, action << 3);
        } else {
            return checkCondition(e, 0x05, 0x24, 0x00);
        }
        drive_->execute(n);
        if (n.noResponse) {
            e.noResponse = true;
            return;
        }
        // Looks at the opcode as well as the status, so these codes count as good only for a
        // commit.
        const bool resetRequired = n.command[0] == 0x10 && n.statusType == kNvmeTypeCommandSpecific &&
                                   (n.statusCode == 0x0B || n.statusCode == 0x10 || n.statusCode == 0x11);
        if ((n.statusType != kNvmeTypeGeneric || n.statusCode != kNvmeSuccess) && !resetRequired)
            return checkCondition(e, 0x05, 0x24, 0x00);
    }

    static void putDword(NvmeExchange& n, std::size_t index, std::uint32_t value) {
        // Command dwords are little-endian, so dword 10 fills bytes 40 to 43.
        for (std::size_t i = 0; i < 4; ++i) n.command[4 * index + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }

    std::shared_ptr<NvmeDriveModel> drive_;
};

}  // namespace

TargetModels makeNvmeDrive(TargetContext& context) {
    ScenarioObject& e = context.entry;
    NvmeDriveState s;
    s.vendorId = e.number<std::uint16_t>("vendorId", s.vendorId);
    // Defaults to the vendor identifier just read, so that line has to come first.
    s.subsystemVendorId = e.number<std::uint16_t>("subsystemVendorId", s.vendorId);
    s.serialNumber = e.text("serialNumber", s.serialNumber);
    s.model = e.text("model", s.model);
    s.firmwareRevision = e.text("firmwareRevision", s.firmwareRevision);
    if (s.serialNumber.size() > 20) e.fail("serialNumber", "has more than 20 characters");
    s.serialAfter = readSerialReplacement(e, 20);
    if (s.model.size() > 40) e.fail("model", "has more than 40 characters");
    if (s.firmwareRevision.size() > 8) e.fail("firmwareRevision", "has more than 8 characters");
    s.namespaces = e.number<std::uint32_t>("namespaces", s.namespaces, 0, 1024);
    s.namespaceBlocks = e.number<std::uint64_t>("namespaceBlocks", s.namespaceBlocks, 0);
    s.formatInUse = e.number<std::uint8_t>("formatInUse", s.formatInUse, 0, 15);
    s.blockSizeExponent = e.number<std::uint8_t>("blockSizeExponent", s.blockSizeExponent);
    if (auto eui = optionalHexBytes(e, "eui64", 8, 8)) s.eui64 = *eui;
    s.temperatureKelvin = e.number<std::uint16_t>("temperature", s.temperatureKelvin);
    s.percentageUsed = e.number<std::uint8_t>("percentageUsed", s.percentageUsed);
    s.powerOnHours = e.number<std::uint64_t>("powerOnHours", s.powerOnHours);
    // At least one slot, since slot 1 takes the scenario's revision below, and at most 7, since a
    // commit names the slot in three bits and 0 means the drive chooses.
    s.slots.resize(e.number<std::size_t>("firmwareSlots", 2, 1, 7));
    s.slots[0].revision = s.firmwareRevision;
    s.slot1ReadOnly = e.flag("slot1ReadOnly", false);
    s.activationWithoutReset = e.flag("activationWithoutReset", true);
    std::string reset = e.text("commitResetStatus", "");
    // These three codes are the ones NvmeScsiTranslation::writeBuffer accepts as a good commit; a
    // further one has to be added there too.
    if (reset == "conventional") s.commitResetStatus = 0x0B;
    else if (reset == "nvmSubsystem") s.commitResetStatus = 0x10;
    else if (reset == "controller") s.commitResetStatus = 0x11;
    else if (!reset.empty()) e.fail("commitResetStatus", "is none of conventional, nvmSubsystem, controller");
    s.takesRevision = takesRevision(e);
    s.store = context.state;
    // The key uses the scenario's serial number, not the replacement from serialAfter, so the
    // entry is found again after the reported serial changes.
    s.storeKey = "nvme:" + s.serialNumber;
    if (s.store) {
        nlohmann::json kept = s.store->get(s.storeKey);
        if (!kept.is_null()) {
            // The order matters: each test makes the next one meaningful, down to the slot count.
            // An entry with another number of slots is refused rather than fitted to the wrong
            // slots.
            if (!kept.is_object() || !kept.contains("slots") || !kept["slots"].is_array() ||
                kept["slots"].size() != s.slots.size() || !kept.contains("activeSlot") ||
                !std::all_of(kept["slots"].begin(), kept["slots"].end(),
                             [](const nlohmann::json& revision) { return revision.is_string(); }))
                throw std::runtime_error("state entry \"" + s.storeKey + "\" does not hold this drive's slots");
            for (std::size_t n = 0; n < s.slots.size(); ++n) s.slots[n].revision = kept["slots"][n].get<std::string>();
            // The machine starts from a reset: the slot chosen for it runs.
            const nlohmann::json& running = kept.contains("nextSlot") ? kept["nextSlot"] : kept["activeSlot"];
            // The range is checked on the wide integer, before the cast to eight bits could turn a
            // bad number such as 257 into a valid slot.
            if (!running.is_number_integer() || running.get<std::int64_t>() < 1 ||
                running.get<std::int64_t>() > static_cast<std::int64_t>(s.slots.size()))
                throw std::runtime_error("state entry \"" + s.storeKey + "\" names a slot the drive does not have");
            s.activeSlot = static_cast<std::uint8_t>(running.get<std::int64_t>());
            // Writes the slot now running back as activeSlot: an entry with activeSlot 1 and
            // nextSlot 2 starts the drive in slot 2.
            save(s);
        }
        // A drive nothing was written to keeps no entry: the scenario's
        // revision stands until a flash changes it.
    }
    s.activate();
    TargetModels models;
    // Moves the state into the drive, so s must not be used after this. Both models below hold the
    // same drive, and a flash through SCSI shows at once in the NVMe replies.
    auto drive = std::make_shared<NvmeDriveModel>(std::move(s));
    models.nvme = drive;
    models.scsi = std::make_shared<NvmeScsiTranslation>(drive);
    return models;
}

}  // namespace sim::storage
