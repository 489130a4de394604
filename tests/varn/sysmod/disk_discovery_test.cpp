/*
 * Checks disk discovery in two layers. The decoder tests build Windows and SCSI reply buffers byte
 * by byte and pass them straight to the decoding functions, often with a size or count that does
 * not fit the contents. The fixture tests then run the whole path on a simulated server: adapters
 * are found in SetUp, disks below an adapter come back as joined addresses, and those addresses
 * are the input for reading partitions, mount points and capacity. Disk discovery also empties a
 * shared volume cache, so the order of calls matters. A call trace and a captured log show what
 * happened underneath.
 */
#include "sim_trace.h"
#include "varn/sysmod/disk_discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/storage_stack.h"
#include "varn/common/debug_log.h"
#include "varn/sysmod/storage_adapter_discovery.h"

namespace {

using testsupport::simTraceLines;
using namespace Interface::SysMod;
using namespace Interface::SysMod::Discovery;
using Bytes = std::vector<std::uint8_t>;

// ---- Reply bytes written from the published layouts -------------------------------

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    // Written low byte first by shifting, so the buffers come out the same whatever the byte order
    // of the host. These helpers neither grow the buffer nor check the position: the caller must
    // have sized it before.
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
Bytes hex(const std::string& digits) {
    Bytes out;
    // Takes two digits at a time, so "5000" becomes 50h 00h. An odd last digit would be dropped
    // without a word.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}
// Keeps whatever length the string has. A text that must carry zero bytes needs a std::string made
// with an explicit length, since a plain literal converted to one ends at its first zero.
Bytes text(const std::string& t) { return Bytes(t.begin(), t.end()); }

struct Identifier {
    std::uint32_t type;         // 2 EUI-64, 3 NAA, 8 SCSI name string
    std::uint32_t association;  // 0 device, 1 port
    Bytes bytes;
};

// STORAGE_DEVICE_ID_DESCRIPTOR: count at 8, identifiers from 12; each code
// set 0, type 4, size 8 (16 bits), next offset 10 (16 bits), association
// 12, bytes from 16.
Bytes idDescriptor(const std::vector<Identifier>& ids, std::uint32_t count) {
    Bytes b(12, 0);
    // The count is a parameter of its own so that a test can claim more identifiers than the
    // buffer holds.
    put32(b, 8, count);
    for (const Identifier& id : ids) {
        std::size_t at = b.size();
        // The step to the next identifier is its 16-byte header plus the bytes, rounded up to a
        // multiple of 4: 8 bytes give 24, and 5 bytes give 21, rounded to 24. The size field below
        // keeps the unrounded length.
        auto next = static_cast<std::uint16_t>((16 + id.bytes.size() + 3) & ~std::size_t(3));
        // Positions are kept as indexes rather than pointers because growing the vector can move
        // its storage.
        b.resize(at + next, 0);
        put32(b, at, 1);
        put32(b, at + 4, id.type);
        put16(b, at + 8, static_cast<std::uint16_t>(id.bytes.size()));
        put16(b, at + 10, next);
        put32(b, at + 12, id.association);
        std::memcpy(&b[at + 16], id.bytes.data(), id.bytes.size());
    }
    // The total size goes in last, when all identifiers have been added. It stays at the full
    // length even when a test later passes fewer bytes to the decoder.
    put32(b, 4, static_cast<std::uint32_t>(b.size()));
    return b;
}
Bytes idDescriptor(const std::vector<Identifier>& ids) {
    return idDescriptor(ids, static_cast<std::uint32_t>(ids.size()));
}

// The order of preference under test: an NAA identifier of 8 or 16 bytes beats the other types
// wherever it stands. Among NAA ones a port's ends the walk, while a device's can still be
// replaced by a later one. Without an NAA identifier, the first EUI-64 or SCSI name in the list is
// taken. Binary identifiers come out as upper-case hex digits and names as text.
TEST(DiskDecoders, DeviceIdentifierFromTheIdDescriptor) {
    const Bytes naa8 = hex("5000B5A000000001"), naa8b = hex("5000B5A000000002");
    const Bytes naa16 = hex("6000B5A0000000010000000000000099");
    struct Row {
        const char* what;
        Bytes reply;
        std::string field;
    } rows[] = {
        {"a port NAA after a device one wins; the walk stops there",
         idDescriptor({{3, 0, naa8}, {3, 1, naa16}, {3, 0, naa8b}}), "6000B5A0000000010000000000000099"},
        {"a later device NAA replaces an earlier one", idDescriptor({{3, 0, naa8}, {3, 0, naa8b}}), "5000B5A000000002"},
        {"a port NAA first ends the walk", idDescriptor({{3, 1, naa8b}, {3, 0, naa16}}), "5000B5A000000002"},
        {"NAA of another size does not count", idDescriptor({{3, 0, hex("500000000000000000000001")}}), ""},
        {"EUI-64 before a SCSI name", idDescriptor({{2, 0, hex("0025385A71B2C3D4")}, {8, 0, text("naa.5000B5A0\0\0\0\0")}}),
         "0025385A71B2C3D4"},
        {"SCSI name before an EUI-64, read to its zero",
         idDescriptor({{8, 0, text(std::string("naa.5000B5A0\0\0\0\0", 16))}, {2, 0, hex("0025385A71B2C3D4")}}),
         "naa.5000B5A0"},
        {"NAA beats both", idDescriptor({{8, 0, text("t10.X\0\0\0")}, {3, 0, naa8}}), "5000B5A000000001"},
        {"a count beyond the identifiers present", idDescriptor({{3, 0, naa8}}, 40), "5000B5A000000001"},
        {"nothing known", idDescriptor({{0, 0, hex("0102030405060708")}}), ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(deviceIdentifierFromIdDescriptor(r.reply.data(), r.reply.size()), r.field) << r.what;

    // An identifier whose bytes run past the reply is not read.
    Bytes cut = idDescriptor({{3, 0, naa8}, {3, 1, naa16}});
    // The reply is 12 + 24 + 32 = 68 bytes long. With 64, the second identifier's bytes (52 to 68)
    // no longer fit, so the first one stands. With 35, the first one, which ends at 36, lacks a
    // byte. With 6, not even the count at 8 is there.
    EXPECT_EQ(deviceIdentifierFromIdDescriptor(cut.data(), cut.size() - 4), "5000B5A000000001");
    EXPECT_EQ(deviceIdentifierFromIdDescriptor(cut.data(), 12 + 16 + 7), "");
    EXPECT_EQ(deviceIdentifierFromIdDescriptor(cut.data(), 6), "");
}

// Device identification page: page code 83h at 1, length at 2 (big-endian),
// designators from 4: code set 0, association and type 1, length 3, bytes.
Bytes vpdPage(const std::vector<std::pair<std::uint8_t, Bytes>>& designators, std::size_t size) {
    Bytes b(4, 0);
    b[1] = 0x83;
    for (const auto& [typeByte, bytes] : designators) {
        b.push_back(0x01);
        b.push_back(typeByte);
        b.push_back(0);
        // The length of a designator is a single byte, so one built here must stay below 256
        // bytes.
        b.push_back(static_cast<std::uint8_t>(bytes.size()));
        b.insert(b.end(), bytes.begin(), bytes.end());
    }
    // The page length leaves out the four header bytes, and it is set before the padding so that
    // the zeros added below do not count as designators.
    b[2] = static_cast<std::uint8_t>((b.size() - 4) >> 8);
    b[3] = static_cast<std::uint8_t>(b.size() - 4);
    b.resize(size, 0);
    return b;
}

TEST(DiskDecoders, DeviceIdentifierFromTheIdentificationPage) {
    const Bytes lu = hex("5000B5A000003330");
    // In the second byte of a designator the low four bits are the type and bits 4 and 5 the
    // association. 93h is therefore an NAA identifier of a port and 03h one of the logical unit.
    // Here the port's is passed over and the walk goes on, unlike in the id descriptor, where a
    // port's NAA wins.
    Bytes page = vpdPage({{0x01, text("ZENTARO ZT1200")}, {0x93, hex("5000B5A000003331")}, {0x03, lu}}, 1024);
    EXPECT_EQ(deviceIdentifierFromVpdPage(page.data(), page.size()), "5000B5A000003330");
    // The page length must be below the bytes returned less 4.
    std::size_t whole = 4 + 4 + 14 + 4 + 8 + 4 + 8;
    // The page is 46 bytes long and its length field says 42. With 47 bytes returned, 42 is below
    // 43 and the page is read. With 46, 42 is not below 42 and the page is refused, although all
    // of it is there.
    EXPECT_EQ(deviceIdentifierFromVpdPage(page.data(), whole + 1), "5000B5A000003330");
    EXPECT_EQ(deviceIdentifierFromVpdPage(page.data(), whole), "");
    // A designator that runs past the page's end is not read.
    Bytes overrun = vpdPage({{0x03, lu}}, 1024);
    // The one designator takes 12 bytes, 4 of header and 8 of identifier, so a page length of 10
    // ends inside it.
    overrun[3] = 10;
    EXPECT_EQ(deviceIdentifierFromVpdPage(overrun.data(), overrun.size()), "");
    EXPECT_EQ(deviceIdentifierFromVpdPage(overrun.data(), 3), "");
    // 13h is an NAA identifier of a port, and with no other designator in the page the result is
    // empty.
    Bytes none = vpdPage({{0x13, lu}}, 1024);
    EXPECT_EQ(deviceIdentifierFromVpdPage(none.data(), none.size()), "");
}

// STORAGE_DEVICE_DESCRIPTOR: offsets of vendor 12, product 16, revision 20,
// serial 24, bus type 28; the texts after the 40-byte header.
struct Descriptor {
    std::uint32_t bus;
    const char* vendor;  // null: offset 0
    const char* product;
    const char* serial;  // null: offset 0
};
Bytes descriptor(const Descriptor& d) {
    Bytes b(40, 0);
    // Appends a text with its closing zero and stores its position in the given offset field. The
    // first one lands at 40, right after the header.
    auto add = [&b](std::size_t field, const char* t) {
        put32(b, field, static_cast<std::uint32_t>(b.size()));
        b.insert(b.end(), t, t + std::strlen(t) + 1);
    };
    // A null vendor leaves the offset at 0, meaning no such text, whereas an empty string gets a
    // real offset to an empty text. The decoder has to cope with both.
    if (d.vendor) add(12, d.vendor);
    add(16, d.product);
    add(20, "A001");
    if (d.serial) add(24, d.serial);
    put32(b, 28, d.bus);
    return b;
}

// The vendor is padded to eight characters before the product follows, so "ZT" and "X1" give "ZT
// X1". A vendor of ten characters is neither cut nor padded, and an empty or absent one adds no
// blanks. Blanks around the serial number and at the end of the product are dropped. Bus types are
// folded into groups: SAS (10) counts as SCSI and SATA (11) as ATA.
TEST(DiskDecoders, DescriptorTexts) {
    struct Row {
        Descriptor d;
        const char* bus;
        const char* product;
        const char* serial;
    } rows[] = {
        {{10, "ZENTARO ", "ZT2000SAS       ", "  ZT20S0001  "}, "SCSI", "ZENTARO ZT2000SAS", "ZT20S0001"},
        {{1, "ZT", "X1", "S"}, "SCSI", "ZT      X1", "S"},
        {{3, nullptr, "ZENTARO ZT500ATA", "     ZT5A00001234"}, "ATA", "ZENTARO ZT500ATA", "ZT5A00001234"},
        {{11, "ZENTAROSYS", "Z1", "S"}, "ATA", "ZENTAROSYSZ1", "S"},
        {{8, "KAVEL", "LOGICAL VOLUME", "S"}, "RAID", "KAVEL   LOGICAL VOLUME", "S"},
        {{17, "", "ZT NVME", "S"}, "NVME", "ZT NVME", "S"},
        {{7, "Z", "P", "S"}, "OTHER", "Z       P", "S"},
        {{10, "ZENTARO", "ZT2000SAS", nullptr}, "SCSI", "", ""},  // no serial offset: no product either
    };
    for (const Row& r : rows) {
        Bytes b = descriptor(r.d);
        DeviceAddressFields fields;
        readDeviceDescriptor(b.data(), b.size(), fields);
        EXPECT_EQ(fields[FieldDiskBus], r.bus) << r.d.product;
        EXPECT_EQ(fields[FieldProduct], r.product) << r.d.product;
        EXPECT_EQ(fields[FieldSerialNumber], r.serial) << r.d.product;
    }

    // Texts are read within the bytes that came back: an unterminated serial
    // ends with the reply, a product beyond it is empty.
    Bytes b = descriptor({10, "ZENTARO", "ZT2000SAS", "ZT20S0001"});
    DeviceAddressFields fields;
    // Three bytes less take away the closing zero and the last two characters of the serial
    // number, which is the last text in the buffer. The product lies before it and stays whole.
    readDeviceDescriptor(b.data(), b.size() - 3, fields);
    EXPECT_EQ(fields[FieldSerialNumber], "ZT20S00");
    EXPECT_EQ(fields[FieldProduct], "ZENTARO ZT2000SAS");
    Bytes far = descriptor({10, "ZENTARO", "ZT2000SAS", "ZT20S0001"});
    // Offset 4000 is within the permitted range but past the end of this reply, so the product
    // text is empty. The vendor remains, without its padding.
    put32(far, 16, 4000);
    readDeviceDescriptor(far.data(), far.size(), fields);
    EXPECT_EQ(fields[FieldProduct], "ZENTARO");
    // An offset beyond 8191 keeps fields 25 and 6 as they were.
    put32(far, 12, 9000);
    DeviceAddressFields untouched;
    readDeviceDescriptor(far.data(), far.size(), untouched);
    // The bus type is a number in the header and needs no text offset, so it is filled in all the
    // same.
    EXPECT_EQ(untouched[FieldDiskBus], "SCSI");
    EXPECT_EQ(untouched[FieldProduct], "");
}

// DRIVE_LAYOUT_INFORMATION_EX: style 0, count 4, entries of 144 bytes from
// 48: style 0, offset 8, length 16, number 24; MBR type 32; GPT type 32, id
// 48, name 72 (UTF-16).
struct Entry {
    // The MBR type goes into the buffer just for style 0, and the GUIDs and name just for style 1.
    // Other styles get the common fields alone.
    std::uint32_t number;
    std::int64_t offset, length;
    std::uint8_t mbrType = 0;
    Bytes type = {}, id = {};
    std::u16string name = {};
};
// As with the id descriptor, the count is given separately so that it can exceed the entries
// present.
Bytes layout(std::uint32_t style, const std::vector<Entry>& entries, std::uint32_t count) {
    Bytes b(48 + entries.size() * 144, 0);
    put32(b, 0, style);
    put32(b, 4, count);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::size_t e = 48 + i * 144;
        const Entry& x = entries[i];
        put32(b, e, style);
        put64(b, e + 8, static_cast<std::uint64_t>(x.offset));
        put64(b, e + 16, static_cast<std::uint64_t>(x.length));
        put32(b, e + 24, x.number);
        if (style == 0) b[e + 32] = x.mbrType;
        if (style == 1) {
            // Both GUIDs must hold 16 bytes in a style 1 entry, because the copy reads that many
            // whatever the vector's size.
            std::memcpy(&b[e + 32], x.type.data(), 16);
            std::memcpy(&b[e + 48], x.id.data(), 16);
            // Names start at 72 in an entry of 144 bytes, which leaves room for 36 UTF-16 units. A
            // longer one would run into the next entry, as nothing here cuts it.
            for (std::size_t c = 0; c < x.name.size(); ++c) put16(b, e + 72 + 2 * c, x.name[c]);
        }
    }
    return b;
}

TEST(DiskDecoders, DriveLayouts) {
    {
        SCOPED_TRACE("MBR: empty and negative entries skipped, type 42h dynamic");
        // Of the four entries the second has length 0 and the last a negative length. Both are
        // skipped, which leaves partitions 1 and 2.
        Bytes b = layout(0, {{1, 32256, 1000, 0x07}, {0, 0, 0}, {2, 2048, 500, 0x42}, {3, 4096, -5, 0x07}}, 4);
        Common::list<DiskExtentInfo> list;
        ASSERT_EQ(decodeDriveLayout(b.data(), b.size(), list), 2u);
        auto it = list.begin();
        EXPECT_EQ(it->style, "MBR");
        EXPECT_EQ(it->number, 1u);
        EXPECT_EQ(it->offset, 32256u);
        EXPECT_EQ(it->length, 1000u);
        EXPECT_FALSE(it->dynamic);
        EXPECT_EQ(it->typeGuid, "");
        ++it;
        EXPECT_EQ(it->number, 2u);
        EXPECT_TRUE(it->dynamic);
    }
    {
        SCOPED_TRACE("GPT: GUIDs in memory order, names from UTF-16, the LDM data type dynamic");
        Bytes basic = hex("A2A0D0EBE5B9334487C068B6B72699C7"), ldm = hex("A0609BAF3114624FBC683311714A69AD");
        Bytes id1 = hex("112E0D7C3F8A524B9E641F0A3B2C4D5E"), id2 = hex("112E0D7C3F8A524B9E641F0A3B2C4D5F");
        Bytes b = layout(1, {{1, 1048576, 4096, 0, basic, id1, u"Donn\u00e9es \U0001F4BE"}, {2, 8192, 4096, 0, ldm, id2}}, 2);
        // The list starts with one element, so the result of 2 shows that the function counts what
        // it adds and not the size of the list. The checks begin at the second element for the
        // same reason.
        Common::list<DiskExtentInfo> list(1);  // appended after what is there
        ASSERT_EQ(decodeDriveLayout(b.data(), b.size(), list), 2u);
        auto it = std::next(list.begin());
        EXPECT_EQ(it->style, "GPT");
        // The digits follow the bytes in memory, not the usual written form: the first group of
        // the basic data GUID, EBD0A0A2, is stored as A2 A0 D0 EB.
        EXPECT_EQ(it->typeGuid, "A2A0D0EBE5B9334487C068B6B72699C7");
        EXPECT_EQ(it->partitionGuid, "112E0D7C3F8A524B9E641F0A3B2C4D5E");
        // U+1F4BE takes two UTF-16 units and must become one four-byte UTF-8 sequence. The literal
        // is split before "es" because the letter e would otherwise be read as another hex digit
        // of the escape.
        EXPECT_EQ(it->name, "Donn\xC3\xA9" "es \xF0\x9F\x92\xBE");
        EXPECT_FALSE(it->dynamic);
        ++it;
        EXPECT_TRUE(it->dynamic);
        EXPECT_EQ(it->name, "");
    }
    {
        SCOPED_TRACE("a count beyond the entries that came back; RAW; unknown styles");
        // The entry starts at offset 0 and is still listed, since its length of 10 is above zero.
        // The other 99 that the count claims are never looked for past the end of the buffer.
        Bytes b = layout(1, {{1, 0, 10, 0, Bytes(16), Bytes(16)}}, 100);
        Common::list<DiskExtentInfo> list;
        EXPECT_EQ(decodeDriveLayout(b.data(), b.size(), list), 1u);
        Bytes raw = layout(2, {{1, 0, 10}}, 1);
        EXPECT_EQ(decodeDriveLayout(raw.data(), raw.size(), list), 0u);
        Bytes odd = layout(5, {{1, 0, 10}}, 1);
        // Cleared because the GPT entry from above would otherwise be at the front.
        list.clear();
        EXPECT_EQ(decodeDriveLayout(odd.data(), odd.size(), list), 1u);
        EXPECT_EQ(list.front().style, "UNKNOWN");
        // The header takes 48 bytes, so with 47 no entry is read.
        EXPECT_EQ(decodeDriveLayout(odd.data(), 47, list), 0u);
    }
}

// The channel number must equal the whole last part of the id: 1 does not match 10 in either
// direction. An id without any separator is compared as it is, and two empty numbers do not count
// as a match.
TEST(DiskDecoders, ChannelMatches) {
    struct Row {
        const char* location;
        const char* id;
        bool match;
    } rows[] = {
        {"Channel 1", "PCIIDE\\IDECHANNEL\\4&2F3A5B6C&0&1", true},
        {"Channel 1", "PCIIDE\\IDECHANNEL\\4&2F3A5B6C&0&0", false},
        {"Channel 1", "PCIIDE\\IDECHANNEL\\4&2F3A5B6C&0&10", false},
        {"Channel 10", "PCIIDE\\IDECHANNEL\\4&2F3A5B6C&0&1", false},
        {"Channel 3", "3", true},
        {"", "PCIIDE\\IDECHANNEL\\4&2F3A5B6C&0&", false},
    };
    for (const Row& r : rows) EXPECT_EQ(channelMatches(r.location, r.id), r.match) << r.location << " " << r.id;
}

// ---- The simulated server ------------------------------------------------------------

std::string address(const std::map<std::size_t, std::string>& values) {
    // The tests below name fields by number: 3 is the instance id, 4 the node path, 6 the serial
    // number, 9 the reason a read failed, 16 the physical drive name, 18 the device identifier, 19
    // the disk number, 22 the bus, 23 the device kind and 25 the product.
    DeviceAddressFields fields;
    for (const auto& [field, value] : values) fields[field] = value;
    return JoinDeviceAddress(fields);
}

// Gives each test a fresh machine loaded from the example scenario, with a trace file and a
// captured log. Adapter discovery has already run when a test body starts, so a test can go
// straight to the disks below an adapter.
class DisksOnTheSimulatedServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is reset before the capturing stream is added, so that messages counted in a
        // test come from that test.
        Common::resetDebugLogForTesting();
        log = std::make_shared<testsupport::CapturedLog>();
        Common::addDebugOutputStream(0x7FFFFFFF, log);
        std::string error;
        machine = sim::Machine::fromFile(std::string(CORVEX_SOURCE_DIR) + "/examples/servers/storage-disks.json", error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
        machine->storage().setTraceFile(scratch.file("trace.txt"));

        StorageAdapterDiscoveryPredicate everyAdapter;
        Common::list<std::string> arrays, csmi, nvme, other;
        // Four adapters are required because the tests pick them by position. A failed assertion
        // here keeps the test body from running on an incomplete list.
        ASSERT_EQ(DiscoverStorageAdapters(arrays, csmi, nvme, other, everyAdapter), 4u);
        adapters.assign(other.begin(), other.end());
    }
    void TearDown() override {
        // The volume cache outlives the fixture object. Left filled, it would hand this machine's
        // mount points to the next test.
        clearVolumeCache();
        platform::resetStorageIo();
        Common::resetDebugLogForTesting();
    }

    std::vector<std::string> disksOf(std::size_t adapter) {
        // The list starts with a foreign entry: the count can equal the size afterwards only if
        // discovery replaces the contents instead of adding to them. A call also empties the
        // volume cache, which some tests rely on.
        Common::list<std::string> disks{"left over"};
        unsigned count = DiscoverIDEChannels(adapters.at(adapter), disks);
        EXPECT_EQ(count, disks.size());
        return {disks.begin(), disks.end()};
    }
    std::vector<DiskExtentInfo> extentsOf(const std::string& disk) {
        Common::list<DiskExtentInfo> list = GetDiskExtents(disk);
        return {list.begin(), list.end()};
    }
    std::vector<std::string> trace() { return simTraceLines(scratch.file("trace.txt")); }

    // Declared before the machine and so destroyed after it, because the machine's trace file lies
    // in this directory.
    testsupport::ScratchDir scratch;
    std::shared_ptr<testsupport::CapturedLog> log;
    std::shared_ptr<sim::Machine> machine;
    std::vector<std::string> adapters;  // port, hba, ide0, ide1
};

// Interface paths of the five disks, as expected in field 4. They are the instance ids of field 3
// in lower case, with # in place of the backslashes and the disk interface class GUID at the end.
const char* const kSystemPath =
    "\\\\?\\scsi#disk&ven_zentaro&prod_zt2000sas#5&1c2d3e4f&0&000100#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const char* const kDataPath =
    "\\\\?\\scsi#disk&ven_zentaro&prod_zt500sas#5&1c2d3e4f&0&000200#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const char* const kPoolPath =
    "\\\\?\\scsi#disk&ven_zentaro&prod_zt1200sas#6&2d3e4f5a&0&000300#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const char* const kBootPath =
    "\\\\?\\ide#diskzentaro_zt500ata_______________________a1b2____#5&3a4b5c6d&0&0.0.0#{53f56307-b6bf-11d0-94f2-"
    "00a0c91efb8b}";
const char* const kScratchPath =
    "\\\\?\\ide#diskzentaro_zt250ata_______________________a1b2____#5&3a4b5c6d&0&1.0.0#{53f56307-b6bf-11d0-94f2-"
    "00a0c91efb8b}";

TEST_F(DisksOnTheSimulatedServer, DiskAddressesBelowEachAdapterAndChannel) {
    // The second disk has no field 18: when no identifier can be found the field stays empty and
    // the disk is listed all the same.
    EXPECT_EQ(disksOf(0),
              (std::vector<std::string>{
                  address({{3, "SCSI\\DISK&VEN_ZENTARO&PROD_ZT2000SAS\\5&1C2D3E4F&0&000100"},
                           {4, kSystemPath},
                           {6, "ZT20S0001"},
                           {16, "\\\\.\\PhysicalDrive0"},
                           {18, "6000B5A0000011110000000000000001"},
                           {19, "0"},
                           {20, "5"},
                           {22, "SCSI"},
                           {25, "ZENTARO ZT2000SAS"},
                           {26, "UNKNOWN"}}),
                  address({{3, "SCSI\\DISK&VEN_ZENTARO&PROD_ZT500SAS\\5&1C2D3E4F&0&000200"},
                           {4, kDataPath},
                           {6, "ZT05S0002"},
                           {16, "\\\\.\\PhysicalDrive1"},
                           {19, "1"},
                           {20, "5"},
                           {22, "SCSI"},
                           {25, "ZENTARO ZT500SAS"},
                           {26, "UNKNOWN"}}),
              }));
    // The device id property is not there: field 18 from the drive's page 83h,
    // asked through the pass-through on a node opened for reading and writing.
    EXPECT_EQ(disksOf(1), (std::vector<std::string>{address({{3, "SCSI\\DISK&VEN_ZENTARO&PROD_ZT1200SAS\\6&2D3E4F5A&0&000300"},
                                                             {4, kPoolPath},
                                                             {6, "ZT12S0003"},
                                                             {16, "\\\\.\\PhysicalDrive2"},
                                                             {18, "5000B5A000003330"},
                                                             {19, "2"},
                                                             {20, "5"},
                                                             {22, "SCSI"},
                                                             {25, "ZENTARO ZT1200SAS"},
                                                             {26, "UNKNOWN"}})}));
    // The identifier here is a SCSI name string and keeps its inner blanks. The disk on the other
    // channel has an EUI-64 instead, shown as 16 hex digits.
    EXPECT_EQ(disksOf(2), (std::vector<std::string>{address({{3, "IDE\\DISKZENTARO_ZT500ATA_______________________A1B2____"
                                                                  "\\5&3A4B5C6D&0&0.0.0"},
                                                             {4, kBootPath},
                                                             {6, "ZT5A00001234"},
                                                             {16, "\\\\.\\PhysicalDrive3"},
                                                             {18, "t10.ATA     ZENTARO ZT500ATA ZT5A00001234"},
                                                             {19, "3"},
                                                             {20, "5"},
                                                             {22, "ATA"},
                                                             {25, "ZENTARO ZT500ATA"},
                                                             {26, "UNKNOWN"}})}));
    EXPECT_EQ(disksOf(3), (std::vector<std::string>{address({{3, "IDE\\DISKZENTARO_ZT250ATA_______________________A1B2____"
                                                                  "\\5&3A4B5C6D&0&1.0.0"},
                                                             {4, kScratchPath},
                                                             {6, "ZT2A00005678"},
                                                             {16, "\\\\.\\PhysicalDrive4"},
                                                             {18, "0025385A71B2C3D5"},
                                                             {19, "4"},
                                                             {20, "5"},
                                                             {22, "ATA"},
                                                             {25, "ZENTARO ZT250ATA"},
                                                             {26, "UNKNOWN"}})}));

    // Looks for the INQUIRY for page 83h, whose allocation length 0400h is 1024 bytes. The trace
    // line before it must be the pass-through call that carried it, which is why the loop starts
    // at 1.
    std::vector<std::string> t = trace();
    bool inquiry = false;
    for (std::size_t i = 1; i < t.size(); ++i)
        if (t[i].find("  scsi hba.bay1 cdb=12 01 83 04 00 00") == 0) {
            inquiry = true;
            EXPECT_NE(t[i - 1].find("code=0x0004D014"), std::string::npos) << t[i - 1];
            EXPECT_NE(t[i - 1].find("-> ok"), std::string::npos) << t[i - 1];
        }
    // Without this flag the test would pass when no such command was sent at all.
    EXPECT_TRUE(inquiry);
    // Each disk node opened during discovery has to be closed again.
    EXPECT_EQ(machine->storage().openNodeCount(), 0u);
}

// A disk whose node, number or descriptor fails is read once more; one that
// fails again is listed by its unread address, with what failed, in its
// place: never left out as though it were not there.
TEST_F(DisksOnTheSimulatedServer, ADiskThatFailsIsReadAgainThenListedAsUnread) {
    const std::string systemId = "SCSI\\DISK&VEN_ZENTARO&PROD_ZT2000SAS\\5&1C2D3E4F&0&000100";
    // Taken while the fixture's own machine is in place, as the yardstick for the rows where a
    // second read succeeds.
    const std::vector<std::string> clean = disksOf(0);
    ASSERT_EQ(clean.size(), 2u);
    using On = sim::storage::Fault::On;
    struct Row {
        const char* what;
        sim::storage::Fault fault;
        std::map<std::size_t, std::string> unread;  // empty: read again, as clean
    };
    // Error 0 lets the control call succeed while its reply is cut to the given number of bytes. A
    // remaining count of -1 keeps the fault in force for each call.
    auto cut = [](std::uint32_t code, std::uint32_t bytes, int remaining) {
        sim::storage::Fault fault(On::IoControl, 0, code, remaining);
        fault.shortReply = bytes;
        return fault;
    };
    // Lets the given number of matching calls pass before the fault sets in. The descriptor rows
    // let one query with the same control code through, so that the failure lands on the device
    // descriptor.
    auto after = [](sim::storage::Fault fault, int through) {
        fault.after = through;
        return fault;
    };
    const std::string number = "IOCTL_STORAGE_GET_DEVICE_NUMBER";
    // Rows with a fault that strikes once expect the normal list, because the second read gets
    // through. In the others the address keeps what was learnt before the failure: when just the
    // descriptor fails, the disk number and drive name in fields 19 and 16 are already known.
    const Row rows[] = {
        {"the open refused once", sim::storage::Fault(On::Open, 32, std::nullopt, 1), {}},
        {"the device number failing once", sim::storage::Fault(On::IoControl, 1117, platform::kIoctlStorageGetDeviceNumber, 1), {}},
        {"the descriptor failing once",
         after(sim::storage::Fault(On::IoControl, 170, platform::kIoctlStorageQueryProperty, 1), 1), {}},
        {"the open refused every time",
         sim::storage::Fault(On::Open, 5),
         {{3, systemId}, {4, kSystemPath}, {9, "its disk node did not open (error 5)"}, {23, "UNREAD_DISK"}}},
        {"the device number failing every time",
         sim::storage::Fault(On::IoControl, 1117, platform::kIoctlStorageGetDeviceNumber),
         {{3, systemId}, {4, kSystemPath}, {9, number + " failed (error 1117)"}, {23, "UNREAD_DISK"}}},
        {"the device number answered with no bytes every time",
         cut(platform::kIoctlStorageGetDeviceNumber, 0, -1),
         {{3, systemId}, {4, kSystemPath}, {9, number + " came back with 0 of 12 bytes"}, {23, "UNREAD_DISK"}}},
        {"the descriptor failing every time",
         after(sim::storage::Fault(On::IoControl, 1117, platform::kIoctlStorageQueryProperty), 1),
         {{3, systemId},
          {4, kSystemPath},
          {9, "IOCTL_STORAGE_QUERY_PROPERTY for its device descriptor failed (error 1117)"},
          {16, "\\\\.\\PhysicalDrive0"},
          {19, "0"},
          {23, "UNREAD_DISK"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string error;
        // Each row loads a new machine, so that faults do not pile up from row to row. The adapter
        // addresses found in SetUp still fit, as the scenario is the same.
        auto faulty = sim::Machine::fromFile(std::string(CORVEX_SOURCE_DIR) + "/examples/servers/storage-disks.json", error);
        ASSERT_TRUE(faulty) << error;
        faulty->storage().addFault("system", row.fault);
        platform::useSimulatedMachine(faulty);
        Common::list<std::string> disks;
        // Called directly and not through disksOf, which demands that count and list size agree.
        // An unread disk is in the list but not in the count, so one failure gives a count of 1
        // with two entries.
        const unsigned count = DiscoverIDEChannels(adapters.at(0), disks);
        const std::vector<std::string> listed(disks.begin(), disks.end());
        if (row.unread.empty()) {
            EXPECT_EQ(count, 2u);
            EXPECT_EQ(listed, clean);
        } else {
            EXPECT_EQ(count, 1u);
            // The unread entry keeps its place ahead of the healthy disk, and that disk's address
            // is the same as in the normal run.
            EXPECT_EQ(listed, (std::vector<std::string>{address(row.unread), clean.at(1)}));
            EXPECT_TRUE(isUnreadDisk(listed.at(0)));
            EXPECT_FALSE(isUnreadDisk(listed.at(1)));
        }
        // The failing paths must close their nodes too.
        EXPECT_EQ(faulty->storage().openNodeCount(), 0u);
    }
}

// The partition number is printed with the failures because they are reported at the lines of this
// helper, which do not tell which partition was being checked.
void expectExtent(const DiskExtentInfo& e, const char* style, std::uint32_t number, std::uint64_t offset,
                  std::uint64_t length, const char* mountPoints, bool dynamic) {
    EXPECT_EQ(e.style, style) << number;
    EXPECT_EQ(e.number, number);
    EXPECT_EQ(e.offset, offset) << number;
    EXPECT_EQ(e.length, length) << number;
    EXPECT_EQ(e.mountPoints, mountPoints) << number;
    EXPECT_EQ(e.dynamic, dynamic) << number;
}

TEST_F(DisksOnTheSimulatedServer, PartitionsAndMountPoints) {
    // All four discoveries come first. Each one empties the volume cache, and the single error
    // message counted at the end depends on the volumes being read once for all the disks.
    std::vector<std::string> port = disksOf(0), hba = disksOf(1), ide0 = disksOf(2), ide1 = disksOf(3);
    {
        SCOPED_TRACE("GPT system disk: basic partitions take the volume that starts exactly there");
        auto e = extentsOf(port.at(0));
        ASSERT_EQ(e.size(), 5u);
        expectExtent(e[0], "GPT", 1, 1048576, 104857600, "", false);
        expectExtent(e[1], "GPT", 2, 105906176, 16777216, "", false);
        expectExtent(e[2], "GPT", 3, 122683392, 536870912000, "C:\\", false);
        expectExtent(e[3], "GPT", 4, 536993595392, 1073741824, "", false);
        // One volume can have several mount points, a drive letter and a folder here, and they are
        // joined with a comma.
        expectExtent(e[4], "GPT", 5, 538067337216, 400000000000, "D:\\,C:\\mnt\\archive\\", false);
        EXPECT_EQ(e[0].typeGuid, "28732AC11FF8D211BA4B00A0C93EC93B");
        EXPECT_EQ(e[0].partitionGuid, "112E0D7C3F8A524B9E641F0A3B2C4D5E");
        EXPECT_EQ(e[0].name, "EFI system partition");
        EXPECT_EQ(e[1].typeGuid, "16E3C9E35C0BB84D817DF92DF00215AE");
        EXPECT_EQ(e[2].typeGuid, "A2A0D0EBE5B9334487C068B6B72699C7");
        EXPECT_EQ(e[2].partitionGuid, "112E0D7C3F8A524B9E641F0A3B2C4D60");
        EXPECT_EQ(e[3].typeGuid, "A4BB94DED106404DA16ABFD50179D6AC");
        EXPECT_EQ(e[4].name, "Archiv-Donn\xC3\xA9" "es");
    }
    {
        SCOPED_TRACE("dynamic MBR disk: every volume that begins inside the partition");
        auto e = extentsOf(port.at(1));
        ASSERT_EQ(e.size(), 1u);
        // On a dynamic disk a volume need not start where the partition does, so a match on the
        // exact offset would find too little. F: has its first extent here and its second on the
        // next disk, and is listed for both.
        expectExtent(e[0], "MBR", 1, 32256, 500106781184, "E:\\,F:\\", true);
        EXPECT_EQ(e[0].typeGuid, "");
        EXPECT_EQ(e[0].partitionGuid, "");
        EXPECT_EQ(e[0].name, "");
    }
    {
        SCOPED_TRACE("dynamic GPT disk: the spanned volume's second extent and a volume of its own");
        auto e = extentsOf(hba.at(0));
        ASSERT_EQ(e.size(), 3u);
        // A disk with a dynamic data partition can still have basic ones: the flag is set for each
        // partition from its type, not for the disk as a whole.
        expectExtent(e[0], "GPT", 1, 17408, 1048576, "", false);
        expectExtent(e[1], "GPT", 2, 1065984, 133169152, "", false);
        expectExtent(e[2], "GPT", 3, 134235136, 1200000000000, "F:\\,G:\\", true);
        EXPECT_EQ(e[0].typeGuid, "AAC808588F7EE04285D2E1E90434CFB3");
        EXPECT_EQ(e[2].typeGuid, "A0609BAF3114624FBC683311714A69AD");
        EXPECT_EQ(e[2].name, "LDM data partition");
    }
    {
        SCOPED_TRACE("IDE disks");
        auto boot = extentsOf(ide0.at(0));
        ASSERT_EQ(boot.size(), 1u);
        expectExtent(boot[0], "MBR", 1, 1048576, 400000000000, "H:\\", false);
        auto scratchDisk = extentsOf(ide1.at(0));
        ASSERT_EQ(scratchDisk.size(), 7u);
        // Partitions of 10 GiB follow each other from 1 MiB on, so the third starts at 1048576 + 2
        // * 10737418240 = 21475885056. It is the one with a volume.
        for (std::uint32_t i = 0; i < 7; ++i)
            expectExtent(scratchDisk[i], "GPT", i + 1, 1048576 + i * 10737418240ull, 10737418240, i == 2 ? "S:\\" : "",
                         false);
    }
    // The spanned volume F: answers error 234 to the 32-byte buffer first.
    EXPECT_EQ(log->count("GetMountPointInformation failed for volume "
                         "\\\\?\\Volume{9E2B41C0-6A7D-4E35-8B10-2C4D6E8FA005}\\, error = 234\n"),
              1);
    EXPECT_EQ(machine->storage().openNodeCount(), 0u);
}

TEST_F(DisksOnTheSimulatedServer, TheLayoutBufferGrowsUntilSevenPartitionsFit) {
    std::string disk = disksOf(3).at(0);
    // Switches to a new trace file after discovery, so that it holds just the calls made for the
    // extents.
    machine->storage().setTraceFile(scratch.file("layout.txt"));
    EXPECT_EQ(GetDiskExtents(disk).size(), 7u);
    std::vector<std::string> layoutCalls;
    for (const std::string& line : simTraceLines(scratch.file("layout.txt")))
        if (line.find("code=0x00070050") != std::string::npos) layoutCalls.push_back(line.substr(line.find(" in=")));
    // The first buffer has room for four entries, 48 + 4 * 144 = 624, and is refused with error
    // 122. The second has room for eight, 48 + 8 * 144 = 1200, and receives seven, 48 + 7 * 144 =
    // 1056.
    EXPECT_EQ(layoutCalls, (std::vector<std::string>{" in=0 out=624 -> error 122", " in=0 out=1200 -> ok bytes=1056"}));
}

TEST_F(DisksOnTheSimulatedServer, TheVolumeCacheIsReadOnceForEachDiskDiscovery) {
    std::string boot = disksOf(2).at(0);
    // This first read fills the cache. Without it the volumes added below would be seen at once.
    EXPECT_EQ(extentsOf(boot).at(0).mountPoints, "H:\\");
    // A volume that appears later (and one whose extent lies inside the
    // basic partition without starting where it starts) is seen only after
    // the next disk discovery empties the cache.
    sim::storage::VolumeInfo later;
    later.name = "\\\\?\\Volume{9E2B41C0-6A7D-4E35-8B10-2C4D6E8FA0F0}\\";
    later.paths = {"T:\\"};
    // Lies on disk 3, inside the partition but 4096 bytes after its start. T: therefore never
    // shows up, not even once the cache has been refreshed, because a basic partition takes a
    // volume at its exact offset.
    later.extents = {{3, 1048576 + 4096, 4096}};
    machine->storage().addVolume(std::make_unique<sim::storage::VolumeModel>(later));
    EXPECT_EQ(extentsOf(boot).at(0).mountPoints, "H:\\");
    sim::storage::VolumeInfo moved = later;
    moved.name = "\\\\?\\Volume{9E2B41C0-6A7D-4E35-8B10-2C4D6E8FA0F1}\\";
    moved.paths = {"U:\\"};
    moved.extents = {{3, 1048576, 4096}};
    machine->storage().addVolume(std::make_unique<sim::storage::VolumeModel>(moved));
    EXPECT_EQ(extentsOf(boot).at(0).mountPoints, "H:\\");
    // Called just for its side effect of emptying the volume cache.
    disksOf(2);
    EXPECT_EQ(extentsOf(boot).at(0).mountPoints, "U:\\");  // the later volume at the same offset replaced H:
}

TEST_F(DisksOnTheSimulatedServer, AVolumeWhoseExtentsCannotBeReadGivesNoMountPoints) {
    std::string error;
    // One disk with two basic partitions, and a volume starting at each. The first volume opens
    // but refuses the query for its extents with error 5, and the second does not open at all.
    // Both partitions must still be listed, with no mount points.
    std::string scenario = R"({
      "adapters": [ { "name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\pci#port", "instanceId": "PCI\\PORT\\1",
                      "pci": { "vendor": "1D5A", "device": "0A40", "subsystem": "0040" }, "service": "kvlport",
                      "disks": [ { "instanceId": "SCSI\\DISK&VEN_Z\\1", "product": "Z", "serialNumber": "S", "blocks": 1000000,
                                   "partitionStyle": "mbr",
                                   "partitions": [ { "type": 7, "offset": 1048576, "length": 4096 },
                                                   { "type": 7, "offset": 2097152, "length": 4096 } ] } ] } ],
      "volumes": [ { "paths": ["H:\\"], "extents": [ { "disk": 0, "offset": 1048576, "length": 4096 } ],
                     "faults": [ { "on": "ioctl", "controlCode": "0x560000", "error": 5 } ] },
                   { "paths": ["I:\\"], "extents": [ { "disk": 0, "offset": 2097152, "length": 4096 } ],
                     "faults": [ { "on": "open", "error": 2 } ] } ]
    })";
    auto faulty = sim::Machine::fromJson(scenario, error);
    ASSERT_TRUE(faulty) << error;
    // Takes the place of the fixture's machine. The adapters found in SetUp belong to the old one,
    // so discovery is run again here.
    platform::useSimulatedMachine(faulty);
    StorageAdapterDiscoveryPredicate everyAdapter;
    Common::list<std::string> arrays, csmi, nvme, other, disks;
    ASSERT_EQ(DiscoverStorageAdapters(arrays, csmi, nvme, other, everyAdapter), 1u);
    ASSERT_EQ(DiscoverIDEChannels(other.front(), disks), 1u);
    auto e = extentsOf(disks.front());
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].mountPoints, "");
    EXPECT_EQ(e[1].mountPoints, "");
    // Requires exactly one message for the volume that opened but gave no extents, with the error
    // code of the failed call.
    EXPECT_EQ(log->count("GetMountPointInformation failed for volume \\\\?\\Volume{5A3C0000-0000-4000-8000-000000000001}\\, "
                         "error = 5\n"),
              1);
    EXPECT_EQ(faulty->storage().openNodeCount(), 0u);
}

TEST_F(DisksOnTheSimulatedServer, CapacityFromReadCapacity16OrFromGeometryAndLength) {
    std::vector<std::string> port = disksOf(0), hba = disksOf(1), ide0 = disksOf(2), ide1 = disksOf(3);
    // Bytes in a cylinder of 255 tracks with 63 sectors of 512 bytes, 8225280. The first disk's
    // 1953525168 blocks then make 121601 whole cylinders, with the rest cut off by the division.
    constexpr std::uint64_t perCylinder = 255ull * 63 * 512;
    {
        SCOPED_TRACE("READ CAPACITY (16): last LBA 74706DAFh, exponent 3");
        DiskCapacityInfo c;
        EXPECT_TRUE(ReadDiskCapacity(port.at(0), c));
        // The block count is the last LBA plus one: 74706DAFh is 1953525167, which gives
        // 1953525168. The exponent makes the physical block 512 * 2^3 = 4096 bytes. Bits above
        // 003Fh are set here, where the SCSI command was answered and path, target and LUN are
        // filled, and in none of the fallback cases below.
        EXPECT_EQ(c.flags, 0x01FF);
        EXPECT_EQ(c.blocks, 1953525168u);
        EXPECT_EQ(c.blockSize, 512u);
        EXPECT_EQ(c.physicalBlockSize, 4096u);
        EXPECT_EQ(c.cylinders, 1953525168ull * 512 / perCylinder);
        EXPECT_EQ(c.tracksPerCylinder, 255u);
        EXPECT_EQ(c.sectorsPerTrack, 63u);
        EXPECT_EQ(c.pathId, 0u);
        EXPECT_EQ(c.targetId, 1u);
        EXPECT_EQ(c.lun, 0u);
    }
    {
        SCOPED_TRACE("no logical unit behind the disk: geometry and length");
        DiskCapacityInfo c;
        EXPECT_TRUE(ReadDiskCapacity(port.at(1), c));
        EXPECT_EQ(c.flags, 0x003F);
        EXPECT_EQ(c.blocks, 976773168u);
        EXPECT_EQ(c.physicalBlockSize, 512u);
    }
    {
        SCOPED_TRACE("a check condition on READ CAPACITY (16) leaves the block count from the length alone");
        DiskCapacityInfo c;
        // A marker value: the fallback does not learn the path, so the caller's number must
        // remain.
        c.pathId = 77;
        EXPECT_TRUE(ReadDiskCapacity(hba.at(0), c));
        EXPECT_EQ(c.flags, 0x003F);
        EXPECT_EQ(c.blocks, 2344225968u);
        EXPECT_EQ(c.blockSize, 512u);
        EXPECT_EQ(c.pathId, 77u);
    }
    {
        SCOPED_TRACE("the length query fails: no block count");
        DiskCapacityInfo c;
        // Bit 0 of the flags stands for the block count. With that bit missing the old 5 is still
        // in the structure, so a caller has to look at the flags before using the value.
        c.blocks = 5;
        EXPECT_TRUE(ReadDiskCapacity(ide1.at(0), c));
        EXPECT_EQ(c.flags, 0x003E);
        EXPECT_EQ(c.blocks, 5u);
        EXPECT_EQ(c.blockSize, 512u);
        EXPECT_EQ(c.physicalBlockSize, 512u);
    }
    {
        SCOPED_TRACE("READ CAPACITY (16) data too short to read");
        sim::storage::DeviceFault cut;
        cut.reply = sim::storage::DeviceFault::Reply::ShortReply;
        cut.opcode = 0x9E;
        // Twelve bytes cover the last LBA and the block length but end before byte 13, which holds
        // the exponent. The answer is then not used at all, as the flags without their upper bits
        // show.
        cut.bytes = 12;
        machine->storage().findAdapter("port")->devices().byName("port.bay1")->faults.push_back(cut);
        DiskCapacityInfo c;
        EXPECT_TRUE(ReadDiskCapacity(port.at(0), c));
        EXPECT_EQ(c.flags, 0x003F);
        EXPECT_EQ(c.blocks, 1953525168u);
        EXPECT_EQ(c.physicalBlockSize, 4096u);  // from the access alignment
    }
    {
        // The pass-through succeeds but none of its record (or only a part)
        // comes back, nor its data: the status and count it holds are the
        // request's own, no answer; the length alone gives the blocks.
        for (std::uint32_t bytes : {0u, 40u}) {
            SCOPED_TRACE("READ CAPACITY (16) answered with " + std::to_string(bytes) + " bytes of its record");
            // Error 0 makes the call itself succeed, and the remaining count of 1 uses the fault
            // up, so each round adds one of its own.
            sim::storage::Fault cut(sim::storage::Fault::On::IoControl, 0, platform::kIoctlScsiPassThroughDirect, 1);
            cut.shortReply = bytes;
            machine->storage().addFault("system", cut);
            DiskCapacityInfo c;
            EXPECT_TRUE(ReadDiskCapacity(port.at(0), c));
            EXPECT_EQ(c.flags, 0x003F);
            EXPECT_EQ(c.blocks, 1953525168u);
        }
    }
    {
        SCOPED_TRACE("a disk that does not open");
        DiskCapacityInfo c;
        // Set beforehand to show that the flags are cleared even when the disk cannot be opened.
        // The result is still true, so flags of 0 are the sign that nothing was read.
        c.flags = 0xFFFF;
        DeviceAddressFields gone;
        // The node path is the one field given, with a disk that the scenario does not have.
        gone[FieldNodePath] = "\\\\?\\scsi#disk&ven_none#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
        EXPECT_TRUE(ReadDiskCapacity(JoinDeviceAddress(gone), c));
        EXPECT_EQ(c.flags, 0u);
        EXPECT_TRUE(GetDiskExtents(JoinDeviceAddress(gone)).empty());
    }
    std::vector<std::string> t = trace();
    // The command was sent to this drive once and ended in a check condition. A count of 1 shows
    // that it is not tried again before the fallback to geometry and length.
    int checkConditions = 0;
    for (const std::string& line : t)
        if (line.find("  scsi hba.bay1 cdb=9E 10 00 00 00 00 00 00 00 00 00 00 00 20 00 00") == 0 &&
            line.find("(fault checkCondition)") != std::string::npos)
            ++checkConditions;
    EXPECT_EQ(checkConditions, 1);
    // Covers the short replies, the failed commands and the disk that did not open: none of them
    // may leave a node open.
    EXPECT_EQ(machine->storage().openNodeCount(), 0u);
}

}  // namespace
