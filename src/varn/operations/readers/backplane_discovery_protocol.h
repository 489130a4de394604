#pragma once
// The backplane discovery protocol of one controller connector, a step of
// the port information reader: how the controller finds the drive bays
// behind the connector now, after the next reboot and by default, what kind
// of backplane management it found there and the link width.
//
// SENSE BP DISCOVERY PROTOCOL GET_CURRENT (BMIC 83h, 98-byte reply) under
// sub-code 0 (current), 1 (next reboot) and 3 (default) in the block field;
// a 6-byte record per connector c (0 to 15):
//
//   6c + 2   discovery protocol code: 0 AUTODETECT, 1 UBM_SAS_SATA,
//            2 SGPIO, 5 UBM_PCIE, 6 VPP, 7 DIRECT_ATTACH, others UNKNOWN
//   6c + 3   found connector protocol (sub-code 0 only)
//   6c + 4   link width (PHYs per target)
//
// Controller feature page 14, subpage 7 (SENSE FEATURE PAGES, 61h): byte
// 4 + c the protocols the connector supports (bits 0, 1, 2, 5, 6, 7 as the
// codes 0, 1, 2, 5, 6, 7), byte 22 the link widths supported (bits 0, 1, 2:
// widths 1, 2, 4).
#include <cstdint>
#include <string>

#include "varn/commands/bmic_device.h"
#include "varn/common/operation_return.h"
#include "varn/core/device.h"

namespace Operations {

// The suffix of a discovery protocol code ("AUTODETECT" ... "UNKNOWN"), and
// the value of a found connector protocol code.
std::string discoveryProtocolName(std::uint8_t code);
std::string foundConnectorProtocolValue(std::uint8_t code);

// On a controller whose "ATTR_NAME_CONTROLLER_SUPPORTS_BP_DISCOVERY_PROTOCOL_CMD_GET_CURRENT"
// is true, for the port of connector c: sends the three GET_CURRENT
// sub-codes through publishCommandStatus into the result (a failed one
// reports its status there), and publishes on the port
// "ATTR_NAME_LINK_WIDTH" (current width), "ATTR_NAME_BP_CURRENT_DISCOVERY_PROTOCOL",
// "ATTR_NAME_BP_NEXT_REBOOT_DISCOVERY_PROTOCOL", "ATTR_NAME_BP_NEXT_REBOOT_LINK_WIDTH",
// "ATTR_NAME_BP_DEFAULT_DISCOVERY_PROTOCOL" and "ATTR_NAME_BP_FOUND_CONNECTOR_PROTOCOL";
// on the controller "ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL"
// TRUE when the current and next-reboot protocols differ. A sub-code is
// decoded only when it was sent and succeeded (a failed one leaves UNKNOWN
// and width 0); the reboot mark needs both the current and the next-reboot
// replies. Then, from feature page 14/7 (its failure unreported), the six
// "ATTR_NAME_BP_DISCOVERY_PROTOCOL_<name>_SUPPORTED" attributes and, for a
// connector that supports direct attach, the supported link widths and the
// current and pending target counts (the port's "ATTR_NAME_PORT_PHY_COUNT"
// over the width, 1, 2, 4 or 8, while the protocol is direct attach).
//
// A connector number above 15 has no record: nothing is sent or published.
// The form of the port information reader's connection steps.
void publishBackplaneDiscoveryProtocol(Core::OperationReturn& result, Core::Device& controller, BMICDevice& bmic,
                                       Core::Device& port, std::uint8_t connector);

}  // namespace Operations
