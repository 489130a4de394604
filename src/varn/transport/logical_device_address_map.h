#pragma once
// A controller's logical drives by number, with the operating-system
// address of each: filled from the controller's logical-device discovery
// (through the command cache) when it is made, completed number by number
// by the local-logical-drive discovery when a number is missing. It is made
// for the lookups of one discovery run and then dropped.
#include <functional>
#include <string>

#include "varn/common/list.h"
#include "varn/common/map.h"
#include "varn/transport/command_cache.h"
#include "varn/transport/concrete_scsi_device.h"

class LogicalDeviceAddressMap {
public:
    using AddressMap = Common::map<unsigned short, std::string, Common::less<unsigned short>>;

    // The two discoveries the map runs: the controller's logical devices
    // (external ones listed, local ones by number), and one local logical
    // drive by number, added to the map when its address can be built
    // (answers how many were added).
    struct Discovery {
        CommandCache::LogicalDeviceDiscovery logicalDevices;
        std::function<unsigned(const std::string& address, unsigned short number, AddressMap& drives)>
            localLogicalDrive;
    };

    // The map of the controller whose SCSI transport is given, from the
    // storage I/O layer's logical-device discoveries.
    explicit LogicalDeviceAddressMap(const ConcreteSCSIDevice& controller);
    // The map of a controller address from the given discoveries.
    LogicalDeviceAddressMap(const std::string& controllerAddress, const Discovery& discovery);

    // The entry of the number, after completing the map for it when it is
    // missing; end() when it is still missing.
    AddressMap::iterator find(unsigned short number);
    AddressMap::iterator end() { return addresses_.end(); }

    const Common::list<std::string>& externalLogicalDevices() const { return externalLogicalDevices_; }
    const std::string& controllerAddress() const { return controllerAddress_; }

private:
    Common::list<std::string> externalLogicalDevices_;
    AddressMap addresses_;
    std::string controllerAddress_;
    Discovery discovery_;
};
