#pragma once
// Small device classes on the schema frame, one for each shape of identity,
// key and Update rule that the real classes use, and a discover operation
// that builds a tree of them below a module root.
#include <cstdint>
#include <string>
#include <vector>

#include "varn/common/text_helpers.h"
#include "varn/core/device_operation.h"
#include "varn/schema/device_frame.h"
#include "varn/schema/mod_root.h"
#include "varn/schema/server.h"

namespace FrameTest {

using DevicePtr = Common::shared_ptr<Core::Device>;
using Core::OperationReturn;
using Schema::Above;

// A top-level controller known by its identity text. A rediscovered copy
// replaces all its attributes, but only when it is of its class.
class Controller : public Schema::DeviceFrame<Controller> {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
    explicit Controller(std::string identity, std::uint16_t maxDrives = 128)
        : identity_(std::move(identity)), maxDrives_(maxDrives) {}
    Controller(const Controller&) = default;

    bool IsSameDevice(Core::Device& other) override {
        Controller* same = sameClass(other);
        return same != nullptr && same->identity_ == identity_;
    }
    std::string UniqueIdText() override { return "AC:" + identity_; }
    void Update(DevicePtr newer) override {
        Controller* same = sameClass(newer);
        if (same == nullptr) return;
        clearAttributes();
        maxDrives_ = same->maxDrives_;
    }

    std::uint16_t maxDrives() const { return maxDrives_; }

private:
    std::string identity_;
    std::uint16_t maxDrives_;
};

// A top-level host bus adapter known by its name.
class Adapter : public Schema::DeviceFrame<Adapter> {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_HBA";
    explicit Adapter(std::string name) : name_(std::move(name)) {}
    Adapter(const Adapter&) = default;

    bool IsSameDevice(Core::Device& other) override {
        Adapter* same = sameClass(other);
        return same != nullptr && same->name_ == name_;
    }
    std::string UniqueIdText() override { return "HBA:" + name_; }

private:
    std::string name_;
};

// A cage below a controller, known by port index, box index and port name;
// its key runs the three together below its owner's. A rediscovered copy
// hands over its bay count; the merge refreshes its attributes.
class Cage : public Schema::DeviceFrame<Cage> {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_TEST_CAGE";
    Cage(std::uint8_t port, std::uint8_t box, std::string name, unsigned bays = 8)
        : port_(port), box_(box), name_(std::move(name)), bays_(bays) {
        publish("ATTR_NAME_PORT", name_);
    }
    Cage(const Cage&) = default;

    bool IsSameDevice(Core::Device& other) override {
        Cage* same = sameClass(other);
        return same != nullptr && same->port_ == port_ && same->box_ == box_ && same->name_ == name_;
    }
    std::string UniqueIdText() override {
        return keyBelow(Above::Owner,
                        ",DC:" + Common::toString<std::uint8_t>(port_) + Common::toString<std::uint8_t>(box_) + name_);
    }
    void Update(DevicePtr newer) override {
        if (Cage* same = sameClass(newer)) bays_ = same->bays_;
    }

    unsigned bays() const { return bays_; }

private:
    std::uint8_t port_;
    std::uint8_t box_;
    std::string name_;
    unsigned bays_;
};

// A volume known by its type attribute and drive number, whatever its class;
// alone, its key is the drive number.
class Volume : public Schema::DeviceFrame<Volume> {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_TEST_VOLUME";
    explicit Volume(std::uint16_t number) { publish("ATTR_NAME_DRIVE_NUMBER", Common::toString(number)); }
    Volume(const Volume&) = default;

    bool IsSameDevice(Core::Device& other) override { return sameTypeAndAttribute(other, "ATTR_NAME_DRIVE_NUMBER"); }
    std::string UniqueIdText() override {
        std::string number = getAttributeString("ATTR_NAME_DRIVE_NUMBER");
        DevicePtr owner = Schema::deviceAbove(*this, Above::Owner);
        return owner ? owner->UniqueId() + ",LD:" + number : number;
    }
};

// A leaf below an array controller: "xxx" without a parent. A rediscovered
// copy replaces all its attributes, whatever its class.
class Port : public Schema::DeviceFrame<Port> {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_TEST_PORT";
    explicit Port(std::uint16_t number) : number_(number) {}
    Port(const Port&) = default;

    bool IsSameDevice(Core::Device& other) override {
        Port* same = sameClass(other);
        return same != nullptr && same->number_ == number_;
    }
    std::string UniqueIdText() override {
        if (!HasParent()) return "xxx";
        return keyBelow(Above::ArrayOwner, ",Port:" + Common::toString(number_));
    }
    void Update(DevicePtr) override { clearAttributes(); }

private:
    std::uint16_t number_;
};

// A group below its direct parent.
class Group : public Schema::DeviceFrame<Group> {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_TEST_GROUP";
    explicit Group(std::uint8_t number) : number_(number) {}
    Group(const Group&) = default;

    bool IsSameDevice(Core::Device& other) override {
        Group* same = sameClass(other);
        return same != nullptr && same->number_ == number_;
    }
    std::string UniqueIdText() override { return keyBelow(Above::Parent, ",MG:" + Common::toString(number_)); }

private:
    std::uint8_t number_;
};

// Visits controllers only: adds the cages it is given.
class DiscoverCages : public Schema::Visitor<Controller>, public Core::DeviceOperation {
public:
    DiscoverCages() : DeviceOperation(7) {}
    using DeviceOperation::visit;
    std::string nameImpl() const override { return "OPERATION_DISCOVER_TEST_CAGES"; }
    std::int32_t typeImpl() const override { return KindDiscover; }
    OperationReturn visit(Controller& controller) override {
        visited.push_back(controller.UniqueId());
        for (const auto& cage : cages)
            publish(controller, DevicePtr(new Cage(cage.port, cage.box, cage.name, cage.bays)));
        return OperationReturn();
    }

    struct Found {
        std::uint8_t port;
        std::uint8_t box;
        std::string name;
        unsigned bays;
    };
    std::vector<Found> cages;
    std::vector<std::string> visited;
};

// Visits the module root and the server: names a server below the root, and
// records the servers it visits.
class DiscoverServer : public Schema::VisitorModRoot, public Schema::VisitorServer, public Core::DeviceOperation {
public:
    DiscoverServer() : DeviceOperation(7) {}
    using DeviceOperation::visit;
    std::string nameImpl() const override { return "OPERATION_DISCOVER_TEST_SERVER"; }
    std::int32_t typeImpl() const override { return KindDiscover; }
    OperationReturn visit(Schema::ModRoot& root) override {
        Common::shared_ptr<Schema::Server> server(new Schema::Server());
        server->SetIdentifier(productName);
        server->setAttribute(Core::Attribute("ATTR_NAME_PRODUCT_NAME", productName));
        OperationReturn result;
        result.setAttribute(Core::Attribute("ATTR_NAME_ADDED", std::string(publish(root, server) ? "yes" : "no")));
        return result;
    }
    OperationReturn visit(Schema::Server& server) override {
        visited.push_back(server.UniqueId());
        return OperationReturn();
    }

    std::string productName;
    std::vector<std::string> visited;
};

inline std::vector<DevicePtr> childrenOf(const DevicePtr& device) {
    return std::vector<DevicePtr>(device->ChildrenBegin(), device->ChildrenEnd());
}

inline DevicePtr newRoot() { return (new Schema::ModRoot())->SharedThis(); }

}  // namespace FrameTest
