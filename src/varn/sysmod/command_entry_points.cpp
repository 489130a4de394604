#include "varn/sysmod/command_entry_points.h"

#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/sysmod/device_node.h"
#include "varn/sysmod/request_workers.h"

namespace Interface::SysMod::Command {
namespace {

// Timing lines of the transports; no operation of the library sets it.
bool commandTiming = false;

}  // namespace

bool SendATACommand(const std::string& address, ATARequest& request) {
    AddressedNode target(address);
    return SendATARequest(target.node, target.fields, request);
}

bool SendBMICCommand(const std::string& address, BMICRequest& request) {
    AddressedNode target(address);
    return SendBMICRequest(target.node, target.fields, request);
}

bool SendSCSICommand(const std::string& address, SCSIRequest& request) {
    AddressedNode target(address);
    return RouteSCSIRequest(target.node, target.fields, request);
}

bool SendNVMECommand(const std::string& address, NVMERequest& request) {
    AddressedNode target(address);
    const DeviceAddressFields& fields = target.fields;
    std::uint32_t lowLevelStatus = 0;
    bool result = SendNVMERequest(lowLevelStatus, target.node, request.direction, request.command, request.queue,
                                  request.data, request.dataLength, request.timeout, request.nvmeStatus,
                                  request.transferred);
    if (!result)
        Common::debugLog(Common::DebugNvme,
                         "SendNVMECommandEx failed for SPID_Driver_ID \"%s\" version \"%s\", device file \"%s\", "
                         "slot \"%s\"",
                         fields[FieldDriver].c_str(), fields[FieldDriverVersion].c_str(), fields[FieldNodePath].c_str(),
                         fields[FieldSlot].c_str());
    request.lowLevelStatus = lowLevelStatus;
    return result;
}

bool SendSMPCommand(const std::string& address, SMPRequest& request) {
    AddressedNode target(address);
    request.lowLevelStatus = 0;
    return SendSMPRequest(target.node, SCSIRoute::of(target.fields), request);
}

bool SendLogicalIOCommandToNode(const std::string& address, LogicalIORequest& request) {
    AddressedNode target(address);
    const DeviceAddressFields& fields = target.fields;
    std::uint32_t lowLevelStatus = 0;
    bool result = SendLogicalIOCommand(lowLevelStatus, target.node, Common::toUInt16(fields[FieldProtocol]),
                                       fields[FieldProtocolAddress], fields[FieldParentProtocolAddress],
                                       request.direction, request.lba, request.data, request.dataLength,
                                       request.blockSize);
    request.lowLevelStatus = lowLevelStatus;
    return result;
}

bool SendCSMICommand(const std::string& address, std::uint8_t selector) {
    AddressedNode target(address);
    return CSMIBackgroundActivity(target.node, target.fields, selector);
}

bool SendSISCommand(const std::string& address, std::uint8_t value) {
    AddressedNode target(address);
    return SendSISByte(target.node, value);
}

bool RescanBus(const std::string& address) {
    AddressedNode target(address);
    return RescanBusOnNode(target.node);
}

bool IsTraceEnabled() { return commandTiming; }

}  // namespace Interface::SysMod::Command
