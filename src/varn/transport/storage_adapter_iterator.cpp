/*
 * Fills four adapter lists in the constructor by handing a classifying predicate to the command
 * cache's discovery. The predicate begins with the catch-all kind and changes it only when the ids
 * parse, the driver is known and, for a RAID driver, the controller is identified and allowed.
 * Each path returns true, so a failed step decides which list an adapter lands in, not whether it
 * is kept.
 */
#include "varn/transport/storage_adapter_iterator.h"

#include "varn/common/text_helpers.h"
#include "varn/transport/allowed_controller_discovery.h"
#include "varn/transport/command_cache.h"
#include "varn/transport/controller_identification.h"

using namespace Interface::SysMod;
using namespace Interface::SysMod::Discovery;

StorageAdapterIterator::StorageAdapterIterator() {
    IteratorDiscoveryPredicate predicate;
    CommandCache::discoverStorageAdapters(arrayControllers, csmiAdapters, nvmeAdapters, otherAdapters, predicate);
}

bool StorageAdapterIterator::IteratorDiscoveryPredicate::accept(const DeviceAddressFields& fields,
                                                                EnStorageAdapterType& kind) {
    kind = AdapterOther;
    std::uint32_t subsystemId = 0, deviceId = 0;
    if (Common::parseHex32(fields[FieldPciSubsystemId], subsystemId) != Common::ParseHexOk ||
        Common::parseHex32(fields[FieldPciId], deviceId) != Common::ParseHexOk)
        return true;
    EnStorageAdapterType driverKind = AdapterOther;
    if (!lookupAdapterDriver(fields[FieldDriver], driverKind)) return true;
    switch (driverKind) {
    case AdapterCsmiHba:
    case AdapterNvme: kind = driverKind; return true;
    case AdapterArrayController:
    case AdapterSisController:
    case AdapterPqiController: {
        // Identification gets the parsed numbers turned back into text, so the field's own
        // hexadecimal spelling does not matter.
        std::string name = identifyController(Common::toString<std::uint32_t>(subsystemId),
                                              Common::toString<std::uint32_t>(deviceId));
        if (name.empty() || !isControllerDiscoveryAllowed(name)) return true;
        kind = usesAlternateAdapterKind(name, driverKind) ? AdapterWrongDriverController : driverKind;
        return true;
    }
    default: return true;
    }
}
