/*
 * Keeps an operation's arguments and supplies its default capability and filter. Lookups go by
 * name and take the earliest entry, while setting and removing compare whole entries, so one name
 * can be listed with several values.
 */
#include "varn/core/device_operation.h"

namespace Core {

namespace {

bool identical(const DeviceOperation::Argument& a, const DeviceOperation::Argument& b) {
    return a.first == b.first && a.second.first == b.second.first && a.second.second == b.second.second;
}

}  // namespace

OperationReturn VisitorDevice::visit(Device& device) { return acceptVisitor(device, *this); }

Common::shared_ptr<Capability> DeviceOperation::pCapabilityImpl(Common::shared_ptr<Device>) {
    return Common::shared_ptr<Capability>(new Capability());
}

Common::shared_ptr<Filter> DeviceOperation::pFilterImpl() { return Common::shared_ptr<Filter>(new NullFilter()); }

// Setting an identical entry again moves it to the end. With equal first parts, x=1 then x=2 makes
// getArgument for x answer 1; setting x=1 again leaves x=2 earliest, so it answers 2.
void DeviceOperation::setArgument(const Argument& entry) {
    removeArgument(entry);
    arguments_.push_back(entry);
}

void DeviceOperation::removeArgument(const Argument& entry) {
    for (auto it = arguments_.begin(); it != arguments_.end(); ++it) {
        if (identical(*it, entry)) {
            arguments_.erase(it);
            return;
        }
    }
}

// The pointer leads into arguments_, so use it before the list changes.
const DeviceOperation::Argument* DeviceOperation::firstArgument(const std::string& name) const {
    for (const auto& entry : arguments_)
        if (entry.second.first == name) return &entry;
    return nullptr;
}

bool DeviceOperation::hasArgument(const std::string& name) const { return firstArgument(name) != nullptr; }

std::string DeviceOperation::getArgument(const std::string& name) const {
    const Argument* entry = firstArgument(name);
    return entry ? entry->second.second.toString() : std::string();
}

AttributeValue DeviceOperation::getArgumentValue(const std::string& name) const {
    const Argument* entry = firstArgument(name);
    return entry ? entry->second.second : AttributeValue();
}

// A missing argument equals no text, not even an empty one, though getArgument answers empty text
// for it.
bool DeviceOperation::argumentEquals(const std::string& name, const std::string& text) const {
    const Argument* entry = firstArgument(name);
    return entry != nullptr && entry->second.second.toString() == text;
}

}  // namespace Core
