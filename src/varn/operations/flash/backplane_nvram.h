#pragma once
// What the two NVRAM operations of a RAID controller share
// ("OPERATION_WRITE_FLASH_NVRAM", write_flash_nvram.h, and
// "OPERATION_READ_NVRAM", read_nvram.h): the I2C devices they offer, the
// argument tree and the availability checks.
//
// I2C ids offered on a controller, in this order:
//   1  the firmware family is Nuvrel, Gontra or OEM1
//   4  the bus probe (65h) of bus 0 succeeds and byte 266 of its reply is not 0
//   5  the same for bus 1
//   8  write only: the family is Porvath, Gontra or OEM1
// The probes go out afresh on every capability query and availability check.
#include <cstdint>
#include <string>
#include <vector>

#include "varn/common/operation_return.h"
#include "varn/core/capability.h"
#include "varn/core/device.h"
#include "varn/core/device_operation.h"
#include "varn/core/filter.h"

namespace Operations {

inline constexpr const char* ATTR_VALUE_OPERATION_FAILURE_REASON_VERIFICATION_FAILED =
    "ATTR_VALUE_OPERATION_FAILURE_REASON_VERIFICATION_FAILED";
inline constexpr const char* ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_WRITE_ERROR =
    "ATTR_VALUE_OPERATION_FAILURE_REASON_FILE_WRITE_ERROR";

enum class NVRAMAccess { Write, Read };

// The families whose I2C id 1, and (writes only) id 8, are theirs.
bool hasNVRAMId1(const Core::Device& controller);
bool hasNVRAMId8(const Core::Device& controller);

// The ids offered on the controller (whose BMIC transport is the device).
std::vector<std::uint8_t> offeredI2CIds(Core::Device& controller, NVRAMAccess access);

// The argument tree: the operation's classes with the offered ids, or,
// when none is offered, a root holding only "ATTR_NAME_UNAVAILABLE_REASON" =
// "ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND".
Common::shared_ptr<Core::Capability> nvramArgumentTree(Core::Device& controller, NVRAMAccess access);

// The availability checks, in order, each while still available: the
// controller status; no activation running (a pending initiation allows a
// read); a family with NVRAM (Tembrai, Quendrel, Porvath, OEM1, Gontra,
// Nuvrel); for a read, a controller firmware version of at least 0.02; at
// least one id offered (the operation's own argument tree).
class NVRAMFilter : public Core::Filter {
public:
    NVRAMFilter(Core::DeviceOperation& operation, NVRAMAccess access) : operation_(operation), access_(access) {}
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override;

private:
    Core::DeviceOperation& operation_;
    NVRAMAccess access_;
};

// "ATTR_NAME_BMIC_I2C_ID" of the operation: a decimal number from 0 to 255,
// refused with "ATTR_VALUE_STATUS_ARGUMENT_INVALID" naming it otherwise, and
// when it is 1 on a controller outside the id-1 families. Answers whether
// the id is usable.
bool readI2CId(const Core::DeviceOperation& operation, const Core::Device& controller, std::uint8_t& id,
               Core::OperationReturn& result);

}  // namespace Operations
