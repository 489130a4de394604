/*
 * Identifies a task by its name alone; the key also needs a parent, because its first part comes
 * from above.
 */
#include "varn/schema/tasks.h"

namespace Schema {

Tasks::Tasks(const std::string&, const std::string& taskName) : taskName_(taskName) {}

bool Tasks::IsSameDevice(Core::Device& other) {
    Tasks* same = sameClass(other);
    return same != nullptr && same->taskName_ == taskName_;
}

std::string Tasks::UniqueIdText() {
    if (!HasParent()) return "xxx";
    return keyBelow(Above::ArrayOwner, ",Task:" + taskName_);
}

}  // namespace Schema
