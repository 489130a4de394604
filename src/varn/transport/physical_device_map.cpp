/*
 * Keeps the device addresses behind one controller in lists by kind, and derives from them a
 * combined list and an index by device number. Two keys of byKind_ are markers instead of kinds:
 * one holds unread end devices, the other says that the device list itself could not be read. The
 * derived containers are built lazily, so code that adds addresses to byKind_ must call changed()
 * before they are used again.
 */
#include "varn/transport/physical_device_map.h"

#include <iterator>
#include <utility>

#include "varn/sysmod/device_address.h"
#include "varn/sysmod/devices_behind_controllers.h"
#include "varn/transport/command_cache.h"
#include "varn/transport/concrete_scsi_device.h"

namespace Core::SysMod {

PhysicalDeviceMap::PhysicalDeviceMap(const ConcreteSCSIDevice& controller)
    : PhysicalDeviceMap(controller.scsiAddress()) {}

PhysicalDeviceMap::PhysicalDeviceMap(std::string address) : address_(std::move(address)) {
    CommandCache::discoverPhysicalDevicesCached(address_, byKind_);
}

bool PhysicalDeviceMap::readAgainIfUnread() {
    if (listRead()) return true;
    CommandCache::discoverPhysicalDevicesCached(address_, byKind_);
    changed();
    return listRead();
}

// Indexing adds an empty list for a new kind. That leaves the combined list and the number index
// correct, so changed() is not needed.
PhysicalDeviceMap::iterator PhysicalDeviceMap::begin(std::uint8_t key) { return byKind_[key].begin(); }

PhysicalDeviceMap::iterator PhysicalDeviceMap::end(std::uint8_t key) { return byKind_[key].end(); }

std::size_t PhysicalDeviceMap::count(std::uint8_t key) const {
    auto found = byKind_.cachedFind(key);
    return found == byKind_.end() ? 0 : found->second.size();
}

PhysicalDeviceMap::AddressList PhysicalDeviceMap::unreadEndDevices() const {
    auto found = byKind_.cachedFind(KeyUnreadEndDevice);
    return found == byKind_.end() ? AddressList() : found->second;
}

bool PhysicalDeviceMap::listRead() const { return byKind_.cachedFind(KeyUnreadDeviceList) == byKind_.end(); }

std::string PhysicalDeviceMap::listFailure() const {
    auto found = byKind_.cachedFind(KeyUnreadDeviceList);
    // The failure text is the second element under the marker key; a shorter list means that no
    // reason was given.
    if (found == byKind_.end() || found->second.size() < 2) return {};
    return *std::next(found->second.begin());
}

std::optional<Common::FailedRequest> PhysicalDeviceMap::listFailedRequest() const {
    if (listRead()) return std::nullopt;
    return UnreadDeviceListRequest(address_);
}

PhysicalDeviceMap::iterator PhysicalDeviceMap::beginAll() {
    buildAll();
    return all_.begin();
}

// Does not build the list, so beginAll has to be called first.
PhysicalDeviceMap::iterator PhysicalDeviceMap::endAll() { return all_.end(); }

void PhysicalDeviceMap::buildAll() {
    // An empty list counts as not built, so with no devices the kinds are simply walked again on
    // each call.
    if (!all_.empty()) return;
    for (const auto& [key, addresses] : byKind_) {
        if (key == KeyUnreadEndDevice || key == KeyUnreadDeviceList) continue;
        all_.insert(all_.end(), addresses.begin(), addresses.end());
    }
}

// Iterators from beginAll do not survive this call.
void PhysicalDeviceMap::changed() {
    all_.clear();
    byNumber_.clear();
}

const std::string& PhysicalDeviceMap::parseAddresses(std::string& out, std::uint16_t number) {
    if (byNumber_.empty()) {
        buildAll();
        Interface::SysMod::DeviceAddressFields fields;
        for (const std::string& address : all_) {
            Interface::SysMod::SplitDeviceAddress(address, fields);
            // A later address replaces an earlier one with the same number: if kinds 0 and 1 both
            // hold number 5, the address of kind 1 stays, since kinds are walked in ascending
            // order. Addresses with an empty number field all share entry 0.
            byNumber_[Common::toUInt16(fields[Interface::SysMod::FieldDeviceNumber])] = address;
        }
    }
    auto found = byNumber_.cachedFind(number);
    out = found == byNumber_.end() ? std::string() : found->second;
    return out;
}

const std::string& PhysicalDeviceMap::collect(std::string& out, const ConcreteSCSIDevice& controller,
                                              std::uint16_t number, std::uint8_t key) {
    // The list for the key is created even when nothing is added to it.
    CommandCache::discoverPhysicalDevices(controller.scsiAddress(), number, byKind_[key]);
    // Must precede the lookup, which would otherwise answer from an index built before the
    // addition.
    changed();
    return parseAddresses(out, number);
}

std::uint8_t PhysicalDeviceMap::deviceKind(const std::string& address) {
    return Interface::SysMod::GetDeviceKind(address);
}

std::uint8_t PhysicalDeviceMap::addressNumber(const std::string& address) {
    return Interface::SysMod::GetParentCSMIPhyIdentifier(address);
}

std::string PhysicalDeviceMap::addressText(const std::string& address) {
    return Interface::SysMod::GetParentCSMISASAddress(address);
}

std::uint8_t PhysicalDeviceMap::addressNumber2(const std::string& address) {
    return Interface::SysMod::GetCSMIPhyIdentifier(address);
}

std::string PhysicalDeviceMap::addressText2(const std::string& address) {
    return Interface::SysMod::GetProtocolAddressValue(address);
}

}  // namespace Core::SysMod
