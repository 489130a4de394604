/*
 * Publishes how far a controller's online firmware activation has come. publishOFAStatus first
 * removes the four attributes, so each way out leaves only what was found this time, then checks
 * support and enablement, sends the command and decodes the reply. The visit method wraps it with
 * a new result, and the filter tests the same two controller attributes to explain why the
 * operation is unavailable.
 */
#include "varn/operations/readers/read_ofa_status.h"

#include "varn/commands/controller_info_commands.h"
#include "varn/commands/publish_command_status.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

namespace {

// The two codes for which the delay words are published.
constexpr std::uint8_t kDelaying = 251, kPending = 253;

const char* statusName(std::uint8_t code) {
    switch (code) {
    case 1: return "FLUSHING";
    case 2: return "PAUSING_BKGND";
    case 3: return "FINAL_CHECK";
    case 4: return "HOST_CALMING";
    case 5: return "METADATA_PREP";
    case 6: return "RESETTING";
    case 251: return "INITIATE_DELAYING";
    case 252: return "NOT_RUNNING_LAST_ATTEMPT_ABORTED";
    case 253: return "INITIATE_PENDING";
    case 254: return "NOT_RUNNING_LAST_ATTEMPT_FAILED";
    case 255: return "NOT_RUNNING";
    // Covers 0 and 7 to 250, so a code without a name still yields a valid status value.
    default: return "UNKNOWN";
    }
}

void publishNumber(Core::Device& controller, const char* name, Core::AttributeValue value) {
    controller.setAttribute(Core::Attribute(name, std::move(value)));
}

}  // namespace

std::string ofaStatusValue(std::uint8_t code) { return std::string("ATTR_VALUE_OFA_STATUS_") + statusName(code); }

void publishOFAStatus(Core::Device& controller, Core::OperationReturn& result) {
    controller.removeAttribute("ATTR_NAME_OFA_STATUS");
    controller.removeAttribute("ATTR_NAME_OFA_STATUS_PERCENT_COMPLETE");
    controller.removeAttribute("ATTR_NAME_OFA_DELAY_TIME_SET");
    controller.removeAttribute("ATTR_NAME_OFA_DELAY_TIME_REMAINING");
    // The filter makes this test too, but callers that use this function directly do not pass
    // through the filter.
    if (!controller.isTrue("ATTR_NAME_CONTROLLER_OFA_SUPPORTED")) return;
    if (!controller.isTrue("ATTR_NAME_CONTROLLER_OFA_ENABLED")) {
        controller.setAttribute(Core::Attribute("ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_NOT_ENABLED"));
        return;
    }
    SenseOFAInitiateStatus command;
    // The status changes while an activation runs, so a cached reply would show old progress, and
    // keeping this one would hand old progress to a later reader.
    command.setSkipCacheLookup(true);
    command.setSkipCacheUpdate(true);
    publishCommandStatus(command, &controller, result);
    // The attributes were removed at the top, so a failed command leaves no status from an earlier
    // read behind.
    if (!result.isSuccess()) return;

    Schema::ReplyBytes reply(command.data(), command.dataLength());
    std::uint8_t code = Schema::replyByte(reply, 0);
    controller.setAttribute(Core::Attribute("ATTR_NAME_OFA_STATUS", ofaStatusValue(code)));
    // The range takes in the unnamed codes as well; only 252 to 255 go without a percentage.
    if (code <= kDelaying)
        publishNumber(controller, "ATTR_NAME_OFA_STATUS_PERCENT_COMPLETE", Schema::replyByte(reply, 1));
    if (code == kDelaying || code == kPending) {
        // Reply bytes FB 00 3C 00 00 00 give INITIATE_DELAYING, 0 percent, a set delay of 60 and a
        // remaining delay of 1, because a remaining 0 is raised to 1 while the activation still
        // waits.
        std::uint16_t remaining = Schema::replyWord(reply, 4);
        publishNumber(controller, "ATTR_NAME_OFA_DELAY_TIME_SET", Schema::replyWord(reply, 2));
        publishNumber(controller, "ATTR_NAME_OFA_DELAY_TIME_REMAINING",
                      static_cast<std::uint16_t>(remaining == 0 ? 1 : remaining));
    }
}

Core::OperationReturn ReadOFAStatus::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    publishOFAStatus(controller, result);
    return result;
}

Common::shared_ptr<Core::Filter> ReadOFAStatus::pFilterImpl() {
    class ReadOFAStatusFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            // A null device is refused with the same text as a controller without support. The
            // enabled test comes second so that its text is given only where support exists.
            if (!device || !device->isTrue("ATTR_NAME_CONTROLLER_OFA_SUPPORTED")) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
                verdict.setUnavailableComment("OFA Not supported on this controller");
            } else if (!device->isTrue("ATTR_NAME_CONTROLLER_OFA_ENABLED")) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
                verdict.setUnavailableComment("OFA supported but not Enabled on this controller");
            }
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadOFAStatusFilter());
}

}  // namespace Operations
