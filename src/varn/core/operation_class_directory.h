#pragma once
// The operation classes and device classes that exist in this build, by
// class name, for the operation catalogue.
//
// The catalogue names every operation class and every device class it
// registers. A catalogue entry is registered only when both its operation
// class and its device class are listed here; the others wait in the
// catalogue until their class is added. A class is made known with one line
// of the library's class list (varn/library), run before the start-up:
//
//     Core::addOperationClass<Operations::DiscoverArray>("Operations::DiscoverArray");
//     Core::addDeviceClass<Schema::Array>("Schema::Array");
//
// Filled on one thread before start-up and only read afterwards; nothing
// here locks. The directory starts empty.
#include <string>

#include "varn/common/shared_ptr.h"
#include "varn/core/operation_registry.h"

namespace Core {

using OperationCreatorMaker = Common::shared_ptr<DeviceOperationCreatorBase> (*)();

// Lists the class; a class name listed already keeps its first maker.
void addOperationClass(const std::string& className, OperationCreatorMaker maker);

template <class Op>
void addOperationClass(const std::string& className) {
    addOperationClass(className, []() -> Common::shared_ptr<DeviceOperationCreatorBase> {
        return Common::shared_ptr<DeviceOperationCreatorBase>(new DeviceOperationCreator<Op>());
    });
}

// A new creator of the class; empty when the class is not listed.
Common::shared_ptr<DeviceOperationCreatorBase> makeOperationCreator(const std::string& className);
bool hasOperationClass(const std::string& className);

// Lists the device class with the class-wide list of its registry; a class
// name listed already keeps its first list.
void addDeviceClass(const std::string& className, OperationRegistry::Operations* registry);

template <class X>
void addDeviceClass(const std::string& className) {
    addDeviceClass(className, &DeviceOperationRegistry<X>::operations());
}

// The registry list of the device class; null when the class is not listed.
OperationRegistry::Operations* deviceClassRegistry(const std::string& className);

// Back to an empty directory (tests only).
void resetClassDirectoryForTesting();

}  // namespace Core
