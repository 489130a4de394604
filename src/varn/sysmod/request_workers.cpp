#include "varn/sysmod/request_workers.h"

#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"

// The delivery of BMIC, SCSI, SMP, ATA, NVMe, logical I/O, CSMI and SIS
// requests by protocol (CISS and CSMI miniport requests, the SIS interface,
// the operating system's SCSI and ATA pass-through, the NVMe miniport) is not
// in this layer yet: until it is, a request on an open node is answered
// "invalid function", as a driver that does not know it.

namespace Interface::SysMod::Command {
namespace {

constexpr std::uint32_t kRescanTries = 10;

}  // namespace

bool SendBMICRequest(DeviceNode& node, const DeviceAddressFields&, BMICRequest& request) {
    request.lowLevelStatus = node.isOpen() ? platform::kErrorInvalidFunction : node.lastError();
    return false;
}

SCSIRoute SCSIRoute::of(const DeviceAddressFields& fields) {
    return {Common::toUInt16(fields[FieldProtocol]), fields[FieldProtocolAddress], fields[FieldParentProtocolAddress],
            fields[FieldDeviceKind]};
}

bool SendSCSIRequest(DeviceNode& node, const SCSIRoute&, SCSIRequest& request, bool) {
    request.lowLevelStatus = node.isOpen() ? platform::kErrorInvalidFunction : node.lastError();
    return false;
}

bool SendSMPRequest(DeviceNode& node, const SCSIRoute&, SMPRequest& request) {
    request.lowLevelStatus = node.isOpen() ? platform::kErrorInvalidFunction : node.lastError();
    return false;
}

bool SendATARequest(DeviceNode& node, const DeviceAddressFields&, ATARequest& request) {
    request.lowLevelStatus = node.isOpen() ? platform::kErrorInvalidFunction : node.lastError();
    return false;
}

bool SendNVMERequest(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint32_t, const std::uint8_t*,
                     std::uint32_t, std::uint8_t*, std::uint32_t, std::uint32_t, std::uint16_t&) {
    lowLevelStatus = node.isOpen() ? platform::kErrorInvalidFunction : node.lastError();
    return false;
}

bool SendLogicalIOCommand(std::uint32_t& lowLevelStatus, DeviceNode& node, std::uint16_t, const std::string&,
                          const std::string&, std::uint32_t, std::uint64_t, std::uint8_t*, std::uint32_t&,
                          std::uint16_t) {
    lowLevelStatus = node.isOpen() ? platform::kErrorInvalidFunction : node.lastError();
    return false;
}

bool CSMIBackgroundActivity(DeviceNode&, const DeviceAddressFields&, std::uint8_t) { return false; }

bool SendSISByte(DeviceNode&, std::uint8_t) { return false; }

bool RescanBusOnNode(DeviceNode& node) {
    if (!node.isOpen()) return false;
    std::uint32_t returned = 0, error = 0;
    bool result = DeviceIoControlWithRetry(node.handle(), platform::kIoctlScsiRescanBus, nullptr, 0, nullptr, 0,
                                           returned, error, kRescanTries);
    Common::debugLog(Common::DebugRescanFilter, "Sent IOCTL_SCSI_RESCAN_BUS to controller");
    return result;
}

}  // namespace Interface::SysMod::Command
