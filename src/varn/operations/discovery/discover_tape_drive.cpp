/*
 * Publishes the tape drives an array controller reaches, either below the drive cage that holds
 * them or below the controller itself. Both visits lead to discover(), which identifies the
 * controller, builds a map of device numbers, and walks the tape addresses known for the
 * controller. A cage keeps the numbers inside its map, while the controller keeps those outside
 * the map of its boxes. A kept drive must answer an inquiry with a tape type before its attributes
 * are filled from the inquiry and identify replies and it is published.
 */
#include "varn/operations/discovery/discover_tape_drive.h"

#include <string>
#include <vector>

#include "varn/commands/controller_command.h"
#include "varn/commands/identify_physical_drive.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/schema/tape_drive.h"
#include "varn/sysmod/device_address.h"
#include "varn/transport/physical_device_map.h"

namespace Operations {

namespace {

constexpr std::uint8_t kTapeDriveKind = 1;
constexpr std::uint32_t kMaxBuses = 16;
// Each cage covers sixteen consecutive device numbers, which is two bytes of a drive map.
constexpr std::uint64_t kCageSpan = 16;

// IDENTIFY CONTROLLER.
constexpr std::size_t kBoxesPerPort = 53, kBusCount = 160;
// SENSE BUS PARAMETERS: the bus is occupied when any of these is not zero.
constexpr std::size_t kBusMarks[] = {36, 266, 267};

// Pass-through special inquiry.
constexpr std::size_t kPeripheralType = 14, kVendor = 22, kProduct = 30, kRevision = 46, kTemqSignature = 58;
constexpr std::size_t kDeviceType = 280, kSerial = 284;
constexpr std::size_t kSecondVendor = 554, kSecondProduct = 562, kSecondRevision = 578;
constexpr std::uint8_t kCdRom = 5;

// IDENTIFY PHYSICAL DRIVE.
constexpr std::size_t kShortPort = 112, kBox = 114, kBay = 115, kWwid = 142;
// The first two bytes are bit masks with bit i standing for path i; the third is a path index, not
// a mask.
constexpr std::size_t kGoodPaths = 1736, kFailedPaths = 1737, kActivePath = 1738;
// These are tables of eight entries: ports take 2 bytes each (1739 + 16 = 1755, where the boxes
// start), boxes 1 byte each and long names 8 bytes each.
constexpr std::size_t kPathPorts = 1739, kPathBoxes = 1755, kLongNames = 1951;
constexpr unsigned kPaths = 8;

// The field's bytes up to the first NUL, at most its width; empty when the
// field does not lie inside the reply.
std::string field(Schema::ReplyBytes reply, std::size_t offset, std::size_t width) {
    if (!Schema::replyHolds(reply, offset, width)) return std::string();
    return stringFromField(reply.data() + offset, width);
}

void publishText(Core::Device& device, const char* name, const std::string& value) {
    publishAttribute(&device, Core::Attribute(name, Core::AttributeValue(value)), false);
}

bool isTapeType(std::uint8_t deviceType) {
    // The top bit is masked off before comparing, so 0x81 counts as 0x01, the SCSI type for
    // sequential access. Write-once (0x04) and optical memory (0x07) devices are accepted as well.
    const std::uint8_t type = deviceType & 0x7F;
    return type == 0x01 || type == 0x04 || type == 0x07;
}

// The connector name of the drive's port: the long name of the active path
// where the controller has long names, else the short name. An active path
// number past the eight-entry table names no long name.
std::string portText(Schema::ReplyBytes identify, bool longNames) {
    std::string port;
    const std::uint8_t active = Schema::replyByte(identify, kActivePath);
    // Active path 2 reads the eight bytes at 1951 + 16 = 1967. A blank name trims to an empty text
    // and so falls through to the short name.
    if (longNames && active < kPaths) port = Common::trim(field(identify, kLongNames + 8 * std::size_t{active}, 8));
    if (port.empty() || port == "  ") port = field(identify, kShortPort, 2);
    return port == "??" ? std::string("ATTR_VALUE_PORT_UNKNOWN") : port;
}

// Lists a path when either mask has its bit, and the failed bit decides the status when both do.
// With good 0x01, failed 0x02 and active 0, entry 0 is OK and active, entry 1 is a path failure
// and inactive, and paths 2 to 7 are left out. The bay is read once because the reply holds a
// single bay for all paths.
Common::list<Core::AttributeValue> pathList(Schema::ReplyBytes identify) {
    const std::uint8_t good = Schema::replyByte(identify, kGoodPaths);
    const std::uint8_t failed = Schema::replyByte(identify, kFailedPaths);
    const std::uint8_t active = Schema::replyByte(identify, kActivePath);
    const std::string bay = Common::toString<std::uint8_t>(Schema::replyByte(identify, kBay));
    Common::list<Core::AttributeValue> paths;
    for (unsigned i = 0; i < kPaths; ++i) {
        if ((((good | failed) >> i) & 1u) == 0) continue;
        Core::AttributeMap entry;
        entry["ATTR_NAME_PORT"] = Core::AttributeValue(field(identify, kPathPorts + 2 * i, 2));
        entry["ATTR_NAME_BOX"] = Core::AttributeValue(Common::toString<std::uint8_t>(Schema::replyByte(identify, kPathBoxes + i)));
        entry["ATTR_NAME_BAY"] = Core::AttributeValue(bay);
        entry["ATTR_NAME_MULTI_DOMAIN_STATUS"] =
            Core::AttributeValue(((failed >> i) & 1u) != 0 ? "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE"
                                                            : "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK");
        entry["ATTR_NAME_IS_PATH_ACTIVE"] =
            Core::AttributeValue(i == active ? "ATTR_VALUE_IS_PATH_ACTIVE_TRUE" : "ATTR_VALUE_IS_PATH_ACTIVE_FALSE");
        paths.push_back(Core::AttributeValue(entry));
    }
    return paths;
}

void publishTapeDrive(Core::Device& tape, Schema::ArrayController& controller, Schema::ReplyBytes inquiry,
                      Schema::ReplyBytes identify) {
    publishText(tape, "ATTR_NAME_PORT", portText(identify, controller.isTrue("ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED")));
    // 0xFF in the box or bay byte stands for an unknown position and is published as a text of its
    // own instead of 255.
    const std::uint8_t box = Schema::replyByte(identify, kBox);
    const std::uint8_t bay = Schema::replyByte(identify, kBay);
    publishText(tape, "ATTR_NAME_BOX", box == 0xFF ? std::string("ATTR_VALUE_BOX_UNKNOWN") : Common::toString<std::uint8_t>(box));
    publishText(tape, "ATTR_NAME_BAY", bay == 0xFF ? std::string("ATTR_VALUE_BAY_UNKNOWN") : Common::toString<std::uint8_t>(bay));
    if (controller.hasAttributeValue("ATTR_NAME_MULTI_PATH_SUPPORTED", "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE")) {
        Common::list<Core::AttributeValue> paths = pathList(identify);
        if (!paths.empty())
            publishAttribute(&tape, Core::Attribute("ATTR_NAME_MULTI_DOMAIN_PATHS", Core::AttributeValue(paths)), false);
    }
    std::uint8_t wwid[8] = {};
    for (std::size_t i = 0; i < sizeof wwid; ++i) wwid[i] = Schema::replyByte(identify, kWwid + i);
    publishText(tape, "ATTR_NAME_WWID", Common::toHexString(wwid, sizeof wwid, ""));
    // field() stops at a NUL but does not trim, so blank padding stays in these inquiry texts.
    publishText(tape, "ATTR_NAME_PRODUCT_ID", field(inquiry, kProduct, 16));
    publishText(tape, "ATTR_NAME_VENDOR_ID", field(inquiry, kVendor, 8));
    publishText(tape, "ATTR_NAME_REVISION_LEVEL", field(inquiry, kRevision, 4));
    publishText(tape, "ATTR_NAME_TOLVEK_PRODUCT_ID", field(inquiry, kSecondProduct, 16));
    publishText(tape, "ATTR_NAME_TOLVEK_VENDOR_ID", field(inquiry, kSecondVendor, 8));
    publishText(tape, "ATTR_NAME_TOLVEK_REVISION_LEVEL", field(inquiry, kSecondRevision, 4));
    publishText(tape, "ATTR_NAME_SERIAL_NUMBER", field(inquiry, kSerial, 64));
    // Must be published before the status, which reads this attribute back from the device.
    publishText(tape, "ATTR_NAME_TEMQ_MODE", temqMode(inquiry));
    publishText(tape, "ATTR_NAME_STATUS",
                tape.hasAttributeValue("ATTR_NAME_TEMQ_MODE", "ATTR_VALUE_TEMQ_MODE_SUPPORTED_ENABLED")
                    ? "ATTR_VALUE_STATUS_OK_TEMQ_MODE"
                    : "ATTR_VALUE_STATUS_OK");
    // This summary does not depend on the controller's multi-path attribute, unlike the path list
    // above. One failed bit is enough for a path failure, even beside good paths; when both masks
    // are 0 nothing is published.
    const std::uint8_t good = Schema::replyByte(identify, kGoodPaths);
    const std::uint8_t failed = Schema::replyByte(identify, kFailedPaths);
    if ((good | failed) != 0)
        publishAttribute(&tape,
                         Core::Attribute("ATTR_NAME_MULTI_DOMAIN_STATUS",
                                         Core::AttributeValue(failed != 0 ? "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE"
                                                                          : "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK")),
                         true);
}

}  // namespace

// Marks the sixteen device numbers of one cage. Only the high four bits of the byte count the
// boxes per port: with 0x42, port index 1 and box index 2, the base is (1 * 4 + 2) * 16 = 96, so
// 96 to 111 are set.
void claimCageDeviceNumbers(Schema::DriveMap& map, std::uint8_t boxesPerPortByte, std::uint8_t portIndex,
                            std::uint8_t boxIndex) {
    // In 32 bits: a base past 255 must not wrap round onto another cage's
    // device numbers.
    const std::uint64_t base =
        (std::uint64_t{portIndex} * (boxesPerPortByte >> 4) + std::uint64_t{boxIndex}) * kCageSpan;
    // The map has one bit per device number, so its byte length times 8 is the first number it
    // cannot hold; a cage range reaching past that is cut off there.
    const std::uint64_t bound = 8 * map.byteLength();
    for (std::uint64_t n = base; n < base + kCageSpan && n < bound; ++n) map.set(n);
}

std::string temqMode(Schema::ReplyBytes inquiry) {
    // The vendor texts are compared at full width with their trailing blanks, so this relies on
    // field() leaving the padding in place.
    const std::string vendor = field(inquiry, kVendor, 8);
    if ((vendor != "TOLVEK  " && vendor != "ZJ      ") || field(inquiry, kTemqSignature, 3) != "DR-")
        return "ATTR_VALUE_TEMQ_MODE_NOT_SUPPORTED";
    // The low five bits hold the peripheral type: 0x85 gives 5, the SCSI type for CD-ROM devices,
    // and means enabled. This byte is separate from the device type byte that discover() tests for
    // a tape.
    return (Schema::replyByte(inquiry, kPeripheralType) & 0x1F) == kCdRom ? "ATTR_VALUE_TEMQ_MODE_SUPPORTED_ENABLED"
                                                                           : "ATTR_VALUE_TEMQ_MODE_SUPPORTED_DISABLED";
}

Common::shared_ptr<Core::Filter> DiscoverTapeDrive::pFilterImpl() {
    class DiscoverTapeDriveFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            // The firmware activation check is the only link in this chain; whether tape drives
            // exist is found out by the discovery itself.
            return runFilterChain(device, FilterOFAStatus(false));
        }
    };
    return Common::shared_ptr<Core::Filter>(new DiscoverTapeDriveFilter());
}

Core::OperationReturn DiscoverTapeDrive::visit(Schema::ArrayController& controller) {
    // The controller is parent, command target and owner at once; the null cage is what selects
    // the controller's side of the split in discover().
    return discover(controller, controller, controller, nullptr);
}

Core::OperationReturn DiscoverTapeDrive::visit(Schema::DriveCage& cage) {
    // Holding the owner here keeps the controller alive while discover() uses a reference to it.
    Common::shared_ptr<Core::Device> owner =
        cage.HasParent() ? findOwningArrayController(cage.GetParent()) : Common::shared_ptr<Core::Device>();
    auto* controller = dynamic_cast<Schema::ArrayController*>(owner.get());
    // A cage without a parent and a cage without an owning controller both end here, because the
    // cast of a null pointer is null. Nothing is published and the default result is returned.
    if (controller == nullptr) return Core::OperationReturn();
    return discover(cage, cage, *controller, &cage);
}

Core::OperationReturn DiscoverTapeDrive::discover(Core::Device& parent, BMICDevice& bmic,
                                                  Schema::ArrayController& controller, const Schema::DriveCage* cage) {
    Core::OperationReturn result;
    SenseControllerCommand<IdentifyControllerTrait> identify(0, 0, 0);
    // This is the one command whose failure ends the discovery and reaches the caller through
    // result; later failures only skip a bus or a drive.
    if (!publishCommandStatus(identify, &bmic, result)) return result;
    const Schema::ReplyBytes identifyReply(identify.data(), identify.dataLength());

    // The working map: for a cage the tape drives it holds, for the
    // controller those its cages hold.
    Schema::PhysicalDriveMap working(bmic);
    if (cage != nullptr) {
        const std::uint8_t boxesPerPort = Schema::replyByte(identifyReply, kBoxesPerPort);
        // With a zero byte there is no box count to compute numbers from, so the cage's own drive
        // map is used instead.
        if (boxesPerPort == 0)
            working = Schema::PhysicalDriveMap(cage->GetPhysicalDriveMap());
        else
            claimCageDeviceNumbers(working, boxesPerPort, cage->GetPortIndex(), cage->GetBoxIndex());
    } else {
        const std::uint8_t buses = Schema::replyByte(identifyReply, kBusCount);
        std::uint32_t counted = 0;
        // Stops as soon as the reported number of occupied buses was found. With 2 reported and
        // buses 0 and 3 occupied, buses 0 to 3 are read and the rest are not. A failed or
        // unoccupied bus is not counted, so the scan moves on to the next index, up to 15.
        for (std::uint32_t bus = 0; bus < kMaxBuses && counted < buses; ++bus) {
            SenseControllerCommand<SenseBusParametersTrait> busParameters(bus, 0, 0);
            if (!busParameters.execute(bmic)) continue;
            const Schema::ReplyBytes reply(busParameters.data(), busParameters.dataLength());
            bool occupied = false;
            for (std::size_t at : kBusMarks) occupied = occupied || Schema::replyByte(reply, at) != 0;
            if (!occupied) continue;
            // Each box adds its drives to the same map, so after the loop it covers all the boxes
            // counted.
            working.unite(Schema::BoxTapeDriveMap(bmic, reply));
            ++counted;
        }
    }

    Core::SysMod::PhysicalDeviceMap devices(controller);
    if (devices.count(kTapeDriveKind) == 0) return result;
    const std::vector<std::string> addresses(devices.begin(kTapeDriveKind), devices.end(kTapeDriveKind));
    const std::uint64_t bound = working.entryCount();
    for (const std::string& address : addresses) {
        Interface::SysMod::DeviceAddressFields fields;
        Interface::SysMod::SplitDeviceAddress(address, fields);
        const std::uint16_t number = Common::toUInt16(fields[Interface::SysMod::FieldDeviceNumber]);
        // The bound is tested first so that test() is not asked about a number beyond the map.
        // Such a number counts as outside: a cage skips it and the controller keeps it.
        const bool inMap = number < bound && working.test(number);
        // Keeps the drive when both sides agree: in the map for a cage, not in the map for the
        // controller. If number 40 is in the map, a cage goes on with it and the controller passes
        // over it.
        if (inMap != (cage != nullptr)) continue;

        SensePhysicalDriveCommand<PassThroughSpecialInquiryTrait, 0> inquiry(number);
        // A drive that does not answer is left out without touching result, and the remaining
        // addresses are still tried.
        if (!inquiry.execute(bmic)) continue;
        const Schema::ReplyBytes inquiryReply(inquiry.data(), inquiry.dataLength());
        if (!isTapeType(Schema::replyByte(inquiryReply, kDeviceType))) continue;

        Common::copy_ptr<std::uint8_t> identifyDrive;
        // The return value is not used, so the tape drive is published whatever this read brings;
        // field() gives an empty text for a part the reply does not hold.
        identifyPhysicalDrive(Core::OperationReturn(), controller.SharedThis(), &bmic, number, identifyDrive, 0);

        Common::shared_ptr<Core::Device> tape(new Schema::TapeDrive(address, number));
        publishTapeDrive(*tape, controller, inquiryReply, Schema::replyBytes(identifyDrive));
        // Published only after its attributes are set, so the drive enters the tree complete.
        publish(parent, tape);
    }
    return result;
}

}  // namespace Operations
