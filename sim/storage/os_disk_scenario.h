#pragma once
// Reading the operating system's view of the disks from a scenario: the
// "disks" of an adapter (each below the adapter's node, optionally the view
// of one of the adapter's devices) and the top-level "volumes" on them
// (see sim/README.md, "Disks and volumes"). Throws sim::ScenarioError
// naming the member on bad input.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/scenario_reader.h"
#include "sim/storage/storage_stack.h"

namespace sim::storage {

// The disks of one adapter, after its devices (a disk may name one).
void loadDisks(std::vector<ScenarioObject>& disks, AdapterModel& adapter, StorageStack& stack);
// The volumes, after every adapter's disks (an extent names its disk by number).
void loadVolumes(const nlohmann::json& volumes, const std::string& path, StorageStack& stack);

// A GUID text ("{AF9B60A0-1431-4F62-BC68-3311714A69AD}", braces optional)
// in memory order; false for any other text.
bool guidFromText(const std::string& text, Guid& guid);

}  // namespace sim::storage
