/*
 * Reads the status and configuration of each logical drive of an array and derives the array's
 * layout and space figures from them. One LogicalDriveScan object serves a single call: run loads
 * block size and alignment from attributes of the array, reads the drives one by one into shared
 * members, and then has the layout analysed. Those attributes come from the physical-drive reader,
 * which therefore has to run first. The analysis is skipped when a read fails, and an array
 * without logical drives gets its space figures by a shorter route. Status findings reach the
 * caller through the flags and the returned answer.
 */
#include "varn/operations/readers/array_logical_drive_info.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "varn/commands/logical_drive_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/readers/read_array_info.h"
#include "varn/schema/logical_drive.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

constexpr std::size_t kPathFlags = 1027;  // status byte, bit 1 path failure
constexpr std::size_t kFaultTolerance = 12;
constexpr std::size_t kDriveFlags = 26;  // bit 0 roaming spares, bit 3 I/O bypass
constexpr std::size_t kStartBlock = 66, kWideStartBlock = 234;
constexpr std::size_t kBlocksPerDrive = 78, kWideBlocksPerDrive = 242;
constexpr std::size_t kStripExponent = 88;
// Compared with the free space of the data drives together, not of each one. With 512-byte blocks
// the limit is 512 * 32130 >> 10 = 16065 KB.
constexpr std::uint64_t kNearFullBlocks = 32130;

using SenseLogicalDriveStatus = SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait>;
using SenseLogicalDriveConfiguration = SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait>;

// The stretch one logical drive occupies on each physical drive; its starting block is the key in
// extents_. The alignment is in bytes and has to be divided by the block size before it is used
// with block counts.
struct Extent {
    std::uint64_t blocks;
    std::uint64_t alignment;  // bytes
};

template <class Command>
Schema::ReplyBytes replyOf(const Command& command) {
    return Schema::ReplyBytes(command.data(), command.dataLength());
}

bool oneOf(const std::string& text, std::initializer_list<const char*> values) {
    for (const char* value : values)
        if (text == value) return true;
    return false;
}

// The next multiple of unit at or above value (a unit of 0 counts as 1).
std::uint64_t roundUp(std::uint64_t value, std::uint64_t unit) {
    // With a unit of 8, 1000 stays 1000, while 1001 leaves a remainder of 1 and becomes 1008.
    // Testing the unit first also keeps a unit of 0 out of the modulo.
    if (unit <= 1 || value % unit == 0) return value;
    return value + (unit - value % unit);
}

std::string percent(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

template <class T>
void publishNumber(Schema::Array& array, const char* name, T value) {
    publishAttribute(&array, Core::Attribute(name, Core::AttributeValue(value)), false);
}
void publishText(Schema::Array& array, const char* name, const std::string& value) {
    publishAttribute(&array, Core::Attribute(name, value), false);
}

// The members gather findings across the drives and run does not reset them, so an object is good
// for one run. It keeps references to the array, the flags and the result, which must outlive it.
class LogicalDriveScan {
public:
    LogicalDriveScan(Schema::Array& array, bool notAllUsable, LogicalDriveFlags& flags, Core::OperationReturn& result)
        : array_(array), notAllUsable_(notAllUsable), flags_(flags), result_(result) {}

    bool run();

private:
    void readLogicalDrive(std::uint16_t number);
    void classify(const std::string& status);
    void publishWithoutLogicalDrives();
    void analyseLayout();

    Schema::Array& array_;
    bool notAllUsable_;
    LogicalDriveFlags& flags_;
    Core::OperationReturn& result_;
    Common::shared_ptr<Core::Device> controller_;

    // These 512-byte values stay in force when not all data drives are usable, because run then
    // does not read the attributes.
    std::uint16_t blockSize_ = 512;
    std::uint64_t alignment_ = 512;
    std::uint64_t alignmentBlocks_ = 1;
    bool multiPath_ = false;
    bool over2TiB_ = false;
    bool ioBypass_ = false;
    bool pathFailure_ = false;
    bool roaming_ = false;
    bool unaligned_ = false;
    // Turned false by the first failed or locked logical drive and not set back, so later healthy
    // drives cannot hide it.
    bool answer_ = true;
    std::string faultTolerant_;
    std::string transforming_;
    std::uint64_t largestStart_ = 0, largestBlocks_ = 0;
    std::uint16_t largestNumber_ = 0;
    // In bytes; 0 means that no drive has contributed a value yet, which is why the minimum is not
    // taken against it.
    std::uint64_t maxAlignedBlockSize_ = 0;
    // Ordered by starting block, which lets analyseLayout walk the drives in disk order whatever
    // their numbers are. A second drive with the same start replaces the first.
    std::map<std::uint64_t, Extent> extents_;
};

bool LogicalDriveScan::run() {
    // Apart from this removal, these attributes are written only by analyseLayout. Removing them
    // up front means that a failed read or an empty map leaves no values from an earlier scan
    // behind.
    for (const char* name : {"ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE", "ATTR_NAME_IS_ARRAY_TRANSFORMING",
                             "ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE", "ATTR_NAME_ARRAY_HAS_GAPS",
                             "ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES"})
        array_.removeAttribute(name);
    if (!notAllUsable_) {
        blockSize_ = Common::toUInt16(array_.getAttributeString("ATTR_NAME_PHYSICAL_DRIVE_BLOCK_SIZE"));
        alignment_ = Common::toUInt64(array_.getAttributeString("ATTR_NAME_ALIGNMENT_SIZE"));
    }
    // An alignment below the block size asks for no more than a block.
    alignmentBlocks_ = blockSize_ != 0 ? std::max<std::uint64_t>(alignment_ / blockSize_, 1) : 1;
    controller_ = arrayControllerOf(array_);
    // Without an owning controller each of these questions is answered no, and the features that
    // depend on them are left out.
    auto controllerSays = [&](const char* name, const char* value) {
        return controller_ && controller_->hasAttributeValue(name, value);
    };
    multiPath_ = controllerSays("ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE");
    over2TiB_ = controllerSays("ATTR_NAME_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED",
                               "ATTR_VALUE_GREATER_THAN_2TIB_PHYSICAL_DRIVES_SUPPORTED_TRUE");
    ioBypass_ = controllerSays("ATTR_NAME_IO_BYPASS_SUPPORTED", "ATTR_VALUE_IO_BYPASS_SUPPORTED_TRUE");

    const Schema::LogicalDriveMap& map = array_.GetLogicalDriveMap();
    if (!map.any()) {
        publishWithoutLogicalDrives();
    } else {
        // Cleared before the loop because readLogicalDrive only ever turns it on; one drive that
        // can use the bypass path is enough.
        array_.SetAcceleratedIOPath(false);
        array_.removeAttribute("ATTR_NAME_SPARE_REBUILD_MODE");
        // The result is tested before each drive, so the first failure ends the loop, and a result
        // that already holds a failure lets no drive be read.
        for (std::int64_t n = map.firstSet(); n >= 0 && n <= 0xFFFF && result_.isSuccess(); n = map.nextSet(n))
            readLogicalDrive(static_cast<std::uint16_t>(n));
        if (multiPath_)
            array_.setAttribute(Core::Attribute("ATTR_NAME_MULTI_DOMAIN_STATUS",
                                                pathFailure_ ? "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE"
                                                             : "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK"));
        array_.setAttribute(Core::Attribute("ATTR_NAME_SPARE_REBUILD_MODE",
                                            roaming_ ? "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING"
                                                     : "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED"));
        // An unread drive would look like a gap in the layout, so the analysis needs the extents
        // of the whole map. It also takes the first extent without testing for an empty map.
        if (result_.isSuccess()) analyseLayout();
    }
    publishText(array_, "ATTR_NAME_ACCELERATION_MODE",
                array_.IsAcceleratedIOPath() ? "ATTR_VALUE_ACCELERATION_MODE_ACCELERATED_IO_PATH"
                                             : "ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT");
    return answer_;
}

void LogicalDriveScan::classify(const std::string& status) {
    // Each status falls into at most one group, and a status that is not listed changes nothing.
    // Findings from different drives add up, except for statusText, which keeps the latest failed
    // or locked status.
    if (oneOf(status, {"ATTR_VALUE_STATUS_INTERIM_RECOVERY", "ATTR_VALUE_STATUS_READY_FOR_RECOVERY",
                       "ATTR_VALUE_STATUS_RECOVERING", "ATTR_VALUE_STATUS_EXPANDING",
                       "ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION", "ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION",
                       "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING", "ATTR_VALUE_STATUS_VOLUME_ENCODE_REQUESTED",
                       "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEY_REQUESTED"}))
        transforming_ = "ATTR_VALUE_IS_ARRAY_TRANSFORMING_TRUE";
    else if (status == "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS")
        flags_.erasing = true;
    else if (oneOf(status, {"ATTR_VALUE_STATUS_FAILED", "ATTR_VALUE_STATUS_SED_LOCKED",
                            "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_ENCRYPTION_OFF"})) {
        flags_.statusToReport = true;
        flags_.statusText = status;
        answer_ = false;
    } else if (oneOf(status, {"ATTR_VALUE_STATUS_RPI_IN_PROGRESS", "ATTR_VALUE_STATUS_RPI_QUEUED"}))
        flags_.initializing = true;
    else if (oneOf(status, {"ATTR_VALUE_STATUS_SED_QUAL_IN_PROGRESS", "ATTR_VALUE_STATUS_SED_QUAL_FAILED"}))
        flags_.sedQualification = true;
}

void LogicalDriveScan::readLogicalDrive(std::uint16_t number) {
    SenseLogicalDriveStatus status(number);
    publishCommandStatus(status, static_cast<BMICDevice*>(&array_), result_);
    // Returning here, or after the second command, leaves the drive without an extent; run sees
    // the failure in result_ and stops.
    if (!result_.isSuccess()) return;
    classify(Schema::LogicalDrive::StatusValue(replyOf(status)));
    // The path bit is considered only on a controller that supports multiple paths. One affected
    // drive marks the whole array.
    if (multiPath_ && (Schema::replyByte(replyOf(status), kPathFlags) & 0x02) != 0) pathFailure_ = true;

    SenseLogicalDriveConfiguration configuration(number);
    publishCommandStatus(configuration, static_cast<BMICDevice*>(&array_), result_);
    if (!result_.isSuccess()) return;
    Schema::ReplyBytes reply = replyOf(configuration);
    if (Schema::replyWord(reply, kFaultTolerance) != 0) faultTolerant_ = "ATTR_VALUE_HAS_FAULT_TOLERANT_DRIVE_TRUE";

    std::uint64_t start = Schema::replyDword(reply, kStartBlock);
    std::uint64_t blocks = Schema::replyDword(reply, kBlocksPerDrive);
    // Start and block count switch to their wide fields independently: a drive can start beyond
    // the 32-bit range and still have a small block count.
    if (over2TiB_ && start == 0xFFFFFFFFu) start = Schema::replyQword(reply, kWideStartBlock);
    if (over2TiB_ && blocks == 0xFFFFFFFFu) blocks = Schema::replyQword(reply, kWideBlocksPerDrive);

    // A strip exponent whose strip does not fit 64 bits is no strip: the
    // block size stands for it.
    unsigned exponent = Schema::replyByte(reply, kStripExponent) + 9u;
    std::uint64_t strip = exponent < 64 ? std::uint64_t{1} << exponent : 0;
    std::uint64_t candidate = std::max<std::uint64_t>(strip, blockSize_);
    std::uint64_t driveAlignment = candidate;
    if (blockSize_ != 0) {
        // The drive counts as strip-aligned only if its start is a multiple of the strip in
        // blocks. With a 262144-byte strip and 512-byte blocks that is 512 blocks: start 2048
        // qualifies, start 2001 does not and gets 512 bytes. The divisor is at least 1 because
        // candidate is no smaller than the block size.
        driveAlignment = start % (candidate / blockSize_) == 0 ? candidate : blockSize_;
        // Missing the strip alone does not make a drive unaligned. With an array alignment of 4096
        // bytes, or 8 blocks, start 2000 passes and start 2001 is reported. A start of 0 suits any
        // alignment.
        if (driveAlignment < alignment_ && start != 0 && start % alignmentBlocks_ != 0) unaligned_ = true;
    }
    if (start != 0) {
        // The lowest set bit of the start gives the largest power of two that divides it: 2048 has
        // bit 11 lowest, so 512 << 11 = 1 MiB. The smallest such value among the drives is kept. A
        // start with none of its low 21 bits set imposes no limit here.
        for (unsigned bit = 0; bit <= 20; ++bit)
            if ((start >> bit) & 1u) {
                std::uint64_t aligned = std::uint64_t{blockSize_} << bit;
                if (aligned != 0)
                    maxAlignedBlockSize_ = maxAlignedBlockSize_ == 0 ? aligned : std::min(maxAlignedBlockSize_, aligned);
                break;
            }
    }
    extents_[start] = Extent{blocks, driveAlignment};
    // The comparison includes equality so that a drive starting at block 0 is recorded too, since
    // largestStart_ begins at 0.
    if (start >= largestStart_) {
        largestStart_ = start;
        largestBlocks_ = blocks;
        largestNumber_ = number;
    }
    std::uint8_t driveFlags = Schema::replyByte(reply, kDriveFlags);
    if ((driveFlags & 0x01) != 0) roaming_ = true;
    if (ioBypass_ && (driveFlags & 0x08) != 0) array_.SetAcceleratedIOPath(true);
}

void LogicalDriveScan::publishWithoutLogicalDrives() {
    // Without a published capacity there is nothing to calculate from, so no space figures are
    // written.
    if (!array_.hasAttribute("ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE")) return;
    std::uint64_t drives = array_.GetDataDriveMap().count();
    std::int64_t total = Common::toInt64(array_.getAttributeString("ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE"));
    auto reserved = static_cast<std::uint32_t>(
        Common::stringToInt(array_.getAttributeString("ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE")));
    // Reserved blocks beyond the capacity leave nothing free.
    std::uint64_t usable = total > std::int64_t{reserved} ? static_cast<std::uint64_t>(total - reserved) : 0;
    publishText(array_, "ATTR_NAME_NEXT_DATA_OFFSET", "0");
    // Capacity less reserved blocks, times the number of data drives: 4 drives with 1000000 usable
    // blocks each give 4000000 free blocks.
    publishNumber(array_, "ATTR_NAME_FREE_BLOCKS", drives * usable);
    publishNumber(array_, "ATTR_NAME_FREE_KB", static_cast<std::uint64_t>(drives * blockSize_ * usable >> 10));
    publishNumber(array_, "ATTR_NAME_USED_KB", std::uint64_t{0});
    publishText(array_, "ATTR_NAME_PERCENT_USED", "0.00");
    publishText(array_, "ATTR_NAME_PERCENT_FREE", "100.00");
}

void LogicalDriveScan::analyseLayout() {
    // Gaps, up to the first one found.
    std::uint64_t previousEnd = 0, largestGap = 0;
    bool gapFound = false;
    for (const auto& [start, extent] : extents_) {
        if (gapFound) break;
        if (start != previousEnd) {
            std::uint64_t gap = start - previousEnd;
            // The most blocks that rounding up to the drive's own alignment can skip. An alignment
            // of 262144 bytes with 512-byte blocks tolerates 511 blocks, so a hole of 512 is a
            // gap. The alignment is never below the block size, so the subtraction cannot go under
            // 0.
            std::uint64_t tolerance = blockSize_ != 0 ? extent.alignment / blockSize_ - 1 : 0;
            if (gap > tolerance) {
                publishText(array_, "ATTR_NAME_ARRAY_HAS_GAPS", "ATTR_VALUE_ARRAY_HAS_GAPS_TRUE");
                gapFound = true;
            }
            // Holes within the tolerance are counted here as well, so the published figure can be
            // above 0 although no gap is reported.
            largestGap = std::max(largestGap, gap);
            previousEnd = start;
        }
        previousEnd += extent.blocks;
    }

    // The extent used on each physical drive.
    std::uint64_t used = largestStart_ + largestBlocks_;
    // Without a gap the extents are laid end to end again, each start rounded up. With a unit of
    // 8, drives of 1001 and 500 blocks end at 1001 and then at 1008 + 500 = 1508, which the last
    // rounding makes 1512.
    if (!gapFound && blockSize_ != 0) {
        used = extents_.begin()->first;
        for (const auto& [start, extent] : extents_) {
            std::uint64_t unit = alignmentBlocks_;
            // A drive aligned to a larger multiple of the array's alignment is rounded to its own
            // unit, since it was placed on that coarser boundary.
            if (extent.alignment > alignment_ && alignment_ != 0 && extent.alignment % alignment_ == 0)
                unit = extent.alignment / blockSize_;
            used = roundUp(used, unit) + extent.blocks;
        }
    }
    if (blockSize_ != 0) used = roundUp(used, alignmentBlocks_);

    publishText(array_, "ATTR_NAME_HAS_FAULT_TOLERANT_DRIVE", faultTolerant_);
    publishText(array_, "ATTR_NAME_IS_ARRAY_TRANSFORMING", transforming_);
    publishNumber(array_, "ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE", largestNumber_);
    publishText(array_, "ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES",
                unaligned_ ? "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_TRUE"
                           : "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_FALSE");
    std::uint64_t next = largestStart_ + largestBlocks_;
    // An alignment below the block size makes the quotient 0, which roundUp accepts and leaves the
    // offset as it is.
    if (blockSize_ != 0) next = roundUp(next, alignment_ / blockSize_);
    publishNumber(array_, "ATTR_NAME_NEXT_DATA_OFFSET", next);
    publishNumber(array_, "ATTR_NAME_MAX_ALIGNED_PHYSICAL_DRIVE_BLOCK_SIZE", maxAlignedBlockSize_);
    publishNumber(array_, "ATTR_NAME_ALIGNMENT_LARGEST_GAP_BLOCKS", largestGap);

    // With an unusable data drive the capacity is no basis for a calculation, so these three
    // figures are fixed at 0 and the KB figures are not written.
    if (notAllUsable_) {
        publishText(array_, "ATTR_NAME_FREE_BLOCKS", "0");
        publishText(array_, "ATTR_NAME_PERCENT_USED", "0");
        publishText(array_, "ATTR_NAME_PERCENT_FREE", "0");
        return;
    }
    std::int64_t total = Common::toInt64(array_.getAttributeString("ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE"));
    auto reserved = static_cast<std::uint32_t>(
        Common::stringToInt(array_.getAttributeString("ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE")));
    std::uint64_t usable = total > std::int64_t{reserved} ? static_cast<std::uint64_t>(total - reserved) : 0;
    std::uint64_t drives = array_.GetDataDriveMap().count();
    // The comparison guards the unsigned subtraction: when used reaches or exceeds the usable
    // blocks, the free count is 0 and does not wrap around.
    std::uint64_t freeBlocks = used < usable ? drives * (usable - used) : 0;
    std::uint64_t totalKb = drives * usable * blockSize_ >> 10;
    std::uint64_t freeKb = freeBlocks * blockSize_ >> 10;
    publishNumber(array_, "ATTR_NAME_FREE_BLOCKS", freeBlocks);
    publishNumber(array_, "ATTR_NAME_FREE_KB", freeKb);
    // Taken as a difference, not computed from used, so that used and free KB add up to the total
    // despite the rounding of the shifts.
    publishNumber(array_, "ATTR_NAME_USED_KB", totalKb - freeKb);
    publishNumber(array_, "ATTR_NAME_TOTAL_KB", totalKb);
    // Nearly full: less free space than 32130 blocks on the drives together.
    double used_percent = 100.0;
    // Testing usable first keeps the division from having a zero divisor. With enough space left,
    // 250000 used of 1000000 usable blocks gives 25.00 used and 75.00 free; below the limit the
    // figures are 100.00 and 0.00.
    if (usable != 0 && freeKb >= (std::uint64_t{blockSize_} * kNearFullBlocks >> 10))
        used_percent = static_cast<double>(used) / static_cast<double>(usable) * 100.0;
    publishText(array_, "ATTR_NAME_PERCENT_USED", percent(used_percent));
    publishText(array_, "ATTR_NAME_PERCENT_FREE", percent(100.0 - used_percent));
}

}  // namespace

bool collectLogicalDriveInfo(Schema::Array& array, bool dataDrivesNotAllUsable, LogicalDriveFlags& flags,
                             Core::OperationReturn& result) {
    // The scan lives only for this expression; what remains afterwards is in the array's
    // attributes, flags and result.
    return LogicalDriveScan(array, dataDrivesNotAllUsable, flags, result).run();
}

}  // namespace Operations
