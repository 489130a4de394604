/*
 * Resolves PCI id texts to a controller name, and a name to its firmware family and OEM id. Each
 * lookup walks the static table first and falls back to maps built once from a second list. The
 * mapsFilled flag is shared state that changes answers: controllerOEMId reads the maps only after
 * another function has filled them, so until then a name found only in the maps gets the default
 * OEM id.
 */
#include "varn/transport/controller_identification.h"

#include <atomic>

#include "platform/module_objects.h"
#include "varn/common/debug_log.h"
#include "varn/common/text_helpers.h"
#include "varn/transport/capability_mask.h"

namespace {

using NameMap = Common::map<std::string, std::string>;

const char* const kGontraFamily = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_GONTRA";
const char* const kDefaultOEMId = "ATTR_VALUE_CONTROLLER_OEM_ID_ZIZ";

struct NameMaps {
    NameMap subsystemIdToControllerName;
    NameMap controllerNameToFirmwareFamily;
    NameMap controllerNameToOEMId;

    NameMaps() {
        for (const ControllerNameEntry& entry : controllerNameEntries()) {
            subsystemIdToControllerName[entry.subsystemIdText] = entry.name;
            controllerNameToFirmwareFamily[entry.name] = entry.firmwareFamily;
            controllerNameToOEMId[entry.name] = entry.oemId;
        }
        // Written after the loop, so it overrides the family of any entry with the same name. No
        // OEM id is set for it here.
        controllerNameToFirmwareFamily[ATTR_VALUE_CONTROLLER_NAME_GENERIC] = ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN;
    }
};

std::atomic<bool> mapsFilled{false};

// The maps, filled by the first call (one-time initialisation).
const NameMaps& nameMaps() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static const NameMaps& maps = platform::untilUnload(new NameMaps());
    // Set only once the static maps are complete, so a thread that reads true finds them finished.
    // Later calls just store true again.
    mapsFilled.store(true);
    return maps;
}

// The pointer leads into the map itself and stays valid because the maps do not change after
// filling.
const std::string* lookUp(const NameMap& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

const Common::map<std::string, std::string>& subsystemIdToControllerName() {
    return nameMaps().subsystemIdToControllerName;
}

bool matchKnownController(const std::string& subsystemIdText, const std::string& deviceIdText, std::string& name) {
    if (subsystemIdText.empty()) return false;
    // Each value packs the vendor in the high 16 bits and the id in the low 16: the device text
    // "305419896" is 0x12345678, so vendor 0x1234 and device 0x5678.
    const auto ss = static_cast<std::uint32_t>(Common::stringToInt(subsystemIdText));
    const auto dev = static_cast<std::uint32_t>(Common::stringToInt(deviceIdText));
    for (const KnownControllerEntry* row = knownControllerTable; row->vendorId != 0; ++row) {
        // anySubsystem waives only the subsystem id; the subsystem vendor must still match.
        if (row->vendorId == dev >> 16 && row->deviceId == (dev & 0xFFFFu) && row->subsystemVendorId == ss >> 16 &&
            (row->anySubsystem == 1 || row->subsystemId == (ss & 0xFFFFu))) {
            name = row->name;
            return true;
        }
    }
    return false;
}

bool findKnownControllerFamily(const std::string& name, std::string& family) {
    if (name.empty()) return false;
    for (const KnownControllerEntry* row = knownControllerTable; row->vendorId != 0; ++row) {
        if (name == row->name) {
            family = row->firmwareFamily;
            return true;
        }
    }
    return false;
}

std::string identifyController(const std::string& subsystemIdText, const std::string& deviceIdText) {
    // Read before nameMaps(), which sets the flag, so the call that itself fills the maps does not
    // take the early return below.
    const bool filledBefore = mapsFilled.load();
    const NameMaps& maps = nameMaps();
    if (subsystemIdText.empty() && deviceIdText.empty() && filledBefore) return std::string();

    std::string name;
    if (matchKnownController(subsystemIdText, deviceIdText, name)) return name;
    if (const std::string* mapped = lookUp(maps.subsystemIdToControllerName, subsystemIdText)) {
        Common::debugLog(Common::DebugDiscovery,
                         "Controller (%s) with DeviceID/SSdeviceID: 0x%08x/0x%08x not found in static table.",
                         mapped->c_str(), static_cast<unsigned>(Common::stringToInt(deviceIdText)),
                         static_cast<unsigned>(Common::stringToInt(subsystemIdText)));
        return *mapped;
    }
    if (Core::CapabilityMask::genericController.load()) return ATTR_VALUE_CONTROLLER_NAME_GENERIC;
    return std::string();
}

std::string controllerFirmwareFamily(const std::string& name) {
    const NameMaps& maps = nameMaps();
    // The table search writes only on a match, so this value survives as the final answer when no
    // source knows the name.
    std::string family = ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_UNKNOWN;
    if (findKnownControllerFamily(name, family)) return family;
    if (const std::string* mapped = lookUp(maps.controllerNameToFirmwareFamily, name)) return *mapped;
    if (name == ATTR_VALUE_CONTROLLER_NAME_GENERIC_GONTRA) return kGontraFamily;
    return family;
}

std::string controllerOEMId(const std::string& name) {
    for (const KnownControllerEntry* row = knownControllerTable; row->vendorId != 0; ++row)
        if (name == row->name) return row->oemId;
    // Tests the flag first because calling nameMaps() directly would fill the maps.
    if (mapsFilled.load())
        if (const std::string* mapped = lookUp(nameMaps().controllerNameToOEMId, name)) return *mapped;
    return kDefaultOEMId;
}

bool usesAlternateAdapterKind(const std::string& name, unsigned adapterKind) {
    // The kind is tested first, so other kinds need no family lookup and do not fill the maps.
    return adapterKind == 2 && controllerFirmwareFamily(name) == kGontraFamily;
}
