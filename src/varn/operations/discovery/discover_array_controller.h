#pragma once
// Array controller discovery ("OPERATION_DISCOVER_ARRAY_CONTROLLERS"), on
// the module root: one child per RAID controller adapter that the storage
// adapter iterator lists, in the order of their location texts, for each
// adapter that controller identification names and the allowed-controller
// setting accepts. A live adapter that answers IDENTIFY CONTROLLER becomes
// an ArrayController (with its drive limits, its RAID capabilities from the
// identify reply or its feature pages); any other becomes a
// FailedArrayController carrying the failure as "ATTR_NAME_STATUS". Both
// carry the identity text (the decimal CRC-32 of location, PCI location and
// adapter instance id) and the driver, PCI, location, name and marketing
// name attributes. The result is always a success: a controller's failure
// is reported on its child, never in the result.
#include <cstdint>
#include <string>

#include "varn/common/list.h"

namespace Operations {

// The location text of an adapter (address field 5) cut into its parts:
// "S:" slot; "T:" blade slot ":" slot; "M:" root port ":" slot ":" cabinet
// ":" blade ":" mezzanine information; "C:" cabinet ":" cell ":" I/O
// cabinet ":" I/O bay ":" I/O chassis ":" slot. The last part takes what
// remains; a part without its colon takes the whole remaining text, and so
// does every part after it. "UNKNOWN" and any other kind give no parts.
struct ControllerLocation {
    std::string kind;
    std::string slot = "UNKNOWN";
    std::string bladeSlot = "NA";
    std::string rootPort = "UNKNOWN";
    std::string cabinet = "UNKNOWN";
    std::string blade = "UNKNOWN";
    std::string mezzanine = "UNKNOWN";
    std::string cell = "UNKNOWN";
    std::string ioCabinet = "UNKNOWN";
    std::string ioBay = "UNKNOWN";
    std::string ioChassis = "UNKNOWN";
};

ControllerLocation parseControllerLocation(const std::string& location);

// Sorts adapter addresses by their location text ("UNKNOWN" read as "S:0"),
// bytes first, then length, by the exchange sort whose order of equal
// locations is part of the behaviour: passes of count - 1 down to 1 pairs,
// each pair exchanged unless the first key is strictly smaller.
void sortByLocation(Common::list<std::string>& addresses);

// The "ATTR_NAME_STATUS" of a failed controller from its adapter status
// text; a lock-up code ("FAILED:" and up to eight hexadecimal digits) is
// written to lockupCode (decimal) when the text carries one, else
// lockupCode is left empty.
std::string failedControllerStatus(const std::string& adapterStatus, std::string& lockupCode);

}  // namespace Operations
