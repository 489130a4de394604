#pragma once
// Bringing the storage library up once per process: the module set-up with
// its two diagnostic switches and the tree-delta event source, the storage
// and flash catalogues with the command-status patterns each adds, and the
// operations the host enables per device type.
//
// The host runs, on one thread, before it creates the root device:
// initializeModule, registerStorageOperations, registerFlashOperations, its
// own debug-log set-up, then enableHostOperations (initializeLibrary runs
// the same sequence). Every step runs once; repeated calls change nothing.
// The guards are plain flags: concurrent first calls are not supported.
#include <functional>

namespace Core {

// First call: stores the two switches and registers the tree-delta event
// source's creator under "EVENT_SOURCE_VARNMOD_TREE_DELTA".
void initializeModule(const bool& treeDump, const bool& operationTiming);
// First call: the storage catalogue, then the patterns for ASC 24h and 26h.
void registerStorageOperations();
// First call: registers the pattern for ASC 2Ch and answers true; later
// calls answer false. Also guards the flash catalogue.
bool registerFlashErrorStatus();
// When registerFlashErrorStatus answers true: the flash catalogue, then the
// ASC 2Ch pattern once more (it ends up after every earlier pattern).
void registerFlashOperations();
// enableOperation for the host's pairs, in their order.
void enableHostOperations();

// The whole sequence with both switches off; the hook runs between the
// flash catalogue and the enabled pairs (the host's debug-log set-up).
void initializeLibrary(const std::function<void()>& beforeEnabling = {});

// Back to a library never started (tests only): guards and switches off,
// event-source registry, catalogue, the registries of the catalogued device
// classes and the command-status patterns emptied.
void resetLibraryForTesting();

}  // namespace Core
