#pragma once
// Identifies one physical drive behind a controller (BMIC 15h): the routine
// the discovery, reader and flash operations share.
#include <cstdint>

#include "varn/commands/bmic_device.h"
#include "varn/common/copy_ptr.h"
#include "varn/common/operation_return.h"
#include "varn/common/shared_ptr.h"

namespace Core {
class Device;
}

// The bytes an identify-physical-drive reply must bring to hold the drive's
// identity (up to its box and bay); a shorter reply identifies nothing.
inline constexpr std::uint32_t kIdentifyPhysicalDriveIdentityEnd = 116;

// The result's status starts as success; the command goes through
// publishCommandStatus, which records a failure in it; a reply too short to
// hold the drive's identity fails too. The reply buffer is replaced by a
// 3072-byte copy of the bytes the reply brought (zero past them) whether or
// not the command succeeded. The controller is held for the duration of
// the call. With received, the bytes the reply brought.
Core::OperationReturn identifyPhysicalDrive(Core::OperationReturn result,
                                            const Common::shared_ptr<Core::Device>& controller, BMICDevice* device,
                                            std::uint16_t driveNumber, Common::copy_ptr<std::uint8_t>& reply,
                                            std::uint8_t variant, std::size_t* received = nullptr);

// The status of an identify whose reply held the drive's identity but came
// back cut short of its record twice: ATTR_NAME_STATUS is
// ATTR_VALUE_STATUS_FAILURE and ATTR_NAME_REPLY_CUT_SHORT the bytes it brought.
inline constexpr const char* kReplyCutShortAttribute = "ATTR_NAME_REPLY_CUT_SHORT";

// identifyPhysicalDrive for a reader of the whole record (the drive's model,
// firmware and the rest past its identity): an identify that failed (unless
// the retry rule sent it again already), or whose reply ends before the
// record does, is sent once more; failed again it is a
// failed read, and a reply that holds the identity but is cut again is one
// too (kReplyCutShortAttribute), never a record with blank fields.
Core::OperationReturn identifyPhysicalDriveWhole(const Common::shared_ptr<Core::Device>& controller,
                                                 BMICDevice* device, std::uint16_t driveNumber,
                                                 Common::copy_ptr<std::uint8_t>& reply, std::uint8_t variant);
