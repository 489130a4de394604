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
    // The controller keeps a reference to the devices behind it: each
    // controller has a directory of its own, which lives as long as it does
    // (the model goes first).
    struct Held {
        sim::storage::TargetDirectory devices;
        std::shared_ptr<sim::storage::RaidControllerModel> model;
    };
    auto held = std::make_shared<Held>();
    sim::storage::TargetContext context{entry, name, held->devices, nullptr};
    held->model = std::dynamic_pointer_cast<sim::storage::RaidControllerModel>(
        sim::storage::makeTarget("raidController", context).scsi);
    entry.finish();
    if (!held->model) return nullptr;
    return std::shared_ptr<sim::storage::RaidControllerModel>(held, held->model.get());
}

// The exchange as the controller answered it.
inline ScsiExchange run(sim::storage::RaidControllerModel& model, ScsiExchange exchange) {
    model.execute(exchange);
    return exchange;
}

}  // namespace simtest
