// The scenario member "takesRevision" of every kind of device the library
// flashes: a device whose firmware build reports another revision than its
// image's header names. Commands are built here from the layouts (BMIC,
// SCSI, ATA, NVMe, the Fenrik image) and answers read at their offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fenrik_layout.h"
#include "scratch_dir.h"
#include "scsi_exchanges.h"
#include "sim/scenario_reader.h"
#include "sim/state_store.h"
#include "sim/storage/ata_target.h"
#include "sim/storage/ciss_lun_reports.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/nvme_drive_model.h"
#include "sim/storage/nvme_target.h"
#include "sim/storage/target_directory.h"
#include "sim/storage/target_factory.h"

namespace {

using namespace simtest;
using sim::storage::AtaExchange;
using sim::storage::NvmeExchange;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

Bytes bmicCdb(bool read, std::uint8_t opcode, std::uint32_t block, std::uint16_t length, std::uint8_t driveByte = 0) {
    return {static_cast<std::uint8_t>(read ? 0x26 : 0x27), 0, static_cast<std::uint8_t>(block >> 24),
            static_cast<std::uint8_t>(block >> 16), static_cast<std::uint8_t>(block >> 8),
            static_cast<std::uint8_t>(block), opcode, static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length), driveByte};
}

// One device as a scenario entry makes it, with the state store of the
// machine: a new bench from the same store is the next run, a power cycle.
// The queued road places a SAS drive at the LUN of drive 1 behind a RAID
// controller: the drive is the device, the controller queues its image.
struct Bench {
    sim::storage::TargetDirectory devices;
    sim::storage::TargetModels device;
    sim::storage::TargetModels controller;

    ScsiExchange scsi(ScsiExchange e) {
        device.scsi->execute(e);
        return e;
    }
    ScsiExchange bmic(ScsiExchange e) {
        (controller.scsi ? controller.scsi : device.scsi)->execute(e);
        return e;
    }
    NvmeExchange nvme(std::uint8_t opcode, std::uint32_t cdw10, std::uint32_t cdw11 = 0, Bytes data = {}) {
        NvmeExchange e;
        e.command[0] = opcode;
        for (int i = 0; i < 4; ++i) {
            e.command[40 + i] = static_cast<std::uint8_t>(cdw10 >> (8 * i));
            e.command[44 + i] = static_cast<std::uint8_t>(cdw11 >> (8 * i));
        }
        e.direction = data.empty() ? NvmeExchange::Direction::In : NvmeExchange::Direction::Out;
        e.dataOut = std::move(data);
        e.allocation = 4096;
        device.nvme->execute(e);
        return e;
    }
    // The product revision level of the standard INQUIRY data (bytes 32 to 35).
    std::string inquiryRevision() {
        const ScsiExchange e = scsi(dataIn({0x12, 0, 0, 0, 96, 0}, 96));
        EXPECT_EQ(e.status, 0);
        return e.dataIn.size() >= 36 ? trimmed(text(e.dataIn, 32, 4)) : "(cut)";
    }
};

sim::storage::TargetModels make(const std::string& kind, const std::string& members, const std::string& name,
                                sim::storage::TargetDirectory& devices, sim::StateStore& store) {
    nlohmann::json json = nlohmann::json::parse("{" + members + "}");
    sim::ScenarioObject entry(json, name);
    sim::storage::TargetContext context{entry, name, devices, &store};
    sim::storage::TargetModels models = sim::storage::makeTarget(kind, context);
    entry.finish();
    return models;
}

struct Road {
    const char* name;
    const char* kind;
    std::string members;  // the device's own, without "takesRevision"
    const char* product;  // what its images name
    const char* former;   // the revision it runs before its flash
    // Hands the device a whole image as the library's road for it does.
    std::function<void(Bench&, const Bytes& image)> flash;
    // What it holds for its next start where it keeps one ("": nothing),
    // as it reports it, or, where no command tells it (heldInState), as its
    // state entry keeps it: all eight characters.
    std::function<std::string(Bench&, sim::StateStore&)> held;
    bool heldInState;
    // The activation the road leaves to the next start, done at once (none
    // for an image that runs when it is taken).
    std::function<void(Bench&)> activate;
    // What it runs, as it reports it.
    std::function<std::string(Bench&)> running;
};

std::string pendingInState(sim::StateStore& store, const std::string& key) {
    const nlohmann::json entry = store.get(key);
    return entry.is_object() && entry.contains("pendingRevision") ? entry["pendingRevision"].get<std::string>() : "";
}

// WRITE BUFFER of a whole image in 4096-byte pieces, in mode.
void writeBuffer(Bench& b, const Bytes& image, std::uint8_t mode) {
    for (std::size_t at = 0; at < image.size(); at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, image.size() - at);
        const auto cdb = writeBufferCdb(mode, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(n));
        const ScsiExchange e = b.scsi(dataOut(cdb, slice(image, at, n)));
        if (e.status != 0) return;
    }
}

std::vector<Road> roads() {
    // The controller's own firmware: the collect buffer emptied (D3h), the
    // image in 16 KiB segments (D2h), the flash (F7h); IDENTIFY CONTROLLER
    // reports the running revision at 5 and the pending one at 9; the soft
    // reset (40h) runs the pending one.
    auto identify = [](Bench& b) { return b.bmic(dataIn(bmicCdb(true, 0x11, 0, 1024), 1024)).dataIn; };
    Road controller{"Controller", "raidController",
                    R"("firmwareVersion": "1.00", "serialNumber": "KVR4210A0001", "productId": "R4210")", "R4210",
                    "1.00",
                    [](Bench& b, const Bytes& image) {
                        b.bmic(noData(bmicCdb(false, 0xD3, 0, 0)));
                        const auto count = static_cast<std::uint16_t>((image.size() + 16383) / 16384);
                        for (std::uint16_t index = 1; index <= count; ++index) {
                            const std::size_t at = std::size_t(index - 1) * 16384;
                            const std::size_t n = std::min<std::size_t>(16384, image.size() - at);
                            const std::uint32_t word = std::uint32_t(count & 0xFF) << 8 | (index & 0xFF);
                            b.bmic(dataOut(bmicCdb(false, 0xD2, word, static_cast<std::uint16_t>(n)),
                                           slice(image, at, n)));
                        }
                        b.bmic(noData(bmicCdb(false, 0xF7, 0, 0)));
                    },
                    [identify](Bench& b, sim::StateStore&) { return trimmed(text(identify(b), 9, 4)); }, false,
                    [](Bench& b) { ASSERT_EQ(b.bmic(noData(bmicCdb(false, 0x40, 0, 0))).status, 0); },
                    [identify](Bench& b) { return trimmed(text(identify(b), 5, 4)); }};
    // A SAS drive flashed directly: WRITE BUFFER mode 07h activates and
    // saves the image at its last piece.
    Road sasDrive{"SasDrive", "sasDrive",
                  R"("product": "ZT1200SAS", "revision": "5.00", "logicalUnitName": "5000B5A000000030")", "ZT1200SAS",
                  "5.00", [](Bench& b, const Bytes& image) { writeBuffer(b, image, 0x07); },
                  [](Bench&, sim::StateStore&) { return std::string(); }, false, nullptr,
                  [](Bench& b) { return b.inquiryRevision(); }};
    // A SATA drive flashed directly: WRITE BUFFER mode 07h as DOWNLOAD
    // MICROCODE 03h; IDENTIFY DEVICE gives all eight characters of its
    // revision (words 23 to 26, each word's bytes swapped).
    Road sataDrive{"SataDrive", "sataDrive", R"("model": "ZT960SATA", "serial": "ZTS0000002", "revision": "5.00")",
                   "ZT960SATA", "5.00", [](Bench& b, const Bytes& image) { writeBuffer(b, image, 0x07); },
                   [](Bench&, sim::StateStore&) { return std::string(); }, false, nullptr,
                   [](Bench& b) {
                       AtaExchange e;
                       e.registers.command = 0xEC;
                       e.direction = sim::storage::AtaTransfer::In;
                       e.allocation = 512;
                       b.device.ata->execute(e);
                       std::string revision;
                       for (std::size_t at = 46; at < 54 && at + 1 < e.dataIn.size(); at += 2) {
                           revision += static_cast<char>(e.dataIn[at + 1]);
                           revision += static_cast<char>(e.dataIn[at]);
                       }
                       return trimmed(revision);
                   }};
    // An enclosure processor: WRITE BUFFER mode 0Eh saves the image for its
    // activation; no command tells the saved revision; mode 0Fh activates it.
    Road enclosure{"EnclosureProcessor", "enclosure",
                   R"("product": "ZT BACKPLANE 12X", "revision": "5.00", "logicalUnitName": "5000B5A000000E00")",
                   "ZT BACKPLANE 12X", "5.00", [](Bench& b, const Bytes& image) { writeBuffer(b, image, 0x0E); },
                   [](Bench&, sim::StateStore& store) { return pendingInState(store, "ses:5000B5A000000E00"); }, true,
                   [](Bench& b) { ASSERT_EQ(b.scsi(noData(writeBufferCdb(0x0F, 0, 0))).status, 0); },
                   [](Bench& b) { return b.inquiryRevision(); }};
    // An NVMe drive: FIRMWARE IMAGE DOWNLOAD (11h) in 4 KiB pieces, FIRMWARE
    // COMMIT (10h) of action 001b into the slot the drive chooses, to run
    // from the next reset; the firmware slot log (02h, log 03h) names the
    // slot for the next reset (byte 0 bits 6-4) and each slot's revision
    // (8 characters from byte 8); IDENTIFY CONTROLLER the running revision
    // (bytes 64 to 71).
    Road nvme{"NvmeDrive", "nvmeDrive",
              R"("model": "ZENTARO ZT3840NVME", "serialNumber": "ZTN0000001", "firmwareRevision": "5.00")",
              "ZENTARO ZT3840NVME", "5.00",
              [](Bench& b, const Bytes& image) {
                  for (std::size_t at = 0; at < image.size(); at += 4096) {
                      const std::size_t n = std::min<std::size_t>(4096, image.size() - at);
                      b.nvme(0x11, static_cast<std::uint32_t>(n / 4 - 1), static_cast<std::uint32_t>(at / 4),
                             slice(image, at, n));
                  }
                  b.nvme(0x10, 1u << 3);
              },
              [](Bench& b, sim::StateStore&) {
                  const Bytes log = b.nvme(0x02, 0x03 | (512u / 4 - 1) << 16).dataIn;
                  const std::size_t next = log.empty() ? 0 : (log[0] >> 4) & 0x07;
                  return next == 0 ? std::string() : trimmed(text(log, 8 + 8 * (next - 1), 8));
              },
              false,
              [](Bench& b) { std::dynamic_pointer_cast<sim::storage::NvmeDriveModel>(b.device.nvme)->reset(); },
              [](Bench& b) { return trimmed(text(b.nvme(0x06, 0x01).dataIn, 64, 8)); }};
    // A SAS drive whose RAID controller queues its image: the Fenrik image
    // carrying a WRITE BUFFER mode 07h of the whole firmware goes in 32 KiB
    // chunks (36h), is marked pending (37h with 2), and the drive's state
    // entry names the revision it brings; the controller's reset (40h) runs
    // it against the drive.
    Road queued{"QueuedOnTheController", "sasDrive",
                R"("product": "ZT1200SAS", "revision": "5.00", "logicalUnitName": "5000B5A000000010")", "ZT1200SAS",
                "5.00",
                [](Bench& b, const Bytes& firmware) {
                    const auto length = static_cast<std::uint32_t>(firmware.size());
                    const Bytes write = {0x3B, 0x07, 0, 0, 0, 0, static_cast<std::uint8_t>(length >> 16),
                                         static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0};
                    Bytes image = fenriktest::image(
                        {fenriktest::scsi(60, 1, 0, 0, 0, 0, 0, {0x03, 0, 0, 0, 0, 0}),
                         fenriktest::scsi(60, 0, 4, 0, length, 0, 0, write)},
                        firmware, "5.00");
                    const auto chunks = static_cast<std::uint8_t>((image.size() + 32767) / 32768);
                    image.resize(std::size_t(chunks) * 32768, 0);
                    for (std::uint8_t index = 1; index <= chunks; ++index) {
                        const std::uint32_t block = 1u << 24 | std::uint32_t(chunks) << 16 | std::uint32_t(index) << 8;
                        b.bmic(dataOut(bmicCdb(false, 0x36, block, 0x8000),
                                       slice(image, std::size_t(index - 1) * 32768, 32768)));
                    }
                    b.bmic(dataOut(bmicCdb(false, 0x37, 1u << 24, 4), Bytes{2, 0, 0, 0}));
                },
                [](Bench&, sim::StateStore& store) { return pendingInState(store, "sas:5000B5A000000010"); }, true,
                [](Bench& b) { ASSERT_EQ(b.bmic(noData(bmicCdb(false, 0x40, 0, 0))).status, 0); },
                [](Bench& b) { return b.inquiryRevision(); }};
    return {controller, sasDrive, sataDrive, enclosure, nvme, queued};
}

std::unique_ptr<Bench> bench(const Road& road, const std::string& taken, sim::StateStore& store) {
    auto b = std::make_unique<Bench>();
    const std::string members =
        road.members + (taken.empty() ? std::string() : R"(, "takesRevision": ")" + taken + "\"");
    b->device = make(road.kind, members, "device", b->devices, store);
    if (std::string(road.name) == "QueuedOnTheController") {
        b->controller = make("raidController", R"("serialNumber": "KVR4210A0001")", "r4210", b->devices, store);
        sim::storage::PlacedDevice bay;
        bay.name = "bay1";
        bay.kind = road.kind;
        bay.lunAddress = sim::storage::cissDriveLun(1);
        bay.scsi = b->device.scsi;
        b->devices.add(std::move(bay));
    }
    return b;
}

// Each road's device, with "takesRevision" and without: an image it
// refuses (another product's) leaves it as it was; a whole image of 5.20
// leaves it holding, then running after its activation, the revision the
// member names (6.66, or 05.20: all eight characters where the device
// reports eight), or the image's own without the member; the next run, a
// power cycle, finds it running that revision.
TEST(TakenRevision, EveryKindTheLibraryFlashesRunsOrHoldsTheRevisionItTakes) {
    for (const Road& road : roads()) {
        for (const std::string taken : {"6.66", "05.20", ""}) {
            SCOPED_TRACE(std::string(road.name) + " takes '" + taken + "'");
            // Four characters are all a SCSI target's and a controller's
            // revision holds.
            const bool fourCharacters = std::string(road.kind) != "sataDrive" && std::string(road.kind) != "nvmeDrive";
            const std::string runs = taken.empty() ? "5.20" : fourCharacters ? trimmed(taken.substr(0, 4)) : taken;
            testsupport::ScratchDir dir;
            const std::string path = dir.file("state.json");
            {
                sim::StateStore store(path);
                std::unique_ptr<Bench> b = bench(road, taken, store);
                road.flash(*b, sim::storage::makeTestImage("5.20", 20480, "ANOTHER PRODUCT"));
                EXPECT_EQ(road.held(*b, store), "");
                EXPECT_EQ(road.running(*b), road.former);

                road.flash(*b, sim::storage::makeTestImage("5.20", 20480, road.product));
                if (road.activate) {
                    EXPECT_EQ(road.held(*b, store), road.heldInState && !taken.empty() ? taken : runs);
                    EXPECT_EQ(road.running(*b), road.former) << "nothing runs before the activation";
                    road.activate(*b);
                }
                EXPECT_EQ(road.running(*b), runs);
            }
            // The next run, from what the state store kept; a device activated
            // in the run, or not, alike.
            for (const bool activated : {true, false}) {
                testsupport::ScratchDir next;
                const std::string kept = next.file("state.json");
                {
                    sim::StateStore store(kept);
                    std::unique_ptr<Bench> b = bench(road, taken, store);
                    road.flash(*b, sim::storage::makeTestImage("5.20", 20480, road.product));
                    if (activated && road.activate) road.activate(*b);
                }
                sim::StateStore store(kept);
                std::unique_ptr<Bench> b = bench(road, taken, store);
                EXPECT_EQ(road.running(*b), runs) << (activated ? "activated" : "left to the power cycle");
                EXPECT_EQ(road.held(*b, store), "");
            }
        }
    }
}

// The member is what an image header's revision field can hold: one to
// eight printable ASCII characters, not blanks alone; anything else is
// refused by name for every kind that takes it.
TEST(TakenRevision, AMalformedMemberIsRefusedByName) {
    for (const std::string kind : {"raidController", "sasDrive", "sataDrive", "enclosure", "nvmeDrive"}) {
        for (const std::string value : {"", "        ", "5.20.00.1", "6.\t6", "6.\xC3\xA9"}) {
            SCOPED_TRACE(kind + " '" + value + "'");
            sim::storage::TargetDirectory devices;
            sim::StateStore store;
            try {
                make(kind, "\"takesRevision\": " + nlohmann::json(value).dump(), "device", devices, store);
                ADD_FAILURE() << "accepted";
            } catch (const sim::ScenarioError& error) {
                EXPECT_NE(std::string(error.what()).find("takesRevision"), std::string::npos) << error.what();
            }
        }
    }
}

}  // namespace
