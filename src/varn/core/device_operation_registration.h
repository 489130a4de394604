#pragma once
// The operation catalogue: every device type with its operation registry,
// every registered (device type, operation name) pair, and one creator per
// operation name.
//
// Filled during library start-up on one thread and not changed afterwards;
// nothing here locks. The tables have fixed sizes; a registration that does
// not fit is refused and written to the debug log.
#include <cstddef>
#include <cstdint>
#include <string>

#include "varn/common/list.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/operation_registry.h"

namespace Core {

inline constexpr std::size_t deviceTypeTableRows = 30;
inline constexpr std::size_t typeOperationTableRows = 1000;
// Names are kept in fields of this many characters, NUL included.
inline constexpr std::size_t catalogueNameField = 100;

struct DeviceTypeRow {
    char name[catalogueNameField];
    // The class-wide list of the type's registry; not owned.
    OperationRegistry::Operations* registry;
};

struct DeviceTypeTable {
    DeviceTypeRow rows[deviceTypeTableRows];
    std::uint32_t count;
};

struct TypeOperationRow {
    char typeName[catalogueNameField];
    char operationName[catalogueNameField];
};

struct TypeOperationTable {
    TypeOperationRow rows[typeOperationTableRows];
    std::uint32_t count;
};

extern DeviceTypeTable deviceTypeTable;
extern TypeOperationTable typeOperationTable;
// At most one creator per operation name: the first registered.
Common::list<Common::shared_ptr<DeviceOperationCreatorBase>>& operationCreators();

// The index of the type's row; -1 when there is none.
std::int32_t findDeviceTypeRow(const std::string& typeName);
// Adds a row unless the type has one already (the first list stays).
void registerDeviceType(const std::string& typeName, OperationRegistry::Operations* registry);
// False when the pair is registered already (or cannot be recorded).
bool addTypeOperationPair(const std::string& typeName, const std::string& operationName);
// Records the operation for the type, keeps its creator and, when asked,
// attaches a new instance to the type's registry.
void registerOperation(const std::string& typeName, Common::shared_ptr<DeviceOperationCreatorBase> creator,
                       bool attachNow);
// Attaches a recorded operation to the type's registry unless it is there.
void enableOperation(const std::string& typeName, const std::string& operationName);

// Empties the catalogue (tests only; the registries are left as they are).
void resetOperationCatalogueForTesting();

}  // namespace Core
