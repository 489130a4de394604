// A simulated controller with two internal ports and one external port, an
// expander of its own and a tape drive behind a drive cage, as the started
// library inventories it in one reenumeration.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "started_library.h"
#include "../operations/simulated_server.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "sim/machine.h"
#include "varn/common/output_stream.h"
#include "varn/core/device.h"
#include "varn/core/module_initialization.h"
#include "varn/core/operation_class_directory.h"
#include "varn/core/visitor_debug_xml.h"
#include "varn/library/library_classes.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/mod_root.h"
#include "varn/transport/command_cache.h"

namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;

using simtest::dump;
using simtest::readFile;

// Ports 2I, 1I (internal) and 1E; expander 30 in no box; tape drive 20 in
// box index 1, whose cage (one box per port) holds device numbers 16 to 31;
// tape drive 40 outside any box.
const char* kServer = R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "driverVersion": "106.280.0.1024", "slot": 3, "location": "PCI bus 2, device 0, function 0",
   "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "slot": 3, "productId": "R4210",
     "serialNumber": "KVR4210T0048", "maxLogicalDrives": 64, "maxPhysicalDrives": 128,
     "board": {"identity": {"drivesPerPort": 16},
       "subsystem": {
         "internalPorts": [
           {"name": "2I", "phyMap": 240, "sasAddress": "50014380AB12CD04", "rateLimit": 11},
           {"name": "1I", "phyMap": 15, "sasAddress": "50014380AB12CD00", "boot": true}],
         "externalPorts": [
           {"phyMap": 3840, "sasAddress": "50014380AB12CD08",
            "cable": {"partNumber": "QV-2210", "revision": "A3", "serialNumber": "KC0419", "length": 200}}]}},
     "enclosureBoxes": [{"boxIndex": 1, "box": 2, "serial": "KVE0048", "product": "KV TAPE SHELF", "port": "1E",
                         "external": true, "bays": 2, "tapes": [20]}],
     "physicalLuns": [{"type": "expander", "number": 30}, {"type": "sas", "tape": true, "number": 20},
                      {"type": "sas", "tape": true, "number": 40}],
     "expanders": [{"number": 30, "vendor": "KAVEL", "product": "KV SAS EXP 24", "firmware": "3.10", "port": "1I",
                    "wwid": "50014380AB12CE30", "boxIndex": 255}],
     "tapeDrives": [
       {"number": 20, "vendor": "KAVEL", "product": "KV LTO9 HH", "revision": "K3B1", "serial": "KVT20A0001",
        "port": "1E", "box": 2, "bay": 1, "wwid": "50014380AB12CF20"},
       {"number": 40, "vendor": "TOLVEK", "product": "TV ULT 6", "revision": "T6.2", "serial": "TV40X",
        "signature": "DR-", "peripheralType": 5, "port": "1I", "box": 255, "bay": 255,
        "wwid": "50014380AB12CF40"}]}]}]})";

class PortsExpandersTapes : public simtest::StartedLibrary {
protected:
    // Held by the fixture, so the simulated machine stays alive until the test body and its local
    // device tree are done.
    std::shared_ptr<sim::Machine> machine;
};

// Loads the scenario, reenumerates once from a new root, picks the controller's children of four
// types and compares their dump with a stored XML file.
TEST_F(PortsExpandersTapes, TheControllerShowsItsPortsExpanderEnclosureCageAndTapeDrives) {
    std::string error;
    machine = sim::Machine::fromJson(kServer, error);
    // A scenario that does not parse gives no machine, and the parser's message is then shown as
    // the reason.
    ASSERT_TRUE(machine) << error;
    // The machine has to be in place before the reenumeration, which reads its devices from it.
    platform::useSimulatedMachine(machine);
    DevicePtr root(new Schema::ModRoot());
    Core::Device::Results results;
    Core::Device::ReenumeratePredicate predicate;
    // One call on the root is enough to find the controller and what lies below it; no child is
    // reenumerated separately here.
    root->Reenumerate(results, predicate);

    DevicePtr controller;
    // The controller is recognised by its class, not by an attribute. The loop does not stop at a
    // match, so with several controllers the last would be taken; the scenario has one.
    for (auto it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it)
        if (dynamic_cast<Schema::ArrayController*>(it->get()) != nullptr) controller = *it;
    ASSERT_TRUE(controller);
    std::vector<DevicePtr> shown;
    // Only direct children are filtered by type. A cage is not among the four types, so it can be
    // reached only through its enclosure. Children of other types stay out of the dump, and a
    // change in them does not disturb the stored file. The order of the children is kept, so it is
    // part of what is compared.
    for (auto it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
        const std::string type = (*it)->getAttributeString("ATTR_NAME_TYPE");
        if (type == "ATTR_VALUE_TYPE_PORT" || type == "ATTR_VALUE_TYPE_EXPANDER" ||
            type == "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE" || type == "ATTR_VALUE_TYPE_TAPE_DRIVE")
            shown.push_back(*it);
    }
    const std::string got = dump(shown);
    // The two texts are joined by the compiler, which works only while CORVEX_TEST_DATA_DIR is
    // defined as a string literal.
    const std::string path = CORVEX_TEST_DATA_DIR "/varn/library/data/ports_expanders_tapes.xml";
    // Being set is enough, even to an empty value. The run then writes the current dump as the new
    // expected file and returns before the comparison, so a pass in this mode proves nothing about
    // the contents.
    if (std::getenv("CORVEX_UPDATE_GOLDEN") != nullptr) {
        // Binary mode keeps the line ends as dumped on every platform. The unnamed stream is
        // closed at the end of the statement, so the file is complete before the return.
        std::ofstream(path, std::ios::binary) << got;
        return;
    }
    EXPECT_EQ(got, readFile(path)) << got;
}

}  // namespace
