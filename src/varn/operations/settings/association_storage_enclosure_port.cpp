/*
 * Links a storage enclosure to the ports through which it is reached. For a candidate port the
 * predicate asks the enclosure's controller for the bus parameters of the box, merges several
 * reply fields into one bitmap of eight paths, and looks for a path whose connector name equals
 * the port's name. The visit only supplies the search base, so the predicate checks the types of
 * both devices itself.
 */
#include "varn/operations/settings/association_storage_enclosure_port.h"

#include "varn/commands/bmic_traits.h"
#include "varn/commands/controller_command.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/settings/association_predicates.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/reply_fields.h"
#include "varn/schema/storage_enclosure.h"
#include "varn/transport/concrete_bmic_device.h"

namespace Operations {

namespace {

class StorageEnclosurePortPredicate : public AssociationPredicate {
public:
    StorageEnclosurePortPredicate()
        : AssociationPredicate("ASSOCIATION_STORAGE_ENCLOSURE_PORT", LinkCandidateIntoVisited | LinkVisitedIntoCandidate) {}

    bool match(Common::shared_ptr<Core::Device> enclosure, Common::shared_ptr<Core::Device> candidate) override {
        if (!attributeIs(enclosure, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE") ||
            !attributeIs(candidate, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PORT"))
            return false;
        const std::string port = candidate->getAttributeString("ATTR_NAME_PORT_NAME");
        if (dynamic_cast<Schema::StorageEnclosure*>(enclosure.get()) == nullptr) return false;
        Common::shared_ptr<Core::Device> controller = findOwningController(enclosure);
        auto* bmic = dynamic_cast<ConcreteBMICDevice*>(controller.get());
        if (bmic == nullptr) return false;
        const std::uint8_t box = Common::stringToUInt8(enclosure->getAttributeString("ATTR_NAME_BOX_INDEX"));
        SenseControllerCommand<SenseBusParametersTrait> sense(box, 0, 0);
        // A failed command counts as no match, so the enclosure is left unlinked to this port
        // rather than the search being stopped.
        if (!sense.execute(*bmic)) return false;
        Schema::ReplyBytes reply(sense.data(), sense.dataLength());
        // The remainder keeps the shift below the width of the type, and the cast to eight bits
        // drops what lies above path 7. A byte of 3 adds 0x08 to the bitmap; a byte of 9 gives
        // 0x200, which the cast turns into 0.
        const unsigned shift = Schema::replyByte(reply, 425) % 32;
        std::uint8_t paths = static_cast<std::uint8_t>(Schema::replyByte(reply, 424) | Schema::replyByte(reply, 423) |
                                                       static_cast<std::uint8_t>(1u << shift));
        // Byte 1275 counts only when the length in the reply takes it in, and 1276 is the smallest
        // length that does.
        if (Schema::replyDword(reply, 482) > 1275) paths |= Schema::replyByte(reply, 1275);
        const bool longNames = controller->isTrue("ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED");
        bool matched = false;
        for (unsigned i = 0; i < 8; ++i) {
            if (((paths >> i) & 1u) == 0) continue;
            std::string name;
            if (longNames) {
                // Each path has its own eight-byte name: path 2 reads offsets 1226 to 1233.
                // Trimming removes the padding that would spoil the comparison.
                if (Schema::replyHolds(reply, 1210 + 8 * i, 8))
                    name = Common::trim(stringFromField(reply.data() + 1210 + 8 * i, 8));
            } else if (Schema::replyHolds(reply, 214, 2)) {
                name = stringFromField(reply.data() + 214, 2);
            }
            matched = matched || name == port;
        }
        return matched;
    }
};

}  // namespace

Core::OperationReturn AssociationStorageEnclosurePort::visit(Core::Device& device) {
    Common::shared_ptr<Core::Device> source = device.SharedThis();
    StorageEnclosurePortPredicate predicate;
    associate(source, predicate, findOwningController(source));
    return Core::OperationReturn();
}

}  // namespace Operations
