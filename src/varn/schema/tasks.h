#pragma once
// A background task of an array controller, a child of the controller,
// known by its name ("SurfaceScan" for the surface scan). Its discoverer
// publishes its name, type and whether it runs. Controller commands go to
// the controller.
#include <string>

#include "varn/commands/bmic_forward_device.h"
#include "varn/schema/device_frame.h"

namespace Schema {

class Tasks : public DeviceFrame<Tasks>, public BMICForwardDevice {
public:
    static constexpr const char* typeValue = "ATTR_VALUE_TYPE_TASK";

    // The address (the controller's) is not kept. Publishes "ATTR_NAME_TYPE"
    // only.
    Tasks(const std::string& address, const std::string& taskName);
    Tasks(const Tasks& other) = default;
    ~Tasks() override = default;

    const std::string& GetTaskName() const { return taskName_; }

    // Another task with the same name.
    bool IsSameDevice(Core::Device& other) override;
    // "xxx" without a parent; otherwise the owning array controller's key +
    // ",Task:" + the task name.
    std::string UniqueIdText() override;

private:
    std::string taskName_;
};

using VisitorTasks = Visitor<Tasks>;

}  // namespace Schema
