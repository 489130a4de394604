#pragma once
// The SCSI targets of a scenario, built by kind from their JSON entries
// (sim/README.md, "SCSI targets"): "sasDrive" (SasDriveModel), "sataDrive"
// (SataDriveModel) and "enclosure" (EnclosureModel). The adapter models
// hand them the CDBs addressed to them. A malformed entry stops with
// std::runtime_error naming the target and the member.
#include <memory>

#include <nlohmann/json.hpp>

#include "sim/storage/enclosure_model.h"
#include "sim/storage/sas_drive_model.h"
#include "sim/storage/sata_drive_model.h"

namespace sim {
class StateStore;
}

namespace sim::storage {

// A target of any of the kinds above; the store (may be null) keeps what a
// flash changes.
std::unique_ptr<ScsiDeviceModel> makeScsiTargetModel(const nlohmann::json& entry, StateStore* store);

SasDriveConfig sasDriveConfigFrom(const nlohmann::json& entry);
SataDriveConfig sataDriveConfigFrom(const nlohmann::json& entry);
EnclosureConfig enclosureConfigFrom(const nlohmann::json& entry);
// One entry of a target's "faults".
ScsiFault scsiFaultFrom(const nlohmann::json& entry);

}  // namespace sim::storage
