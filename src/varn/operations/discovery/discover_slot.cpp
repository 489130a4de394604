/*
 * Turns the system-slot records of the SMBIOS data into children of the server. A single reader
 * object serves the whole walk: it finds the next record and takes fields out of it, and a slot is
 * published after its attributes are set.
 */
#include "varn/operations/discovery/discover_slot.h"

#include <optional>

#include "varn/operations/readers/server_smbios_info_publisher.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/slot.h"

namespace Operations {

namespace {

constexpr std::uint8_t kSystemSlot = 9;
constexpr std::uint8_t kInUse = 0x04;

// An empty optional means the record has no such field, and nothing is published. std::to_string
// promotes a byte to int, so 0x1F becomes "31" and not a character.
template <class T>
void publishNumber(Core::Device& slot, const char* name, std::optional<T> value) {
    if (value) publishAttribute(&slot, Core::Attribute(name, Core::AttributeValue(std::to_string(*value))), false);
}

}  // namespace

Core::OperationReturn DiscoverSlot::visit(Schema::Server& server) {
    ServerSMBIOSInfoPublisher smbios;
    const SmbiosStructure* cursor = nullptr;
    // The walk ends when findStructure returns null.
    while (const SmbiosStructure* record = smbios.findStructure(kSystemSlot, cursor)) {
        const std::string designation = smbios.stringField(*record, 0x04);
        Common::shared_ptr<Core::Device> slot(new Schema::Slot(designation));
        publishAttribute(slot.get(), Core::Attribute("ATTR_NAME_SLOT_DESIGNATION", Core::AttributeValue(designation)),
                         false);
        // A usage byte other than 4, for example 3, gives FALSE; a record without the byte gets no
        // attribute.
        if (auto usage = smbios.byteField(*record, 0x07))
            publishAttribute(slot.get(),
                             Core::Attribute("ATTR_NAME_SLOT_IN_USE", Core::AttributeValue(*usage == kInUse
                                                                                           ? "ATTR_VALUE_SLOT_IN_USE_TRUE"
                                                                                           : "ATTR_VALUE_SLOT_IN_USE_FALSE")),
                             false);
        publishNumber(*slot, "ATTR_NAME_SLOT_TYPE", smbios.byteField(*record, 0x05));
        publishNumber(*slot, "ATTR_NAME_SLOT_ID", smbios.wordField(*record, 0x09));
        publishNumber(*slot, "ATTR_NAME_SLOT_BUS", smbios.byteField(*record, 0x0F));
        publishNumber(*slot, "ATTR_NAME_SLOT_DEVICE_FUNCTION", smbios.byteField(*record, 0x10));
        publishNumber(*slot, "ATTR_NAME_SLOT_SEGMENT_NUMBER", smbios.wordField(*record, 0x0D));
        publish(server, slot);
    }
    return Core::OperationReturn();
}

}  // namespace Operations
