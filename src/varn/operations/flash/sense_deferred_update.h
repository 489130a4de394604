#pragma once
// "OPERATION_SENSE_DEFERRED_UPDATE_STATUS": the deferred-update status of a
// drive behind a RAID controller, the controller's 156-byte record (BMIC
// 27h), copied unread into the caller's buffer.
//
// Arguments (both required):
//   "ATTR_NAME_BUFFER_ADDRESS"  decimal address of the caller's buffer in this
//                               process (not 0)
//   "ATTR_NAME_BUFFER_SIZE"     its length: exactly 156
// A missing argument is "ATTR_VALUE_STATUS_ARGUMENT_MISSING" (the size's
// name when both are missing), a wrong one "ATTR_VALUE_STATUS_ARGUMENT_INVALID";
// a failed command gives the command's status attributes and leaves the
// buffer as it was.
#include <cstdint>
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/core/filter.h"
#include "varn/schema/physical_drive.h"

namespace Operations {

// The array controller a deferred update of the drive goes through: the
// first array controller at or below the drive's owning controller; empty
// when there is none.
Common::shared_ptr<Core::Device> deferredUpdateController(const Common::shared_ptr<Core::Device>& drive);

// What both deferred-update operations ask of the drive's controller, in
// order: a controller at all ("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"
// without one), its status (FilterControllerStatus), no activation running
// (pending ones refused too when strict), and a deferred-update capability
// that takes the drive's protocol ("ATTR_NAME_DDFF_VERSION").
Core::FilterReturn deferredUpdateControllerVerdict(const Common::shared_ptr<Core::Device>& drive, bool strict);

class SenseDeferredUpdate : public Schema::VisitorPhysicalDrive,
                            public Core::DeviceOperation,
                            public Core::CapabilityPublisher {
public:
    static constexpr std::uint32_t recordLength = 156;

    SenseDeferredUpdate() : Core::DeviceOperation(7) {}
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::PhysicalDrive& drive) override;
    std::string nameImpl() const override { return "OPERATION_SENSE_DEFERRED_UPDATE_STATUS"; }
    std::int32_t typeImpl() const override { return KindRead; }
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
