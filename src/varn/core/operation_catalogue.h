#pragma once
// The operation catalogues of the library: the storage catalogue (discovery,
// information readers, associations, pass-through and settings), the flash
// catalogue (firmware flash and the controller maintenance around it), the
// device type of every schema class, the construction facts of every
// operation class, and the (device type, operation) pairs that the host
// enables after start-up.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Core {

// One registration: the operation for the device type; attach-now appends
// an instance to the type's registry at once.
struct CatalogueEntry {
    const char* typeName;
    const char* operationName;
    bool attachNow;
};

// An operation class: its operation name, class name, kind
// (DeviceOperation::Kind), the run flags its constructor passes and its
// bases in declaration order.
struct OperationClassRow {
    const char* operationName;
    const char* className;
    std::int32_t kind;
    std::int32_t flags;
    const char* bases;
};

// The device class whose registry serves a device type.
struct DeviceClassRow {
    const char* typeName;
    const char* className;
};

// A pair the host enables; alreadyAttached tells that a catalogue attached
// it when registering.
struct EnabledPair {
    const char* typeName;
    const char* operationName;
    bool alreadyAttached;
};

// 94 entries over 18 device types, in registration order.
std::span<const CatalogueEntry> storageCatalogue();
// The 60 operation classes of the storage catalogue.
std::span<const OperationClassRow> storageOperationClasses();
// 21 entries over 7 device types, in registration order.
std::span<const CatalogueEntry> flashCatalogue();
// The 16 operation classes of the flash catalogue.
std::span<const OperationClassRow> flashOperationClasses();
// The 18 device types, in the order in which their rows are created.
std::span<const DeviceClassRow> deviceClasses();
// The 37 pairs, in the order the host enables them.
std::span<const EnabledPair> enabledOperationPairs();

// The class row of the operation name in either catalogue; null when none.
const OperationClassRow* findOperationClass(const std::string& operationName);
// The device class name of the type; empty when the type is not catalogued.
std::string deviceClassOf(const std::string& typeName);

// A catalogue entry that cannot be registered in this build, with the
// classes it waits for (either may be empty).
struct WaitingEntry {
    CatalogueEntry entry;
    std::string operationClass;
    std::string deviceClass;
};
// The entries of the catalogue whose operation class or device class is
// not known to the class directory.
std::vector<WaitingEntry> waitingEntries(std::span<const CatalogueEntry> catalogue);

// Registers the entries whose classes are known, in order: the type's row
// with its registry, then the operation with a creator of its own.
void registerCatalogue(std::span<const CatalogueEntry> catalogue);

}  // namespace Core
