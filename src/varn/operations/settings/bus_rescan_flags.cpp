/*
 * Holds two process-wide switches as atomics, so threads can read or set either without a lock,
 * though not both as one step.
 */
#include "varn/operations/settings/bus_rescan_flags.h"

#include <atomic>

namespace Operations {

namespace {
std::atomic<bool> AllowBusScans{true};
std::atomic<bool> AllowDiscoveryBusScans{true};
}  // namespace

bool allowBusScans() { return AllowBusScans.load(); }
bool allowDiscoveryBusScans() { return AllowDiscoveryBusScans.load(); }
void setAllowBusScans(bool allow) { AllowBusScans.store(allow); }
void setAllowDiscoveryBusScans(bool allow) { AllowDiscoveryBusScans.store(allow); }

}  // namespace Operations
