#pragma once
// The server's SMBIOS data: the publisher reads the machine's SMBIOS table
// once (the firmware-table call for 'RSMB'), publishes the server's
// attributes from it and hands the server to its parent; the slot discovery
// walks its structures.
//
// The table as the platform returns it: an 8-byte header (byte 1 major,
// byte 2 minor version) and the structure table. Each structure: type
// (byte 0), length of its formatted area (byte 1), handle (word 2), then
// its strings, each NUL-terminated, the set closed by one more NUL (two
// NULs when empty). A string field holds the 1-based number of its text.
//
// Everything is read inside the table: the walk stops at a structure whose
// formatted area is shorter than its 4-byte header or runs past the table,
// a string set that runs past the table ends at the table, and a field
// beyond a structure's formatted area reads as absent (string number 0).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "varn/core/device.h"
#include "varn/core/device_operation.h"

namespace Operations {

// One structure of the table: where its formatted area and its strings lie.
struct SmbiosStructure {
    std::size_t offset = 0;   // of the type byte, in the table
    std::uint8_t length = 0;  // of the formatted area
    std::size_t end = 0;      // past the closing NUL of its string set (or the table's end)
};

class ServerSMBIOSInfoPublisher : public Core::AttributePublisher, public Core::DevicePublisher {
public:
    // Reads the table; without one (the call fails, or fewer than 8 bytes)
    // the publisher answers nothing and publishes nothing.
    ServerSMBIOSInfoPublisher();
    // Over a table given as it is (tests).
    explicit ServerSMBIOSInfoPublisher(std::vector<std::uint8_t> table);
    ~ServerSMBIOSInfoPublisher() override = default;

    bool hasTable() const { return !table_.empty(); }

    // The first structure of the type after the cursor (null: from the
    // start); the cursor moves to it. Null, with the cursor cleared, when
    // there is none.
    const SmbiosStructure* findStructure(std::uint8_t type, const SmbiosStructure*& cursor) const;
    // The text of the structure's string number; empty for 0 or a number
    // beyond its set.
    std::string getString(const SmbiosStructure& structure, std::uint8_t number) const;
    // The string whose number is the byte at offset of the formatted area.
    std::string stringField(const SmbiosStructure& structure, std::size_t offset) const;
    // A byte or word of the formatted area; none beyond it.
    std::optional<std::uint8_t> byteField(const SmbiosStructure& structure, std::size_t offset) const;
    std::optional<std::uint16_t> wordField(const SmbiosStructure& structure, std::size_t offset) const;

    // Publishes the SMBIOS version, the BIOS (first type 0), the product
    // (first type 1; its name also becomes the server's identifier) and the
    // processor socket count (type 4), then hands the server to the parent.
    // False at once without a table; otherwise whether a type-1 structure,
    // else a type-0 structure, was found.
    bool publish(Common::shared_ptr<Core::Device> server, Core::Device& parent);

private:
    void walk();

    std::vector<std::uint8_t> table_;
    std::vector<SmbiosStructure> structures_;
};

}  // namespace Operations
