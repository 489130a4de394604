/*
 * Reads the SMBIOS settings of a scenario into SmbiosData and encodes them as a byte table.
 * readSmbios() checks the version and the texts while reading, and encodeSmbiosTable() writes the
 * texts as they come, without a check of its own. Structure builds one entry at a time; the
 * entries are collected in a separate buffer first, because the header in front needs their total
 * length.
 */
#include "sim/smbios_table.h"

#include "sim/scenario_reader.h"

namespace sim {
namespace {

constexpr std::uint8_t kBiosLength = 0x18;       // SMBIOS 2.4 and later
constexpr std::uint8_t kSystemLength = 0x1B;     // SMBIOS 2.4 and later
constexpr std::uint8_t kProcessorLength = 0x2A;  // SMBIOS 2.6 and later
constexpr std::uint8_t kSlotLength = 0x11;       // SMBIOS 2.6 and later

// One structure: the formatted area (its type, length and handle filled in)
// and its strings; string fields hold the 1-based number of their text,
// 0 for an empty one.
class Structure {
public:
    // The area starts as zeros, so a field that is not set reads 0. Offsets are not checked: each
    // must lie below length, and word() also needs the byte after it. Words are stored low byte
    // first, so handle 0x0102 becomes 02 01.
    Structure(std::uint8_t type, std::uint8_t length, std::uint16_t handle) : area_(length, 0) {
        area_[0] = type;
        area_[1] = length;
        area_[2] = static_cast<std::uint8_t>(handle);
        area_[3] = static_cast<std::uint8_t>(handle >> 8);
    }
    void byte(std::size_t offset, std::uint8_t value) { area_[offset] = value; }
    void word(std::size_t offset, std::uint16_t value) {
        area_[offset] = static_cast<std::uint8_t>(value);
        area_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    void string(std::size_t offset, const std::string& text) {
        // Numbers follow the order of the calls, the first text getting 1, and match the order in
        // which appendTo() writes them. An empty text is not stored because its lone zero byte
        // would end the string list early.
        if (text.empty()) return;
        strings_.push_back(text);
        area_[offset] = static_cast<std::uint8_t>(strings_.size());
    }
    void appendTo(std::vector<std::uint8_t>& table) const {
        table.insert(table.end(), area_.begin(), area_.end());
        for (const std::string& s : strings_) {
            table.insert(table.end(), s.begin(), s.end());
            table.push_back(0);
        }
        // The list ends with a zero after the last text's own zero: "A" and "B" give 41 00 42 00
        // 00. Without texts this adds the first of the two zeros that must still follow the area.
        if (strings_.empty()) table.push_back(0);
        table.push_back(0);
    }

private:
    std::vector<std::uint8_t> area_;
    std::vector<std::string> strings_;
};

std::string boundedText(ScenarioObject& o, std::string_view name) {
    std::string text = o.text(name);
    if (text.size() > 64) o.fail(name, "has more than 64 characters");
    // A NUL inside a text would end it early in the string list and shift the numbers of the texts
    // after it.
    if (text.find('\0') != std::string::npos) o.fail(name, "holds a NUL character");
    return text;
}

}  // namespace

std::optional<SmbiosData> readSmbios(ScenarioObject& document) {
    auto o = document.optionalObject("smbios");
    // No object means no data at all, while an empty object gives the defaults of SmbiosData.
    if (!o) return std::nullopt;
    SmbiosData data;
    const std::string version = o->text("version", "3.2");
    const std::size_t dot = version.find('.');
    try {
        // Throwing here sends a missing dot down the same path as text that stoul refuses; 3.10
        // gives minor 10, and 3.300 fails the range test.
        if (dot == std::string::npos) throw std::invalid_argument(version);
        const unsigned long major = std::stoul(version.substr(0, dot));
        const unsigned long minor = std::stoul(version.substr(dot + 1));
        if (major > 255 || minor > 255) throw std::out_of_range(version);
        data.major = static_cast<std::uint8_t>(major);
        data.minor = static_cast<std::uint8_t>(minor);
    } catch (const std::exception&) {
        o->fail("version", "is not a version \"major.minor\"");
    }
    if (auto bios = o->optionalObject("bios")) {
        data.biosVendor = boundedText(*bios, "vendor");
        data.biosVersion = boundedText(*bios, "version");
        data.biosReleaseDate = boundedText(*bios, "releaseDate");
        bios->finish();
    }
    if (auto system = o->optionalObject("system")) {
        data.manufacturer = boundedText(*system, "manufacturer");
        data.product = boundedText(*system, "product");
        data.version = boundedText(*system, "version");
        data.serialNumber = boundedText(*system, "serialNumber");
        data.sku = boundedText(*system, "sku");
        data.family = boundedText(*system, "family");
        system->finish();
    }
    data.processors = o->number<unsigned>("processors", data.processors, 0, 64);
    for (ScenarioObject& s : o->objects("slots")) {
        SmbiosSlot slot;
        slot.designation = boundedText(s, "designation");
        slot.type = s.number<std::uint8_t>("type", slot.type);
        slot.usage = s.number<std::uint8_t>("usage", slot.usage);
        slot.id = s.number<std::uint16_t>("id", slot.id);
        slot.segment = s.number<std::uint16_t>("segment", slot.segment);
        slot.bus = s.number<std::uint8_t>("bus", slot.bus);
        slot.deviceFunction = s.number<std::uint8_t>("deviceFunction", slot.deviceFunction);
        s.finish();
        data.slots.push_back(slot);
    }
    o->finish();
    return data;
}

std::vector<std::uint8_t> encodeSmbiosTable(const SmbiosData& data) {
    std::vector<std::uint8_t> structures;
    // Handles rise by one in writing order: with one processor and two slots they are 0 for BIOS,
    // 1 for system, 2 for the processor, 3 and 4 for the slots and 5 for the end.
    std::uint16_t handle = 0;

    Structure bios(0, kBiosLength, handle++);
    bios.string(0x04, data.biosVendor);
    bios.string(0x05, data.biosVersion);
    bios.word(0x06, 0xF000);  // BIOS starting address segment
    bios.string(0x08, data.biosReleaseDate);
    bios.byte(0x09, 0xFF);    // ROM size: see the extended size
    bios.appendTo(structures);

    Structure system(1, kSystemLength, handle++);
    system.string(0x04, data.manufacturer);
    system.string(0x05, data.product);
    system.string(0x06, data.version);
    system.string(0x07, data.serialNumber);
    system.byte(0x18, 6);  // wake-up type: power switch
    system.string(0x19, data.sku);
    system.string(0x1A, data.family);
    system.appendTo(structures);

    // Names count from 1, so two processors are Proc 1 and Proc 2; a count of 0 writes no
    // structure.
    for (unsigned i = 0; i < data.processors; ++i) {
        Structure processor(4, kProcessorLength, handle++);
        processor.string(0x04, "Proc " + std::to_string(i + 1));
        processor.byte(0x05, 3);  // central processor
        processor.appendTo(structures);
    }

    for (const SmbiosSlot& s : data.slots) {
        Structure slot(9, kSlotLength, handle++);
        slot.string(0x04, s.designation);
        slot.byte(0x05, s.type);
        slot.byte(0x06, 0x0D);  // data bus width: x16
        slot.byte(0x07, s.usage);
        slot.byte(0x08, 0x04);  // long length
        slot.word(0x09, s.id);
        slot.byte(0x0B, 0x04);  // 3.3 V
        slot.word(0x0D, s.segment);
        slot.byte(0x0F, s.bus);
        slot.byte(0x10, s.deviceFunction);
        slot.appendTo(structures);
    }

    // Takes six bytes, four of area and two zeros, as it has no strings; it must come last, and it
    // counts towards the length below.
    Structure(127, 4, handle).appendTo(structures);

    std::vector<std::uint8_t> table = {0, data.major, data.minor, 0};
    const auto length = static_cast<std::uint32_t>(structures.size());
    // Lowest byte first: 0x0123 becomes 23 01 00 00. The length covers the structures without the
    // eight header bytes.
    for (int i = 0; i < 4; ++i) table.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    table.insert(table.end(), structures.begin(), structures.end());
    return table;
}

}  // namespace sim
