#pragma once
// "OPERATION_WRITE_FLASH_SES_FIRMWARE": new firmware for a SEP by SCSI WRITE
// BUFFER in the mode the caller chooses, sending exactly what the
// arguments describe (the SEP product tables play no part), then, behind an
// array controller, waiting until the controller lists the SEP again.
//
// Arguments:
//   "ATTR_NAME_SCSI_WRITE_BUFFER_MODE"   1, 5, 7, 14, 15 or 239; required
//   "ATTR_NAME_BUFFER_ADDRESS"           decimal address of the image; required
//   "ATTR_NAME_BUFFER_SIZE"              its length; required (both unless the mode is 15)
//   "ATTR_NAME_SCSI_WRITE_TRANSFER_SIZE" segment length of modes 1, 7, 14 and 239
//                                        (default 4096; 1 to 16777215)
//   "ATTR_NAME_SCSI_WRITE_BUFFER_ID"     buffer ID of the download (default 0)
//
// By mode: 5 sends the image in one command (at most 16777215 bytes); 1, 7
// and 14 in segments, each under the process-wide SES firmware lock and
// followed by a 50 ms pause when it is a full one; 15 sends one command
// without data and buffer ID 0 (activation of a deferred download); 239
// sends mode 14 segments and then, when they all succeeded, the mode 15
// activation (a failed download that the SEP reports as a flash error adds
// "ATTR_NAME_ADDITIONAL_STATUS", the sense INFORMATION field in decimal).
// Any other mode answers "ATTR_VALUE_STATUS_ARGUMENT_INVALID" alone and
// sends nothing.
//
// After a successful flash behind an array controller the operation waits
// 15 s and then looks for the SEP every 15 s, 25 times at most, on the
// operation's clock; a SEP that does not come back is written to the debug
// log only ("WARNING: Device did not answer ping after 375 seconds!"). The
// answer carries the SEP's "ATTR_NAME_UNIQUE_ID" once the arguments are
// there. The device tree is not refreshed: the SEP shows its old revision
// until the caller refreshes it.
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/capability.h"
#include "varn/core/device.h"
#include "varn/core/device_operation.h"
#include "varn/schema/sep.h"

namespace Operations {

// Where a SEP sits behind its array controller, taken from the controller's
// IDENTIFY PHYSICAL DRIVE (BMIC 15h) reply before a flash, to find the SEP
// again afterwards.
class SesDeviceEntry {
public:
    // Identifies the SEP through the owning controller of its parent. Behind
    // a host bus adapter (or with no controller above) nothing is recorded.
    explicit SesDeviceEntry(Common::shared_ptr<Core::Device> sep);

    // Whether the SEP's controller lists it again: one identify per SEP
    // the controller reports, in order, until one has the recorded
    // world-wide identifier, or stands at the recorded connector and box (at
    // the recorded alternate connector and box when there is one). A failing
    // identify ends the search with false; so does a SEP that is not behind
    // an array controller.
    bool isPresentAgain();

    const std::string& sasAddress() const { return sasAddress_; }  // 16 hex digits; empty: none
    const std::string& connector() const { return connector_; }
    const std::string& alternateConnector() const { return alternateConnector_; }
    std::uint8_t box() const { return box_; }
    std::uint8_t alternateBox() const { return alternateBox_; }
    bool behindArrayController() const { return behindArrayController_; }

private:
    Common::shared_ptr<Core::Device> device_;
    std::string sasAddress_;
    std::string connector_;
    std::string alternateConnector_;
    std::uint8_t box_ = 0;
    std::uint8_t alternateBox_ = 0;
    bool behindArrayController_ = false;
};

class WriteFlashSESFirmware : public Schema::VisitorSEP,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    WriteFlashSESFirmware() : Core::DeviceOperation(7), clock_(&platform::systemClock()) {}
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::SEP& sep) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_FLASH_SES_FIRMWARE"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    // The buffer ID, then the modes, each (but 15) with its transfer size
    // (segmented modes), buffer address and buffer size.
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    // Behind a host bus adapter: a CSMI adapter only
    // ("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"). Behind an array
    // controller: no online firmware activation running or pending, a good
    // controller status, and firmware new enough for the flash
    // (sep_controller_firmware_rules.h;
    // "ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE").
    // Without a controller above it: not applicable.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The clock of every wait (the platform clock by default).
    void setClock(platform::Clock& clock) { clock_ = &clock; }

private:
    void awaitReturn(SesDeviceEntry& entry);

    platform::Clock* clock_;
};

}  // namespace Operations
