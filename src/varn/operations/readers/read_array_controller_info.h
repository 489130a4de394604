#pragma once
// "OPERATION_READ_ARRAY_CONTROLLER_INFO": what a RAID controller reports
// about itself, read into its attributes, in the top-down pass of every
// reenumeration and again in the bottom-up pass.
//
// The visit sends IDENTIFY CONTROLLER (11h) and, when the identify reply
// reports them, SENSE FEATURE PAGES (61h, block FFFF0000h), each into a
// scratch result; publishes the firmware versions; in the bottom-up pass it
// then only refreshes the configuration counts (RAID mode) and the reboot
// status. In the top-down pass it
//
//   - asks the controller to rescan its bus (while both bus-rescan flags
//     allow it; the outcome is ignored);
//   - starts the controller over at "ATTR_NAME_STATUS" =
//     "ATTR_VALUE_STATUS_OK" without "ATTR_NAME_CONTROLLER_STATE";
//   - sets the firmware family, the OEM id and the adapter type of the
//     controller name;
//   - publishes the states of the firmware check by name and of a dirty
//     cache that needs a firmware downgrade;
//   - for a controller of a known family: the expansion abilities (59h,
//     sent directly, its failure silent), the encryption lockout, the ZMR
//     state, PMS running, the controller mode, the logical-drive checks, the
//     identify-controller information, the feature pages, the family id,
//     and the chain of SENSE SUBSYSTEM INFORMATION (66h), the cache status
//     (C1h), the controller parameters (64h) and, in RAID mode, the surface
//     status (70h) and the MNP status (72h, not for the Oskel Ulvane family),
//     each sent into the operation's result only while it is a success;
//     then the management interfaces;
//   - the vendor and product ids (when the identify reply is longer than 208
//     bytes), the marketing name and the minor hardware revision;
//   - the state "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR"
//     when a command of the chain failed, or when IDENTIFY CONTROLLER failed
//     (its reply is then zeros and no version read from it may be trusted);
//   - the reboot status (both passes).
//
// The result is a success unless a command of the chain failed: it then
// carries that command's status attributes (publishCommandStatus). A
// controller state is published with Schema::ArrayController::
// PublishControllerState; the last one published in a visit stays. A visit
// run outside a reenumeration (no context) is a top-down visit.
#include <array>
#include <cstdint>
#include <string>

#include "varn/core/capability.h"
#include "varn/core/device_operation.h"
#include "varn/schema/array_controller.h"

namespace Operations {

// Host bus adapter models of the Porvath firmware family.
inline constexpr std::array<const char*, 20> PorvathPellorControllerNames = {
    "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P001",   "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P002",
    "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P003",   "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P004",
    "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P005",   "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P006",
    "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P007",   "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P008",
    "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P009",   "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P010",
    "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P011",   "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P012",
    "ATTR_VALUE_CONTROLLER_NAME_KAVEL_P013",   "ATTR_VALUE_CONTROLLER_NAME_PORVATH_K001",
    "ATTR_VALUE_CONTROLLER_NAME_PORVATH_K002", "ATTR_VALUE_CONTROLLER_NAME_PORVATH_K003",
    "ATTR_VALUE_CONTROLLER_NAME_PORVATH_K004", "ATTR_VALUE_CONTROLLER_NAME_PORVATH_K005",
    "ATTR_VALUE_CONTROLLER_NAME_PORVATH_K006", "ATTR_VALUE_CONTROLLER_NAME_PORVATH_K007",
};

// Host bus adapter models of the Gontra family, OEM and reference boards
// included.
inline constexpr std::array<const char*, 36> GontraPellorControllerNames = {
    "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K001", "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K002",
    "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K003", "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K004",
    "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K005", "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K006",
    "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K007", "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K008",
    "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K009", "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K010",
    "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K011", "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K012",
    "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K013", "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K014",
    "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K015", "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K016",
    "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K017", "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K018",
    "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K019", "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K020",
    "ATTR_VALUE_CONTROLLER_NAME_GONTRA_K021", "ATTR_VALUE_CONTROLLER_NAME_KAVEL_T001",
    "ATTR_VALUE_CONTROLLER_NAME_KAVEL_T002",  "ATTR_VALUE_CONTROLLER_NAME_KAVEL_T003",
    "ATTR_VALUE_CONTROLLER_NAME_KAVEL_T004",  "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G001",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G002",    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G004",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G006",    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G007",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G009",    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G011",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G012",    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G014",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G016",    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G017",
};

// Host bus adapter models of the Nuvrel family, OEM boards included.
inline constexpr std::array<const char*, 32> NuvrelPellorControllerNames = {
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G003",     "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G005",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G008",     "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G010",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G013",     "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G015",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G018",     "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G020",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G023",     "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G025",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G028",     "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G030",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G033",     "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G035",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G038",     "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G040",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G043",     "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G045",
    "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G048",     "ATTR_VALUE_CONTROLLER_NAME_ZIZ_G050",
    "ATTR_VALUE_CONTROLLER_NAME_ADAPTEC_G004", "ATTR_VALUE_CONTROLLER_NAME_ADAPTEC_G009",
    "ATTR_VALUE_CONTROLLER_NAME_ADAPTEC_G014", "ATTR_VALUE_CONTROLLER_NAME_ADAPTEC_G017",
    "ATTR_VALUE_CONTROLLER_NAME_ADAPTEC_G019", "ATTR_VALUE_CONTROLLER_NAME_ADAPTEC_G022",
    "ATTR_VALUE_CONTROLLER_NAME_ADAPTEC_G024", "ATTR_VALUE_CONTROLLER_NAME_ADAPTEC_G027",
    "ATTR_VALUE_CONTROLLER_NAME_ADAPTEC_G029", "ATTR_VALUE_CONTROLLER_NAME_ADAPTEC_G032",
    "ATTR_VALUE_CONTROLLER_NAME_ADAPTEC_G034", "ATTR_VALUE_CONTROLLER_NAME_ADAPTEC_G037",
};

// The host bus adapter model of the OEM1 family.
inline constexpr std::array<const char*, 1> Oem1PellorControllerNames = {
    "ATTR_VALUE_CONTROLLER_NAME_OEM1_N001",
};

// Controllers whose firmware "2.04" must be upgraded.
inline constexpr std::array<const char*, 3> Veshtal204ControllerNames = {
    "ATTR_VALUE_CONTROLLER_NAME_VESHTAL_K001",
    "ATTR_VALUE_CONTROLLER_NAME_VESHTAL_K002",
    "ATTR_VALUE_CONTROLLER_NAME_VESHTAL_K003",
};

// The controller that reports an encryption configuration lockout.
inline constexpr std::array<const char*, 1> EncryptionLockoutControllerNames = {
    "ATTR_VALUE_CONTROLLER_NAME_TEMBRAI_K001",
};

// "ATTR_NAME_ADAPTER_TYPE" of a controller: GENERIC_ARRAY_CONTROLLER for the
// unknown family, PELLOR for a name of its family's Pellor list (Porvath,
// Gontra, Nuvrel, OEM1), VOREL otherwise.
std::string adapterTypeValue(const std::string& firmwareFamily, const std::string& controllerName);

// The cache operations a controller supports (the rule of
// "ATTR_NAME_CACHE_OPERATIONS_SUPPORTED"): with feature pages in use, page
// 1/1 present with a length above 0 and bit 2 of its byte 4 set; without,
// when the second extended identify flags are valid, bit 7 of the field at
// 286 clear; otherwise byte 210 of the cache reply not 0.
bool cacheOperationsSupported(Schema::ReplyBytes identify, Schema::ReplyBytes featurePages, bool featurePagesInUse,
                              Schema::ReplyBytes cache);

class ReadArrayControllerInfo : public Schema::VisitorArrayController,
                                public Core::CapabilityPublisher,
                                public Core::DeviceOperation {
public:
    static constexpr const char* nameText = "OPERATION_READ_ARRAY_CONTROLLER_INFO";

    // Performed in the top-down pass and again, as a read, in the bottom-up pass.
    ReadArrayControllerInfo()
        : Core::DeviceOperation(FlagTopDown | FlagTopDownAlso | FlagAssociation | FlagBottomUp) {}

    Core::OperationReturn visit(Schema::ArrayController& controller) override;
    // The RAID level and stripe size capabilities.
    Common::shared_ptr<Core::Capability> pCapabilityImpl(Common::shared_ptr<Core::Device> device) override;
    std::string nameImpl() const override { return nameText; }
    std::int32_t typeImpl() const override { return KindRead; }
    // Always available, on every device.
    Common::shared_ptr<Core::Filter> pFilterImpl() override;
};

}  // namespace Operations
