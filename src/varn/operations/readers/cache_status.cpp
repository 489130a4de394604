/*
 * Turns the raw cache reply, plus some fields of the identify and subsystem replies, into
 * attributes and controller states on one controller. publishCacheStatus drives the work: it
 * builds a status and a state in two local strings, lets later checks overwrite earlier ones, and
 * publishes both after the last check. The battery verdict comes from batteryStatusValue, which
 * reads the same cache reply, and sizes and ratios are left to publishCacheConfiguration. Several
 * decisions read attributes that are already on the controller, such as the logical drive count,
 * software RAID, firmware family and split cache, so those must be set before the call.
 */
#include "varn/operations/readers/cache_status.h"

#include <bit>
#include <optional>

#include "varn/common/list.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/readers/cache_configuration.h"
#include "varn/operations/readers/controller_firmware_versions.h"
#include "varn/operations/readers/controller_reader_support.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

// Byte offsets into the cache reply, down to kWriteOverride. They are not word or dword indexes,
// so a word may start at an odd offset, as at 221 + 48 = 269.
constexpr std::size_t kCacheFlags = 15;      // bit 1 no-battery write cache, bit 2 waiting for room
constexpr std::size_t kExtendedLength = 24;
constexpr std::size_t kStatusFlags = 32;
constexpr std::size_t kDisableCode = 36;
constexpr std::size_t kBatteryPacks = 40;
constexpr std::size_t kChargedBatteries = 42;
constexpr std::size_t kFailedBatteries = 208;
constexpr std::size_t kBoardPresent = 210;
constexpr std::size_t kAutoRevision = 221;
constexpr std::size_t kBatteriesToCharge = 228;
constexpr std::size_t kFirmwareAbilities = 230;  // bit 2 wait for room, bit 5 recover module
constexpr std::size_t kDirtyCache = 250;
constexpr std::size_t kReadOverride = 269, kWriteOverride = 271;

constexpr std::size_t kAutoRevisionBits = 121;   // identify: bits 1 and 2
constexpr std::size_t kFlags = 184;              // identify: bit 31 Tirelle supported
constexpr std::size_t kExtendedFlags = 268;      // identify: bit 27 fail-safe speed

// The dword at 704 tells how much of the subsystem reply is valid. It is compared with the two
// offsets below before either field is published.
constexpr std::size_t kSubsystemValidBytes = 704;
constexpr std::size_t kModuleDataWidth = 1256, kModuleTransferRate = 1258;

// Leaves out bits 0 to 4, 12, 16, 17, 19 and 31. Apart from bit 12, publishCacheStatus tests those
// bits one by one, so adding one of them here would report its ordinary meaning as a detected
// error.
constexpr std::uint32_t kErrorMask = 0x7FF4EFE0;

constexpr const char* kStatePrefix = "ATTR_VALUE_CACHE_STATE_";
constexpr const char* kUnknownCode = "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED";

// Ties a disable code to the cache state it produces. The state text is kept apart from
// CacheDisableCodeNames because the two differ for some codes: code 2 is REQUIRES_REBOOT here and
// BY_COMMAND_0XC2 there.
struct CodeState {
    std::uint16_t code;
    const char* state;      // after "ATTR_VALUE_CACHE_STATE_DISABLED_"
    bool cacheProblem;      // also the controller's cache-problem state
};

// Searched by code, so gaps are allowed. Codes 9, 11, 14, 15, 16 and 19 have no row and keep the
// general DISABLED_RUN_JEQ state, although 9, 14 and 19 do have a disable code name of their own.
constexpr CodeState kCodeStates[] = {
    {0, "WRONG_BOARD", true},
    {1, "LOW_BATTERIES", false},
    {2, "REQUIRES_REBOOT", false},
    {3, "LOW_RESOURCES", false},
    {4, "ACCEL_BOARD_NOT_ATTACHED", false},
    {5, "EXPAND_IN_PROGRESS", false},
    {6, "SNAPSHOT_IN_PROGRESS", false},
    {7, "LOW_BATTERIES_ON_REDUNDANT_CONTROLLER", false},
    {8, "CACHE_SIZE_MISMATCH", false},
    {10, "OZM_ENABLER_MISSING", false},
    {12, "TIRELLE_CAPACITOR_CHARGE_IS_LOW", false},
    {13, "TIRELLE_FLASH_MEMORY_ERASING", false},
    {17, "READ_ERROR", true},
    {18, "WRITE_ERROR", true},
    {20, "EXCESSIVE_ECC_ERRORS", false},
    {21, "EXCESSIVE_ECC_ERRORS_AT_POST", false},
    {22, "BATTERY_WAS_HOT_REMOVED", false},
    {23, "NOT_ENOUGH_BATTERIES", false},
    {24, "MODULE_NOT_SUPPORTED_BY_FIRMWARE", false},
    {25, "UNSUPPORTED_BATTERIES", false},
    {26, "TIRELLE_CAPACITOR_NOT_ATTACHED", false},
    {27, "TIRELLE_BACKUP_OPERATION_FAILED", false},
    {28, "TIRELLE_RESTORE_OPERATION_FAILED", false},
    {29, "TIRELLE_HARDWARE_FAILURE", false},
    {30, "TIRELLE_CAPACITOR_CHARGE_FAILED", false},
    {31, "INCOMPATIBLE_CACHE_MODULE", false},
    {32, "CHARGER_FAILED", false},
    {33, "CABLE_ERROR", false},
};

void publishText(Schema::ArrayController& controller, const char* name, const std::string& value) {
    publishAttribute(&controller, Core::Attribute(name, value), false);
}

// The type of the argument selects the AttributeValue constructor, so a caller that needs a
// certain width names it, as the overriding sizes do with std::int32_t.
template <class T>
void publishNumber(Schema::ArrayController& controller, const char* name, T value) {
    publishAttribute(&controller, Core::Attribute(name, Core::AttributeValue(value)), false);
}

// Cache operations must be supported, and the controller must either be marked as not software
// RAID or have a cache board. The board test reads the attribute publishCacheStatus sets, not the
// reply, so that attribute has to be published before this is called.
bool configurable(Schema::ArrayController& controller) {
    return controller.hasAttributeValue("ATTR_NAME_CACHE_OPERATIONS_SUPPORTED",
                                        "ATTR_VALUE_CACHE_OPERATIONS_SUPPORTED_TRUE") &&
           (controller.hasAttributeValue("ATTR_NAME_IS_SOFTWARE_RAID", "ATTR_VALUE_IS_SOFTWARE_RAID_FALSE") ||
            controller.hasAttributeValue("ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE"));
}

}  // namespace

// The position in the array is the disable code. The unknown-or-deprecated entries at 11, 15 and
// 16 hold the later names in place; removing one would shift every name after it.
const std::array<const char*, 34> CacheDisableCodeNames = {
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_WRONG_BOARD",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_LOW_BATTERIES",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_BY_COMMAND_0XC2",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_LOW_RESOURCES",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_ACCEL_BOARD_NOT_ATTACHED",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_EXPAND_IN_PROGRESS",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_GB_FW_VERSION_MISMATCH",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_NO_RESPONSE_REQUIRES_REBOOT",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_CACHE_SIZE_MISMATCH_REDUNDANT_ENV",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_CACHE_FAILURE_OTHER_CONTROLLER_ERROR",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_OZM_ENABLER_MISSING",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_TIRELLE_CAPACITOR_CHARGE_IS_LOW",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_TIRELLE_FLASH_MEMORY_ERASING",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_FAILURE_CLEARED_REQUIRES_REBOOT",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNKNOWN_OR_DEPRECATED",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_UNRECOVERABLE_ECC_READ_ERRORS",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_DATA_NOT_WRITTEN_TO_CACHE",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_SET_CONFIG_ISSUED",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_EXCESSIVE_ECC_ERRORS",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_EXCESSIVE_ECC_ERRORS_AT_POST",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_BATTERY_HOT_REMOVED",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_NOT_ENOUGH_BATTERIES",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_INCOMPATIBLE_CACHE_MODULE_FW",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_WRONG_BACKUP_SOURCE",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_TIRELLE_CAPACITOR_NOT_ATTACHED",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_TIRELLE_BACKUP_OPERATION_FAILED",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_TIRELLE_RESTORE_OPERATION_FAILED",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_TIRELLE_HARDWARE_FAILURE",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_TIRELLE_CAPACITOR_CHARGE_FAILED",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_INCOMPATIBLE_CACHE_MODULE",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_CHARGER_FAILED",
    "ATTR_VALUE_CACHE_STATE_DISABLE_CODE_CABLE_TO_BACKUP_SOURCE_ERROR",
};

std::string cacheDisableCodeName(std::uint16_t code) {
    return code < CacheDisableCodeNames.size() ? CacheDisableCodeNames[code] : kUnknownCode;
}

std::string batteryStatusValue(Schema::ReplyBytes cache) {
    std::uint16_t packs = Schema::replyWord(cache, kBatteryPacks);
    // An empty text means there is nothing to judge. It is a valid result, and publishCacheStatus
    // publishes it as it is when packs are reported without a board.
    if (packs == 0 || Schema::replyByte(cache, kBoardPresent) == 0) return {};
    // A failed battery outranks both the disable code and the charge comparison below.
    if (Schema::replyWord(cache, kFailedBatteries) != 0) return "ATTR_VALUE_BATTERY_STATUS_FAILED";
    std::uint32_t flags = Schema::replyDword(cache, kStatusFlags);
    // Bits 1 and 2 are the temporarily and permanently disabled flags. While either is set, the
    // disable code alone decides and the charged batteries are not counted: codes 1 (low
    // batteries) and 12 (low capacitor charge) mean not fully charged.
    if ((flags & 0x6u) != 0) {
        std::uint16_t code = Schema::replyWord(cache, kDisableCode);
        return code == 1 || code == 12 ? "ATTR_VALUE_BATTERY_STATUS_NOT_FULLY_CHARGED" : "ATTR_VALUE_BATTERY_STATUS_OK";
    }
    // The charged word is a mask with one bit per battery, so its set bits are counted. With
    // charged 0x0003 and batteries to charge 0x0007, 2 is less than 3 and the result is not fully
    // charged. If the length does not reach past 228 and there are 2 packs, 2 is compared with 2
    // and the result is OK.
    int charged = std::popcount(Schema::replyWord(cache, kChargedBatteries));
    // The batteries to charge where the length names them and the reply
    // holds them; else every pack.
    const std::optional<std::uint16_t> toCharge = Schema::heldReplyWord(cache, kBatteriesToCharge);
    int expected = Schema::replyDword(cache, kExtendedLength) > kBatteriesToCharge && toCharge
                       ? std::popcount(*toCharge)
                       : int{packs};
    return charged < expected ? "ATTR_VALUE_BATTERY_STATUS_NOT_FULLY_CHARGED" : "ATTR_VALUE_BATTERY_STATUS_OK";
}

// The state follows a last-writer-wins order: disable code, valid data, possible data loss, error
// mask, incompatible module, dirty cache, fail-safe speed. Moving one of these checks changes
// which condition is reported when several hold at once.
void publishCacheStatus(Schema::ArrayController& controller, Schema::ReplyBytes cache, Schema::ReplyBytes identify,
                        Schema::ReplyBytes subsystem, Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    // The wait attribute is set again only if the firmware can wait for room, so an old value
    // would otherwise outlive a change.
    for (const char* name : {"ATTR_NAME_CACHE_STATUS", "ATTR_NAME_CACHE_STATE", "ATTR_NAME_WAIT_FOR_CACHE_ROOM"})
        controller.removeAttribute(name);
    std::string status = "ATTR_VALUE_CACHE_STATUS_OK";
    std::string state;
    bool dirty = false;
    const std::uint32_t flags = Schema::replyDword(cache, kStatusFlags);
    auto flag = [&](unsigned bit) { return ((flags >> bit) & 1u) != 0; };
    const std::uint16_t code = Schema::replyWord(cache, kDisableCode);

    // Both identify bits are needed before the revision byte and the dirty bit are looked at.
    // Without them dirty stays false.
    if (replyBit(identify, kAutoRevisionBits, 1) && replyBit(identify, kAutoRevisionBits, 2)) {
        publishNumber(controller, "ATTR_NAME_CACHE_AUTO_REVISION", Schema::replyByte(cache, kAutoRevision));
        // Dirty data counts only if the controller has at least one logical drive. A missing or
        // zero drive count leaves dirty false even when bit 0 of byte 250 is set.
        if (replyBit(cache, kDirtyCache, 0) && controller.hasAttribute("ATTR_NAME_LOGICAL_DRIVE_COUNT"))
            dirty = Common::toUInt64(controller.getAttributeString("ATTR_NAME_LOGICAL_DRIVE_COUNT")) > 0;
    }
    // Must come before the first call of configurable, which reads this attribute. Published
    // later, a software RAID controller would be judged by the board value of an earlier run.
    publishText(controller, "ATTR_NAME_CACHE_BOARD_PRESENT",
                yesNoValue("ATTR_NAME_CACHE_BOARD_PRESENT", Schema::replyByte(cache, kBoardPresent) != 0));

    const bool disabled = flag(1) || flag(2);
    if (configurable(controller)) {
        publishText(controller, "ATTR_NAME_CACHE_DISABLED", yesNoValue("ATTR_NAME_CACHE_DISABLED", disabled));
        // Removed first so that a cache that is no longer disabled does not keep its former code.
        controller.removeAttribute("ATTR_NAME_CACHE_STATE_DISABLE_CODE");
        if (disabled) publishText(controller, "ATTR_NAME_CACHE_STATE_DISABLE_CODE", cacheDisableCodeName(code));
        // With bit 0 set the status stays OK and the disable code contributes no state.
        if (!flag(0)) {
            status = "ATTR_VALUE_CACHE_STATUS_NOT_CONFIGURED";
            // The status goes from weakest to strongest. With flags 0x4 it becomes not configured,
            // then temporarily disabled, and ends as permanently disabled.
            if (disabled) status = "ATTR_VALUE_CACHE_STATUS_TEMPORARILY_DISABLED";
            if (flag(2)) status = "ATTR_VALUE_CACHE_STATUS_PERMANENTLY_DISABLED";
            if (disabled) {
                // The fallback for a code that has no row in kCodeStates.
                state = std::string(kStatePrefix) + "DISABLED_RUN_JEQ";
                for (const CodeState& entry : kCodeStates) {
                    if (entry.code != code) continue;
                    // A wrong board with dirty cache data is reported as the dirty cache below.
                    if (code == 0 && dirty) {
                        // Leaving the loop here also skips the cache-problem controller state. The
                        // emptied text is filled by the dirty check further down, which depends on
                        // the same variable.
                        state.clear();
                        break;
                    }
                    state = std::string(kStatePrefix) + "DISABLED_" + entry.state;
                    if (entry.cacheProblem)
                        controller.PublishControllerState("ATTR_VALUE_CONTROLLER_STATE_CACHE_PROBLEM");
                    break;
                }
            }
        }
    }

    // These checks run whether or not the cache is configurable, and each replaces the state
    // before it. Flags 0x00080008 (bits 3 and 19) first give valid data found, then end as
    // incompatible cache module.
    if (flag(3)) state = std::string(kStatePrefix) + "VALID_DATA_FOUND_IN_CACHE";
    if (flag(4)) state = std::string(kStatePrefix) + "ERROR_POSSIBLE_DATA_LOSS_FROM_LOW_BATT";
    if ((flags & kErrorMask) != 0) state = std::string(kStatePrefix) + "ERROR_DETECTED_RUN_JEQ";
    if (flag(19)) {
        state = std::string(kStatePrefix) + "DISABLED_INCOMPATIBLE_CACHE_MODULE";
        // This controller state is raised at once, so it stands even if the dirty or fail-safe
        // check later replaces the cache state text.
        controller.PublishControllerState("ATTR_VALUE_CONTROLLER_STATE_INCOMPATIBLE_CACHE_MODULE_ATTACHED");
    }
    if (flag(17)) publishText(controller, "ATTR_NAME_FLASH_MEMORY_DETACHED", "ATTR_VALUE_FLASH_MEMORY_DETACHED_TRUE");

    bool canWait = replyBit(cache, kFirmwareAbilities, 2);
    setYesNo(controller, "ATTR_NAME_FIRMWARE_CAN_WAIT_FOR_CACHE_ROOM", canWait);
    if (canWait) setYesNo(controller, "ATTR_NAME_WAIT_FOR_CACHE_ROOM", replyBit(cache, kCacheFlags, 2));
    setYesNo(controller, "ATTR_NAME_FIRMWARE_ALLOWS_RECOVER_CACHE_MODULE", replyBit(cache, kFirmwareAbilities, 5));
    bool tirelle = replyDwordBit(identify, kFlags, 31);
    setYesNo(controller, "ATTR_NAME_TIRELLE_SUPPORTED", tirelle);
    // Flag 16 is consulted only when the identify reply says the module is supported; otherwise
    // the installed attribute is left alone.
    if (tirelle) setYesNo(controller, "ATTR_NAME_TIRELLE_INSTALLED", flag(16));
    // Placed after the flag checks so that it overrides them, and so that it supplies the state
    // cleared above for a wrong board with dirty data.
    if (dirty) state = std::string(kStatePrefix) + "DISABLED_DIRTY_SKALDOR_CACHE";
    // The dword at 268 is used only if the identify reply has the extended flags. Being last, this
    // state wins over all the others.
    if (hasExtendedControllerFlags(identify) && replyDwordBit(identify, kExtendedFlags, 27))
        state = std::string(kStatePrefix) + "DEGRADED_MODULE_RUNNING_AT_FAILSAFE_SPEED";
    publishText(controller, "ATTR_NAME_CACHE_STATUS", status);
    // The state is empty when no check applied, and is published that way.
    publishText(controller, "ATTR_NAME_CACHE_STATE", state);

    // What follows sets these only under conditions, so old values are dropped first. This has to
    // stay ahead of the publishCacheConfiguration calls, or it would erase the sizes and ratio
    // they publish.
    for (const char* name : {"ATTR_NAME_CACHE_SIZE_READ", "ATTR_NAME_CACHE_SIZE_WRITE", "ATTR_NAME_CACHE_SIZE_TOTAL",
                             "ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC", "ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC",
                             "ATTR_NAME_CACHE_RATIO", "ATTR_NAME_BATTERY_PACK_COUNT", "ATTR_NAME_BATTERY_GOOD_COUNT",
                             "ATTR_NAME_BATTERY_STATUS", "ATTR_NAME_BATTERY_FAILED_LIST"})
        controller.removeAttribute(name);
    std::uint16_t packs = Schema::replyWord(cache, kBatteryPacks);
    if (packs > 0) {
        publishText(controller, "ATTR_NAME_BATTERY_PACK_COUNT", Common::toString<unsigned short>(packs));
        const std::string family = controller.getAttributeString("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY");
        for (const char* counting : {"PORVATH", "GONTRA", "OEM1", "NUVREL"})
            if (family == std::string("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_") + counting) {
                publishText(controller, "ATTR_NAME_BATTERY_GOOD_COUNT",
                            Common::toString<unsigned short>(Schema::replyWord(cache, kChargedBatteries)));
                break;
            }
        std::uint16_t failed = Schema::replyWord(cache, kFailedBatteries);
        if (failed != 0) {
            Common::list<Core::AttributeValue> numbers;
            // Bit n stands for battery n, counted from 0: a failed word of 0x0005 gives the list
            // 0, 2.
            for (std::uint8_t n = 0; n < 16; ++n)
                if ((failed >> n) & 1u) numbers.push_back(Core::AttributeValue(n));
            publishAttribute(&controller, Core::Attribute("ATTR_NAME_BATTERY_FAILED_LIST", Core::AttributeValue(numbers)),
                             false);
        }
        publishText(controller, "ATTR_NAME_BATTERY_STATUS", batteryStatusValue(cache));
    }

    // Split cache is taken from the controller's attribute and not from featurePages, so that
    // attribute must be current by now.
    bool split = controller.hasAttributeValue("ATTR_NAME_HAS_SPLITCACHE", "ATTR_VALUE_HAS_SPLITCACHE_TRUE");
    std::uint32_t subsystemValid = Schema::replyDword(subsystem, kSubsystemValidBytes);
    // The valid length has to exceed the offset of a field. With 1258 valid bytes the data width
    // at 1256 is published, but the transfer rate at 1258 is not.
    if (subsystemValid > kModuleDataWidth)
        publishNumber(controller, "ATTR_NAME_CACHE_MODULE_MEMORY_DATA_WIDTH", Schema::replyWord(subsystem, kModuleDataWidth));
    if (subsystemValid > kModuleTransferRate)
        publishNumber(controller, "ATTR_NAME_CACHE_MODULE_MEMORY_TRANSFER_RATE",
                      Schema::replyWord(subsystem, kModuleTransferRate));

    if (configurable(controller)) {
        publishCacheConfiguration(controller, cache, identify, featurePages, featurePagesInUse, split);
        publishText(controller, "ATTR_NAME_NO_BATTERY_WRITE_CACHE",
                    replyBit(cache, kCacheFlags, 1) ? "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED"
                                                    : "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_DISABLED");
    } else {
        // A cache that cannot be configured has no status (it may have a state).
        controller.removeAttribute("ATTR_NAME_CACHE_STATUS");
        // A split cache still gets its sizes here, even though the cache cannot be configured.
        if (split) publishCacheConfiguration(controller, cache, identify, featurePages, featurePagesInUse, split);
        // The size is in KiB, and doubling it gives 512-byte blocks: 1024 KiB becomes 2048 in the
        // attribute without suffix.
        std::uint64_t kib = controller.GetTransformationCacheSize();
        controller.setAttribute(
            Core::Attribute("ATTR_NAME_TRANSFORMATION_CACHE_SIZE", Common::toString<std::uint64_t>(2 * kib)));
        controller.setAttribute(
            Core::Attribute("ATTR_NAME_TRANSFORMATION_CACHE_SIZE_KB", Common::toString<std::uint64_t>(kib)));
        setYesNo(controller, "ATTR_NAME_POWERLESS_TRANSFORMATION_SUPPORT", controller.IsPowerlessTransformationSupported());
    }

    // Both are removed first so that nothing is left once bit 31 is clear.
    controller.removeAttribute("ATTR_NAME_CACHE_READ_OVERRIDDEN_KIB");
    controller.removeAttribute("ATTR_NAME_CACHE_WRITE_OVERRIDDEN_KIB");
    setYesNo(controller, "ATTR_NAME_CACHE_READ_WRITE_OVERRIDDEN", flag(31));
    if (flag(31)) {
        // The reply gives MiB and the attribute holds KiB, so 512 becomes 524288. The word is
        // widened before the multiplication, and the largest value, 65535 * 1024 = 67107840, fits
        // in 32 signed bits.
        publishNumber<std::int32_t>(controller, "ATTR_NAME_CACHE_READ_OVERRIDDEN_KIB",
                                    std::int32_t{Schema::replyWord(cache, kReadOverride)} * 1024);
        publishNumber<std::int32_t>(controller, "ATTR_NAME_CACHE_WRITE_OVERRIDDEN_KIB",
                                    std::int32_t{Schema::replyWord(cache, kWriteOverride)} * 1024);
    }
}

}  // namespace Operations
