#pragma once
// The attributes of a controller port, from the port section of SENSE
// SUBSYSTEM INFORMATION (BMIC 66h) and the pending modes of SENSE CONTROLLER
// PARAMETERS (BMIC 64h). Offsets from the start of the 66h reply
// (little-endian):
//
//   492 number of internal ports I     493 number of external ports E
//   496 + 12i / 592 + 12j   connector record: u64 PHY map, 2-character name
//   704 u32 length of the reply data
//   708 + 32i / 964 + 32j   mode record: 0 SAS address (8 bytes), 8
//                           connection number, 9 mode, 10 mode-support
//                           bitmap, 11 PHY rate limit code, 12 bit 0 boot
//   1260 + 40j              managed-cable record: u32 flags, 4 part number
//                           (16), 20 revision (2), 22 serial number (16),
//                           38 u16 length
//   1584 + 8i / 1648 + 8j   long connector name (8 characters)
//
// and of the 64h reply: 207 + connection number, the pending mode.
//
// Ports are numbered by one counter: internal ports 0 to I-1, external
// ports from I. Each table holds eight records: a position of 8 or more
// (or a record beyond the reply) reads as zeros.
#include <cstddef>
#include <cstdint>
#include <string>

#include "varn/core/device.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// Room in each group of the reply.
inline constexpr std::size_t kPortsPerGroup = 8;

// The port counts of a subsystem reply, clamped to the eight records of
// each table.
std::size_t internalPortCount(Schema::ReplyBytes subsystem);
std::size_t externalPortCount(Schema::ReplyBytes subsystem);

// The 32-byte mode record of a port (internal, or external position),
// clipped to the reply; empty for a position of 8 or more.
Schema::ReplyBytes portModeRecord(Schema::ReplyBytes subsystem, bool internal, std::size_t index);
// The connector name of a port: the trimmed long name when longNames and
// it is not blank, else the trimmed short name, else index + 1 followed by
// "I" or "E".
std::string portConnectorName(Schema::ReplyBytes subsystem, bool internal, std::size_t index, bool longNames);

// "ATTR_NAME_SAS_ADDRESS", "ATTR_NAME_PORT_CONNECTION_NUMBER" and, on a
// controller that reports "ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", the port's
// current and pending mode, its mode-support bitmap, one-mode, mode-changed
// and boot-connector attributes. Without mixed-mode support the connection
// number is the port number.
void publishPortModeInfo(Core::Device& controller, Core::Device& port, Schema::ReplyBytes modeRecord,
                         Schema::ReplyBytes identify, Schema::ReplyBytes parameters, std::uint8_t portId);
// "ATTR_NAME_PORT_PHY_RATE_MAX_LIMIT" from byte 11 of the port's mode record.
void publishPhyMaxRateLimit(Core::Device& port, Schema::ReplyBytes subsystem, bool internal, std::size_t index);
// The managed-cable attributes of external port externalIndex: all removed
// first; none when the reply's length field is 1260 or less; else
// connected TRUE/FALSE and, for a connected cable, its conditions, length,
// serial number, revision and part number.
void publishManagedCableInfo(Core::Device& controller, Core::Device& port, Schema::ReplyBytes subsystem,
                             std::size_t externalIndex);
// "ATTR_NAME_PORT_PHY_COUNT": the set bits of the port's PHY map.
void publishPortPhyCount(Core::Device& port, Schema::ReplyBytes subsystem, std::size_t index, bool internal);
// The rate-limit text of a code (8 to 12; any other: disabled).
std::string phyRateMaxLimitValue(std::uint8_t code);

}  // namespace Operations
