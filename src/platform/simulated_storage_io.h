#pragma once
// The Simulated backend of the storage machine services: every call is
// answered by the storage stack of a sim::Machine.
#include <memory>

#include "platform/storage_io.h"
#include "sim/machine.h"

namespace platform {

// The simulated machine named by CORVEX_SIM_SERVER (an empty one when the
// variable is unset or the scenario cannot be loaded). CORVEX_SIM_TRACE, when
// set, names the file that receives one line per storage request.
std::unique_ptr<StorageIo> makeSimulatedStorageIo();
std::unique_ptr<StorageIo> makeSimulatedStorageIo(std::shared_ptr<sim::Machine> simulated);

}  // namespace platform
