#pragma once
// "OPERATION_WRITE_RESET_SEP": makes a SEP start the firmware it was given
// earlier with deferred activation, by one WRITE BUFFER in mode 0Fh
// (buffer ID 0, no data, with the enclosure command's own retries). It
// takes no arguments, does not wait for the SEP and does not rescan: the
// SEP restarts on its own, and a caller that wants the new revision
// refreshes the device afterwards.
//
// A failed command answers the status attributes of the command (the
// low-level status, or the SCSI status, sense key, ASC and ASCQ) and
// "ATTR_VALUE_STATUS_FAILURE" (or the status its pattern names).
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/schema/sep.h"

namespace Operations {

class WriteResetSEP : public Schema::VisitorSEP, public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    WriteResetSEP() : Core::DeviceOperation(7), clock_(&platform::systemClock()) {}
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::SEP& sep) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_RESET_SEP"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    // Available for a SEP behind an array controller or host bus adapter
    // where no online firmware activation is running or pending; behind an
    // array controller, its status must be good too. The SEP's model must be
    // flashed in mode EFh ("ATTR_VALUE_UNAVAILABLE_REASON_SEP_CANNOT_BE_RESET"),
    // its firmware at the model's minimum
    // ("..._SEP_FIRMWARE_BELOW_MINIMUM_REVISION"), and an array controller's
    // firmware new enough for it (sep_controller_firmware_rules.h;
    // "..._REQUIRE_CONTROLLER_FIRMWARE_UPGRADE"). Without a controller above
    // it: "..._NOT_APPLICABLE".
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The clock of the command's retry pauses (the platform clock by default).
    void setClock(platform::Clock& clock) { clock_ = &clock; }

private:
    platform::Clock* clock_;
};

}  // namespace Operations
