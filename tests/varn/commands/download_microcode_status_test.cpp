// The enclosure processor's download microcode status page (0Eh): the
// command it takes, the primary subenclosure's descriptor read from pages
// laid out here from the SES format, and replies that announce more than
// they hold.
#include "varn/commands/download_microcode_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_scsi_device.h"

namespace {

using commandstest::ScriptedScsiDevice;
using Bytes = std::vector<std::uint8_t>;

// One descriptor of the page as a test names it; page() supplies the remaining bytes. Fields left
// out are zero, so {0, 0x13} is the primary subenclosure with status 13h, buffer ID 0 and offset
// 0.
struct Descriptor {
    std::uint8_t subenclosure = 0;
    std::uint8_t status = 0;
    std::uint8_t additional = 0;
    std::uint8_t bufferId = 0;
    std::uint32_t offset = 0;
};

// Writes v with its highest byte first, so 8192 becomes 00 00 20 00. The four bytes must already
// exist in b, as the index is not checked.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The page with its descriptors; the page length counts them all.
Bytes page(const std::vector<Descriptor>& descriptors) {
    Bytes p(8 + 16 * descriptors.size(), 0);
    p[0] = 0x0E;
    // Byte 1 counts the secondary subenclosures, one fewer than the descriptors. An empty list is
    // handled apart, since 0 - 1 in std::size_t would wrap and leave FFh here.
    p[1] = static_cast<std::uint8_t>(descriptors.empty() ? 0 : descriptors.size() - 1);
    // The length leaves out the first four bytes: one descriptor makes a page of 24 bytes and a
    // length of 20, two make 40 and 36.
    const std::size_t length = p.size() - 4;
    p[2] = static_cast<std::uint8_t>(length >> 8);
    p[3] = static_cast<std::uint8_t>(length);
    put32(p, 4, 7);  // generation code
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        const std::size_t at = 8 + 16 * i;
        p[at + 1] = descriptors[i].subenclosure;
        p[at + 2] = descriptors[i].status;
        p[at + 3] = descriptors[i].additional;
        put32(p, at + 4, 0x800000);
        p[at + 11] = descriptors[i].bufferId;
        put32(p, at + 12, descriptors[i].offset);
    }
    return p;
}

TEST(DownloadMicrocodeStatusPage, ReadsThePrimaryDescriptorWithinWhatCameBack) {
    ScriptedScsiDevice device;
    // The secondary subenclosure comes first and carries an error status, so a reader that took
    // the first descriptor would fail the checks below.
    device.script = {commandstest::good(page({{1, 0x81}, {0, 0x01, 0, 2, 8192}}))};
    ReadDownloadMicrocodeStatus command;
    ASSERT_TRUE(command.execute(device));
    ASSERT_EQ(device.sent.size(), 1u);
    // The allocation length 1008h is 4104 bytes: the 8-byte header and 256 descriptors of 16
    // bytes.
    EXPECT_EQ(device.sent[0].cdb, (Bytes{0x1C, 0x01, 0x0E, 0x10, 0x08, 0x00}));
    EXPECT_EQ(device.sent[0].dataLength, sizeof(DownloadMicrocodeStatusPage));
    auto status = command.primary();
    ASSERT_TRUE(status.has_value()) << "the primary one, wherever it stands";
    EXPECT_EQ(status->status, 0x01);
    EXPECT_EQ(status->expectedBufferId, 2);
    EXPECT_EQ(status->expectedBufferOffset, 8192u);
    EXPECT_EQ(status->maximumImageSize, 0x800000u);
    EXPECT_EQ(describeDownloadMicrocodeStatus(*status),
              "01h (download in progress, more microcode expected at buffer ID 2 offset 8192)");

    // Each reply arrives with good status, so only primary() can tell them apart. In the third row
    // the length 19 ends the page after 23 bytes, one short of the 24 that the header and one
    // descriptor take.
    struct Case {
        const char* what;
        Bytes reply;
        bool found;
    } cases[] = {
        {"no page: the zeroed record is not page 0Eh", {}, false},
        {"another page", [] { Bytes p = page({{0, 0x10}}); p[0] = 0x01; return p; }(), false},
        {"a page length that ends before the descriptor",
         [] { Bytes p = page({{0, 0x10}}); p[3] = 19; return p; }(), false},
        {"only the secondary subenclosure", page({{3, 0x13}}), false},
        {"the primary complete", page({{0, 0x13}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device.script = {commandstest::good(c.reply)};
        ReadDownloadMicrocodeStatus read;
        ASSERT_TRUE(read.execute(device));
        EXPECT_EQ(read.primary().has_value(), c.found);
    }

    // A refused read (a processor without the page) gives nothing either.
    device.script = {commandstest::checkCondition(5, 0x24)};
    ReadDownloadMicrocodeStatus refused;
    EXPECT_FALSE(refused.execute(device));
    EXPECT_FALSE(refused.primary().has_value());
}

// A transport that reports fewer bytes than the page announces: the
// descriptor beyond them is not read, whether the transport lowers the
// length asked for or only counts the bytes that arrived.
TEST(DownloadMicrocodeStatusPage, NothingIsReadBeyondTheBytesTransferred) {
    // The cut copies still announce a length of 20, so only the count of arrived bytes can stop
    // the reader.
    const Bytes whole = page({{0, 0x13}});
    for (std::size_t arrived : {4u, 8u, 23u, 24u}) {
        SCOPED_TRACE(arrived);
        ScriptedScsiDevice counting;
        counting.script = {commandstest::good(Bytes(whole.begin(), whole.begin() + arrived))};
        ReadDownloadMicrocodeStatus command;
        ASSERT_TRUE(command.execute(counting));
        EXPECT_EQ(counting.sent[0].dataLength, sizeof(DownloadMicrocodeStatusPage));
        EXPECT_EQ(command.primary().has_value(), arrived == 24u);
    }

    // Takes the whole reply and then lowers the length in the request. The descriptor is thus in
    // the buffer even when transferred is 8, and primary() has to ignore it.
    class ShortDevice : public ScriptedScsiDevice {
    public:
        bool send(ScsiCommand& command) override {
            const bool result = ScriptedScsiDevice::send(command);
            // This follows the base call, so that the reply is delivered against the length the
            // command asked for.
            command.request()->dataLength = transferred;
            return result;
        }
        std::uint32_t transferred = 0;
    } device;
    device.script = {commandstest::good(page({{0, 0x13}}))};
    for (std::uint32_t transferred : {8u, 23u, 24u}) {
        SCOPED_TRACE(transferred);
        device.transferred = transferred;
        ReadDownloadMicrocodeStatus command;
        ASSERT_TRUE(command.execute(device));
        EXPECT_EQ(command.primary().has_value(), transferred == 24u);
    }
}

TEST(DownloadMicrocodeStatusPage, StatesAndTheirMeaning) {
    // saved and saving are never both true. Status 14h sets neither, although it is complete
    // without error, and 0Fh counts as still saving.
    struct Case {
        std::uint8_t code;
        bool saved, saving;
        const char* text;
    } cases[] = {
        {0x00, false, false, "00h (no download in progress)"},
        {0x02, false, true, "02h (complete, saving the microcode)"},
        {0x0F, false, true, "0Fh (interim status)"},
        {0x10, true, false, "10h (complete, the new microcode runs)"},
        {0x13, true, false, "13h (complete, the new microcode runs after its activation)"},
        {0x14, false, false, "14h (complete without error)"},
        {0x81, false, false, "81h (error in the microcode image, microcode discarded)"},
        {0xF3, false, false, "F3h (vendor specific error)"},
    };
    for (const Case& c : cases) {
        DownloadMicrocodeStatus s;
        s.status = c.code;
        EXPECT_EQ(s.saved(), c.saved) << c.text;
        EXPECT_EQ(s.saving(), c.saving) << c.text;
        EXPECT_EQ(describeDownloadMicrocodeStatus(s), c.text);
    }
}

}  // namespace
