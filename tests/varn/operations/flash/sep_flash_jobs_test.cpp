// SEP flash jobs on scripted transports: what each mode sends, how failures
// land in the job's result, the CSMI framing behind a host bus adapter, the
// identify reply's fields, and the wait for a SEP that never returns.
#include "varn/operations/flash/sep_flash_jobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../test_devices.h"
#include "captured_log.h"
#include "download_status_page.h"
#include "fake_clock.h"
#include "flash_error_log.h"
#include "varn/common/debug_log.h"
#include "varn/common/scsi_status.h"
#include "varn/operations/flash/sep_product_tables.h"

namespace {

using namespace Operations;
using Interface::SysMod::Command::SCSIRequest;

// One WRITE BUFFER as it left: mode, buffer ID, offset, length.
struct Sent {
    int mode, bufferId;
    std::uint32_t offset, length;
    // EXPECT_EQ on vectors of these records needs the member-by-member equality.
    bool operator==(const Sent&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup, so it must stay in the namespace of
// Sent; otherwise a mismatch prints raw bytes.
std::ostream& operator<<(std::ostream& out, const Sent& s) {
    return out << "{" << s.mode << "," << s.bufferId << "," << s.offset << "," << s.length << "}";
}

// One simulated SEP whose answers the tests script through the fields below. A request that reads
// the download status takes its answer from statusPages; any other is recorded in sent, and failAt
// decides whether it succeeds. The script and the records carry over from one job to the next
// within a test, so they have to be set again or cleared between jobs.
class SepJobs : public ::testing::Test {
protected:
    void SetUp() override {
        log = flashtest::startFlashErrorLog();
        sep = optest::make<optest::TransportDevice>("ATTR_VALUE_TYPE_SEP", "sep");
        sep->set("ATTR_NAME_UNIQUE_ID", "AC:1,S:20");
        sep->set("ATTR_NAME_DEVICE_NUMBER", "20");
        // The lambda reads the fixture's fields when a request arrives, so a test can change the
        // script after SetUp. It returns true for a request that completed and false for one that
        // failed, with the failure already written into the request.
        sep->scsiAnswer = [this](SCSIRequest& r) {
            // Status reads are counted apart and never enter sent, so sent lists just the
            // downloads and resets, and failAt counts those alone.
            if (flashtest::isDownloadStatusRead(r)) {
                ++statusReads;
                if (statusPages.empty()) return flashtest::answerDownloadStatus(r, 0x13);
                const std::uint8_t status = statusPages.front();
                // The last page stays in place, which is how {0x02} answers all 120 reads of a SEP
                // that keeps saving, while {0x02, 0x03, 0x11} is used up one page a read until 11h
                // is left.
                if (statusPages.size() > 1) statusPages.erase(statusPages.begin());
                if (status == kNoPage) return fail(r, 0x24), false;
                if (status == kHardwareError) return fail(r, 0x44, 4), false;
                if (status == kCutShort) return flashtest::answerDownloadStatus(r, 0x13, 0, 4);
                if (status == kTimedOut) {
                    // The time passes inside the request itself, so a job that limits its wait has
                    // to count the duration of the reads as well as its own sleeps. No SCSI status
                    // or sense data is filled in.
                    clock.sleepMs(30000);
                    r.lowLevelStatus = 1460;
                    return false;
                }
                // 8192 is the offset the page reports, and it appears in the text expected for
                // status 01h.
                return flashtest::answerDownloadStatus(r, status, 8192);
            }
            // Bytes 3 to 5 of the CDB hold the offset and bytes 6 to 8 the length, high byte
            // first: 00 20 00 gives 0x20 << 8 = 8192.
            sent.push_back({r.cdb[1], r.cdb[2], std::uint32_t(r.cdb[3] << 16 | r.cdb[4] << 8 | r.cdb[5]),
                            std::uint32_t(r.cdb[6] << 16 | r.cdb[7] << 8 | r.cdb[8])});
            // The request was recorded just above, so its index is the size less one: failAt = 1
            // fails the second request and no other. A negative failAt lets every request through.
            return failAt < 0 || int(sent.size()) - 1 != failAt || (fail(r), false);
        };
    }
    void TearDown() override {
        flashtest::endFlashErrorLog();
    }

    // The failing answer: CHECK CONDITION, ILLEGAL REQUEST with the ASC, the
    // INFORMATION field 0x00012345.
    void fail(SCSIRequest& r) { fail(r, failAsc); }
    // Builds fixed-format sense data. The top bit of 0xF0 marks the INFORMATION field in bytes 3
    // to 6 as valid, and the additional length of 10 makes the data reach byte 17, past the ASC in
    // byte 12. The sense buffer must have room for at least 13 bytes.
    void fail(SCSIRequest& r, std::uint8_t asc, std::uint8_t key = 5) {
        r.scsiStatus = 2;
        r.commandStatus = 0xFF;
        std::memset(r.sense, 0, r.senseLength);
        r.sense[0] = 0xF0;
        r.sense[2] = key;
        r.sense[3] = 0x00, r.sense[4] = 0x01, r.sense[5] = 0x23, r.sense[6] = 0x45;
        r.sense[7] = 10;
        r.sense[12] = asc;
    }

    // The fill value does not matter to the checks, since sent keeps offsets and lengths but no
    // content. Jobs receive a bare pointer to the data, so the vector has to outlive them.
    std::vector<std::uint8_t> image(std::size_t n) { return std::vector<std::uint8_t>(n, 0xA5); }

    // The jobs take this clock by reference and sleep on it, so waits of minutes cost no real time
    // and can be checked to the millisecond.
    testsupport::FakeClock clock;
    std::shared_ptr<testsupport::CapturedLog> log;
    Common::shared_ptr<optest::TransportDevice> sep;
    std::vector<Sent> sent;
    // Zero-based index into sent of the request to fail. It counts from the last time sent was
    // cleared, not from the start of a job.
    int failAt = -1;
    // With 2Ch a failed piece ends as a device flash error carrying the INFORMATION field; with
    // 24h it ends as a plain failure without it.
    std::uint8_t failAsc = 0x2C;
    // The download microcode status pages the SEP answers in turn (the last
    // repeats; none: 13h, saved); kNoPage refuses the read (ILLEGAL
    // REQUEST), kHardwareError fails it (HARDWARE ERROR), kCutShort brings
    // only the first 4 bytes of a page that said 13h, kTimedOut answers
    // nothing after 30 seconds.
    static constexpr std::uint8_t kNoPage = 0xFF;
    // These markers take values from the same byte as real statuses, so FCh to FFh cannot be
    // scripted as statuses of their own.
    static constexpr std::uint8_t kHardwareError = 0xFE;
    static constexpr std::uint8_t kCutShort = 0xFD;
    static constexpr std::uint8_t kTimedOut = 0xFC;
    // Reads use the list up, so it must be assigned afresh for each job that depends on it.
    std::vector<std::uint8_t> statusPages;
    int statusReads = 0;
};

// With statusPages empty the SEP answers 13h at the first read, so no status wait adds to the
// sleeps and their number is that of the pauses alone.
TEST_F(SepJobs, EachModeCutsTheImageAsItsProductSays) {
    auto bytes = image(10000);
    struct Case {
        const char* what;
        std::function<std::unique_ptr<SEPFlashThreadable>()> make;
        std::vector<Sent> want;
        // Counts the full pieces, including a full last one: 10000 bytes are 4096 + 4096 + 1808
        // and pause twice, 8192 bytes also pause twice, and 5000 bytes are 4096 + 904 and pause
        // once.
        std::uint64_t pauses;
    } cases[] = {
        {"mode 7, 10000 bytes",
         [&] { return std::make_unique<Mode7SEPFlashThreadable>(sep, "KV CTRL SEP A   ", bytes.data(), 10000, true, clock); },
         {{7, 0, 0, 4096}, {7, 0, 4096, 4096}, {7, 0, 8192, 1808}}, 2},
        {"mode 7, 8192 bytes: no empty third piece",
         [&] { return std::make_unique<Mode7SEPFlashThreadable>(sep, "KV CTRL SEP A   ", bytes.data(), 8192, true, clock); },
         {{7, 0, 0, 4096}, {7, 0, 4096, 4096}}, 2},
        {"mode 0Eh with the product's 256",
         [&] { return std::make_unique<ModeESEPFlashThreadable>(sep, "KV SAS EXP 3G   ", bytes.data(), 600, 256, true, clock); },
         {{0x0E, 0, 0, 256}, {0x0E, 0, 256, 256}, {0x0E, 0, 512, 88}}, 2},
        {"mode EFh, raw image",
         [&] { return std::make_unique<ModeEFSEPFlashThreadable>(sep, "KV SRV G9 BP 1  ", bytes.data(), 5000, true, clock); },
         {{0x0E, 0, 0, 4096}, {0x0E, 0, 4096, 904}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        // The clock runs on through all the cases, so each one is measured from its own start.
        const std::uint64_t before = clock.sleeps();
        auto job = c.make();
        (*job)();
        EXPECT_TRUE(job->result().isSuccess());
        EXPECT_EQ(sent, c.want);
        EXPECT_EQ(clock.sleeps() - before, c.pauses) << "50 ms after each full piece";
    }
}

// After the last piece every job asks the SEP what it made of the image:
// only a saved or running image keeps the job successful; a SEP without the
// page leaves the pieces' verdict; a SEP still saving, or whose answer could
// not be read, is asked again; one never read leaves the pieces' verdict,
// and so does 00h after an answer that was lost (the completion is reported
// once), both logged as a save not confirmed.
TEST_F(SepJobs, AfterTheLastPieceTheSepsDownloadStatusDecides) {
    // 9000 bytes are cut into 4096 + 4096 + 808 in all three modes used here, so every case has
    // the same two pauses of 50 ms.
    auto bytes = image(9000);
    using Make = std::function<std::unique_ptr<SEPFlashThreadable>()>;
    const Make mode7 = [&] {
        return std::make_unique<Mode7SEPFlashThreadable>(sep, "KV CTRL SEP A   ", bytes.data(), 9000, true, clock);
    };
    const Make modeE = [&] {
        return std::make_unique<ModeESEPFlashThreadable>(sep, "KV SAS EXP 3G   ", bytes.data(), 9000, 4096, true,
                                                         clock);
    };
    const Make modeEF = [&] {
        return std::make_unique<ModeEFSEPFlashThreadable>(sep, "KV SRV G9 BP 1  ", bytes.data(), 9000, true, clock);
    };
    struct Case {
        const char* what;
        Make make;
        std::vector<std::uint8_t> pages;
        bool ok;
        int reads;
        // Reads are one second apart with no wait after the last: 3 reads take 2000 ms and 120
        // reads take 119000 ms. When each read itself lasts 30 s, the third ends at 92 s and a
        // fourth still starts at 93 s; it ends at 123 s, past the two minutes, and is the last.
        std::uint64_t waitMs;  // beyond the pauses between pieces
        const char* status;    // ATTR_NAME_DOWNLOAD_MICROCODE_STATUS of a failure
        bool unconfirmed = false;  // logged: the save is not confirmed
    } cases[] = {
        {"mode 7, running", mode7, {0x10}, true, 1, 0, ""},
        {"mode 0Eh, saved and deferred", modeE, {0x13}, true, 1, 0, ""},
        {"mode EFh, runs after a power on", modeEF, {0x12}, true, 1, 0, ""},
        {"waiting for more of the image", modeEF,
         {0x01}, false, 1, 0, "01h (download in progress, more microcode expected at buffer ID 0 offset 8192)"},
        {"an image error", mode7, {0x81}, false, 1, 0, "81h (error in the microcode image, microcode discarded)"},
        {"no download reported", modeE, {0x00}, false, 1, 0, "00h (no download in progress)"},
        {"no page: the pieces decide", modeEF, {kNoPage}, true, 1, 0, ""},
        {"saving, then saved", modeEF, {0x02, 0x03, 0x11}, true, 3, 2000, ""},
        {"saving for two minutes", modeE, {0x02}, false, 120, 119000, "02h (complete, saving the microcode)"},
        {"cut short, then saved", modeEF, {kCutShort, 0x13}, true, 2, 1000, ""},
        {"a hardware error, then running", mode7, {kHardwareError, 0x10}, true, 2, 1000, ""},
        {"cut short, then 00h: the completion went with it", modeEF, {kCutShort, 0x00}, true, 2, 1000, "", true},
        {"a hardware error, saving, then 00h", modeE, {kHardwareError, 0x02, 0x00}, true, 3, 2000, "", true},
        {"cut short, then more expected", modeEF,
         {kCutShort, 0x01}, false, 2, 1000, "01h (download in progress, more microcode expected at buffer ID 0 offset 8192)"},
        {"never read in two minutes: the pieces decide", modeE, {kHardwareError}, true, 120, 119000, "", true},
        {"reads that time out end with the two minutes", modeEF, {kTimedOut}, true, 4, 123000, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        statusPages = c.pages;
        statusReads = 0;
        // The log gathers the messages of all the cases, so only the increase belongs to this one.
        const int unconfirmed = log->count("not confirmed");
        const std::uint64_t start = clock.monotonicMs();
        auto job = c.make();
        job->flash();
        const Core::OperationReturn r = job->result();
        EXPECT_EQ(r.isSuccess(), c.ok);
        EXPECT_EQ(log->count("not confirmed") - unconfirmed, c.unconfirmed ? 1 : 0) << log->text;
        EXPECT_EQ(statusReads, c.reads);
        EXPECT_EQ(clock.monotonicMs() - start, 2 * 50 + c.waitMs) << "two full pieces of 4096, then the waits";
        if (c.ok) continue;
        EXPECT_EQ(r.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");
        EXPECT_EQ(r.getAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"),
                  ATTR_VALUE_OPERATION_FAILURE_REASON_FIRMWARE_NOT_SAVED);
        // The status byte is published in decimal, so 81h reads "129". The last scripted page is
        // the one that decided the job.
        EXPECT_EQ(r.getAttributeString("ATTR_NAME_ADDITIONAL_STATUS"), std::to_string(c.pages.back()));
        EXPECT_EQ(r.getAttributeString(ATTR_NAME_DOWNLOAD_MICROCODE_STATUS), c.status);
        EXPECT_EQ(r.getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:1,S:20");
    }

    // An image the SEP did not save is not activated; a failed piece asks nothing.
    statusPages = {0x01};
    sent.clear();
    ModeEFSEPFlashThreadable waiting(sep, "KV SRV G9 BP 1  ", bytes.data(), 9000, true, clock);
    waiting.flash();
    waiting.reset();
    EXPECT_EQ(sent.size(), 3u) << "no mode 0Fh after the three pieces";
    EXPECT_FALSE(waiting.rediscover());
    statusReads = 0;
    // Without this the three pieces sent before would still be counted, and the first piece of the
    // next job would have index 3, which failAt = 0 does not match.
    sent.clear();
    failAt = 0;
    Mode7SEPFlashThreadable refused(sep, "KV CTRL SEP A   ", bytes.data(), 9000, true, clock);
    refused.flash();
    EXPECT_FALSE(refused.result().isSuccess());
    EXPECT_EQ(statusReads, 0);
}

TEST_F(SepJobs, AnSRecordProductSendsWholeRecordsWithOffsetsFromTheImageStart) {
    // The leading line break puts the first record at offset 2, which shows that offsets count
    // from the start of the image and not from the first record.
    std::string text = "\r\n";
    // Each record is 4 + 38 + 2 = 44 characters and carries 16 data bytes, so 256 records hold
    // 4096 data bytes. The other 44 records and the 12 characters of the end record make a second
    // piece of 1948 characters at offset 11266.
    for (int i = 0; i < 300; ++i) text += "S113" + std::string(38, '0') + "\r\n";  // 44 characters a record
    text += "S9030000FC\r\n";
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    ModeEFSEPFlashThreadable job(sep, "KV DSHELF 12 LFF", bytes.data(), static_cast<std::int32_t>(bytes.size()), true, clock);
    job.flash();
    EXPECT_TRUE(job.result().isSuccess());
    // 256 records reach 11264 characters; the rest and the end record follow.
    EXPECT_EQ(sent, (std::vector<Sent>{{0x0E, 0, 2, 256 * 44}, {0x0E, 0, 2 + 256 * 44, 44 * 44 + 12}}));
    EXPECT_EQ(clock.sleeps(), 0u) << "no pause between S-record pieces";

    sent.clear();
    // The first record is whole, so an empty sent proves that the text is checked to its end
    // before any piece goes out.
    std::string broken = "S113" + std::string(38, '0') + "\r\nthis is no record\r\n";
    std::vector<std::uint8_t> bad(broken.begin(), broken.end());
    ModeEFSEPFlashThreadable refused(sep, "KV DSHELF 12 LFF", bad.data(), static_cast<std::int32_t>(bad.size()), true, clock);
    refused.flash();
    EXPECT_TRUE(sent.empty()) << "a text that is not whole records sends nothing";
    EXPECT_EQ(refused.result().getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(refused.result().getAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_FIRMWARE");
}

TEST_F(SepJobs, AFlashErrorKeepsItsStatusThroughTheResetAndOtherFailuresStopIt) {
    auto bytes = image(9000);
    failAt = 1;  // the second piece
    ModeEFSEPFlashThreadable job(sep, "KV SRV G9 BP 1  ", bytes.data(), 9000, true, clock);
    job.flash();
    Core::OperationReturn r = job.result();
    EXPECT_EQ(r.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
    // The INFORMATION field from the sense data is published in decimal, here "74565".
    EXPECT_EQ(r.getAttributeString("ATTR_NAME_ADDITIONAL_STATUS"), std::to_string(0x00012345));
    EXPECT_EQ(r.getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:1,S:20");
    EXPECT_EQ(sent.size(), 2u) << "the failed piece ends the download";
    failAt = -1;
    job.reset();
    EXPECT_EQ(sent.back(), (Sent{0x0F, 0, 0, 0})) << "the reset still goes";
    // The reset succeeded, yet its result must not replace the flash error, or the failed download
    // would be reported as a success.
    EXPECT_EQ(job.result().getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
    EXPECT_EQ(log->count("Reset succeeded (Mode F) : SEP at :0 (20)"), 1);

    sent.clear();
    failAt = 0;
    failAsc = 0x24;
    ModeEFSEPFlashThreadable other(sep, "KV SRV G9 BP 1  ", bytes.data(), 9000, true, clock);
    other.flash();
    EXPECT_EQ(other.result().getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_FALSE(other.result().hasAttribute("ATTR_NAME_ADDITIONAL_STATUS"));
    other.reset();
    EXPECT_EQ(sent.size(), 1u) << "no reset after another failure";
    EXPECT_FALSE(other.rediscover());

    // A successful job takes the reset's result.
    sent.clear();
    // The 100-byte image is a single piece with index 0, so index 1 is the reset: the download
    // succeeds and the reset fails.
    failAt = 1;
    failAsc = 0x24;
    ModeEFSEPFlashThreadable good(sep, "KV SRV G9 BP 1  ", bytes.data(), 100, true, clock);
    good.flash();
    good.reset();
    EXPECT_EQ(good.result().getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(good.result().getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:1,S:20");
}

TEST_F(SepJobs, BehindAHostBusAdapterThePauseAndResumeFrameTheDownload) {
    auto bytes = image(100);
    // The false argument marks a SEP that is not behind a controller, and such a job sends the
    // CSMI pause and resume itself; the last job of this test passes true and sends neither.
    Mode7SEPFlashThreadable mode7(sep, "KV CTRL SEP A   ", bytes.data(), 100, false, clock);
    mode7.prepare();
    mode7.flash();
    mode7.finish();
    std::vector<int> selectors;
    // The first byte of a CSMI request tells a pause (1) from a resume (0).
    for (const auto& request : sep->csmiSent) selectors.push_back(request[0]);
    EXPECT_EQ(selectors, (std::vector<int>{1, 1, 0, 0})) << "twice around a mode-7 job";

    sep->csmiSent.clear();
    // These are set before the job is made, which then reports them as its own WWID, active port
    // and active box.
    sep->set("ATTR_NAME_WWID", "5000B5A000000E00");
    sep->set("ATTR_NAME_PORT", "2E");
    sep->set("ATTR_NAME_BOX", "3");
    ModeEFSEPFlashThreadable ef(sep, "KV SRV G9 BP 1  ", bytes.data(), 100, false, clock);
    EXPECT_EQ(ef.wwid(), "5000B5A000000E00");
    EXPECT_EQ(ef.activePort(), "2E");
    EXPECT_EQ(ef.activeBox(), 3);
    // No prepare() is called here, and the one pause is still sent ahead of the resume from
    // finish().
    ef();
    ef.finish();
    ASSERT_EQ(sep->csmiSent.size(), 2u);
    EXPECT_EQ(sep->csmiSent[0][0], 1);
    EXPECT_EQ(sep->csmiSent[1][0], 0);

    sep->csmiSent.clear();
    Mode7SEPFlashThreadable behind(sep, "KV CTRL SEP A   ", bytes.data(), 100, true, clock);
    behind.prepare();
    behind.flash();
    behind.finish();
    EXPECT_TRUE(sep->csmiSent.empty()) << "the controller is paused by the operation";
}

TEST(SepIdentity, FieldsOfTheIdentifyReply) {
    // Zero-filled, so a field the test does not set reads as zero.
    std::vector<std::uint8_t> reply(3072, 0);
    std::memcpy(&reply[20], "KV SRV G9 BP 1  ", 16);
    std::memcpy(&reply[92], "1.42    ", 8);
    std::memcpy(&reply[112], "1I", 2);
    reply[114] = 2;
    const std::uint8_t wwid[8] = {0x50, 0x00, 0xb5, 0xa0, 0x00, 0x00, 0x0e, 0xf8};
    std::memcpy(&reply[142], wwid, 8);
    // One bit for each path, path 0 in the lowest: 0x06 sets bits 1 and 2. The active path index
    // at 1738 counts only if its bit is set here.
    reply[1736] = 0x06;  // paths 1 and 2
    reply[1738] = 2;
    // The port names take two bytes for each of the eight paths, from 1739 to 1754, and the box
    // numbers follow with one byte each from 1755. Path 2 therefore has its port at 1743 and its
    // box at 1757.
    std::memcpy(&reply[1739 + 4], "2E", 2);
    reply[1755 + 2] = 7;

    SepIdentity id = decodeSepIdentity(reply.data(), reply.size());
    EXPECT_EQ(id.product, "KV SRV G9 BP 1  ");
    EXPECT_EQ(id.revision, "1.42    ");
    EXPECT_EQ(id.port, "1I");
    EXPECT_EQ(id.box, 2);
    EXPECT_EQ(id.wwid, "5000B5A000000EF8");
    EXPECT_TRUE(id.activePathValid);
    EXPECT_EQ(id.activePort, "2E");
    EXPECT_EQ(id.activeBox, 7);

    // The valid paths 1 and 2 from above stay in the reply; only the port, the box and the active
    // index change. Blank, unprintable-looking or zero port names come out empty, and a box of FFh
    // comes out as 0.
    struct Case {
        const char* port;
        std::uint8_t box, activeIndex;
        const char* wantPort;
        std::uint8_t wantBox;
        bool active;
    } cases[] = {
        {"  ", 0xFF, 0, "", 0, false},  // path 0 is not valid
        {"??", 0, 9, "", 0, false},     // an index beyond the eight paths
        {"\0\0", 5, 1, "", 5, true},
    };
    for (const Case& c : cases) {
        // Copying by length lets the two NUL characters of the last case through, which a string
        // copy would stop at.
        std::memcpy(&reply[112], c.port, 2);
        reply[114] = c.box;
        reply[1738] = c.activeIndex;
        SepIdentity other = decodeSepIdentity(reply.data(), reply.size());
        EXPECT_EQ(other.port, c.wantPort);
        EXPECT_EQ(other.box, c.wantBox);
        EXPECT_EQ(other.activePathValid, c.active);
    }
    // The WWID starts at byte 142. The buffer still holds it, so the empty result shows that the
    // length passed in sets the limit.
    EXPECT_EQ(decodeSepIdentity(reply.data(), 100).wwid, "") << "fields beyond the reply stay empty";
}

TEST_F(SepJobs, ASepThatNeverReturnsIsAwaitedFor390SecondsAndReportedNotBack) {
    auto bytes = image(100);
    ModeEFSEPFlashThreadable job(sep, "KV SRV G9 BP 1  ", bytes.data(), 100, true, clock);
    job.flash();
    job.reset();
    // Taken after the flash and the reset, so only the wait for the SEP is measured.
    const std::uint64_t start = clock.monotonicMs();
    EXPECT_FALSE(awaitSepReturn(job, clock)) << "no controller to find it behind";
    // 26 waits of 15 s make 390 s; the 375 s in the warning below are 25 of them.
    EXPECT_EQ(clock.monotonicMs() - start, 26u * 15000u);
    EXPECT_EQ(log->count("WARNING: Device did not answer ping after 375 seconds!"), 1);
    // Until this call the job holds the success of its flash and reset; the call turns it into a
    // failure that names the missing device.
    job.reportNotBack();
    EXPECT_EQ(job.result().getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(job.result().getAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"),
              ATTR_VALUE_OPERATION_FAILURE_REASON_DEVICE_NOT_FOUND_AFTER_RESET);
}

}  // namespace
