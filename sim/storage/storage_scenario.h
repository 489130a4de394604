#pragma once
// Reading the storage part of a scenario (the "adapters" list) into a storage
// stack. Throws sim::ScenarioError naming the member on bad input.
#include <string>

#include <nlohmann/json.hpp>

#include "sim/storage/storage_stack.h"

namespace sim::storage {

void loadAdapters(const nlohmann::json& adapters, const std::string& path, StorageStack& stack);

}  // namespace sim::storage
