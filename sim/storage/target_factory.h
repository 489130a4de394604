#pragma once
// Devices behind an adapter, made by kind from the scenario. Each device
// model file offers one maker and joins the list in target_factory.cpp with
// one line:
//
//     // sas_drive_model.h
//     TargetModels makeSasDrive(TargetContext& context);
//     // target_factory.cpp
//     {"sasDrive", makeSasDrive},
//
// A maker reads its own members from context.entry (the members every
// device has, below, are already read) and answers the models of the
// device; the loader refuses any member no one read.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/scenario_reader.h"
#include "sim/state_store.h"
#include "sim/storage/scsi_target.h"
#include "sim/storage/smp_target.h"
#include "sim/storage/target_directory.h"

namespace sim::storage {

struct TargetContext {
    ScenarioObject& entry;       // the device's scenario entry
    const std::string& name;     // its name (traces, faults)
    TargetDirectory& devices;    // every device behind the same adapter
    StateStore* state = nullptr; // what devices keep between runs (null: nothing)
};

struct TargetModels {
    std::shared_ptr<ScsiTarget> scsi;  // null: the device does not answer SCSI
    std::shared_ptr<SmpTarget> smp;    // null: the device does not answer SMP
    std::shared_ptr<AtaTarget> ata;    // null: no ATA commands (ATA pass-through)
    std::shared_ptr<NvmeTarget> nvme;  // null: no NVMe commands
    // The LUN address the device answers at when the scenario names none
    // (a RAID controller's own LUN is all zeros).
    std::optional<LunAddress> defaultLunAddress;
};

using TargetMaker = TargetModels (*)(TargetContext& context);

// The models of a device of the kind; a ScenarioError naming the entry's
// "kind" member for a kind no model file offers.
TargetModels makeTarget(const std::string& kind, TargetContext& context);
// The kinds the factory knows, in list order.
std::vector<std::string> targetKinds();

}  // namespace sim::storage
