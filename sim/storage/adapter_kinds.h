#pragma once
// The kinds of storage adapter a scenario declares, by the driver that
// serves them:
// - "cissController": a RAID controller on the maker's array driver; the CISS
//   pass-through ("TVKCISS") by LUN address, the CSMI information requests
//   ("TVKCSMI", "CSMIALL") and the SCSI pass-through;
// - "sisController": a controller on the SIS interface ("AACAPI"), whose
//   virtual SEP is its RAID controller's bus, target and lun, and the SCSI
//   pass-through;
// - "csmiHba": a host bus adapter or PQI-style controller on a CSMI driver:
//   the CSMI information and SAS requests ("CSMISAS") and the SCSI
//   pass-through;
// - "scsiPort": a plain SCSI port: the SCSI pass-through and the ATA
//   pass-through;
// - "nvmeController": an NVMe controller on its NVMe miniport driver: the
//   NVMe pass-through ("NvmeMini") and the SCSI pass-through;
// - "none" (the default): a bus rescan and nothing else.
#include <optional>
#include <string>

#include "sim/storage/adapter_model.h"
#include "sim/storage/driver_interfaces.h"

namespace sim::storage {

enum class AdapterKind { None, CissController, SisController, CsmiHba, ScsiPort, NvmeController };

std::optional<AdapterKind> adapterKindNamed(const std::string& name);
const char* adapterKindName(AdapterKind kind);
// Whether the kind's driver answers the CSMI information requests.
bool speaksCsmi(AdapterKind kind);

// Installs the driver interfaces of the kind on the adapter.
void installDriver(AdapterModel& adapter, AdapterKind kind, const CsmiIdentity& identity);

}  // namespace sim::storage
