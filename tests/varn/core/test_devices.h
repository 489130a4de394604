#pragma once
// Small device classes and operations for the device-tree tests: a root
// with controllers below it and drives below the controllers, a scripted
// "hardware" that the discover operations report, and operations that record
// every run.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "varn/common/debug_log.h"
#include "varn/common/output_stream.h"
#include "varn/core/device.h"
#include "varn/core/device_association_operation.h"
#include "varn/core/operation_registry.h"

namespace TestTree {

using Core::Attribute;
using Core::Device;
using Core::DeviceOperation;
using Core::OperationReturn;
using DevicePtr = Common::shared_ptr<Core::Device>;
using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;

inline const char* const kRootType = "ATTR_VALUE_TYPE_MOD_ROOT";
inline const char* const kControllerType = "ATTR_VALUE_TYPE_TEST_CONTROLLER";
inline const char* const kDriveType = "ATTR_VALUE_TYPE_TEST_DRIVE";

class Root;
class Controller;
class Drive;

class VisitorRoot {
public:
    virtual ~VisitorRoot() = default;
    virtual OperationReturn visit(Root& device) = 0;
};

class VisitorController {
public:
    virtual ~VisitorController() = default;
    virtual OperationReturn visit(Controller& device) = 0;
};

class VisitorDrive {
public:
    virtual ~VisitorDrive() = default;
    virtual OperationReturn visit(Drive& device) = 0;
};

// The double dispatch of the test classes: the operation's visit of the
// class, or "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE".
template <class Visitor, class X>
OperationReturn dispatchTo(Core::VisitorDevice& visitor, X& device) {
    if (auto* typed = dynamic_cast<Visitor*>(&visitor)) return typed->visit(device);
    return OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
}

// The root of the test trees ("R:" and a sequence number). Like the tree
// root of the library it owns itself through the pointer SharedThis hands
// out, and its copy keeps its identifier.
class Root : public Core::DeviceComposite,
             public DeviceOperationRegistry<Root>,
             public std::enable_shared_from_this<Root> {
public:
    Root();
    Root(const Root& other)
        : DeviceComposite(other),
          DeviceOperationRegistry<Root>(),
          std::enable_shared_from_this<Root>(),
          id_(other.id_) {}

    bool IsSameDevice(Device& other) override {
        auto* root = dynamic_cast<Root*>(&other);
        return root != nullptr && root->id_ == id_;
    }
    DevicePtr SharedThis() override;
    std::string UniqueIdImpl() override { return id_; }
    DevicePtr Clone() override { return (new Root(*this))->SharedThis(); }
    OperationReturn accept(Core::VisitorDevice& visitor) override { return dispatchTo<VisitorRoot>(visitor, *this); }

private:
    std::string id_;
};

class Controller : public Core::DeviceComposite, public DeviceOperationRegistry<Controller> {
public:
    explicit Controller(int number, std::string model = "") : number_(number) {
        setAttribute(Attribute(Core::ATTR_NAME_TYPE, std::string(kControllerType)));
        setAttribute(Attribute("ATTR_NAME_NUMBER", std::to_string(number)));
        if (!model.empty()) setAttribute(Attribute("ATTR_NAME_MODEL", model));
    }
    Controller(const Controller&) = default;

    int number() const { return number_; }
    int updates() const { return updates_; }
    Device* lastUpdate() const { return lastUpdate_; }

    bool IsSameDevice(Device& other) override {
        auto* controller = dynamic_cast<Controller*>(&other);
        return controller != nullptr && controller->number_ == number_;
    }
    void Update(DevicePtr newer) override {
        ++updates_;
        lastUpdate_ = newer.get();
    }
    std::string UniqueIdImpl() override { return "C:" + std::to_string(number_); }
    DevicePtr Clone() override { return DevicePtr(new Controller(*this)); }
    OperationReturn accept(Core::VisitorDevice& visitor) override {
        return dispatchTo<VisitorController>(visitor, *this);
    }

private:
    int number_;
    int updates_ = 0;
    Device* lastUpdate_ = nullptr;
};

class Drive : public Core::DeviceComposite, public DeviceOperationRegistry<Drive> {
public:
    explicit Drive(int number) : number_(number) {
        setAttribute(Attribute(Core::ATTR_NAME_TYPE, std::string(kDriveType)));
        setAttribute(Attribute("ATTR_NAME_NUMBER", std::to_string(number)));
    }
    Drive(const Drive&) = default;

    int number() const { return number_; }

    bool IsSameDevice(Device& other) override {
        auto* drive = dynamic_cast<Drive*>(&other);
        return drive != nullptr && drive->number_ == number_;
    }
    // Built from the parent's identifier, so it is right only once attached.
    std::string UniqueIdImpl() override {
        DevicePtr parent = GetParent();
        return (parent ? parent->UniqueId() : std::string("?")) + ",D:" + std::to_string(number_);
    }
    DevicePtr Clone() override { return DevicePtr(new Drive(*this)); }
    OperationReturn accept(Core::VisitorDevice& visitor) override { return dispatchTo<VisitorDrive>(visitor, *this); }

private:
    int number_;
};

// What the discover operations find.
struct Hardware {
    std::mutex lock;
    std::vector<int> controllers;
    std::map<int, std::vector<int>> drives;  // per controller number
    std::map<int, std::string> models;       // per controller number
};
Hardware& hardware();

// Every operation run, as "NAME@uniqueid#phase".
std::vector<std::string> runLog();
void clearRunLog();
void logRun(const std::string& entry);

// The phase of the operation's context: 1, 2, or 0 without one.
int phaseOf(const DeviceOperation& operation);

class DiscoverControllers : public VisitorRoot, public DeviceOperation {
public:
    DiscoverControllers() : DeviceOperation(7) {}
    using DeviceOperation::visit;
    std::string nameImpl() const override { return "OPERATION_DISCOVER_TEST_CONTROLLERS"; }
    std::int32_t typeImpl() const override { return KindDiscover; }
    OperationReturn visit(Root& root) override;
};

class DiscoverDrives : public VisitorController, public DeviceOperation {
public:
    DiscoverDrives() : DeviceOperation(7) {}
    using DeviceOperation::visit;
    std::string nameImpl() const override { return "OPERATION_DISCOVER_TEST_DRIVES"; }
    std::int32_t typeImpl() const override { return KindDiscover; }
    OperationReturn visit(Controller& controller) override;
};

// A configurable operation that handles every device through the generic
// visit and records its runs.
class RecordingOperation : public DeviceOperation {
public:
    RecordingOperation(std::string name, std::int32_t kind, std::int32_t flags)
        : DeviceOperation(flags), name_(std::move(name)), kind_(kind) {}

    std::string nameImpl() const override { return name_; }
    std::int32_t typeImpl() const override { return kind_; }
    OperationReturn visit(Device& device) override;
    Common::shared_ptr<Core::Filter> pFilterImpl() override;

    // Refuses devices that carry this attribute (empty: never refuses).
    std::string refuseWhenAttribute;
    // The status the runs answer.
    std::string status = "ATTR_VALUE_STATUS_SUCCESS";
    // How many filters were made (for deferred registration).
    int filtersMade() const { return filtersMade_; }
    // The source device id of the context of the last run.
    std::string lastSourceId;

private:
    std::string name_;
    std::int32_t kind_;
    int filtersMade_ = 0;
};

// Links every drive below a controller to the controller, both ways, under
// "ASSOCIATION_TEST_DRIVE".
class AssociateDrives : public VisitorController, public Core::DeviceAssociationOperation {
public:
    AssociateDrives() : DeviceAssociationOperation(kDriveType) {}
    using DeviceOperation::visit;
    std::string nameImpl() const override { return "OPERATION_ASSOCIATION_TEST_DRIVES"; }
    OperationReturn visit(Controller& controller) override;
};

// Registries of the test classes, emptied.
void clearRegistries();

// A debug-log stream that keeps what it is given.
class MemoryStream : public Common::OutputStream {
public:
    using Common::OutputStream::write;
    void write(const void* bytes, std::size_t length) override {
        std::lock_guard<std::mutex> hold(lock_);
        text_.append(static_cast<const char*>(bytes), length);
    }
    std::string text() {
        std::lock_guard<std::mutex> hold(lock_);
        return text_;
    }
    // The lines with their stamps cut off.
    std::vector<std::string> lines();

private:
    std::mutex lock_;
    std::string text_;
};

// A root owned the way the factory owns it.
DevicePtr makeRoot();
// Names Root as the class of the factory's root.
void useTestRootClass();
// The child of the device whose "ATTR_NAME_NUMBER" is the number.
DevicePtr childNumbered(const DevicePtr& device, int number);
std::vector<DevicePtr> childrenOf(const DevicePtr& device);
std::vector<std::string> operationNames(const DevicePtr& device);
std::vector<std::string> unavailableNames(const DevicePtr& device);

}  // namespace TestTree
