#pragma once
// Adapter discovery: every storage adapter that the system presents as a
// storage port (RAID controllers, host bus adapters, NVMe controllers, IDE
// channels), classified by its driver and described by one device address
// in one of four lists: array controllers, CSMI host bus adapters, NVMe
// controllers and all other adapters.
//
// Per adapter: the configuration manager's instance id, interface path,
// hardware id (PCI identity), driver service, driver version, UI number
// (slot), location and description; for the CSMI-speaking drivers the
// driver's own name and version, the controller's status and configuration;
// for ARCHBA controllers the virtual SEP behind the SIS interface.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "varn/common/failed_request.h"
#include "varn/common/list.h"
#include "varn/common/map.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/device_node.h"

namespace Interface::SysMod::Discovery {

// The adapter kind.
enum EnStorageAdapterType : std::uint32_t {
    AdapterArrayController = 0,        // the maker's RAID-controller driver family: "ARRAY_CONTROLLER", protocol 0
    AdapterUnused = 1,                 // never produced; handled as AdapterOther
    AdapterSisController = 2,          // the "ARCHBA" driver: protocol 2 ("DUMB_HBA" without a virtual SEP)
    AdapterPqiController = 3,          // the PQI driver family: "ARRAY_CONTROLLER", protocol 4
    AdapterWrongDriverController = 4,  // an array controller on the wrong driver: status "BAD_DRIVER"
    AdapterCsmiHba = 5,                // "CSMI_HBA"
    AdapterNvme = 6,                   // "NVME_DEVICE"
    AdapterOther = 9,                  // "DUMB_HBA"
};

using AdapterDriverTable = Common::map<std::string, EnStorageAdapterType, Common::less<std::string>>;

// The kinds of the known driver services, by upper-case service name (20
// rows, made at first use, never changed).
const AdapterDriverTable& adapterDriverTable();
// The kind of a driver service (upper case); false when the table has none.
bool lookupAdapterDriver(const std::string& service, EnStorageAdapterType& kind);

// Decides which adapters discovery keeps and what kind each one is.
class StorageAdapterDiscoveryPredicate {
public:
    virtual ~StorageAdapterDiscoveryPredicate() = default;
    // true keeps the adapter; the kind written decides its treatment. This
    // one keeps every adapter as an "other" adapter.
    virtual bool accept(const DeviceAddressFields& fields, EnStorageAdapterType& kind);
};

// What discovery asks an adapter's driver. The replies are the CSMI records
// after the 28-byte request header.
class AdapterDriverRequests {
public:
    virtual ~AdapterDriverRequests() = default;
    // makerSignature selects the maker's CSMI interface ("TVKCSMI", array
    // controllers on the maker's drivers) over the common one ("CSMIALL").
    virtual bool driverInfo(DeviceNode& node, bool makerSignature, std::vector<std::uint8_t>& reply) = 0;
    virtual bool controllerStatus(DeviceNode& node, bool makerSignature, std::vector<std::uint8_t>& reply) = 0;
    // The maker's configuration record with makerSignature, else the common one.
    virtual bool controllerConfig(DeviceNode& node, bool makerSignature, std::vector<std::uint8_t>& reply) = 0;
    // The virtual SEP of an ARCHBA controller: writes its "SCSI:b:t:l"
    // address into fields 21 and 24.
    virtual bool findVirtualSEP(DeviceAddressFields& fields) = 0;
};

// The requests as the miniport drivers answer them.
AdapterDriverRequests& miniportAdapterDriverRequests();

// The request (an I/O control, Common::FailedRequest) whose failure left the
// adapter of that node path without its identity at its last discovery
// (address field 10 says what failed); none when its identity was read.
std::optional<Common::FailedRequest> unreadIdentityRequest(const std::string& nodePath);

// Appends one address per accepted adapter to the list of its kind (the
// lists are not emptied) and answers how many were appended.
unsigned DiscoverStorageAdapters(Common::list<std::string>& arrayControllers, Common::list<std::string>& csmiAdapters,
                                 Common::list<std::string>& nvmeAdapters, Common::list<std::string>& otherAdapters,
                                 StorageAdapterDiscoveryPredicate& predicate);
unsigned DiscoverStorageAdapters(Common::list<std::string>& arrayControllers, Common::list<std::string>& csmiAdapters,
                                 Common::list<std::string>& nvmeAdapters, Common::list<std::string>& otherAdapters,
                                 StorageAdapterDiscoveryPredicate& predicate, AdapterDriverRequests& requests);

// Field 15 from the system's location text "PCI bus b, device d, function f":
// "FFFF" and the low bytes of b, d and f in hexadecimal; "FFFFFFFFFF" for
// any other text.
std::string formatPciLocation(const std::string& location);
// Fields 0 and 1 from a "PCI\VEN_v&DEV_d&SUBSYS_ssssvvvv" hardware id, or
// "00000000" for both on the "ATAPI" service; false otherwise.
bool parseHardwareId(const std::string& hardwareId, const std::string& service, DeviceAddressFields& fields);
// The version text, with " Pass n" added when the version resource of the
// driver file (a bare file name in the system's driver folder) names a pass.
std::string readDriverFileVersion(const std::string& driverFile, const std::string& version);
// Field 5 from a UI number (0: no slot).
std::string slotText(std::uint32_t number, bool cellPlatform);

}  // namespace Interface::SysMod::Discovery
