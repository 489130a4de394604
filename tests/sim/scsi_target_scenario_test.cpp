/*
 * Turns JSON scenarios into simulated machines and checks the SCSI targets they hold. A test wraps
 * a device list into a one-adapter server, loads it, looks a target up by name and executes
 * command blocks on it directly, comparing status and reply bytes. A refused scenario shows up as
 * a null machine plus an error text that names the member. Later tests cover the state file: a
 * flash changes a drive's revision, the machine is dropped, and a second load from the same path
 * has to find the new revision there.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>

#include "scratch_dir.h"
#include "scsi_exchanges.h"
#include "sim/machine.h"
#include "sim/state_store.h"
#include "sim/storage/enclosure_model.h"
#include "sim/storage/sas_drive_model.h"
#include "sim/storage/sata_drive_model.h"
#include "sim/storage/storage_stack.h"

namespace {

using namespace simtest;

// Splices the device list into the scenario as raw text, so the argument has to be a JSON array
// with its own brackets. With one adapter in the server, a complaint about the first device reads
// adapters[0].devices[0].
std::string server(const std::string& devices) {
    return R"({"adapters": [{"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\port",
               "instanceId": "PCI\\PORT\\1", "devices": )" +
           devices + "}]}";
}

// Gives null and fills error when the scenario is refused, so callers check the pointer before
// using it. The last argument is the path of a state file; left empty, the scenario's own values
// are used.
std::shared_ptr<sim::Machine> load(const std::string& devices, std::string& error, const std::string& state = {}) {
    return sim::Machine::fromJson(server(devices), error, state);
}

// Follows adapter, device and SCSI target without a check on the way, so the machine must be
// loaded and the name must exist. The reference points into the machine, which the caller keeps
// alive while using it.
sim::storage::ScsiTarget& target(sim::Machine& m, const std::string& name) {
    return *m.storage().findAdapter("port")->devices().byName(name)->scsi;
}

TEST(ScsiTargetScenario, EachKindFromItsEntry) {
    std::string error;
    auto m = load(R"([
        {"kind": "sasDrive", "name": "bay1", "scsiAddress": "0:1:0", "vendor": "ACMEDISK", "product": "AD600",
         "revision": "R100", "serial": "AD0001", "logicalUnitName": "5000B5A0000000A0",
         "sasAddress": "5000B5A0000000A1", "blocks": 1000, "blockLength": 4096, "senseFormat": "descriptor",
         "health": {"powerOnMinutes": 600, "percentageUsed": 7}, "vpdPages": {"D0": "00D0000400010203"}},
        {"kind": "sataDrive", "name": "bay2", "scsiAddress": "0:2:0", "model": "ACME SSD", "serial": "S1",
         "revision": "F1", "sectors": 2048},
        {"kind": "enclosure", "name": "sep", "scsiAddress": "0:3:0", "diagnosticPages": {"07": "07000000"},
         "elementTypes": [{"type": "0x02", "elements": 2, "text": "PSU", "elementDescriptors": ["1.01"]}],
         "componentVersions": [{"component": 4, "version": "2.5"}]}])",
                  error);
    ASSERT_TRUE(m) << error;
    // A cast to a reference throws std::bad_cast if the entry's kind built another model, which
    // fails the test here instead of at a later reply.
    auto& sas = dynamic_cast<sim::storage::SasDriveModel&>(target(*m, "bay1"));
    EXPECT_EQ(sas.config().name, "bay1");
    EXPECT_TRUE(sas.descriptorSense());
    EXPECT_EQ(sas.geometry().blockLength, 4096u);
    ScsiExchange inquiry = dataIn({0x12, 0, 0, 0, 96, 0});
    sas.execute(inquiry);
    // The identity text starts at byte 8 and fills fixed widths of 8, 16 and 4 characters: AD600
    // gets eleven spaces, and 8 + 16 + 4 gives the 28 compared.
    EXPECT_EQ(text(inquiry.dataIn, 8, 28), "ACMEDISKAD600           R100");
    ScsiExchange d0 = dataIn({0x12, 0x01, 0xD0, 0, 0x3C, 0});
    sas.execute(d0);
    // The page comes back exactly as its hex text in the scenario: eight bytes, although the
    // command allows 0x3C, which is 60.
    EXPECT_EQ(d0.dataIn, (Bytes{0x00, 0xD0, 0x00, 0x04, 0x00, 0x01, 0x02, 0x03}));
    // Byte 2 packs page control 1 and page 11h into 0x51. The reply is a 4-byte page header, a
    // 4-byte parameter header and a 4-byte value, 12 in all, and percentageUsed, 7, sits in the
    // last byte.
    ScsiExchange ssd = dataIn({0x4D, 0, 0x51, 0, 0, 0, 0, 0x01, 0x00, 0});
    sas.execute(ssd);
    ASSERT_EQ(ssd.dataIn.size(), 12u);
    EXPECT_EQ(ssd.dataIn[11], 7);

    auto& sata = dynamic_cast<sim::storage::SataDriveModel&>(target(*m, "bay2"));
    ScsiExchange capacity = dataIn({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    sata.execute(capacity);
    // The reply holds the last block address, not the count: 2048 sectors end at 2047, or 0x7FF.
    // The block length 0x200 is the 512 that applies when the entry names none.
    EXPECT_EQ(capacity.dataIn, (Bytes{0, 0, 0x07, 0xFF, 0, 0, 0x02, 0}));

    auto& sep = dynamic_cast<sim::storage::SepEnclosure&>(target(*m, "sep")).model();
    ScsiExchange page = dataIn({0x1C, 0x01, 0x07, 0, 0x10, 0});
    sep.execute(page);
    EXPECT_EQ(page.dataIn, (Bytes{0x07, 0x00, 0x00, 0x00}));
    ASSERT_EQ(sep.config().elementTypes.size(), 1u);
    EXPECT_EQ(sep.config().elementTypes[0].type, 0x02);
    EXPECT_EQ(sep.config().elementTypes[0].possibleElements, 2);
    EXPECT_EQ(sep.config().elementTypes[0].text, "PSU");
    EXPECT_EQ(sep.config().elementTypes[0].elementDescriptors, std::vector<std::string>{"1.01"});
    ScsiExchange table = dataIn({0x3C, 0x01, 0xD0, 0, 0, 0, 0, 0, 0xA4, 0});
    sep.execute(table);
    // The first four bytes give the length of what follows, 8. The entry carries component 4, and
    // version 2.5 is padded with a space to its four characters.
    EXPECT_EQ(table.dataIn, (Bytes{0, 0, 0, 8, 0x10, 0, 4, 0, '2', '.', '5', ' '}));
}

TEST(ScsiTargetScenario, ARawSupportedPagesListIsTheOneAnswered) {
    // A list that leaves out 83h and names D0h the device does not have.
    const Bytes raw = {0x00, 0x00, 0x00, 0x03, 0x00, 0x80, 0xD0};
    std::string error;
    auto m = load(R"([
        {"kind": "sasDrive", "name": "bay1", "scsiAddress": "0:1:0", "vpdPages": {"00": "000000030080D0"}},
        {"kind": "enclosure", "name": "sep", "scsiAddress": "0:3:0", "vpdPages": {"00": "0D0000030080D0"}},
        {"kind": "sasDrive", "name": "bay2", "scsiAddress": "0:2:0"}])",
                  error);
    ASSERT_TRUE(m) << error;
    // Byte 3 counts the page codes after it: 3 in the raw lists, 6 in the built one. The raw lists
    // must come back unchanged even where they disagree with the device.
    struct Case {
        const char* name;
        Bytes expected;
    } cases[] = {
        {"bay1", raw},
        {"sep", {0x0D, 0x00, 0x00, 0x03, 0x00, 0x80, 0xD0}},
        {"bay2", {0x00, 0x00, 0x00, 0x06, 0x00, 0x80, 0x83, 0x86, 0xB1, 0xD0}},  // built: no raw page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScsiExchange list = dataIn({0x12, 0x01, 0x00, 0x00, 0xFF, 0x00});
        target(*m, c.name).execute(list);
        EXPECT_EQ(list.status, 0);
        EXPECT_EQ(list.dataIn, c.expected);
    }
    // The pages the device has still answer, listed or not.
    ScsiExchange identification = dataIn({0x12, 0x01, 0x83, 0x00, 0xFF, 0x00});
    target(*m, "bay1").execute(identification);
    EXPECT_EQ(identification.status, 0);
}

TEST(ScsiTargetScenario, MalformedMembersStopTheLoad) {
    // The second text is a fragment of the expected message. Several values sit just past a rule:
    // an 18-digit logicalUnitName lies within 16 to 32 but is neither length, 48 is a multiple of
    // 16 but no power of two, version 1.005 has five characters where four fit, and a readBuffers
    // value of one digit is half a byte.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"kind": "sasDrive", "sasAddress": "5000"})", "\"adapters[0].devices[0].sasAddress\""},
        {R"({"kind": "sasDrive", "logicalUnitName": "50ZZ0000000000A0"})", "logicalUnitName\" needs 16 to 32"},
        {R"({"kind": "sasDrive", "logicalUnitName": "5000B5A0000000A000"})", "needs 16 or 32"},
        {R"({"kind": "sasDrive", "vendor": "FAR TOO LONG"})", "vendor\" holds more than 8"},
        {R"({"kind": "sasDrive", "blocks": 0})", "blocks"},
        {R"({"kind": "sasDrive", "senseFormat": "long"})", "not \"fixed\" or \"descriptor\""},
        {R"({"kind": "sasDrive", "firmwareOffsetBoundary": 48})", "power of two"},
        {R"({"kind": "sasDrive", "health": {"temperature": 300}})", "temperature"},
        {R"({"kind": "sasDrive", "colour": "blue"})", "colour"},
        {R"({"kind": "sataDrive", "revision": "TOOLONGREV"})", "revision\" holds more than 8"},
        {R"({"kind": "sataDrive", "logicalSectorSize": 1000})", "multiple of 512"},
        {R"({"kind": "enclosure", "diagnosticPages": {"1": "00"}})", "two hexadecimal digits"},
        {R"({"kind": "enclosure", "port": "1"})", "port\" must be two characters"},
        {R"({"kind": "enclosure", "afterReset": {"absentFor": -2}})", "afterReset.absentFor"},
        {R"({"kind": "enclosure", "afterReset": {"wwid": "50"}})", "afterReset.wwid"},
        {R"({"kind": "enclosure", "afterReset": {"gone": true}})", "gone"},
        {R"({"kind": "enclosure", "readBuffers": {"D0": "0"}})", "readBuffers.D0"},
        {R"({"kind": "enclosure", "elementTypes": [{"elements": 1}]})", "elementTypes[0].type\" is required"},
        {R"({"kind": "enclosure", "elementTypes": [{"type": 2, "elements": 1, "elementDescriptors": ["a", "b"]}]})",
         "more descriptors than the type has elements"},
        {R"({"kind": "enclosure", "elementTypes": [{"type": 2, "colour": 1}]})", "elementTypes[0].colour"},
        {R"({"kind": "enclosure", "componentVersions": [{"component": 1, "version": "1.005"}]})",
         "version\" holds more than 4"},
        {R"({"kind": "floppyDrive"})", "\"floppyDrive\", not one of"},
        {R"({"kind": "tapeDrive", "revision": "T1000"})", "revision"},
        {R"({"kind": "raidController", "firmwareFeatures": ["warpDrive"]})", "\"warpDrive\", not a firmware feature"},
        {R"({"kind": "raidController", "familyId": "a family id of more than thirty-two"})", "more than 32"},
        {R"({"kind": "raidController", "expansionAbilities": {"abilities": ["fly"]}})", "\"fly\", not one of"},
        {R"({"kind": "raidController", "ofa": {"speed": 1}})", "speed"},
    };
    for (const auto& [entry, message] : cases) {
        SCOPED_TRACE(entry);
        std::string error;
        EXPECT_FALSE(load(std::string("[") + entry + "]", error));
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

TEST(ScsiTargetScenario, StateFileCarriesFlashesToTheNextLoad) {
    testsupport::ScratchDir dir;
    const std::string state = dir.file("state.json");
    const std::string devices = R"([{"kind": "sasDrive", "name": "bay1", "scsiAddress": "0:1:0"},
                                    {"kind": "sasDrive", "name": "bay2", "scsiAddress": "0:2:0",
                                     "logicalUnitName": "5000B5A0000000B0"}])";
    std::string error;
    {
        // The first machine ends with this block, so the second load can learn of the flash only
        // through the state file.
        auto m = load(devices, error, state);
        ASSERT_TRUE(m) << error;
        Bytes image = sim::storage::makeTestImage("B002", 4096);
        // Sends the whole 4096-byte image in one command. The status has to be 0, or the later
        // revision checks would say nothing about the state file.
        ScsiExchange e = dataOut(writeBufferCdb(0x05, 0, 4096), image);
        target(*m, "bay1").execute(e);
        ASSERT_EQ(e.status, 0);
    }
    auto again = load(devices, error, state);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(dynamic_cast<sim::storage::SasDriveModel&>(target(*again, "bay1")).revision(), "B002");
    // This drive has a logical unit name of its own and was not flashed, so it must stay at A001:
    // a stored flash applies to one drive, not to the whole list.
    EXPECT_EQ(dynamic_cast<sim::storage::SasDriveModel&>(target(*again, "bay2")).revision(), "A001");
    // Without the state file the scenario's revision stands.
    auto fresh = load(devices, error);
    EXPECT_EQ(dynamic_cast<sim::storage::SasDriveModel&>(target(*fresh, "bay1")).revision(), "A001");

    // The temporary stream closes at the end of the statement, so the text is written out before
    // the load reads it. Its devices member is an array where an object is needed.
    std::ofstream(dir.file("bad.json")) << "{\"devices\": [1]}";
    EXPECT_FALSE(load(devices, error, dir.file("bad.json")));
    EXPECT_NE(error.find("needs an object with a \"devices\" object"), std::string::npos) << error;
}

TEST(ScsiTargetScenario, TheExampleServerWithDrivesLoads) {
    std::string error;
    auto m = sim::Machine::fromFile(std::string(CORVEX_SOURCE_DIR) + "/examples/servers/storage-drives.json", error);
    ASSERT_TRUE(m) << error;
    auto* hba = m->storage().findAdapter("hba");
    ASSERT_TRUE(hba);
    // The address as eight bytes, most significant first; as hex text it reads 5000B5A000000041.
    const std::uint8_t sas[8] = {0x50, 0x00, 0xB5, 0xA0, 0x00, 0x00, 0x00, 0x41};
    auto* sata = hba->devices().bySasAddress(sas);
    ASSERT_TRUE(sata);
    EXPECT_EQ(dynamic_cast<sim::storage::SataDriveModel&>(*sata->scsi).ata().config().model, "ZENTARO ZT1920SATA");
}

TEST(StateStore, KeepsEntriesInItsFileAndRefusesAMalformedOne) {
    testsupport::ScratchDir dir;
    const std::string path = dir.file("state.json");
    {
        sim::StateStore store(path);
        // Asking for an absent entry gives a JSON null instead of throwing.
        EXPECT_TRUE(store.get("sas:1").is_null());
        store.put("sas:1", {{"revision", "B002"}});
        store.put("ata:2", {{"revision", "SN02"}, {"pendingRevision", "SN03"}});
    }
    // The first store is gone by now, so both entries must come from the file.
    sim::StateStore again(path);
    EXPECT_EQ(again.get("sas:1")["revision"], "B002");
    EXPECT_EQ(again.get("ata:2")["pendingRevision"], "SN03");

    for (const char* bad : {"[1, 2]", "{\"devices\": 3}", "{not json"}) {
        std::ofstream(dir.file("bad.json"), std::ios::trunc) << bad;
        // The store throws where a machine load returns null. The parse failure has to arrive as
        // std::runtime_error too, and nlohmann's own exceptions do not derive from that, so
        // letting one through would fail the last case.
        EXPECT_THROW(sim::StateStore(dir.file("bad.json")), std::runtime_error) << bad;
    }
}

}  // namespace
