/*
 * Builds simulated disks and volumes from scenario JSON and registers them with a StorageStack.
 * loadDisks hands each entry to loadDisk, which reads identity, capacity and partition table into
 * one DiskInfo, wraps it in an OsDiskModel and adds it to the stack. The stack is the shared
 * state: names, numbers and paths are checked against what it already holds, so list order matters
 * and each disk sees the ones before it. loadVolumes looks up extents by disk number there, so the
 * disks have to be loaded first. An entry is added only after its members have been read and
 * checked.
 */
#include "sim/storage/os_disk_scenario.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>

#include "sim/storage/block_device_model.h"
#include "sim/storage/storage_scenario.h"
#include "sim/storage/target_members.h"
#include "sim/text.h"

namespace sim::storage {
namespace {

using json = nlohmann::json;

struct Named {
    const char* name;
    std::uint32_t value;
};

// A member that is one of the names, or a number.
std::uint32_t namedNumber(ScenarioObject& o, std::string_view member, std::uint32_t fallback,
                          std::initializer_list<Named> names, std::uint32_t max) {
    // An absent member yields the fallback as it stands, without a check against max.
    const json* j = o.raw(member);
    if (!j) return fallback;
    if (j->is_string()) {
        std::string text = j->get<std::string>();
        // The match is exact and case-sensitive, and a name's value is returned without comparing
        // it to max.
        for (const Named& n : names)
            if (text == n.name) return n.value;
        // Text that starts with a digit is left for wholeNumber to judge. Other unmatched text,
        // the empty string included, fails here, so that a misspelt name is answered with the list
        // of accepted ones.
        if (text.empty() || (text[0] < '0' || text[0] > '9')) {
            std::string list;
            for (const Named& n : names) list += std::string(list.empty() ? "\"" : ", \"") + n.name + "\"";
            o.fail(member, "is \"" + text + "\", not one of " + list + " or a number");
        }
    }
    return static_cast<std::uint32_t>(ScenarioObject::wholeNumber(*j, o.memberPath(member), 0, max));
}

// The values are those of the Windows STORAGE_BUS_TYPE enumeration. A bus without a name here,
// such as 6, can still be given as a plain number.
const std::initializer_list<Named> kBusTypes = {
    {"scsi", 1}, {"atapi", 2}, {"ata", 3},  {"usb", 7},      {"raid", 8},    {"iscsi", 9},
    {"sas", 10}, {"sata", 11}, {"virtual", 14}, {"spaces", 16}, {"nvme", 17},
};
const std::initializer_list<Named> kIdentifierTypes = {
    {"vendorSpecific", 0},    {"t10VendorId", 1},     {"eui64", 2}, {"naa", 3},      {"relativeTargetPort", 4},
    {"targetPortGroup", 5}, {"logicalUnitGroup", 6}, {"md5", 7},   {"scsiName", 8},
};
const std::initializer_list<Named> kAssociations = {{"device", 0}, {"port", 1}, {"target", 2}};
const std::initializer_list<Named> kCodeSets = {{"binary", 1}, {"ascii", 2}, {"utf8", 3}};

// Partition types of GPT disks by name (the published GUIDs).
constexpr std::pair<const char*, const char*> kGptTypes[] = {
    {"basicData", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},
    {"ldmMetadata", "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3"},
    {"ldmData", "AF9B60A0-1431-4F62-BC68-3311714A69AD"},
    {"msr", "E3C9E316-0B5C-4DB8-817D-F92DF00215AE"},
    {"efiSystem", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"},
    {"recovery", "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC"},
};

// UTF-8 to UTF-16; false for bytes that are no UTF-8.
bool utf16From(const std::string& text, std::u16string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow: 0xC3 gives 1, 0xE2 gives 2, 0xF0
        // gives 3. A stray continuation byte such as 0x80 gives -1 and is refused.
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // For a multi-byte sequence the last byte must lie inside the text, otherwise the loop
        // below would read past the end. For a single byte the limit is raised by one, so the test
        // cannot fail there.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size() + (extra == 0 ? 1 : 0)) return false;
        // The shift leaves just the payload bits of the lead byte: 0x1F for one extra byte, 0x0F
        // for two, 0x07 for three.
        std::uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        i += static_cast<std::size_t>(extra) + 1;
        // Code points above 0xFFFF need a surrogate pair. U+1F600 becomes 0xF600 after the
        // subtraction, whose upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return true;
}

Guid guidMember(ScenarioObject& o, std::string_view name) {
    std::string text = o.requiredText(name);
    Guid guid;
    if (!guidFromText(text, guid)) o.fail(name, "needs a GUID such as \"{8A1B52C0-0D3E-4F61-9C20-57AE10B2C3D4}\"");
    return guid;
}

// An invented GUID that differs by the two numbers.
Guid madeGuid(std::uint32_t a, std::uint32_t b) {
    // The formatted text has 36 characters plus the terminator, so it fits as long as a is masked
    // to four digits. For a = 2 and b = 1 it reads 5A3C0002-0000-4000-8000-000000000001, and since
    // it has the right form the result of guidFromText is not checked.
    char text[40];
    std::snprintf(text, sizeof text, "5A3C%04X-0000-4000-8000-0000%08X", a & 0xFFFF, b);
    Guid g;
    guidFromText(text, g);
    return g;
}

DiskIdentifier identifierFrom(ScenarioObject& o) {
    DiskIdentifier id;
    id.type = namedNumber(o, "type", 3, kIdentifierTypes, 15);
    id.association = namedNumber(o, "association", 0, kAssociations, 3);
    // The two flags are equal when both members are given or both are missing, and either case is
    // an error.
    if (o.has("value") == o.has("text")) o.fail("value", "or \"text\" is required, one of them");
    if (auto bytes = optionalHexBytes(o, "value", 1, 255)) {
        id.bytes = *bytes;
        // The code set follows the form of the input: hex bytes default to binary, text to ascii,
        // and a SCSI name to utf8.
        id.codeSet = namedNumber(o, "codeSet", 1, kCodeSets, 15);
    } else {
        std::string text = o.requiredText("text");
        id.bytes.assign(text.begin(), text.end());
        // A SCSI name string ends with a zero and fills a multiple of four bytes.
        if (id.type == 8)
            do id.bytes.push_back(0);
            while (id.bytes.size() % 4);
        // The do-while above appends at least one zero, so a name of 4 characters grows to 8
        // bytes, not 4. The size check below counts this padding: 251 characters make 252 bytes
        // and pass, 252 make 256 and fail.
        id.codeSet = namedNumber(o, "codeSet", id.type == 8 ? 3 : 2, kCodeSets, 15);
        if (id.bytes.size() > 255) o.fail("text", "holds more than 255 bytes");
    }
    o.finish();
    return id;
}

DiskPartition partitionFrom(ScenarioObject& o, DiskLayout::Style style, std::uint32_t disk, std::size_t index) {
    DiskPartition p;
    p.number = o.number<std::uint32_t>("number", static_cast<std::uint32_t>(index + 1));
    // With both limits at 2^62, offset plus length stays at or below 2^63 and cannot wrap in 64
    // unsigned bits.
    p.offset = o.requiredNumber<std::uint64_t>("offset", 0, 1ull << 62);
    p.length = o.requiredNumber<std::uint64_t>("length", 0, 1ull << 62);
    if (style == DiskLayout::Style::Mbr) {
        p.mbrType = o.requiredNumber<std::uint8_t>("type");
        p.bootable = o.flag("bootable", false);
    } else {
        // This branch means GPT, because loadDisk refuses partitions on a raw disk before it calls
        // this function.
        std::string type = o.requiredText("type");
        bool named = false;
        for (const auto& [name, guid] : kGptTypes)
            if (type == name) named = guidFromText(guid, p.gptType);
        if (!named && !guidFromText(type, p.gptType))
            o.fail("type", "is \"" + type +
                               "\", neither a GUID nor one of \"basicData\", \"ldmMetadata\", \"ldmData\", \"msr\", "
                               "\"efiSystem\", \"recovery\"");
        // The made-up id uses the position in the list, not "number", so two partitions of a disk
        // get different ids even if their numbers are equal.
        p.gptId = o.has("id") ? guidMember(o, "id") : madeGuid(disk, static_cast<std::uint32_t>(index + 1));
        p.gptAttributes = o.number<std::uint64_t>("attributes", 0);
        if (!utf16From(o.text("name"), p.name)) o.fail("name", "is not UTF-8 text");
        // The limit counts UTF-16 units after conversion, so a character outside the 16-bit range
        // uses up two of the 36.
        if (p.name.size() > 36) o.fail("name", "holds more than 36 UTF-16 units");
    }
    o.finish();
    return p;
}

void loadDisk(ScenarioObject& d, std::size_t index, AdapterModel& adapter, StorageStack& stack) {
    DiskInfo info;
    info.name = d.text("name", adapter.info().name + ".disk" + std::to_string(index));
    if (stack.findDisk(info.name)) d.fail("name", "\"" + info.name + "\" names another disk");
    info.instanceId = d.requiredText("instanceId");
    std::uint32_t node = 0;
    // Success from locate means that the id is already taken in the device tree.
    if (stack.locate(info.instanceId, node) == kCrSuccess) d.fail("instanceId", "is the id of another device node");
    std::string path = info.instanceId;
    // Derives the default path the way Windows forms interface paths: backslashes become '#' and
    // ASCII letters lower case, so SCSI\Disk\0001 turns into scsi#disk#0001.
    for (char& c : path) c = c == '\\' ? '#' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    info.interfacePath = d.text("interfacePath", "\\\\?\\" + path + "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    // The default is the lowest number free at this moment. A disk without a number can therefore
    // take 0, and a later entry that asks for 0 then fails; explicit numbers are best listed
    // first.
    std::uint32_t firstFree = 0;
    while (stack.diskByNumber(firstFree)) ++firstFree;
    // The upper limit keeps the number within the 16 bits that madeGuid and the default MBR
    // signature have for it.
    info.number = d.number<std::uint32_t>("number", firstFree, 0, 0xFFFF);
    if (info.number != firstFree && stack.diskByNumber(info.number))
        d.fail("number", std::to_string(info.number) + " is the number of another disk");
    for (std::size_t i = 0; i < stack.diskCount(); ++i)
        if (sameText(stack.disk(i).info().interfacePath, info.interfacePath))
            d.fail("interfacePath", "is the path of another disk");

    // The device behind the adapter that answers the disk's SCSI commands.
    PlacedDevice* device = nullptr;
    if (auto name = d.optionalText("device")) {
        device = adapter.devices().byName(*name);
        if (!device) d.fail("device", "\"" + *name + "\" names no device of the adapter");
    }
    // The address is taken from the scenario first, then from the named device, and otherwise
    // stays at the default of ScsiAddress.
    info.address = readScsiAddress(d, "scsiAddress")
                       .value_or(device && device->scsiAddress ? *device->scsiAddress : ScsiAddress{});

    info.vendor = d.optionalText("vendor");
    info.product = d.text("product");
    info.revision = d.text("revision");
    info.serialNumber = d.optionalText("serialNumber");
    info.busType = namedNumber(d, "busType", 1, kBusTypes, 0xFFFF);
    info.protocolDescriptorVersion = d.number<std::uint32_t>("protocolDescriptorVersion", 48);
    if (d.flag("deviceIdProperty", true)) {
        // Creating the list before reading keeps two cases apart: an empty list when the property
        // exists without identifiers, and no list at all when it is switched off.
        info.identifiers.emplace();
        for (ScenarioObject& id : d.objects("identifiers")) info.identifiers->push_back(identifierFrom(id));
    } else if (d.has("identifiers")) {
        d.fail("identifiers", "cannot stand beside \"deviceIdProperty\": false");
    }

    // Capacity: the scenario's, else the device's.
    BlockGeometry medium;
    // The cast gives null for a device of another kind, and then "blocks" is required just as if
    // no device were named.
    const auto* block = device ? dynamic_cast<const BlockDeviceModel*>(device->scsi.get()) : nullptr;
    if (block) medium = block->geometry();
    if (!block && !d.has("blocks")) d.fail("blocks", "is required for a disk that names no block device");
    std::uint64_t blocks = d.number<std::uint64_t>("blocks", medium.blocks, 1, 1ull << 48);
    std::uint32_t blockSize = d.number<std::uint32_t>("blockSize", medium.blockLength, 512, 65536);
    // The default scales the logical size by the medium's exponent: 512 with exponent 3 gives
    // 4096.
    info.physicalSectorSize = d.number<std::uint32_t>("physicalBlockSize", blockSize << medium.blocksPerPhysicalExponent,
                                                      512, 1u << 24);
    if (info.physicalSectorSize % blockSize) d.fail("physicalBlockSize", "needs a multiple of \"blockSize\"");
    info.length = d.number<std::uint64_t>("length", blocks * blockSize);
    info.geometry.bytesPerSector = blockSize;
    if (auto g = d.optionalObject("geometry")) {
        // The minimum of 1 here and for the sectors keeps the cylinder division below from
        // dividing by zero; a sector size of 0 is accepted, but counts as 1 in that division.
        info.geometry.tracksPerCylinder = g->number<std::uint32_t>("tracksPerCylinder", 255, 1);
        info.geometry.sectorsPerTrack = g->number<std::uint32_t>("sectorsPerTrack", 63, 1);
        info.geometry.bytesPerSector = g->number<std::uint32_t>("bytesPerSector", blockSize);
        info.geometry.mediaType = g->number<std::uint32_t>("mediaType", 12);
        std::uint64_t perCylinder = std::uint64_t(info.geometry.tracksPerCylinder) * info.geometry.sectorsPerTrack *
                                    (info.geometry.bytesPerSector ? info.geometry.bytesPerSector : 1);
        info.geometry.cylinders = g->number<std::uint64_t>("cylinders", info.length / perCylinder);
        g->finish();
    } else {
        // A partial cylinder is dropped: 1 GiB with 512-byte blocks is 1073741824 / 8225280, which
        // gives 130.
        info.geometry.cylinders = info.length / (std::uint64_t(255) * 63 * blockSize);
    }

    // The partition table.
    std::string style = d.text("partitionStyle", "raw");
    if (style == "mbr") info.layout.style = DiskLayout::Style::Mbr;
    else if (style == "gpt") info.layout.style = DiskLayout::Style::Gpt;
    else if (style != "raw") d.fail("partitionStyle", "is \"" + style + "\", not one of \"mbr\", \"gpt\", \"raw\"");
    if (info.layout.style == DiskLayout::Style::Mbr)
        info.layout.mbrSignature = d.number<std::uint32_t>("mbrSignature", 0x5A3C0000u + info.number);
    if (info.layout.style == DiskLayout::Style::Gpt)
        info.layout.diskId = d.has("diskId") ? guidMember(d, "diskId") : madeGuid(info.number, 0);
    std::vector<ScenarioObject> partitions = d.objects("partitions");
    if (!partitions.empty() && info.layout.style == DiskLayout::Style::Raw)
        d.fail("partitions", "need \"partitionStyle\" \"mbr\" or \"gpt\"");
    for (std::size_t i = 0; i < partitions.size(); ++i)
        info.layout.partitions.push_back(partitionFrom(partitions[i], info.layout.style, info.number, i));

    std::vector<Fault> faults;
    for (ScenarioObject& f : d.objects("faults")) faults.push_back(readNodeFault(f));
    d.finish();
    stack.addDisk(adapter, std::make_unique<OsDiskModel>(std::move(info), &adapter.devices(), device),
                  std::move(faults));
}

}  // namespace

bool guidFromText(const std::string& text, Guid& guid) {
    std::string t = text;
    // Braces are removed only as a pair; with a single one the length is 37 and the next check
    // fails.
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
    std::string digits;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (i != 8 && i != 13 && i != 18 && i != 23) digits.push_back(t[i]);
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
        int high = hexDigit(digits[2 * i]), low = hexDigit(digits[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    // Data1 (4 bytes), Data2 and Data3 (2 each) are little-endian in memory.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // The text AF9B60A0-1431-4F62 starts in memory as A0 60 9B AF 31 14 62 4F. The output is
    // written only here, so a failed parse leaves the caller's guid untouched.
    for (int i = 0; i < 16; ++i) guid[static_cast<std::size_t>(i)] = bytes[order[i]];
    return true;
}

void loadDisks(std::vector<ScenarioObject>& disks, AdapterModel& adapter, StorageStack& stack) {
    // The index restarts at 0 for each adapter; default disk names stay apart because they begin
    // with the adapter's name.
    for (std::size_t i = 0; i < disks.size(); ++i) loadDisk(disks[i], i, adapter, stack);
}

void loadVolumes(const json& volumes, const std::string& path, StorageStack& stack) {
    if (!volumes.is_array()) scenarioFail(path, "needs a list");
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        ScenarioObject v(volumes[i], path + "[" + std::to_string(i) + "]");
        VolumeInfo info;
        char name[64];
        // Position i + 1 fills the last twelve hex digits, so the first unnamed volume ends in
        // 000000000001.
        std::snprintf(name, sizeof name, "\\\\?\\Volume{5A3C0000-0000-4000-8000-%012zX}\\", i + 1);
        info.name = v.text("name", name);
        if (info.name.size() < 2 || info.name.back() != '\\' || info.name.size() >= 1024)
            v.fail("name", "needs a volume name ending in a backslash, shorter than 1024 characters");
        if (stack.volumePathNames(info.name)) v.fail("name", "\"" + info.name + "\" names another volume");
        info.paths = v.texts("paths");
        for (ScenarioObject& e : v.objects("extents")) {
            VolumeExtent extent;
            extent.disk = e.requiredNumber<std::uint32_t>("disk");
            // The lookup covers the disks of the whole stack, so a volume may span disks of
            // different adapters.
            if (!stack.diskByNumber(extent.disk))
                e.fail("disk", std::to_string(extent.disk) + " is the number of no disk");
            extent.offset = e.requiredNumber<std::uint64_t>("offset", 0, 1ull << 62);
            extent.length = e.requiredNumber<std::uint64_t>("length", 0, 1ull << 62);
            e.finish();
            info.extents.push_back(extent);
        }
        std::vector<Fault> faults;
        for (ScenarioObject& f : v.objects("faults")) faults.push_back(readNodeFault(f));
        v.finish();
        stack.addVolume(std::make_unique<VolumeModel>(std::move(info)), std::move(faults));
    }
}

}  // namespace sim::storage
