/*
 * Gives an array controller a surface-scan task as a child and marks it running or stopped when
 * the controller answers the status command. The visit builds and names the task, sends the
 * command, adds the status if there is one and publishes the task last. The filter wraps the
 * firmware activation check, whose verdict it returns unchanged.
 */
#include "varn/operations/discovery/discover_tasks.h"

#include "varn/commands/controller_info_commands.h"
#include "varn/commands/publish_command_status.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_fields.h"
#include "varn/schema/tasks.h"

namespace Operations {

namespace {

constexpr const char* kSurfaceScan = "SurfaceScan";
constexpr std::size_t kScanRunning = 100;

void publishText(Core::Device& device, const std::string& name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

}  // namespace

Common::shared_ptr<Core::Filter> DiscoverTasks::pFilterImpl() {
    class DiscoverTasksFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            return FilterOFAStatus(false).check(device);
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverTasksFilter());
}

Core::OperationReturn DiscoverTasks::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    // A controller object whose type attribute is something else gets no task and no command, and
    // the result is still a success.
    if (!controller.hasAttributeValue(Core::ATTR_NAME_TYPE, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) return result;
    Common::shared_ptr<Core::Device> task(new Schema::Tasks(std::string(), kSurfaceScan));
    publishText(*task, "ATTR_NAME_TASK_NAME", kSurfaceScan);
    publishText(*task, "ATTR_NAME_TASK_TYPE", "ATTR_VALUE_TASK_TYPE_SURFACE_SCAN");
    SenseSurfaceStatus surface;
    Core::OperationReturn commandStatus;  // dropped: a failure never reaches the result
    if (publishCommandStatus(surface, static_cast<BMICDevice*>(&controller), commandStatus)) {
        // Any nonzero word counts as running, so 1 and 500 read alike and only 0 means stopped.
        const bool running = Schema::replyWord({surface.data(), surface.dataLength()}, kScanRunning) != 0;
        publishText(*task, "ATTR_NAME_TASK_STATUS",
                    running ? "ATTR_VALUE_TASK_STATUS_RUNNING" : "ATTR_VALUE_TASK_STATUS_STOPPED");
    }
    publish(controller, task);
    return result;
}

}  // namespace Operations
