/*
 * Publishes strip sizes, surface scan settings and the MNP delay of a controller from replies the
 * caller has already fetched; no command is sent here. The three functions share no state and can
 * run in any order, but each needs the identify reply, and two of them a status reply of their
 * own. Those two begin by removing attributes they may set again, so that an early return does not
 * leave old values standing.
 */
#include "varn/operations/readers/surface_analysis_status.h"

#include "varn/operations/readers/controller_reader_support.h"

namespace Operations {

namespace {

constexpr std::size_t kLogicalDriveCount = 0;
constexpr std::size_t kWideLogicalDriveCount = 154;
constexpr std::size_t kFlags = 184;  // bit 11: no surface analysis value
constexpr std::size_t kMinRaid01Strip = 385;
constexpr std::size_t kMinParityStrip = 387;
constexpr std::size_t kSurfaceDelay = 100;
constexpr std::size_t kSurfaceValidLength = 1430;
constexpr std::size_t kMaxParallelScans = 1446;
constexpr std::size_t kCurrentParallelScans = 1447;
constexpr std::size_t kMnpDelay = 4;
constexpr std::uint16_t kDefaultMnpDelay = 60;

// Passes the argument's own integer type on to AttributeValue. That is why the tenth of the delay
// is cast back to 16 bits at its call: the division yields an int.
template <class T>
void setNumber(Schema::ArrayController& controller, const char* name, T value) {
    controller.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
}

}  // namespace

void publishMinimumStripSizes(Schema::ArrayController& controller, Schema::ReplyBytes identify) {
    if (!controller.isTrue("ATTR_NAME_MIN_STRIP_SIZE_SUPPORTED")) return;
    setNumber(controller, "ATTR_NAME_MIN_RAID_0_1_STRIP_SIZE", Schema::replyWord(identify, kMinRaid01Strip));
    setNumber(controller, "ATTR_NAME_MIN_PARITY_STRIP_SIZE", Schema::replyWord(identify, kMinParityStrip));
}

void publishSurfaceStatus(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                          Schema::ReplyBytes surfaceStatus) {
    // Removed ahead of the flag test, so that a controller with bit 11 set ends up with none of
    // these four.
    for (const char* name : {"ATTR_NAME_SURFACE_ANALYSIS_DELAY", "ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED",
                             "ATTR_NAME_CURRENT_PARALLEL_SURFACE_SCAN_COUNT",
                             "ATTR_NAME_MAX_PARALLEL_SURFACE_SCAN_COUNT"})
        controller.removeAttribute(name);
    if (replyDwordBit(identify, kFlags, 11)) return;

    std::uint16_t delay = Schema::replyWord(surfaceStatus, kSurfaceDelay);
    // The extended attribute keeps the raw word, the plain one a tenth of it rounded down: raw 155
    // gives 15, and raw 1 gives 0 with aggressive mode on.
    setNumber(controller, "ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED", delay);
    setNumber(controller, "ATTR_NAME_SURFACE_ANALYSIS_DELAY", static_cast<std::uint16_t>(delay / 10));
    setYesNo(controller, "ATTR_NAME_SURFACE_ANALYSIS_MODE_AGGRESSIVE", delay == 1);

    // The valid length has to reach past byte 1447: 1447 covers only bytes 0 to 1446 and fails,
    // 1448 passes. A maximum below 2 means no parallel scan.
    std::uint8_t maximum = Schema::replyByte(surfaceStatus, kMaxParallelScans);
    // The counts count only where the reply holds them as its length says.
    bool parallel = Schema::replyDword(surfaceStatus, kSurfaceValidLength) > kCurrentParallelScans &&
                    Schema::replyHolds(surfaceStatus, kMaxParallelScans, 2) && maximum >= 2;
    setYesNo(controller, "ATTR_NAME_PARALLEL_SURFACE_SCAN_SUPPORTED", parallel);
    // The two counts stay absent, as the removal above left them.
    if (!parallel) return;
    setNumber(controller, "ATTR_NAME_CURRENT_PARALLEL_SURFACE_SCAN_COUNT",
              Schema::replyByte(surfaceStatus, kCurrentParallelScans));
    setNumber(controller, "ATTR_NAME_MAX_PARALLEL_SURFACE_SCAN_COUNT", maximum);
}

void publishMNPStatus(Schema::ArrayController& controller, Schema::ReplyBytes identify, Schema::ReplyBytes mnpStatus) {
    bool softwareRaid = controller.hasAttributeValue("ATTR_NAME_IS_SOFTWARE_RAID", "ATTR_VALUE_IS_SOFTWARE_RAID_TRUE");
    controller.removeAttribute("ATTR_NAME_MNP_DELAY");
    if (!controller.hasAttributeValue("ATTR_NAME_VOD_SUPPORTED", "ATTR_VALUE_VOD_SUPPORTED_TRUE") && !softwareRaid)
        return;
    // A count byte of 255 is a marker for the wide word: 40 is used as it is, while 255 with a
    // word of 300 gives 300. Only zero or not zero matters below.
    std::uint8_t count = Schema::replyByte(identify, kLogicalDriveCount);
    std::uint16_t logicalDrives = count == 255 ? Schema::replyWord(identify, kWideLogicalDriveCount) : count;
    setNumber(controller, "ATTR_NAME_MNP_DELAY",
              logicalDrives != 0 ? Schema::replyWord(mnpStatus, kMnpDelay) : kDefaultMnpDelay);
}

}  // namespace Operations
