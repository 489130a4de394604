/*
 * Keeps two tables keyed by class name, one of functions that build operation creators and one of
 * pointers to class-wide operation lists. Both sit in a single object made at first use, so
 * callers need no set-up call.
 */
#include "varn/core/operation_class_directory.h"

#include <map>

#include "platform/module_objects.h"

namespace Core {

namespace {

struct Directory {
    std::map<std::string, OperationCreatorMaker> operations;
    std::map<std::string, OperationRegistry::Operations*> devices;

    void reset() {
        // Drops only the pointers; the operation lists belong to the registries and keep their
        // contents.
        operations.clear();
        devices.clear();
    }
};

Directory& directory() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static Directory& known = platform::untilUnload(new Directory());
    return known;
}

}  // namespace

void addOperationClass(const std::string& className, OperationCreatorMaker maker) {
    // A null maker is dropped here because makeOperationCreator calls whatever it finds without a
    // check.
    if (maker != nullptr) directory().operations.emplace(className, maker);
}

Common::shared_ptr<DeviceOperationCreatorBase> makeOperationCreator(const std::string& className) {
    auto found = directory().operations.find(className);
    if (found == directory().operations.end()) return Common::shared_ptr<DeviceOperationCreatorBase>();
    return found->second();
}

bool hasOperationClass(const std::string& className) {
    return directory().operations.count(className) != 0;
}

void addDeviceClass(const std::string& className, OperationRegistry::Operations* registry) {
    // With null kept out, a null answer from deviceClassRegistry means just one thing: not listed.
    if (registry != nullptr) directory().devices.emplace(className, registry);
}

OperationRegistry::Operations* deviceClassRegistry(const std::string& className) {
    auto found = directory().devices.find(className);
    return found == directory().devices.end() ? nullptr : found->second;
}

void resetClassDirectoryForTesting() { directory().reset(); }

}  // namespace Core
