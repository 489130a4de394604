/*
 * Describes a simulated controller board and writes that description into the controller's
 * replies. readControllerBoard parses the "board" object into a ControllerBoard, part by part, and
 * refuses values that would not fit their reply fields. The putBoard functions then patch replies
 * the caller has already sized, through small helpers that skip a field lying beyond the end.
 * Plain puts replace what the reply held, even with a default of zero, while the or variants keep
 * bits that are already set. Ports are read once but used in two replies, which have to agree on
 * how a port without a connection number is counted.
 */
#include "sim/storage/controller_board.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <limits>

#include "sim/storage/bytes.h"

namespace sim::storage {
namespace {

// Ties a scenario's flag name to a bit position, counted from the low end of a 32-bit value.
struct NamedBit {
    const char* name;
    unsigned bit;
};

// Controller flags (identify dword 184) a scenario names.
constexpr NamedBit kIdentifyFlags[] = {
    {"minimumMemoryRaid", 5}, {"redundantPathsToSomeDrives", 6}, {"redundantPathsToAllDrives", 8}, {"ncq", 9},
    {"multiPath", 17},        {"noBatteryWriteCache", 27},       {"bootVolume", 28},              {"tirelle", 31},
};

// Cache status flags (C1h dword 32) a scenario names; "configured" is bit 0.
constexpr NamedBit kCacheFlags[] = {
    {"configured", 0},       {"temporarilyDisabled", 1}, {"permanentlyDisabled", 2}, {"validData", 3},
    {"possibleDataLoss", 4}, {"errorDetected", 5},       {"tirelleInstalled", 16},   {"flashMemoryDetached", 17},
    {"incompatibleModule", 19}, {"sizesOverridden", 31},
};

// The fallback applies just when the member is missing. A list that is present starts from 0, so
// cache flags of "validData" alone give 8, without the "configured" bit that the fallback would
// have set. "ncq" with "bootVolume" gives 10000200h.
std::uint32_t namedBits(ScenarioObject& o, const char* member, const NamedBit* table, std::size_t size,
                        std::uint32_t fallback) {
    if (!o.has(member)) return fallback;
    std::uint32_t bits = 0;
    for (const std::string& name : o.texts(member)) {
        auto found = std::find_if(table, table + size, [&](const NamedBit& b) { return name == b.name; });
        // fail must not return here, because found is then past the table and the next line reads
        // through it.
        if (found == table + size) o.fail(member, "names \"" + name + "\", not one of its flags (sim/README.md)");
        // The unsigned 1 matters for bit 31, which both tables use.
        bits |= 1u << found->bit;
    }
    return bits;
}

// Refuses a text that is too long instead of letting putField cut it silently, so the width passed
// here should match the width of the reply field.
std::string limitedText(ScenarioObject& o, const char* member, std::size_t width) {
    std::string text = o.text(member);
    if (text.size() > width) o.fail(member, "has more than " + std::to_string(width) + " characters");
    return text;
}

// Hexadecimal digits, two per byte, exactly bytes long.
std::vector<std::uint8_t> hexBytes(ScenarioObject& o, const char* member, std::size_t bytes) {
    std::string text = o.text(member);
    std::vector<std::uint8_t> out;
    // An empty text yields no bytes, and putBytes then writes nothing, so the reply keeps what it
    // had at that place.
    if (text.empty()) return out;
    // Checked before the conversion because stoul alone would also take a sign or leading spaces,
    // and would throw on other text. The cast is needed since isxdigit is undefined for negative
    // char values.
    if (text.size() != 2 * bytes || !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        o.fail(member, "is not " + std::to_string(2 * bytes) + " hexadecimal digits");
    // Two digits make one byte, in the order written: "5000" becomes 50h, 00h.
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16)));
    return out;
}

// Fills a fixed array from a list of exactly its length, which the compiler takes from the array
// itself. A missing member leaves the array's defaults alone.
template <std::size_t N, class T>
void numbers(ScenarioObject& o, const char* member, T (&into)[N]) {
    const nlohmann::json* list = o.raw(member);
    if (!list) return;
    if (!list->is_array() || list->size() != N) o.fail(member, "is not a list of " + std::to_string(N) + " numbers");
    // The limits of the element type are the allowed range, so the cast loses nothing. The index
    // goes into the path so that an error can name the element.
    for (std::size_t i = 0; i < N; ++i)
        into[i] = static_cast<T>(ScenarioObject::wholeNumber((*list)[i], o.memberPath(member) + "[" + std::to_string(i) + "]",
                                                             std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Gives the code that goes into the replies as it is, for the current and the pending mode alike.
// A missing member counts as "raid". There is no return after the last line because fail does not
// come back.
std::uint8_t portMode(ScenarioObject& port, const char* member) {
    std::string name = port.text(member, "raid");
    if (name == "raid") return 0;
    if (name == "hba") return 1;
    if (name == "mixed") return 2;
    if (name == "none") return 255;
    port.fail(member, "is \"" + name + "\", not one of raid, hba, mixed, none");
}

std::vector<BoardPort> readPorts(ScenarioObject& o, const char* member) {
    std::vector<BoardPort> ports;
    for (ScenarioObject& entry : o.objects(member)) {
        BoardPort port;
        port.mode = portMode(entry, "mode");
        // The list replaces the default set of modes, hence the reset to 0 first. "raid" with
        // "mixed" gives 5.
        if (entry.has("supports")) {
            port.supports = 0;
            for (const std::string& name : entry.texts("supports")) {
                if (name == "raid") port.supports |= 1;
                else if (name == "hba") port.supports |= 2;
                else if (name == "mixed") port.supports |= 4;
                else entry.fail("supports", "names \"" + name + "\", not one of raid, hba, mixed");
            }
        }
        port.phyMap = entry.number<std::uint64_t>("phyMap", 0);
        // The two widths are those of the short and long name fields in the subsystem reply.
        port.name = limitedText(entry, "name", 2);
        port.longName = limitedText(entry, "longName", 8);
        port.sasAddress = hexBytes(entry, "sasAddress", 8);
        // Left unset when missing, which is different from 0: the writers then number the port by
        // its position.
        if (entry.has("connection")) port.connection = entry.number<std::uint8_t>("connection", 0);
        port.rateLimit = entry.number<std::uint8_t>("rateLimit", 0);
        port.boot = entry.flag("boot", false);
        // Unset means that no change is pending, and the parameters reply then repeats the current
        // mode.
        if (entry.has("pendingMode")) port.pendingMode = portMode(entry, "pendingMode");
        if (auto cable = entry.optionalObject("cable")) {
            BoardCable c;
            // A cable object counts as connected unless it says otherwise, so an empty one gives 1
            // and one with "foreignMake" gives 5.
            c.flags = (cable->flag("connected", true) ? 0x1u : 0) | (cable->flag("foreignMake", false) ? 0x4u : 0) |
                      (cable->flag("linkFaults", false) ? 0x8u : 0) |
                      (cable->flag("firmwareUnreachable", false) ? 0x10000u : 0) |
                      (cable->flag("firmwareDisabled", false) ? 0x20000u : 0);
            c.partNumber = limitedText(*cable, "partNumber", 16);
            c.revision = limitedText(*cable, "revision", 2);
            c.serialNumber = limitedText(*cable, "serialNumber", 16);
            c.length = cable->number<std::uint16_t>("length", 0);
            cable->finish();
            port.cable = c;
        }
        entry.finish();
        ports.push_back(port);
    }
    return ports;
}

// Fills the identity part. The text limits are the widths of the fields that putBoardIdentity
// writes, and the named choices are stored as small codes that it turns into bits.
void readIdentity(ScenarioObject& o, BoardIdentity& id) {
    id.firmwareBuild = o.number<std::uint16_t>("firmwareBuild", 0);
    id.firmwareTag = limitedText(o, "firmwareTag", 32);
    id.compileStamp = limitedText(o, "compileStamp", 24);
    id.partNumber = limitedText(o, "partNumber", 32);
    id.buildFieldsInvalid = o.flag("buildFieldsInvalid", false);
    std::string revision = o.text("hardwareRevision", "A");
    // The revision fills a single byte of the reply, so neither an empty nor a longer text will
    // do.
    if (revision.size() != 1) o.fail("hardwareRevision", "is not one character");
    id.hardwareRevision = revision[0];
    id.cpldRevision = o.number<std::uint8_t>("cpldRevision", 0);
    id.cpuRevision = o.number<std::uint8_t>("cpuRevision", 0);
    id.inactiveFirmwareRevision = limitedText(o, "inactiveFirmwareRevision", 4);
    id.ddffVersion = limitedText(o, "ddffVersion", 4);
    id.memorySizeMiB = o.number<std::uint16_t>("memorySizeMiB", 0);
    id.maxSafeFullStripeMiB = o.number<std::uint32_t>("maxSafeFullStripeMiB", 0);
    numbers(o, "stripeSizes", id.stripeSizes);
    id.drivesPerPort = o.number<std::uint8_t>("drivesPerPort", 0);
    id.maxDrivesPerArray = o.number<std::uint16_t>("maxDrivesPerArray", 0);
    id.tofu = o.flag("tofu", false);
    // Held to two bits, since it shares a dword with other flags and putBoardIdentity masks it
    // with 3.
    id.nvramChecksum = o.number<std::uint8_t>("nvramChecksum", 0, 0, 3);
    std::string rom = o.text("recoveryRom", "imageA");
    if (rom == "imageA") id.recoveryRom = 0;
    else if (rom == "imageB") id.recoveryRom = 1;
    else if (rom == "none") id.recoveryRom = 2;
    else o.fail("recoveryRom", "is \"" + rom + "\", not one of imageA, imageB, none");
    std::string keys = o.text("licenceKeys", "none");
    if (keys == "none") id.licenceKeys = 0;
    else if (keys == "supported") id.licenceKeys = 1;
    else if (keys == "full") id.licenceKeys = 2;
    else o.fail("licenceKeys", "is \"" + keys + "\", not one of none, supported, full");
    id.pcieGeneration = o.number<std::uint8_t>("pcieGeneration", 0);
    id.pcieWidth = o.number<std::uint8_t>("pcieWidth", 0);
    id.flags = namedBits(o, "flags", kIdentifyFlags, std::size(kIdentifyFlags), 0);
    id.cacheAutoRevision = o.flag("cacheAutoRevision", false);
    id.failSafeCacheSpeed = o.flag("failSafeCacheSpeed", false);
    id.splitCache = o.flag("splitCache", false);
    o.finish();
}

// Fills the cache part. Two members stay optional in the result, because the reply must tell a
// value that was not given from a zero.
void readCache(ScenarioObject& o, BoardCache& c) {
    // Present but false is stored as 0 and written to the reply; a missing member leaves the
    // reply's own byte in place.
    if (o.has("board")) c.board = o.flag("board", true) ? 1 : 0;
    // The fallback of 1 is the "configured" bit, so a scenario without flags has a configured
    // cache.
    c.statusFlags = namedBits(o, "flags", kCacheFlags, std::size(kCacheFlags), 1);
    c.disableCode = o.number<std::uint16_t>("disableCode", 0);
    c.readSize = o.number<std::uint16_t>("readSize", 0);
    c.writeSize = o.number<std::uint16_t>("writeSize", 0);
    c.totalSize = o.number<std::uint16_t>("totalSize", 0);
    c.nonBatterySize = o.number<std::uint16_t>("nonBatterySize", 0);
    c.sizeShift = o.number<std::uint8_t>("sizeShift", 0);
    c.batteryPacks = o.number<std::uint16_t>("batteryPacks", 0);
    c.chargedBatteries = o.number<std::uint16_t>("chargedBatteries", 0);
    c.failedBatteries = o.number<std::uint16_t>("failedBatteries", 0);
    c.batteriesToCharge = o.optionalNumber<std::uint16_t>("batteriesToCharge");
    c.autoRevision = o.number<std::uint8_t>("autoRevision", 0);
    c.dirty = o.flag("dirty", false);
    c.noBatteryWriteCache = o.flag("noBatteryWriteCache", false);
    c.waitingForRoom = o.flag("waitingForRoom", false);
    c.canWaitForRoom = o.flag("canWaitForRoom", false);
    c.mayRecoverModule = o.flag("mayRecoverModule", false);
    numbers(o, "ratios", c.ratios);
    numbers(o, "overrideMiB", c.overrideMiB);
    numbers(o, "parityErrors", c.parityErrors);
    if (auto backup = o.optionalObject("backupPower")) {
        // Giving "backupPower" at all turns this on unless "statusReported" is false. It shows up
        // as a bit in putBoardPages, not in the cache reply.
        c.greenBackupReported = backup->flag("statusReported", true);
        c.backupPowerType = backup->number<std::uint8_t>("type", 0);
        c.backupPowerStatus = backup->number<std::uint8_t>("status", 0);
        c.backups = backup->number<std::uint16_t>("backups", 0);
        c.lastBackup = backup->number<std::uint32_t>("lastBackup", 0);
        c.lastRestore = backup->number<std::uint32_t>("lastRestore", 0);
        numbers(*backup, "greenBackupVersion", c.greenBackupVersion);
        c.backupHardwareError = backup->number<std::uint16_t>("hardwareError", 0);
        c.preservation = backup->number<std::uint8_t>("preservation", 0, 0, 3);
        backup->finish();
    }
    o.finish();
}

void readSubsystem(ScenarioObject& o, BoardSubsystem& s) {
    s.wwn = hexBytes(o, "wwn", 8);
    s.hostSerialNumber = limitedText(o, "hostSerialNumber", 32);
    s.cacheSerialNumber = limitedText(o, "cacheSerialNumber", 32);
    // One character less than the 32-byte field, so at least one zero always follows the text.
    s.driverVersion = limitedText(o, "driverVersion", 31);
    numbers(o, "temperatures", s.temperatures);
    s.internalPorts = readPorts(o, "internalPorts");
    // Eight is what the reply has room for: internal connector records start at 496 and take 12
    // bytes each, so a ninth would begin at 592, where the external ones start. The mode records
    // meet in the same way at 964 and the long names at 1648.
    if (s.internalPorts.size() > 8) o.fail("internalPorts", "has more than 8 ports");
    s.externalPorts = readPorts(o, "externalPorts");
    // A ninth external port would put its mode record at 1220, over the temperatures.
    if (s.externalPorts.size() > 8) o.fail("externalPorts", "has more than 8 ports");
    numbers(o, "moduleMemory", s.moduleMemory);
    o.finish();
}

void readParameters(ScenarioObject& o, BoardParameters& p) {
    p.postPromptTimeout = o.number<std::uint8_t>("postPromptTimeout", 0);
    // Slot 0 is the primary and slot 1 the secondary volume; putBoardParameters writes them by
    // this order. A volume left empty does not touch the reply.
    p.bootVolumes[0] = hexBytes(o, "primaryBootVolume", 16);
    p.bootVolumes[1] = hexBytes(o, "secondaryBootVolume", 16);
    p.policyBits = o.number<std::uint8_t>("policyBits", 0);
    p.queueDepth = o.number<std::uint16_t>("queueDepth", 0);
    // Stored inverted, because the reply carries a flag for sorting being off. A missing member
    // means that sorting is on.
    p.elevatorSortOff = !o.flag("elevatorSort", true);
    p.rebuildPriority = o.number<std::uint8_t>("rebuildPriority", 0);
    p.expandPriority = o.number<std::uint8_t>("expandPriority", 0);
    // Packs three switches into one byte: the write cache with predictive rebuild gives 81h. All
    // are off by default.
    p.driveFlags = static_cast<std::uint8_t>((o.flag("driveWriteCache", false) ? 0x01 : 0) |
                                             (o.flag("failDrivesWithSmartErrors", false) ? 0x40 : 0) |
                                             (o.flag("predictiveSpareRebuild", false) ? 0x80 : 0));
    p.manualRebuild = o.flag("manualRebuild", false);
    p.policyFlags = o.number<std::uint32_t>("policyFlags", 0);
    p.flexibleLatency = o.number<std::uint16_t>("flexibleLatency", 0);
    numbers(o, "dwcPolicies", p.dwcPolicies);
    p.sanitizeLock = o.number<std::uint8_t>("sanitizeLock", 0);
    p.portModeChange = o.number<std::uint8_t>("portModeChange", 0, 0, 3);
    o.finish();
}

// This and the helpers below check the end of the reply first and drop what does not fit, so one
// writer can serve replies of different lengths.
void putByte(std::vector<std::uint8_t>& reply, std::size_t at, std::uint8_t value) {
    if (at < reply.size()) reply[at] = value;
}
void orByte(std::vector<std::uint8_t>& reply, std::size_t at, std::uint8_t value) {
    if (at < reply.size()) reply[at] |= value;
}
void putWord(std::vector<std::uint8_t>& reply, std::size_t at, std::uint16_t value) {
    // The whole word has to fit; a word that would straddle the end is not written in part.
    if (at + 2 <= reply.size()) putLe16(&reply[at], value);
}
void putDword(std::vector<std::uint8_t>& reply, std::size_t at, std::uint32_t value) {
    if (at + 4 <= reply.size()) putLe32(&reply[at], value);
}
void orDword(std::vector<std::uint8_t>& reply, std::size_t at, std::uint32_t value) {
    // Reads the dword back before merging, so bits set by an earlier writer survive.
    if (at + 4 <= reply.size()) putLe32(&reply[at], le32(&reply[at]) | value);
}
// A character field of its width, zeros after a shorter text.
void putField(std::vector<std::uint8_t>& reply, std::size_t at, std::size_t width, const std::string& text) {
    // A field that does not fit completely is skipped, without writing its first part.
    if (at + width > reply.size()) return;
    // Clears the full width before the copy, otherwise the end of a longer text already in the
    // reply would show behind a shorter one.
    std::fill(reply.begin() + static_cast<std::ptrdiff_t>(at), reply.begin() + static_cast<std::ptrdiff_t>(at + width), 0);
    std::copy_n(text.begin(), std::min(text.size(), width), reply.begin() + static_cast<std::ptrdiff_t>(at));
}
void putBytes(std::vector<std::uint8_t>& reply, std::size_t at, const std::vector<std::uint8_t>& bytes) {
    if (at + bytes.size() > reply.size()) return;
    std::copy(bytes.begin(), bytes.end(), reply.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

// A missing "board", or a missing part of it, leaves the defaults of ControllerBoard, which the
// putBoard functions can write like any other values.
ControllerBoard readControllerBoard(ScenarioObject& entry) {
    ControllerBoard board;
    auto o = entry.optionalObject("board");
    if (!o) return board;
    if (auto identity = o->optionalObject("identity")) readIdentity(*identity, board.identity);
    if (auto cache = o->optionalObject("cache")) readCache(*cache, board.cache);
    if (auto subsystem = o->optionalObject("subsystem")) readSubsystem(*subsystem, board.subsystem);
    if (auto parameters = o->optionalObject("parameters")) readParameters(*parameters, board.parameters);
    o->finish();
    return board;
}

// Patches the identify reply. Bytes that hold several flags are merged, since other bits in them
// may already be set; the numbers and texts are replaced.
void putBoardIdentity(std::vector<std::uint8_t>& reply, const ControllerBoard& board) {
    const BoardIdentity& id = board.identity;
    putByte(reply, 36, id.cpuRevision);
    putByte(reply, 40, static_cast<std::uint8_t>(id.hardwareRevision));
    putByte(reply, 53, id.drivesPerPort);
    putByte(reply, 111, id.cpldRevision);
    // "full" sets the bit of "supported" and one more, 09h against 08h.
    orByte(reply, 115, id.licenceKeys == 0 ? 0 : id.licenceKeys == 1 ? 0x08 : 0x09);
    if (id.cacheAutoRevision) orByte(reply, 121, 0x06);
    putField(reply, 129, 4, id.inactiveFirmwareRevision);
    // Image A adds no bit, image B adds 01h and no recovery image 10h.
    orByte(reply, 133, id.recoveryRom == 1 ? 0x01 : id.recoveryRom == 2 ? 0x10 : 0);
    putWord(reply, 143, id.memorySizeMiB);
    putField(reply, 148, 4, id.ddffVersion);
    putWord(reply, 158, id.maxDrivesPerArray);
    orDword(reply, 184, id.flags);
    putWord(reply, 190, id.firmwareBuild);
    putDword(reply, 192, id.maxSafeFullStripeMiB);
    // Three words at 228, 230 and 232, which end just before the word at 234.
    for (std::size_t i = 0; i < 3; ++i) putWord(reply, 228 + 2 * i, id.stripeSizes[i]);
    putField(reply, 244, 24, id.compileStamp);
    // Four values share this dword: the checksum state in bits 0 and 1, then bits 7, 13 and 27.
    // State 2 with tofu gives 82h.
    orDword(reply, 268, (id.nvramChecksum & 3u) | (id.tofu ? 0x80u : 0) | (id.splitCache ? 1u << 13 : 0) |
                            (id.failSafeCacheSpeed ? 1u << 27 : 0));
    if (id.buildFieldsInvalid) orDword(reply, 286, 1u << 29);
    putByte(reply, 290, id.pcieGeneration);
    putByte(reply, 291, id.pcieWidth);
    putField(reply, 293, 32, id.partNumber);
    putField(reply, 325, 32, id.firmwareTag);
}

// Finds the entry whose two leading bytes are both 1 and merges two feature bits into its first
// data byte. If there is no such entry the reply stays as it is.
void putBoardPages(std::vector<std::uint8_t>& reply, const ControllerBoard& board) {
    if (reply.size() < 4) return;
    // The length at byte 2 is compared with offsets from the start of the reply, so it includes
    // the header. Taking the smaller of it and the real size keeps the walk inside the buffer when
    // the stated length is larger.
    std::size_t end = std::min<std::size_t>(le16(&reply[2]), reply.size());
    // The controller's own page walk: entries after the 4-byte header.
    for (std::size_t at = 4; at + 4 <= end;) {
        std::size_t length = le16(&reply[at + 2]);
        // The entry needs at least one data byte, and that byte has to lie before the end, because
        // it is about to be changed.
        if (reply[at] == 1 && reply[at + 1] == 1 && length > 0 && at + 4 < end) {
            if (board.identity.splitCache) reply[at + 4] |= 0x02;
            if (board.cache.greenBackupReported) reply[at + 4] |= 0x10;
            return;
        }
        // The stored length leaves out the entry's own 4 bytes. An entry at 4 with length 12 is
        // followed by one at 20, and a length of 0 still moves on by 4, so the walk ends.
        at += 4 + length;
    }
}

// Patches the cache reply. Fields past its end are skipped one by one, so a short reply still gets
// the early ones.
void putBoardCache(std::vector<std::uint8_t>& reply, const ControllerBoard& board) {
    const BoardCache& c = board.cache;
    putWord(reply, 4, c.readSize);
    putWord(reply, 6, c.writeSize);
    orByte(reply, 15, static_cast<std::uint8_t>((c.noBatteryWriteCache ? 0x02 : 0) | (c.waitingForRoom ? 0x04 : 0)));
    putDword(reply, 32, c.statusFlags);
    putWord(reply, 36, c.disableCode);
    putWord(reply, 38, c.totalSize);
    putWord(reply, 40, c.batteryPacks);
    putWord(reply, 42, c.chargedBatteries);
    putWord(reply, 44, c.parityErrors[0]);
    putWord(reply, 46, c.parityErrors[1]);
    putWord(reply, 208, c.failedBatteries);
    if (c.board) putByte(reply, 210, *c.board);
    putByte(reply, 217, c.sizeShift);
    putWord(reply, 218, c.nonBatterySize);
    putByte(reply, 221, c.autoRevision);
    for (std::size_t i = 0; i < 4; ++i) putByte(reply, 224 + i, c.ratios[i]);
    // The dword at 24 and the word at 228 go together: both are written when the number was given,
    // and both keep their old content when it was not.
    if (c.batteriesToCharge) {
        putDword(reply, 24, 232);
        putWord(reply, 228, *c.batteriesToCharge);
    }
    orByte(reply, 230, static_cast<std::uint8_t>((c.canWaitForRoom ? 0x04 : 0) | (c.mayRecoverModule ? 0x20 : 0)));
    putByte(reply, 232, c.backupPowerStatus);
    putWord(reply, 233, c.backups);
    putDword(reply, 235, c.lastBackup);
    putDword(reply, 239, c.lastRestore);
    putByte(reply, 243, c.greenBackupVersion[0]);
    putByte(reply, 244, c.greenBackupVersion[1]);
    putWord(reply, 245, c.backupHardwareError);
    putByte(reply, 247, c.preservation);
    if (c.dirty) orByte(reply, 250, 0x01);
    putByte(reply, 256, c.backupPowerType);
    putWord(reply, 269, c.overrideMiB[0]);
    putWord(reply, 271, c.overrideMiB[1]);
}

void putBoardSubsystem(std::vector<std::uint8_t>& reply, const ControllerBoard& board) {
    const BoardSubsystem& s = board.subsystem;
    putField(reply, 4, 32, s.hostSerialNumber);
    putBytes(reply, 36, s.wwn);
    putField(reply, 76, 32, s.cacheSerialNumber);
    // The two counts fit a byte because readSubsystem allows at most 8 ports on either side.
    putByte(reply, 492, static_cast<std::uint8_t>(s.internalPorts.size()));
    putByte(reply, 493, static_cast<std::uint8_t>(s.externalPorts.size()));
    // Connector records at 496 / 592 (12 bytes: PHY map, short name), mode
    // records at 708 / 964 (32 bytes), long names at 1584 / 1648 (8 bytes),
    // managed-cable records of the external ports at 1260 (40 bytes).
    auto putPorts = [&](std::size_t connectors, std::size_t modes, std::size_t longNames,
                        const std::vector<BoardPort>& ports, std::size_t firstNumber) {
        for (std::size_t i = 0; i < ports.size(); ++i) {
            const BoardPort& port = ports[i];
            // Port i has its records at the same index in each table. The second external port has
            // its connector at 592 + 12 = 604, its modes at 964 + 32 = 996 and its long name at
            // 1648 + 8 = 1656.
            const std::size_t c = connectors + 12 * i, m = modes + 32 * i;
            // The 64-bit map is written as two dwords, low half first. A map with just bit 33 set
            // gives 0 in the first and 2 in the second.
            putDword(reply, c, static_cast<std::uint32_t>(port.phyMap));
            putDword(reply, c + 4, static_cast<std::uint32_t>(port.phyMap >> 32));
            putField(reply, c + 8, 2, port.name);
            putField(reply, longNames + 8 * i, 8, port.longName);
            putBytes(reply, m, port.sasAddress);
            // Without a number of its own a port gets its position, counted on from firstNumber.
            // putPending repeats this rule, and the two must change together.
            putByte(reply, m + 8, port.connection ? *port.connection : static_cast<std::uint8_t>(firstNumber + i));
            putByte(reply, m + 9, port.mode);
            putByte(reply, m + 10, port.supports);
            putByte(reply, m + 11, port.rateLimit);
            putByte(reply, m + 12, port.boot ? 1 : 0);
        }
    };
    putPorts(496, 708, 1584, s.internalPorts, 0);
    // External ports are numbered after the internal ones: with two internal ports, the first
    // external port is connection 2.
    putPorts(592, 964, 1648, s.externalPorts, s.internalPorts.size());
    for (std::size_t j = 0; j < s.externalPorts.size(); ++j) {
        // A port without a cable leaves its record untouched, and the next port still uses its own
        // index, so records do not move up.
        if (!s.externalPorts[j].cable) continue;
        const BoardCable& cable = *s.externalPorts[j].cable;
        const std::size_t at = 1260 + 40 * j;
        putDword(reply, at, cable.flags);
        putField(reply, at + 4, 16, cable.partNumber);
        putField(reply, at + 20, 2, cable.revision);
        putField(reply, at + 22, 16, cable.serialNumber);
        putWord(reply, at + 38, cable.length);
    }
    for (std::size_t i = 0; i < 3; ++i) putByte(reply, 1220 + i, s.temperatures[i]);
    putWord(reply, 1256, s.moduleMemory[0]);
    putWord(reply, 1258, s.moduleMemory[1]);
    putField(reply, 1712, 32, s.driverVersion);
}

// Patches the parameters reply. It takes the port modes from the subsystem part, so that part has
// to be read from the scenario before this runs.
void putBoardParameters(std::vector<std::uint8_t>& reply, const ControllerBoard& board) {
    const BoardParameters& p = board.parameters;
    putByte(reply, 5, p.policyBits);
    putWord(reply, 6, p.queueDepth);
    putByte(reply, 10, p.elevatorSortOff ? 1 : 0);
    putByte(reply, 14, p.rebuildPriority);
    putByte(reply, 15, p.expandPriority);
    putByte(reply, 120, p.postPromptTimeout);
    orByte(reply, 125, p.driveFlags);
    putBytes(reply, 156, p.bootVolumes[0]);
    putBytes(reply, 172, p.bootVolumes[1]);
    // The reply states its own size here, so the caller must have given it its final length
    // beforehand.
    putDword(reply, 188, static_cast<std::uint32_t>(reply.size()));
    if (p.manualRebuild) orByte(reply, 196, 0x04);
    putDword(reply, 200, p.policyFlags);
    putWord(reply, 204, p.flexibleLatency);
    putByte(reply, 278, p.portModeChange);
    // The pending mode of each port's connection at 207 + connection.
    const BoardSubsystem& s = board.subsystem;
    auto putPending = [&](const std::vector<BoardPort>& ports, std::size_t firstNumber) {
        for (std::size_t i = 0; i < ports.size(); ++i) {
            const BoardPort& port = ports[i];
            // The same numbering as in putPorts, so that a pending mode is found under the
            // connection number the subsystem reply shows. With two internal ports, the first
            // external one lands at 207 + 2 = 209.
            const std::size_t connection = port.connection ? *port.connection : firstNumber + i;
            // With nothing pending the current mode is repeated, which keeps the two replies in
            // step. If two ports share a connection number, the later one wins.
            putByte(reply, 207 + connection, port.pendingMode ? *port.pendingMode : port.mode);
        }
    };
    putPending(s.internalPorts, 0);
    putPending(s.externalPorts, s.internalPorts.size());
    putByte(reply, 279, p.sanitizeLock);
    // Six bytes, 280 to 285, directly after the sanitize lock.
    for (std::size_t i = 0; i < 6; ++i) putByte(reply, 280 + i, p.dwcPolicies[i]);
}

}  // namespace sim::storage
