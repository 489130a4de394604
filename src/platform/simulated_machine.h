#pragma once
// The Simulated backend of the machine services: every call is answered by
// a sim::Machine.
#include <memory>

#include "platform/machine.h"
#include "sim/machine.h"

namespace platform {

// The scenario named by CORVEX_SIM_SERVER, loaded; null when the variable is
// unset or the scenario cannot be loaded (after a line on standard error).
std::shared_ptr<sim::Machine> loadSimulatedScenario();

// The simulated machine named by CORVEX_SIM_SERVER, or an empty machine when
// the variable is unset. A scenario that cannot be loaded gives an empty
// machine too, after a line on standard error.
std::unique_ptr<Machine> makeSimulatedMachine();
// A backend over a given simulated machine.
std::unique_ptr<Machine> makeSimulatedMachine(std::shared_ptr<sim::Machine> simulated);

// Makes the given simulated machine the active backend (tests).
void useSimulatedMachine(std::shared_ptr<sim::Machine> simulated);

}  // namespace platform
