// The simulated RAID controller taking firmware: BMIC commands built here
// from the layouts (CDB 26h/27h, block field big-endian in bytes 2 to 5,
// transfer length in bytes 7 and 8), answers read from the layouts.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scratch_dir.h"
#include "scsi_exchanges.h"
#include "sim/state_store.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/sas_drive_model.h"
#include "sim/storage/scsi_sense.h"
#include "sim/storage/target_factory.h"

namespace {

using namespace simtest;
using sim::storage::RaidControllerModel;

// Downloads firmware to simulated controllers and checks both their replies and the model's own
// firmware state. The usual path is 0xD3, numbered 0xD2 segments, a 0xE3 read that judges the
// collected image, 0xF7 to make its revision pending, then 0x40 or a new controller over the same
// state file to make it run. Commands go straight to the model, or through the device directory
// where a placed fault has to act on them. Each test builds its own controllers, and only a state
// file carries anything from one to the next.
Bytes bmicCdb(bool read, std::uint8_t opcode, std::uint32_t block, std::uint16_t length) {
    return {static_cast<std::uint8_t>(read ? 0x26 : 0x27), 0, static_cast<std::uint8_t>(block >> 24),
            static_cast<std::uint8_t>(block >> 16), static_cast<std::uint8_t>(block >> 8),
            static_cast<std::uint8_t>(block), opcode, static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length), 0};
}

// The segment word: index low, count low, index high, count high (bits 0-31).
std::uint32_t segmentWord(std::uint16_t index, std::uint16_t count) {
    // The two numbers interleave by byte: index 0x0102 of count 3 gives 0x00010302. bmicCdb()
    // writes the word big-endian, so CDB bytes 2 to 5 then hold 00 01 03 02.
    return std::uint32_t(count >> 8) << 24 | std::uint32_t(index >> 8) << 16 | std::uint32_t(count & 0xFF) << 8 |
           (index & 0xFF);
}

// One controller together with the device directory it refers to. Keep an instance where it was
// built: the model refers to this object's own directory, so a copy's model would still look at
// the original's. Member order matters too, since members are destroyed in reverse and the
// struct's hold on the model must go before the directory.
struct Controller {
    explicit Controller(const std::string& members, sim::StateStore* store = nullptr) {
        json = nlohmann::json::parse("{" + members + "}");
        sim::ScenarioObject entry(json, "controller");
        std::string name = "r4210";
        sim::storage::TargetContext context{entry, name, devices, store};
        model = std::dynamic_pointer_cast<RaidControllerModel>(sim::storage::makeTarget("raidController", context).scsi);
    }

    // Takes the exchange by value, lets the model fill in status, data and sense, and hands the
    // same object back. It calls the model directly, so faults set by placeWithFault() play no
    // part here; those tests call devices.execute() instead.
    ScsiExchange send(ScsiExchange e) {
        model->execute(e);
        return e;
    }
    // The controller placed among the devices with one fault (a scenario
    // fault object in JSON text).
    sim::storage::PlacedDevice& placeWithFault(const char* faultJson) {
        sim::storage::PlacedDevice placed;
        placed.name = "r4210";
        placed.scsi = model;
        nlohmann::json fault = nlohmann::json::parse(faultJson);
        placed.faults.push_back(sim::storage::readDeviceFault(sim::ScenarioObject(fault, "fault")));
        // The caller needs this reference to the stored entry, because devices.execute() takes the
        // placed device, faults included, and the local one has been moved from.
        return devices.add(std::move(placed));
    }
    ScsiExchange noData(std::uint8_t opcode, std::uint32_t block = 0) {
        // The qualifier is needed: inside the struct the plain name finds this member, which hides
        // the free function.
        return send(simtest::noData(bmicCdb(false, opcode, block, 0)));
    }
    // Cuts segment number index, counted from 1, out of the image and sends it. A 40000-byte image
    // gives 16384, 16384 and 7232 bytes. The index must lie within the image: 0 would wrap the
    // start offset, so the tests of bad numbers build their commands by hand.
    ScsiExchange segment(const Bytes& image, std::uint16_t index, std::uint16_t count) {
        std::size_t start = std::size_t(index - 1) * 16384;
        std::size_t length = std::min<std::size_t>(16384, image.size() - start);
        Bytes data(image.begin() + std::ptrdiff_t(start), image.begin() + std::ptrdiff_t(start + length));
        return send(dataOut(bmicCdb(false, 0xD2, segmentWord(index, count), std::uint16_t(length)), data));
    }
    // Running and pending revisions as IDENTIFY CONTROLLER reports them.
    std::pair<std::string, std::string> revisions() {
        ScsiExchange e = send(dataIn(bmicCdb(true, 0x11, 0, 1024), 1024));
        return {text(e.dataIn, 5, 4), text(e.dataIn, 9, 4)};
    }
    // Sends a whole image from segment 1 up, with 0xD3 ahead of it. It returns void because the
    // ASSERT macros need that, and a failed ASSERT leaves only this function, not the calling
    // test.
    void collect(const Bytes& image) {
        ASSERT_EQ(noData(0xD3).status, 0);
        // Rounds up so that a partial tail gets its own segment: 40000 bytes give 56383 / 16384 =
        // 3, and 100 bytes give 1.
        std::uint16_t count = std::uint16_t((image.size() + 16383) / 16384);
        for (std::uint16_t i = 1; i <= count; ++i) ASSERT_EQ(segment(image, i, count).status, 0) << i;
    }

    nlohmann::json json;
    sim::storage::TargetDirectory devices;
    std::shared_ptr<RaidControllerModel> model;
};

constexpr std::uint8_t kIllegalRequest = 5;

// Walks the whole download in order and checks that the new revision stays apart from the running
// one until 0x40.
TEST(SimulatedControllerFirmware, AFlashIsPendingUntilTheSoftReset) {
    Controller c(R"("firmwareVersion": "4.11", "productId": "R4210")");
    Bytes image = sim::storage::makeTestImage("4.20", 40000, "R4210");

    // Block value 1 with 0x98 sets both flags at once; 0x99 further down clears both.
    EXPECT_EQ(c.noData(0x98, 1).status, 0);
    EXPECT_TRUE(c.model->state().firmware.backgroundPaused);
    EXPECT_TRUE(c.model->state().firmware.hotPlugEventsOff);
    c.collect(image);
    // Comparing the bytes, not just the size, shows the three segments were joined in order with
    // nothing lost at their borders.
    EXPECT_EQ(c.model->state().firmware.collected, image);

    ScsiExchange security = c.send(dataIn(bmicCdb(true, 0xE3, 0, 128), 128));
    ASSERT_EQ(security.dataIn.size(), 128u);
    EXPECT_EQ(security.dataIn[0], 0) << "a good image is accepted";

    EXPECT_EQ(c.noData(0xF7).status, 0);
    // The flash alone changes only the second value: 4.11 still runs while 4.20 waits.
    EXPECT_EQ(c.revisions(), std::make_pair(std::string("4.11"), std::string("4.20")));
    EXPECT_EQ(c.noData(0x99, 0).status, 0);
    EXPECT_FALSE(c.model->state().firmware.backgroundPaused);
    EXPECT_FALSE(c.model->state().firmware.hotPlugEventsOff);

    EXPECT_EQ(c.noData(0x40).status, 0);
    // Four NUL bytes in the pending field mean that nothing waits. The string is built by count
    // because a literal of NULs would convert to an empty string.
    EXPECT_EQ(c.revisions(), std::make_pair(std::string("4.20"), std::string(4, '\0')));
}

// Each case first sends its good segments, then one bad one. Segments that are well numbered but
// come at the wrong moment give ASC 0x2C (command sequence error); numbers that are impossible or
// contradict the collection give 0x24 (invalid field in CDB) with a pointer to the field.
TEST(SimulatedControllerFirmware, SegmentsOutOfOrderOrBadlyNumberedAreRefused) {
    Bytes image = sim::storage::makeTestImage("4.20", 3 * 16384 + 10);
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> before;  // (index, count) taken first
        std::uint16_t index, count;
        std::uint8_t asc;
        int fieldByte;  // -1: no field pointer
    } cases[] = {
        {"gap", {{1, 4}}, 3, 4, 0x2C, -1},
        {"repeat", {{1, 4}, {2, 4}}, 2, 4, 0x2C, -1},
        {"a new first segment over a collection", {{1, 4}}, 1, 4, 0x2C, -1},
        {"first segment not 1", {}, 2, 4, 0x2C, -1},
        {"index 0", {}, 0, 4, 0x24, 2},
        {"count 0", {}, 1, 0, 0x24, 2},
        {"index above count", {}, 5, 4, 0x24, 2},
        {"another count", {{1, 4}}, 2, 5, 0x24, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Controller c("");
        for (auto [index, count] : k.before) ASSERT_EQ(c.segment(image, index, count).status, 0);
        // Taken before the bad segment, since the cases start from different amounts: 0, 16384 or
        // 32768 bytes.
        std::size_t collected = c.model->state().firmware.collected.size();
        // A full 16384 bytes, so that the length is valid in every case and only the numbering can
        // cause the refusal.
        Bytes data(16384, 0xAB);
        ScsiExchange e = c.send(dataOut(bmicCdb(false, 0xD2, segmentWord(k.index, k.count), 16384), data));
        ASSERT_EQ(e.status, sim::storage::kScsiCheckCondition);
        Sense s = senseOf(e);
        EXPECT_EQ(s.key, kIllegalRequest);
        EXPECT_EQ(s.asc, k.asc);
        if (k.fieldByte >= 0) {
            ASSERT_EQ(s.sks.size(), 3u);
            // The last sense-key-specific byte is the low byte of the field pointer. It names CDB
            // byte 2, where the segment word begins.
            EXPECT_EQ(s.sks[2], k.fieldByte);
        }
        EXPECT_EQ(c.model->state().firmware.collected.size(), collected) << "nothing is taken from a refused segment";
    }

    // A short segment before the last, and a length beyond a segment.
    Controller c("");
    // Segment 1 of 2 is not the last, so it has to be full. The pointer names byte 7, the start of
    // the transfer length.
    ScsiExchange shortOne = c.send(dataOut(bmicCdb(false, 0xD2, segmentWord(1, 2), 100), Bytes(100)));
    EXPECT_EQ(senseOf(shortOne).asc, 0x24);
    EXPECT_EQ(senseOf(shortOne).sks.at(2), 7);
    // As segment 1 of 1 this one could be short, so only the byte over 16384 is at fault. The
    // refusal before it took nothing, which is why the numbering can start at 1 again.
    ScsiExchange longOne = c.send(dataOut(bmicCdb(false, 0xD2, segmentWord(1, 1), 16385), Bytes(16385)));
    EXPECT_EQ(senseOf(longOne).sks.at(2), 7);
}

// Collecting accepts any bytes in valid segments; the content is judged later, by 0xE3 and again
// by 0xF7. Each bad image must fail both and leave no pending revision.
TEST(SimulatedControllerFirmware, TheFlashVerifiesTheCollectedImage) {
    struct Case {
        const char* name;
        Bytes image;
        bool complete;
    } cases[] = {
        {"no test image", Bytes(20000, 0x11), true},
        {"another product", sim::storage::makeTestImage("4.20", 20000, "Q9000"), true},
        {"incomplete collection", sim::storage::makeTestImage("4.20", 40000, "R4210"), false},
        {"a revision beyond ASCII", [] {
             Bytes image = sim::storage::makeTestImage("4.20", 20000, "R4210");
             // 0xFF lies outside 7-bit ASCII. The rest of the image stays as generated, for the
             // right product, so this byte alone makes the difference.
             image[12] = 0xFF;
             return image;
         }(), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Controller c(R"("firmwareVersion": "4.11", "productId": "R4210")");
        if (k.complete) {
            c.collect(k.image);
        } else {
            // 40000 bytes need three segments, so after one the collection is still open when the
            // flash is asked for.
            ASSERT_EQ(c.segment(k.image, 1, 3).status, 0);
        }
        ScsiExchange security = c.send(dataIn(bmicCdb(true, 0xE3, 0, 128), 128));
        // The verdict comes in the first data byte, 2 here against 0 for a good image, whereas the
        // flash refuses with a check condition.
        EXPECT_EQ(security.dataIn.at(0), 2) << "the security update calls the firmware invalid";
        ScsiExchange flash = c.noData(0xF7);
        EXPECT_EQ(flash.status, sim::storage::kScsiCheckCondition);
        EXPECT_EQ(senseOf(flash).asc, 0x2C);
        EXPECT_EQ(c.revisions().second, std::string(4, '\0')) << "nothing pending";
    }

    // Flash mode 2 (trust on first use) is taken; another mode is not.
    Controller c(R"("productId": "R4210")");
    // The image is made without a product and is still taken by a controller that has one, unlike
    // the image for Q9000 above.
    c.collect(sim::storage::makeTestImage("5.00", 100));
    // The mode travels in the block field, whose lowest byte is CDB byte 5, hence the pointer. The
    // refusal keeps the collected image, so mode 2 can follow without another collect().
    EXPECT_EQ(senseOf(c.noData(0xF7, 1)).sks.at(2), 5);
    EXPECT_EQ(c.noData(0xF7, 2).status, 0);
    EXPECT_EQ(c.model->state().firmware.lastFlashMode, 2u);
    EXPECT_EQ(c.revisions().second, "5.00");
}

// Scenario members can fix replies that otherwise follow from the controller's state. The 0xE3
// reply is given here although no image was collected.
TEST(SimulatedControllerFirmware, ScenarioSecurityReplyAndActivationStatus) {
    Controller refusing(R"("securityUpdateReply": "0101")");
    ScsiExchange e = refusing.send(dataIn(bmicCdb(true, 0xE3, 0, 128), 128));
    EXPECT_EQ(e.dataIn.at(0), 1);
    EXPECT_EQ(e.dataIn.at(1), 1);

    Controller activating(R"("ofaStatus": 3)");
    ScsiExchange status = activating.send(dataIn(bmicCdb(true, 0xD4, 3, 16), 16));
    ASSERT_EQ(status.dataIn.size(), 16u);
    EXPECT_EQ(status.dataIn[0], 3);
    Bytes image = sim::storage::makeTestImage("4.20", 100);
    // The same single segment would be accepted by an idle controller; the status set through
    // ofaStatus is what turns it into a sequence error.
    EXPECT_EQ(senseOf(activating.segment(image, 1, 1)).asc, 0x2C) << "no segment while an activation runs";

    Controller idle("");
    // Without the scenario member the status byte reads 255, the value for no activation.
    EXPECT_EQ(idle.send(dataIn(bmicCdb(true, 0xD4, 3, 16), 16)).dataIn.at(0), 255);
}

// A power cycle is played by ending one store and controller and building new ones over the same
// file. The inner block matters: the first pair must be gone before the second store opens the
// path.
TEST(SimulatedControllerFirmware, TheFlashedRevisionRunsAfterAPowerCycle) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("state.json");
    {
        sim::StateStore store(path);
        Controller c(R"("firmwareVersion": "4.11", "serialNumber": "KVR4210A0001")", &store);
        c.collect(sim::storage::makeTestImage("4.20", 100));
        ASSERT_EQ(c.noData(0xF7).status, 0);
        // The record is keyed by serial number, so both controllers need the same one to share it.
        EXPECT_EQ(store.get("ctl:KVR4210A0001"), (nlohmann::json{{"revision", "4.11"}, {"pendingRevision", "4.20"}}));
    }
    sim::StateStore store(path);
    Controller c(R"("firmwareVersion": "4.11", "serialNumber": "KVR4210A0001")", &store);
    // The scenario still lists 4.11, so 4.20 can only come from the store. No 0x40 is sent:
    // building the controller was enough to activate the pending revision.
    EXPECT_EQ(c.revisions(), std::make_pair(std::string("4.20"), std::string(4, '\0')));
    EXPECT_EQ(store.get("ctl:KVR4210A0001"), (nlohmann::json{{"revision", "4.20"}}));
}

// With activations failing, neither the soft reset nor the power cycle of a
// new run makes the flashed revision run: the controller comes back with
// the old one and nothing pending.
TEST(SimulatedControllerFirmware, AFailingActivationComesBackWithTheOldRevision) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("state.json");
    const std::string members = R"("firmwareVersion": "4.11", "serialNumber": "KVR4210A0001", "activationFails": true)";
    {
        sim::StateStore store(path);
        Controller c(members, &store);
        c.collect(sim::storage::makeTestImage("4.20", 100));
        ASSERT_EQ(c.noData(0xF7).status, 0);
        // The reset itself still succeeds; the failed activation shows only in the revisions read
        // afterwards.
        ASSERT_EQ(c.noData(0x40).status, 0);
        EXPECT_EQ(c.revisions(), std::make_pair(std::string("4.11"), std::string(4, '\0')));
        // The failed reset dropped the pending revision, so a second download is needed to leave
        // one for the new run below.
        c.collect(sim::storage::makeTestImage("4.20", 100));
        ASSERT_EQ(c.noData(0xF7).status, 0);
        EXPECT_EQ(store.get("ctl:KVR4210A0001"), (nlohmann::json{{"revision", "4.11"}, {"pendingRevision", "4.20"}}));
    }
    sim::StateStore store(path);
    Controller c(members, &store);
    EXPECT_EQ(c.revisions(), std::make_pair(std::string("4.11"), std::string(4, '\0')));
    // The pending entry is gone from the store as well, so a later run would not try the
    // activation again.
    EXPECT_EQ(store.get("ctl:KVR4210A0001"), (nlohmann::json{{"revision", "4.11"}}));
}

// IDENTIFY PHYSICAL DRIVE reports the revision the drive at the drive's LUN
// runs (zero-padded, as the listed one), before and after a download to it.
TEST(SimulatedControllerFirmware, IdentifyPhysicalDriveReportsTheDrivesRunningRevision) {
    Controller c(R"("physicalDrives": [{"number": 1, "interface": "sas", "firmwareRevision": "K100"}])");
    // Drive number 1 goes in the top byte of the block field, CDB byte 2. The lambda uses EXPECT
    // because it returns a value, which the ASSERT macros do not allow.
    auto revision = [&c] {
        ScsiExchange e = c.send(dataIn(bmicCdb(true, 0x15, 1u << 24, 3072), 3072));
        EXPECT_EQ(e.status, 0);
        return text(e.dataIn, 92, 8);
    };
    // Without a drive at the LUN, the listed revision.
    EXPECT_EQ(revision(), std::string("K100\0\0\0\0", 8));
    sim::storage::PlacedDevice bay;
    bay.name = "bay1";
    bay.kind = "sasDrive";
    // This address ties the placed drive to the listed drive number 1; from here its own revision
    // replaces the listed K100.
    bay.lunAddress = sim::storage::cissDriveLun(1);
    // A separate pointer is kept because bay is moved into the directory, and the test still has
    // to send downloads to this drive.
    auto drive = std::make_shared<sim::storage::SasDriveModel>(sim::storage::SasDriveConfig{});
    bay.scsi = drive;
    c.devices.add(std::move(bay));
    EXPECT_EQ(revision(), std::string("A001\0\0\0\0", 8));
    const Bytes image = sim::storage::makeTestImage("B002", 4096);
    ScsiExchange download = dataOut(writeBufferCdb(0x05, 0, 4096), image);
    // The download goes to the drive, not through the controller. The next identify must show it
    // at once, so the controller cannot rely on a revision read earlier.
    drive->execute(download);
    ASSERT_EQ(download.status, 0);
    EXPECT_EQ(revision(), std::string("B002\0\0\0\0", 8));
    // A revision of all eight characters fills the field, no terminator.
    ScsiExchange longer = dataOut(writeBufferCdb(0x05, 0, 4096), sim::storage::makeTestImage("05.20.00", 4096));
    drive->execute(longer);
    ASSERT_EQ(longer.status, 0);
    EXPECT_EQ(revision(), "05.20.00");
}

// The listed revision is as wide as the field's eight characters.
TEST(SimulatedControllerFirmware, IdentifyPhysicalDriveCarriesAListedRevisionWhole) {
    // Lengths 4, 5, 7 and 8 cover padding down to none. An entry longer than eight characters
    // would make the padding count below wrap around.
    for (const std::string listed : {"5.20", "10.00", "6.00.01", "05.20.00"}) {
        Controller c(R"("physicalDrives": [{"number": 1, "interface": "sata", "firmwareRevision": ")" + listed + R"("}])");
        ScsiExchange e = c.send(dataIn(bmicCdb(true, 0x15, 1u << 24, 3072), 3072));
        ASSERT_EQ(e.status, 0) << listed;
        EXPECT_EQ(text(e.dataIn, 92, 8), listed + std::string(8 - listed.size(), '\0'));
    }
}

TEST(SimulatedControllerFirmware, ATransportErrorFaultFailsTheRequest) {
    Controller c("");
    // The fault looks only at 0xD2 commands and lets one through, so segment 1 succeeds and
    // segment 2 fails.
    sim::storage::PlacedDevice& device = c.placeWithFault(R"({"reply": "transportError", "bmicOpcode": "0xD2", "after": 1})");
    std::vector<std::string> notes;
    c.devices.setNotes(&notes);
    Bytes image = sim::storage::makeTestImage("4.20", 40000);
    for (std::uint16_t index : {1, 2}) {
        ScsiExchange e;
        e.cdb = bmicCdb(false, 0xD2, segmentWord(index, 3), 16384);
        e.direction = ScsiExchange::Direction::Out;
        // Both slices are full segments, ending at 16384 and 32768 within the 40000 bytes. A third
        // cut this way would run past the end.
        e.dataOut = Bytes(image.begin() + (index - 1) * 16384, image.begin() + index * 16384);
        c.devices.execute(device, e);
        EXPECT_EQ(e.transportError, index == 1 ? 0u : 1117u);
        EXPECT_EQ(e.noResponse, index == 2);
    }
    // The directory writes one note per command, failed or not, so notes[1] belongs to segment 2.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[1].find("(fault transportError) -> transport error 1117"), std::string::npos) << notes[1];
    EXPECT_EQ(c.model->state().firmware.collectedSegments, 1) << "the failed segment never reached the controller";
}

// A held command never reaches the controller and gets no answer; the I/O
// control that carries it is told how long it takes, once for each held
// command, and the scenario checks what it holds.
TEST(SimulatedControllerFirmware, AHoldFaultHangsTheCommandAndThenAnswersNothing) {
    Controller c("");
    sim::storage::PlacedDevice& device =
        c.placeWithFault(R"({"reply": "hold", "seconds": 90, "bmicOpcode": "0xD2", "after": 1, "count": 1})");
    std::vector<std::string> notes;
    std::uint32_t held = 0;
    c.devices.setNotes(&notes, &held);
    Bytes image = sim::storage::makeTestImage("4.20", 40000);
    // Segment 2 is held, then sent again.
    const std::uint16_t sent[] = {1, 2, 2};
    for (std::size_t i = 0; i < 3; ++i) {
        ScsiExchange e;
        e.cdb = bmicCdb(false, 0xD2, segmentWord(sent[i], 3), 16384);
        e.direction = ScsiExchange::Direction::Out;
        e.dataOut = Bytes(image.begin() + (sent[i] - 1) * 16384, image.begin() + sent[i] * 16384);
        c.devices.execute(device, e);
        EXPECT_EQ(e.noResponse, i == 1) << i;
    }
    c.devices.setNotes(nullptr);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_NE(notes[1].find("(fault hold) -> no response"), std::string::npos) << notes[1];
    // The 90 seconds of the scenario arrive here as milliseconds, added once for the one held
    // command.
    EXPECT_EQ(held, 90000u);
    // Sending segment 2 again is accepted; had the held one been collected, the repeat would be
    // refused as out of sequence.
    EXPECT_EQ(c.model->state().firmware.collectedSegments, 2) << "the held segment never reached the controller";
    // A hold needs its duration: a missing one, 0 and 3601 seconds are refused while the fault is
    // read, before any command runs.
    for (const char* bad : {R"({"reply": "hold"})", R"({"reply": "hold", "seconds": 0})",
                            R"({"reply": "hold", "seconds": 3601})"}) {
        nlohmann::json fault = nlohmann::json::parse(bad);
        EXPECT_ANY_THROW(sim::storage::readDeviceFault(sim::ScenarioObject(fault, "fault"))) << bad;
    }
}

// A signal handler may portably write only a few kinds of object, and volatile sig_atomic_t is
// one. The handler therefore just counts, and the checks stay in the test.
volatile std::sig_atomic_t interrupts = 0;
extern "C" void countInterrupt(int) { interrupts = interrupts + 1; }

// The operator's Ctrl+C: the segment is collected, then SIGINT reaches the
// process once (the fault's count).
TEST(SimulatedControllerFirmware, AnInterruptFaultTakesTheCommandThenRaisesSigint) {
    Controller c("");
    sim::storage::PlacedDevice& device = c.placeWithFault(R"({"reply": "interrupt", "bmicOpcode": "0xD2", "count": 1})");
    std::vector<std::string> notes;
    c.devices.setNotes(&notes);
    Bytes image = sim::storage::makeTestImage("4.20", 40000);
    // The counter is global, so it is cleared for the case where the test runs more than once in a
    // process.
    interrupts = 0;
    // Must come before the first command, because the default action for SIGINT ends the process.
    auto previous = std::signal(SIGINT, countInterrupt);
    for (std::uint16_t index : {1, 2}) {
        ScsiExchange e;
        e.cdb = bmicCdb(false, 0xD2, segmentWord(index, 3), 16384);
        e.direction = ScsiExchange::Direction::Out;
        e.dataOut = Bytes(image.begin() + (index - 1) * 16384, image.begin() + index * 16384);
        c.devices.execute(device, e);
        EXPECT_EQ(e.status, 0) << index;
        // Still 1 after segment 2, since the fault's count is used up by the first command.
        EXPECT_EQ(interrupts, 1) << "after segment " << index;
    }
    // The loop above uses EXPECT only: an ASSERT would return early and leave the counting handler
    // installed for later tests.
    std::signal(SIGINT, previous);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find("(fault interrupt) -> status=0x00"), std::string::npos) << notes[0];
    EXPECT_EQ(c.model->state().firmware.collectedSegments, 2);
}

}  // namespace
