#pragma once
// The two process-wide bus-rescan flags, both true from load on. The
// controller information operation asks a controller to rescan its bus only
// while both are true; the bus-rescan-type write operation
// ("OPERATION_WRITE_BUS_RESCAN_TYPE") is the one that changes them.
namespace Operations {

// Bus rescans are allowed at all.
bool allowBusScans();
// Bus rescans during discovery are allowed.
bool allowDiscoveryBusScans();

void setAllowBusScans(bool allow);
void setAllowDiscoveryBusScans(bool allow);

}  // namespace Operations
