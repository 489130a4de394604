/*
 * Maps a controller's logical drive numbers to addresses with one discovery at construction, then
 * lets find fill gaps one drive at a time. The discovery functions are held as data, so the same
 * lookup works over the storage layer's or a caller's own.
 */
#include "varn/transport/logical_device_address_map.h"

LogicalDeviceAddressMap::LogicalDeviceAddressMap(const ConcreteSCSIDevice& controller)
    : LogicalDeviceAddressMap(controller.scsiAddress(),
                              Discovery{[](const std::string& address, CommandCache::AddressList& external,
                                           CommandCache::LogicalDriveAddresses& local) {
                                            return Interface::SysMod::Discovery::DiscoverLogicalDevices(
                                                address, external, local);
                                        },
                                        CommandCache::discoverLocalLogicalDrives}) {}

LogicalDeviceAddressMap::LogicalDeviceAddressMap(const std::string& controllerAddress, const Discovery& discovery)
    : controllerAddress_(controllerAddress), discovery_(discovery) {
    CommandCache::discoverLogicalDevices(controllerAddress_, externalLogicalDevices_, addresses_,
                                         discovery_.logicalDevices);
}

LogicalDeviceAddressMap::AddressMap::iterator LogicalDeviceAddressMap::find(unsigned short number) {
    auto found = addresses_.cachedFind(number);
    if (found != addresses_.end()) return found;
    // The returned count is ignored; the second lookup decides. A number that stays missing is not
    // remembered, so the next find for it runs the discovery again.
    discovery_.localLogicalDrive(controllerAddress_, number, addresses_);
    return addresses_.find(number);
}
