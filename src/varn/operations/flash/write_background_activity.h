#pragma once
// "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE": pauses or resumes the
// background activity of a RAID controller (and, on request, its hot-plug
// event reporting), or of a SEP or drive behind a CSMI host bus adapter.
//
// Arguments:
//   "ATTR_NAME_BACKGROUND_ACTIVITY_STATE"  "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE"
//                                          (pause) or "..._ENABLE" (resume); required
//   "ATTR_NAME_DISABLE_HOTPLUG_EVENTS"     controllers only: hot-plug events are off
//                                          from this command on unless it is given
//                                          with any other text than
//                                          "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE"
//
// A controller gets BMIC 98h (pause) or 99h (resume) with the hot-plug flag
// (1 off, 0 on) in the block field, and nothing for another state text; a
// SEP or drive gets one CSMI request whose selector is 0 for a resume and 1
// for anything else. The request frames a flash: its outcome is neither
// judged nor reported, and once the state argument is there the answer is
// "ATTR_VALUE_STATUS_SUCCESS".
//
// It works on the device it is performed on, chosen by its "ATTR_NAME_TYPE"
// (registered for array controllers, SEPs and non-Vorel physical drives).
#include <cstdint>
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device_operation.h"

namespace Operations {

class WriteBackgroundActivity : public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    WriteBackgroundActivity() : Core::DeviceOperation(7) {}
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    // The state class on every device; the hot-plug class on a controller.
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    // A controller: its status, then no activation running (strict). A SEP or
    // non-Vorel drive: owned by a CSMI host bus adapter. Anything else, or no
    // owner: "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE".
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

private:
    Core::OperationReturn visitController(Core::Device& controller);
    Core::OperationReturn visitCSMIDevice(Core::Device& device);
};

}  // namespace Operations
