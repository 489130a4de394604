/*
 * Dumps a device tree as nested text, depth first. Each visit writes the device's own facts and
 * then calls itself for the children before closing the element, so the nesting of the output
 * follows the tree.
 */
#include "varn/core/visitor_debug_xml.h"

#include "varn/core/device.h"

namespace {

const char* const quote = "\"";
const char* const lineBreak = "\n";

}  // namespace

void VisitorDebugXML::write(const std::string& text) {
    // Without a stream the walk still runs and still answers success; only the text is lost.
    if (stream_) stream_->write(text);
}

Core::OperationReturn VisitorDebugXML::visit(Core::Device& device) {
    Core::Device::LockPtr lock = device.GetLock();
    Common::Synchronization::ScopedMutexLock<Core::Device::Lock> hold(*lock);
    // Read once, so the opening and closing tags match.
    std::string type = device.getAttributeString(Core::ATTR_NAME_TYPE);

    write("<" + type + ">" + lineBreak);
    for (auto it = device.attributesBegin(); it != device.attributesEnd(); ++it)
        write("<Attribute " + it->first + "=" + quote + it->second.toString() + quote + " />" + lineBreak);

    Common::shared_ptr<Core::Device> self = device.SharedThis();
    for (auto it = device.OperationsBegin(); it != device.OperationsEnd(); ++it) {
        Core::DeviceOperation& operation = **it;
        Common::shared_ptr<Core::Capability> capability = operation.pCapabilityImpl(self);
        write(std::string("<Operation Name=") + quote + operation.name() + quote + ">");
        // With no child capabilities, the element closes on the line it opened on, and the
        // capability's own kind and attributes are not written.
        if (capability && capability->capabilitiesBegin() != capability->capabilitiesEnd())
            writeCapabilities(*capability);
        write(std::string("</Operation>") + lineBreak);
    }

    for (auto it = device.UnavailableOperationsBegin(); it != device.UnavailableOperationsEnd(); ++it) {
        // This trailing space and the one before each attribute add up: an attribute a with value
        // 1 gives two spaces before a="1".
        std::string line = "<UnavailableOperation ";
        for (auto attribute = (*it)->attributesBegin(); attribute != (*it)->attributesEnd(); ++attribute)
            line += " " + attribute->first + "=" + quote + attribute->second.toString() + quote;
        write(line + "/>" + lineBreak);
    }

    for (auto it = device.AssociationsBegin(); it != device.AssociationsEnd(); ++it) {
        Core::DeviceAssociation& association = **it;
        write(std::string("<Association name=") + quote + association.name() + quote + ">");
        for (auto member = association.devicesBegin(); member != association.devicesEnd(); ++member) {
            // The id is copied out in an inner block, so the member's lock is released before the
            // stream is written.
            std::string id;
            {
                Core::Device::LockPtr memberLock = (*member)->GetLock();
                Common::Synchronization::ScopedMutexLock<Core::Device::Lock> holdMember(*memberLock);
                id = (*member)->getAttributeString(Core::ATTR_NAME_UNIQUE_ID);
            }
            write(std::string("<device ") + Core::ATTR_NAME_UNIQUE_ID + "=" + quote + id + quote + " />" + lineBreak);
        }
        write(std::string("</Association>") + lineBreak);
    }

    // The recursion walks a copy of the child list, so its iterators do not depend on the device's
    // own list staying unchanged.
    Core::Device::Children children(device.ChildrenBegin(), device.ChildrenEnd());
    for (auto& child : children) visit(*child);

    write("</" + type + ">" + lineBreak);
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

// Recurses through the child capabilities. A kind K with attribute a of value 1 and no children
// gives <K a="1"> on one line and </K> on the next.
void VisitorDebugXML::writeCapabilities(Core::Capability& capability) {
    std::string text = "<" + capability.kind();
    for (auto it = capability.attributesBegin(); it != capability.attributesEnd(); ++it)
        text += " " + it->first + "=" + quote + it->second.toString() + quote;
    write(text + ">" + lineBreak);
    for (auto it = capability.capabilitiesBegin(); it != capability.capabilitiesEnd(); ++it)
        writeCapabilities(**it);
    write("</" + capability.kind() + ">" + lineBreak);
}
