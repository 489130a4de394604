/*
 * Ties device types to the operations they can run, through two fixed-size tables and a list of
 * creators. A type's row points to its registry, a pair row records that an operation belongs to a
 * type, and a creator makes the instance that goes into a registry. registerOperation feeds the
 * pair table and the creators, and enableOperation can later attach what was recorded without
 * attaching. Attaching needs the type's row, so registerDeviceType has to come first; otherwise
 * the pair is recorded but no registry receives the operation.
 */
#include "varn/core/device_operation_registration.h"

#include <cstring>

#include "platform/module_objects.h"
#include "varn/common/debug_log.h"

namespace Core {

DeviceTypeTable deviceTypeTable{};
TypeOperationTable typeOperationTable{};

namespace {

using Creators = Common::list<Common::shared_ptr<DeviceOperationCreatorBase>>;

// A name fits a field when it leaves room for the terminating NUL.
bool fits(const std::string& name) { return name.size() < catalogueNameField; }

// The field equals the name, character for character.
bool fieldEquals(const char* field, const std::string& name) {
    return fits(name) && std::strncmp(field, name.c_str(), catalogueNameField) == 0;
}

// Copies without a bound of its own, so the caller must have checked fits. The zero fill supplies
// the terminator: a name of 99 characters takes bytes 0 to 98 and byte 99 stays NUL.
void copyName(char* field, const std::string& name) {
    std::memset(field, 0, catalogueNameField);
    std::memcpy(field, name.data(), name.size());
}

// Builds a whole operation only to ask its name, then drops it. The name is empty when the creator
// yields nothing.
std::string nameOf(DeviceOperationCreatorBase& creator) {
    Common::shared_ptr<DeviceOperation> operation = creator.create();
    return operation ? operation->name() : std::string();
}

}  // namespace

Creators& operationCreators() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static Creators& creators = platform::untilUnload(new Creators());
    return creators;
}

std::int32_t findDeviceTypeRow(const std::string& typeName) {
    for (std::uint32_t i = 0; i < deviceTypeTable.count; ++i)
        if (fieldEquals(deviceTypeTable.rows[i].name, typeName)) return static_cast<std::int32_t>(i);
    return -1;
}

void registerDeviceType(const std::string& typeName, OperationRegistry::Operations* registry) {
    // A repeated registration ends here silently, even when the table is full. An overlong name
    // never matches a row, so it goes on to the message below.
    if (findDeviceTypeRow(typeName) >= 0) return;
    if (!fits(typeName)) {
        Common::debugLogDefault("Device type not registered: name longer than %u characters: %s",
                                static_cast<unsigned>(catalogueNameField - 1), typeName.c_str());
        return;
    }
    if (deviceTypeTable.count >= deviceTypeTableRows) {
        Common::debugLogDefault("Device type not registered: the table of %u device types is full: %s",
                                static_cast<unsigned>(deviceTypeTableRows), typeName.c_str());
        return;
    }
    DeviceTypeRow& row = deviceTypeTable.rows[deviceTypeTable.count];
    copyName(row.name, typeName);
    row.registry = registry;
    ++deviceTypeTable.count;
}

bool addTypeOperationPair(const std::string& typeName, const std::string& operationName) {
    for (std::uint32_t i = 0; i < typeOperationTable.count; ++i) {
        const TypeOperationRow& row = typeOperationTable.rows[i];
        if (fieldEquals(row.typeName, typeName) && fieldEquals(row.operationName, operationName)) return false;
    }
    if (!fits(typeName) || !fits(operationName)) {
        Common::debugLogDefault("Operation %s not registered for device type %s: name longer than %u characters",
                                operationName.c_str(), typeName.c_str(),
                                static_cast<unsigned>(catalogueNameField - 1));
        return false;
    }
    if (typeOperationTable.count >= typeOperationTableRows) {
        Common::debugLogDefault("Operation %s not registered for device type %s: the table of %u pairs is full",
                                operationName.c_str(), typeName.c_str(),
                                static_cast<unsigned>(typeOperationTableRows));
        return false;
    }
    TypeOperationRow& row = typeOperationTable.rows[typeOperationTable.count];
    copyName(row.operationName, operationName);
    copyName(row.typeName, typeName);
    ++typeOperationTable.count;
    return true;
}

void registerOperation(const std::string& typeName, Common::shared_ptr<DeviceOperationCreatorBase> creator,
                       bool attachNow) {
    if (!creator) return;
    std::string name = nameOf(*creator);
    // A pair that is already known, or that could not be recorded, stops everything after it, so a
    // repeated call cannot attach a second instance.
    if (!addTypeOperationPair(typeName, name)) return;

    // When two types register the same operation, the pair table gets two rows but the creator
    // list only one entry. The instance attached below still comes from the creator passed in.
    bool known = false;
    for (auto& kept : operationCreators()) {
        if (kept && nameOf(*kept) == name) {
            known = true;
            break;
        }
    }
    if (!known) operationCreators().push_back(creator);

    if (!attachNow) return;
    std::int32_t row = findDeviceTypeRow(typeName);
    if (row < 0) return;
    OperationRegistry::Operations* registry = deviceTypeTable.rows[row].registry;
    if (registry == nullptr) return;
    registry->push_back(creator->create());
}

void enableOperation(const std::string& typeName, const std::string& operationName) {
    bool registered = false;
    for (std::uint32_t i = 0; i < typeOperationTable.count && !registered; ++i) {
        const TypeOperationRow& row = typeOperationTable.rows[i];
        registered = fieldEquals(row.operationName, operationName) && fieldEquals(row.typeName, typeName);
    }
    if (!registered) return;
    std::int32_t row = findDeviceTypeRow(typeName);
    if (row < 0) return;
    OperationRegistry::Operations* registry = deviceTypeTable.rows[row].registry;
    if (registry == nullptr) return;
    // An instance of that name already in the registry makes the call a no-op, so enabling twice
    // is harmless.
    for (auto& operation : *registry)
        if (operation && operation->name() == operationName) return;
    for (auto& creator : operationCreators()) {
        if (!creator) continue;
        // The instance made to learn the name is also the one attached when the name matches.
        Common::shared_ptr<DeviceOperation> operation = creator->create();
        if (operation && operation->name() == operationName) {
            registry->push_back(operation);
            return;
        }
    }
}

void resetOperationCatalogueForTesting() {
    deviceTypeTable = DeviceTypeTable{};
    typeOperationTable = TypeOperationTable{};
    operationCreators().clear();
}

}  // namespace Core
