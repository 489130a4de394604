// The enclosures, SEPs and drive cages of a simulated server as the started
// library inventories them: a RAID controller with two enclosure boxes (each
// with its SEP and a cage of drives) and a SEP of its own, and a CSMI host
// bus adapter with an enclosure behind an expander (its SEP and drives); then a second
// reenumeration after one drive was pulled and another added.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "started_library.h"
#include "../operations/simulated_server.h"
#include "platform/clock.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "sim/machine.h"
#include "varn/common/output_stream.h"
#include "varn/core/device.h"
#include "varn/core/device_finder.h"
#include "varn/core/event_delta.h"
#include "varn/core/module_initialization.h"
#include "varn/core/operation_class_directory.h"
#include "varn/core/visitor_debug_xml.h"
#include "varn/library/library_classes.h"
#include "varn/operations/discovery/unread_devices.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/mod_root.h"
#include "varn/schema/storage_enclosure.h"
#include "varn/transport/command_cache.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;

using simtest::dump;
using simtest::readFile;

std::string lunOf(int number) {
    char text[17];
    std::snprintf(text, sizeof text, "000000000000%02X%02X", (number + 256) & 0xFF, ((number + 256) >> 8) | 0x40);
    return text;
}

std::string sep(int number, int boxIndex, int box, const std::string& product, const std::string& members = "") {
    char wwid[17];
    std::snprintf(wwid, sizeof wwid, "5000B5A000000E%02X", number);
    return R"({"kind": "enclosure", "name": "sep)" + std::to_string(number) + R"(", "lunAddress": ")" + lunOf(number) +
           R"(", "vendor": "KAVEL", "product": ")" + product + R"(", "revision": "0102", "logicalUnitName": ")" + wwid +
           R"(", "box": )" + std::to_string(box) + R"(, "boxIndex": )" + std::to_string(boxIndex) + members + "}";
}

// Drives 0 to 3 in box index 0, the given drives in box index 1.
std::string server(const std::string& box1Drives, const std::string& driveLuns, const std::string& drives) {
    return R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "driverVersion": "106.280.0.1024", "slot": 3, "location": "PCI bus 2, device 0, function 0",
   "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "slot": 3, "productId": "R4210", "serialNumber": "KVR4210B0007",
                "maxLogicalDrives": 64, "maxPhysicalDrives": 128,
                "physicalDrives": [)" + drives + R"(],
                "physicalLuns": [)" + driveLuns + R"(, {"type": "sep", "number": 20, "count": 3}],
                "enclosureBoxes": [
                  {"boxIndex": 0, "box": 1, "serial": "  KVE0001  ", "product": "KV ENC NEW 12", "port": "1I",
                   "bays": 4, "drives": [0, 1, 2, 3], "seps": [20], "monitored": 11, "faults": 0},
                  {"boxIndex": 1, "box": 2, "serial": "KVE0002", "product": "KV DSHELF OLD 2", "port": "2E",
                   "external": true, "bays": 8, "drives": [)" + box1Drives + R"(], "seps": [21],
                   "monitored": 3, "faults": 1, "temperature": 1}]},
               )" + sep(20, 0, 1, "KV ENC NEW 24",
                   R"(, "elementTypes": [{"type": 2, "descriptor": "1.20 power supplies"},
                                         {"type": 3, "elements": 2, "descriptor": "2.05 fans"}])") +
           ",\n               " +
           sep(21, 1, 2, "KV DSHELF OLD 2",
               R"(, "componentVersions": [{"component": 0, "version": "1.07"}, {"component": 6, "version": "2.10"}])") +
           ",\n               " + sep(22, 255, 0, "KV SAS EXP CARD") + R"(]},
  {"name": "hba", "kind": "csmiHba", "interfacePath": "\\\\?\\pci#hba", "instanceId": "PCI\\VEN_1D5A&DEV_0C01\\1",
   "pci": {"vendor": "1D5A", "device": "0C01", "subsystem": "0B52"}, "service": "LSI_SAS2",
   "driverVersion": "4.0.0.0", "slot": 4, "location": "PCI bus 48, device 0, function 0",
   "description": "Kavel SH100 HBA",
   "sasTopology": {"sasAddress": "5000B5A0A0000000", "phys": [
     {"width": 4, "attached": {"kind": "sasExpander", "name": "shelf", "sasAddress": "5000B5A0E0000000", "phys": [
       {"upstream": true, "width": 4},
       {"count": 2, "attached": {"kind": "sasDrive", "name": "bay", "sasAddress": "5000B5A0D0000010"}},
       {"virtual": true, "attached": {"kind": "enclosure", "name": "shelf-ses", "vendor": "KAVEL",
                                      "product": "KV EXT SEP", "revision": "0203", "serial": "KVS000042",
                                      "sasAddress": "5000B5A0D00000FF"}}]}},
     {"attached": {"kind": "sasDrive", "name": "direct", "sasAddress": "5000B5A0D0000001"}}]}}]})";
}

const char* kDriveLuns = R"({"type": "sas", "number": 0, "count": 8})";
const char* kDrives = R"({"number": 0, "count": 8})";

class EnclosureInventory : public simtest::StartedLibrary {
protected:
    void load(const std::string& scenario) {
        std::string error;
        machine = sim::Machine::fromJson(scenario, error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
    }

    // The whole tree, from the root: the controller and the CSMI adapter
    // with what lies behind them.
    void inventory() {
        if (!root) root = Common::shared_ptr<Core::Device>(new Schema::ModRoot());
        Core::Device::Results results;
        Core::Device::ReenumeratePredicate predicate;
        root->Reenumerate(results, predicate);
    }

    DevicePtr adapter() {
        for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it)
            if ((*it)->hasAttributeValue("ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA")) return *it;
        return {};
    }

    DevicePtr controller() {
        for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it)
            if (dynamic_cast<Schema::ArrayController*>(it->get()) != nullptr) return *it;
        return {};
    }

    // A fresh inventory of the server whose adapter's enclosure processor
    // answers with the fault (its JSON members).
    void inventoryWithAdapterSepFault(const std::string& fault) {
        const std::string whole = R"("revision": "0203", "serial": "KVS000042",)";
        std::string scenario = server("4, 5, 6, 7", kDriveLuns, kDrives);
        const std::size_t at = scenario.find(whole);
        ASSERT_NE(at, std::string::npos);
        scenario.insert(at + whole.size(), R"( "faults": [{)" + fault + "}],");
        load(scenario);
        root.reset();
        inventory();
        ASSERT_TRUE(adapter());
    }

    // The SEPs of the adapter's enclosures.
    std::vector<DevicePtr> adapterSeps() {
        std::vector<DevicePtr> seps;
        for (auto it = adapter()->ChildrenBegin(); it != adapter()->ChildrenEnd(); ++it)
            for (auto s = (*it)->ChildrenBegin(); s != (*it)->ChildrenEnd(); ++s)
                if ((*s)->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_SEP")) seps.push_back(*s);
        return seps;
    }

    // The enclosures, SEPs and cages with what lies in them, and the
    // controller's own SEPs.
    std::string enclosureTree() {
        std::vector<DevicePtr> shown;
        for (const DevicePtr& parent : {controller(), adapter()})
            for (auto it = parent->ChildrenBegin(); it != parent->ChildrenEnd(); ++it) {
                const std::string type = (*it)->getAttributeString("ATTR_NAME_TYPE");
                if (type == "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE" || type == "ATTR_VALUE_TYPE_SEP") shown.push_back(*it);
            }
        return dump(shown);
    }

    std::shared_ptr<sim::Machine> machine;
    DevicePtr root;
};

TEST_F(EnclosureInventory, TheWholeTreeOfEnclosuresSepsAndCages) {
    load(server("4, 5, 6, 7", kDriveLuns, kDrives));
    inventory();
    ASSERT_TRUE(controller());
    ASSERT_TRUE(adapter());
    const std::string got = enclosureTree();
    EXPECT_EQ(got, readFile(CORVEX_TEST_DATA_DIR "/varn/library/data/enclosure_inventory.xml")) << got;
}

// The drives anywhere below a device.
std::size_t drivesBelow(Core::Device& device) {
    std::size_t n = 0;
    for (auto it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it)
        n += ((*it)->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE") ? 1 : 0) +
             drivesBelow(**it);
    return n;
}

// The adapter's enclosure processor answers its standard INQUIRY with its
// first 4 bytes, once at each of its INQUIRYs or every time: its product and
// revision are never taken from bytes that did not come. Cut once, it is read
// again and stands whole; cut every time, it is not taken.
TEST_F(EnclosureInventory, AnAdapterEnclosureProcessorWhoseInquiryComesCutIsReadAgainThenLeftOut) {
    for (const std::string& fault : {std::string(R"("after": 0, "count": 1)"), std::string(R"("after": 1, "count": 1)"),
                                     std::string(R"("after": 0)")}) {
        SCOPED_TRACE(fault);
        ASSERT_NO_FATAL_FAILURE(
            inventoryWithAdapterSepFault(R"("opcode": "0x12", "reply": "shortReply", "bytes": 4, )" + fault));
        const std::vector<DevicePtr> seps = adapterSeps();
        const std::string tree = enclosureTree();
        EXPECT_EQ(tree.find('\0'), std::string::npos) << tree;
        // Its expander's drives are inventoried either way: under its
        // enclosure, or under the adapter when it gave none.
        EXPECT_EQ(drivesBelow(*adapter()), 3u) << tree;
        const std::string unread = adapter()->getAttributeString("ATTR_NAME_UNREAD_END_DEVICES");
        if (fault.find("count") != std::string::npos) {
            ASSERT_EQ(seps.size(), 1u) << tree;
            EXPECT_EQ(seps[0]->getAttributeString("ATTR_NAME_PRODUCT_ID"), "KV EXT SEP      ");
            EXPECT_EQ(seps[0]->getAttributeString("ATTR_NAME_FIRMWARE_REVISION"), "0203");
            EXPECT_EQ(unread, "");
        } else {
            EXPECT_TRUE(seps.empty()) << tree;
            // It is named as not read, by the read that came back cut, with
            // the bytes that came.
            EXPECT_NE(unread.find(": INQUIRY came back cut short (4 bytes)"), std::string::npos) << unread;
            const std::optional<Common::FailedRequest> request = adapter()->unreadRequest(Operations::unreadLineKey(unread));
            ASSERT_TRUE(request) << unread;
            EXPECT_EQ(request->kind, "scsi");
            EXPECT_EQ(request->opcode, 0x12);
            EXPECT_EQ(request->cutBytes, 4);
        }
    }
}

// The adapter's enclosure processor is identified, then fails every INQUIRY
// after (NOT READY, or cut to 4 bytes), so the drive discovery's own walk of
// the topology cannot tell what it is: it stays the enclosure processor it
// was found to be, and is not named a second time as a device not read.
TEST_F(EnclosureInventory, AnIdentifiedEnclosureProcessorIsNotNamedUnreadByTheDriveWalk) {
    // The INQUIRYs that answer NOT READY are asked again after a wait.
    struct ScaledClock {
        ScaledClock() { platform::setTimeScale(1e6); }
        ~ScaledClock() { platform::setTimeScale(1); }
    } scaled;
    for (const std::string& reply :
         {std::string(R"("reply": "checkCondition", "sense": {"key": 2, "asc": "0x04", "ascq": 7})"),
          std::string(R"("reply": "shortReply", "bytes": 4)")}) {
        SCOPED_TRACE(reply);
        ASSERT_NO_FATAL_FAILURE(inventoryWithAdapterSepFault(R"("opcode": "0x12", "after": 3, )" + reply));
        const std::vector<DevicePtr> seps = adapterSeps();
        const std::string tree = enclosureTree();
        ASSERT_EQ(seps.size(), 1u) << tree;
        EXPECT_EQ(seps[0]->getAttributeString("ATTR_NAME_FIRMWARE_REVISION"), "0203");
        EXPECT_EQ(drivesBelow(*adapter()), 3u) << tree;
        EXPECT_EQ(adapter()->getAttributeString("ATTR_NAME_UNREAD_END_DEVICES"), "");
    }
}

class Events : public Core::EventSubscriber {
public:
    void onEvent(Core::AttributeSource& record) override {
        const std::string qualifier = record.getAttributeString(Core::ATTR_NAME_EVENT_QUALIFIER);
        if (qualifier == Core::ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE)
            lines.push_back("changed " + record.getAttributeString("ATTR_NAME_UNIQUE_ID") + " " +
                            record.getAttributeString(Core::ATTR_NAME_ATTR_NAME));
        else
            lines.push_back((qualifier == Core::ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE ? "new " : "deleted ") +
                            record.getAttributeString("ATTR_NAME_UNIQUE_ID"));
    }
    std::vector<std::string> lines;
};

TEST_F(EnclosureInventory, ASecondRunReportsExactlyThePulledAndTheAddedDrive) {
    load(server("4, 5, 6, 7", kDriveLuns, kDrives));
    inventory();
    ASSERT_TRUE(controller());
    DevicePtr before = root->CloneTree();
    // Drive 5 pulled from the external box, drive 8 put into it.
    load(server("4, 6, 7, 8", R"({"type": "sas", "number": 0, "count": 5}, {"type": "sas", "number": 6, "count": 3})",
                R"({"number": 0, "count": 5}, {"number": 6, "count": 3})"));
    inventory();
    Events events;
    Core::EventDelta().compare(events, before, root);
    ASSERT_FALSE(events.lines.empty());
    std::string all;
    for (const std::string& line : events.lines) all += line + "\n";
    const std::string prefix = controller()->getAttributeString("ATTR_NAME_UNIQUE_ID");
    EXPECT_EQ(events.lines, (std::vector<std::string>{"deleted " + prefix + ",PD:5.0", "new " + prefix + ",PD:8.0"}))
        << all;
    // The new drive sits in the cage of the external box.
    std::string cageOfDrive8;
    for (const DevicePtr& enclosure : {controller()})
        for (auto e = enclosure->ChildrenBegin(); e != enclosure->ChildrenEnd(); ++e)
            for (auto c = (*e)->ChildrenBegin(); c != (*e)->ChildrenEnd(); ++c)
                for (auto d = (*c)->ChildrenBegin(); d != (*c)->ChildrenEnd(); ++d)
                    if ((*d)->getAttributeString("ATTR_NAME_DEVICE_NUMBER") == "8" &&
                        (*c)->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_DRIVE_CAGE"))
                        cageOfDrive8 = (*c)->getAttributeString("ATTR_NAME_PORT");
    EXPECT_EQ(cageOfDrive8, "2E");
}

}  // namespace

// The controller is read again (as after its flash) while every IDENTIFY
// PHYSICAL DRIVE fails: its drives are found again, and a drive whose read
// failed keeps what it was read as, so that a flash of it goes on. Read
// whole again, a drive takes what it reports now.
TEST_F(EnclosureInventory, ADriveWhoseReadFailsInTheControllersRereadKeepsWhatItWasReadAs) {
    const std::string anchor = R"("name": "r4210",)";
    const auto reread = [&](const std::string& scenario) {
        load(scenario);
        Core::Device::Results results;
        Core::Device::ReenumeratePredicate predicate;
        controller()->Reenumerate(results, predicate);
    };
    // Drive 0, wherever below the controller it stands.
    const auto firstDrive = [&] {
        Core::DeviceFinder finder(controller());
        finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE"));
        finder.addAttribute("ATTR_NAME_DEVICE_NUMBER", Core::AttributeValue("0"));
        return finder.find(Core::DeviceFinder::Subtree);
    };
    std::string scenario = server("4, 5, 6, 7", kDriveLuns, kDrives);
    load(scenario);
    inventory();
    ASSERT_TRUE(firstDrive());
    const std::string before = dump({firstDrive()});
    ASSERT_NE(before.find(R"(ATTR_NAME_FIRMWARE_REVISION="K100")"), std::string::npos) << before;

    std::string failing = scenario;
    failing.replace(failing.find(anchor), anchor.size(),
                    anchor + R"( "faults": [{"opcode": "0x26", "bmicOpcode": "0x15", "reply": "checkCondition", )"
                             R"("sense": {"key": 4, "asc": "0x44", "ascq": 0}}],)");
    reread(failing);
    ASSERT_TRUE(firstDrive());
    EXPECT_EQ(dump({firstDrive()}), before);

    std::string updated = scenario;
    const std::string drives = R"("physicalDrives": [)" + std::string(kDrives);
    updated.replace(updated.find(drives), drives.size(),
                    R"("physicalDrives": [{"number": 0, "count": 8, "firmwareRevision": "K200"})");
    reread(updated);
    ASSERT_TRUE(firstDrive());
    const std::string after = dump({firstDrive()});
    EXPECT_NE(after.find(R"(ATTR_NAME_FIRMWARE_REVISION="K200")"), std::string::npos) << after;
}
