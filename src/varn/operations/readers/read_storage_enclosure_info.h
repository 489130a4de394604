#pragma once
// "OPERATION_READ_STORAGE_ENCLOSURE_INFO": refreshes a storage enclosure
// behind an array controller from its box's bus-parameter data (SENSE BUS
// PARAMETERS, BMIC 65h, block field = the enclosure's "ATTR_NAME_BOX_INDEX"):
// health, location, paths, identity, backplane and marketing name
// (enclosure_box_info.h). It first removes the attributes a box that can no
// longer be read must not keep; a missing box index, a failed command or a
// box no longer present leaves them removed. The result is always a
// success. Available on enclosures whose owning controller is an array
// controller.
#include "varn/common/operation_return.h"
#include "varn/core/device.h"
#include "varn/core/device_operation.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/storage_enclosure.h"

namespace Operations {

// Reads the enclosure's box through the controller and publishes it; the
// command's outcome is the answer (success when there is no box index).
Core::OperationReturn publishEnclosureBoxInfo(Schema::ArrayController& controller, Schema::StorageEnclosure& enclosure);

class ReadStorageEnclosureInfo : public Schema::VisitorStorageEnclosure, public Core::DeviceOperation {
public:
    static constexpr const char* nameText = "OPERATION_READ_STORAGE_ENCLOSURE_INFO";

    ReadStorageEnclosureInfo() : Core::DeviceOperation(FlagTopDown | FlagTopDownAlso | FlagAssociation) {}

    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::StorageEnclosure& enclosure) override;
    std::string nameImpl() const override { return nameText; }
    std::int32_t typeImpl() const override { return KindRead; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
