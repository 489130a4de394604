// The download microcode status page (0Eh) of a simulated enclosure
// processor: what it reads after each step of a download in the modes the
// processor takes, and that the revision it reports moves only with the
// activation the mode asks for.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "scsi_exchanges.h"
#include "sim/storage/enclosure_model.h"
#include "sim/storage/microcode_download.h"

namespace {

using namespace simtest;
using sim::storage::EnclosureConfig;
using sim::storage::EnclosureModel;

// The page's primary descriptor as read from its bytes.
struct Status {
    int code = -1;
    std::uint32_t maximum = 0;
    int bufferId = -1;
    std::uint32_t offset = 0;
    bool operator==(const Status&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Status& s) {
    return out << "{" << std::hex << s.code << "," << s.maximum << "," << s.bufferId << "," << s.offset << "}";
}

class DownloadStatusPage : public ::testing::Test {
protected:
    ScsiExchange run(ScsiExchange e) {
        enclosure->execute(e);
        return e;
    }
    std::uint8_t send(std::uint8_t mode, const Bytes& image, std::uint32_t at, std::uint32_t n, std::uint8_t id = 0) {
        return run(dataOut(writeBufferCdb(mode, at, n, id), slice(image, at, n))).status;
    }
    Status status() {
        ScsiExchange e = run(dataIn({0x1C, 0x01, 0x0E, 0x00, 0x40, 0}));
        EXPECT_EQ(e.status, 0x00);
        const Bytes& p = e.dataIn;
        if (p.size() != 24) {
            ADD_FAILURE() << "page of " << p.size() << " bytes";
            return {};
        }
        EXPECT_EQ(p[0], 0x0E);
        EXPECT_EQ(p[1], 0) << "no secondary subenclosures";
        EXPECT_EQ(p[2] << 8 | p[3], 20);
        EXPECT_EQ(p[9], 0) << "the primary subenclosure";
        return {p[10], big32(p, 12), p[19], big32(p, 20)};
    }
    std::string revision() { return text(run(dataIn({0x12, 0, 0, 0, 96, 0})).dataIn, 32, 4); }

    EnclosureConfig config = [] {
        EnclosureConfig c;
        c.firmwareCapacity = 0x100000;
        return c;
    }();
    std::unique_ptr<EnclosureModel> enclosure = std::make_unique<EnclosureModel>(config);
};

TEST_F(DownloadStatusPage, FollowsEachModeAndReportsACompletionOnce) {
    EXPECT_EQ(status(), (Status{0x00, 0x100000, 0, 0}));

    // Mode 7: in progress with the next offset, then complete and running.
    const Bytes a = sim::storage::makeTestImage("0200", 10000);
    ASSERT_EQ(send(0x07, a, 0, 4096, 2), 0x00);
    EXPECT_EQ(status(), (Status{0x01, 0x100000, 2, 4096}));
    EXPECT_EQ(status(), (Status{0x01, 0x100000, 2, 4096})) << "an interim status stays";
    ASSERT_EQ(send(0x07, a, 4096, 5904, 2), 0x00);
    EXPECT_EQ(revision(), "0200");
    EXPECT_EQ(status(), (Status{0x10, 0x100000, 0, 0}));
    EXPECT_EQ(status(), (Status{0x00, 0x100000, 0, 0})) << "a completion is reported once";

    // Mode 0Eh: saved and waiting; the revision moves only with mode 0Fh.
    const Bytes b = sim::storage::makeTestImage("0300", 6000);
    ASSERT_EQ(send(0x0E, b, 0, 4096), 0x00);
    ASSERT_EQ(send(0x0E, b, 4096, 1904), 0x00);
    EXPECT_EQ(status().code, 0x13);
    EXPECT_EQ(revision(), "0200");
    ASSERT_EQ(run(noData(writeBufferCdb(0x0F, 0, 0))).status, 0x00);
    EXPECT_EQ(revision(), "0300");
    EXPECT_EQ(status().code, 0x00);

    // Mode 5: the whole image at once.
    const Bytes c = sim::storage::makeTestImage("0400", 3000);
    ASSERT_EQ(send(0x05, c, 0, 3000), 0x00);
    EXPECT_EQ(revision(), "0400");
    EXPECT_EQ(status().code, 0x10);
}

TEST_F(DownloadStatusPage, ErrorsAndCommandsTheFirmwareNeverSaw) {
    const Bytes image = sim::storage::makeTestImage("0200", 10000);
    Bytes damaged = image;
    damaged[8] ^= 0x01;  // the length in the header no longer matches
    struct Case {
        const char* what;
        std::function<void()> steps;
        int code;
    } cases[] = {
        {"a gap in the offsets",
         [&] {
             send(0x07, image, 0, 4096);
             send(0x07, image, 8192, 1808);
         },
         0x80},
        {"a damaged image", [&] { send(0x05, damaged, 0, 10000); }, 0x81},
        {"an image for another product",
         [&] {
             const Bytes other = sim::storage::makeTestImage("0200", 3000, "ZT OTHER MODEL");
             send(0x05, other, 0, 3000);
         },
         0x81},
        {"vendor mode 01h keeps nothing", [&] { send(0x01, image, 0, 4096); }, 0x00},
        {"activation with nothing deferred", [&] { run(noData(writeBufferCdb(0x0F, 0, 0))); }, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        enclosure = std::make_unique<EnclosureModel>(config);
        c.steps();
        EXPECT_EQ(status().code, c.code);
        EXPECT_EQ(revision(), "0100");
    }
}

}  // namespace
