#pragma once
// The state of a controller's online firmware activation (OFA), from
// SENSE OFA INITIATE STATUS (BMIC D4h, sub-code 3; 16-byte reply,
// little-endian):
//
//   byte 0     status code: 1 FLUSHING, 2 PAUSING_BKGND, 3 FINAL_CHECK,
//              4 HOST_CALMING, 5 METADATA_PREP, 6 RESETTING,
//              251 INITIATE_DELAYING, 252 NOT_RUNNING_LAST_ATTEMPT_ABORTED,
//              253 INITIATE_PENDING, 254 NOT_RUNNING_LAST_ATTEMPT_FAILED,
//              255 NOT_RUNNING, any other UNKNOWN
//   byte 1     percent complete
//   bytes 2-3  the activation delay that was set
//   bytes 4-5  the activation delay remaining
//
// publishOFAStatus does the work for the controller information operation
// (which calls it after publishing the OFA support) and for the operation
// "OPERATION_READ_CONTROLLER_OFA_STATUS" below.
#include <cstdint>
#include <string>

#include "varn/common/operation_return.h"
#include "varn/core/device.h"
#include "varn/core/device_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

// "ATTR_VALUE_OFA_STATUS_" and the name of the status code.
std::string ofaStatusValue(std::uint8_t code);

// Removes "ATTR_NAME_OFA_STATUS", "ATTR_NAME_OFA_STATUS_PERCENT_COMPLETE",
// "ATTR_NAME_OFA_DELAY_TIME_SET" and "ATTR_NAME_OFA_DELAY_TIME_REMAINING";
// then, on a controller whose "ATTR_NAME_CONTROLLER_OFA_SUPPORTED" is true:
// with "ATTR_NAME_CONTROLLER_OFA_ENABLED" not true, the status
// "ATTR_VALUE_OFA_STATUS_NOT_ENABLED"; else it asks the controller (the
// command cache neither answers nor keeps the reply) through
// publishCommandStatus into the result and, when that succeeded, publishes
// the status, the percent complete (codes up to 251) and, while delaying
// (251) or pending (253), the delay set and the delay remaining (a
// remaining 0 published as 1). A failed command leaves
// the four attributes removed and its failure in the result.
void publishOFAStatus(Core::Device& controller, Core::OperationReturn& result);

// "OPERATION_READ_CONTROLLER_OFA_STATUS": publishOFAStatus into a fresh
// result, which it answers. Available on a controller whose OFA is
// supported and enabled.
class ReadOFAStatus : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    static constexpr const char* nameText = "OPERATION_READ_CONTROLLER_OFA_STATUS";

    ReadOFAStatus() : Core::DeviceOperation(FlagTopDown | FlagTopDownAlso | FlagAssociation | FlagBottomUp) {}

    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    std::string nameImpl() const override { return nameText; }
    std::int32_t typeImpl() const override { return KindDiscover; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
