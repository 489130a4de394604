/*
 * Fetches a drive's deferred-update record into memory the caller points to, and judges whether
 * the drive's controller can take part in deferred updates. SenseDeferredUpdate::visit validates
 * both arguments, sends the sense command for the drive's device number and copies the record out.
 * The verdict is a separate path: the filter calls deferredUpdateControllerVerdict, which finds
 * the array controller and puts it through its checks, stopping at the first refusal. visit does
 * not repeat those checks itself.
 */
#include "varn/operations/flash/sense_deferred_update.h"

#include <cstring>

#include "varn/commands/deferred_update_commands.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/settings/publish_argument_status.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {
namespace {

constexpr const char* kArrayController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";

void refuse(Core::FilterReturn& verdict, const char* reason) { verdict.setUnavailableReason(reason); }

// The controller's deferred-update capability against the drive's protocol.
void checkDeferredUpdateVersion(const Core::Device& controller, const Core::Device& drive,
                                Core::FilterReturn& verdict) {
    // Without the attribute there is no capability to compare, so the drive is refused with a
    // reason of its own rather than as an unsupported type.
    if (!controller.hasAttribute("ATTR_NAME_DDFF_VERSION")) {
        refuse(verdict, "ATTR_VALUE_UNAVAILABLE_REASON_DDFF_VERSION_NOT_AVAILABLE");
        return;
    }
    const std::string version = controller.getAttributeString("ATTR_NAME_DDFF_VERSION");
    const bool sas = drive.hasAttributeValue("ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SAS");
    const bool sata = drive.hasAttributeValue("ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_SATA");
    // A SATA drive is refused under SAS_ONLY but passes under SAS_AND_SATA; a drive that is
    // neither is refused under both. Any other version value leaves the verdict as it came in.
    if ((version == "ATTR_VALUE_DDFF_VERSION_SAS_ONLY" && !sas) ||
        (version == "ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA" && !sas && !sata))
        refuse(verdict, "ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_NOT_SUPPORTED_BY_DDFF");
}

class SenseDeferredUpdateFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        // Not strict: reading the status stays possible while an activation is pending.
        return deferredUpdateControllerVerdict(device, false);
    }
};

// The tree only announces a numeric argument with an open range. The real limits, a size of
// exactly 156 and an address other than 0, are enforced in visit, so a change to them belongs
// there.
Common::shared_ptr<Core::Capability> bufferArgument(const char* name) {
    auto argument = argumentClass(name, "ATTR_VALUE_INSTANCE_TYPE_NUMERIC", "ATTR_VALUE_INSTANCE_RANGE_OPEN");
    argument->add(argumentInstance(""));
    return argument;
}

}  // namespace

Common::shared_ptr<Core::Device> deferredUpdateController(const Common::shared_ptr<Core::Device>& drive) {
    Common::shared_ptr<Core::Device> owner = findOwningController(drive);
    if (!owner) return {};
    // The search starts at the owner itself and covers what lies below it; with several matches
    // the first one is taken.
    auto found = findDescendant(owner, Core::Attribute("ATTR_NAME_TYPE", Core::AttributeValue(kArrayController)));
    return found.empty() ? Common::shared_ptr<Core::Device>() : found.front();
}

Core::FilterReturn deferredUpdateControllerVerdict(const Common::shared_ptr<Core::Device>& drive, bool strict) {
    Core::FilterReturn verdict;
    Common::shared_ptr<Core::Device> controller = deferredUpdateController(drive);
    if (!drive || !controller) {
        refuse(verdict, "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        return verdict;
    }
    // Each filter's result replaces the verdict, so the early returns are what keep the first
    // refusal and its reason from being overwritten by a later check that passes.
    verdict = FilterControllerStatus().apply(controller);
    if (!verdict.available) return verdict;
    verdict = FilterOFAStatus(strict).apply(controller);
    if (!verdict.available) return verdict;
    // Unlike the two filters, this check only ever adds a refusal to the verdict it is handed,
    // which is available at this point.
    checkDeferredUpdateVersion(*controller, *drive, verdict);
    return verdict;
}

Core::OperationReturn SenseDeferredUpdate::visit(Schema::PhysicalDrive& drive) {
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!hasArgument("ATTR_NAME_BUFFER_ADDRESS"))
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_ADDRESS", &result);
    if (!hasArgument("ATTR_NAME_BUFFER_SIZE"))
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, "ATTR_NAME_BUFFER_SIZE", &result);
    if (!result.isSuccess()) return result;

    const std::uint16_t number = Common::toUInt16(drive.getAttributeString("ATTR_NAME_DEVICE_NUMBER"));
    const std::int32_t size = Common::stringToInt(getArgument("ATTR_NAME_BUFFER_SIZE"));
    const std::int64_t address = Common::toInt64(getArgument("ATTR_NAME_BUFFER_ADDRESS"));
    // The size is judged before the address, so when both are wrong the result names the size. A
    // larger buffer is refused as well: 157 fails just as 155 does.
    if (size != static_cast<std::int32_t>(recordLength)) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_BUFFER_SIZE", &result);
        return result;
    }
    // The caller's address must name 156 writable bytes; 0 names none.
    if (address == 0) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_BUFFER_ADDRESS", &result);
        return result;
    }

    SenseDeferredUpdateStatus sense(number);
    publishCommandStatus(sense, &drive, result);
    // The copy needs a successful command and a full record, so memcpy never reads past the reply.
    // It writes straight to the caller's address, which must stay valid until visit returns.
    if (result.isSuccess() && sense.dataLength() >= recordLength)
        std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), sense.data(), recordLength);
    return result;
}

Common::shared_ptr<Core::Capability> SenseDeferredUpdate::pCapabilityImpl(Common::shared_ptr<Core::Device>) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    root->add(bufferArgument("ATTR_NAME_BUFFER_ADDRESS"));
    root->add(bufferArgument("ATTR_NAME_BUFFER_SIZE"));
    return root;
}

Common::shared_ptr<Core::Filter> SenseDeferredUpdate::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new SenseDeferredUpdateFilter());
}

}  // namespace Operations
