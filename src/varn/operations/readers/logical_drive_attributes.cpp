/*
 * Publishes the attributes of one logical drive from its configuration, status and surface
 * replies, with further commands sent to the drive where those replies are not enough. The
 * functions work together through attributes on the drive: stripe figures start from the stripe
 * size the configuration step stored, rebuild and expansion progress from the geometry step's
 * block counts, and the surface step looks at the RAID level and status. Calling them out of that
 * order makes them work on absent or old values. Attributes that apply only in some states are
 * removed before they are decided anew, because publishing an empty value leaves the old one in
 * place.
 */
#include "varn/operations/readers/logical_drive_attributes.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "varn/commands/bmic_command_classes.h"
#include "varn/commands/controller_info_commands.h"
#include "varn/commands/logical_drive_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/commands/vpd_page_83.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device_finder.h"
#include "varn/operations/readers/read_logical_drive_info.h"
#include "varn/schema/array.h"
#include "varn/schema/drive_map.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_array_maps.h"
#include "varn/transport/capability_mask.h"

namespace Operations {

namespace {

using Schema::replyByte;
using Schema::replyDword;
using Schema::replyQword;
using Schema::replyWord;

// The result is built from the command's own data pointer and length, so keep the command alive
// for as long as the reply is in use.
template <class Command>
Schema::ReplyBytes replyOf(const Command& command) {
    return Schema::ReplyBytes(command.data(), command.dataLength());
}

// With false as the last argument an empty value is skipped and an earlier one stays. Code that
// wants an attribute gone has to remove it itself.
void publishOn(Core::Device& device, const char* name, const Core::AttributeValue& value) {
    publishAttribute(&device, Core::Attribute(name, value), false);
}

// "<prefix>_TRUE" or "<prefix>_FALSE" for a yes/no attribute named
// ATTR_NAME_<stem>.
void publishYesNo(Core::Device& device, const std::string& stem, bool yes) {
    // The stem appears in both the name and the value, so ALIGNED gives ATTR_NAME_ALIGNED with
    // ATTR_VALUE_ALIGNED_TRUE or its _FALSE twin.
    const std::string name = "ATTR_NAME_" + stem;
    publishAttribute(&device, Core::Attribute(name, "ATTR_VALUE_" + stem + (yes ? "_TRUE" : "_FALSE")), false);
}

// A null device counts as not having the value, which lets callers pass the result of an owner
// search without testing it first.
bool says(const Common::shared_ptr<Core::Device>& device, const char* name, const char* value) {
    return device && device->hasAttributeValue(name, value);
}

// The remainder by 100 bounds the output to two digits, so the small buffer cannot overflow: 7
// becomes 07.
std::string twoDigits(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u", value % 100);
    return text;
}

// Configuration reply fields.
constexpr std::size_t kSignature = 0, kGroupMapping = 6, kDriveCount = 10, kFaultTolerance = 12,
                      kDrivesForFaultTolerance = 14, kUsable64 = 16, kBlockSize = 24, kDriveFlags = 26,
                      kParityGroups = 29, kCylinders = 30, kHeads = 32, kSectors = 44, kStripeSize = 50,
                      kLockUp = 57, kSignatureOther = 58, kParityDistribution = 71, kParityShift = 72,
                      kVolumeFlags = 73, kUsable = 74, kBigFlags = 87, kBackupStamp = 89, kDriveMix = 131,
                      kValidLength = 264, kCachingRole = 268, kPartner = 271, kCacheAlgorithm = 273,
                      kWritePolicy = 274, kCacheLine = 275;

// The same codes serve the policy in effect and the policy asked for; the flag only chooses the
// attribute family of the returned value.
const char* writePolicy(std::uint8_t code, bool requested) {
    switch (code) {
    case 1: return requested ? "ATTR_VALUE_CACHE_WRITE_POLICY_REQUESTED_READONLY" : "ATTR_VALUE_CACHE_WRITE_POLICY_READONLY";
    case 2: return requested ? "ATTR_VALUE_CACHE_WRITE_POLICY_REQUESTED_WRITETHROUGH" : "ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGH";
    case 3: return requested ? "ATTR_VALUE_CACHE_WRITE_POLICY_REQUESTED_WRITEBACK" : "ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACK";
    default: return requested ? "ATTR_VALUE_CACHE_WRITE_POLICY_REQUESTED_UNKNOWN" : "ATTR_VALUE_CACHE_WRITE_POLICY_UNKNOWN";
    }
}

// Codes are matched as whole numbers and not as a set of flags, so 48, which is 16 and 32
// together, yields the unknown state.
const char* luCacheState(std::uint8_t code) {
    switch (code) {
    case 1: return "ATTR_VALUE_LU_CACHE_STATE_GOOD";
    case 2: return "ATTR_VALUE_LU_CACHE_STATE_LIMITED";
    case 3: return "ATTR_VALUE_LU_CACHE_STATE_DDR_UNSAFE";
    case 4: return "ATTR_VALUE_LU_CACHE_STATE_CACHE_LUN_OFFLINE";
    case 8: return "ATTR_VALUE_LU_CACHE_STATE_PRIMARY_LUN_OFFLINE";
    case 16: return "ATTR_VALUE_LU_CACHE_STATE_DESTROYED";
    case 32: return "ATTR_VALUE_LU_CACHE_STATE_FLUSHING";
    case 64: return "ATTR_VALUE_LU_CACHE_STATE_CONFIGURING";
    case 128: return "ATTR_VALUE_LU_CACHE_STATE_PAIR_FAIL_AT_POWERUP";
    default: return "ATTR_VALUE_LU_CACHE_STATE_UNKNOWN";
    }
}

// Marks the drives of one rebuild: drive n REBUILDING, every other drive of
// the rebuild that is OK REBUILD_WAIT.
void publishRebuildingDrives(const Common::shared_ptr<Core::Device>& controller, std::uint16_t n,
                             const Schema::DriveMap& replaced) {
    if (!controller) return;
    // Searches the controller's subtree by type and number. The number is compared as decimal
    // text, and the result is null when no such drive is found, which is why both uses below test
    // it.
    auto findDrive = [&](std::uint64_t number) {
        Core::DeviceFinder finder(controller);
        finder.addAttribute("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
        finder.addAttribute("ATTR_NAME_DEVICE_NUMBER", Common::toString<std::uint64_t>(number));
        return finder.find(Core::DeviceFinder::Subtree);
    };
    if (auto drive = findDrive(n)) publishOn(*drive, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_REBUILDING");
    // Visits the set bits of the replaced-drive map in turn; a negative index marks the end.
    for (std::int64_t i = replaced.firstSet(); i >= 0; i = replaced.nextSet(i)) {
        if (static_cast<std::uint64_t>(i) == n) continue;
        auto drive = findDrive(static_cast<std::uint64_t>(i));
        // Only a drive that is still OK is set to waiting, so repeated calls do not undo each
        // other. With drives 3 and 5 both rebuilding, the first call sets 3 to rebuilding and 5 to
        // waiting, and the second sets 5 to rebuilding and leaves 3 alone.
        if (drive && drive->hasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK"))
            publishOn(*drive, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_REBUILD_WAIT");
    }
}

}  // namespace

// A total of 1000 with 250 left gives 75. A total of 0 returns empty text, which publishOn then
// skips. The subtraction is unsigned, so left must not be greater than total.
std::string percentDone(std::uint64_t total, std::uint64_t left) {
    if (total == 0) return {};
    return Common::toString<double>(static_cast<double>(total - left) * 100.0 / static_cast<double>(total));
}

// Makes printable text of a fixed-width name by walking backwards, so that padding at the end can
// be told from gaps inside. The bytes 41 00 42 00 give "A B": the last zero ends the text, while
// the inner one becomes a space. A null field or zero width gives empty text.
std::string cleanLogicalDriveName(const std::uint8_t* field, std::size_t width) {
    if (field == nullptr || width == 0) return {};
    std::string text(width, '\0');
    // Padding is recognised only when the very last byte is zero. From there back to the last
    // printable character each byte becomes a terminator, even a non-zero control byte.
    bool trailing = field[width - 1] == 0;
    for (std::size_t k = width; k-- > 0;) {
        const std::uint8_t c = field[k];
        if (c >= 0x20 && c <= 0x7E) {
            text[k] = static_cast<char>(c);
            trailing = false;
        } else {
            text[k] = trailing ? '\0' : ' ';
        }
    }
    // When no terminator was written, find returns npos and substr keeps the full width.
    return text.substr(0, text.find('\0'));
}

void publishConfigurationAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes config) {
    publishOn(drive, "ATTR_NAME_SIGNATURE", Common::toString<std::uint32_t>(replyDword(config, kSignature)));
    publishOn(drive, "ATTR_NAME_SIGNATURE_OTHER", Common::toString<std::uint32_t>(replyDword(config, kSignatureOther)));
    publishYesNo(drive, "IS_VOLUME_HIDDEN", (replyByte(config, kVolumeFlags) & 0x02) != 0);
    const std::uint8_t mix = replyByte(config, kDriveMix);
    publishYesNo(drive, "DRIVE_MIX", mix == 1);
    publishOn(drive, "ATTR_NAME_DRIVE_MIX_FLAG", Core::AttributeValue(mix));
    // The level depends on three fields together: the fault tolerance code, the group mapping and
    // the number of drives given to fault tolerance. The resulting text also steers the parity
    // attributes further down.
    const std::string raid = Schema::LogicalDrive::RAIDLevelValue(
        replyByte(config, kFaultTolerance), replyByte(config, kGroupMapping), replyWord(config, kDrivesForFaultTolerance));
    publishOn(drive, "ATTR_NAME_RAID", raid);

    // The group count belongs to mapping 7 only, so a count from an earlier configuration is
    // cleared before the test.
    drive.removeAttribute("ATTR_NAME_PARITY_GROUP_COUNT");
    if (replyByte(config, kGroupMapping) == 7)
        publishOn(drive, "ATTR_NAME_PARITY_GROUP_COUNT", Core::AttributeValue(replyByte(config, kParityGroups)));

    const std::uint16_t blockSize = replyWord(config, kBlockSize);
    const std::uint16_t stripe = replyWord(config, kStripeSize);
    publishOn(drive, "ATTR_NAME_STRIPE_SIZE", Core::AttributeValue(std::uint32_t{stripe}));
    // The stripe is counted in blocks: 512 blocks of 512 bytes are 262144 bytes, and the shift by
    // 10 makes that 256 KB. The largest product of two 16-bit values still fits 32 bits.
    publishOn(drive, "ATTR_NAME_STRIPE_SIZE_KB",
              Core::AttributeValue(static_cast<std::uint32_t>((std::uint32_t{blockSize} * stripe) >> 10)));
    std::uint64_t dataOffset = 0, blocksPerDrive = 0;
    drive.ReadBlockCounts(config, dataOffset, blocksPerDrive);
    publishOn(drive, "ATTR_NAME_DATA_OFFSET", Common::toString<std::uint64_t>(dataOffset));
    publishOn(drive, "ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE",
              Common::toString<std::uint32_t>(replyWord(config, kDrivesForFaultTolerance)));

    // The parity layout is published just for levels other than 0, 1, 10 and 1E. Clearing both
    // attributes first keeps a drive that changed to one of these levels from showing its former
    // layout.
    drive.removeAttribute("ATTR_NAME_PARITY_SHIFT");
    drive.removeAttribute("ATTR_NAME_PARITY_DISTRIBUTION");
    if (raid != "ATTR_VALUE_RAID_0" && raid != "ATTR_VALUE_RAID_1" && raid != "ATTR_VALUE_RAID_10" &&
        raid != "ATTR_VALUE_RAID_1E") {
        const std::uint8_t shift = replyByte(config, kParityShift);
        publishOn(drive, "ATTR_NAME_PARITY_SHIFT",
                  shift == 0      ? "ATTR_VALUE_PARITY_SHIFT_EVERY_STRIPE"
                  : shift == 4    ? "ATTR_VALUE_PARITY_SHIFT_EVERY_16_STRIPES"
                  : shift == 0x40 ? "ATTR_VALUE_PARITY_SHIFT_NEVER"
                                  : "ATTR_VALUE_PARITY_SHIFT_UNKNOWN");
        static const char* const kDistribution[4] = {
            "ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_ASYMMETRIC", "ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_ASYMMETRIC",
            "ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_SYMMETRIC", "ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_SYMMETRIC"};
        // The mask keeps the index within the four names, whatever the upper bits of the byte
        // hold.
        publishOn(drive, "ATTR_NAME_PARITY_DISTRIBUTION", kDistribution[replyByte(config, kParityDistribution) & 3]);
    }

    publishOn(drive, "ATTR_NAME_BOOT_SUPPORT",
              (replyByte(config, kVolumeFlags) & 0x01) != 0 ? "ATTR_VALUE_BOOT_SUPPORT_ENABLED"
                                                            : "ATTR_VALUE_BOOT_SUPPORT_DISABLED");
    if ((replyByte(config, kLockUp) & 0x01) != 0) drive.AddState("ATTR_VALUE_STATE_POTENTIAL_STRIPE_SIZE_LOCK_UP");

    // Cleared first so that the hasAttribute test below tells whether this run found an
    // identifier, not whether some earlier run did.
    drive.removeAttribute("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER");
    SenseLogicalDriveCommand<IdentifyLogicalDriveTrait> identify(Schema::LogicalDrive::GetDriveNumber(&drive));
    if (identify.execute(drive)) {
        Schema::ReplyBytes reply = replyOf(identify);
        // The name occupies bytes 30 to 93 and the identifier bytes 102 to 117. Each is checked by
        // itself, so a reply cut short between them still gives the name.
        if (Schema::replyHolds(reply, 30, 64))
            publishOn(drive, "ATTR_NAME_LOGICAL_DRIVE_NAME", cleanLogicalDriveName(reply.data() + 30, 64));
        if (Schema::replyHolds(reply, 102, 16)) {
            const std::string id = Common::toHexString(reply.data() + 102, 16, "");
            // Sixteen bytes make 32 hex digits, and all zeros means that the drive reports no
            // identifier. It is then left unset, so that the inquiry below gets its turn.
            if (id != std::string(32, '0')) publishOn(drive, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", id);
        }
    }
    // The second source is asked only when the identify command failed, was too short or returned
    // zeros. The structure starts zeroed, and an all-zero answer is again treated as no
    // identifier.
    if (!drive.hasAttribute("ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER")) {
        VolumeIdentifier volume{};
        VolumeIdentification inquiry(&volume);
        if (inquiry.execute(drive)) {
            const std::string id = Common::toHexString(volume.naa, 16, "");
            if (id != std::string(32, '0')) publishOn(drive, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", id);
        }
    }

    // The stamp packs a date and time into 32 bits: year in the top 12, then 4 for the month, 5
    // for the day, 5 for the hour and 6 for the minute. For example 0x7E837A9E unpacks to
    // 2024-03-15 10:30. Zero means that there is no stamp.
    const std::uint32_t stamp = replyDword(config, kBackupStamp);
    if (stamp != 0) {
        publishOn(drive, "ATTR_NAME_BACKUP_TIMESTAMP",
                  Common::toString<std::uint32_t>(stamp >> 20) + "-" + twoDigits((stamp >> 16) & 0xF) + "-" +
                      twoDigits((stamp >> 11) & 0x1F) + " " + twoDigits((stamp >> 6) & 0x1F) + ":" +
                      twoDigits(stamp & 0x3F));
    }
    publishOn(drive, "ATTR_NAME_SPARE_REBUILD_MODE",
              (replyByte(config, kDriveFlags) & 0x01) != 0 ? "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING"
                                                           : "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED");

    drive.removeAttribute("ATTR_NAME_ENCRYPTION_RUVALO_MIXING_WARNING");
    Common::shared_ptr<Core::Device> array = findOwningArray(drive.GetParent());
    Common::shared_ptr<Core::Device> controller = findOwningArrayController(drive.GetParent());
    // The warning needs all three conditions: an accelerated array, encryption on for this drive
    // and a controller that says it cannot mix the two. The encryption attribute is the one
    // publishStatusAttributes stores, so this test sees what was last published there.
    if (says(array, "ATTR_NAME_ACCELERATION_MODE", "ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH") &&
        drive.hasAttributeValue("ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON") &&
        says(controller, "ATTR_NAME_ENCRYPTION_RUVALO_MIXING_SUPPORTED",
             "ATTR_VALUE_ENCRYPTION_RUVALO_MIXING_SUPPORTED_FALSE"))
        publishOn(drive, "ATTR_NAME_ENCRYPTION_RUVALO_MIXING_WARNING",
                  "ATTR_VALUE_ENCRYPTION_RUVALO_MIXING_WARNING_TRUE");
}

void publishGeometryAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes config) {
    publishOn(drive, "ATTR_NAME_HEADS", Common::toString<std::uint32_t>(replyByte(config, kHeads)));
    publishOn(drive, "ATTR_NAME_SECTORS", Common::toString<std::uint32_t>(replyByte(config, kSectors)));
    publishOn(drive, "ATTR_NAME_CYLINDERS", Common::toString<std::uint32_t>(replyWord(config, kCylinders)));
    std::uint64_t dataOffset = 0, blocksPerDrive = 0;
    drive.ReadBlockCounts(config, dataOffset, blocksPerDrive);
    // One factor is widened to 64 bits before the multiplication, since the block total of a large
    // array does not fit 32 bits.
    publishOn(drive, "ATTR_NAME_TOTAL_BLOCKS",
              Common::toString<std::uint64_t>(std::uint64_t{replyWord(config, kDriveCount)} * blocksPerDrive));
    publishOn(drive, "ATTR_NAME_BLOCKS_PER_DRIVE", Common::toString<std::uint64_t>(blocksPerDrive));
    const std::uint16_t blockSize = replyWord(config, kBlockSize);
    publishOn(drive, "ATTR_NAME_BLOCK_SIZE", Common::toString<std::uint32_t>(blockSize));
    // A 32-bit field of all ones marks a size too large for it, and the real count is then in the
    // 64-bit field. Smaller drives keep using the 32-bit one.
    std::uint64_t usable = replyDword(config, kUsable);
    if (usable == 0xFFFFFFFFu) usable = replyQword(config, kUsable64);
    publishOn(drive, "ATTR_NAME_USEABLE_BLOCKS", Core::AttributeValue(usable));
    // With 2097152 usable blocks of 512 bytes this gives 1048576 KB.
    publishOn(drive, "ATTR_NAME_VOLUME_SIZE_KB", Core::AttributeValue(static_cast<std::uint64_t>((usable * blockSize) >> 10)));
    if ((replyByte(config, kBigFlags) & 0x01) != 0)
        publishOn(drive, "ATTR_NAME_IS_BIG_LOGICAL_DRIVE", "ATTR_VALUE_IS_BIG_LOGICAL_DRIVE_TRUE");

    Common::shared_ptr<Core::Device> array = findOwningArray(drive.GetParent());
    // Without an owning array both figures are 0, and an alignment of 0 counts as aligned below.
    const std::uint64_t alignment =
        array ? static_cast<std::uint64_t>(Common::toInt64(array->getAttributeString("ATTR_NAME_ALIGNMENT_SIZE"))) : 0;
    const std::uint64_t physicalBlock =
        array ? static_cast<std::uint64_t>(Common::toInt64(array->getAttributeString("ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE")))
              : 0;
    // The zero test also protects the remainder from a division by zero. With 512-byte blocks and
    // a data offset of 8, the data starts at byte 4096: aligned for an alignment size of 4096, not
    // aligned for 262144.
    publishYesNo(drive, "ALIGNED", alignment == 0 || (physicalBlock * dataOffset) % alignment == 0);
}

void publishCacheAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes config) {
    Common::shared_ptr<Core::Device> controller = findOwningArrayController(drive.GetParent());
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(&drive);
    const bool permanentlyDisabled =
        says(controller, "ATTR_NAME_CACHE_STATUS", "ATTR_VALUE_CACHE_STATUS_PERMANENTLY_DISABLED");

    // Starts as disabled, so a failed status command, a permanently disabled cache or a non-zero
    // byte 8 all end in the disabled value.
    bool accelerator = false;
    SenseControllerCacheConfigStatus status;
    if (status.execute(drive) && !permanentlyDisabled && replyByte(replyOf(status), 8) == 0) {
        Schema::CacheStatusLogicalDriveMap off(replyOf(status));
        // The map lists the drives for which the cache is off. A drive number beyond its end is
        // therefore not listed and counts as enabled.
        accelerator = number >= off.entryCount() || !off.test(number);
    }
    publishOn(drive, "ATTR_NAME_ARRAY_ACCELERATOR",
              accelerator ? "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED" : "ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED");

    const bool supported = says(controller, "ATTR_NAME_SSD_CACHING_SUPPORTED", "ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE");
    // These attributes depend on the caching role, which may have changed since the last run. They
    // are cleared together because the branches below each write a different part of them.
    for (const char* name : {"ATTR_NAME_CACHING_ASSOCIATION", "ATTR_NAME_PRIMARY_LUN", "ATTR_NAME_CACHE_LUN",
                             "ATTR_NAME_LU_CACHE_STATE", "ATTR_NAME_CACHE_ALGORITHM", "ATTR_NAME_CACHE_WRITE_POLICY",
                             "ATTR_NAME_SSD_CACHING_CACHE_LINE_SIZE_KB", "ATTR_NAME_DIRTY_CACHE_LINES",
                             "ATTR_NAME_STARTING_DIRTY_CACHE_LINES", "ATTR_NAME_CACHE_FLUSH_PROGRESS_PERCENT"})
        drive.removeAttribute(name);
    bool cachedPrimary = false;
    const std::uint8_t role = replyByte(config, kCachingRole);
    const std::uint16_t partner = replyWord(config, kPartner);
    // Publishes both halves of a caching pair from this drive's point of view. For drive 2 with
    // partner 5, a primary gives primary 2 and cache 5, while a cache volume gives primary 5 and
    // cache 2. A primary is also remembered for the accelerator choice at the end.
    auto publishPair = [&](bool cacheVolume) {
        publishOn(drive, "ATTR_NAME_CACHING_ASSOCIATION",
                  cacheVolume ? "ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN" : "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN");
        publishOn(drive, "ATTR_NAME_PRIMARY_LUN", Core::AttributeValue(cacheVolume ? partner : number));
        publishOn(drive, "ATTR_NAME_CACHE_LUN", Core::AttributeValue(cacheVolume ? number : partner));
        if (!cacheVolume) cachedPrimary = true;
    };

    if (supported && role == 0) {
        publishOn(drive, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_NONE");
    } else if (supported) {
        // A destroyed pair is settled inside the statistics step, and done then keeps the pairing
        // code below from running. If the command fails both flags stay false and the pair is
        // published from the configuration alone.
        bool destroyed = false;
        bool done = false;
        SenseControllerCacheConfigStatistics statistics(number);
        if (statistics.execute(drive)) {
            Schema::ReplyBytes stats = replyOf(statistics);
            const std::uint8_t state = replyByte(stats, 3);
            if (state == 16) {
                destroyed = true;
                // Role bit 0 marks the cache volume and bit 1 the primary. The destroyed state is
                // shown on the cache volume, while a primary simply goes back to having no
                // association.
                if ((role & 1) != 0) publishOn(drive, "ATTR_NAME_LU_CACHE_STATE", luCacheState(state));
            } else {
                publishOn(drive, "ATTR_NAME_LU_CACHE_STATE", luCacheState(state));
            }
            const std::uint32_t dirty = replyDword(stats, 4);
            // The cache volume reports its dirty lines even when destroyed; a primary does so only
            // while the pair still exists.
            if ((role & 1) != 0 || (!destroyed && (role & 2) != 0))
                publishOn(drive, "ATTR_NAME_DIRTY_CACHE_LINES", Common::toString<std::uint32_t>(dirty));
            if (!((role & 1) == 0 && destroyed)) {
                const std::uint32_t starting = replyDword(stats, 108);
                // The starting count is the divisor of the progress figure, so a count of 0
                // publishes neither attribute.
                if (starting > 0) {
                    publishOn(drive, "ATTR_NAME_STARTING_DIRTY_CACHE_LINES", Common::toString<std::uint32_t>(starting));
                    publishOn(drive, "ATTR_NAME_CACHE_FLUSH_PROGRESS_PERCENT",
                              Common::toString<double>((static_cast<double>(starting) - static_cast<double>(dirty)) /
                                                       static_cast<double>(starting)));
                }
            }
            if (destroyed) {
                if ((role & 2) != 0)
                    publishOn(drive, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_NONE");
                done = true;
            }
        }
        // Bit 0 decides the direction of the pair, so a role with both bits set is published as a
        // cache volume. A role without either bit publishes no pair.
        if (!done && (role & 3) != 0) {
            publishPair((role & 1) != 0);
            const std::uint8_t algorithm = replyByte(config, kCacheAlgorithm);
            const char* algorithmText = algorithm == 1   ? "ATTR_VALUE_CACHE_ALGORITHM_HASHING"
                                        : algorithm == 2 ? "ATTR_VALUE_CACHE_ALGORITHM_HASHING2"
                                        : algorithm == 3 ? "ATTR_VALUE_CACHE_ALGORITHM_REGIONAL"
                                        : algorithm == 4 ? "ATTR_VALUE_CACHE_ALGORITHM_SIMPLE"
                                                         : "ATTR_VALUE_CACHE_ALGORITHM_UNKNOWN";
            publishOn(drive, "ATTR_NAME_CACHE_WRITE_POLICY", writePolicy(replyByte(config, kWritePolicy), false));
            // For a primary, which has bit 1 set, the settings are requested under the partner's
            // number; a cache volume without that bit asks under its own.
            SenseControllerCacheConfigSettings settings((role & 2) != 0 ? partner : number);
            // The command is sent in either case, but its reply is ignored when the controller's
            // SSD caching version is 1. The requested policy and its status are then not
            // published.
            if (settings.execute(drive) && !(controller && controller->getAttributeString("ATTR_NAME_SSD_CACHING_VERSION") == "1")) {
                Schema::ReplyBytes reply = replyOf(settings);
                const std::uint8_t code = replyByte(reply, 14);
                static const char* const kPolicyStatus[7] = {
                    "ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_OK",
                    "ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_DDR_UNSAFE",
                    "ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_NO_LICENSE",
                    "ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_NO_LICENSE_AND_UNSAFE",
                    "ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_CACHE_LUN_DEGRADED",
                    "ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_DDR_UNSAFE_AND_LUN_DEGRADED",
                    "ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_NO_LICENSE_AND_LUN_DEGRADED"};
                // The bound must match the seven names in the table; a code of 7 or above gives
                // the unknown status instead of reading past the end.
                const char* statusText = code < 7 ? kPolicyStatus[code] : "ATTR_VALUE_CACHE_WRITE_POLICY_STATUS_UNKNOWN";
                publishOn(drive, "ATTR_NAME_CACHE_WRITE_POLICY_STATUS", statusText);
                publishOn(drive, "ATTR_NAME_CACHE_WRITE_POLICY_REQUESTED", writePolicy(replyByte(reply, 13), true));
            }
            publishOn(drive, "ATTR_NAME_CACHE_ALGORITHM", algorithmText);
            // Halving turns a count of 512-byte units into KB: a field of 128 means 64 KB.
            publishOn(drive, "ATTR_NAME_SSD_CACHING_CACHE_LINE_SIZE_KB",
                      Core::AttributeValue(static_cast<std::uint32_t>(replyDword(config, kCacheLine) >> 1)));
        }
    } else if (replyDword(config, kValidLength) > kCachingRole && role != 0) {
        // Reached when the controller does not report SSD caching support, yet the drive's
        // configuration has a caching role. The role is believed only if the reply's valid length
        // passes its offset, 268. The pair and write policy are shown, and no statistics or
        // settings command is sent.
        if ((role & 3) != 0) {
            publishPair((role & 1) != 0);
            publishOn(drive, "ATTR_NAME_CACHE_WRITE_POLICY", writePolicy(replyByte(config, kWritePolicy), false));
        }
    } else {
        publishOn(drive, "ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_NONE");
    }

    // The order of the tests is the order of precedence: a primary with an SSD cache is reported
    // as such even when the controller cache is on too. The bypass bit is looked at only when
    // neither cache applies.
    publishOn(drive, "ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR",
              cachedPrimary                                  ? "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_SSD_CACHE"
              : accelerator                                  ? "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_CONTROLLER_CACHE"
              : (replyByte(config, kDriveFlags) & 0x08) != 0 ? "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_IO_BYPASS"
                                                             : "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_ALL_DISABLED");
}

void publishStripeAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes config) {
    for (const char* name : {"ATTR_NAME_STRIPE_SIZE_FULL_VOLUME", "ATTR_NAME_STRIPE_SIZE_FULL_VOLUME_KB",
                             "ATTR_NAME_STRIPE_SIZE_TOO_LARGE_FOR_TRANSFORM"})
        drive.removeAttribute(name);
    Common::shared_ptr<Core::Device> controller = findOwningArrayController(drive.GetParent());
    const std::int64_t d = drive.GetStripeDataDriveCount(0, "", 0xFFFF);
    // Both sizes are read back from the drive, so publishConfigurationAttributes has to have
    // stored them for the current configuration.
    const std::int64_t k = Common::toInt64(drive.getAttributeString("ATTR_NAME_STRIPE_SIZE_KB"));
    const std::int64_t s = Common::toInt64(drive.getAttributeString("ATTR_NAME_STRIPE_SIZE"));
    // With 4 data drives and a stripe size of 256 KB per drive, the full-volume stripe is 1024 KB.
    publishOn(drive, "ATTR_NAME_STRIPE_SIZE_FULL_VOLUME", Core::AttributeValue(static_cast<std::uint64_t>(d * s)));
    publishOn(drive, "ATTR_NAME_STRIPE_SIZE_FULL_VOLUME_KB", Core::AttributeValue(static_cast<std::uint64_t>(d * k)));
    // Past this point only the comparison with the transformation cache remains, which needs a
    // controller and is skipped when bit 2 of this byte is set. The warning attribute was already
    // removed above, so it stays absent.
    if ((replyByte(config, kBigFlags) & 0x04) != 0 || !controller) return;
    const std::uint64_t t = Common::toUInt64(controller->getAttributeString("ATTR_NAME_TRANSFORMATION_CACHE_SIZE_KB"));
    if (t == 0) return;
    const std::uint64_t total = drive.GetTotalDataDriveCount(0, "", 0xFFFF);
    // The comparison is strict: a stripe that exactly fills the cache is not too large. With 256
    // KB and 8 data drives the need is 2048 KB, so a cache of 2048 KB gives FALSE.
    publishYesNo(drive, "STRIPE_SIZE_TOO_LARGE_FOR_TRANSFORM", static_cast<std::uint64_t>(k) * total > t);
}

void publishStatusAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes status) {
    Common::shared_ptr<Core::Device> parent = drive.GetParent();
    Common::shared_ptr<Core::Device> arrayController = findOwningArrayController(parent);
    publishOn(drive, "ATTR_NAME_STATUS", Schema::LogicalDrive::StatusValue(status));

    if (says(arrayController, "ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE")) {
        const std::uint8_t flags = replyByte(status, 1026);
        publishOn(drive, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION",
                  (flags & 1) != 0 ? "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON" : "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_OFF");
        // The status reply tells whether the volume is encrypted, but the bit that decides whether
        // the detailed states apply is in the configuration, hence this second command. Its
        // outcome goes to a local result, apart from what the caller reports.
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> config(Schema::LogicalDrive::GetDriveNumber(&drive));
        Core::OperationReturn own("ATTR_VALUE_STATUS_SUCCESS");
        publishCommandStatus(config, &drive, own);
        if ((flags & 1) != 0 && (replyByte(replyOf(config), kBigFlags) & 0x04) == 0) {
            publishYesNo(drive, "LOGICAL_DRIVE_ENCRYPTION_KEYWAIT", (flags & 0x02) != 0);
            publishYesNo(drive, "LOGICAL_DRIVE_ENCRYPTION_REKEY_WAIT", (flags & 0x04) != 0);
            publishYesNo(drive, "LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING", (flags & 0x08) != 0);
            publishYesNo(drive, "LOGICAL_DRIVE_ENCRYPTION_ENCODE_WAITING", (flags & 0x10) != 0);
            publishYesNo(drive, "LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING", (flags & 0x20) != 0);
            // Only where the reply holds the keys' byte the length names.
            if (replyDword(status, 1044) >= 1052 && Schema::replyHolds(status, 1051, 1)) {
                const std::uint8_t keys = replyByte(status, 1051);
                publishYesNo(drive, "LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE", (keys & 0x01) != 0);
                publishYesNo(drive, "LOGICAL_DRIVE_ENCRYPTION_DATA_KEYS_VOLATILE_BACKUP", (keys & 0x02) != 0);
            }
        }
    }
    // The path bit is published only for controllers that support multiple paths; elsewhere the
    // attribute is not touched.
    if (says(arrayController, "ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE"))
        publishOn(drive, "ATTR_NAME_MULTI_DOMAIN_STATUS",
                  (replyByte(status, 1027) & 0x02) != 0 ? "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE"
                                                        : "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK");

    // All ones in the 32-bit field points to the 64-bit count at 988. If that count is 0, the
    // 32-bit value is kept as it stands.
    std::uint64_t left = replyDword(status, 421);
    if (left == 0xFFFFFFFFu && replyQword(status, 988) != 0) left = replyQword(status, 988);
    // A drive is in at most one of the states handled below, so the progress of a finished rebuild
    // or expansion has to be cleared before the current state adds its own.
    for (const char* name : {"ATTR_NAME_BLOCKS_LEFT_TO_REBUILD", "ATTR_NAME_BLOCKS_LEFT_TO_EXPAND",
                             "ATTR_NAME_REBUILD_PERCENT_COMPLETE", "ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE",
                             "ATTR_NAME_EXPAND_PERCENT_COMPLETE", "ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE_EXTENDED"})
        drive.removeAttribute(name);
    const std::string leftText = Common::toString<std::uint64_t>(left);
    const std::string state = drive.getAttributeString("ATTR_NAME_STATUS");
    // Comes from publishGeometryAttributes and is the total for rebuild and parity progress. When
    // it is absent or 0, percentDone returns empty text and no percentage is published.
    const std::uint64_t perDrive = Common::toUInt64(drive.getAttributeString("ATTR_NAME_BLOCKS_PER_DRIVE"));
    if (state == "ATTR_VALUE_STATUS_RECOVERING") {
        Common::shared_ptr<Core::Device> controller = findOwningController(parent);
        BMICDevice& commands = drive;
        Schema::StatusReplaceDriveMap replaced(commands, status);
        const std::size_t n = replaced.count();
        // The drive being rebuilt is looked up in three places, in order: the byte at 987 unless
        // it is 0xFF, the word at 1002 unless it is 0xFFFF, and finally the per-drive map.
        if (replyByte(status, 987) != 0xFF) {
            publishRebuildingDrives(controller, replyByte(status, 987), replaced);
        } else if (replyWord(status, 1002) != 0xFFFF) {
            publishRebuildingDrives(controller, replyWord(status, 1002), replaced);
        } else {
            Schema::StatusPhysicalDriveByteMap perDriveRebuild(commands, status);
            for (std::uint64_t i = 0; i < perDriveRebuild.entryCount(); ++i) {
                const std::uint32_t value = perDriveRebuild.entry(i);
                // A map entry from 1 to 99 is taken as a rebuild under way; 0 and values from 100
                // up are passed over. Several drives can qualify, and each gets its own call.
                if (value >= 1 && value <= 99) publishRebuildingDrives(controller, static_cast<std::uint16_t>(i), replaced);
            }
        }
        publishOn(drive, "ATTR_NAME_BLOCKS_LEFT_TO_REBUILD", leftText);
        const std::string m = percentDone(perDrive, left);
        publishOn(drive, "ATTR_NAME_REBUILD_PERCENT_COMPLETE", m);
        const std::uint16_t p = Common::toUInt16(drive.getAttributeString("ATTR_NAME_DRIVES_FOR_FAULT_TOLERANCE"));
        // The test of p guards the divisions, and n <= p keeps the unsigned difference p - n from
        // wrapping. An empty m means that there is no per-drive total to divide by.
        if (p != 0 && n <= p && !m.empty()) {
            const double mValue = static_cast<double>(perDrive - left) * 100.0 / static_cast<double>(perDrive);
            // Each of the p redundant drives stands for an equal share of the whole. With p = 2,
            // one drive replaced and its rebuild at 40 percent, the intact share gives 50 and the
            // running rebuild 40 / 2 = 20, so the result is 70.
            const double f = static_cast<double>(p - n) * (100.0 / p) + mValue / p;
            publishOn(drive, "ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE", Common::toString<double>(f));
        }
    } else if (state == "ATTR_VALUE_STATUS_READY_FOR_RECOVERY") {
        publishOn(drive, "ATTR_NAME_BLOCKS_LEFT_TO_REBUILD", leftText);
        // The rebuild has not started, so a plain zero is published instead of a value worked out
        // from the remaining blocks.
        publishOn(drive, "ATTR_NAME_REBUILD_PERCENT_COMPLETE", Common::toString<double>(0.0));
    } else if (state == "ATTR_VALUE_STATUS_EXPANDING" || state == "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING" ||
               state == "ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION") {
        publishOn(drive, "ATTR_NAME_BLOCKS_LEFT_TO_EXPAND", leftText);
        // Expansion, rekeying and migration run over the whole volume, so the total here is the
        // usable block count and not the blocks of one drive.
        publishOn(drive, "ATTR_NAME_EXPAND_PERCENT_COMPLETE",
                  percentDone(Common::toUInt64(drive.getAttributeString("ATTR_NAME_USEABLE_BLOCKS")), left));
    } else if (state == "ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION") {
        publishOn(drive, "ATTR_NAME_BLOCKS_LEFT_TO_EXPAND", leftText);
        publishOn(drive, "ATTR_NAME_EXPAND_PERCENT_COMPLETE", Common::toString<double>(0.0));
    } else if (state == "ATTR_VALUE_STATUS_RPI_IN_PROGRESS" && perDrive != 0) {
        publishOn(drive, "ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE_EXTENDED",
                  Core::AttributeValue(static_cast<double>(perDrive - left) * 100.0 / static_cast<double>(perDrive)));
    }

    drive.removeAttribute("ATTR_NAME_MEDIA_EXCHANGE_READY");
    // The attribute exists only while the byte is non-zero. It was removed just before, so its
    // absence means no, and the expansion failure below works the same way.
    if (replyByte(status, 535) != 0) publishOn(drive, "ATTR_NAME_MEDIA_EXCHANGE_READY", "ATTR_VALUE_MEDIA_EXCHANGE_READY_TRUE");
    drive.removeAttribute("ATTR_NAME_EXPAND_FAILURE");
    if (replyByte(status, 537) != 0) publishOn(drive, "ATTR_NAME_EXPAND_FAILURE", "ATTR_VALUE_EXPAND_FAILURE_TRUE");

    // Replaces the status published at the top, after the progress code has finished with the
    // original one. The caching association must already be set by publishCacheAttributes: an
    // absent association also differs from NONE and would lead to this status.
    if (!says(arrayController, "ATTR_NAME_SSD_CACHING_SUPPORTED", "ATTR_VALUE_SSD_CACHING_SUPPORTED_TRUE") &&
        !drive.hasAttributeValue("ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_NONE"))
        publishOn(drive, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_UNSUPPORTED_ON_THIS_CONTROLLER");
    if (arrayController && arrayController->isTrue("ATTR_NAME_MISSING_DRIVE_COUNT_SUPPORTED"))
        publishOn(drive, "ATTR_NAME_MISSING_DRIVE_COUNT", Core::AttributeValue(replyWord(status, 5)));
}

void publishSpareAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes status) {
    Common::shared_ptr<Core::Device> controller = findOwningController(drive.GetParent());
    const std::uint8_t spare = replyByte(status, 498);
    if (Core::CapabilityMask::experimental.load()) {
        for (const char* stem : {"VOLUME_SPARE_STATUS_DESIGNATED", "VOLUME_SPARE_STATUS_REBUILDING",
                                 "VOLUME_SPARE_STATUS_SPARE_REBUILT", "VOLUME_SPARE_STATUS_ONLINE_SPARE_FAILED",
                                 "VOLUME_SPARE_STATUS_ACTIVATED", "VOLUME_SPARE_STATUS_AVAILABLE_FOR_ACTIVATION"})
            publishYesNo(drive, stem, (spare & 0x01) != 0);
    }
    // Bits 6 and 7 are published only while the controller has predictive spare rebuild enabled.
    if (says(controller, "ATTR_NAME_PREDICTIVE_SPARE_REBUILD", "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED")) {
        publishYesNo(drive, "VOLUME_SPARE_STATUS_PREDICTIVE_REBUILD_ACTIVE", (spare & 0x40) != 0);
        publishYesNo(drive, "VOLUME_SPARE_STATUS_PREDICTIVE_REBUILD_COMPLETE", (spare & 0x80) != 0);
    }
}

void publishManagedSEDAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes status) {
    Common::shared_ptr<Core::Device> controller = findOwningArrayController(drive.GetParent());
    // Flag byte 1056 is used only when the controller supports managed SEDs; otherwise neither the
    // drive nor its array is changed.
    if (!controller || !controller->isTrue("ATTR_NAME_CONTROLLER_MANAGED_SED_SUPPORTED")) return;
    const std::uint8_t flags = replyByte(status, 1056);
    publishYesNo(drive, "MANAGED_SED_VOLUME_SECURED", (flags & 0x01) != 0);
    publishYesNo(drive, "MANAGED_SED_CONTROLLER_BUSY", (flags & 0x02) != 0);
    Common::shared_ptr<Core::Device> array = findOwningArray(drive.GetParent());
    // The array takes the secured flag of the volume at hand, so with several volumes it shows the
    // value from the one processed last. The cast makes sure that the owner really is an array
    // object.
    if (array && dynamic_cast<Schema::Array*>(array.get()) != nullptr)
        publishYesNo(*array, "MANAGED_SED_ARRAY_SECURED", (flags & 0x01) != 0);
}

void publishSurfaceAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes surface) {
    // The code below can return early in two places, so everything it might publish is cleared at
    // the start and an early return leaves no figures from a former scan.
    for (const char* name :
         {"ATTR_NAME_PARITY_INITIALIZATION_STATUS", "ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_IN_PROGRESS",
          "ATTR_NAME_SURFACE_ANALYSIS_PASS_TIME", "ATTR_NAME_SURFACE_ANALYSIS_PASS_COUNT",
          "ATTR_NAME_SURFACE_ANALYSIS_BLOCKS_REASSIGNED", "ATTR_NAME_SURFACE_ANALYSIS_UNCORRECTED_ERROR",
          "ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE", "ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETION_TIMESTAMP",
          "ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_LAST_PASS_TIME_SECONDS"})
        drive.removeAttribute(name);
    const std::uint16_t n = Schema::LogicalDrive::GetDriveNumber(&drive);
    // Starts as not completed; the timestamp code below turns it to TRUE only when it finds a
    // plausible date and time.
    publishYesNo(drive, "SURFACE_SCAN_LOGICAL_DRIVE_COMPLETED", false);
    Common::shared_ptr<Core::Device> controller = findOwningArrayController(drive.GetParent());

    Schema::SurfaceDWordMap270 passTime(surface);
    if (controller && controller->isTrue("ATTR_NAME_SURFACE_SCAN_DATE_TIME_COMPLETION_SUPPORTED")) {
        Schema::SurfaceDWordMap1458 dates(surface);
        Schema::SurfaceDWordMap1462 times(surface);
        // Date and time sit in two separate arrays, and the drive number must lie within both
        // before either entry is read.
        if (n < dates.entryCount() && n < times.entryCount()) {
            const std::uint32_t d = dates.entry(n);
            const std::uint32_t s = times.entry(n);
            const unsigned year = d >> 16, month = (d >> 8) & 0xFF, day = d & 0xFF;
            // The date packs the year into the upper 16 bits, then a byte each for month and day;
            // the time is in seconds since midnight, hence below 86400. For example 0x07E8030F
            // with 37800 gives 2024-03-15 10:30:00. A value out of range is treated as no
            // completed scan.
            if (d != 0xFFFFFFFFu && year >= 2001 && year <= 2099 && month <= 12 && day <= 31 && s < 86400) {
                char text[40];
                std::snprintf(text, sizeof text, "%u-%02u-%02u %02u:%02u:%02u", year, month, day, s / 3600,
                              (s % 3600) / 60, s % 60);
                publishOn(drive, "ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_COMPLETION_TIMESTAMP", std::string(text));
                publishYesNo(drive, "SURFACE_SCAN_LOGICAL_DRIVE_COMPLETED", true);
            }
        }
        if (n < passTime.entryCount())
            publishOn(drive, "ATTR_NAME_SURFACE_SCAN_LOGICAL_DRIVE_LAST_PASS_TIME_SECONDS",
                      Core::AttributeValue(passTime.entry(n)));
    }

    // What follows is mainly parity and error data, which is not published for RAID 0 or a failed
    // volume. Both attributes must be current, so the configuration and status steps belong before
    // this one.
    if (drive.hasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_0") ||
        drive.hasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILED"))
        return;
    Schema::SurfaceScanByteWordMap flagsMap(surface);
    // A drive beyond the flags array has no surface entry.
    if (n >= flagsMap.entryCount()) return;
    const std::uint16_t f = static_cast<std::uint16_t>(flagsMap.entry(n));
    const bool current = (f & 0x20) != 0, previous = (f & 0x10) != 0;
    publishOn(drive, "ATTR_NAME_SURFACE_ANALYSIS_UNCORRECTED_ERROR",
              current && previous ? "ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_BOTH_PASSES"
              : current           ? "ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_CURRENT_PASS"
              : previous          ? "ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_PREVIOUS_PASS"
                                  : "ATTR_VALUE_SURFACE_ANALYSIS_UNCORRECTED_ERROR_NONE");
    // Bit 3 says whether the parity initialization bits apply; without it no status is published.
    if ((f & 0x08) != 0) {
        // Failure outranks completion, and completion outranks progress. Mask 0x0280 covers bits 7
        // and 9, either of which means in progress, so flags of 0x0208 give IN_PROGRESS and 0x0209
        // gives COMPLETED.
        const char* state = (f & 0x02) != 0             ? "ATTR_VALUE_PARITY_INITIALIZATION_STATUS_FAILED"
                            : (f & 0x01) != 0           ? "ATTR_VALUE_PARITY_INITIALIZATION_STATUS_COMPLETED"
                            : (f & 0x0280) != 0         ? "ATTR_VALUE_PARITY_INITIALIZATION_STATUS_IN_PROGRESS"
                                                        : "ATTR_VALUE_PARITY_INITIALIZATION_STATUS_NOT_STARTED";
        // A percentage is published only for the form of progress that has bit 9 set and bit 7
        // clear, and only while neither the failed nor the completed bit is set.
        if ((f & 0x03) == 0 && (f & 0x0200) != 0 && (f & 0x80) == 0) {
            // A stated length above 1442 means that the reply has a percentage for each drive. A
            // shorter reply has a single percentage with the number of the drive it belongs to, so
            // it is used only when that number is this drive's.
            if (Schema::replyFieldValue(surface, 1430, 4) > 1442) {
                Schema::SurfaceByteArrayMap percents(static_cast<BMICDevice&>(drive), surface);
                if (n < percents.entryCount())
                    publishOn(drive, "ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE",
                              Core::AttributeValue(static_cast<std::uint8_t>(percents.entry(n))));
            } else if (replyWord(surface, 1390) == n) {
                publishOn(drive, "ATTR_NAME_PARITY_INITIALIZATION_PERCENTAGE",
                          Core::AttributeValue(replyByte(surface, 1392)));
            }
        }
        publishOn(drive, "ATTR_NAME_PARITY_INITIALIZATION_STATUS", state);
    }
    publishYesNo(drive, "SURFACE_SCAN_LOGICAL_DRIVE_IN_PROGRESS", (f & 0x0100) != 0);
    Schema::SurfaceDWordMap398 passCount(surface);
    Schema::SurfaceDWordMap590 reassigned(surface);
    // Each array is checked against its own entry count, so a drive may get some of these three
    // figures and not the others.
    if (n < passTime.entryCount())
        publishOn(drive, "ATTR_NAME_SURFACE_ANALYSIS_PASS_TIME", Core::AttributeValue(passTime.entry(n)));
    if (n < passCount.entryCount())
        publishOn(drive, "ATTR_NAME_SURFACE_ANALYSIS_PASS_COUNT", Core::AttributeValue(passCount.entry(n)));
    if (n < reassigned.entryCount())
        publishOn(drive, "ATTR_NAME_SURFACE_ANALYSIS_BLOCKS_REASSIGNED", Core::AttributeValue(reassigned.entry(n)));
}

}  // namespace Operations
