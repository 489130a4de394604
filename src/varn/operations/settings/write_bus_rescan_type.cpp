/*
 * Maps one text argument onto two shared flags that govern bus rescans, and maps the flags back
 * onto the same texts for the capability. The visit writes both flags together for each accepted
 * text, so no setting from an earlier call lingers in one of them. The capability derives the
 * current choice from the live flags and stores nothing itself.
 */
#include "varn/operations/settings/write_bus_rescan_type.h"

#include "varn/common/debug_log.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/settings/bus_rescan_flags.h"
#include "varn/operations/settings/publish_argument_status.h"

namespace Operations {

namespace {

const char* const kRescanType = "ATTR_NAME_BUS_RESCAN_TYPE";
const char* const kAllEnabled = "ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED";
const char* const kAllDisabled = "ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED";
const char* const kDiscoveryDisabled = "ATTR_VALUE_BUS_RESCAN_TYPE_DISCOVERY_DISABLED";

const char* enabledText(bool on) { return on ? "Enabled" : "Disabled"; }

}  // namespace

Core::OperationReturn WriteBusRescanType::visit(Schema::ModRoot&) {
    Core::OperationReturn result;
    if (!hasArgument(kRescanType)) {
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_MISSING, kRescanType, &result);
        return result;
    }
    const std::string type = getArgument(kRescanType);
    if (type == kAllEnabled) {
        setAllowBusScans(true);
        setAllowDiscoveryBusScans(true);
    } else if (type == kAllDisabled) {
        setAllowBusScans(false);
        setAllowDiscoveryBusScans(false);
    } else if (type == kDiscoveryDisabled) {
        setAllowBusScans(true);
        setAllowDiscoveryBusScans(false);
    } else {
        // Unlike the missing argument above, this path does not return early. It runs on to the
        // log line, which then shows the flags unchanged.
        publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, kRescanType, &result);
    }
    // The flags are read back through their getters, so the log shows what is stored and not what
    // was asked for.
    Common::debugLog(Common::DebugGeneral, "Rescan flags updated. AllowBusScans: %s, AllowDiscoveryBusScans: %s",
                     enabledText(allowBusScans()), enabledText(allowDiscoveryBusScans()));
    return result;
}

Common::shared_ptr<Core::Capability> WriteBusRescanType::pCapabilityImpl(Common::shared_ptr<Core::Device>) {
    const bool all = allowBusScans();
    const bool discovery = allowDiscoveryBusScans();
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    auto type = argumentClass(kRescanType, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    // The three conditions exclude each other, so at most one instance is current. With bus scans
    // on and discovery scans off, the first two are false and the third is true.
    type->add(argumentInstance(kAllDisabled, false, !all && !discovery));
    type->add(argumentInstance(kAllEnabled, true, all && discovery));
    type->add(argumentInstance(kDiscoveryDisabled, false, all && !discovery));
    root->add(type);
    return root;
}

}  // namespace Operations
