#pragma once
// The Simulated backend of the storage machine services: every call is
// answered by the storage stack of the process's simulated machine.
#include <memory>

#include "platform/storage_io.h"

namespace platform {

// A backend over the simulated machine of the process (simulatedMachine()).
std::unique_ptr<StorageIo> makeSimulatedStorageIo();

}  // namespace platform
