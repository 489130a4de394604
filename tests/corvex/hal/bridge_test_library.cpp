/*
 * Stands in for a storage server so that bridge tests run against the real library core. Tests
 * describe devices as a tree of DeviceSetup in server(); discovery operations turn the matching
 * entries into Node objects below the visited device, and association operations link nodes
 * already in the tree. Send operations take a command or request pointer from their arguments and
 * let it reach the Hardware of the visited node. The setup tree, the run log and the failure
 * counters are function-local statics shared by the test and the operations, so they keep their
 * contents from one test to the next until somebody clears them.
 */
#include "bridge_test_library.h"

#include <cstddef>
#include <utility>

#include "varn/commands/bmic_device.h"
#include "varn/commands/device_access.h"
#include "varn/core/device_association.h"
#include "varn/core/device_factory.h"
#include "varn/core/device_finder.h"
#include "varn/core/filter.h"
#include "varn/core/operation_catalogue.h"
#include "varn/core/operation_class_directory.h"
#include "varn/schema/device_frame.h"
#include "varn/sysmod/command_entry_points.h"
#include "varn/sysmod/device_address.h"

namespace bridgetest {
namespace {

using Core::OperationReturn;
using DevicePtr = Common::shared_ptr<Core::Device>;
namespace Command = Interface::SysMod::Command;

constexpr const char* kCommunicationError = "ATTR_VALUE_STATUS_COMMUNICATION_ERROR";
constexpr const char* kArgumentMissing = "ATTR_VALUE_STATUS_ARGUMENT_MISSING";

// What the stand-in operations need of a device.
class StandInDevice {
public:
    virtual ~StandInDevice() = default;
    virtual Hardware& hardware() = 0;
    virtual bool takesAta() const = 0;
};

// The tag supplies nothing but the type value, yet it makes each instantiation a separate C++
// class. That lets addStandInClasses register six device classes from one body.
template <class Tag>
class Node : public Schema::DeviceFrame<Node<Tag>>, public BMICDevice, public SCSIDevice, public StandInDevice {
public:
    static constexpr const char* typeValue = Tag::typeValue;

    // A setup without hardware gets a plain Hardware, whose sends all fail. So hardware_ is never
    // null, and send() and hardware() can dereference it unchecked.
    explicit Node(const DeviceSetup& setup)
        : uniqueId_(setup.uniqueId),
          hardware_(setup.hardware ? setup.hardware : std::make_shared<Hardware>()),
          takesAta_(setup.takesAta) {
        // The base class depends on the template parameter, so publish is only found when called
        // through this.
        for (const auto& [name, value] : setup.attributes) this->publish(name, value);
    }
    // A copy shares the Hardware object with its source, so call counts of a scripted hardware
    // cover both nodes.
    Node(const Node&) = default;

    // Both the class and the unique id must match: a controller and a drive that carry the same id
    // count as two devices.
    bool IsSameDevice(Core::Device& other) override {
        Node* same = this->sameClass(other);
        return same != nullptr && same->uniqueId_ == uniqueId_;
    }
    std::string UniqueIdText() override { return uniqueId_; }
    // A rediscovered copy brings the test's present hardware and attributes.
    void Update(DevicePtr newer) override {
        // The unique id and the recorded reply sizes stay as they are; a node of another class
        // changes nothing.
        Node* same = this->sameClass(newer);
        if (same == nullptr) return;
        this->clearAttributes();
        hardware_ = same->hardware_;
        takesAta_ = same->takesAta_;
    }

    // BMICDevice
    std::uint16_t maxLogicalDrives() override { return 64; }
    std::uint16_t maxPhysicalDrives() override { return 256; }
    bool send(BmicCommand& command) override { return hardware_->sendBmic(command); }
    std::uint32_t replySize(std::uint8_t& opcode) override {
        // Looks up with find, so asking for an unknown opcode answers 0 without adding an entry.
        auto found = replySizes_.find(opcode);
        return found == replySizes_.end() ? 0 : found->second;
    }
    void setReplySize(std::uint8_t& opcode, std::uint32_t& size) override { replySizes_[opcode] = size; }

    // SCSIDevice
    bool send(ScsiCommand& command) override { return hardware_->sendScsi(command); }
    bool reservedQuery() override { return false; }
    bool rescanBus() override { return false; }
    bool isExpander() override { return false; }
    bool sendSMP(SMPCommand&) override { return false; }
    bool sendSIS(std::uint8_t) override { return false; }

    // StandInDevice
    Hardware& hardware() override { return *hardware_; }
    bool takesAta() const override { return takesAta_; }

private:
    std::string uniqueId_;
    std::shared_ptr<Hardware> hardware_;
    bool takesAta_;
    std::map<std::uint8_t, std::uint32_t> replySizes_;
};

struct ControllerTag {
    static constexpr const char* typeValue = kController;
};
struct HbaTag {
    static constexpr const char* typeValue = kHba;
};
struct EnclosureTag {
    static constexpr const char* typeValue = kEnclosure;
};
struct SepTag {
    static constexpr const char* typeValue = kSep;
};
struct DriveTag {
    static constexpr const char* typeValue = kDrive;
};
struct HbaDriveTag {
    static constexpr const char* typeValue = kHbaDrive;
};

// The comparison is by text, and a type outside the six gives an empty pointer. Discovery only
// passes setups whose type equals a row's discovered type, so it gets a real node.
DevicePtr makeNode(const DeviceSetup& setup) {
    const std::string& type = setup.type;
    if (type == kController) return DevicePtr(new Node<ControllerTag>(setup));
    if (type == kHba) return DevicePtr(new Node<HbaTag>(setup));
    if (type == kEnclosure) return DevicePtr(new Node<EnclosureTag>(setup));
    if (type == kSep) return DevicePtr(new Node<SepTag>(setup));
    if (type == kDrive) return DevicePtr(new Node<DriveTag>(setup));
    if (type == kHbaDrive) return DevicePtr(new Node<HbaDriveTag>(setup));
    return DevicePtr();
}

// The server's devices below the device of that unique id (the root's are
// the server's top level).
const std::vector<DeviceSetup>* setupChildren(const std::vector<DeviceSetup>& devices, const std::string& uniqueId) {
    // Searches depth first, each entry before its children, so the first entry wins when an id
    // occurs twice. A device without children yields a pointer to an empty list, which is not null
    // and ends the search; null means that the id is unknown. The pointer goes into the test's own
    // vectors and is good only until those change.
    for (const DeviceSetup& setup : devices) {
        if (setup.uniqueId == uniqueId) return &setup.children;
        if (const auto* found = setupChildren(setup.children, uniqueId)) return found;
    }
    return nullptr;
}

// Walks in the same order as setupChildren but returns the entry itself, which associate() needs
// for its list of associates.
const DeviceSetup* findSetup(const std::vector<DeviceSetup>& devices, const std::string& uniqueId) {
    for (const DeviceSetup& setup : devices) {
        if (setup.uniqueId == uniqueId) return &setup;
        if (const DeviceSetup* found = findSetup(setup.children, uniqueId)) return found;
    }
    return nullptr;
}

enum class Behaviour { Discover, Associate, Bmic, Scsi, Ata };

struct StandInRow {
    const char* operationName;
    Behaviour behaviour;
    const char* discovered;  // the type a discover operation reports
};

// The position of a row is the template index of its class: row 0 is StandIn<0>, and the ATA row
// is StandIn<12>. A new row is registered without further code, but its name must be one that
// Core::findOperationClass knows, because classRow() dereferences the result.
constexpr StandInRow standInRows[] = {
    {"OPERATION_DISCOVER_ARRAY_CONTROLLERS", Behaviour::Discover, kController},
    {"OPERATION_DISCOVER_HOST_BUS_ADAPTERS", Behaviour::Discover, kHba},
    {"OPERATION_DISCOVER_STORAGE_ENCLOSURES", Behaviour::Discover, kEnclosure},
    {"OPERATION_DISCOVER_SEPS", Behaviour::Discover, kSep},
    {"OPERATION_DISCOVER_PHYSICAL_DRIVES", Behaviour::Discover, kDrive},
    {"OPERATION_DISCOVER_NON_VOREL_PHYSICAL_DRIVES", Behaviour::Discover, kHbaDrive},
    {"OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE", Behaviour::Associate, nullptr},
    {"OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE", Behaviour::Associate, nullptr},
    {"OPERATION_READ_BMIC_COMMAND", Behaviour::Bmic, nullptr},
    {"OPERATION_WRITE_BMIC_COMMAND", Behaviour::Bmic, nullptr},
    {"OPERATION_READ_SCSI_COMMAND", Behaviour::Scsi, nullptr},
    {"OPERATION_WRITE_SCSI_COMMAND", Behaviour::Scsi, nullptr},
    {"OPERATION_SEND_ATA_COMMAND", Behaviour::Ata, nullptr},
};

// Offered only on devices that take ATA requests.
class TakesAtaFilter : public Core::Filter {
public:
    Core::FilterReturn apply(DevicePtr device) override {
        Core::FilterReturn verdict;
        // A device that is not a StandInDevice is refused in the same way as one that takes no ATA
        // requests.
        auto* standIn = dynamic_cast<StandInDevice*>(device.get());
        if (standIn == nullptr || !standIn->takesAta())
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
        return verdict;
    }
};

// Null covers three cases: the argument is absent, it holds no T*, or the pointer held is itself
// null. T must be the very type under which the caller stored the pointer, since a pointer to a
// derived class is a different held type.
template <class T>
T* pointerArgument(const Core::DeviceOperation& operation, const char* name) {
    if (!operation.hasArgument(name)) return nullptr;
    const Core::AttributeValue value = operation.getArgumentValue(name);
    const auto* held = value.any().as<T*>();
    return held ? *held : nullptr;
}

// One class per table row, because the class directory registers operations by C++ type. The
// object has no state of its own; everything that differs comes from the row at I.
template <std::size_t I>
class StandIn : public Core::DeviceOperation {
public:
    // classRow() is static, so it can be called here before the base class has been constructed.
    StandIn() : DeviceOperation(classRow().flags) {}
    std::string nameImpl() const override { return row().operationName; }
    std::int32_t typeImpl() const override { return classRow().kind; }
    Common::shared_ptr<Core::Filter> pFilterImpl() override {
        if (row().behaviour == Behaviour::Ata) return Common::shared_ptr<Core::Filter>(new TakesAtaFilter());
        return DeviceOperation::pFilterImpl();
    }

    OperationReturn visit(Core::Device& device) override {
        // Recorded before the work is done, so runs that fail or lack an argument are in the log
        // too.
        record(device);
        switch (row().behaviour) {
            case Behaviour::Discover:
                return discover(device);
            case Behaviour::Associate:
                return associate(device);
            case Behaviour::Bmic:
                return sendBmic(device);
            case Behaviour::Scsi:
                return sendScsi(device);
            case Behaviour::Ata:
                return sendAta(device);
        }
        return OperationReturn();
    }

    static const StandInRow& row() { return standInRows[I]; }
    static const Core::OperationClassRow& classRow() { return *Core::findOperationClass(row().operationName); }

private:
    void record(Core::Device& device) {
        OperationRun run{row().operationName, device.getAttributeString(Core::ATTR_NAME_UNIQUE_ID), {}};
        // The number is the entry's key and the text is the first half of its value: an entry with
        // key 2 and text "X" is logged as "X=2".
        for (auto it = argumentsBegin(); it != argumentsEnd(); ++it)
            run.arguments.push_back(it->second.first + "=" + std::to_string(it->first));
        operationRuns().push_back(std::move(run));
    }

    OperationReturn discover(Core::Device& device) {
        // A count of 2 fails two runs, going 2, 1, 0, and the third run succeeds. A negative count
        // is not decremented and so fails every run; an absent entry or 0 lets the run through.
        auto failing = failingDiscoveries().find(device.getAttributeString(Core::ATTR_NAME_UNIQUE_ID));
        if (failing != failingDiscoveries().end() && failing->second != 0) {
            if (failing->second > 0) --failing->second;
            OperationReturn failed("ATTR_VALUE_STATUS_FAILURE");
            failed.setAttribute(Core::Attribute("ATTR_NAME_SCSI_STATUS", "2"));
            failed.setAttribute(Core::Attribute("ATTR_NAME_SCSI_SENSE_KEY", "4"));
            // The attribute holds decimal text: 68 is 44h.
            failed.setAttribute(Core::Attribute("ATTR_NAME_SCSI_ASC", "68"));
            failed.setAttribute(Core::Attribute("ATTR_NAME_SCSI_ASCQ", "0"));
            return failed;
        }
        const bool root = Core::isRootDevice(device);
        // The root has no entry in server(), so it takes the top-level list directly; other
        // devices are looked up by unique id.
        const std::vector<DeviceSetup>* children =
            root ? &server() : setupChildren(server(), device.getAttributeString(Core::ATTR_NAME_UNIQUE_ID));
        // A device that the server does not list has nothing to report, which counts as success
        // and not as a failure.
        if (children == nullptr) return OperationReturn();
        // Children of other types are passed over here and left to the operation whose row names
        // them. Every run builds new nodes, even for devices found before.
        for (const DeviceSetup& setup : *children)
            if (setup.type == row().discovered) publish(device, makeNode(setup));
        return OperationReturn();
    }

    OperationReturn associate(Core::Device& device) {
        const DeviceSetup* setup = findSetup(server(), device.getAttributeString(Core::ATTR_NAME_UNIQUE_ID));
        // Without associates the run succeeds and the device gets no association object at all.
        if (setup == nullptr || setup->associates.empty()) return OperationReturn();
        auto association = Common::shared_ptr<Core::DeviceAssociation>(new Core::DeviceAssociation("TEST_ASSOCIATION"));
        for (const std::string& uniqueId : setup->associates) {
            // Searches the tree as built so far, not the setup. An associate that has not been
            // discovered yet is silently left out, so discovery has to come before association.
            Core::DeviceFinder finder(Core::DeviceFactory().getRoot());
            finder.addAttribute(Core::ATTR_NAME_UNIQUE_ID, Core::AttributeValue(uniqueId));
            if (DevicePtr found = finder.find(Core::DeviceFinder::Subtree)) association->addDevice(found);
        }
        device.AddAssociation(association);
        return OperationReturn();
    }

    OperationReturn sendBmic(Core::Device& device) {
        auto* command = pointerArgument<BmicCommand>(*this, "ATTR_NAME_BMIC_COMMAND");
        auto* transport = dynamic_cast<BMICDevice*>(&device);
        if (command == nullptr || transport == nullptr) return OperationReturn(kArgumentMissing);
        // The node itself is the transport: its send() hands a BMIC command on to the hardware.
        // The result then depends on delivered(), not on a return value of execute.
        command->execute(*transport);
        return command->delivered() ? OperationReturn() : OperationReturn(kCommunicationError);
    }

    OperationReturn sendScsi(Core::Device& device) {
        // The operation accepts two kinds of argument. A library command is tried first and runs
        // through the node's SCSI transport; only without one is a plain request looked for, and
        // that goes straight to the hardware.
        if (auto* command = pointerArgument<ScsiCommand>(*this, "ATTR_NAME_SCSI_COMMAND")) {
            auto* transport = dynamic_cast<SCSIDevice*>(&device);
            if (transport == nullptr) return OperationReturn(kArgumentMissing);
            command->execute(*transport);
            return command->delivered() ? OperationReturn() : OperationReturn(kCommunicationError);
        }
        auto* request = pointerArgument<Command::SCSIRequest>(*this, "ATTR_NAME_SCSI_REQUEST");
        auto* standIn = dynamic_cast<StandInDevice*>(&device);
        if (request == nullptr || standIn == nullptr) return OperationReturn(kArgumentMissing);
        standIn->hardware().sendScsiRequest(*request);
        // The status field decides and the bool returned by the hardware is ignored, so a scripted
        // function must set lowLevelStatus to make the operation fail.
        return request->lowLevelStatus == 0 ? OperationReturn() : OperationReturn(kCommunicationError);
    }

    OperationReturn sendAta(Core::Device& device) {
        // Asked for as the base type because that is the pointer type the argument is expected to
        // hold; the cast to the bridge's own type follows separately.
        auto* record = pointerArgument<Command::ATARequest>(*this, "ATTR_NAME_ATA_REQUEST");
        auto* standIn = dynamic_cast<StandInDevice*>(&device);
        if (record == nullptr || standIn == nullptr) return OperationReturn(kArgumentMissing);
        // Every ATA request of the bridge is a hal::AtaRequest.
        auto& request = static_cast<hal::AtaRequest&>(*record);
        standIn->hardware().sendAta(request);
        return request.getLowLevelStatus() == 0 ? OperationReturn() : OperationReturn(kCommunicationError);
    }
};

// Expands to one addOperationClass call per index, made in table order.
template <std::size_t... I>
void addStandInOperations(std::index_sequence<I...>) {
    (Core::addOperationClass<StandIn<I>>(StandIn<I>::classRow().className), ...);
}

}  // namespace

// The base versions act as hardware that nothing reaches: they mark the request with status 1 and
// return false. Nodes set up without hardware use them, and so does ScriptedHardware where the
// test gave no function.
bool Hardware::sendBmic(BmicCommand& command) {
    command.request()->lowLevelStatus = 1;
    return false;
}
bool Hardware::sendScsi(ScsiCommand& command) {
    command.request()->lowLevelStatus = 1;
    return false;
}
bool Hardware::sendScsiRequest(Command::SCSIRequest& request) {
    request.lowLevelStatus = 1;
    return false;
}
bool Hardware::sendAta(hal::AtaRequest& request) {
    request.setReturnedStatus(1, 0, 0);
    return false;
}

// The transports are built from address_, not from the parameter, which is already moved from by
// then. This relies on address_ being declared before them. The figures 64 and 256 are the ones
// Node reports as its drive limits and should change together with those.
SimulatedHardware::SimulatedHardware(std::string address)
    : address_(std::move(address)), scsi_(address_), bmic_(address_, 64, 256) {}
bool SimulatedHardware::sendBmic(BmicCommand& command) { return bmic_.send(command); }
bool SimulatedHardware::sendScsi(ScsiCommand& command) { return scsi_.send(command); }
bool SimulatedHardware::sendScsiRequest(Command::SCSIRequest& request) {
    return Command::SendSCSICommand(address_, request);
}
bool SimulatedHardware::sendAta(hal::AtaRequest& request) { return Command::SendATACommand(address_, request); }

std::string simulatedAddress(const std::string& path, const std::string& protocol, const std::string& protocolAddress,
                             const std::string& kind, const std::string& diskBus) {
    Interface::SysMod::DeviceAddressFields fields;
    fields[Interface::SysMod::FieldNodePath] = path;
    fields[Interface::SysMod::FieldProtocol] = protocol;
    fields[Interface::SysMod::FieldProtocolAddress] = protocolAddress;
    // The parent address repeats the device's own protocol address.
    fields[Interface::SysMod::FieldParentProtocolAddress] = protocolAddress;
    fields[Interface::SysMod::FieldDeviceKind] = kind;
    fields[Interface::SysMod::FieldDiskBus] = diskBus;
    return Interface::SysMod::JoinDeviceAddress(fields);
}

// Counts before calling, so the test's function already sees its own call included: bmicCalls is 1
// during the first. Calls that fall back to the failing base answer are counted as well.
bool ScriptedHardware::sendBmic(BmicCommand& command) {
    ++bmicCalls;
    return bmic ? bmic(command) : Hardware::sendBmic(command);
}
bool ScriptedHardware::sendScsi(ScsiCommand& command) {
    ++scsiCalls;
    return scsi ? scsi(command) : Hardware::sendScsi(command);
}
// The parameter is called sent because request is the member holding the test's function.
bool ScriptedHardware::sendScsiRequest(Command::SCSIRequest& sent) {
    ++requestCalls;
    return request ? request(sent) : Hardware::sendScsiRequest(sent);
}
bool ScriptedHardware::sendAta(hal::AtaRequest& sent) {
    ++ataCalls;
    return ata ? ata(sent) : Hardware::sendAta(sent);
}

// Created on first use and returned by reference, so tests fill and change it in place.
// clearTree() does not touch it.
std::vector<DeviceSetup>& server() {
    static std::vector<DeviceSetup> devices;
    return devices;
}

std::vector<OperationRun>& operationRuns() {
    static std::vector<OperationRun> runs;
    return runs;
}

// discover() counts the entries down in place, so a test can read afterwards how many failures are
// left.
std::map<std::string, int>& failingDiscoveries() {
    static std::map<std::string, int> failing;
    return failing;
}

void addStandInClasses() {
    Core::addDeviceClass<Node<ControllerTag>>("Schema::ArrayController");
    Core::addDeviceClass<Node<HbaTag>>("Schema::HostBusAdapter");
    Core::addDeviceClass<Node<EnclosureTag>>("Schema::StorageEnclosure");
    Core::addDeviceClass<Node<SepTag>>("Schema::SEP");
    Core::addDeviceClass<Node<DriveTag>>("Schema::PhysicalDrive");
    Core::addDeviceClass<Node<HbaDriveTag>>("Schema::NonVorelPhysicalDrive");
    // The index range comes from the table size at compile time, so the table and the registered
    // operations cannot drift apart.
    addStandInOperations(std::make_index_sequence<std::size(standInRows)>());
}

// Takes the root's children away but leaves server(), the run log and the failure counters as they
// are. Does nothing when there is no root.
void clearTree() {
    DevicePtr root = Core::DeviceFactory().getRoot();
    if (!root) return;
    // Copied first, because RemoveDevice alters the list that the root's iterators walk. The
    // copied pointers also keep each child alive during its removal.
    std::vector<DevicePtr> children(root->ChildrenBegin(), root->ChildrenEnd());
    for (const DevicePtr& child : children) root->RemoveDevice(child);
}

}  // namespace bridgetest
