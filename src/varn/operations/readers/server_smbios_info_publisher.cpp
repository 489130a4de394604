/*
 * Reads the firmware's SMBIOS table, indexes its structures and publishes BIOS, product and
 * processor socket details on a server device. The constructors obtain the table and call walk,
 * which records where each structure and its strings begin and end. After that publish finds
 * structures by type and reads fields through bounds-checked helpers, so fields that a structure
 * is too short to hold come out empty.
 */
#include "varn/operations/readers/server_smbios_info_publisher.h"

#include <algorithm>

#include "platform/machine.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/server.h"

namespace Operations {

namespace {

constexpr std::uint32_t kRawSmbios = 0x52534D42;  // 'RSMB'
constexpr std::uint32_t kFirstRead = 65536;
// A larger answer is not an SMBIOS table.
constexpr std::uint32_t kLargestTable = 16u << 20;
constexpr std::size_t kHeader = 8;
constexpr std::size_t kStructureHeader = 4;

// Returns either an empty vector or at least the 8 header bytes. An answer above the buffer size
// is the size needed, so the call is repeated with a buffer of that size.
std::vector<std::uint8_t> readTable() {
    std::vector<std::uint8_t> table(kFirstRead);
    std::uint32_t size = platform::machine().systemFirmwareTable(kRawSmbios, 0, table.data(), kFirstRead);
    if (size > kFirstRead) {
        if (size > kLargestTable) return {};
        table.assign(size, 0);
        const std::uint32_t asked = size;
        size = platform::machine().systemFirmwareTable(kRawSmbios, 0, table.data(), asked);
        // The table no longer fits the size just announced, so its contents cannot be used.
        if (size > asked) return {};
    }
    if (size < kHeader) return {};
    // Cuts off the unused rest of the buffer, whose zeros walk would otherwise take for table
    // data.
    table.resize(size);
    return table;
}

void publishText(Core::Device& device, const char* name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), true);
}

}  // namespace

ServerSMBIOSInfoPublisher::ServerSMBIOSInfoPublisher() : table_(readTable()) { walk(); }

ServerSMBIOSInfoPublisher::ServerSMBIOSInfoPublisher(std::vector<std::uint8_t> table) : table_(std::move(table)) {
    // Restores the same rule as in readTable: no table, or one with a full header.
    if (table_.size() < kHeader) table_.clear();
    walk();
}

void ServerSMBIOSInfoPublisher::walk() {
    std::size_t position = kHeader;
    while (!table_.empty() && position + kStructureHeader <= table_.size()) {
        SmbiosStructure s;
        s.offset = position;
        s.length = table_[position + 1];
        // A length below 4 cannot cover the structure's own header, and one beyond the table would
        // let field reads run outside it. Structures found before this point are kept.
        if (s.length < kStructureHeader || s.length > table_.size() - position) break;
        std::size_t at = position + s.length;
        // The string set: texts up to an empty one; two NULs when none.
        if (at < table_.size() && table_[at] == 0) {
            // Without strings the set is two NULs, and both are skipped. At the very end of the
            // table a single NUL is accepted.
            at += (at + 1 < table_.size() && table_[at + 1] == 0) ? 2 : 1;
        } else {
            // For the bytes "AB", NUL, "C", NUL, NUL the loop moves from 0 to 3 and then to 5, and
            // the closing step gives 6, where the next structure starts.
            while (at < table_.size() && table_[at] != 0) {
                while (at < table_.size() && table_[at] != 0) ++at;
                ++at;  // the text's NUL
            }
            ++at;  // the set's closing NUL
        }
        // The steps over the NULs can pass the end of a truncated table, so the end is clamped.
        s.end = std::min(at, table_.size());
        structures_.push_back(s);
        position = s.end;
    }
}

// Start with a null cursor to get the first match; passing the same cursor again continues after
// it. It returns to null when nothing more is found, so another call would start over. The cursor
// must point into structures_, as its index is computed from the address.
const SmbiosStructure* ServerSMBIOSInfoPublisher::findStructure(std::uint8_t type,
                                                                const SmbiosStructure*& cursor) const {
    std::size_t index = 0;
    if (cursor != nullptr) index = static_cast<std::size_t>(cursor - structures_.data()) + 1;
    for (; index < structures_.size(); ++index)
        if (table_[structures_[index].offset] == type) return cursor = &structures_[index];
    return cursor = nullptr;
}

// Strings are numbered from 1, and 0 means that the field has none. A number beyond the set also
// gives an empty text.
std::string ServerSMBIOSInfoPublisher::getString(const SmbiosStructure& structure, std::uint8_t number) const {
    if (number == 0) return {};
    std::size_t at = structure.offset + structure.length;
    for (std::uint8_t n = 1; at < structure.end && table_[at] != 0; ++n) {
        std::size_t stop = at;
        while (stop < structure.end && table_[stop] != 0) ++stop;
        if (n == number) return std::string(table_.begin() + static_cast<std::ptrdiff_t>(at),
                                            table_.begin() + static_cast<std::ptrdiff_t>(stop));
        at = stop + 1;
    }
    return {};
}

std::optional<std::uint8_t> ServerSMBIOSInfoPublisher::byteField(const SmbiosStructure& structure,
                                                                 std::size_t offset) const {
    // The bound is the structure's own length, because older tables have shorter structures.
    // Without it, the read would run into the string set.
    if (offset >= structure.length) return std::nullopt;
    return table_[structure.offset + offset];
}

std::optional<std::uint16_t> ServerSMBIOSInfoPublisher::wordField(const SmbiosStructure& structure,
                                                                  std::size_t offset) const {
    if (offset + 2 > structure.length) return std::nullopt;
    return static_cast<std::uint16_t>(table_[structure.offset + offset] | table_[structure.offset + offset + 1] << 8);
}

// An absent field becomes string number 0 and so an empty text. A system structure of 0x19 bytes,
// for example, has no SKU field at 0x19.
std::string ServerSMBIOSInfoPublisher::stringField(const SmbiosStructure& structure, std::size_t offset) const {
    return getString(structure, byteField(structure, offset).value_or(0));
}

bool ServerSMBIOSInfoPublisher::publish(Common::shared_ptr<Core::Device> device, Core::Device& parent) {
    if (!hasTable() || device.get() == nullptr) return false;
    Core::Device& server = *device;
    publishText(server, "ATTR_NAME_SMBIOS_VERSION", std::to_string(table_[1]) + "." + std::to_string(table_[2]));

    const SmbiosStructure* cursor = nullptr;
    const SmbiosStructure* bios = findStructure(0, cursor);
    if (bios != nullptr) {
        publishText(server, "ATTR_NAME_BIOS_VENDOR", stringField(*bios, 0x04));
        publishText(server, "ATTR_NAME_BIOS_VERSION", stringField(*bios, 0x05));
        publishText(server, "ATTR_NAME_BIOS_RELEASE_DATE", stringField(*bios, 0x08));
    }
    // The search starts again from the front, as the structures may come in any order.
    cursor = nullptr;
    const SmbiosStructure* system = findStructure(1, cursor);
    if (system != nullptr) {
        publishText(server, "ATTR_NAME_PRODUCT_MANUFACTURER", stringField(*system, 0x04));
        const std::string name = stringField(*system, 0x05);
        publishText(server, "ATTR_NAME_PRODUCT_NAME", name);
        publishText(server, "ATTR_NAME_PRODUCT_VERSION", stringField(*system, 0x06));
        publishText(server, "ATTR_NAME_PRODUCT_SERIAL_NUMBER", stringField(*system, 0x07));
        publishText(server, "ATTR_NAME_PRODUCT_SKU", stringField(*system, 0x19));
        publishText(server, "ATTR_NAME_PRODUCT_FAMILY", stringField(*system, 0x1A));
        if (auto* named = dynamic_cast<Schema::Server*>(&server)) named->SetIdentifier(name);
    }
    // Type 4 describes one processor socket, so the count covers sockets and not cores.
    std::int32_t sockets = 0;
    cursor = nullptr;
    while (findStructure(4, cursor) != nullptr) ++sockets;
    if (sockets != 0)
        publishAttribute(&server, Core::Attribute("ATTR_NAME_PROCESSOR_SOCKETS", Core::AttributeValue(sockets)), true);

    // The device goes to the parent after its attributes are set, and also when neither structure
    // was found. The return value tells only whether BIOS or system data existed.
    DevicePublisher::publish(parent, device);
    return system != nullptr || bios != nullptr;
}

}  // namespace Operations
