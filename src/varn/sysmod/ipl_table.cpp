#include "varn/sysmod/ipl_table.h"

#include <algorithm>
#include <cstring>

namespace Core::SysMod {
namespace {

// The boot-order variable of the platform's firmware, in the maker's
// vendor namespace {8B3F0D2C-41A7-4E6B-9C15-7D02E4A8B6F1}.
constexpr const char* kBootOrderVariable = "CvxIplOrder";
constexpr std::uint32_t kTableBytes = 256;
// A record: the identity (4 bytes, big-endian) and the slot.
constexpr std::uint32_t kRecordBytes = 5;

// This system's reader: the variable is never read. Its words and block are
// set at load for a reader that keeps state there; nothing reads them.
class BootOrderVariableReader final : public FirmwareVariableReader {
public:
    bool isAvailable() override { return false; }
    bool read(const char*, unsigned char*, std::uint32_t&) override { return false; }

private:
    [[maybe_unused]] std::uint64_t firstWord_ = 0;
    [[maybe_unused]] std::uint64_t secondWord_ = 3;
    [[maybe_unused]] unsigned char block_[32] = {};
};

// Built when the library loads, released when it unloads.
BootOrderVariableReader bootOrderReader;
FirmwareVariableReader* activeReader = &bootOrderReader;

struct Table {
    unsigned char raw[kTableBytes] = {};
    std::uint32_t length = kTableBytes;
    bool loaded = false;
};
Table table;

void load() {
    if (table.loaded) return;
    table.length = kTableBytes;
    if (activeReader->read(kBootOrderVariable, table.raw, table.length))
        table.length = std::min(table.length, kTableBytes);
    else
        table.length = 0;
    table.loaded = true;
}

}  // namespace

bool IPLTable::IsAvailable() { return activeReader->isAvailable(); }

bool IPLTable::IsBootController(std::uint8_t slot, std::uint32_t identity) {
    load();
    // A record cut short by the reader names nothing.
    if (table.length < kRecordBytes) return false;
    std::uint32_t first = std::uint32_t(table.raw[0]) << 24 | std::uint32_t(table.raw[1]) << 16 |
                          std::uint32_t(table.raw[2]) << 8 | table.raw[3];
    return table.raw[4] == slot && first == identity;
}

void IPLTable::setReaderForTesting(FirmwareVariableReader* reader) {
    activeReader = reader ? reader : &bootOrderReader;
    table = Table{};
}

}  // namespace Core::SysMod
