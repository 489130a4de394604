#pragma once
// The Simulated backends forward every call to the one simulated machine of
// the process (sim::Machine), which the machine services and the storage I/O
// services share: a registry key written through one is read through the
// other.
#include <memory>

#include "platform/machine.h"
#include "sim/machine.h"

namespace platform {

// The simulated machine of the process, loaded at first use from the
// scenario named by CORVEX_SIM_SERVER (an empty machine when the variable is
// unset). A scenario that cannot be loaded stops the process with exit
// status 78 after a line on standard error naming the file and the member at
// fault: a test bed with a typo must not run as an empty machine.
// CORVEX_SIM_TRACE, when set, names the file that receives one line per
// storage request; CORVEX_SIM_STATE the file in which the simulated devices
// keep what a flash changed, from one run to the next (a state file that is
// not valid stops the process as a bad scenario does).
std::shared_ptr<sim::Machine> simulatedMachine();

// Makes the given machine the simulated machine of the process and the
// Simulated backends the active ones (tests). Null gives an empty machine.
void useSimulatedMachine(std::shared_ptr<sim::Machine> simulated);

// Drops the simulated machine of the process; the next simulatedMachine()
// loads the scenario again.
void resetSimulatedMachine();

// The Simulated backend of the machine services.
std::unique_ptr<Machine> makeSimulatedMachine();

// Replaces the simulated machine without touching the active backends
// (machine.cpp and storage_io.cpp use it).
void setSimulatedMachine(std::shared_ptr<sim::Machine> simulated);

}  // namespace platform
