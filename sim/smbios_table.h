#pragma once
// The simulated machine's SMBIOS data (sim/README.md, "SMBIOS table"), as
// the firmware-table call for 'RSMB' returns it: an 8-byte header (calling
// method 0, major and minor version, DMI revision 0, the structure table's
// length) and the structure table, written after the DMTF SMBIOS layouts:
// one BIOS structure (type 0), one system structure (type 1), one processor
// structure (type 4) per socket, one system-slot structure (type 9) per
// slot, and the end-of-table structure (type 127).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class ScenarioObject;

struct SmbiosSlot {
    std::string designation;
    std::uint8_t type = 0xA5;   // PCI Express
    std::uint8_t usage = 3;     // available
    std::uint16_t id = 0;
    std::uint16_t segment = 0;
    std::uint8_t bus = 0;
    std::uint8_t deviceFunction = 0;
};

struct SmbiosData {
    std::uint8_t major = 3, minor = 2;
    std::string biosVendor, biosVersion, biosReleaseDate;
    std::string manufacturer, product, version, serialNumber, sku, family;
    unsigned processors = 1;
    std::vector<SmbiosSlot> slots;
};

// "smbios": {"version": "3.2", "bios": {...}, "system": {...}, "processors", "slots": [...]}.
std::optional<SmbiosData> readSmbios(ScenarioObject& document);
// The header and the structure table.
std::vector<std::uint8_t> encodeSmbiosTable(const SmbiosData& data);

}  // namespace sim
