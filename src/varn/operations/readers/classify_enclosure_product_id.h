#pragma once
// The product key of an enclosure device (a SEP, an enclosure): the key the
// SEP flash tables are looked up by. It is the device's
// "ATTR_NAME_PRODUCT_ID" (the empty text when it has none), except that
// - an identification beginning "IE " or "EE " becomes the internal or
//   external family key when the nearest device above that carries
//   "ATTR_NAME_CONTROLLER_NAME" is of the firmware family
//   "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OSKEL_ULVANE";
// - the identifications of the evaluation boards, server enclosures,
//   storage blades, disk shelves and SAS switches that share firmware
//   become the key of their family.
// Computed under the process-wide enclosure classification lock.
#include <string>

#include "varn/common/shared_ptr.h"

namespace Core {
class Device;
}

namespace Operations {

// Family keys the classification gives.
inline constexpr const char* kInternalEnclosureFamilyKey = "KV INT FAMILY   ";
inline constexpr const char* kExternalEnclosureFamilyKey = "KV EXT FAMILY   ";
inline constexpr const char* kServerEnclosureFamilyKey = "KV BL SAS EXP   ";
inline constexpr const char* kStorageBladeFamilyKey = "KV SBLADEF";
inline constexpr const char* kOlderDiskShelfFamilyKey = "KV OLD DENC FAM ";
inline constexpr const char* kNewerEnclosureFamilyKey = "KV NEW ENC FAM  ";
inline constexpr const char* kSasSwitchFamilyKey = "KV SAS SW FAM   ";

std::string classifyEnclosureProductId(const Common::shared_ptr<Core::Device>& device);

// Sets "ATTR_NAME_MARKETING_NAME" on an enclosure: the marketing name of
// its "ATTR_NAME_PRODUCT_ID" in the enclosure product table, else that of
// the family key classifyEnclosureProductId gives, else
// "Storage Enclosure". Product ids are matched whole, padding included.
void getEnclosureMarketingName(Common::shared_ptr<Core::Device> enclosure);

}  // namespace Operations
