#pragma once
// What the association operations share: the search base (the owning
// controller, or the module root above the device when there is none) and
// the drive-number tests of their predicates.
#include <cstdint>
#include <string>

#include "varn/common/shared_ptr.h"
#include "varn/core/device.h"
#include "varn/core/device_association_operation.h"
#include "varn/schema/drive_map.h"

namespace Operations {

using AssociationPredicate = Core::DeviceAssociationOperation::AssociationPredicate;

// The device number of a physical drive object; false for other devices.
bool physicalDriveNumber(const Common::shared_ptr<Core::Device>& device, std::uint32_t& number);

// Whether the attribute exists and holds exactly the text.
bool attributeIs(const Common::shared_ptr<Core::Device>& device, const char* name, const char* text);

// The drive's bit is set in the map (a number beyond the map never is).
bool mapHoldsDrive(const Schema::DriveMap& map, const Common::shared_ptr<Core::Device>& drive);

}  // namespace Operations
