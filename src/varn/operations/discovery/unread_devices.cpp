#include "varn/operations/discovery/unread_devices.h"

#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

void noteUnreadDevice(Core::Device& holder, const std::string& line) {
    std::string lines = holder.getAttributeString(kUnreadEndDevicesAttribute);
    if (("\n" + lines + "\n").find("\n" + line + "\n") != std::string::npos) return;
    lines += (lines.empty() ? "" : "\n") + line;
    publishAttribute(&holder, Core::Attribute(kUnreadEndDevicesAttribute, lines), false);
}

std::string identifyFailureText(const Core::OperationReturn& identified) {
    std::string status = identified.getAttributeString("ATTR_NAME_STATUS");
    if (status == "ATTR_VALUE_STATUS_FAILURE" && !identified.hasAttribute("ATTR_NAME_LOW_LEVEL_STATUS") &&
        !identified.hasAttribute("ATTR_NAME_SCSI_STATUS"))
        return "no identity came back";
    const std::string prefix = "ATTR_VALUE_STATUS_";
    if (status.compare(0, prefix.size(), prefix) == 0) status.erase(0, prefix.size());
    return "identify failed with status " + status;
}

}  // namespace Operations
