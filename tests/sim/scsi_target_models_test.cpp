/*
 * Builds simulated SCSI targets from JSON entries and proves each setting by the answer to a real
 * command, not by looking into the model. One group of entries has to work, faults included;
 * another has to be refused with a message that names the problem. The state store, which models
 * may be given to keep firmware revisions, is tested alone by writing a file and opening it again.
 */
#include "sim/storage/scsi_target_models.h"

#include <gtest/gtest.h>

#include <fstream>

#include "scratch_dir.h"
#include "scsi_exchanges.h"
#include "sim/state_store.h"

namespace {

using namespace simtest;
using nlohmann::json;
using sim::storage::makeScsiTargetModel;

TEST(ScsiTargetScenario, BuildsEachKindFromItsEntry) {
    auto sas = makeScsiTargetModel(json::parse(R"({
        "kind": "sasDrive", "name": "bay1", "vendor": "ACMEDISK", "product": "AD600", "revision": "R100",
        "serial": "AD0001", "logicalUnitName": "5000B5A0000000A0", "sasAddress": "5000B5A0000000A1",
        "blocks": 1000, "blockLength": 4096, "senseFormat": "descriptor",
        "health": {"powerOnMinutes": 600, "percentageUsed": 7},
        "vpdPages": {"D0": "00D0000400010203"},
        "faults": [{"cdb": "3B", "after": 1, "count": 1, "status": "taskSetFull"}]})"),
                                   nullptr);
    EXPECT_EQ(sas->name(), "bay1");
    EXPECT_TRUE(sas->descriptorSense());
    ScsiExchange inquiry = dataIn({0x12, 0, 0, 0, 96, 0});
    sas->execute(inquiry);
    EXPECT_EQ(text(inquiry.dataIn, 8, 24), "ACMEDISKAD600           ");
    // Page D0h comes straight from the entry's vpdPages, header included: page code D0h, length 4,
    // then four data bytes.
    ScsiExchange d0 = dataIn({0x12, 0x01, 0xD0, 0, 0x3C, 0});
    sas->execute(d0);
    EXPECT_EQ(d0.dataIn, (Bytes{0x00, 0xD0, 0x00, 0x04, 0x00, 0x01, 0x02, 0x03}));
    // LOG SENSE, where 51h is page 11h with the page control bits set to 1 for current values. The
    // percentage used ends the 4-byte page header plus 8-byte parameter.
    ScsiExchange ssd = dataIn({0x4D, 0, 0x51, 0, 0, 0, 0, 0x01, 0x00, 0});
    sas->execute(ssd);
    ASSERT_EQ(ssd.dataIn.size(), 12u);
    EXPECT_EQ(ssd.dataIn[11], 7);
    std::vector<std::uint8_t> statuses;
    // The fault has "after" 1 and "count" 1, so the first matching command passes, the second gets
    // TASK SET FULL, 28h, and the third passes again.
    for (int i = 0; i < 3; ++i) {
        ScsiExchange e = noData({0x3B, 0x01, 0, 0, 0, 0, 0, 0, 0, 0});
        sas->execute(e);
        statuses.push_back(e.status);
    }
    EXPECT_EQ(statuses, (std::vector<std::uint8_t>{0x00, 0x28, 0x00}));

    auto sata = makeScsiTargetModel(json::parse(R"({"kind": "sataDrive", "model": "ACME SSD", "serial": "S1",
        "revision": "F1", "sectors": 2048})"), nullptr);
    ScsiExchange capacity = dataIn({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    sata->execute(capacity);
    // READ CAPACITY gives the last block address, 2048 - 1 = 07FFh, and not the number of sectors.
    EXPECT_EQ(capacity.dataIn, (Bytes{0, 0, 0x07, 0xFF, 0, 0, 0x02, 0}));

    auto ses = makeScsiTargetModel(json::parse(R"({"kind": "enclosure", "diagnosticPages": {"07": "07000000"},
        "faults": [{"cdb": "1C", "sense": "06/29/00", "count": 1}]})"), nullptr);
    ScsiExchange page = dataIn({0x1C, 0x01, 0x07, 0, 0x10, 0});
    ses->execute(page);
    EXPECT_EQ(senseOf(page), sense(0x06, 0x29, 0x00));
    // The same exchange is run again. The fault had a count of 1 and no "after", so it struck at
    // once and is now used up, and the configured page comes through.
    ses->execute(page);
    EXPECT_EQ(page.dataIn, (Bytes{0x07, 0x00, 0x00, 0x00}));
}

TEST(ScsiTargetScenario, MalformedEntriesStopWithTheirName) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"name": "x"})", "SCSI target x: needs \"kind\""},
        {R"({"kind": "tapeDrive", "name": "t"})", "kind \"tapeDrive\""},
        {R"({"kind": "sasDrive", "name": "d", "sasAddress": "5000"})", "sasAddress needs 16 hexadecimal digits"},
        {R"({"kind": "sasDrive", "name": "d", "logicalUnitName": "50ZZ"})", "logicalUnitName needs hexadecimal text"},
        {R"({"kind": "sasDrive", "name": "d", "blocks": -4})", "blocks needs a non-negative number"},
        {R"({"kind": "sasDrive", "name": "d", "senseFormat": "long"})", "senseFormat is"},
        {R"({"kind": "sasDrive", "name": "d", "firmwareOffsetBoundary": 48})", "power of two"},
        {R"({"kind": "sataDrive", "name": "s", "revision": "TOOLONGREV"})", "at most 40, 20 and 8"},
        {R"({"kind": "enclosure", "name": "e", "faults": [{"cdb": "3B"}]})", "needs \"sense\""},
        {R"({"kind": "enclosure", "name": "e", "faults": [{"sense": "6/29/0"}]})", "KK/AA/QQ"},
        {R"({"kind": "enclosure", "name": "e", "faults": {}})", "\"faults\" needs an array"},
        {R"({"kind": "enclosure", "name": "e", "diagnosticPages": {"1": "00"}})", "diagnosticPages"},
        {R"({"kind": "sasDrive", "name": "d", "writeCache": "yes"})", "SCSI target d:"},
    };
    for (const auto& [entry, message] : cases) {
        SCOPED_TRACE(entry);
        // Only std::runtime_error is caught. The JSON library's own exceptions are not derived
        // from it, so a wrongly typed member such as writeCache "yes" has to be reported by the
        // builder with the target's name, or the test fails.
        try {
            makeScsiTargetModel(json::parse(entry), nullptr);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST(StateStore, KeepsEntriesInItsFileAndRefusesAMalformedOne) {
    testsupport::ScratchDir dir;
    const std::string path = dir.file("state.json");
    {
        sim::StateStore store(path);
        // An unknown key gives a null value and not an error, so a drive without history can ask
        // as well.
        EXPECT_TRUE(store.get("sas:1").is_null());
        store.put("sas:1", {{"revision", "B002"}});
        store.put("ata:2", {{"revision", "SN02"}, {"pendingRevision", "SN03"}});
    }
    // A second store on the same path, opened after the first is gone, so its entries can come
    // only from the file.
    sim::StateStore again(path);
    EXPECT_EQ(again.get("sas:1")["revision"], "B002");
    EXPECT_EQ(again.get("ata:2")["pendingRevision"], "SN03");

    for (const char* bad : {"[1, 2]", "{\"devices\": 3}", "{not json"}) {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the store opens it. Truncating removes the previous case.
        std::ofstream(dir.file("bad.json"), std::ios::trunc) << bad;
        EXPECT_THROW(sim::StateStore(dir.file("bad.json")), std::runtime_error) << bad;
    }
}

}  // namespace
