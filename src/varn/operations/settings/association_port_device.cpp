/*
 * Links a port to the physical drives attached to it, searching from the array controller that
 * owns the port. The visit finds that controller and builds one predicate around it, which settles
 * on one of two tests as it is built and applies it to the candidates. With mixed mode it reads a
 * drive's connection numbers by a command through the controller; otherwise it compares names
 * already held as attributes.
 */
#include "varn/operations/settings/association_port_device.h"

#include "varn/commands/identify_physical_drive.h"
#include "varn/operations/settings/association_predicates.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

namespace {

constexpr std::size_t kConnectionNumbers = 1947;

class PortDevicePredicate : public AssociationPredicate {
public:
    explicit PortDevicePredicate(Common::shared_ptr<Core::Device> controller)
        : AssociationPredicate("ASSOCIATION_PORT_DEVICE", LinkCandidateIntoVisited | LinkVisitedIntoCandidate),
          controller_(std::move(controller)),
          mixedMode_(attributeIs(controller_, "ATTR_NAME_HBA_MIXED_MODE_SUPPORTED",
                                 "ATTR_VALUE_HBA_MIXED_MODE_SUPPORTED_TRUE")) {}

    bool match(Common::shared_ptr<Core::Device> port, Common::shared_ptr<Core::Device> candidate) override {
        if (!attributeIs(candidate, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) return false;
        const Core::AttributeValue value = port->getAttribute("ATTR_NAME_PORT_CONNECTION_NUMBER");
        const std::uint8_t* held = value.any().as<std::uint8_t>();
        const std::uint8_t connection = held != nullptr ? *held : 0;
        if (mixedMode_) {
            auto* bmic = dynamic_cast<BMICDevice*>(controller_.get());
            std::uint32_t number = 0;
            if (bmic == nullptr || !physicalDriveNumber(candidate, number)) return false;
            Common::copy_ptr<std::uint8_t> reply(3072);
            Core::OperationReturn identified = identifyPhysicalDrive(
                Core::OperationReturn(), controller_, bmic, static_cast<std::uint16_t>(number), reply, 0);
            // A drive that did not answer is on no port (its zero bytes
            // would name connection 0).
            if (!identified.isSuccess()) return false;
            Schema::ReplyBytes bytes = Schema::replyBytes(reply);
            // One equal byte out of the four is enough, and a byte the reply does not reach is
            // skipped. For connection 2, bytes reading 0, 2, 0, 0 match at i = 1, which is offset
            // 1948.
            for (std::size_t i = 0; i < 4; ++i)
                if (Schema::replyHolds(bytes, kConnectionNumbers + i, 1) &&
                    Schema::replyByte(bytes, kConnectionNumbers + i) == connection)
                    return true;
            return false;
        }
        return candidate->hasAttribute("ATTR_NAME_PORT") &&
               port->getAttributeString("ATTR_NAME_PORT_NAME") == candidate->getAttributeString("ATTR_NAME_PORT");
    }

private:
    // Must stay declared ahead of mixedMode_: members are initialised in declaration order, and
    // the mode is read through this pointer.
    Common::shared_ptr<Core::Device> controller_;
    bool mixedMode_;
};

}  // namespace

Core::OperationReturn AssociationPortDevice::visit(Core::Device& device) {
    Common::shared_ptr<Core::Device> source = device.SharedThis();
    Common::shared_ptr<Core::Device> controller = findOwningArrayController(source);
    // Without an owning array controller there is no base to search from, so no link is made and a
    // default result goes back.
    if (!controller) return Core::OperationReturn();
    PortDevicePredicate predicate(controller);
    associateWithType(source, predicate, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE", controller);
    return Core::OperationReturn();
}

}  // namespace Operations
