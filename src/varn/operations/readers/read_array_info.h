#pragma once
// "OPERATION_READ_ARRAY_INFO": what the controller reports about an array,
// read into the array's attributes in the top-down pass of every
// reenumeration and, for its type and drive kind, again in the bottom-up
// pass.
//
// Top-down: the figures of the array's data drives (array_drive_info.h),
// its label (array_types.h), its logical drives' layout, space and states
// (array_logical_drive_info.h), the spare-size test, the array status by the
// first rule that holds (managed-SED password wait, locked encryption
// controller, failed drive, erasing drive, gaps, small spare, initializing
// logical drive, SED qualification, a failed or locked logical drive, OK),
// the predictive-spare-rebuild failure and boot-connector flags. Bottom-up:
// the array type (array_types.h). Both: "ATTR_NAME_ARRAY_DRIVE" of its first
// data drive.
//
// The result is a success unless a logical-drive command failed; then the
// array status is left as it was and the result carries the command's
// status attributes. A visit without a reenumeration context is a top-down
// visit.
#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/schema/array.h"

namespace Operations {

class ReadArrayInfo : public Schema::VisitorArray, public Core::CapabilityPublisher, public Core::DeviceOperation {
public:
    static constexpr const char* nameText = "OPERATION_READ_ARRAY_INFO";

    // Performed in the top-down pass and again, as a read, in the bottom-up pass.
    ReadArrayInfo() : Core::DeviceOperation(FlagTopDown | FlagTopDownAlso | FlagAssociation | FlagBottomUp) {}

    Core::OperationReturn visit(Schema::Array& array) override;
    std::string nameImpl() const override { return nameText; }
    std::int32_t typeImpl() const override { return KindRead; }
};

// The array controller the array's commands reach: the first array
// controller at or below the array's owning controller; empty when none.
Common::shared_ptr<Core::Device> arrayControllerOf(Schema::Array& array);

}  // namespace Operations
