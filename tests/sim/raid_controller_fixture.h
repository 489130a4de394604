#pragma once
// A simulated RAID controller made from scenario members alone, for the
// tests that send it commands built from the layouts.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "scsi_exchanges.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/target_factory.h"

namespace simtest {

// The controller the members (the inside of its scenario object) describe;
// every member must be read, as in a scenario.
inline std::shared_ptr<sim::storage::RaidControllerModel> controller(const std::string& members) {
    nlohmann::json json = nlohmann::json::parse("{" + members + "}");
    sim::ScenarioObject entry(json, "controller");
    std::string name = "r4210";
    // The controller keeps a reference to the devices behind it.
    static sim::storage::TargetDirectory devices;
    sim::storage::TargetContext context{entry, name, devices, nullptr};
    auto model = std::dynamic_pointer_cast<sim::storage::RaidControllerModel>(
        sim::storage::makeTarget("raidController", context).scsi);
    entry.finish();
    return model;
}

// The exchange as the controller answered it.
inline ScsiExchange run(sim::storage::RaidControllerModel& model, ScsiExchange exchange) {
    model.execute(exchange);
    return exchange;
}

}  // namespace simtest
