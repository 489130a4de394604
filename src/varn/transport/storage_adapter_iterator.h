#pragma once
// The device discovery's view of the storage adapters: four lists of adapter
// device addresses, in this order: RAID controllers, CSMI host bus adapters,
// NVMe controllers, other adapters. Construction runs the adapter discovery
// through the command cache (which answers from its lists while it is on)
// with the classification below.
//
// Classification of an adapter: fields 1 and 0 must be hexadecimal PCI ids
// and field 11 a driver of the driver table; CSMI and NVMe drivers are taken
// as they are; a RAID driver (kinds 0, 2 and 3) is taken when controller
// identification names the controller and the allowed-controller setting
// accepts the name, kind 2 turning into kind 4 for the Gontra family.
// Everything else is an other adapter ("DUMB_HBA"), so every adapter is
// listed somewhere.
#include <string>

#include "varn/common/list.h"
#include "varn/sysmod/storage_adapter_discovery.h"

class StorageAdapterIterator {
public:
    StorageAdapterIterator();

    class IteratorDiscoveryPredicate : public Interface::SysMod::Discovery::StorageAdapterDiscoveryPredicate {
    public:
        bool accept(const Interface::SysMod::DeviceAddressFields& fields,
                    Interface::SysMod::Discovery::EnStorageAdapterType& kind) override;
    };

    Common::list<std::string> arrayControllers;
    Common::list<std::string> csmiAdapters;
    Common::list<std::string> nvmeAdapters;
    Common::list<std::string> otherAdapters;
};
