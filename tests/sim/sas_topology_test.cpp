// The simulated SAS topology of a host bus adapter, the expander's SMP
// replies and the RAID controller's LUN reports, read back at the offsets
// of their layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/storage/adapter_model.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/sas_end_device_model.h"
#include "sim/storage/sas_expander_model.h"
#include "sim/storage/storage_stack.h"

namespace {

using namespace sim::storage;

// EXPECT only records a failed load together with the loader's message; the null pointer is still
// returned, so callers check it with ASSERT_TRUE before use.
std::shared_ptr<sim::Machine> load(const std::string& text) {
    std::string error;
    auto m = sim::Machine::fromJson(text, error);
    EXPECT_TRUE(m) << error;
    return m;
}

// The topology is pasted in as it stands and must be a complete JSON value. The adapter is the
// first of its list, which is why messages about it start with adapters[0].sasTopology.
std::string hbaWith(const std::string& topology) {
    return R"({"adapters": [{"name": "hba", "kind": "csmiHba", "interfacePath": "p", "instanceId": "x",
               "sasTopology": )" +
           topology + "}]}";
}

// The most significant byte goes first: for 5000B5A0D0000010h the shift by 56 puts 50h in a[0] and
// the shift by 0 puts 10h in a[7].
SasAddress sas(std::uint64_t value) {
    SasAddress a{};
    for (int i = 0; i < 8; ++i) a[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    return a;
}

// Undoes what sas() does. It reads eight bytes without a length check, so the caller has to know
// that many follow p.
std::uint64_t at64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

// Returns the raw response frame. A refused function still counts as a response, with the reason
// in its result byte; noResponse is for a target that stays silent.
std::vector<std::uint8_t> smp(SmpTarget& target, std::vector<std::uint8_t> request) {
    SmpExchange e;
    e.request = std::move(request);
    target.execute(e);
    EXPECT_FALSE(e.noResponse);
    return e.response;
}

// Four phys cover the cases DISCOVER has to tell apart: an upward link to an initiator, a drive, a
// vacant phy and a virtual one. Differing addresses and rates expose a field written at the wrong
// offset.
TEST(SasExpander, ReportGeneralAndDiscoverAtTheirOffsets) {
    SasExpanderState state;
    state.sasAddress = sas(0x5000B5A0E0000001);
    state.changeCount = 0x0102;
    SasPhy drive;
    drive.attachedType = SasDeviceType::EndDevice;
    drive.attachedTargets = kSasSsp;
    drive.attachedAddress = sas(0x5000B5A0D0000010);
    drive.linkRate = kSasRate12G;
    SasPhy up;
    up.attachedType = SasDeviceType::EndDevice;
    up.attachedInitiators = kSasSsp | kSasStp | kSasSmp;
    up.attachedAddress = sas(0x5000B5A0A0000000);
    up.attachedPhy = 3;
    up.routing = SasRouting::Subtractive;
    up.linkRate = kSasRate6G;
    SasPhy ses = drive;
    ses.virtualPhy = true;
    // The position in this list is the phy identifier that DISCOVER requests carry in byte 9, so
    // the order fixes the answers expected below.
    state.phys = {up, drive, SasPhy{}, ses};
    SasExpanderModel expander(state);

    // SAS-1.1 form (allocated length 0): 28 bytes, response length 0.
    std::vector<std::uint8_t> r = smp(expander, {0x40, 0x00, 0x00, 0x00});
    ASSERT_EQ(r.size(), 28u);
    EXPECT_EQ(r[0], 0x41);
    EXPECT_EQ(r[1], 0x00);
    EXPECT_EQ(r[2], 0x00);
    EXPECT_EQ(r[3], 0x00);
    EXPECT_EQ(r[4], 0x01);
    EXPECT_EQ(r[5], 0x02);
    EXPECT_EQ(r[9], 4);
    EXPECT_EQ(at64(&r[12]), 0x5000B5A0E0000001u);
    // SAS-2 form: 68 bytes, response length 16 dwords; cut to what is allocated.
    r = smp(expander, {0x40, 0x00, 0xFF, 0x00});
    // The length field leaves out the 4-byte header: 4 + 16 * 4 = 68. The request allows FFh
    // dwords, so nothing is cut.
    ASSERT_EQ(r.size(), 68u);
    EXPECT_EQ(r[3], 16);
    EXPECT_EQ(r[8], 0x80);
    // An allocation of 2 dwords cuts the reply to 4 + 2 * 4 = 12 bytes.
    EXPECT_EQ(smp(expander, {0x40, 0x00, 0x02, 0x00}).size(), 12u);

    r = smp(expander, {0x40, 0x10, 0x00, 0x00, 0, 0, 0, 0, 0, 1, 0, 0});
    ASSERT_EQ(r.size(), 52u);
    EXPECT_EQ(r[1], 0x10);
    EXPECT_EQ(r[9], 1);
    // The attached device type sits in bits 6:4, so an end device, type 1, reads 10h.
    EXPECT_EQ(r[12], 0x10);
    EXPECT_EQ(r[13], 0x0B);
    EXPECT_EQ(r[14], 0x00);
    EXPECT_EQ(r[15], 0x08);
    EXPECT_EQ(at64(&r[16]), 0x5000B5A0E0000001u);
    EXPECT_EQ(at64(&r[24]), 0x5000B5A0D0000010u);
    EXPECT_EQ(r[43] & 0x80, 0);
    EXPECT_EQ(r[44], 0);

    // DISCOVER for phy 0 in the long form. The request allows 1Ch = 28 dwords and the reply has
    // 26, so it comes whole: 4 + 26 * 4 = 108 bytes.
    r = smp(expander, {0x40, 0x10, 0x1C, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(r.size(), 108u);
    EXPECT_EQ(r[3], 26);
    EXPECT_EQ(r[12], 0x10);
    EXPECT_EQ(r[14], 0x0E);
    EXPECT_EQ(r[15], 0x00);
    EXPECT_EQ(at64(&r[24]), 0x5000B5A0A0000000u);
    EXPECT_EQ(r[32], 3);
    EXPECT_EQ(r[44], 1);
    EXPECT_EQ(r[94], 0x0A);

    // Phy 2 was left at its defaults. It exists, so it is answered as vacant, with type 0 and a
    // zero address, and not refused as phy 4 is.
    r = smp(expander, {0x40, 0x10, 0x00, 0x00, 0, 0, 0, 0, 0, 2, 0, 0});
    EXPECT_EQ(r[12], 0x00);
    EXPECT_EQ(at64(&r[24]), 0u);
    r = smp(expander, {0x40, 0x10, 0x00, 0x00, 0, 0, 0, 0, 0, 3, 0, 0});
    EXPECT_EQ(r[43] & 0x80, 0x80);

    // Function results: no such phy, a short frame, an unknown function.
    EXPECT_EQ(smp(expander, {0x40, 0x10, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0}),
              (std::vector<std::uint8_t>{0x41, 0x10, 0x10, 0x00}));
    // Six bytes end before the phy identifier at byte 9, hence result 03h. A refusal is four
    // bytes: response type 41h, the function echoed, the result and a zero length.
    EXPECT_EQ(smp(expander, {0x40, 0x10, 0, 0, 0, 0}), (std::vector<std::uint8_t>{0x41, 0x10, 0x03, 0x00}));
    EXPECT_EQ(smp(expander, {0x40, 0x01, 0, 0}), (std::vector<std::uint8_t>{0x41, 0x01, 0x01, 0x00}));
}

TEST(SasEndDevice, StandardInquiryOnly) {
    SasEndDeviceIdentity identity;
    identity.peripheralType = 0x0D;
    identity.product = "ZT BACKPLANE";
    SasEndDeviceModel device(identity);
    ScsiExchange e;
    // The CDB allows 74h = 116 bytes, yet 96 come back: the device sends what it has and does not
    // pad to the allocation.
    e.cdb = {0x12, 0x00, 0x00, 0x00, 0x74, 0x00};
    e.direction = ScsiExchange::Direction::In;
    e.allocation = 116;
    device.execute(e);
    ASSERT_EQ(e.status, kScsiGood);
    ASSERT_EQ(e.dataIn.size(), 96u);
    EXPECT_EQ(e.dataIn[0], 0x0D);
    // The additional length counts the bytes after byte 4: 96 - 5 = 91.
    EXPECT_EQ(e.dataIn[4], 91);
    EXPECT_EQ(e.dataIn[6], 0x40);
    // Vendor, product and revision are fields of 8, 16 and 4 bytes padded with spaces. Only the
    // product was set here, so the other two are the identity's defaults.
    EXPECT_EQ(std::string(e.dataIn.begin() + 8, e.dataIn.begin() + 36), "ZENTARO ZT BACKPLANE    0001");

    ScsiExchange vpd;
    vpd.cdb = {0x12, 0x01, 0x80, 0x00, 0xFF, 0x00};
    device.execute(vpd);
    EXPECT_EQ(vpd.status, kScsiCheckCondition);
    ScsiExchange read;
    read.cdb = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    device.execute(read);
    EXPECT_EQ(read.status, kScsiCheckCondition);
    // 20h is the additional sense code for an invalid operation code; at() throws on shorter sense
    // data instead of reading past its end.
    EXPECT_EQ(read.sense.at(12), 0x20);
}

// Two phys of a wide port to a top expander holding eight shelves of 24
// drives and an enclosure processor each: 209 devices from a few lines.
const char* kLargeTopology = R"({"sasAddress": "5000B5A0A0000000", "addressBase": "5000B5A0B0000000", "phys": [
  {"width": 2, "attached": {"kind": "sasExpander", "name": "top", "phys": [
    {"upstream": true, "width": 2},
    {"count": 8, "attached": {"kind": "sasExpander", "name": "shelf", "fanout": true, "phys": [
      {"upstream": true},
      {"count": 24, "attached": {"kind": "sasEndDevice", "name": "bay"}},
      {},
      {"virtual": true, "attached": {"kind": "sasEndDevice", "name": "ses", "type": "enclosure"}}]}}]}},
  {},
  {"attached": {"kind": "sasEndDevice", "name": "boot", "protocol": "sata", "sasAddress": "5000B5A0C0000000"}}]})";

TEST(SasTopology, TemplatesDescribeHundredsOfDevices) {
    auto m = load(hbaWith(kLargeTopology));
    ASSERT_TRUE(m);
    AdapterModel& hba = *m->storage().findAdapter("hba");
    TargetDirectory& devices = hba.devices();
    EXPECT_EQ(devices.devices().size(), 1u + 8 + 8 * 24 + 8 + 1);
    // Copies are numbered over the whole topology, not per shelf: the last bay of shelf 7 is 7 *
    // 24 + 23 = 191. Devices that occur once keep their bare name.
    for (const char* name : {"top", "shelf.0", "shelf.7", "bay.0", "bay.191", "ses.7", "boot"})
        EXPECT_NE(devices.byName(name), nullptr) << name;
    EXPECT_EQ(devices.byName("bay.192"), nullptr);
    // Addresses are given in the order the devices are read, from the base.
    EXPECT_EQ(at64(devices.byName("top")->sasAddress->data()), 0x5000B5A0B0000000u);
    EXPECT_EQ(at64(devices.byName("shelf.0")->sasAddress->data()), 0x5000B5A0B0000001u);
    EXPECT_EQ(at64(devices.byName("bay.0")->sasAddress->data()), 0x5000B5A0B0000002u);
    // A shelf is numbered before what it holds: shelf.0 ends in 01h, its 24 bays in 02h to 19h,
    // its enclosure processor in 1Ah, so shelf.1 gets 1Bh.
    EXPECT_EQ(at64(devices.byName("shelf.1")->sasAddress->data()), 0x5000B5A0B000001Bu);

    // The adapter's phys.
    const HbaSasPhys& phys = hba.sasPhys();
    ASSERT_EQ(phys.phys.size(), 4u);
    EXPECT_EQ(phys.phys[0].attachedType, SasDeviceType::EdgeExpander);
    EXPECT_EQ(phys.phys[0].attachedTargets, kSasSmp);
    // The links of a wide port pair up in order, so adapter phy 1 meets phy 1 of the top expander.
    EXPECT_EQ(phys.phys[1].attachedPhy, 1);
    EXPECT_EQ(phys.phys[2].attachedType, SasDeviceType::None);
    EXPECT_EQ(phys.phys[3].attachedTargets, kSasSata);

    // The top expander: upward to the adapter's phys 0 and 1, then the shelves.
    auto& top = static_cast<SasExpanderModel&>(*devices.byName("top")->smp);
    ASSERT_EQ(top.state().phys.size(), 10u);
    EXPECT_EQ(top.state().phys[1].attachedPhy, 1);
    EXPECT_EQ(top.state().phys[1].attachedInitiators, kSasSsp | kSasStp | kSasSmp);
    // Upward phys route subtractively, taking what no other phy claims, while those leading to a
    // further expander route by table.
    EXPECT_EQ(top.state().phys[1].routing, SasRouting::Subtractive);
    EXPECT_EQ(top.state().phys[9].attachedType, SasDeviceType::FanoutExpander);
    EXPECT_EQ(top.state().phys[9].routing, SasRouting::Table);
    // A shelf: upward to the top expander's phy that holds it.
    auto& shelf = static_cast<SasExpanderModel&>(*devices.byName("shelf.7")->smp);
    // 1 upward phy + 24 bays + 1 vacant + 1 virtual = 27, so index 25 is the vacant one and 26 the
    // enclosure processor.
    ASSERT_EQ(shelf.state().phys.size(), 27u);
    EXPECT_EQ(shelf.state().phys[0].attachedType, SasDeviceType::EdgeExpander);
    EXPECT_EQ(shelf.state().phys[0].attachedAddress, *devices.byName("top")->sasAddress);
    // Shelves start at phy 2 of the top expander, after its two upward phys, so shelf.7 hangs on
    // phy 2 + 7 = 9.
    EXPECT_EQ(shelf.state().phys[0].attachedPhy, 9);
    EXPECT_EQ(shelf.state().phys[25].attachedType, SasDeviceType::None);
    EXPECT_TRUE(shelf.state().phys[26].virtualPhy);

    // The CSMI phy table answers from the adapter's phys.
    std::vector<std::uint8_t> table(2080, 0);
    table[0] = 28;
    std::memcpy(&table[4], "CSMISAS", 7);
    table[16] = 20;
    // The length is little-endian: 04h + 08h * 256 = 2052, which with the 28-byte header fills the
    // 2080 bytes of the buffer.
    table[24] = 0x04;
    table[25] = 0x08;  // 2052 bytes after the header
    IoControl request;
    request.controlCode = kIoctlScsiMiniport;
    // One buffer serves as input and output, so the answer overwrites the request in place and the
    // return code appears in the request's own header.
    request.in = table.data();
    request.inSize = 2080;
    request.out = table.data();
    request.outSize = 2080;
    ASSERT_TRUE(hba.ioControl(request));
    EXPECT_EQ(table[20], 0);  // return code
    EXPECT_EQ(table[28], 4);
    // Entries of 64 bytes start at 32, after the 28-byte header and 4 bytes that begin with the
    // phy count, which puts phy 1 at 96.
    const std::uint8_t* phy1 = &table[32 + 64];
    EXPECT_EQ(phy1[0], 0x10);
    EXPECT_EQ(phy1[2], 0x0E);
    EXPECT_EQ(at64(phy1 + 12), 0x5000B5A0A0000000u);
    EXPECT_EQ(phy1[20], 1);
    EXPECT_EQ(phy1[28], 0);  // one port with phy 0
    EXPECT_EQ(phy1[29], 0x0B);
    // The attached device's identify data starts at 36 with the layout of the adapter's own at 0:
    // type at +0, target bits at +3, address at +12, phy at +20.
    EXPECT_EQ(phy1[36], 0x20);
    EXPECT_EQ(phy1[39], 0x02);
    EXPECT_EQ(at64(phy1 + 48), 0x5000B5A0B0000000u);
    EXPECT_EQ(phy1[56], 1);
    EXPECT_EQ(table[32 + 2 * 64 + 28], 0xFF);  // vacant
    const std::uint8_t* phy3 = &table[32 + 3 * 64];
    // The vacant phy uses up no port number, so the boot drive's port is 1 and not 2.
    EXPECT_EQ(phy3[28], 1);
    EXPECT_EQ(phy3[36], 0x10);
    EXPECT_EQ(phy3[39], 0x01);
}

// A count of 2 repeats the drive with its address raised by one per copy. The copy has to report
// the raised address in VPD page 83h too, or the page would contradict the topology.
TEST(SasTopology, ACopiedDriveReportsTheAddressItIsReachedAt) {
    auto m = load(hbaWith(R"({"phys": [{"count": 2, "attached":
        {"kind": "sasDrive", "name": "d", "sasAddress": "5000B5A0D0000010"}}]})"));
    ASSERT_TRUE(m);
    PlacedDevice& second = *m->storage().findAdapter("hba")->devices().byName("d.1");
    EXPECT_EQ(at64(second.sasAddress->data()), 0x5000B5A0D0000011u);
    ScsiExchange e;
    e.cdb = {0x12, 0x01, 0x83, 0x01, 0x00, 0x00};
    e.direction = ScsiExchange::Direction::In;
    e.allocation = 256;
    second.scsi->execute(e);
    ASSERT_EQ(e.status, kScsiGood);
    const std::uint8_t port[8] = {0x50, 0x00, 0xB5, 0xA0, 0xD0, 0x00, 0x00, 0x11};
    EXPECT_NE(std::search(e.dataIn.begin(), e.dataIn.end(), port, port + 8), e.dataIn.end());
}

// Each text parses as JSON but breaks one rule, and the message has to give the path to the
// member. Limits are tried just past their edge: 33 adapter phys against 32, and 200 + 56 = 256
// expander phys against 255. The last case shows that a name made for a copy, d.1, is taken like a
// written one.
TEST(SasTopology, AMalformedTopologyNamesItsMember) {
    std::string drive = R"({"kind": "sasEndDevice"})";
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {R"({"adapters": [{"name": "a", "kind": "cissController", "interfacePath": "p", "instanceId": "x",
             "sasTopology": {}}]})",
         "\"adapters[0].sasTopology\" applies only to an adapter of kind \"csmiHba\""},
        {hbaWith(R"({"phys": [{"upstream": true}]})"), "\"adapters[0].sasTopology.phys[0].upstream\" applies only"},
        {hbaWith(R"({"phys": [{"count": 33, "attached": )" + drive + "}]}"),
         "\"adapters[0].sasTopology.phys\" lists more than 32 phys"},
        {hbaWith(R"({"phys": [{"attached": "nobody"}]})"),
         "\"adapters[0].sasTopology.phys[0].attached\" is \"nobody\", which names no device"},
        {hbaWith(R"({"phys": [{"attached": 7}]})"), "\"adapters[0].sasTopology.phys[0].attached\" needs a device"},
        {hbaWith(R"({"phys": [{"colour": "red"}]})"), "\"adapters[0].sasTopology.phys[0].colour\" is not a known"},
        {hbaWith(R"({"linkRate": "24G"})"), "\"adapters[0].sasTopology.linkRate\" is \"24G\""},
        {hbaWith(R"({"phys": [{"attached": {"kind": "sasEndDevice", "sasAddress": "5000B5A0D0000000"}},
                              {"attached": {"kind": "sasEndDevice", "sasAddress": "5000B5A0D0000000"}}]})"),
         "\"adapters[0].sasTopology.phys[1].attached.sasAddress\" 5000B5A0D0000000 is the address of another"},
        {hbaWith(R"({"phys": [{"attached": {"kind": "sasEndDevice", "protocol": "fc"}}]})"),
         "\"adapters[0].sasTopology.phys[0].attached.protocol\" is \"fc\""},
        {hbaWith(R"({"phys": [{"attached": {"kind": "sasEndDevice", "type": "printer"}}]})"),
         "\"adapters[0].sasTopology.phys[0].attached.type\" is \"printer\""},
        {hbaWith(R"({"phys": [{"attached": {"kind": "sasExpander", "protocol": "ssp"}}]})"),
         "\"adapters[0].sasTopology.phys[0].attached.protocol\" applies only to end devices"},
        {hbaWith(R"({"phys": [{"attached": {"kind": "sasExpander", "phys": [{"width": 200}, {"width": 56}]}}]})"),
         "\"adapters[0].sasTopology.phys[0].attached.phys\" lists more than 255 phys"},
        {hbaWith(R"({"phys": [{"attached": {"kind": "sasExpander", "phys": [{"upstream": true, "attached": "x"}]}}]})"),
         "\"adapters[0].sasTopology.phys[0].attached.phys[0].attached\" cannot stand beside \"upstream\""},
        {hbaWith(R"({"phys": [{"count": 2, "attached": {"kind": "sasEndDevice", "name": "d"}},
                              {"attached": {"kind": "sasEndDevice", "name": "d.1"}}]})"),
         "\"adapters[0].sasTopology.phys[1].attached.name\" \"d.1\" names another device"},
    };
    // EXPECT rather than ASSERT keeps the loop going, so one run shows each case that fails.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(sim::Machine::fromJson(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n  gave: " << error;
    }
}

// The RAID controller's LUN reports, sent as the controller receives them.
class LunReports : public ::testing::Test {
protected:
    // The item with count 2 becomes drives 0 and 1, which makes four physical entries. A fatal
    // failure here makes gtest skip the test body, so the body can use controller unchecked.
    void SetUp() override {
        machine = load(R"({"adapters": [{"name": "a", "kind": "cissController", "interfacePath": "p",
            "instanceId": "x", "devices": [{"kind": "raidController", "name": "c",
              "physicalLuns": [{"number": 0, "count": 2}, {"type": "sep", "number": 300},
                               {"type": "externalController", "number": 9, "tape": true}],
              "logicalLuns": [{"number": 258, "external": true}]}]}]})");
        ASSERT_TRUE(machine);
        controller = static_cast<RaidControllerModel*>(
            machine->storage().findAdapter("a")->devices().byName("c")->scsi.get());
    }
    // The allocation is the host's buffer and stays at 4096; what the controller returns is
    // limited by the length in bytes 6 to 9 of the CDB.
    ScsiExchange send(std::vector<std::uint8_t> cdb) {
        ScsiExchange e;
        e.cdb = std::move(cdb);
        e.direction = ScsiExchange::Direction::In;
        e.allocation = 4096;
        controller->execute(e);
        return e;
    }

    // Has to stay alive for the whole test, since controller points into it.
    std::shared_ptr<sim::Machine> machine;
    RaidControllerModel* controller = nullptr;
};

TEST_F(LunReports, ExtendedAndShortEntriesCutToTheAllocation) {
    ScsiExchange e = send({0xC3, 0x02, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 0});
    ASSERT_EQ(e.status, kScsiGood);
    ASSERT_EQ(e.dataIn.size(), 8u + 4 * 24);
    // Bytes 0 to 3 hold the list length, 4 * 24 = 96, without the 8-byte header; byte 4 repeats
    // the format asked for.
    EXPECT_EQ((std::vector<std::uint8_t>(e.dataIn.begin(), e.dataIn.begin() + 8)),
              (std::vector<std::uint8_t>{0, 0, 0, 96, 0x02, 0, 0, 0}));
    const std::uint8_t* drive1 = &e.dataIn[8 + 24];
    // A physical number is stored with 256 added, the low byte in byte 6 and the high byte with
    // 40h in byte 7: 1 + 256 = 0101h gives 01h, 41h.
    EXPECT_EQ((std::vector<std::uint8_t>(drive1, drive1 + 8)), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0x01, 0x41}));
    EXPECT_EQ(drive1[16], 2);
    const std::uint8_t* sep = &e.dataIn[8 + 48];
    EXPECT_EQ(sep[6], 0x2C);  // 300 + 256 = 022Ch
    EXPECT_EQ(sep[7], 0x42);
    EXPECT_EQ(sep[16], 6);
    const std::uint8_t* external = &e.dataIn[8 + 72];
    // An external controller carries its plain number in byte 0 instead of the offset form in
    // bytes 6 and 7.
    EXPECT_EQ(external[0], 9);
    EXPECT_EQ(external[16], 7);
    EXPECT_EQ(external[17], 1);

    // The header alone when 8 bytes are asked for; the length still tells all.
    e = send({0xC3, 0x02, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0});
    EXPECT_EQ(e.dataIn, (std::vector<std::uint8_t>{0, 0, 0, 96, 0x02, 0, 0, 0}));
    // Without the extended format: the LUN addresses alone.
    e = send({0xC3, 0x00, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 0});
    ASSERT_EQ(e.dataIn.size(), 8u + 4 * 8);
    EXPECT_EQ(e.dataIn[3], 32);
    EXPECT_EQ(e.dataIn[8 + 8 + 7], 0x41);

    for (std::uint8_t opcode : {0xC2, 0xC4}) {
        e = send({opcode, 0x01, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 0});
        ASSERT_EQ(e.dataIn.size(), 8u + 24) << int(opcode);
        // 258 = 0102h is stored low byte first, with 40h in byte 3; the 1 in byte 4 comes from the
        // entry's "external" member.
        EXPECT_EQ((std::vector<std::uint8_t>(e.dataIn.begin() + 8, e.dataIn.begin() + 16)),
                  (std::vector<std::uint8_t>{0x02, 0x01, 0, 0x40, 0x01, 0, 0, 0}));
        // With no identifier configured, one is made from the number, which ends it high byte
        // first: 01h, 02h.
        EXPECT_EQ((std::vector<std::uint8_t>(e.dataIn.begin() + 16, e.dataIn.end())),
                  (std::vector<std::uint8_t>{0x60, 0x00, 0xB5, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0x01, 0x02}));
    }
    e = send({0xC3, 0x01, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 0});
    EXPECT_EQ(e.status, kScsiCheckCondition);
    EXPECT_EQ(e.sense.at(17), 1);  // the field pointer names the format byte
}

// Without logicalLuns the list falls back on the logicalDrives count, so 3 gives the numbers 0, 1
// and 2. The checks read the last entry, at 8 + 2 * 24 = 56.
TEST(LunReportLists, WithoutALogicalListTheConfiguredDrivesAreListed) {
    auto m = load(R"({"adapters": [{"name": "a", "kind": "cissController", "interfacePath": "p",
        "instanceId": "x", "devices": [{"kind": "raidController", "name": "c", "logicalDrives": 3}]}]})");
    ASSERT_TRUE(m);
    auto& controller = static_cast<RaidControllerModel&>(*m->storage().findAdapter("a")->devices().byName("c")->scsi);
    ScsiExchange e;
    e.cdb = {0xC2, 0x01, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 0};
    controller.execute(e);
    ASSERT_EQ(e.dataIn.size(), 8u + 3 * 24);
    EXPECT_EQ(e.dataIn[8 + 2 * 24], 2);
    EXPECT_EQ(e.dataIn[8 + 2 * 24 + 3], 0x40);
    EXPECT_EQ(e.dataIn[8 + 2 * 24 + 4], 0);
    EXPECT_EQ(e.dataIn.back(), 2);
}

// 16127 is the highest number whose stored form fits in the 14 bits beside 40h: 16127 + 256 =
// 16383. A count is held to the same limit, which 16000 + 200 - 1 = 16199 passes.
TEST(LunReportLists, AMalformedListNamesItsMember) {
    auto controllerWith = [](const std::string& members) {
        return R"({"adapters": [{"name": "a", "kind": "cissController", "interfacePath": "p", "instanceId": "x",
                   "devices": [{"kind": "raidController", )" +
               members + "}]}]}";
    };
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {controllerWith(R"("physicalLuns": [{"type": "floppy", "number": 1}])"),
         "\"adapters[0].devices[0].physicalLuns[0].type\" is \"floppy\""},
        {controllerWith(R"("physicalLuns": [{"type": "sas"}])"),
         "\"adapters[0].devices[0].physicalLuns[0].number\" is required"},
        {controllerWith(R"("physicalLuns": [{"number": 16128}])"),
         "\"adapters[0].devices[0].physicalLuns[0].number\" is out of range"},
        {controllerWith(R"("physicalLuns": [{"number": 16000, "count": 200}])"),
         "\"adapters[0].devices[0].physicalLuns[0].count\" takes the numbers past 16127"},
        {controllerWith(R"("physicalLuns": [{"lunAddress": "0000000000000041", "count": 2}])"),
         "\"adapters[0].devices[0].physicalLuns[0].count\" cannot stand beside \"lunAddress\""},
        {controllerWith(R"("logicalLuns": [{"number": 1, "identifier": "6000"}])"),
         "\"adapters[0].devices[0].logicalLuns[0].identifier\" needs thirty-two hexadecimal digits"},
        {controllerWith(R"("logicalLuns": [{"number": 1, "size": 5}])"),
         "\"adapters[0].devices[0].logicalLuns[0].size\" is not a known member"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(sim::Machine::fromJson(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n  gave: " << error;
    }
}

}  // namespace
