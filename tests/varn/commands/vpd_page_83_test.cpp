/*
 * Checks how a device identification page becomes a list of designators and a volume identifier,
 * and how an SMP command judges its result. The helpers build a page as raw bytes, a test gives it
 * to the device as its scripted reply, and execute sends the command and reads that reply. The
 * pages vary in page code, announced length and number of bytes that arrived, because the reader
 * has to keep within all of these limits.
 */
#include "varn/commands/vpd_page_83.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "scripted_scsi_device.h"
#include "varn/commands/smp_command.h"

namespace {

using namespace commandstest;
using Bytes = std::vector<std::uint8_t>;

void append(Bytes& to, const Bytes& from) {
    for (std::uint8_t b : from) to.push_back(b);
}

// A device identification page from designators (header + bytes each).
Bytes page83(const std::vector<Bytes>& designators, int pageLengthAdjust = 0) {
    Bytes page = {0x00, 0x83, 0x00, 0x00};
    for (const Bytes& d : designators) append(page, d);
    // The page length leaves out the four header bytes, so one 8-byte identifier with its own
    // 4-byte header gives 12. Byte 2 stays zero, which limits pages built here to 255 announced
    // bytes.
    page[3] = static_cast<std::uint8_t>(page.size() - 4 + pageLengthAdjust);
    return page;
}

// Byte 0 carries the protocol identifier and the code set, byte 1 the PIV flag, the association
// and the type. The fourth byte counts the identifier without this header.
Bytes designator(std::uint8_t byte0, std::uint8_t byte1, Bytes bytes) {
    Bytes d = {byte0, byte1, 0x00, static_cast<std::uint8_t>(bytes.size())};
    append(d, bytes);
    return d;
}

// The high half of the first byte gives the NAA format: 5 means 8 bytes, 6 means 16.
const Bytes naa5 = {0x50, 0x00, 0xB5, 0xA0, 0x12, 0x34, 0x56, 0x78};
const Bytes naa6 = {0x60, 0x00, 0xB5, 0xA0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};

TEST(VPDPage83, ListsDesignatorsInPageOrder) {
    ScriptedScsiDevice device;
    device.script = {good(page83({designator(0x01, 0x03, naa5),                  // binary, LU, NAA
                                  designator(0x61, 0x93, naa5),                  // SAS, target port, PIV
                                  designator(0x02, 0x01, {'V', 'E', 'N', 'D'})}))};  // ASCII, T10 vendor id
    VPDPage83 command;
    ASSERT_TRUE(command.execute(device));
    // 0x9D is the allocation length, 157, and has to match the data length of the transfer.
    EXPECT_EQ(device.sent[0].cdb, (Bytes{0x12, 0x01, 0x83, 0x00, 0x9D, 0x00}));
    EXPECT_EQ(device.sent[0].dataLength, 157u);
    std::vector<VPDPage83::Designator> list(command.begin(), command.end());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].codeSet, 1);
    EXPECT_EQ(list[0].designatorType, 3);
    EXPECT_EQ(list[0].association, 0);
    EXPECT_FALSE(list[0].piv);
    EXPECT_EQ(list[0].designatorHex, "5000B5A012345678");
    EXPECT_EQ(list[0].designator.size(), 8u);
    // From 0x61 and 0x93: the high half of 0x61 is 6, the top bit of 0x93 is the PIV flag, the
    // next two used bits give association 1 and the low half gives type 3.
    EXPECT_EQ(list[1].protocolIdentifier, 6);
    EXPECT_EQ(list[1].association, 1);
    EXPECT_TRUE(list[1].piv);
    EXPECT_EQ(list[2].codeSet, 2);
    EXPECT_EQ(list[2].designator, "VEND");

    // The list is rebuilt at every send.
    device.script = {good(page83({designator(0x01, 0x03, naa5)}))};
    ASSERT_TRUE(command.execute(device));
    EXPECT_EQ(std::distance(command.begin(), command.end()), 1);
}

TEST(VPDPage83, OtherPagesShortPagesAndOverlongDesignatorsGiveNothing) {
    struct Case {
        const char* name;
        Bytes reply;
        std::size_t expected;
    };
    Bytes otherPage = page83({designator(0x01, 0x03, naa5)});
    otherPage[1] = 0x80;
    // A designator that claims more bytes than the page holds.
    Bytes overlong = page83({designator(0x01, 0x03, naa5), designator(0x01, 0x03, naa5)});
    // Two designators of 12 bytes announce 24. With 22 the second would end two bytes past the
    // page, while the first still fits.
    overlong[3] -= 2;
    // A page length beyond the 157 bytes read: the designator that crosses
    // the end is not read.
    Bytes beyondBuffer = page83({designator(0x02, 0x08, Bytes(140, 'x')), designator(0x02, 0x08, Bytes(40, 'y'))});
    // The first designator takes bytes 4 to 147. The second would take 148 to 191, so its header
    // arrives but its identifier does not, although the announced length of 188 covers it.
    beyondBuffer.resize(157);
    const Case cases[] = {
        {"other page", otherPage, 0},
        {"page length 7", page83({designator(0x01, 0x00, {1, 2, 3})}), 0},
        {"last designator cut by the page length", overlong, 1},
        {"designator beyond the bytes read", beyondBuffer, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedScsiDevice device;
        device.script = {good(c.reply)};
        VPDPage83 command;
        // A page that yields no designators still counts as a successful command.
        EXPECT_TRUE(command.execute(device));
        EXPECT_EQ(static_cast<std::size_t>(std::distance(command.begin(), command.end())), c.expected);
    }
}

TEST(VolumeIdentification, TakesTheNaa6AndVendorDesignators) {
    ScriptedScsiDevice device;
    device.script = {good(page83({designator(0x01, 0x03, naa5), designator(0x01, 0x03, naa6),
                                  designator(0x01, 0x00, {0xDE, 0xAD, 0xBE, 0xEF})}))};
    VolumeIdentifier id{};
    EXPECT_TRUE(VolumeIdentification(&id).execute(device));
    EXPECT_EQ(Bytes(id.naa, id.naa + 16), naa6);
    EXPECT_EQ(Bytes(id.vendorSpecific, id.vendorSpecific + 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST(VolumeIdentification, FailsWithoutAnNaa6Designator) {
    ScriptedScsiDevice device;
    // These designators add up to 32 bytes, above the minimum tested below, so the missing 16-byte
    // identifier alone causes the failure.
    device.script = {good(page83({designator(0x01, 0x03, naa5), designator(0x01, 0x03, naa5),
                                  designator(0x01, 0x00, {1, 2, 3, 4})}))};
    VolumeIdentifier id{};
    EXPECT_FALSE(VolumeIdentification(&id).execute(device));

    // A page shorter than 28 bytes is not walked.
    device.script = {good(page83({designator(0x01, 0x03, naa6)}))};
    EXPECT_FALSE(VolumeIdentification(&id).execute(device));
}

// A page whose transfer ends early: its header still announces every
// designator, but only those that arrived whole are read.
TEST(VPDPage83, ReadsOnlyTheBytesThatArrived) {
    // After the 4 header bytes, the first designator is whole from 16 arrived bytes on and the
    // second from 28.
    const Bytes page = page83({designator(0x01, 0x03, naa5), designator(0x61, 0x93, naa5)});
    struct Case {
        std::size_t arrived;
        std::size_t designators;
    } cases[] = {{28, 2}, {27, 1}, {20, 1}, {16, 1}, {15, 0}, {4, 0}, {2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arrived);
        ScriptedScsiDevice device;
        device.script = {good(Bytes(page.begin(), page.begin() + c.arrived))};
        VPDPage83 command;
        ASSERT_TRUE(command.execute(device));
        EXPECT_EQ(static_cast<std::size_t>(std::distance(command.begin(), command.end())), c.designators);
        for (const VPDPage83::Designator& d : command) EXPECT_EQ(d.designatorHex, "5000B5A012345678");
    }
}

TEST(VolumeIdentification, ReadsOnlyTheBytesThatArrived) {
    // The announced length is 8 + 20 = 28, just enough to be walked. The minimum applies to this
    // length and not to the bytes that arrived: 20 of them still give the vendor designator.
    const Bytes page = page83({designator(0x02, 0x00, {'Z', 'T', 'V', 'L'}), designator(0x01, 0x03, naa6)});
    struct Case {
        std::size_t arrived;
        bool naa;     // the NAA 6 identifier was taken
        bool vendor;  // the vendor-specific designator was taken
    } cases[] = {{page.size(), true, true}, {page.size() - 1, false, true}, {20, false, true}, {8, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arrived);
        ScriptedScsiDevice device;
        device.script = {good(Bytes(page.begin(), page.begin() + c.arrived))};
        VolumeIdentifier result{};
        VolumeIdentification command(&result);
        EXPECT_EQ(command.execute(device), c.naa);
        // The result starts zeroed, so a zero here shows that a cut identifier was not stored. The
        // vendor bytes are kept even when execute answers false.
        EXPECT_EQ(result.naa[0], c.naa ? 0x60 : 0x00);
        EXPECT_EQ(result.vendorSpecific[0], c.vendor ? 'Z' : 0);
    }
}

TEST(SMPCommand, FunctionResultDecides) {
    ScriptedScsiDevice device;
    SMPCommand command;
    // A stale nonzero result must not make a good run fail.
    command.request()->functionResult = 0x10;  // left from an earlier run
    EXPECT_TRUE(command.execute(device));
    device.smpFunctionResult = 0x02;
    EXPECT_FALSE(command.execute(device));
    EXPECT_EQ(command.request()->functionResult, 0x02);
    device.smpFunctionResult = 0;
    device.smpResult = false;
    EXPECT_FALSE(command.execute(device));
    // One send for each call: a failed command is not repeated.
    EXPECT_EQ(device.smpSends, 3);
}

}  // namespace
