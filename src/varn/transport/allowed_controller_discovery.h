#pragma once
// The allowed-controller setting: a mask type and a list of controller names
// that limit which identified controllers discovery accepts. With
// "ATTR_VALUE_MASK_TYPE_ENABLED" only the listed names are accepted; with
// "ATTR_VALUE_MASK_TYPE_DISABLED" (the value at load, with an empty list)
// every name but the listed ones; with any other text none. The module
// root's operation "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY" writes the
// setting; controller discovery and the storage adapter classification ask
// isControllerDiscoveryAllowed.
#include <string>

#include "varn/transport/allowed_controller_mask.h"

inline constexpr const char* ATTR_VALUE_MASK_TYPE_ENABLED = "ATTR_VALUE_MASK_TYPE_ENABLED";
inline constexpr const char* ATTR_VALUE_MASK_TYPE_DISABLED = "ATTR_VALUE_MASK_TYPE_DISABLED";

// The process's list (no duplicates).
Core::AllowedControllerMask& allowedControllerMask();
// The mask type text, stored as given.
std::string allowedControllerMaskType();
void setAllowedControllerMaskType(const std::string& type);

bool isControllerDiscoveryAllowed(const std::string& name);
