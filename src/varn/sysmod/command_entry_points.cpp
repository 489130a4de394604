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
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    DeviceNode node(fields, false);
    return SendATARequest(node, fields, request);
}

bool SendBMICCommand(const std::string& address, BMICRequest& request) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    DeviceNode node(fields, false);
    return SendBMICRequest(node, fields, request);
}

bool SendSCSICommand(const std::string& address, SCSIRequest& request) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    DeviceNode node(fields, false);

    std::uint16_t protocol = Common::toUInt16(fields[FieldProtocol]);
    const std::string& protocolAddress = fields[FieldProtocolAddress];
    const std::string& parentAddress = fields[FieldParentProtocolAddress];
    Common::debugLog(Common::DebugAddress, "Protocol (%s) Address: %s", ProtocolName(protocol),
                     protocolAddress.c_str());
    if (parentAddress != protocolAddress)
        Common::debugLog(Common::DebugAddress, "Parent Protocol Address: %s", parentAddress.c_str());

    request.commandStatus = 0;
    std::uint32_t lowLevelStatus = 0;
    bool result = SendSCSIRequest(lowLevelStatus, node, protocol, protocolAddress, parentAddress,
                                  fields[FieldDeviceKind], request.direction, request.cdb, request.cdbLength,
                                  request.data, request.dataLength, request.timeout, request.sense,
                                  request.senseLength, request.scsiStatus, nullptr);
    request.lowLevelStatus = lowLevelStatus;
    return result;
}

bool SendNVMECommand(const std::string& address, NVMERequest& request) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    DeviceNode node(fields, false);
    std::uint32_t lowLevelStatus = 0;
    bool result = SendNVMERequest(lowLevelStatus, node, request.direction, request.command, request.queue,
                                  request.data, request.dataLength, request.timeout, request.nvmeStatus);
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
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    DeviceNode node(fields, false);
    std::uint32_t lowLevelStatus = 0;
    bool result = SendSMPRequest(lowLevelStatus, node, Common::toUInt16(fields[FieldProtocol]),
                                 fields[FieldProtocolAddress], fields[FieldParentProtocolAddress],
                                 fields[FieldDeviceKind], request);
    request.lowLevelStatus = lowLevelStatus;
    return result;
}

bool SendLogicalIOCommandToNode(const std::string& address, LogicalIORequest& request) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    DeviceNode node(fields, false);
    std::uint32_t lowLevelStatus = 0;
    bool result = SendLogicalIOCommand(lowLevelStatus, node, Common::toUInt16(fields[FieldProtocol]),
                                       fields[FieldProtocolAddress], fields[FieldParentProtocolAddress],
                                       request.direction, request.lba, request.data, request.dataLength,
                                       request.blockSize);
    request.lowLevelStatus = lowLevelStatus;
    return result;
}

bool SendCSMICommand(const std::string& address, std::uint8_t selector) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    DeviceNode node(fields, false);
    return CSMIBackgroundActivity(node, fields, selector);
}

bool SendSISCommand(const std::string& address, std::uint8_t value) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    DeviceNode node(fields, false);
    return SendSISByte(node, value);
}

bool RescanBus(const std::string& address) {
    DeviceAddressFields fields;
    SplitDeviceAddress(address, fields);
    DeviceNode node(fields, false);
    return RescanBusOnNode(node);
}

bool IsTraceEnabled() { return commandTiming; }

}  // namespace Interface::SysMod::Command
