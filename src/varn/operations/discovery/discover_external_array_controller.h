#pragma once
// "OPERATION_DISCOVER_EXTERNAL_ARRAY_CONTROLLERS": the array controllers of
// attached external storage, reached through an array controller, as
// Schema::ExternalArrayController children: one per external array
// controller the controller lists (physical-device kind 7), identified with
// IDENTIFY PHYSICAL DRIVE (BMIC 15h) for its device number and, for its
// addresses, the device identification page (VPD 83h) it answers itself.
//
// IDENTIFY PHYSICAL DRIVE fields read (texts up to the first NUL):
//   12  8 characters   vendor id
//   20  16 characters  product id
//   92  8 characters   firmware revision
//   112 2 characters   controller port ("??" unknown; empty or two blanks: none)
//   142 8 bytes        world-wide identifier
//   1736 u8            port mask (bit n: port n present)
//   1738 u8            index of the active port
//   1739 + 2 n         the two-character name of port n
// Device identification page: a vendor-specific designator of 20 bytes or
// more carries the management address in bytes 16-19 (dotted decimal); the
// NAA designators of 8 bytes after the first are the enclosure's address
// (the last one wins).
#include <cstdint>
#include <span>

#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

// Publishes the identify fields above on the device.
void publishExternalControllerIdentity(Core::Device& device, std::span<const std::uint8_t> identify);

class DiscoverExternalArrayController : public Schema::VisitorArrayController,
                                        public DiscoverOperation<DiscoverExternalArrayController> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_EXTERNAL_ARRAY_CONTROLLERS";
    using Core::DeviceOperation::visit;
    // A success, or the failure of the first identify that failed (the walk
    // stops there; controllers found before stay).
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    // Unavailable while the controller activates firmware online.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
