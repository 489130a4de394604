#pragma once
// Reading the storage part of a scenario (the "adapters" list) into a storage
// stack. Throws sim::ScenarioError naming the member on bad input.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "sim/scenario_reader.h"

#include "sim/storage/storage_stack.h"
#include "sim/storage/target_directory.h"

namespace sim::storage {

void loadAdapters(const nlohmann::json& adapters, const std::string& path, StorageStack& stack);

// One entry of a node's "faults" list (an adapter's, a disk's, a volume's):
// an open or an I/O control that fails with an error.
Fault readNodeFault(ScenarioObject entry);

// The member "bus:target:lun" (each below 256); nothing when it is absent.
std::optional<ScsiAddress> readScsiAddress(ScenarioObject& o, std::string_view name);

}  // namespace sim::storage
