// The server and its slots from SMBIOS: the table walk and string reads on
// tables built here from the SMBIOS structure layout (short and cut
// structures included), the two-call read of a large table, and both
// discoveries against a simulated machine's table.
#include "varn/operations/discovery/discover_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../simulated_server.h"
#include "varn/operations/discovery/discover_slot.h"
#include "varn/operations/readers/server_smbios_info_publisher.h"
#include "varn/schema/server.h"
#include "varn/schema/slot.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using simtest::DevicePtr;
using simtest::Devices;

// One structure: type, length, handle, the rest of its formatted area, then
// its strings and the closing NUL (two NULs without strings).
Bytes structure(std::uint8_t type, Bytes area, std::vector<std::string> strings, std::size_t length = 0) {
    Bytes s = {type, static_cast<std::uint8_t>(length ? length : area.size() + 4), 0x00, 0x01};
    for (std::uint8_t b : area) s.push_back(b);
    for (const std::string& text : strings) {
        s.insert(s.end(), text.begin(), text.end());
        s.push_back(0);
    }
    if (strings.empty()) s.push_back(0);
    s.push_back(0);
    return s;
}

Bytes table(std::uint8_t major, std::uint8_t minor, const std::vector<Bytes>& structures) {
    Bytes t = {0, major, minor, 0, 0, 0, 0, 0};
    for (const Bytes& s : structures) t.insert(t.end(), s.begin(), s.end());
    const auto length = static_cast<std::uint32_t>(t.size() - 8);
    for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return t;
}

// Type 0 (length 18h): vendor 04h, version 05h, release date 08h.
Bytes bios(std::vector<std::string> strings) {
    Bytes area(0x18 - 4, 0);
    area[0] = 1;  // 04h
    area[1] = 2;  // 05h
    area[4] = 3;  // 08h
    return structure(0, area, std::move(strings));
}

// Type 1 (length 1Bh): manufacturer 04h, product 05h, version 06h, serial 07h, SKU 19h, family 1Ah.
Bytes system(std::vector<std::uint8_t> numbers, std::vector<std::string> strings, std::size_t length = 0x1B) {
    Bytes area(length - 4, 0);
    const std::size_t offsets[] = {0x04, 0x05, 0x06, 0x07, 0x19, 0x1A};
    for (std::size_t i = 0; i < numbers.size() && i < 6; ++i)
        if (offsets[i] < length) area[offsets[i] - 4] = numbers[i];
    return structure(1, area, std::move(strings));
}

// Type 9 (length 11h): designation 04h, type 05h, usage 07h, id 09h, segment 0Dh, bus 0Fh, device/function 10h.
Bytes slot(std::uint8_t designation, std::uint8_t usage, std::uint16_t id, std::vector<std::string> strings,
           std::size_t length = 0x11) {
    Bytes area(0x11 - 4, 0);
    area[0x04 - 4] = designation;
    area[0x05 - 4] = 0xA5;
    area[0x07 - 4] = usage;
    area[0x09 - 4] = static_cast<std::uint8_t>(id);
    area[0x0A - 4] = static_cast<std::uint8_t>(id >> 8);
    area[0x0D - 4] = 0x01;
    area[0x0F - 4] = 0x3A;
    area[0x10 - 4] = 0x08;
    area.resize(length - 4);
    return structure(9, area, std::move(strings));
}

const Bytes kEnd = structure(127, {}, {});

TEST(SmbiosTable, TheServerTakesTheFirstBiosAndSystemStructuresAndCountsSockets) {
    Bytes t = table(2, 10,
                    {bios({"Ostrel Firmware", "U44 v2.10", "07/14/2025"}),
                     system({1, 2, 0, 3, 0, 4}, {"Ostrel", "Talvik KV380", "SN-7781"}),
                     system({1, 1, 1, 1, 1, 1}, {"Second"}), structure(4, Bytes(0x2A - 4, 0), {"Proc 1"}),
                     structure(4, Bytes(0x2A - 4, 0), {}), structure(4, Bytes(0x2A - 4, 0), {"Proc 3"}),
                     structure(4, Bytes(0x2A - 4, 0), {}), kEnd});
    Operations::ServerSMBIOSInfoPublisher smbios(t);
    DevicePtr root = (new Schema::ModRoot())->SharedThis();
    DevicePtr server(new Schema::Server());
    EXPECT_TRUE(smbios.publish(server, *root));
    ASSERT_EQ(simtest::children(*root).size(), 1u);
    EXPECT_EQ(server->getAttributeString("ATTR_NAME_SMBIOS_VERSION"), "2.10");
    EXPECT_EQ(server->getAttributeString("ATTR_NAME_BIOS_VENDOR"), "Ostrel Firmware");
    EXPECT_EQ(server->getAttributeString("ATTR_NAME_BIOS_VERSION"), "U44 v2.10");
    EXPECT_EQ(server->getAttributeString("ATTR_NAME_BIOS_RELEASE_DATE"), "07/14/2025");
    EXPECT_EQ(server->getAttributeString("ATTR_NAME_PRODUCT_MANUFACTURER"), "Ostrel");
    EXPECT_EQ(server->getAttributeString("ATTR_NAME_PRODUCT_NAME"), "Talvik KV380");
    EXPECT_EQ(server->getAttributeString("ATTR_NAME_PRODUCT_VERSION"), "");
    EXPECT_EQ(server->getAttributeString("ATTR_NAME_PRODUCT_SERIAL_NUMBER"), "SN-7781");
    // String number 0: present and empty, not an earlier string.
    EXPECT_TRUE(server->hasAttribute("ATTR_NAME_PRODUCT_SKU"));
    EXPECT_EQ(server->getAttributeString("ATTR_NAME_PRODUCT_SKU"), "");
    // Number 4 lies beyond the set of three.
    EXPECT_EQ(server->getAttributeString("ATTR_NAME_PRODUCT_FAMILY"), "");
    EXPECT_EQ(server->getAttributeString("ATTR_NAME_PROCESSOR_SOCKETS"), "4");
    EXPECT_EQ(server->UniqueId(), "SERVER:Talvik KV380");
}

TEST(SmbiosTable, MalformedAndShortStructuresAreNeverReadPast) {
    struct Case {
        const char* what;
        Bytes table;
        std::size_t slots;         // type-9 structures found
        const char* designation;   // of the first
        bool hasBus;               // the first slot's bus field exists
    } cases[] = {
        {"two good slots", table(3, 2, {slot(1, 4, 7, {"PCIe Slot 1"}), slot(1, 3, 8, {"PCIe Slot 2"}), kEnd}), 2,
         "PCIe Slot 1", true},
        {"a 2.1-style slot of 0Dh bytes", table(2, 3, {slot(1, 4, 7, {"Old"}, 0x0D), kEnd}), 1, "Old", false},
        {"a designation number beyond the set", table(3, 2, {slot(3, 4, 7, {"Only"}), kEnd}), 1, "", true},
        {"a length below the header ends the walk", table(3, 2, {structure(9, {}, {}, 3), slot(1, 4, 7, {"A"})}), 0,
         "", false},
        {"a formatted area past the table's end", table(3, 2, {Bytes{9, 0x40, 0, 1, 1, 0xA5}}), 0, "", false},
        {"a string set cut by the table's end", [] {
             Bytes t = table(3, 2, {slot(1, 4, 7, {"Cut"})});
             t.resize(t.size() - 3);  // "Cu" stays, no NUL
             return t;
         }(), 1, "Cu", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Operations::ServerSMBIOSInfoPublisher smbios(c.table);
        const Operations::SmbiosStructure* cursor = nullptr;
        std::vector<const Operations::SmbiosStructure*> found;
        while (const Operations::SmbiosStructure* s = smbios.findStructure(9, cursor)) found.push_back(s);
        EXPECT_EQ(cursor, nullptr);
        ASSERT_EQ(found.size(), c.slots);
        if (found.empty()) continue;
        EXPECT_EQ(smbios.stringField(*found[0], 0x04), c.designation);
        EXPECT_EQ(smbios.byteField(*found[0], 0x0F).has_value(), c.hasBus);
    }
    // No table: nothing is published and the server is not attached.
    Operations::ServerSMBIOSInfoPublisher none(Bytes{0, 3, 2, 0, 0, 0, 0});
    DevicePtr root = (new Schema::ModRoot())->SharedThis();
    EXPECT_FALSE(none.publish(DevicePtr(new Schema::Server()), *root));
    EXPECT_TRUE(simtest::children(*root).empty());
}

// ---- against the simulated machine ---------------------------------------------

const char* kServer = R"({"smbios": {"version": "3.2",
   "bios": {"vendor": "Ostrel Firmware", "version": "U44 v2.10", "releaseDate": "07/14/2025"},
   "system": {"manufacturer": "Ostrel", "product": "Talvik KV380 Mk4", "version": "Mk4", "serialNumber": "OST8812Q",
              "sku": "KV380-SKU-44", "family": "Talvik"},
   "processors": 2,
   "slots": [{"designation": "PCIe Slot 1", "usage": 4, "id": 1, "segment": 0, "bus": "0x3A", "deviceFunction": 8},
             {"designation": "PCIe Slot 2", "usage": 3, "id": 2, "bus": "0x5C"},
             {"designation": "PCIe Slot 1", "usage": 3, "id": 9}]}})";

class ServerDiscovery : public simtest::SimulatedServer {
protected:
    void SetUp() override {
        SimulatedServer::SetUp();
        ASSERT_TRUE(load(kServer, [] {
            Core::addDeviceClass<Schema::Server>("Schema::Server");
            Core::addDeviceClass<Schema::Slot>("Schema::Slot");
        }));
    }
    Devices discover() {
        Operations::DiscoverServer server;
        EXPECT_EQ(server.visit(dynamic_cast<Schema::ModRoot&>(*root)).getAttributeString("ATTR_NAME_STATUS"),
                  "ATTR_VALUE_STATUS_SUCCESS");
        Devices servers = simtest::childrenOf<Schema::Server>(*root);
        Operations::DiscoverSlot slots;
        for (const auto& s : servers)
            EXPECT_EQ(slots.visit(dynamic_cast<Schema::Server&>(*s)).getAttributeString("ATTR_NAME_STATUS"),
                      "ATTR_VALUE_STATUS_SUCCESS");
        return servers;
    }
};

TEST_F(ServerDiscovery, TheServerAndItsSlotsMatchTheExpectedTree) {
    Devices servers = discover();
    ASSERT_EQ(servers.size(), 1u);
    // The third slot shares the first one's designation and merges into it.
    EXPECT_EQ(simtest::childrenOf<Schema::Slot>(*servers[0]).size(), 2u);
    const std::string got = simtest::dump(servers);
    EXPECT_EQ(got, simtest::readFile(CORVEX_TEST_DATA_DIR "/varn/operations/discovery/data/server_slots.xml")) << got;
}

TEST_F(ServerDiscovery, ATableLargerThanTheFirstReadIsReadWhole) {
    // A first structure that fills the first 65536-byte read, then the
    // system structure beyond it.
    for (std::size_t size : {std::size_t{65536}, std::size_t{65537}}) {
        SCOPED_TRACE(size);
        const Bytes big = system({1, 2}, {"Ostrel", "Big"});
        // Header 8, filler 204 + text + 2, the system structure, the end structure 6.
        Bytes filler = structure(0x80, Bytes(200, 0), {std::string(size - 8 - 206 - big.size() - kEnd.size(), 'x')});
        Bytes t = table(3, 2, {filler, big, kEnd});
        ASSERT_EQ(t.size(), size);
        machine->setSmbiosTable(t);
        for (const auto& s : simtest::childrenOf<Schema::Server>(*root)) root->RemoveDevice(s);
        Devices servers = discover();
        ASSERT_EQ(servers.size(), 1u);
        EXPECT_EQ(servers[0]->getAttributeString("ATTR_NAME_PRODUCT_NAME"), "Big");
    }
    // No table at all: no server, still a success.
    machine->setSmbiosTable({});
    for (const auto& s : simtest::childrenOf<Schema::Server>(*root)) root->RemoveDevice(s);
    EXPECT_TRUE(discover().empty());
}

}  // namespace
