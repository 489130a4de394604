#pragma once
// The devices a discovery found but could not read: one line each, in a
// text attribute of the adapter or controller they hang from, which the
// update names in its log.
#include <cstdint>
#include <optional>
#include <string>

#include "varn/common/failed_request.h"
#include "varn/common/operation_return.h"
#include "varn/core/device.h"

namespace Operations {

inline constexpr const char* kUnreadEndDevicesAttribute = "ATTR_NAME_UNREAD_END_DEVICES";

// A SENSE BUS PARAMETERS whose last try came back GOOD (good) but short of
// what its read needs: the thread's failed request is that read, cut to the
// bytes that came.
void noteCutBusParameters(bool good, std::uint32_t received);

// Adds the line to the holder's kUnreadEndDevicesAttribute unless the
// attribute holds it already (a later discovery of the same device). The
// holder keeps beside it, by the line's key (unreadLineKey), the request that
// failed: by default the thread's last command, when it failed
// (Common::lastFailedRequest); none when it did not. Where lines share a
// key, the request kept for the first that had one stays.
void noteUnreadDevice(Core::Device& holder, const std::string& line);
void noteUnreadDevice(Core::Device& holder, const std::string& line,
                      const std::optional<Common::FailedRequest>& failed);

// Takes away the holder's lines that begin with key and a colon (a device
// read since), and the requests kept beside them that no other line shares,
// then adds line unless it is empty: one line per device, the latest
// reading's, with its failed request as noteUnreadDevice keeps it.
void replaceUnreadDevice(Core::Device& holder, const std::string& key, const std::string& line);
void replaceUnreadDevice(Core::Device& holder, const std::string& key, const std::string& line,
                         const std::optional<Common::FailedRequest>& failed);

// The key of an unread line: the words before its first colon ("Drive
// number 2"); for a controller's or adapter's own lines, each of which names
// a read of its own, the words before the second ("Controller: its identity
// could not be read"), or the whole line.
std::string unreadLineKey(const std::string& line);

// The request kept beside the first of the holder's own lines ("Controller:
// ...") that kept one.
std::optional<Common::FailedRequest> ownUnreadRequest(Core::Device& holder);

// Takes away every line of the holder's and the requests kept beside them.
void dropUnreadDevices(Core::Device& holder);

// Names each drive, tape drive and enclosure processor the controller at
// address lists (its physical LUN report, read through the command cache)
// among the holder's unread devices, by its number: "Drive number N: why",
// "Enclosure processor, drive number N: why".
// With onlyKind, the devices of that kind key alone (the enclosure
// processors or drives found through an enclosure or cage that could not be
// read); with keepNamed, a device named already keeps its line.
// When the list cannot be read (twice), the holder is named itself with
// kUnreadDeviceListLine instead, unless a line names it already.
// Each device's line keeps the request whose failure the caller gives up on
// (the thread's last failed command when called), the holder's line the
// list's read.
inline constexpr int kEveryKind = -1;
inline constexpr const char* kUnreadDeviceListLine = "Controller: its list of its devices could not be read (REPORT PHYSICAL LUNS failed)";
// Why a device found without that list (by its cage, box or maps) is
// unread: nothing reaches it without its address there.
inline constexpr const char* kUnreadForDeviceList =
    "the controller's list of its devices could not be read (REPORT PHYSICAL LUNS failed)";
// Why the devices a controller lists are unread when the controller itself
// could not be read: nothing behind it is looked for.
inline constexpr const char* kUnreadForController = "its controller could not be read";
// The key under which a controller whose state reads a communication error
// keeps the request that failed (no line of its own carries it).
inline constexpr const char* kUnreadStateKey = "Controller state";
// With failed, the request each device's line keeps is that one instead.
void noteListedDevicesUnread(Core::Device& holder, const std::string& address, const std::string& why,
                             int onlyKind = kEveryKind, bool keepNamed = false,
                             const std::optional<Common::FailedRequest>* failed = nullptr);

// The key of a controller's enclosure processor in the unread lines:
// "Enclosure processor, drive number N".
std::string unreadSepKey(std::uint16_t deviceNumber);

// The key of a controller's physical drive in the unread lines: "Drive
// number N" (with ", LUN L" for a further LUN of a multi-actuator drive).
std::string unreadDriveKey(std::uint16_t driveNumber, std::uint8_t lun = 0);

// Why an IDENTIFY CONTROLLER read nothing: it failed, or it answered with a
// reply cut before the fields read.
std::string identifyControllerFailureText(bool answered);
// The same as the request kept beside it: the reply cut to the bytes that
// came, else the failure of its last sending (the thread's last command).
std::optional<Common::FailedRequest> identifyControllerFailure(bool answered, std::uint32_t received);

// Why an identify physical drive failed, from the routine's result: "no
// identity came back" for a reply too short to hold one, else the status it
// published ("IDENTIFY PHYSICAL DRIVE failed with status INVALID_FIELD_IN_CDB"),
// or for the generic failure the answer that came ("IDENTIFY PHYSICAL DRIVE
// failed: sense key 2h, ASC 04h, ASCQ 01h").
std::string identifyFailureText(const Core::OperationReturn& identified);

}  // namespace Operations
