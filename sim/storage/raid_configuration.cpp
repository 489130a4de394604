/*
 * Turns a scenario's description of RAID drives into a RaidConfiguration, and encodes that
 * configuration as the fixed-offset, little-endian replies a simulated controller returns. The
 * reading half checks names, ranges and repeated drive numbers while it fills plain structs, so
 * the encoders do no checking of their own. They look a drive up by number, start from a zeroed
 * buffer and write fields into it. On controllers with more than 128 physical drives, drive maps
 * are also appended past the fixed part, and a 16-bit field records where each begins. The order
 * of the appending calls therefore decides the reply's layout.
 */
#include "sim/storage/raid_configuration.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <utility>

namespace sim::storage {
namespace {

// The fixed parts of the replies, and the places of their fields.
constexpr std::size_t kFeaturePagesLength = 1024;
// These lengths are also where appended data begins: with more than 128 physical drives, the first
// extended map of a logical-drive configuration lands at offset 1024 and that of a logical-drive
// status at 3584.
constexpr std::size_t kLogicalDriveConfigLength = 1024;
constexpr std::size_t kLogicalDriveStatusLength = 3584;
constexpr std::size_t kIdentifyPhysicalDriveLength = 3072;

// A drive map: the 4-byte map, the 16-byte map, the field that holds the
// offset of the extended map.
struct MapPlace {
    std::size_t small;
    std::size_t legacy;
    std::size_t extendedField;
};
constexpr MapPlace kPresentDrives{18, 54, 162};        // identify controller
constexpr MapPlace kFurtherDrives{22, 70, 164};
constexpr MapPlace kSecondDrives{31, 86, 166};
constexpr MapPlace kConfigDataDrives{46, 98, 250};     // logical-drive configuration
constexpr MapPlace kConfigSpareDrives{52, 114, 252};
// The 16-byte status maps lie back to back: rebuild drives at 811 to 826, active spares at 827 to
// 842, then the replaced-drive bytes from 843. A drive number of 128 or more written into one of
// them would spill into its neighbour, which is why putDriveMap limits what goes there.
constexpr MapPlace kStatusFailedDrives{1, 539, 1004};  // logical-drive status
constexpr MapPlace kStatusActiveSpares{494, 827, 1008};
constexpr MapPlace kStatusRebuildDrives{490, 811, 1006};

// Stores the low width bytes of value, lowest first: 0x1234 with width 2 becomes 34h, 12h. Higher
// bytes are dropped silently, so callers cap a 64-bit value before storing it in 4 bytes. The
// reply must already reach offset + width, and whatever the field held is overwritten, not ORed.
void putLe(std::vector<std::uint8_t>& reply, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) reply[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Drive 0 is the lowest bit of the map's first byte. Drive 37 in a map at 54 sets bit 5 (20h) of
// byte 58, since 37 / 8 is 4 and 37 % 8 is 5.
void setBit(std::vector<std::uint8_t>& reply, std::size_t offset, std::uint16_t drive) {
    reply[offset + drive / 8] |= static_cast<std::uint8_t>(1u << (drive % 8));
}

// Writes the drive set in the forms the controller's drive count calls for;
// an extended map goes at the end of the reply.
void putDriveMap(std::vector<std::uint8_t>& reply, const MapPlace& place, const std::vector<std::uint16_t>& drives,
                 std::uint16_t maxPhysicalDrives) {
    // The forms overlap: drive 5 goes into both fixed maps, drive 37 only into the 16-byte one,
    // and drive 200 into neither, so it shows up only in the extended map.
    for (std::uint16_t drive : drives) {
        if (drive < 32) setBit(reply, place.small, drive);
        if (drive < 128) setBit(reply, place.legacy, drive);
    }
    if (maxPhysicalDrives <= 128) return;
    // The offset is taken before the resize, so it is the first byte of the new map. For 200
    // drives the map takes (200 + 7) / 8 = 25 bytes. It is added even for an empty drive set, and
    // it repeats the drives below 128.
    std::size_t at = reply.size();
    reply.resize(at + (maxPhysicalDrives + 7u) / 8u, 0);
    putLe(reply, place.extendedField, at, 2);
    for (std::uint16_t drive : drives)
        if (drive < maxPhysicalDrives) setBit(reply, at, drive);
}

// The drive each active spare replaces: a byte per spare at 843 + spare
// (spares below 128), and on a controller with more than 128 physical
// drives a 16-bit word per drive at the end of the reply, whose offset the
// 16-bit field at 1012 holds.
void putReplacedDrives(std::vector<std::uint8_t>& reply, const RaidLogicalDrive& drive,
                       std::uint16_t maxPhysicalDrives) {
    if (drive.replacedDrives.empty()) return;
    // The two lists are paired by index: replacedDrives[i] is the drive that activeSpareDrives[i]
    // stands in for. readRaidLogicalDrive enforces equal lengths whenever replacedDrives is not
    // empty, and this indexing depends on it. A byte holds only the low 8 bits of the replaced
    // drive's number; the words below carry all 16.
    for (std::size_t i = 0; i < drive.activeSpareDrives.size(); ++i)
        if (drive.activeSpareDrives[i] < 128)
            reply[843 + drive.activeSpareDrives[i]] = static_cast<std::uint8_t>(drive.replacedDrives[i]);
    if (maxPhysicalDrives <= 128) return;
    std::size_t at = reply.size();
    // Indexed by spare drive number, two bytes each: with 256 drives the table takes 512 bytes,
    // and spare 130 has its word 260 bytes in. Drives that are not active spares keep 0.
    reply.resize(at + 2u * maxPhysicalDrives, 0);
    putLe(reply, 1012, at, 2);
    for (std::size_t i = 0; i < drive.activeSpareDrives.size(); ++i)
        putLe(reply, at + 2u * drive.activeSpareDrives[i], drive.replacedDrives[i], 2);
}

// The drives that hold data (not redundancy) for the size of a logical drive.
std::uint16_t dataDriveCount(const RaidLogicalDrive& drive) {
    // Works from the number of drives listed, by fault-tolerance code. The divisions round down,
    // and the result is raised to at least 1 so that the caller can divide by it.
    int n = static_cast<int>(drive.dataDrives.size());
    // Only group mapping 7 multiplies the parity drives, and a group count of 0 is treated as 1.
    // RAID 50 with 6 drives in 2 groups gives 6 - 2 = 4; RAID 60 with 8 drives in 2 groups gives 8
    // - 2 * 2 = 4.
    int groups = drive.groupMapping == 7 ? std::max<int>(drive.parityGroups, 1) : 1;
    int count = n;
    switch (drive.faultTolerance) {
        case 1:
        case 3:
            count = n - groups;
            break;
        case 2:
            count = n / 2;
            break;
        case 4:
            // One mirrored half less one parity drive: 8 drives give 8 / 2 - 1 = 3.
            count = n / 2 - 1;
            break;
        case 5:
            count = n - 2 * groups;
            break;
        case 6:
            // Three copies of the data: 6 drives give 2.
            count = n / 3;
            break;
        default:
            break;
    }
    return static_cast<std::uint16_t>(std::max(count, 1));
}


// ---- reading the scenario ---------------------------------------------------

// A list of drive numbers below the limit.
std::vector<std::uint16_t> driveList(ScenarioObject& entry, const char* name, std::uint16_t limit) {
    // A member that is absent or null gives an empty list; anything else must be an array. Each
    // element is checked on its own, under a path such as dataDrives[2], so an error points at the
    // exact element.
    std::vector<std::uint16_t> drives;
    const nlohmann::json* list = entry.raw(name);
    if (list == nullptr || list->is_null()) return drives;
    if (!list->is_array()) entry.fail(name, "must be a list of drive numbers");
    for (std::size_t i = 0; i < list->size(); ++i) {
        std::string path = entry.memberPath(name) + "[" + std::to_string(i) + "]";
        drives.push_back(static_cast<std::uint16_t>(ScenarioObject::wholeNumber((*list)[i], path, 0, limit - 1)));
    }
    return drives;
}

// Ties a scenario's RAID name to the two codes that the configuration reply carries at bytes 12
// and 6.
struct RaidLevel {
    const char* name;
    std::uint8_t faultTolerance;
    std::uint8_t groupMapping;  // 7: parity groups
};
// The codes do not identify a level by themselves: "1" and "10" share 2 and 2, and "1adm" and
// "10adm" share 6 and 2. Code that must tell these apart has to compare the name, as
// readRaidLogicalDrive does for its fault-tolerance default.
constexpr RaidLevel kRaidLevels[] = {
    {"0", 0, 2}, {"4", 1, 2}, {"1", 2, 2},  {"10", 2, 2},   {"5", 3, 2},     {"50", 3, 7},
    {"51", 4, 2}, {"6", 5, 2}, {"60", 5, 7}, {"1adm", 6, 2}, {"10adm", 6, 2},
};

// One entry, or with "count" that many drives alike from "number" on.
void readPhysicalDrives(ScenarioObject& entry, std::uint16_t maxPhysicalDrives, RaidConfiguration& configuration) {
    RaidPhysicalDrive drive;
    drive.number = entry.requiredNumber<std::uint16_t>("number", 0, maxPhysicalDrives - 1);
    // The upper limit depends on the number just read, so the last drive of the run stays below
    // maxPhysicalDrives: with 64 drives and number 60, count can be at most 4.
    std::uint16_t count = entry.number<std::uint16_t>("count", 1, 1, maxPhysicalDrives - drive.number);
    std::string interface = entry.text("interface", "sas");
    if (interface == "sata") drive.deviceType = 1;
    else if (interface == "sas") drive.deviceType = 2;
    else if (interface == "nvme") drive.deviceType = 9;
    else entry.fail("interface", "is \"" + interface + "\", not one of sas, sata, nvme");
    std::string media = entry.text("media", "hdd");
    // The media sets a default rotation rate that the "rotationRate" member below can replace.
    // "unknown" sets neither hardDisk nor solidState, which later keeps bit 0 of identify byte 103
    // clear even for a usable drive.
    if (media == "hdd") {
        drive.hardDisk = true;
        drive.rotationRate = 7200;
    } else if (media == "ssd") {
        drive.rotationRate = 1;
        drive.solidState = true;
    } else if (media != "unknown") {
        entry.fail("media", "is \"" + media + "\", not one of hdd, ssd, unknown");
    }
    drive.rotationRate = entry.number<std::uint32_t>("rotationRate", drive.rotationRate);
    drive.blockSize = entry.number<std::uint16_t>("blockSize", 512, 512);
    std::string smr = entry.text("smr", "none");
    const char* const kSmr[] = {"none", "hostAware", "hostManaged", "deviceManaged"};
    auto found = std::find(std::begin(kSmr), std::end(kSmr), smr);
    if (found == std::end(kSmr))
        entry.fail("smr", "is \"" + smr + "\", not one of none, hostAware, hostManaged, deviceManaged");
    // The position in kSmr is the stored code, 0 to 3, and encodeIdentifyPhysicalDrive uses it as
    // an index into kSmrBits. The two arrays must keep the same order.
    drive.smr = static_cast<std::uint8_t>(found - std::begin(kSmr));
    drive.luns = entry.number<std::uint8_t>("luns", 1, 1, 255);
    drive.blocks = entry.number<std::uint64_t>("blocks", drive.blocks, 1);
    drive.reservedBlocks = entry.number<std::uint32_t>("reservedBlocks", 0);
    drive.reservedAreaLba = entry.number<std::uint64_t>("reservedAreaLba", 0);
    drive.reservedAreaBlocks = entry.number<std::uint32_t>("reservedAreaBlocks", 0);
    drive.usable = !entry.flag("failed", false);
    drive.failureReason = entry.number<std::uint8_t>("failureReason", 0);
    drive.erasing = entry.flag("erasing", false);
    drive.offeredToRaid = entry.flag("offeredToRaid", true);
    drive.blockExponent = entry.number<std::uint8_t>("blockExponent", 0);
    std::string sed = entry.text("managedSed", "none");
    // Bit 0 is set for every managed kind; bit 13 adds opal (2001h) and bit 14 enterprise (4001h).
    if (sed == "opal") drive.managedSedFlags = 1u | 1u << 13;
    else if (sed == "enterprise") drive.managedSedFlags = 1u | 1u << 14;
    else if (sed == "other") drive.managedSedFlags = 1u;
    else if (sed != "none") entry.fail("managedSed", "is \"" + sed + "\", not one of none, opal, enterprise, other");
    readPhysicalDriveIdentity(entry, drive.identity);
    entry.finish();
    // Each pass stores a copy and then moves the number on. Everything else is shared by the run,
    // so a serial number given in the entry is repeated, while one left empty is derived from each
    // drive's own number.
    for (std::uint16_t i = 0; i < count; ++i) {
        configuration.physicalDrives.push_back(drive);
        ++drive.number;
    }
}

}  // namespace

// Builds one logical drive from its entry; number, blocks and blockSize come from the caller. The
// order matters: the level, data drives and parity groups must be set before dataDriveCount is
// asked for the default of blocksPerDrive.
RaidLogicalDrive readRaidLogicalDrive(ScenarioObject& entry, std::uint16_t number, std::uint64_t blocks,
                                      std::uint32_t blockSize, const ControllerIdentity& limits) {
    if (number >= limits.maxLogicalDrives) entry.fail("number", "is not below the controller's maxLogicalDrives");
    RaidLogicalDrive drive;
    drive.number = number;
    drive.blocks = blocks;
    drive.blockSize = blockSize;
    std::string raid = entry.text("raid", "0");
    const RaidLevel* level = nullptr;
    for (const RaidLevel& known : kRaidLevels)
        if (raid == known.name) level = &known;
    // The code below dereferences level, so it relies on fail not returning.
    if (level == nullptr)
        entry.fail("raid", "is \"" + raid + "\", not one of 0, 1, 10, 1adm, 10adm, 4, 5, 50, 51, 6, 60");
    drive.faultTolerance = level->faultTolerance;
    drive.groupMapping = level->groupMapping;
    drive.dataDrives = driveList(entry, "dataDrives", limits.maxPhysicalDrives);
    // Field 10 counts the drives that carry data and the data-drive maps name
    // them: a configured logical drive holds its data somewhere.
    if (drive.dataDrives.empty()) entry.fail("dataDrives", "names no drive: a logical drive keeps its data on at least one");
    drive.spareDrives = driveList(entry, "spareDrives", limits.maxPhysicalDrives);
    drive.failedDrives = driveList(entry, "failedDrives", limits.maxPhysicalDrives);
    drive.activeSpareDrives = driveList(entry, "activeSpareDrives", limits.maxPhysicalDrives);
    drive.replacedDrives = driveList(entry, "replacedDrives", limits.maxPhysicalDrives);
    // An empty replacedDrives is accepted with any number of active spares; putReplacedDrives then
    // writes nothing.
    if (!drive.replacedDrives.empty() && drive.replacedDrives.size() != drive.activeSpareDrives.size())
        entry.fail("replacedDrives", "does not name one drive for each of the activeSpareDrives");
    // Two groups are the default for the levels with group mapping 7, "50" and "60"; the others
    // get 0.
    drive.parityGroups = entry.number<std::uint8_t>("parityGroups", level->groupMapping == 7 ? 2 : 0);
    // Drives for fault tolerance: one mirror of a RAID 1, half of a RAID 10,
    // the parity drives otherwise.
    std::uint16_t n = static_cast<std::uint16_t>(drive.dataDrives.size());
    // Compared by name because the codes cannot separate "1" from "10". With 6 drives, "10" gives
    // 3 and "10adm" gives 12 / 3 = 4, leaving the 2 data drives that dataDriveCount finds.
    std::string name = level->name;
    std::uint16_t faultDrives = name == "0" ? 0 : name == "10" ? n / 2 : name == "10adm" ? (2 * n) / 3
                               : (name == "6" || name == "60" || name == "1adm") ? 2 : 1;
    drive.drivesForFaultTolerance = entry.number<std::uint16_t>("drivesForFaultTolerance", faultDrives);
    drive.status = entry.number<std::uint8_t>("status", 0);
    drive.erasing = entry.flag("erasing", false);
    std::string spares = entry.text("spareRebuild", "dedicated");
    if (spares != "dedicated" && spares != "roaming")
        entry.fail("spareRebuild", "is neither \"dedicated\" nor \"roaming\"");
    drive.roamingSpares = spares == "roaming";
    drive.ioBypass = entry.flag("ioBypass", false);
    // The usable blocks spread over the drives that carry data.
    std::uint16_t carriers = dataDriveCount(drive);
    // Rounds up so that the drives together hold at least all the blocks: 1000 blocks over 3
    // carriers give (1000 + 2) / 3 = 334.
    drive.blocksPerDrive = entry.number<std::uint64_t>("blocksPerDrive", (blocks + carriers - 1) / carriers);
    drive.dataOffset = entry.number<std::uint64_t>("dataOffset", 0);
    drive.stripeSize = entry.number<std::uint16_t>("stripeSize", 512, 1);
    drive.layoutCode = entry.number<std::uint8_t>("layoutCode", 0);
    // FFFFh stands for no rebuilding drive; the status reply passes it on in its 16-bit field and
    // as FFh in its byte.
    drive.rebuildingDrive = entry.number<std::uint16_t>("rebuildingDrive", 0xFFFF);
    drive.rebuildDrives = driveList(entry, "rebuildDrives", limits.maxPhysicalDrives);
    drive.blocksLeft = entry.number<std::uint64_t>("blocksLeft", 0);
    drive.blocksPerStatusRead = entry.number<std::uint64_t>("blocksPerStatusRead", 0);
    return drive;
}

// Reads the controller-wide settings and the physical drives. It does not fill logicalDrives;
// readRaidLogicalDrive makes those one at a time.
RaidConfiguration readRaidConfiguration(ScenarioObject& entry, const ControllerIdentity& identity) {
    RaidConfiguration configuration;
    if (auto raid = entry.optionalObject("raidSupport")) {
        configuration.parityRaid = raid->flag("parity", true);
        configuration.raid5 = raid->flag("raid5", true);
        configuration.raidAdm = raid->flag("adm", false);
        configuration.featurePages = raid->flag("featurePages", false);
        raid->finish();
    }
    std::string mode = entry.text("mode", "raid");
    if (mode != "raid" && mode != "hba" && mode != "mixed")
        entry.fail("mode", "is \"" + mode + "\", not one of \"raid\", \"hba\", \"mixed\"");
    configuration.controllerMode = mode == "hba" ? 1 : mode == "mixed" ? 2 : 0;

    std::set<std::uint16_t> numbers;
    // Checked before any entry is read, because the range for a drive number ends at
    // maxPhysicalDrives - 1, which has no valid value when the maximum is 0.
    if (entry.has("physicalDrives") && identity.maxPhysicalDrives == 0)
        entry.fail("physicalDrives", "needs a maxPhysicalDrives of at least 1");
    for (ScenarioObject& drive : entry.objects("physicalDrives")) {
        // One entry can add several drives, so the check runs over all that were added since
        // before. The set spans all entries: number 4 with count 3 followed by an entry for drive
        // 6 fails on the second entry.
        std::size_t before = configuration.physicalDrives.size();
        readPhysicalDrives(drive, identity.maxPhysicalDrives, configuration);
        for (std::size_t i = before; i < configuration.physicalDrives.size(); ++i)
            if (!numbers.insert(configuration.physicalDrives[i].number).second)
                drive.fail("number", "repeats drive " + std::to_string(configuration.physicalDrives[i].number));
    }
    return configuration;
}

// A linear search that returns nullptr when no drive has the number. The pointer leads into the
// vector, so adding to or removing from logicalDrives can invalidate it.
const RaidLogicalDrive* RaidConfiguration::findLogicalDrive(std::uint16_t number) const {
    for (const RaidLogicalDrive& drive : logicalDrives)
        if (drive.number == number) return &drive;
    return nullptr;
}

const RaidPhysicalDrive* RaidConfiguration::findPhysicalDrive(std::uint16_t number) const {
    for (const RaidPhysicalDrive& drive : physicalDrives)
        if (drive.number == number) return &drive;
    return nullptr;
}

RaidPhysicalDrive* RaidConfiguration::findPhysicalDrive(std::uint16_t number) {
    // Reuses the const search. Casting the const away is valid because this overload is only
    // called on a configuration that is itself not const.
    return const_cast<RaidPhysicalDrive*>(std::as_const(*this).findPhysicalDrive(number));
}

// Lists the configured drives as physical LUNs, unless physicalGiven says the list was supplied
// separately. Entries are appended to what luns already holds, and a drive not offered to RAID is
// marked with 01h in the third field.
void addConfiguredPhysicalLuns(const RaidConfiguration& configuration, bool physicalGiven, CissLunLists& luns) {
    if (physicalGiven) return;
    for (const RaidPhysicalDrive& drive : configuration.physicalDrives)
        luns.physical.push_back(
            {cissDriveLun(drive.number), drive.deviceType, static_cast<std::uint8_t>(drive.offeredToRaid ? 0 : 0x01)});
}

// Adds the RAID fields to an identify-controller reply the caller has built, which must reach at
// least byte 292. Flag bits are ORed in to keep those already set. Past 128 drives the reply also
// grows by three maps, whose offsets count from its size at that moment, so nothing may later be
// inserted ahead of them.
void putRaidIdentity(std::vector<std::uint8_t>& reply, const RaidConfiguration& configuration,
                     std::uint16_t maxPhysicalDrives) {
    if (configuration.raidAdm) reply[123] |= 0x02;
    // Flags: bit 0 no parity RAID.
    if (!configuration.parityRaid) reply[184] |= 0x01;
    if (configuration.featurePages) reply[271] |= 0x80;  // dword 268, bit 31
    reply[292] = configuration.controllerMode;
    // Drives held back from RAID are left out of this map, though addConfiguredPhysicalLuns still
    // lists them.
    std::vector<std::uint16_t> present;
    for (const RaidPhysicalDrive& drive : configuration.physicalDrives)
        if (drive.offeredToRaid) present.push_back(drive.number);
    putDriveMap(reply, kPresentDrives, present, maxPhysicalDrives);
    // The other two maps are empty; past 128 drives their extended forms
    // still get their place, so their offset fields never point at the
    // reply's header.
    putDriveMap(reply, kFurtherDrives, {}, maxPhysicalDrives);
    putDriveMap(reply, kSecondDrives, {}, maxPhysicalDrives);
}

std::vector<std::uint8_t> encodeFeaturePages(const RaidConfiguration& configuration) {
    std::vector<std::uint8_t> reply(kFeaturePagesLength, 0);
    // One page: 2, subpage 1, eight bytes of RAID features.
    constexpr std::size_t page = 4;
    reply[page] = 2;
    reply[page + 1] = 1;
    putLe(reply, page + 2, 8, 2);
    // Bit 10 is ADM and bit 3 is RAID 5, so with both the field is 408h, stored as 08h, 04h.
    std::uint32_t features = (configuration.raidAdm ? 1u << 10 : 0u) | (configuration.raid5 ? 1u << 3 : 0u);
    putLe(reply, page + 8, features, 4);
    // The total length counts the 4-byte reply header, the 4-byte page header and 8 bytes of
    // features: 16.
    putLe(reply, 2, page + 4 + 8, 2);
    return reply;
}

// An unknown number gives a reply of 1024 zero bytes rather than an error, and without extended
// maps.
std::vector<std::uint8_t> encodeLogicalDriveConfig(const RaidConfiguration& configuration,
                                                   std::uint16_t maxPhysicalDrives, std::uint16_t number) {
    std::vector<std::uint8_t> reply(kLogicalDriveConfigLength, 0);
    const RaidLogicalDrive* drive = configuration.findLogicalDrive(number);
    if (drive != nullptr) {
        std::uint16_t dataDrives = dataDriveCount(*drive);
        std::uint64_t usable = drive->blocks;
        reply[6] = drive->groupMapping;
        putLe(reply, 10, dataDrives, 2);
        reply[12] = drive->faultTolerance;
        putLe(reply, 14, drive->drivesForFaultTolerance, 2);
        putLe(reply, 16, usable, 8);
        putLe(reply, 24, drive->blockSize, 2);
        reply[26] = static_cast<std::uint8_t>((drive->roamingSpares ? 0x01 : 0) | (drive->ioBypass ? 0x08 : 0));
        reply[29] = drive->parityGroups;
        putLe(reply, 50, drive->stripeSize, 2);
        // The 32-bit fields stop at FFFFFFFFh instead of wrapping. The full values are in the
        // 64-bit fields: dataOffset at 234, usable blocks at 16 and blocksPerDrive at 242.
        putLe(reply, 66, std::min<std::uint64_t>(drive->dataOffset, 0xFFFFFFFFu), 4);
        putLe(reply, 74, std::min<std::uint64_t>(usable, 0xFFFFFFFFu), 4);
        putLe(reply, 78, std::min<std::uint64_t>(drive->blocksPerDrive, 0xFFFFFFFFu), 4);
        reply[82] = drive->layoutCode;
        // Byte 88: n, a strip of 2^(n+9) bytes.
        std::uint64_t stripBytes = std::uint64_t{drive->stripeSize} * drive->blockSize;
        // Finds the largest n whose strip size does not exceed the real one. 512 blocks of 512
        // bytes are 2^18 bytes, so n ends at 9; anything below 1024 bytes gives 0. The limit of 54
        // keeps the shift at 63 or less.
        std::uint8_t exponent = 0;
        while (exponent < 54 && (std::uint64_t{1} << (exponent + 10)) <= stripBytes) ++exponent;
        reply[88] = exponent;
        putLe(reply, 234, drive->dataOffset, 8);
        putLe(reply, 242, drive->blocksPerDrive, 8);
        // Data drives come first, so with 256 physical drives their extended map is at 1024 and
        // the spare map at 1056.
        putDriveMap(reply, kConfigDataDrives, drive->dataDrives, maxPhysicalDrives);
        putDriveMap(reply, kConfigSpareDrives, drive->spareDrives, maxPhysicalDrives);
    }
    return reply;
}

std::vector<std::uint8_t> encodeLogicalDriveStatus(const RaidConfiguration& configuration,
                                                   std::uint16_t maxPhysicalDrives, std::uint16_t number) {
    std::vector<std::uint8_t> reply(kLogicalDriveStatusLength, 0);
    const RaidLogicalDrive* drive = configuration.findLogicalDrive(number);
    if (drive != nullptr) {
        reply[0] = drive->status;
        if (drive->erasing) reply[538] |= 0x80;
        // Appended parts follow call order. With 256 drives the failed map is at 3584, the active
        // spares at 3616 and the replaced-drive words at 3648; the rebuild map then comes at 4160,
        // or at 3648 when no replaced drives are given.
        putDriveMap(reply, kStatusFailedDrives, drive->failedDrives, maxPhysicalDrives);
        putDriveMap(reply, kStatusActiveSpares, drive->activeSpareDrives, maxPhysicalDrives);
        putReplacedDrives(reply, *drive, maxPhysicalDrives);
        putLe(reply, 421, std::min<std::uint64_t>(drive->blocksLeft, 0xFFFFFFFFu), 4);
        // The 64-bit field is used only when the count does not fit in 32 bits: 1000 blocks left
        // give 1000 at 421 and 0 here, while 5000000000 gives FFFFFFFFh at 421 and the full count
        // here.
        putLe(reply, 988, drive->blocksLeft > 0xFFFFFFFFu ? drive->blocksLeft : 0, 8);
        // The byte can name drives 0 to 254; drive 300 reads FFh here and 300 in the word at 1002.
        reply[987] = drive->rebuildingDrive < 0xFF ? static_cast<std::uint8_t>(drive->rebuildingDrive) : 0xFF;
        putLe(reply, 1002, drive->rebuildingDrive, 2);
        putDriveMap(reply, kStatusRebuildDrives, drive->rebuildDrives, maxPhysicalDrives);
    } else {
        reply[0] = 2;  // not configured
    }
    return reply;
}

std::vector<std::uint8_t> encodeIdentifyPhysicalDrive(const RaidPhysicalDrive& drive) {
    std::vector<std::uint8_t> reply(kIdentifyPhysicalDriveLength, 0);
    putLe(reply, 2, drive.blockSize, 2);
    // Capped at FFFFFFFFh for larger drives; the full block count is at 122.
    putLe(reply, 4, std::min<std::uint64_t>(drive.blocks, 0xFFFFFFFFu), 4);
    putLe(reply, 8, drive.reservedBlocks, 4);
    putLe(reply, 130, drive.reservedAreaLba, 8);
    putLe(reply, 138, drive.reservedAreaBlocks, 4);
    putLe(reply, 122, drive.blocks, 8);
    reply[102] = drive.failureReason;
    // Bit 0: a drive of known media that is usable.
    if ((drive.hardDisk || drive.solidState) && drive.usable) reply[103] |= 0x01;
    if (drive.erasing) reply[1222] |= 0x10;
    reply[1795] = drive.blockExponent;
    putLe(reply, 2554, drive.managedSedFlags, 4);
    putLe(reply, 116, drive.rotationRate, 4);
    reply[120] = drive.deviceType;
    if (drive.solidState) reply[1222] |= 0x20;
    static constexpr std::uint32_t kSmrBits[] = {0, 1u << 11, 1u << 12, 1u << 13};
    // Overwrites all four bytes at 1932, as the write at 2554 does there. Both must come before
    // putPhysicalDriveIdentity, which has bits of its own for these fields. The mask keeps the
    // index within the four entries.
    putLe(reply, 1932, kSmrBits[drive.smr & 3], 4);
    reply[1763] = drive.luns;  // logical units
    // Runs last, on a reply already at its full 3072 bytes, so that its additions to shared fields
    // are not overwritten. The drive number is passed for the identifiers derived from it when the
    // scenario gives none.
    putPhysicalDriveIdentity(reply, drive.identity, drive.number);
    return reply;
}

}  // namespace sim::storage
