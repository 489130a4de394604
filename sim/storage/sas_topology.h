#pragma once
// The SAS topology behind a host bus adapter, read from the adapter's
// "sasTopology" member (sim/README.md): the adapter's phys, the expanders
// with their own phys, and the end devices at the ends of the links.
//
// Every device of the topology is placed behind the adapter at its SAS
// address, so that the CSMI SMP and SSP requests reach it; each expander is
// a SasExpanderModel answering DISCOVER from its phys, and the adapter's
// phys (AdapterModel::sasPhys()) answer the CSMI phy table. A phy entry may
// repeat ("count") and span several phys to one device ("width"), so that a
// few lines describe a server of hundreds of drives.
#include "sim/scenario_reader.h"
#include "sim/state_store.h"
#include "sim/storage/adapter_model.h"

namespace sim::storage {

// Reads the topology into the adapter: its phys, and its devices into
// devices(). Devices the adapter's "devices" list placed already may be
// attached by name. Stops the load naming the member on bad input.
// The state store (may be null) keeps what the devices change between runs.
void loadSasTopology(ScenarioObject topology, AdapterModel& adapter, StateStore* state);

}  // namespace sim::storage
