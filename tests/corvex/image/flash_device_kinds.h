#pragma once
// One device of each kind an image may be for: a controller, a host bus
// adapter, an enclosure processor, a drive, and a port (a device of no
// flash class), over one in-memory storage API.
#include "memory_devices.h"

namespace imagetest {

struct FlashDeviceKinds {
    testsupport::MemoryStorageApi storage;
    testsupport::MemoryCtrl ctrl{"ctrl", &storage};
    testsupport::MemoryCtrl hba{"hba", &storage, hal::DeviceBase::TypeCsmiHba};
    testsupport::MemorySep sep{"sep", &storage, hal::DeviceBase::TypeSep};
    testsupport::MemoryDisk disk{"disk", &storage};
    testsupport::MemoryDevice port{"port", &storage, hal::DeviceBase::TypePort};
};

}  // namespace imagetest
