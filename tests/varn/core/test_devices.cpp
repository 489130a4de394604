/*
 * Lets a test script what hardware exists, discover it into a device tree, and check both the tree
 * and the runs that built it. A discover operation first logs its run, then copies the scripted
 * numbers out of the shared hardware and publishes a new device for each. The hardware, the run
 * log and the operation registries are process-wide and outlive a single test, so they need
 * clearing or resetting before a test relies on them. The hardware and the log each have their own
 * mutex. The helpers at the end read children and operation names back from a device.
 */
#include "test_devices.h"

#include <atomic>

#include "varn/core/device_factory.h"

namespace TestTree {

namespace {

// Only grows, so clearing the log or registries does not restart it: the first root is "R:0", the
// next "R:1". Copying a root does not advance it.
std::atomic<unsigned> rootsMade{0};
std::mutex runLogLock;
std::vector<std::string> runs;

// Sets a reason only when the device carries the attribute; an empty name or null device gets the
// verdict as constructed. The device's lock is held while the attribute is looked up.
class RefuseWhenAttribute : public Core::Filter {
public:
    explicit RefuseWhenAttribute(std::string attribute) : attribute_(std::move(attribute)) {}
    Core::FilterReturn apply(DevicePtr device) override {
        Core::FilterReturn verdict;
        if (attribute_.empty() || !device) return verdict;
        Device::LockPtr lock = device->GetLock();
        Common::Synchronization::ScopedMutexLock<Device::Lock> hold(*lock);
        if (device->hasAttribute(attribute_)) {
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
            verdict.setUnavailableComment("refused by test");
        }
        return verdict;
    }

private:
    std::string attribute_;
};

}  // namespace

Root::Root() : id_("R:" + std::to_string(rootsMade.fetch_add(1))) {
    setAttribute(Attribute(Core::ATTR_NAME_TYPE, std::string(kRootType)));
    setAttribute(Attribute(Core::ATTR_NAME_UNIQUE_ID, id_));
}

// The first call creates the owning pointer, and later calls find it through the weak reference.
// The lock keeps two first callers from each creating an owner, which would delete the root twice.
// The root must therefore come from new.
DevicePtr Root::SharedThis() {
    Guard hold(GetLock());
    if (Common::shared_ptr<Root> owner = weak_from_this().lock()) return owner;
    return Common::shared_ptr<Root>(this);
}

Hardware& hardware() {
    static Hardware instance;
    return instance;
}

std::vector<std::string> runLog() {
    std::lock_guard<std::mutex> hold(runLogLock);
    return runs;
}

void clearRunLog() {
    std::lock_guard<std::mutex> hold(runLogLock);
    runs.clear();
}

void logRun(const std::string& entry) {
    std::lock_guard<std::mutex> hold(runLogLock);
    runs.push_back(entry);
}

int phaseOf(const DeviceOperation& operation) {
    auto context = operation.getReenumerateContext();
    return context ? context->phase() : 0;
}

OperationReturn DiscoverControllers::visit(Root& root) {
    logRun(name() + "@" + root.UniqueId() + "#" + std::to_string(phaseOf(*this)));
    std::vector<int> numbers;
    std::map<int, std::string> models;
    {
        std::lock_guard<std::mutex> hold(hardware().lock);
        numbers = hardware().controllers;
        models = hardware().models;
    }
    // Publishing happens after the hardware lock is released. A number without a model gets an
    // empty string from the local map, and the controller then sets no model attribute.
    for (int number : numbers) publish(root, DevicePtr(new Controller(number, models[number])));
    return OperationReturn();
}

OperationReturn DiscoverDrives::visit(Controller& controller) {
    logRun(name() + "@" + controller.UniqueId() + "#" + std::to_string(phaseOf(*this)));
    std::vector<int> numbers;
    {
        std::lock_guard<std::mutex> hold(hardware().lock);
        // A controller missing from the map gains an empty entry here, so this read can modify the
        // shared map and needs the lock.
        numbers = hardware().drives[controller.number()];
    }
    for (int number : numbers) publish(controller, DevicePtr(new Drive(number)));
    return OperationReturn();
}

OperationReturn RecordingOperation::visit(Device& device) {
    auto context = getReenumerateContext();
    lastSourceId = context ? context->getValue(Core::ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID) : std::string();
    logRun(name() + "@" + device.UniqueId() + "#" + std::to_string(phaseOf(*this)));
    device.setAttribute(Attribute("ATTR_NAME_SEEN_BY_" + name(), std::to_string(phaseOf(*this))));
    return OperationReturn(status);
}

Common::shared_ptr<Core::Filter> RecordingOperation::pFilterImpl() {
    ++filtersMade_;
    // The filter takes its own copy of the attribute name, so changing refuseWhenAttribute later
    // does not affect filters already made.
    return Common::shared_ptr<Core::Filter>(new RefuseWhenAttribute(refuseWhenAttribute));
}

OperationReturn AssociateDrives::visit(Controller& controller) {
    class BelowController : public AssociationPredicate {
    public:
        BelowController() : AssociationPredicate("ASSOCIATION_TEST_DRIVE", 3) {}
        bool match(DevicePtr visited, DevicePtr candidate) override {
            // Compares object identity, so only direct children of this very controller object
            // match, not those of an equal copy.
            return candidate->GetParent().get() == visited.get();
        }
    } predicate;
    logRun(name() + "@" + controller.UniqueId() + "#" + std::to_string(phaseOf(*this)));
    std::size_t links = associate(controller.SharedThis(), predicate, DevicePtr());
    OperationReturn result;
    result.setAttribute(Attribute("ATTR_NAME_LINKS", std::to_string(links)));
    return result;
}

void clearRegistries() {
    DeviceOperationRegistry<Root>::operations().clear();
    DeviceOperationRegistry<Controller>::operations().clear();
    DeviceOperationRegistry<Drive>::operations().clear();
}

// Blank lines inside the text are kept, but a final newline adds no extra entry: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> MemoryStream::lines() {
    std::vector<std::string> result;
    std::string all = text();
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        // "[YYYY-MM-DD hh:mm:ss] " is 22 characters.
        if (line.size() >= 22 && line[0] == '[') line = line.substr(22);
        result.push_back(line);
        start = end + 1;
    }
    return result;
}

DevicePtr makeRoot() { return (new Root())->SharedThis(); }

void useTestRootClass() { Core::setRootClass<Root>(); }

// Returns the first match in child order, or null if there is none.
DevicePtr childNumbered(const DevicePtr& device, int number) {
    for (auto& child : childrenOf(device))
        if (child->getAttributeString("ATTR_NAME_NUMBER") == std::to_string(number)) return child;
    return DevicePtr();
}

// The vector is a snapshot, so a caller can change the tree while looping over it.
std::vector<DevicePtr> childrenOf(const DevicePtr& device) {
    return std::vector<DevicePtr>(device->ChildrenBegin(), device->ChildrenEnd());
}

std::vector<std::string> operationNames(const DevicePtr& device) {
    std::vector<std::string> names;
    for (auto it = device->OperationsBegin(); it != device->OperationsEnd(); ++it) names.push_back((*it)->name());
    return names;
}

std::vector<std::string> unavailableNames(const DevicePtr& device) {
    std::vector<std::string> names;
    for (auto it = device->UnavailableOperationsBegin(); it != device->UnavailableOperationsEnd(); ++it)
        names.push_back((*it)->getAttributeString(Core::ATTR_NAME_OPERATION_NAME));
    return names;
}

}  // namespace TestTree
