#pragma once
// "OPERATION_DISCOVER_EXPANDERS": the SAS expanders an array controller
// reaches, one Schema::Expander child each: below the controller the
// expanders that lie in no enclosure box (box index 255), below a storage
// enclosure those its bus-parameter data (BMIC 65h, count at 267, u16
// numbers from 373) lists, or, when it lists none, those whose identify
// reply names the enclosure's box (byte 1220).
//
// IDENTIFY PHYSICAL DRIVE of an expander (BMIC 15h, 3072 bytes):
//   12 vendor id (8)   20 product id (16)   92 firmware revision (8)
//   112 short connector name (2)   114 box number   142 world-wide id (8 bytes)
//   1220 box index   1736 path-present mask   1738 active path
//   1739 + 2n short name of path n   1755 + n box number of path n
//   1951 + 8n long connector name of path n (8), n = 0..7
//
// An active path number of 8 or more names no path: the connector name
// falls back to the short name and no active path is published. The walk
// ends at the first expander whose identify command fails; that failure is
// the result.
#include <cstdint>
#include <vector>

#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/expander.h"
#include "varn/schema/storage_enclosure.h"

class BMICDevice;
class ConcreteSCSIDevice;

namespace Operations {

class DiscoverExpander : public Schema::VisitorArrayController,
                         public Schema::VisitorStorageEnclosure,
                         public DiscoverOperation<DiscoverExpander> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_EXPANDERS";
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    Core::OperationReturn visit(Schema::StorageEnclosure& enclosure) override;
    // Array controllers and enclosures with a box index; unavailable while
    // the controller above performs or awaits an online firmware activation.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    Core::OperationReturn discover(Core::Device& parent, BMICDevice& bmic, ConcreteSCSIDevice& scsi,
                                   std::uint8_t boxFilter, const std::vector<std::uint16_t>& deviceNumbers);
};

}  // namespace Operations
