#pragma once
// Controller identification: the PCI identity of a storage controller gives
// the library's name of the controller ("ATTR_VALUE_CONTROLLER_NAME_" and a
// model word), and the name gives its firmware family and its OEM id.
//
// Two PCI values identify a controller: the device-id value (vendor id ×
// 65536 + device id) and the subsystem-id value (subsystem vendor id ×
// 65536 + subsystem id). They travel as unsigned decimal texts without
// leading zeros (Common::toString<std::uint32_t>).
//
// Two sources answer, the known-controller table first (rows in order, the
// first match wins; a walk stops at the end row, whose vendor id is 0), then
// the name maps: subsystem-id text to name, name to family, name to OEM id,
// filled once, on first use, from their entries in order (a key written
// again takes the later name). Both stay unchanged afterwards, so lookups
// may run on any thread.
#include <cstdint>
#include <span>
#include <string>

#include "varn/common/map.h"

struct KnownControllerEntry {
    std::uint16_t vendorId;
    std::uint16_t subsystemVendorId;
    std::uint16_t deviceId;
    std::uint16_t subsystemId;
    std::uint16_t reserved;     // 7 in every row, 0 in the end row; not read
    std::uint8_t anySubsystem;  // 1: subsystemId is not compared
    const char* name;
    const char* firmwareFamily;
    const char* oemId;
};

// One entry of the name maps.
struct ControllerNameEntry {
    const char* subsystemIdText;
    const char* name;
    const char* firmwareFamily;
    const char* oemId;
};

// The 257 rows and the end row.
extern const KnownControllerEntry knownControllerTable[];
// The 132 entries of the name maps, in their order.
std::span<const ControllerNameEntry> controllerNameEntries();

inline constexpr const char* ATTR_VALUE_CONTROLLER_NAME_GENERIC = "ATTR_VALUE_CONTROLLER_NAME_GENERIC";
inline constexpr const char* ATTR_VALUE_CONTROLLER_NAME_GENERIC_GONTRA = "ATTR_VALUE_CONTROLLER_NAME_GENERIC_GONTRA";
inline constexpr const char* ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN =
    "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN";

// The name of the controller: the table's row for the two ids, else the
// map's name for the subsystem-id text (exact text; one line to the debug
// log, category 8), else "ATTR_VALUE_CONTROLLER_NAME_GENERIC" while the
// generic-controller capability flag is on, else the empty text. Two empty
// texts only fill the maps: once they are filled the answer is the empty
// text at once.
std::string identifyController(const std::string& subsystemIdText, const std::string& deviceIdText);

// The firmware family of the name: the table's, else the map's, else the
// Gontra family for "ATTR_VALUE_CONTROLLER_NAME_GENERIC_GONTRA", else
// "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN". Never empty.
std::string controllerFirmwareFamily(const std::string& name);

// The OEM id of the name: the table's, else the map's (once the maps are
// filled; this does not fill them), else "ATTR_VALUE_CONTROLLER_OEM_ID_ZIZ".
std::string controllerOEMId(const std::string& name);

// An adapter of kind 2 carrying a controller of the Gontra family is
// treated as kind 4.
bool usesAlternateAdapterKind(const std::string& name, unsigned adapterKind);

// The table match of identifyController; writes the name only on a match.
// An empty subsystem-id text matches nothing.
bool matchKnownController(const std::string& subsystemIdText, const std::string& deviceIdText, std::string& name);
// The table's family of the name; writes it only on a match. An empty name
// matches nothing.
bool findKnownControllerFamily(const std::string& name, std::string& family);

// The subsystem-id map, filled on first use (the allowed-controller
// setting lists its names).
const Common::map<std::string, std::string>& subsystemIdToControllerName();
