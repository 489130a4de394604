/*
 * Starts the library in steps, each behind a flag that makes repeated calls harmless. The
 * catalogues fill the operation registries first, and the host's pairs are enabled last, since
 * they name operations from both catalogues.
 */
#include "varn/core/module_initialization.h"

#include "varn/common/scsi_status.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/device_operation_registration.h"
#include "varn/core/event_source.h"
#include "varn/core/event_source_varn_mod_tree_delta.h"
#include "varn/core/module_state.h"
#include "varn/core/operation_catalogue.h"
#include "varn/core/operation_class_directory.h"

namespace Core {

namespace {

bool moduleSetUp = false;
bool storageCatalogueRegistered = false;
bool flashErrorRegistered = false;

constexpr std::uint16_t commandStatusCheckCondition = 0x00FF;
constexpr std::uint8_t scsiCheckCondition = 0x02;
constexpr std::uint8_t senseIllegalRequest = 0x05;

// Registers a status text for a check condition with sense key Illegal Request and the given
// additional sense code; the last byte is passed as anyByte instead of a particular qualifier.
void registerIllegalRequestPattern(std::uint8_t asc, const char* statusText) {
    SCSIStatus::registerStatus(commandStatusCheckCondition, scsiCheckCondition, senseIllegalRequest, asc,
                               SCSIStatus::anyByte, statusText);
}

void registerFlashErrorPattern() { registerIllegalRequestPattern(0x2C, "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR"); }

}  // namespace

void initializeModule(const bool& treeDump, const bool& operationTiming) {
    if (moduleSetUp) return;
    moduleSetUp = true;
    setTreeDumpEnabled(treeDump);
    setOperationTimingEnabled(operationTiming);
    // Only a creator is stored here; no event source is built and no thread is started.
    registerEventSource(EVENT_SOURCE_VARNMOD_TREE_DELTA,
                        Common::shared_ptr<EventSourceCreatorBase>(new EventSourceCreator<EventSourceVarnModTreeDelta>()));
}

void registerStorageOperations() {
    if (storageCatalogueRegistered) return;
    storageCatalogueRegistered = true;
    registerCatalogue(storageCatalogue());
    registerIllegalRequestPattern(0x24, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB");
    registerIllegalRequestPattern(0x26, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST");
}

bool registerFlashErrorStatus() {
    if (flashErrorRegistered) return false;
    flashErrorRegistered = true;
    registerFlashErrorPattern();
    return true;
}

void registerFlashOperations() {
    // The flash error flag doubles as the guard of the flash catalogue: once
    // registerFlashErrorStatus has been called on its own, this method returns here and the
    // catalogue is not registered.
    if (!registerFlashErrorStatus()) return;
    registerCatalogue(flashCatalogue());
    registerFlashErrorPattern();
}

void enableHostOperations() {
    // Only the two names of each pair are used; the third value is not passed on.
    for (const auto& pair : enabledOperationPairs()) enableOperation(pair.typeName, pair.operationName);
}

void initializeLibrary(const std::function<void()>& beforeEnabling) {
    const bool off = false;
    initializeModule(off, off);
    registerStorageOperations();
    registerFlashOperations();
    // Calling an empty std::function would throw, so a missing hook is skipped.
    if (beforeEnabling) beforeEnabling();
    enableHostOperations();
}

void resetLibraryForTesting() {
    moduleSetUp = false;
    storageCatalogueRegistered = false;
    flashErrorRegistered = false;
    setTreeDumpEnabled(false);
    setOperationTimingEnabled(false);
    clearEventSources();
    resetOperationCatalogueForTesting();
    // The table lists each catalogued class whether or not it has a registry, hence the null
    // check.
    for (const auto& row : deviceClasses())
        if (OperationRegistry::Operations* registry = deviceClassRegistry(row.className)) registry->clear();
    SCSIStatus::resetStatusPatternsForTesting();
}

}  // namespace Core
