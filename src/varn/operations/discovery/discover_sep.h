#pragma once
// "OPERATION_DISCOVER_SEPS": the storage enclosure processors (SEPs) an array
// controller reaches, one Schema::SEP child each: below the controller the
// SEPs that lie in no enclosure box, below a storage enclosure the SEPs of
// its box. Behind a host bus adapter the enclosure already holds its SEP
// (discover_storage_enclosure.h); it gets its component versions and is
// published below the enclosure.
//
// The SEPs are the controller's device addresses of kind 6. Below an
// enclosure whose bus-parameter data (BMIC 65h, block field = its box index)
// lists SEP numbers (count at 324, u16 numbers from 341), exactly those are
// identified when the controller has all of them; otherwise every SEP whose
// identify reply names the box (byte 1220; 255 below the controller).
//
// IDENTIFY PHYSICAL DRIVE of a SEP (BMIC 15h, 3072 bytes; texts up to the
// first NUL, not trimmed unless said):
//   12 vendor id (8)   20 product id (16)   92 firmware revision (8)
//   112 short connector name (2)   114 box number   142 world-wide id (8 bytes)
//   1220 box index (255: none)   1736 path-present mask   1738 active path A
//   1739 + 2n short name of path n   1755 + n box number of path n
//   1932 u32 drive flags (bit 20: manages a UBM backplane)
//   1951 + 8n long connector name of path n (8)   2609 u32 backplane buffer size
//
// The walk ends at the first SEP whose identify command fails; that failure
// is the result. A SEP carries "ATTR_NAME_PORT", "ATTR_NAME_BOX",
// "ATTR_NAME_VENDOR_ID", "ATTR_NAME_PRODUCT_ID", "ATTR_NAME_FIRMWARE_REVISION",
// "ATTR_NAME_WWID", the active path (multi-path controllers), the component
// versions of its enclosure family, the UBM facts (controllers that report
// them) and "ATTR_NAME_MARKETING_NAME".
#include <cstdint>
#include <string>
#include <vector>

#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/sep.h"
#include "varn/schema/storage_enclosure.h"

class BMICDevice;
class ConcreteSCSIDevice;

namespace Operations {

// The box selector of the SEPs that lie in no enclosure box.
inline constexpr std::uint8_t kNoEnclosureBox = 255;

// The marketing name of a SEP product id (16 characters, matched whole);
// "SEP" for an id the table does not hold.
std::string sepMarketingName(const std::string& productId);

class DiscoverSEP : public Schema::VisitorArrayController,
                    public Schema::VisitorStorageEnclosure,
                    public DiscoverOperation<DiscoverSEP> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_SEPS";
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    Core::OperationReturn visit(Schema::StorageEnclosure& enclosure) override;
    // Array controllers, and enclosures behind a host bus adapter or with a
    // box index; unavailable while the controller above performs or awaits
    // an online firmware activation.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The SEP is passed by its handle: it is not in the tree yet.
    static void publishComponentVersions(const Common::shared_ptr<Core::Device>& sep);
    static void publishMarketingName(Schema::SEP& sep);

private:
    Core::OperationReturn discoverSEPs(Core::Device& visited, BMICDevice& bmic, ConcreteSCSIDevice& scsi,
                                       std::uint8_t box, const std::vector<std::uint16_t>& listed);
    Core::OperationReturn publishSEP(Core::Device& visited, const Common::shared_ptr<Core::Device>& controller,
                                     BMICDevice& bmic, const Common::shared_ptr<Core::Device>& sep, std::uint8_t box,
                                     bool boxCheck);
};

}  // namespace Operations
