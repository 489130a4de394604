/*
 * Turns the cache status reply, the identify reply and the feature pages into the controller's
 * cache attributes: sizes, battery backing, transformation cache, read/write ratio and feature
 * flags. Where feature pages are in use they replace the matching identify bits. Sizes are handled
 * in KiB and doubled to 512-byte blocks when published. The main publisher works in a fixed order,
 * because the ratio step reads the partly-backed attribute set before it, and the controller's
 * name, firmware version, battery status and cache support must be there already. The current
 * ratio is computed by a separate function that needs only the cache reply.
 */
#include "varn/operations/readers/cache_configuration.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "varn/common/text_helpers.h"
#include "varn/operations/readers/controller_firmware_versions.h"
#include "varn/operations/readers/controller_reader_support.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

// Each of these is a 16-bit field that means little alone: cacheSize scales all of them by the one
// shift byte at kSizeShift.
constexpr std::size_t kReadSize = 4, kWriteSize = 6, kTotalSize = 38, kNonBatterySize = 218;
constexpr std::size_t kStatusFlags = 32;  // bit 31 sizes overridden
constexpr std::size_t kBatteryPacks = 40;
constexpr std::size_t kParityReadErrors = 44, kParityWriteErrors = 46;
constexpr std::size_t kSizeShift = 217;
constexpr std::size_t kCurrentRead = 224, kCurrentWrite = 225, kDefaultRead = 226, kDefaultWrite = 227;
constexpr std::size_t kReadOverride = 269, kWriteOverride = 271;

// Identify reply.
constexpr std::size_t kLogicalDriveCount = 0, kWideLogicalDriveCount = 154;
constexpr std::size_t kLargeTransformationByte = 41;  // bit 2
constexpr std::size_t kFlags = 184;                   // bit 27 write cache without battery
constexpr std::size_t kExtendedFlags = 268;           // bit 13 split cache, bit 26 read allocation error

// The largest block count published without large transformation cache support.
constexpr std::uint32_t kMaxTransformationBlocks = 65535;

// A page counts when it is present with data.
Schema::ReplyBytes countingPage(Schema::ReplyBytes featurePages, std::uint8_t page, std::uint8_t subpage) {
    // A missing page and a page of length zero both become the empty reply, so callers test bits
    // on the result without a separate presence check.
    Schema::ReplyBytes found = Schema::ArrayController::FindFeaturePage(featurePages, page, subpage);
    return pageLength(found) > 0 ? found : Schema::ReplyBytes();
}

void setText(Schema::ArrayController& controller, const char* name, const std::string& value) {
    controller.setAttribute(Core::Attribute(name, value));
}

void publishText(Schema::ArrayController& controller, const char* name, const std::string& value) {
    publishAttribute(&controller, Core::Attribute(name, value), false);
}

// A cache size field in KiB. Computed in 64 bits, so that a large shift
// does not wrap.
std::uint64_t cacheSize(Schema::ReplyBytes cache, std::size_t offset) {
    // A word of 512 with shift 3 is 4096 KiB. The remainder keeps the shift at 31 or less, so even
    // 65535 stays below 2 to the power 47 and leaves room for the later multiplications by 2 and
    // 100.
    return std::uint64_t{Schema::replyWord(cache, offset)} << (Schema::replyByte(cache, kSizeShift) % 32);
}

// The size pair: 512-byte blocks under the name, KiB under name + "_KB".
void publishSize(Schema::ArrayController& controller, const std::string& name, std::uint64_t kib) {
    // One KiB is two 512-byte blocks, so 4096 KiB is published as 8192 here and as 4096 under the
    // _KB name.
    publishText(controller, name.c_str(), Common::toString<std::uint64_t>(2 * kib));
    publishText(controller, (name + "_KB").c_str(), Common::toString<std::uint64_t>(kib));
}

// The read share comes first: 75 and 25 give the prefix followed by 75_25.
std::string ratioText(const char* prefix, unsigned read, unsigned write) {
    return std::string(prefix) + Common::toString<std::uint8_t>(static_cast<std::uint8_t>(read)) + "_" +
           Common::toString<std::uint8_t>(static_cast<std::uint8_t>(write));
}

// The battery-backed share of the total, in percent, rounded down to a
// multiple of 5 (the share the published sizes give; computed from the
// reply, so it holds also when only the read and write sizes are
// published). Only called with 0 < N < T.
double maxWritePercent(std::uint64_t total, std::uint64_t nonBattery) {
    // With 4096 in total and 1000 not backed the share is about 75.6 percent, which becomes 75.
    // The total must not be zero, and the caller's range check ensures that.
    double percent = static_cast<double>(total - nonBattery) / static_cast<double>(total) * 100;
    return std::trunc(percent / 5) * 5;
}

// A firmware version text read as a number from its leading characters.
float versionNumber(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// Cache operations are required in both cases. A controller not marked as free of software RAID,
// including one without that attribute, also needs a cache board.
bool configurable(Schema::ArrayController& controller) {
    return controller.hasAttributeValue("ATTR_NAME_CACHE_OPERATIONS_SUPPORTED",
                                        "ATTR_VALUE_CACHE_OPERATIONS_SUPPORTED_TRUE") &&
           (controller.hasAttributeValue("ATTR_NAME_IS_SOFTWARE_RAID", "ATTR_VALUE_IS_SOFTWARE_RAID_FALSE") ||
            controller.hasAttributeValue("ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE"));
}

// Publishes the default, current and overridden ratios. The default is settled in steps, where a
// later one replaces an earlier: 50/50, then the battery-backed limit, then either all read or the
// percentages in the reply.
void publishCacheRatio(Schema::ArrayController& controller, Schema::ReplyBytes identify, Schema::ReplyBytes cache,
                       std::uint64_t total, std::uint64_t nonBattery) {
    std::string ratio = "ATTR_VALUE_CACHE_RATIO_50_50";
    // This attribute was set from the same two sizes just before the call, and it guarantees the
    // range maxWritePercent needs.
    if (controller.isTrue("ATTR_NAME_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED")) {
        unsigned write = static_cast<unsigned>(maxWritePercent(total, nonBattery)) & 0xFFu;
        write -= write % 5;
        ratio = ratioText("ATTR_VALUE_CACHE_RATIO_", 100 - write, write);
    }
    std::uint8_t defaultRead = Schema::replyByte(cache, kDefaultRead);
    std::uint8_t defaultWrite = Schema::replyByte(cache, kDefaultWrite);
    // Nothing is battery-backed, so all of the cache goes to reading, even if the reply holds
    // default percentages. Two zero sizes also end here.
    if (total == nonBattery) {
        ratio = "ATTR_VALUE_CACHE_RATIO_100_0";
    } else if (defaultRead != 0 || defaultWrite != 0) {
        // A percentage above 100 is taken as 100.
        unsigned write = std::min<unsigned>(defaultWrite - defaultWrite % 5, 100);
        // Only the write percentage is used and read takes the rest, so the pair adds up to 100: a
        // write default of 33 becomes 30 and gives 70_30.
        ratio = ratioText("ATTR_VALUE_CACHE_RATIO_", 100 - write, write);
    }
    setText(controller, "ATTR_NAME_DEFAULT_CACHE_RATIO", ratio);

    std::uint8_t count = Schema::replyByte(identify, kLogicalDriveCount);
    // A count byte of 255 means that the number is in the wider field. Without logical drives the
    // default ratio stays and is published as the current one too.
    if ((count == 255 ? Schema::replyWord(identify, kWideLogicalDriveCount) : count) != 0) {
        auto [read, write] = currentCacheRatio(cache);
        unsigned r = read, w = write;
        // Write is rounded down to a multiple of 5 and read becomes the rest: 67 and 33 turn into
        // 70 and 30. A write share that is already a multiple leaves both values alone.
        if (w % 5 != 0) {
            w -= w % 5;
            r = 100 - std::min(w, 100u);
        }
        ratio = ratioText("ATTR_VALUE_CACHE_RATIO_", r, w);
    }
    publishText(controller, "ATTR_NAME_CACHE_RATIO", ratio);

    // Removed first, so that an override no longer in force leaves no old ratio behind.
    controller.removeAttribute("ATTR_NAME_CACHE_RATIO_OVERRIDDEN");
    std::uint32_t readOverride = Schema::replyWord(cache, kReadOverride);
    std::uint32_t writeOverride = Schema::replyWord(cache, kWriteOverride);
    std::uint32_t sum = readOverride + writeOverride;
    // The flag alone is not enough: two zero sizes would make the shares below divide by zero.
    if (replyDwordBit(cache, kStatusFlags, 31) && sum != 0) {
        auto share = [&](std::uint32_t part) {
            // Sizes of 300 and 100 give shares of 75 and 25. A share is at most 100, so it fits
            // the narrow type, and 65535 * 100 fits 32 bits.
            return Common::roundToMultipleOf5(static_cast<std::uint8_t>(part * 100 / sum));
        };
        publishText(controller, "ATTR_NAME_CACHE_RATIO_OVERRIDDEN",
                    ratioText("ATTR_VALUE_CACHE_RATIO_OVERRIDDEN_", share(readOverride), share(writeOverride)));
    }
}

}  // namespace

// Reads the feature flags from one source only, feature pages or identify bits. It has to run
// before publishBackupPowerStatus, which tests the backup status support set here.
void publishSplitCacheFeatures(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                               Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    bool raidMode = controller.IsRAIDModeEnabled();
    bool split = false, readAllocationError = false, greenBackup = false, overrideSupported = false;
    if (featurePagesInUse) {
        Schema::ReplyBytes cachePage = countingPage(featurePages, 1, 1);
        // An allocation error counts only together with split cache, as in the identify branch: a
        // byte of 0x12 means split cache and green backup without the error, 0x13 adds the error.
        readAllocationError = replyBit(cachePage, 4, 0) && replyBit(cachePage, 4, 1);
        split = replyBit(cachePage, 4, 1);
        greenBackup = replyBit(cachePage, 4, 4);
        overrideSupported = replyBit(countingPage(featurePages, 1, 3), 4, 0);
    } else if (hasExtendedControllerFlags(identify)) {
        split = replyDwordBit(identify, kExtendedFlags, 13);
        readAllocationError = split && replyDwordBit(identify, kExtendedFlags, 26);
    }
    if (readAllocationError)
        setText(controller, "ATTR_NAME_SPLITCACHE_READ_ALLOCATION_ERROR", "ATTR_VALUE_SPLITCACHE_READ_ALLOCATION_ERROR_TRUE");
    // Outside RAID mode the split cache attribute is not touched, while the two support flags
    // below are set in either mode.
    if (raidMode) setYesNo(controller, "ATTR_NAME_HAS_SPLITCACHE", split);
    setYesNo(controller, "ATTR_NAME_BACKUP_POWER_AND_GREEN_BACKUP_STATUS_SUPPORTED", greenBackup);
    setYesNo(controller, "ATTR_NAME_CACHE_READ_WRITE_OVERRIDE_SUPPORTED", overrideSupported);
}

void publishNoBatteryWriteCacheSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                       Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    // The source is chosen by featurePagesInUse alone: when it is true the identify bit is
    // ignored, even if the page is missing.
    bool supported = featurePagesInUse ? replyBit(countingPage(featurePages, 3, 1), 4, 0)
                                       : replyDwordBit(identify, kFlags, 27);
    setYesNo(controller, "ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE", supported);
}

void publishCacheConfiguration(Schema::ArrayController& controller, Schema::ReplyBytes cache,
                               Schema::ReplyBytes identify, Schema::ReplyBytes featurePages, bool featurePagesInUse,
                               bool splitCache) {
    bool powerless = controller.IsPowerlessTransformationSupported();
    // Outside RAID mode the cache matters only for a transformation cache that works without a
    // power source; otherwise nothing below is published.
    if (!controller.IsRAIDModeEnabled() && !(controller.HasTransformationCache() && powerless)) return;

    if (configurable(controller)) {
        publishText(controller, "ATTR_NAME_CACHE_PARITY_READ_ERRORS",
                    Common::toString<unsigned short>(Schema::replyWord(cache, kParityReadErrors)));
        publishText(controller, "ATTR_NAME_CACHE_PARITY_WRITE_ERRORS",
                    Common::toString<unsigned short>(Schema::replyWord(cache, kParityWriteErrors)));
    }

    std::uint64_t read = cacheSize(cache, kReadSize), write = cacheSize(cache, kWriteSize);
    std::uint64_t total = cacheSize(cache, kTotalSize), nonBattery = cacheSize(cache, kNonBatterySize);
    // A split cache publishes its read and write sizes unconditionally and no total.
    bool readAndWrite = splitCache;
    if (!splitCache) {
        publishSize(controller, "ATTR_NAME_CACHE_SIZE_TOTAL", total);
        unsigned percentages = unsigned{Schema::replyByte(cache, kCurrentRead)} + Schema::replyByte(cache, kCurrentWrite);
        // Percentages that add up to about 100 already describe the split, so the sizes are left
        // out: 75 and 25 give the total only, while 0 and 0 with a non-zero read size give all
        // three.
        readAndWrite = percentages < 99 && (read != 0 || write != 0);
    }
    if (readAndWrite) {
        publishSize(controller, "ATTR_NAME_CACHE_SIZE_READ", read);
        publishSize(controller, "ATTR_NAME_CACHE_SIZE_WRITE", write);
    }
    // A non-battery-backed part larger than the total leaves no
    // battery-backed part.
    std::uint64_t battery = total > nonBattery ? total - nonBattery : 0;
    publishSize(controller, "ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC", nonBattery);
    publishSize(controller, "ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC", battery);
    // Strict on both sides, which is the range maxWritePercent relies on. A total of 4096 with
    // 1024 not backed is partly backed; 0 or 4096 not backed is not.
    bool partlyBacked = nonBattery != 0 && nonBattery < total;
    // Must be set before publishCacheRatio, which reads it back.
    setYesNo(controller, "ATTR_NAME_CACHE_MEMORY_NOT_FULLY_BATTERY_BACKED", partlyBacked);

    std::uint64_t transformation = 0;
    // With battery packs fitted, the transformation cache counts only while the battery is in
    // order, and then has its own size or else the whole battery-backed part. Without packs it
    // needs powerless support. In the remaining cases the size stays 0.
    if (Schema::replyWord(cache, kBatteryPacks) > 0) {
        if (controller.hasAttributeValue("ATTR_NAME_BATTERY_STATUS", "ATTR_VALUE_BATTERY_STATUS_OK"))
            transformation = controller.HasTransformationCache() ? controller.GetTransformationCacheSize() : battery;
    } else if (powerless) {
        transformation = controller.GetTransformationCacheSize();
    }

    bool surfaceAnalysisUpdate = false, largeTransformationCache = false;
    // Without both a version and a name there is nothing to look up, so the two flags stay false
    // and the size limit below applies.
    if (controller.hasAttribute("ATTR_NAME_FIRMWARE_VERSION") && controller.hasAttribute("ATTR_NAME_CONTROLLER_NAME")) {
        float version = versionNumber(controller.getAttributeString("ATTR_NAME_FIRMWARE_VERSION"));
        std::string name = controller.getAttributeString("ATTR_NAME_CONTROLLER_NAME");
        if (featurePagesInUse) {
            largeTransformationCache = replyBit(countingPage(featurePages, 12, 1), 4, 1);
        } else {
            // The identify bit needs a second condition, cache operations or powerless support.
            // The version table below then applies to this path only.
            largeTransformationCache = replyBit(identify, kLargeTransformationByte, 2) &&
                                       (controller.isTrue("ATTR_NAME_CACHE_OPERATIONS_SUPPORTED") || powerless);
            for (const auto& gated : TransformationCacheVersionGatedControllerNames)
                if (name == gated.controllerName && version < gated.version) largeTransformationCache = false;
        }
        for (const auto& row : SurfaceAnalysisUpdateControllerNames)
            if (name == row.controllerName) {
                // The first row with this name decides, and firmware equal to the listed version
                // needs no update.
                surfaceAnalysisUpdate = version < row.version;
                break;
            }
    }
    setYesNo(controller, "ATTR_NAME_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE", surfaceAnalysisUpdate);

    std::uint64_t blocks = 2 * transformation;
    // A transformation cache of 65536 KiB is 131072 blocks and is cut to 65535 unless large sizes
    // are supported.
    if (blocks > kMaxTransformationBlocks && !largeTransformationCache) blocks = kMaxTransformationBlocks;
    setText(controller, "ATTR_NAME_TRANSFORMATION_CACHE_SIZE", Common::toString<std::uint64_t>(blocks));
    // Taken from the limited block count, so both attributes agree; 65535 blocks round down to
    // 32767 KiB.
    setText(controller, "ATTR_NAME_TRANSFORMATION_CACHE_SIZE_KB", Common::toString<std::uint64_t>(blocks / 2));
    setYesNo(controller, "ATTR_NAME_CACHE_HAS_BBWC", battery != 0);

    const std::string name = controller.getAttributeString("ATTR_NAME_CONTROLLER_NAME");
    // For a controller on the excluded list the whole ratio step is skipped, so its default,
    // current and overridden ratios are neither written nor removed here.
    if (std::find(CacheRatioExcludedControllerNames.begin(), CacheRatioExcludedControllerNames.end(), name) ==
        CacheRatioExcludedControllerNames.end())
        publishCacheRatio(controller, identify, cache, total, nonBattery);
    // The same condition as the attribute above. It keeps the percentage from being computed with
    // a zero total, and fully backed or unbacked caches get no limit.
    if (partlyBacked)
        publishAttribute(&controller,
                         Core::Attribute("ATTR_NAME_CACHE_RATIO_MAX_WRITE_PERCENT",
                                         Core::AttributeValue(maxWritePercent(total, nonBattery))),
                         false);
}

// Prefers the percentages in the reply and falls back to shares worked out from the sizes when
// they do not add up to exactly 100.
std::pair<std::uint8_t, std::uint8_t> currentCacheRatio(Schema::ReplyBytes cache) {
    std::uint8_t currentRead = Schema::replyByte(cache, kCurrentRead);
    std::uint8_t currentWrite = Schema::replyByte(cache, kCurrentWrite);
    if (unsigned{currentRead} + currentWrite == 100) return {currentRead, currentWrite};
    std::uint64_t read = cacheSize(cache, kReadSize), write = cacheSize(cache, kWriteSize);
    // No read or write size at all is reported as all read.
    if (read == 0 && write == 0) return {100, 0};
    std::uint64_t total = cacheSize(cache, kTotalSize);
    // No total to take shares of: half and half.
    if (total == 0) return {50, 50};
    // A part larger than the total counts as all of it.
    auto share = [&](std::uint64_t part) {
        // With a total of 4096, a read size of 1024 gives 25 and a write size of 3072 gives 75.
        // The limit of 100 has to be applied before the cast, as 300 would wrap to 44 in eight
        // bits.
        return Common::roundToMultipleOf5(static_cast<std::uint8_t>(std::min<std::uint64_t>(part * 100 / total, 100)));
    };
    return {share(read), share(write)};
}

}  // namespace Operations
