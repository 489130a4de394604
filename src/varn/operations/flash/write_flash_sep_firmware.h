#pragma once
// "OPERATION_WRITE_FLASH_SEP_FIRMWARE": new firmware for storage enclosure
// processors (SEPs).
//
// Performed on an array controller or a host bus adapter it flashes the SEPs
// below it that the caller selects, serially or in parallel threads, with
// the controller's background activity paused around the run; performed on
// a SEP it flashes that SEP. Each SEP is flashed by a job
// (sep_flash_jobs.h) of the class its product record names
// (sep_product_tables.h).
//
// Arguments:
//   "ATTR_NAME_BUFFER_ADDRESS", "ATTR_NAME_BUFFER_SIZE"  the image in memory; required
//        on a controller or adapter; on a SEP "ATTR_NAME_FIRMWARE_FILE_NAME" otherwise
//   "ATTR_NAME_UNIQUE_ID"       a SEP to flash; one entry (tag 8) per SEP; a SEP named
//                               twice is flashed once
//   "ATTR_NAME_PRODUCT_ID"      every SEP of one product key (or "UNKNOWN"); not
//                               together with unique identifiers
//   "ATTR_NAME_FLASH_TYPE"      "ATTR_VALUE_FLASH_TYPE_PARALLEL", else serial
//   "ATTR_NAME_RESET_SEP"       absent or "ATTR_VALUE_RESET_SEP_TRUE": reset after the
//                               flash (mode EFh products); any other text: no reset
//   "ATTR_NAME_DISABLE_HOTPLUG_EVENTS"  absent or "..._TRUE": hot-plug events off
//                               during the pause
//   "ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE"  threads per batch (0: all at once)
//   "ATTR_NAME_RESCAN_DELAY"    seconds to wait after a reset, in place of the product's
//
// Answer: "ATTR_VALUE_STATUS_SUCCESS" when every selected SEP was flashed;
// otherwise "ATTR_VALUE_STATUS_OPERATION_RETURN_LIST" with
// "ATTR_NAME_OPERATION_RETURN_LIST" holding the result of each SEP that was
// not flashed, in selection order: a failed job, a SEP the tables do not
// allow ("ATTR_VALUE_STATUS_FAILURE" with the unavailable reason as failure
// reason), or a SEP that did not answer again after its reset. A SEP visit
// answers its own result.
//
// Every wait (segment pauses, the settle before a reset, the wait after it,
// the single SEP's return) runs on the operation's clock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "varn/commands/device_access.h"
#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/operations/flash/sep_flash_jobs.h"
#include "varn/operations/flash/sep_product_tables.h"

namespace Operations {

// Controller models with a minimum firmware for SEP flashing, by their
// "ATTR_NAME_CONTROLLER_NAME".
inline constexpr const char* kSepFlashControllerModelA = "KV R-120";
inline constexpr const char* kSepFlashControllerModelB = "KV R-340";

class WriteFlashSEPFirmware : public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Jobs = std::vector<std::unique_ptr<SEPFlashThreadable>>;

    WriteFlashSEPFirmware() : Core::DeviceOperation(7), clock_(&platform::systemClock()) {}
    // Array controllers and host bus adapters: the selected SEPs below; SEPs: the SEP.
    Core::OperationReturn visit(Core::Device& device) override;
    std::string nameImpl() const override { return "OPERATION_WRITE_FLASH_SEP_FIRMWARE"; }
    std::int32_t typeImpl() const override { return KindWrite; }
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // The clock of every wait (the platform clock by default).
    void setClock(platform::Clock& clock) { clock_ = &clock; }

private:
    Core::OperationReturn flashSEPs(Core::Device& visited);
    Core::OperationReturn flashSingleSEP(Core::Device& sep);
    bool flashSEPsSerially(Jobs& jobs, const FlashProductInfo& record, const std::string& productKey,
                           SCSIDevice* scsi, bool reset, bool rediscover, bool noRescan);
    void flashSEPsInParallel(Jobs& jobs, std::uint16_t batchSize);
    void rescan(SCSIDevice* scsi);

    platform::Clock* clock_;
};

// Whether the run resets after flashing: mode EFh, and either the result is
// successful or the record has its backplane flag and every failure is a
// flash error ("ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR").
bool shouldResetAfterFlash(const FlashProductInfo& record, const Core::OperationReturn& result);

}  // namespace Operations
