#pragma once
// "OPERATION_DISCOVER_PHYS": the PHYs of a device behind a RAID controller
// (an expander, physical drive, SEP or tape drive), one Schema::Phy child
// per PHY that the device's IdentifyPhysicalDrive reply (BMIC 15h) reports,
// with its link rates and the device attached to it.
//
// Reply fields (little-endian):
//   120        device type; 9: the links are PCIe links
//   194        u16 number of PHYs (at most the 256 entries of each table)
//   196 + p    type of the device attached to PHY p; FFh: none
//   708 + 2p   u16 BMIC index of the attached device
//   1224 + p   negotiated link rate code
//   2031 + p   maximum link rate code
//   2287 + p   negotiated physical link rate code
#include <cstdint>
#include <span>

#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/expander.h"
#include "varn/schema/physical_drive.h"
#include "varn/schema/sep.h"
#include "varn/schema/tape_drive.h"

namespace Operations {

// The PHYs of an identify reply as children, in order; a count above the
// tables' 256 entries reads 256, and nothing is read past the reply.
Common::list<Common::shared_ptr<Core::Device>> phys(std::span<const std::uint8_t> identifyReply);

class DiscoverPhy : public Schema::VisitorExpander,
                    public Schema::VisitorPhysicalDrive,
                    public Schema::VisitorSEP,
                    public Schema::VisitorTapeDrive,
                    public DiscoverOperation<DiscoverPhy> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_PHYS";
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::Expander& expander) override;
    Core::OperationReturn visit(Schema::PhysicalDrive& drive) override;
    Core::OperationReturn visit(Schema::SEP& sep) override;
    Core::OperationReturn visit(Schema::TapeDrive& tapeDrive) override;
    // Devices with an array controller above them.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    Core::OperationReturn discover(Core::OperationReturn result, Core::Device& device, BMICDevice& bmic,
                                   std::uint16_t deviceNumber);
};

}  // namespace Operations
