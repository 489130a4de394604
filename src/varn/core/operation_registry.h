#pragma once
// Operation creators and the per-type operation registries.
//
// A creator builds one operation class on request; the catalogue keeps one
// per operation name. Every device class has DeviceOperationRegistry<X>
// among its bases: a registry object carries no data, and every device of
// class X sees the same class-wide list of operation objects. The lists are
// filled on one thread during library start-up and only read afterwards.
#include "platform/module_objects.h"
#include "varn/common/list.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/device_operation.h"

class DeviceOperationCreatorBase {
public:
    virtual ~DeviceOperationCreatorBase() = default;
    virtual Common::shared_ptr<Core::DeviceOperation> create() = 0;
};

template <class Op>
class DeviceOperationCreator : public DeviceOperationCreatorBase {
public:
    Common::shared_ptr<Core::DeviceOperation> create() override {
        return Common::shared_ptr<Core::DeviceOperation>(new Op());
    }
};

namespace Core {

class OperationRegistry {
public:
    using Operations = Common::list<Common::shared_ptr<DeviceOperation>>;

    virtual Operations::iterator begin() = 0;
    virtual Operations::iterator end() = 0;
    virtual void add(Common::shared_ptr<DeviceOperation> operation) = 0;
    virtual ~OperationRegistry() = default;
};

}  // namespace Core

template <class X>
class DeviceOperationRegistry : public Core::OperationRegistry {
public:
    Operations::iterator begin() override { return operations().begin(); }
    Operations::iterator end() override { return operations().end(); }
    void add(Common::shared_ptr<Core::DeviceOperation> operation) override {
        operations().push_back(std::move(operation));
    }

    // The class-wide list, made on first use and kept through the process
    // exit, where a flash thread that the task pool abandoned may still walk
    // it; freed when the library unloads (platform::untilUnload).
    static Operations& operations() {
        static auto& list = platform::untilUnload(new Operations());
        return list;
    }
};
