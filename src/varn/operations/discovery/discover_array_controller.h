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
#include "varn/operations/discovery/discover_operation.h"
#include "varn/schema/mod_root.h"
#include "varn/schema/reply_fields.h"
#include "varn/sysmod/device_address.h"

namespace Operations {

class DiscoverArrayController : public DiscoverOperation<DiscoverArrayController>, public Schema::VisitorModRoot {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_ARRAY_CONTROLLERS";
    using Core::DeviceOperation::visit;

    Core::OperationReturn visit(Schema::ModRoot& root) override;

private:
    // One adapter's turn: its controller identified, asked for its identity
    // through a temporary controller interface, built and published.
    void discoverController(Schema::ModRoot& root, const std::string& address);
};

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

// The slot number the controller reported in its identify reply: the
// 16-bit long form when more than 453 bytes of the reply are valid, else the
// byte; "UNKNOWN" when no reply was read.
struct ReportedSlot {
    std::string number = "UNKNOWN";
    bool longForm = false;
};

// The slot number of an IDENTIFY CONTROLLER reply: the word at 453 when the
// valid length at 240 is above 453, else the byte at 189; a field the reply
// does not hold whole is the unknown number of its form (65535, 255).
ReportedSlot reportedSlot(Schema::ReplyBytes identifyReply);

// Publishes the attributes of a new controller, live or failed, from its
// adapter address, in this order (an empty value is not stored): driver
// version and name (fields 13, 12), the two Ruvalo driver flags (field 14),
// bus type PCI, the blade slot of a "T:" location, PCI domain, bus, device
// and function (field 15, each unless unknown), the slot, the parts of a
// "C:" or "M:" location, subsystem and device ids in decimal and as given
// (fields 1, 0), slot "0b" for the Lodrix family, the controller name, and
// the marketing name (or the adapter's description, field 17, where the
// marketing name is empty or the default).
//
// The slot: the location's slot part, or the reported number where that
// part is unknown; on an "S:" location the reported number when it is known
// (not "UNKNOWN", and not 255 or, in the long form, 65535); on a "C:"
// location then the location's own slot part ("-1" when unknown).
void publishControllerAttributes(Core::Device& controller, const Interface::SysMod::DeviceAddressFields& fields,
                                 const std::string& controllerName, const ReportedSlot& slot);

}  // namespace Operations
