#pragma once
// Reading the storage part of a scenario (the "adapters" array) into a
// storage stack. Throws std::runtime_error with a readable text on bad input.
#include <nlohmann/json.hpp>

#include "sim/storage/storage_stack.h"

namespace sim::storage {

void loadAdapters(const nlohmann::json& adapters, StorageStack& stack);

}  // namespace sim::storage
