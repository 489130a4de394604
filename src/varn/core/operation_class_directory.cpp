#include "varn/core/operation_class_directory.h"

#include <map>

namespace Core {

namespace {

struct Directory {
    std::map<std::string, OperationCreatorMaker> operations;
    std::map<std::string, OperationRegistry::Operations*> devices;

    void reset() {
        operations.clear();
        devices.clear();
    }
};

Directory& directory() {
    // Never destroyed: an abandoned flash thread may use it while the process exits.
    static Directory& known = *new Directory();
    return known;
}

}  // namespace

void addOperationClass(const std::string& className, OperationCreatorMaker maker) {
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
    if (registry != nullptr) directory().devices.emplace(className, registry);
}

OperationRegistry::Operations* deviceClassRegistry(const std::string& className) {
    auto found = directory().devices.find(className);
    return found == directory().devices.end() ? nullptr : found->second;
}

void resetClassDirectoryForTesting() { directory().reset(); }

}  // namespace Core
