/*
 * Asks the controller for its maintenance record, decodes which drives blink, and returns the
 * answer as attributes of the result without changing the controller device. The visit sends the
 * command and copies the reply; decodeIdentifyLedState works on plain bytes and needs only the
 * drive limit to find the per-drive area.
 */
#include "varn/operations/readers/read_device_led_info.h"

#include <vector>

#include "varn/commands/controller_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

namespace {

constexpr std::size_t kOriginalDuration = 0;
constexpr std::size_t kElapsedDuration = 4;
constexpr std::size_t kLegacyEntries = 8;
constexpr std::size_t kEntriesOffsetField = 264;
constexpr std::uint16_t kLegacyDriveLimit = 128;

void publishInResult(Core::OperationReturn& result, const char* name, const std::string& text) {
    result.setAttribute(Core::Attribute(name, Core::AttributeValue(text)));
}

}  // namespace

// The drive limit selects the layout: 128 gives offset 8, while 129 takes the offset from the
// record itself.
IdentifyLedState decodeIdentifyLedState(std::span<const std::uint8_t> record, std::uint16_t maxPhysicalDrives) {
    IdentifyLedState state;
    state.originalDuration = Schema::replyDword(record, kOriginalDuration);
    state.elapsedDuration = Schema::replyDword(record, kElapsedDuration);
    const std::size_t offset =
        maxPhysicalDrives <= kLegacyDriveLimit ? kLegacyEntries : Schema::replyWord(record, kEntriesOffsetField);
    // The second condition bounds the read whatever offset the record gives. With offset 8 and a
    // record of 100 bytes, the loop stops after drive 91.
    for (std::size_t n = 0; n < maxPhysicalDrives && offset + n < record.size(); ++n) {
        if (record[offset + n] == 0) continue;
        // The count before the increment decides on the comma, so none leads the list. Blinking
        // drives 0, 3 and 5 give "0,3,5" and a count of 3.
        if (state.count++ != 0) state.numbers += ",";
        state.numbers += std::to_string(n);
    }
    return state;
}

Core::OperationReturn ReadDeviceLEDInfo::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    BMICDevice& bmic = controller;
    SenseControllerCommand<SenseMaintenanceTrait> sense;
    // Both cache directions are off: the LED state changes over time, so a stored reply could be
    // stale, and this one is not kept for others.
    sense.setSkipCacheLookup(true);
    sense.setSkipCacheUpdate(true);
    // On failure the result goes back with the command's status and none of the identify
    // attributes.
    if (!publishCommandStatus(sense, &bmic, result) || !result.isSuccess()) return result;

    std::vector<std::uint8_t> record(sense.data(), sense.data() + sense.dataLength());
    const IdentifyLedState state = decodeIdentifyLedState(record, bmic.maxPhysicalDrives());
    publishInResult(result, "ATTR_NAME_IDENTIFY_ORIGINAL_DURATION", std::to_string(state.originalDuration));
    if (state.originalDuration != 0)
        publishInResult(result, "ATTR_NAME_IDENTIFY_ELAPSED_DURATION", std::to_string(state.elapsedDuration));
    publishInResult(result, "ATTR_NAME_NUM_DEVICES_IDENTIFYING", std::to_string(state.count));
    publishInResult(result, "ATTR_NAME_IDENTIFYING_DEVICE_NUMBERS", state.numbers);
    return result;
}

Common::shared_ptr<Core::Filter> ReadDeviceLEDInfo::pFilterImpl() {
    class ReadDeviceLEDInfoFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            // The verdict is entirely that of FilterOFAStatus built with false; no further test is
            // added here.
            FilterOFAStatus activation(false);
            return activation.apply(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadDeviceLEDInfoFilter());
}

}  // namespace Operations
