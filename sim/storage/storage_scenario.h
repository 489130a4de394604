#pragma once
// Reading the storage part of a scenario (the "adapters" list) into a storage
// stack. Throws sim::ScenarioError naming the member on bad input.
#include <string>

#include <nlohmann/json.hpp>

#include "sim/scenario_reader.h"

#include "sim/storage/storage_stack.h"

namespace sim::storage {

void loadAdapters(const nlohmann::json& adapters, const std::string& path, StorageStack& stack);

// One entry of a node's "faults" list (an adapter's, a disk's, a volume's):
// an open or an I/O control that fails with an error.
Fault readNodeFault(ScenarioObject entry);

}  // namespace sim::storage
