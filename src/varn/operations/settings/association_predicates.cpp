/*
 * Small tests on a device's drive number and attributes, which the association predicates combine
 * into their match rules.
 */
#include "varn/operations/settings/association_predicates.h"

#include "varn/schema/physical_drive.h"

namespace Operations {

bool physicalDriveNumber(const Common::shared_ptr<Core::Device>& device, std::uint32_t& number) {
    auto* drive = dynamic_cast<Schema::PhysicalDrive*>(device.get());
    if (drive == nullptr) return false;
    number = drive->GetDeviceNumber();
    return true;
}

bool attributeIs(const Common::shared_ptr<Core::Device>& device, const char* name, const char* text) {
    return device && device->hasAttributeValue(name, text);
}

bool mapHoldsDrive(const Schema::DriveMap& map, const Common::shared_ptr<Core::Device>& drive) {
    std::uint32_t number = 0;
    // The range check must come before the bit test: a map of 16 bytes covers numbers 0 to 127, so
    // 128 is refused without being looked up.
    return physicalDriveNumber(drive, number) && number < map.byteLength() * 8 && map.test(number);
}

}  // namespace Operations
