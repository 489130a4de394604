#pragma once
// "OPERATION_DISCOVER_STORAGE_ENCLOSURES": the storage enclosures of an
// array controller, and the enclosures behind a CSMI host bus adapter.
//
// Array controller: IDENTIFY CONTROLLER (BMIC 11h) byte 160 counts the
// enclosure boxes; the box indexes 0 to 15 are read with SENSE BUS
// PARAMETERS (65h, block field = box index) until that many boxes were found.
// A present box (enclosure_box_info.h) becomes a Schema::StorageEnclosure
// with box number, serial, location, health, status, paths, box index
// ("ATTR_NAME_BOX_INDEX", which the enclosure's own discoveries read the box
// with again), identity, backplane and marketing name. Its identity is the
// serial (trimmed; the controller's unique id when blank), the box index and
// the selector, joined by "#", so that two boxes can only share one when all
// three are equal. Enclosures of the controller that a successful scan no
// longer reports are removed; when IDENTIFY CONTROLLER fails, the known
// enclosures are kept (with their subtrees) and the failure is the result.
//
// Host bus adapter: the adapter's SAS topology (csmi_topology.h) is walked
// expander by expander; a SEP behind an expander, identified by INQUIRY and
// its unit serial number page, gives the expander's enclosure, whose box
// number is the expander's depth in the chain (1 next to the adapter). The
// enclosure holds the SEP, which SEP discovery publishes below it, and the
// addresses of the drives behind the same expander. The walk visits no
// expander twice and follows no chain deeper than CsmiTopology::kMaxDepth.
#include <cstdint>
#include <string>

#include "varn/commands/device_access.h"
#include "varn/common/list.h"
#include "varn/common/map.h"
#include "varn/operations/discovery/discover_operation.h"
#include "varn/operations/readers/enclosure_box_info.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/host_bus_adapter.h"
#include "varn/schema/storage_enclosure.h"

namespace Core::SysMod {
class PhysicalDeviceMap;
}

namespace Operations {

// An enclosure's identity behind an array controller.
struct EnclosureIdentity {
    std::string serialOrController;  // the trimmed serial, or the controller's unique id
    std::uint8_t boxIndex = 0;
    std::uint8_t selector = 0;
    bool operator==(const EnclosureIdentity&) const = default;
    // The enclosure's address text: the three parts joined by "#".
    std::string text() const;
};

// The status of an enclosure found again through another box: a failed fan
// or critical temperature first, then the degraded conditions, else the
// status of the box alone.
std::string mergedEnclosureStatus(const EnclosureHealth& health, const std::string& boxStatus);

// The unit serial number of an enclosure processor behind a host bus
// adapter, from its page 80h, blanks trimmed; the page is asked once more
// when it fails or comes back cut inside the serial number; empty when it
// cannot be read whole.
std::string enclosureUnitSerialNumber(SCSIDevice& sep);

class DiscoverStorageEnclosure : public Schema::VisitorArrayController,
                                 public Schema::VisitorHostBusAdapter,
                                 public DiscoverOperation<DiscoverStorageEnclosure> {
public:
    static constexpr const char* nameText = "OPERATION_DISCOVER_STORAGE_ENCLOSURES";
    using Core::DeviceOperation::visit;
    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    Core::OperationReturn visit(Schema::HostBusAdapter& adapter) override;
    // Array controllers in a good state without an online firmware
    // activation; CSMI host bus adapters; nothing else.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    using Topology = Common::map<std::string, Common::list<std::string>>;

private:
    using Seen = Common::list<EnclosureIdentity>;
    using Existing = Common::list<Common::shared_ptr<Core::Device>>;
    // One box (65h); false when it holds no enclosure or could not be read
    // (the failed read is then put in result).
    bool discoverBox(Schema::ArrayController& controller, std::uint8_t boxIndex, std::uint8_t selector, Seen& seen,
                     Existing& existing, Core::OperationReturn& result);
    void mergeBox(Schema::ArrayController& controller, const EnclosureIdentity& identity, const EnclosureHealth& health,
                  const std::string& status);
    void discoverCSMIExpander(Schema::HostBusAdapter& adapter, const std::string& expander, const Topology& members,
                              unsigned depth);
};

}  // namespace Operations
