/*
 * Sends IDENTIFY PHYSICAL DRIVE to an array's drives and condenses the replies into attributes of
 * the array. A first pass over the data drives folds each reply into shared totals and stops at
 * the first unusable drive. Its outcome picks the next step: a managed-SED pass over data and
 * spare drives, or a search for one usable drive to describe the array by. The three yes/no
 * functions at the end look at attributes of drive devices below the owning controller instead.
 * The spare check needs the capacity published by the first part, so it must run afterwards.
 */
#include "varn/operations/readers/array_drive_info.h"

#include <algorithm>
#include <numeric>

#include "varn/commands/controller_command.h"
#include "varn/commands/identify_physical_drive.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/operation_return.h"
#include "varn/common/text_helpers.h"
#include "varn/core/device_finder.h"
#include "varn/operations/readers/read_array_info.h"
#include "varn/schema/physical_drive.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

constexpr std::size_t kBlockSize = 2;
constexpr std::size_t kTotalBlocks = 4;
constexpr std::size_t kReservedBlocks = 8;
constexpr std::size_t kLastFailureReason = 102;
constexpr std::size_t kDriveFlags = 103;  // bit 0 usable
constexpr std::size_t kWideTotalBlocks = 122;
constexpr std::size_t kEraseFlags = 1222;  // bit 4 erasing
constexpr std::size_t kPhysicalBlockExponent = 1795;
constexpr std::size_t kManagedSedFlags = 2554;
constexpr std::uint8_t kHotPlugDriveTypeMix = 0x25;
// Physical blocks of more than 2^15 logical blocks, or a common multiple
// above 1 MiB, are not what a drive reports: the block size stands then.
constexpr unsigned kMaxBlockExponent = 15;
constexpr std::uint64_t kMaxAlignment = 1u << 20;

using IdentifyPhysicalDrive = SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1>;

// One IDENTIFY PHYSICAL DRIVE: the reply (zeros when nothing came back)
// and whether it arrived with the drive's identity; own holds the
// command's status.
struct DriveReply {
    IdentifyPhysicalDrive command;
    Core::OperationReturn own;
    bool answered = false;

    // The length is tested only after the command succeeded. A reply too short to hold the
    // identity counts as unanswered too, and because the command itself may have reported success
    // in that case, the failure status is set here explicitly.
    DriveReply(Schema::Array& array, std::uint16_t number) : command(number) {
        answered = publishCommandStatus(command, static_cast<BMICDevice*>(&array), own) &&
                   command.receivedLength() >= kIdentifyPhysicalDriveIdentityEnd;
        if (!answered) own.setAttribute(Core::Attribute("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_FAILURE")));
    }
    Schema::ReplyBytes bytes() const { return Schema::ReplyBytes(command.data(), command.dataLength()); }
    bool usableBit() const { return (Schema::replyByte(bytes(), kDriveFlags) & 0x01) != 0; }
};

// Calls visit for each drive number in the map, in the order nextSet gives, until visit returns
// false. A negative number ends the walk, and the 0xFFFF bound keeps the cast to 16 bits from
// changing a number.
template <class Visit>
void forEachDrive(const Schema::DriveMap& map, Visit visit) {
    for (std::int64_t n = map.firstSet(); n >= 0 && n <= 0xFFFF; n = map.nextSet(n))
        if (!visit(static_cast<std::uint16_t>(n))) return;
}

// The alignment one usable drive asks for: the least common multiple of its
// physical block and the array's block size.
std::uint64_t driveAlignment(std::uint16_t driveBlockSize, std::uint8_t exponent, std::uint16_t arrayBlockSize) {
    // Worked example: 512-byte blocks with exponent 3 give a physical block of 512 << 3 = 4096,
    // and with an array block size of 512 the result is 4096. A block size of 0 on either side is
    // replaced by 1, so the multiple is never 0. The product of both operands stays below 2^47, so
    // lcm cannot overflow.
    std::uint64_t current = arrayBlockSize != 0 ? arrayBlockSize : 1;
    if (exponent > kMaxBlockExponent) return current;
    std::uint64_t physical = std::uint64_t{driveBlockSize} << exponent;
    if (physical == 0) physical = 1;
    std::uint64_t multiple = std::lcm(physical, current);
    return multiple > kMaxAlignment ? current : multiple;
}

template <class T>
void publishNumber(Schema::Array& array, const char* name, T value) {
    publishAttribute(&array, Core::Attribute(name, Core::AttributeValue(value)), false);
}

void publishText(Schema::Array& array, const char* name, const std::string& value) {
    publishAttribute(&array, Core::Attribute(name, value), false);
}

void publishManagedSedType(Schema::Array& array) {
    // Both flags start true and are cleared by the first usable drive that lacks the bit, so a
    // type is claimed only when the usable drives agree on it. The other two flags merely record
    // which kinds were met.
    bool opal = true, enterprise = true, sedSeen = false, nonSedSeen = false;
    auto look = [&](std::uint16_t number) {
        DriveReply drive(array, number);
        // Returning true passes over an unusable drive without letting its flags count, and the
        // walk goes on.
        if (!drive.usableBit()) return true;
        std::uint32_t flags = Schema::replyDword(drive.bytes(), kManagedSedFlags);
        opal = opal && (flags & (1u << 13)) != 0;
        enterprise = enterprise && (flags & (1u << 14)) != 0;
        ((flags & 1u) != 0 ? sedSeen : nonSedSeen) = true;
        return true;
    };
    forEachDrive(array.GetDataDriveMap(), look);
    forEachDrive(array.GetSpareDriveMap(), look);
    // The order decides: Opal wins when the drives carry both bits, and the mixed value is reached
    // only when neither type is common to them. Managed drives that share no type and have no
    // unmanaged drive among them end as NONE.
    const char* type = opal                    ? "ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_OPAL"
                       : enterprise            ? "ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_ENTERPRISE"
                       : sedSeen && nonSedSeen ? "ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_MIXED"
                                               : "ATTR_VALUE_ARRAY_MANAGED_SED_TYPE_NONE";
    publishText(array, "ATTR_NAME_ARRAY_MANAGED_SED_TYPE", type);
    array.removeAttribute("ATTR_NAME_MANAGED_SED_ARRAY_SECURED");
}

// The physical drives of one drive type below the array's owning controller.
Core::DeviceFinder::Devices drivesOfType(Schema::Array& array, const char* driveType) {
    Core::DeviceFinder::Devices drives;
    Common::shared_ptr<Core::Device> controller = findOwningController(array.SharedThis());
    // With no owning controller the list stays empty. The two data-drive questions then answer
    // false, and the spare check answers true.
    if (!controller) return drives;
    Core::DeviceFinder finder(controller);
    finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE"));
    finder.addAttribute("ATTR_NAME_DRIVE_TYPE", Core::AttributeValue(driveType));
    finder.findAll(drives, Core::DeviceFinder::Subtree);
    return drives;
}

// The finder returns drives from the whole controller, so this test narrows them to the array at
// hand. A device that is not a PhysicalDrive counts as outside the map.
bool inMap(Core::Device& device, const Schema::DriveMap& map) {
    auto* drive = dynamic_cast<Schema::PhysicalDrive*>(&device);
    return drive != nullptr && map.test(drive->GetDeviceNumber());
}

}  // namespace

bool readArrayPhysicalDriveInfo(Schema::Array& array, bool& erasing, Core::OperationReturn* unread) {
    // The attribute is published only when the error is met, so an earlier result has to be
    // removed first.
    array.removeAttribute("ATTR_NAME_ARRAY_HAS_HOTPLUG_ERROR_DRIVE");
    Common::shared_ptr<Core::Device> controller = arrayControllerOf(array);
    bool over2TiB = controller && controller->hasAttributeValue(
                                      "ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED",
                                      "ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE");

    bool usable = true;
    // The largest 64-bit value marks that no capacity has been seen yet; it is turned into 0
    // before publishing.
    std::uint64_t smallest = ~std::uint64_t{0};
    std::uint32_t reserved = 0;
    std::uint16_t blockSize = 0;
    std::uint64_t alignment = 0;
    std::string interface, recording;

    forEachDrive(array.GetDataDriveMap(), [&](std::uint16_t number) {
        DriveReply drive(array, number);
        // A drive that could not be read is no unusable drive: the read
        // fails instead, and the array's status is not judged from it.
        if (!drive.answered && unread != nullptr) {
            *unread = drive.own;
            // Going on leaves usable, the capacity and the alignment as the earlier drives set
            // them. If several drives cannot be read, unread ends up with the status of the last
            // one.
            return true;
        }
        Schema::ReplyBytes reply = drive.bytes();
        // An unanswered drive gets here only when the caller passed no unread, and then it counts
        // as unusable.
        usable = drive.answered && drive.usableBit();
        if ((Schema::replyByte(reply, kEraseFlags) & 0x10) != 0) erasing = true;
        std::uint64_t blocks = Schema::replyDword(reply, kTotalBlocks);
        // The 32-bit field is full at FFFFFFFFh, so only that value sends the read to the wide
        // field, and only on a controller that supports such drives.
        if (over2TiB && blocks == 0xFFFFFFFFu) blocks = Schema::replyQword(reply, kWideTotalBlocks);
        std::uint16_t driveBlockSize = Schema::replyWord(reply, kBlockSize);
        if (usable) {
            // Capacity and reserved blocks are taken from the same drive, so that subtracting one
            // from the other stays meaningful. Among drives of equal size the first one supplies
            // the reserved count.
            if (blocks < smallest) {
                smallest = blocks;
                reserved = Schema::replyDword(reply, kReservedBlocks);
            }
            // This has to come before the alignment, which is computed against the block size just
            // updated. A reported size of 0 keeps the one from an earlier drive.
            if (driveBlockSize != 0) blockSize = driveBlockSize;
            // The strictest drive wins: one drive asking for 512 bytes and another asking for 4096
            // give the array 4096.
            alignment = std::max(alignment, driveAlignment(driveBlockSize,
                                                           Schema::replyByte(reply, kPhysicalBlockExponent), blockSize));
        } else {
            // One unusable drive sets the array's capacity to 0, whatever the drives before it
            // reported, and the walk ends with this drive.
            smallest = 0;
            reserved = 0;
            if (Schema::replyByte(reply, kLastFailureReason) == kHotPlugDriveTypeMix)
                publishText(array, "ATTR_NAME_ARRAY_HAS_HOTPLUG_ERROR_DRIVE", "ATTR_VALUE_ARRAY_HAS_HOTPLUG_ERROR_DRIVE_TRUE");
            else
                blockSize = driveBlockSize;
            alignment = driveBlockSize;
        }
        // Overwritten for each drive, so the last one visited supplies the values. After an
        // unusable drive they are replaced below if a usable drive can be found.
        interface = Schema::PhysicalDrive::InterfaceTypeValue(reply);
        recording = Schema::PhysicalDrive::SMRSupportValue(reply);
        return usable;
    });

    if (usable) {
        publishManagedSedType(array);
    } else {
        // Interface, recording technology and block size from the first
        // usable data drive.
        forEachDrive(array.GetDataDriveMap(), [&](std::uint16_t number) {
            DriveReply drive(array, number);
            // Unusable drives are skipped here instead of ending the walk; the first usable one
            // ends it by returning false. If there is none, the values from the first pass stand.
            if (!drive.usableBit()) return true;
            Schema::ReplyBytes reply = drive.bytes();
            interface = Schema::PhysicalDrive::InterfaceTypeValue(reply);
            recording = Schema::PhysicalDrive::SMRSupportValue(reply);
            std::uint16_t driveBlockSize = Schema::replyWord(reply, kBlockSize);
            if (driveBlockSize != 0 && Schema::replyByte(reply, kLastFailureReason) != kHotPlugDriveTypeMix)
                blockSize = driveBlockSize;
            return false;
        });
    }

    // An array without data drives has no smallest drive.
    if (smallest == ~std::uint64_t{0}) smallest = 0;
    publishNumber(array, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE", smallest);
    // The product is formed before the shift, in 64 bits because smallest is 64 bits wide: 512 *
    // 1953525168 >> 10 gives 976762584 KB.
    publishNumber(array, "ATTR_NAME_TOTAL_KB_PER_PHYSICAL_DRIVE", static_cast<std::uint64_t>(blockSize * smallest >> 10));
    publishNumber(array, "ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE", reserved);
    // The block size is widened explicitly because reserved has only 32 bits: 4096 * 2097152 is
    // 2^33 and would wrap to 0 in 32-bit arithmetic.
    publishNumber(array, "ATTR_NAME_RIS_KB_PER_PHYSICAL_DRIVE",
                  static_cast<std::uint64_t>(std::uint64_t{blockSize} * reserved >> 10));
    publishNumber(array, "ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE", blockSize);
    publishText(array, "ATTR_NAME_INTERFACE", interface);
    publishText(array, "ATTR_NAME_SHINGLED_MAGNETIC_RECORDING_SUPPORT", recording);
    publishNumber(array, "ATTR_NAME_ALIGNMENT_SIZE", alignment);
    return usable;
}

bool hasDataDriveOnBootConnector(Schema::Array& array) {
    // Both conditions must hold for the same drive: a drive on the boot connector that belongs to
    // another array of the controller does not count.
    for (const auto& drive : drivesOfType(array, "ATTR_VALUE_DRIVE_TYPE_DATA"))
        if (drive->isTrue("ATTR_NAME_DRIVE_ON_BOOT_CONNECTOR") && inMap(*drive, array.GetDataDriveMap())) return true;
    return false;
}

bool hasDataDriveFailedDueToPSA(Schema::Array& array) {
    for (const auto& drive : drivesOfType(array, "ATTR_VALUE_DRIVE_TYPE_DATA"))
        if (drive->hasAttributeValue(Core::ATTR_NAME_STATUS, "ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA") &&
            inMap(*drive, array.GetDataDriveMap()))
            return true;
    return false;
}

bool areSpareDrivesLargeEnough(Schema::Array& array) {
    // Reads back the figure readArrayPhysicalDriveInfo published. After an unusable data drive
    // that figure is 0, and no spare can then be too small.
    auto needed = static_cast<std::uint64_t>(Common::toInt64(array.getAttributeString("ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE")));
    // A spare that does not state its total blocks is passed over. One of exactly the needed size
    // is large enough, since only a smaller count fails.
    for (const auto& drive : drivesOfType(array, "ATTR_VALUE_DRIVE_TYPE_SPARE"))
        if (inMap(*drive, array.GetSpareDriveMap()) && drive->hasAttribute("ATTR_NAME_TOTAL_BLOCKS") &&
            Common::toUInt64(drive->getAttributeString("ATTR_NAME_TOTAL_BLOCKS")) < needed)
            return false;
    return true;
}

}  // namespace Operations
