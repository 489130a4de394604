#pragma once
// The platform's initial-program-load (boot) order, as far as the array
// controllers need it: whether a controller is the first boot device.
//
// The order lives in a firmware variable of the platform maker's. Its reader
// is one process-wide object; this system's reader reads nothing (the
// variable is not available), so the table stays empty and no controller is
// the boot controller. The table is read at the first IsBootController and
// kept for the life of the process; like the other process-wide tables of
// this layer it has no lock: the first call comes from the thread that reads
// the device tree.
#include <cstdint>

namespace Core::SysMod {

// Reads a firmware variable.
class FirmwareVariableReader {
public:
    virtual ~FirmwareVariableReader() = default;
    // Whether the variable can be read at all.
    virtual bool isAvailable() = 0;
    // Reads the named variable into the buffer; length is the buffer's size
    // on entry and the bytes read on success. On failure neither the buffer
    // nor the length is touched.
    virtual bool read(const char* name, unsigned char* buffer, std::uint32_t& length) = 0;
};

class IPLTable {
public:
    IPLTable() = delete;

    // The reader's answer: whether the boot-order variable can be read.
    static bool IsAvailable();
    // Loads the table once, then true exactly when its first record (a
    // big-endian 32-bit device identity, then the slot byte) is whole and
    // names this slot and identity.
    static bool IsBootController(std::uint8_t slot, std::uint32_t identity);

    // Tests: puts another reader in place (null: the process's own) and
    // forgets the table, so that the next call loads it again.
    static void setReaderForTesting(FirmwareVariableReader* reader);
};

}  // namespace Core::SysMod
