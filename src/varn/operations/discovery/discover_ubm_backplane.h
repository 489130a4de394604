#pragma once
// "OPERATION_DISCOVER_UBM_BACKPLANE": the UBM backplanes a SEP reports, one
// Schema::UBMBackplane child per entry of the controller's BackplaneInfo
// reply (BMIC 5Ch, block field = the SEP's device number), known as
// "<SEP device number>:<entry index>". Only on SEPs whose discovery found a
// UBM backplane ("ATTR_NAME_SEP_HAS_UBM_BACKPLANE").
//
// The reply, little-endian: byte 1 the entry count; entry n (at most 32) of
// 117 bytes at 4 + 117 n:
//   0 UBM instance   1 version major   2 version minor   3 programming caps
//   4 box number     5 bay count       6 u16 PCI vendor  8 u32 device code
//   12 product id (40 characters)   52 product part number (32)
//   84 board part number (32)       116 flash status
// The character fields are published whole (padding and NULs kept).
#include <cstdint>
#include <span>

#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/sep.h"

namespace Operations {

// The backplane entries of a BackplaneInfo reply as children, in order;
// entries that do not lie wholly inside the reply are not read.
Common::list<Common::shared_ptr<Core::Device>> ubmBackplanes(std::span<const std::uint8_t> reply,
                                                             const std::string& sepAddress,
                                                             std::uint16_t sepDeviceNumber);

class DiscoverUBMBackplane : public Schema::VisitorSEP, public DiscoverOperation<DiscoverUBMBackplane> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_UBM_BACKPLANE";
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::SEP& sep) override;
    // SEPs with a UBM backplane, unless an online firmware activation runs.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
