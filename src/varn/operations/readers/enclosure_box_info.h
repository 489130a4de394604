#pragma once
// The attributes of a storage enclosure behind an array controller, from the
// bus-parameter data of its box (SENSE BUS PARAMETERS, BMIC 65h, 1537 bytes,
// little-endian). Enclosure discovery and the enclosure information reader
// both publish through these. Fields read (text = the bytes up to the first
// NUL within the width, not trimmed unless said):
//
//   8 vendor id (8, text)       16 product id (16, text)   32 firmware (4, text)
//   36 identity valid           105 box number
//   107 faults: bit 0 fan failed, bit 3 power-supply redundancy degraded,
//       bit 4 fan degraded
//   108 temperature: bit 0 warning, bit 1 critical
//   109 monitored: bit 0 fans, bit 1 temperature, bit 3 power-supply redundancy
//   128 u16 flags: bit 0 external; mask 6000h cabling not recommended
//   214 short port name (2, text)   266, 267 box presence
//   268 serial number (24, text)    324 SEP count   325 + i backplane type of SEP i
//   423 path mask   424 failed-path mask   425 current path N
//   426 + 2n short name of path n   442 + n box number on path n
//   482 u32 extent of the valid data (1274 and 1275 count above 1275)
//   1190 PIC application version   1191 PIC boot loader version
//   1193 PIC in boot loader (1)     1194 PIC product name (16, text)
//   1210 + 8n long connector name of path n (8, text)
//   1274 further current-path bits  1275 further path bits
//   1276, 1277 UBM image version    1278 u16 UBM PCI vendor
//   1280 u32 UBM version / manager device code
//   1284 UBM part number (32, text) 1316 UBM product name (32, text)
//   1348 UBM programming capabilities
//
// Nothing is read beyond the reply: a field outside it reads as zero bytes.
#include <string>

#include "varn/common/attribute_value.h"
#include "varn/common/shared_ptr.h"
#include "varn/schema/reply_fields.h"

namespace Core {
class Device;
}

namespace Operations {

// A text field of the box data: the bytes up to the first NUL within the
// width, as far as the reply holds them.
std::string boxText(Schema::ReplyBytes box, std::size_t offset, std::size_t width);

// Byte 36, 266 or 267 is not 0.
bool enclosureBoxPresent(Schema::ReplyBytes box);

// The reply holds bytes 36, 266 and 267: a reply cut before them cannot
// tell whether the box is there, so the box could not be read.
bool enclosureBoxPresenceHeld(Schema::ReplyBytes box);

// The health texts of a box; an empty text is not reported.
struct EnclosureHealth {
    std::string fan;
    std::string powerSupply;
    std::string temperature;
};
EnclosureHealth enclosureHealth(Schema::ReplyBytes box);

// The overall status of the health texts: critical (a failed fan or a
// critical temperature) before degraded (a degraded fan, a degraded
// power-supply redundancy, a temperature warning), else OK.
std::string enclosureStatus(const EnclosureHealth& health);

// The connector name of the current path: with long names supported and a
// current path below 8, its long name trimmed; when that is empty, the
// short name at 214.
std::string enclosurePortName(Schema::ReplyBytes box, bool longNames);

// "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE" when a path failed,
// "..._CABLING_NOT_RECOMMENDED" when the flags say so, else "..._OK"; the
// empty text when the box reports no paths (bytes 423 and 424 both 0).
std::string enclosureMultiDomainStatus(Schema::ReplyBytes box);

// The path records (maps of "ATTR_NAME_PORT", "ATTR_NAME_BOX",
// "ATTR_NAME_MULTI_DOMAIN_STATUS", "ATTR_NAME_IS_PATH_ACTIVE"): the current
// paths first, then the others, each in path order.
Common::list<Core::AttributeValue> enclosurePaths(Schema::ReplyBytes box, bool longNames);

// Removes the four health attributes, then publishes the non-empty health
// texts and "ATTR_NAME_STATUS".
void publishEnclosureHealth(Core::Device& enclosure, Schema::ReplyBytes box);
// "ATTR_NAME_PORT" (when not empty), "ATTR_NAME_BOX" (always) and
// "ATTR_NAME_LOCATION".
void publishEnclosureLocation(Core::Device& enclosure, Schema::ReplyBytes box, bool longNames);
// "ATTR_NAME_MULTI_DOMAIN_STATUS" when the box reports paths; with dual
// domain enabled, "ATTR_NAME_MULTI_DOMAIN_PATHS" when there is a path.
void publishMultiDomainInfo(Core::Device& enclosure, Schema::ReplyBytes box, bool longNames, bool dualDomain);
// With the identity valid, product id, vendor id and firmware revision
// (untrimmed, set even when empty); the serial number always.
void publishEnclosureIds(Core::Device& enclosure, Schema::ReplyBytes box);
// The SEP count and backplane type, and the backplane controller (PIC) and
// UBM backplane attributes. The controller (may be empty) decides whether
// the UBM version and programming capabilities are published.
void publishBackplaneInfo(Core::Device& enclosure, Schema::ReplyBytes box,
                          const Common::shared_ptr<Core::Device>& controller);

}  // namespace Operations
