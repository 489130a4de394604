#pragma once
// "OPERATION_DISCOVER_DRIVE_CAGES": one Schema::DriveCage child of a storage
// enclosure per (port, box) position enclosure discovery recorded on it. Each
// position's bus-parameter data (SENSE BUS PARAMETERS, BMIC 65h, block field
// = port + 256 × box, sent through the enclosure to its controller) gives
// the cage (little-endian; texts up to the first NUL, not trimmed):
//
//   8 vendor id (8)   16 product id (16)   32 firmware revision (4)
//   214 short connector name (2)   216 bay map (16 bytes, controllers of at
//   most 128 physical drives)   266 number of drive bays
//   405 u16 offset of the extended bay map (larger controllers)
//   425 index of the box's entry in the long connector name table
//   1210 + 8k long connector name k (8)
//
// The connector name is the long one (trimmed) when the owning controller
// supports long connector names and the entry is not blank, else the short
// one. A position whose command fails gets no cage; the result is a success
// all the same.
#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/reply_fields.h"
#include "varn/schema/storage_enclosure.h"

namespace Operations {

// The connector name of the box whose bus-parameter data the reply holds.
std::string driveCagePortName(Core::Device& enclosure, Schema::ReplyBytes reply);

class DiscoverDriveCage : public Schema::VisitorStorageEnclosure, public DiscoverOperation<DiscoverDriveCage> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_DRIVE_CAGES";
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::StorageEnclosure& enclosure) override;
    // Unavailable while the controller performs an online firmware activation.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
