#pragma once
// A storage adapter that is not a RAID controller: a CSMI adapter, an NVMe
// device or another adapter the operating system presents. A top-level
// device, keyed by the identifying attributes its discoverer publishes
// before handing it to the module root.
#include <string>

#include "varn/schema/device_frame.h"
#include "varn/transport/concrete_scsi_device.h"

namespace Schema {

class HostBusAdapter : public DeviceFrame<HostBusAdapter>, public ConcreteSCSIDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_HBA";

    // Publishes "ATTR_NAME_TYPE" only.
    explicit HostBusAdapter(const std::string& address);
    HostBusAdapter(const HostBusAdapter& other) = default;
    ~HostBusAdapter() override = default;

    // Another adapter with the same key.
    bool IsSameDevice(Core::Device& other) override;
    // "HBA:" + the first identity the attributes give: the decimal CRC-32
    // of "ATTR_NAME_DEVICE_NODE_NAME" (then ":" + "ATTR_NAME_DEVICE_IDE_CHANNEL"
    // when present); "ATTR_NAME_WWN_PORT"; the first element of
    // "ATTR_NAME_SAS_ADDRESS"; the PCI domain, bus, device and function
    // present, "_" after each but the function; "ATTR_NAME_DEVICE_ID";
    // "ATTR_NAME_SUBSYSTEM_ID"; "ATTR_NAME_MARKETING_NAME"; else ":Fallthru:".
    std::string UniqueIdText() override;
};

using VisitorHostBusAdapter = Visitor<HostBusAdapter>;

}  // namespace Schema
