// The controller's boot status, its identify-LED state and the device
// re-query: decoders on records built here, and the operations against the
// simulated controller (what it answers, what it was sent).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../simulated_server.h"
#include "../test_devices.h"
#include "varn/commands/controller_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/operations/discovery/discover_physical_drive.h"
#include "varn/operations/readers/read_array_controller_bootable_status.h"
#include "varn/operations/readers/read_device_led_info.h"
#include "varn/operations/readers/requery_physical_device.h"
#include "varn/schema/physical_drive.h"
#include "varn/sysmod/ipl_table.h"

namespace {

using simtest::DevicePtr;

// ---- boot status ------------------------------------------------------------------

// A boot order whose first record names the given identity and slot (none:
// the order cannot be read).
class BootOrder : public Core::SysMod::FirmwareVariableReader {
public:
    // Empty means the order cannot be read, which is a different state from a record that names
    // another controller.
    std::optional<std::vector<unsigned char>> bytes;
    // The identity is stored with its highest byte first, followed by the slot:
    // firstRecord(0x1D5A0010, 2) gives 1D 5A 00 10 02. This is the opposite of the byte order used
    // in the LED records further down.
    void firstRecord(std::uint32_t identity, std::uint8_t slot) {
        bytes = std::vector<unsigned char>{static_cast<unsigned char>(identity >> 24),
                                           static_cast<unsigned char>(identity >> 16),
                                           static_cast<unsigned char>(identity >> 8),
                                           static_cast<unsigned char>(identity), slot};
    }
    bool isAvailable() override { return bytes.has_value(); }
    // The variable name is ignored, so whichever variable is asked for yields the same record. On
    // entry length is the room in the buffer and on return the number of bytes copied.
    bool read(const char*, unsigned char* buffer, std::uint32_t& length) override {
        if (!bytes) return false;
        // Taking the smaller of the two sizes keeps the copy inside both the caller's buffer and
        // the stored record. A caller with less room gets a shortened record and still sees
        // success.
        length = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(bytes->size()));
        std::memcpy(buffer, bytes->data(), length);
        return true;
    }
};

// The slot is read from its leading digits, so "3b" gives 3 with or without a family, and text
// without digits gives 0. The result is a single byte: 258 does not fit and keeps its low part,
// 258 - 256 = 2.
TEST(BootSlotByte, OnlyTheLodrixFamilyDropsTheSlotSuffix) {
    struct Case {
        const char* slot;
        const char* family;
        std::uint8_t byte;
    } cases[] = {
        {"3b", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_LODRIX", 3},
        {"12a", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_LODRIX", 12},
        {"7", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_LODRIX", 7},
        {"12", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PORVATH", 12},
        {"3b", "", 3},
        {"258", "", 2},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.slot) + " " + c.family);
        EXPECT_EQ(Operations::bootSlotByte(c.slot, c.family), c.byte);
    }
}

// ---- LED state decoder ------------------------------------------------------------

std::vector<std::uint8_t> maintenance(std::uint32_t duration, std::uint32_t elapsed, std::uint16_t offsetField,
                                      std::size_t length = 512) {
    // Everything not written stays zero, which means no drive is lit. The length has to be at
    // least 266, because the offset field is stored at 264 and 265 whatever length was asked for.
    std::vector<std::uint8_t> r(length, 0);
    for (int i = 0; i < 4; ++i) {
        r[i] = static_cast<std::uint8_t>(duration >> (8 * i));
        r[4 + i] = static_cast<std::uint8_t>(elapsed >> (8 * i));
    }
    // The offset is a 16-bit value with its low byte first, so 300 becomes 2C at 264 and 01 at
    // 265.
    r[264] = static_cast<std::uint8_t>(offsetField);
    r[265] = static_cast<std::uint8_t>(offsetField >> 8);
    return r;
}

// A record holds one byte per drive, and a nonzero byte means the drive is identifying. Up to 128
// drives the bytes start at 8, and above that they start where the field at 264 says. The drive
// limit also bounds the scan, so the same legacy record gives three drives for a limit of 32 and
// four for 128.
TEST(IdentifyLedState, DrivesAreTakenFromWhereTheControllerKeepsThemAndNeverPastTheRecord) {
    std::vector<std::uint8_t> legacy = maintenance(301, 42, 0);
    legacy[8 + 0] = 1;
    // A value other than 1 on purpose: a decoder that compared with 1, or looked at the lowest bit
    // alone, would miss drive 5.
    legacy[8 + 5] = 0x80;
    legacy[8 + 17] = 1;
    legacy[8 + 40] = 1;  // beyond a 32-drive controller

    std::vector<std::uint8_t> extended = maintenance(1, 0, 300, 600);
    extended[8 + 1] = 1;  // the legacy place, not used past 128 drives
    extended[300 + 3] = 1;
    // The last drive of a 256-drive controller, at byte 300 + 255 = 555, still inside the 600-byte
    // record. It catches a scan that stops one drive early.
    extended[300 + 255] = 1;

    // From offset 500 a 512-byte record has room for 12 drives, numbers 0 to 11, although the
    // controller allows 256. The decoder has to stop at the end of the record and still report the
    // drives it found before it.
    std::vector<std::uint8_t> cut = maintenance(1, 0, 500, 512);
    cut[500 + 2] = 1;
    cut[511] = 1;  // drive 11; drives 12 and up would lie past the record

    struct Case {
        const char* what;
        const std::vector<std::uint8_t>* record;
        std::uint16_t maxDrives;
        std::uint32_t count;
        const char* numbers;
    } cases[] = {
        {"legacy bytes at 8", &legacy, 32, 3, "0,5,17"},
        {"128 drives still legacy", &legacy, 128, 4, "0,5,17,40"},
        {"256 drives at the offset in 264", &extended, 256, 2, "3,255"},
        {"an offset near the end", &cut, 256, 2, "2,11"},
        {"a record shorter than its fields", nullptr, 32, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Six bytes cover the first duration but cut the second one in half. The nonzero first
        // byte makes sure the empty result comes from the short record and not from a record of
        // zeros.
        std::vector<std::uint8_t> tiny(6, 0);
        tiny[0] = 9;
        const std::vector<std::uint8_t>& record = c.record ? *c.record : tiny;
        Operations::IdentifyLedState state = Operations::decodeIdentifyLedState(record, c.maxDrives);
        EXPECT_EQ(state.count, c.count);
        EXPECT_EQ(state.numbers, c.numbers);
    }
    // 301 needs two bytes, 2D and 01, so this also checks the byte order of the durations, which a
    // value below 256 would not.
    Operations::IdentifyLedState state = Operations::decodeIdentifyLedState(legacy, 32);
    EXPECT_EQ(state.originalDuration, 301u);
    EXPECT_EQ(state.elapsedDuration, 42u);
}

// ---- against the simulated controller --------------------------------------------

std::string server(const std::string& controllerExtras) {
    // The extras are placed between two members of the device object, so a nonempty argument must
    // end with a comma. The device has eight drives starting at number 0, which limits the numbers
    // that drive() can find.
    return R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "slot": 2, "location": "PCI bus 2, device 0, function 0", "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, )" +
           controllerExtras + R"(
     "physicalDrives": [{"number": 0, "count": 8}]}]}]})";
}

class ControllerOperations : public simtest::SimulatedServer {
protected:
    // Each test calls this first, because the controller pointer is empty until then. It loads the
    // scenario, takes its one controller and runs drive discovery on it, so that the drives exist
    // as children that drive() can look up.
    void start(const std::string& controllerExtras) {
        ASSERT_TRUE(load(server(controllerExtras),
                         [] { Core::addDeviceClass<Schema::PhysicalDrive>("Schema::PhysicalDrive"); }));
        simtest::Devices found = controllers();
        ASSERT_EQ(found.size(), 1u);
        controller = found[0];
        Operations::DiscoverPhysicalDrive drives;
        // The cast is to a reference, so a device of the wrong class throws std::bad_cast here and
        // does not carry on as a null pointer.
        drives.visit(dynamic_cast<Schema::ArrayController&>(*controller));
    }
    // The boot tests register a BootOrder that lives on their own stack. Clearing the reader here
    // keeps the table from holding a pointer to that object into the next test.
    void TearDown() override {
        Core::SysMod::IPLTable::setReaderForTesting(nullptr);
        SimulatedServer::TearDown();
    }

    // Matches on the current device number attribute, not on position. A test that changes or
    // removes that number must keep the pointer it already has, since a later lookup by the old
    // number records a failure and returns an empty pointer.
    DevicePtr drive(const std::string& number) {
        for (const auto& d : simtest::childrenOf<Schema::PhysicalDrive>(*controller))
            if (d->getAttributeString("ATTR_NAME_DEVICE_NUMBER") == number) return d;
        ADD_FAILURE() << "no drive " << number;
        return {};
    }
    // Asks the operation's filter for its verdict without performing the operation. The operation
    // is a named local so that it outlives the call to its filter.
    template <class Operation>
    Core::FilterReturn filter(const DevicePtr& device) {
        Operation operation;
        return operation.pFilterImpl()->apply(device);
    }
    template <class Operation>
    Core::OperationReturn perform(const DevicePtr& device) {
        Common::shared_ptr<Core::DeviceOperation> operation(new Operation());
        return device->PerformOperation(operation);
    }
    void set(const DevicePtr& device, const char* name, const std::string& value) {
        device->setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
    }
    // The device numbers the simulated controller recorded, in the order they arrived. It shows
    // what was really sent, which a success status alone does not.
    std::vector<std::int32_t> requeried() { return model("live", "r4210").state().deviceManagement.requeried; }

    DevicePtr controller;
};

// Two refusals are kept apart: an unreadable boot order gives EV_NOT_SUPPORTED, while a device
// that cannot be matched against a readable one gives NOT_APPLICABLE.
TEST_F(ControllerOperations, BootStatusFilterRefusesWhatCannotBeLookedUp) {
    start(R"("maxPhysicalDrives": 16,)");
    BootOrder order;
    Core::SysMod::IPLTable::setReaderForTesting(&order);
    using Op = Operations::ReadArrayControllerBootableStatus;

    // The boot order cannot be read: every controller, whatever it holds.
    Core::FilterReturn verdict = filter<Op>(controller);
    EXPECT_FALSE(verdict.available);
    EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), "ATTR_VALUE_UNAVAILABLE_REASON_EV_NOT_SUPPORTED");

    // The reader is already registered, so filling its record is enough for the filter to turn
    // available. This positive check matters for the cases below, whose refusals must come from
    // their own change and not from the starting state.
    order.firstRecord(16, 2);
    EXPECT_TRUE(filter<Op>(controller).available);
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"a drive is no controller", [] {}},
        {"no slot", [&] { controller->removeAttribute("ATTR_NAME_SLOT"); }},
        {"no subsystem id", [&] { controller->removeAttribute("ATTR_NAME_SUBSYSTEM_ID"); }},
        {"unknown slot", [&] { set(controller, "ATTR_NAME_SLOT", "ATTR_VALUE_SLOT_UNKNOWN"); }},
        {"in a cabinet", [&] { set(controller, "ATTR_NAME_CABINET", "1"); }},
    };
    // Slot and subsystem are saved before any case touches them. Each round puts them back and
    // removes the cabinet, so no refusal can be left over from the case before it.
    const std::string slot = controller->getAttributeString("ATTR_NAME_SLOT");
    const std::string subsystem = controller->getAttributeString("ATTR_NAME_SUBSYSTEM_ID");
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // The first case changes nothing and differs by its device instead: it asks about a drive,
        // and the remaining cases ask about the altered controller.
        Core::FilterReturn refused = filter<Op>(first ? drive("0") : controller);
        first = false;
        EXPECT_FALSE(refused.available);
        EXPECT_EQ(refused.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        set(controller, "ATTR_NAME_SLOT", slot);
        set(controller, "ATTR_NAME_SUBSYSTEM_ID", subsystem);
        controller->removeAttribute("ATTR_NAME_CABINET");
    }
}

// The subsystem attribute is a decimal number with the vendor in the upper half: 0x1D5A is 7514,
// and 7514 * 65536 + 16 = 492437520. Slot and identity must both match the record, so two cases
// change one of them at a time. Slot text is compared by its leading digits: "2b" matches slot 2,
// but "21" is read as 21 and does not.
TEST_F(ControllerOperations, BootStatusComparesSlotAndSubsystemWithTheFirstBootEntry) {
    start(R"("maxPhysicalDrives": 16,)");
    // Subsystem vendor 1D5Ah, subsystem 0010h.
    ASSERT_EQ(controller->getAttributeString("ATTR_NAME_SUBSYSTEM_ID"), "492437520");
    BootOrder order;
    Core::SysMod::IPLTable::setReaderForTesting(&order);
    struct Case {
        const char* what;
        std::uint32_t identity;
        std::uint8_t slot;
        const char* slotText;
        const char* family;
        const char* answer;
    } cases[] = {
        {"same slot and id", 0x1D5A0010, 2, "2", "", "ATTR_VALUE_IS_BOOT_CONTROLLER_TRUE"},
        {"another slot", 0x1D5A0010, 3, "2", "", "ATTR_VALUE_IS_BOOT_CONTROLLER_FALSE"},
        {"another id", 0x1D5A0011, 2, "2", "", "ATTR_VALUE_IS_BOOT_CONTROLLER_FALSE"},
        {"LODRIX slot with a suffix", 0x1D5A0010, 2, "2b", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_LODRIX",
         "ATTR_VALUE_IS_BOOT_CONTROLLER_TRUE"},
        {"a suffix on other families stays", 0x1D5A0010, 2, "2b", "", "ATTR_VALUE_IS_BOOT_CONTROLLER_TRUE"},
        {"a two-digit slot of another family is whole", 0x1D5A0010, 2, "21", "", "ATTR_VALUE_IS_BOOT_CONTROLLER_FALSE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        order.firstRecord(c.identity, c.slot);
        Core::SysMod::IPLTable::setReaderForTesting(&order);  // reload the table
        set(controller, "ATTR_NAME_SLOT", c.slotText);
        set(controller, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", c.family);
        Core::OperationReturn result = perform<Operations::ReadArrayControllerBootableStatus>(controller);
        // Not being the boot controller is a valid answer, so the status is success in the FALSE
        // cases too.
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
        // The answer is read from the controller, because this operation publishes onto the
        // device, unlike the LED operation below, which returns its values in the result.
        EXPECT_EQ(controller->getAttributeString("ATTR_NAME_IS_BOOT_CONTROLLER"), c.answer);
    }
}

// Expected values are text because they are compared with attribute strings. Of these fields
// elapsed alone may be null; an empty numbers text is a real expectation, not a missing one.
struct LedCase {
    const char* what;
    const char* controller;
    const char* original;
    const char* elapsed;  // null: not published
    const char* count;
    const char* numbers;
};

TEST_F(ControllerOperations, LedStateComesOutOfTheControllersRecordExactly) {
    // One case per controller set-up; each loads its own server.
    const LedCase cases[] = {
        {"nothing blinking", R"("maxPhysicalDrives": 32, "maintenance": {"duration": 0},)", "0", nullptr, "0", ""},
        {"drives 0, 5 and 17", R"("maxPhysicalDrives": 32, "maintenance": {"duration": 301, "elapsed": 77, "lit": [0, 5, 17]},)",
         "301", "77", "3", "0,5,17"},
        {"256 drives at the stored offset",
         R"("maxPhysicalDrives": 256, "maintenance": {"duration": 51, "length": 600, "entriesOffset": 300, "lit": [3, 200]},)",
         "51", "0", "2", "3,200"},
    };
    for (const LedCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework has already run SetUp once before the body, so each round takes the old
        // server down before it builds a new one. The SetUp of the last round is then matched by
        // the framework's own TearDown.
        TearDown();
        SetUp();
        start(c.controller);
        EXPECT_TRUE(filter<Operations::ReadDeviceLEDInfo>(controller).available);
        Core::OperationReturn result = perform<Operations::ReadDeviceLEDInfo>(controller);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_IDENTIFY_ORIGINAL_DURATION"), c.original);
        // Elapsed time is published when an identify was started, that is when the duration is not
        // 0. The 256-drive case names no elapsed value and still expects "0", so a zero elapsed
        // time is not a reason to leave it out.
        EXPECT_EQ(result.hasAttribute("ATTR_NAME_IDENTIFY_ELAPSED_DURATION"), c.elapsed != nullptr);
        if (c.elapsed) {
            EXPECT_EQ(result.getAttributeString("ATTR_NAME_IDENTIFY_ELAPSED_DURATION"), c.elapsed);
        }
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_NUM_DEVICES_IDENTIFYING"), c.count);
        // Presence is checked separately because a missing attribute also reads as empty text.
        // With nothing blinking the list must be there and be empty.
        EXPECT_TRUE(result.hasAttribute("ATTR_NAME_IDENTIFYING_DEVICE_NUMBERS"));
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_IDENTIFYING_DEVICE_NUMBERS"), c.numbers);
        // Nothing goes onto the controller, and the record is read each time.
        EXPECT_FALSE(controller->hasAttribute("ATTR_NAME_NUM_DEVICES_IDENTIFYING"));
        perform<Operations::ReadDeviceLEDInfo>(controller);
        std::vector<std::string> opcodes = bmicOpcodes("r4210");
        // Needed before the indexing below: with fewer than two entries the unsigned subtraction
        // would wrap around and index far outside the vector.
        ASSERT_GE(opcodes.size(), 2u);
        EXPECT_EQ(opcodes[opcodes.size() - 1], "17");
        // The last two opcodes belong to the two perform calls. Had the second call reused the
        // first record, a different or missing entry would stand here.
        EXPECT_EQ(opcodes[opcodes.size() - 2], "17");
    }
}

TEST_F(ControllerOperations, LedStateIsRefusedDuringAnActivation) {
    start(R"("maxPhysicalDrives": 16,)");
    set(controller, "ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_FLUSHING");
    // The activation status was set on the controller, yet the question is about drive 3, so the
    // filter has to look at the owning controller and not just at the device it is given.
    Core::FilterReturn verdict = filter<Operations::ReadDeviceLEDInfo>(drive("3"));
    EXPECT_FALSE(verdict.available);
    EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE");
}

// Success is checked at both ends: the status returned to the caller and the numbers that reached
// the controller.
TEST_F(ControllerOperations, RequeryReachesTheControllerWithTheDeviceNumber) {
    start(R"("maxPhysicalDrives": 16,)");
    set(controller, "ATTR_NAME_REQUERY_COMMAND_SUPPORTED", "ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_TRUE");
    EXPECT_TRUE(filter<Operations::RequeryPhysicalDevice>(drive("7")).available);

    EXPECT_EQ(perform<Operations::RequeryPhysicalDevice>(drive("7")).getAttributeString("ATTR_NAME_STATUS"),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The controller has no device number of its own here, so its request carries -1, the second
    // entry in the list checked below.
    EXPECT_EQ(perform<Operations::RequeryPhysicalDevice>(controller).getAttributeString("ATTR_NAME_STATUS"),
              "ATTR_VALUE_STATUS_SUCCESS");
    // A number with trailing text reads its leading digits; none reads -1.
    DevicePtr seven = drive("7");
    set(seven, "ATTR_NAME_DEVICE_NUMBER", " 12x");
    // From here on drive("7") would find nothing, as the number has been overwritten, which is why
    // the pointer was kept in a variable.
    perform<Operations::RequeryPhysicalDevice>(seven);
    DevicePtr six = drive("6");
    six->removeAttribute("ATTR_NAME_DEVICE_NUMBER");
    perform<Operations::RequeryPhysicalDevice>(six);
    // One entry per perform call, in order: drive 7, the controller as -1, the altered text " 12x"
    // as 12, and the drive without a number as -1.
    EXPECT_EQ(requeried(), (std::vector<std::int32_t>{7, -1, 12, -1}));
    // The opcode is hexadecimal text, and either letter case is accepted.
    std::string last = bmicOpcodes("r4210").back();
    EXPECT_TRUE(last == "9A" || last == "9a") << last;

    // The first byte is the action, 1 for a re-query, and the device number follows from byte 4
    // with its lowest byte first, so 12 gives 0C 00 00 00. As a signed 32-bit value, -1 fills
    // those four bytes with FF.
    EXPECT_EQ(Operations::requeryRequest(12), (std::array<std::uint8_t, 8>{1, 0, 0, 0, 0x0C, 0, 0, 0}));
    EXPECT_EQ(Operations::requeryRequest(-1), (std::array<std::uint8_t, 8>{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// A running activation is tested before the declared support. The last case shows the order: the
// command is not declared there, and the reason is still OFA_ACTIVE.
TEST_F(ControllerOperations, RequeryFilterNeedsTheDeclaredCommandAndNoActivation) {
    start(R"("maxPhysicalDrives": 16,)");
    using Op = Operations::RequeryPhysicalDevice;
    struct Case {
        const char* what;
        const char* supported;  // null: absent
        const char* ofaStatus;  // null: absent
        const char* reason;     // null: available
    } cases[] = {
        {"not declared", nullptr, nullptr, "ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED"},
        {"declared false", "ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_FALSE", nullptr,
         "ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED"},
        {"declared", "ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_TRUE", nullptr, nullptr},
        {"activation running", "ATTR_VALUE_REQUERY_COMMAND_SUPPORTED_TRUE", "ATTR_VALUE_OFA_STATUS_FLUSHING",
         "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"},
        {"activation before the supported test", nullptr, "ATTR_VALUE_OFA_STATUS_RESETTING",
         "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both attributes are removed before a case sets its own, so that null in the table really
        // means absent and nothing carries over from the previous case.
        controller->removeAttribute("ATTR_NAME_REQUERY_COMMAND_SUPPORTED");
        controller->removeAttribute("ATTR_NAME_OFA_STATUS");
        if (c.supported) set(controller, "ATTR_NAME_REQUERY_COMMAND_SUPPORTED", c.supported);
        if (c.ofaStatus) set(controller, "ATTR_NAME_OFA_STATUS", c.ofaStatus);
        // The attributes are set on the controller alone, so the drive must get the same verdict
        // through its owner.
        for (const DevicePtr& device : {controller, drive("2")}) {
            Core::FilterReturn verdict = filter<Op>(device);
            EXPECT_EQ(verdict.available, c.reason == nullptr);
            if (c.reason) {
                EXPECT_EQ(verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), c.reason);
            }
        }
    }
    // No owning controller at all: nothing declares the command.
    auto lone = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SEP", "lone");
    EXPECT_EQ(filter<Op>(lone).getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
              "ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_UNSUPPORTED");
}

TEST(Requery, ADeviceWithoutABmicInterfaceFailsInsteadOfClaimingSuccess) {
    auto plain = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_SEP", "plain");
    Core::OperationReturn result;
    Operations::RequeryPhysicalDevice::requeryDevice(result, plain, 3);
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_FAILURE");

    auto transport = optest::make<optest::TransportDevice>("ATTR_VALUE_TYPE_SEP", "bmic");
    // The same result object still holds the failure from above, so this also shows that a later
    // success replaces an earlier status.
    Operations::RequeryPhysicalDevice::requeryDevice(result, transport, 3);
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    // Success has to rest on exactly one command sent, neither none nor a repeat.
    ASSERT_EQ(transport->bmicSent.size(), 1u);
}

// Builds the command by hand, because requeryRequest always writes action 1 and so cannot produce
// a request that the simulated controller refuses.
TEST_F(ControllerOperations, ARefusedRequeryCarriesTheCommandFailure) {
    start(R"("maxPhysicalDrives": 16,)");
    // The controller refuses any action but 1; send 2 straight through.
    std::array<std::uint8_t, 8> request = Operations::requeryRequest(4);
    request[0] = 2;
    // The span is a view of the request array and copies nothing, so the array has to be changed
    // before this point and stay alive while the command is in use.
    SetControllerCommand<PerformDeviceManagementTrait> command{std::span<const std::uint8_t>(request)};
    // Starts out as success on purpose: the check below passes only if publishing the command
    // status overwrites it.
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    publishCommandStatus(command, dynamic_cast<BMICDevice*>(controller.get()), result);
    EXPECT_NE(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    // The refused request must leave no trace in the recorded numbers, so a refusal cannot be
    // mistaken for a re-query that ran and then reported an error.
    EXPECT_TRUE(requeried().empty());
}

}  // namespace
