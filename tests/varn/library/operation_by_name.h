#pragma once
// Operations made by name, as the storage API makes them: the library's
// classes registered, the catalogue row looked up, the operation created
// by its class.
#include <string>

#include "varn/core/device_operation.h"
#include "varn/core/operation_catalogue.h"
#include "varn/core/operation_class_directory.h"
#include "varn/library/library_classes.h"

namespace librarytest {

// The operation of that name; null when no row or no class has it.
inline Common::shared_ptr<Core::DeviceOperation> operationNamed(const std::string& name) {
    Varn::addLibraryClasses();
    const Core::OperationClassRow* row = Core::findOperationClass(name);
    if (row == nullptr) return {};
    Common::shared_ptr<DeviceOperationCreatorBase> creator = Core::makeOperationCreator(row->className);
    return creator ? creator->create() : Common::shared_ptr<Core::DeviceOperation>();
}

// A text argument, tagged as the storage API tags its arguments.
inline void setArgument(Core::DeviceOperation& operation, const std::string& name, const std::string& value) {
    operation.setArgument(Core::DeviceOperation::makeArgument(name, Core::AttributeValue(value),
                                                              Core::DeviceOperation::ActionStorageApi));
}

}  // namespace librarytest
