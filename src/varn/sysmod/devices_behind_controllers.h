#pragma once
// The devices behind a controller, each named by a device address of its
// own that copies the controller's base identifier (field 3) and node path
// (field 4), so that commands to the device travel through the controller's
// node:
// - the physical devices an array controller lists in its CISS REPORT
//   PHYSICAL LUNS reply (drives, tape drives, expanders, SEPs, external
//   array controllers);
// - the devices behind a CSMI host bus adapter: its phy table, the SAS
//   expanders walked with SMP REPORT GENERAL and DISCOVER, and the INQUIRY
//   answer of every end device (an end device whose INQUIRY gives no device
//   type is not one of them, but is named under KeyUnreadEndDevice);
// - an array controller's logical devices from REPORT LOGICAL LUNS;
// - single addresses built from a number (a local logical drive addressed
//   by BMIC, a physical drive the controller does not list).
//
// Everything a device answers is bounded by the buffer it came in: a LUN
// report is read no further than the bytes received, whatever length its
// header announces; an SMP response no further than its byte count.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "varn/common/list.h"
#include "varn/common/failed_request.h"
#include "varn/common/map.h"
#include "varn/sysmod/device_address.h"

namespace Core::SysMod {

// One device found behind a CSMI host bus adapter.
struct CSMIPhysicalDeviceInfo {
    // SAS attached device type bits: 10h end device, 20h edge expander,
    // 30h fanout expander; an SES end device is 1Dh.
    std::uint8_t flags = 0;
    std::uint8_t phyIdentifier = 0;         // the adapter phy the device is reached through
    std::uint8_t sasAddress[8] = {};        // as the driver reports it
    std::uint8_t parentPhyIdentifier = 0;   // behind an expander: the adapter phy of the expander
    std::uint8_t parentSasAddress[8] = {};  // behind an expander: its SAS address; else zeros
};

}  // namespace Core::SysMod

// The physical devices behind a controller by kind key, the address texts
// of each kind in discovery order.
using PhysicalDeviceContainer = Common::map<unsigned short, Common::list<std::string>>;

// Kind keys of the container. A CISS device of a type not named here is
// filed under its raw type value with the kind "UNKNOWN".
enum PhysicalDeviceKey : unsigned short {
    KeyPhysicalDrive = 0,
    KeyTapeDrive = 1,
    KeyExpander = 5,
    KeySep = 6,
    KeyExternalArrayController = 7,
    // Not a device of the map: the end devices a CSMI topology shows whose
    // standard INQUIRY gave no device type (see BuildCSMIUnreadAddress).
    // Beyond every device type, and never counted among the devices found.
    KeyUnreadEndDevice = 0x100,
    // Not a device of the map either: holds the controller's own address
    // when its list of physical devices (REPORT PHYSICAL LUNS) could not be
    // read, so that no device found is not taken for no device there; for a
    // CSMI adapter, followed by what failed (its node's open or its phy
    // information request).
    KeyUnreadDeviceList = 0x101,
};

// Empties the container and fills it: from the CISS physical list when
// field 23 is exactly "ARRAY_CONTROLLER", else from the CSMI topology.
// Answers the number of devices added.
unsigned DiscoverUnmaskedPhysicalDevices(const std::string& address, PhysicalDeviceContainer& devices);
// Each adds to the container and answers the number added.
unsigned DiscoverCISSPhysicalDevices(const std::string& address, PhysicalDeviceContainer& devices);
unsigned DiscoverCSMIPhysicalDevices(const std::string& address, PhysicalDeviceContainer& devices);
// The request the last read of the controller's list at address failed on,
// while its list stands unread; none once it is read.
std::optional<Common::FailedRequest> UnreadDeviceListRequest(const std::string& address);
// Keeps failed as that request (none: the list was read).
void KeepUnreadDeviceListRequest(const std::string& address, const std::optional<Common::FailedRequest>& failed);

namespace Interface::SysMod::Discovery {

// A controller's local logical devices by logical device number.
using LogicalDeviceAddresses = Common::map<unsigned short, std::string>;

// Empties both containers and fills them from REPORT LOGICAL LUNS: devices
// of external arrays into the list, local ones into the map by number (a
// later entry of a number replaces an earlier one). Answers the number of
// entries the controller reported.
unsigned DiscoverLogicalDevices(const std::string& address, Common::list<std::string>& external,
                                LogicalDeviceAddresses& local);
// Adds the BMIC address of local logical drive `number` when the map does
// not hold the number yet (answers 1); otherwise changes nothing (0).
unsigned DiscoverLocalLogicalDrives(const std::string& address, std::uint16_t number,
                                    LogicalDeviceAddresses& drives);
// On an array controller (field 23 exactly "ARRAY_CONTROLLER") appends the
// number-only address of physical device `number` and answers true.
bool DiscoverMaskedPhysicalDevice(const std::string& address, std::uint16_t number,
                                  Common::list<std::string>& devices);

// ---- The steps of the discoveries, each on its own ----

// Sizes of the CISS reports: an 8-byte header whose first four bytes hold
// the list length (big-endian), then 24-byte entries.
inline constexpr std::size_t kCISSReportHeader = 8;
inline constexpr std::size_t kCISSReportEntry = 24;
// The longest list asked for: one entry for each 16-bit device number.
inline constexpr std::size_t kCISSReportMaxEntries = 65536;

// The whole entries of a report of `received` bytes: the announced list
// length, bounded by the bytes that came in.
std::size_t CISSReportEntryCount(const std::uint8_t* reply, std::size_t received);

// How the physical device map files one entry of the physical list.
struct CISSPhysicalDevice {
    std::string kind;         // field 23
    unsigned short key = 0;   // container key
    std::uint16_t number = 0; // field 19
};
// False for an entry the controller lists but does not own (LUN byte 3
// AND 3Fh not 0), which is skipped.
bool DecodeCISSPhysicalEntry(const std::uint8_t* entry, CISSPhysicalDevice& device);

// The addresses of one physical entry (already decoded) and of one logical
// entry; `external` tells which list the logical device belongs in.
std::string BuildCISSPhysicalAddress(const DeviceAddressFields& controller, const std::uint8_t* entry,
                                     const CISSPhysicalDevice& device);
std::string BuildCISSLogicalAddress(const DeviceAddressFields& controller, const std::uint8_t* entry,
                                    bool& external);

// The PCI subsystem identity (field 1) of the maker's external-array bridge
// controller, whose external logical devices report their identifier with
// the bytes of each 4-byte group reversed.
inline constexpr const char* kExternalArrayBridgeSubsystem = "1D5A0E10";

// The address of one CSMI record and its container key; false for a flag
// combination that is not reported.
bool BuildCSMIDeviceAddress(const DeviceAddressFields& adapter, const Core::SysMod::CSMIPhysicalDeviceInfo& info,
                            std::string& address, unsigned short& key);

// Why an end device of the CSMI topology could not be read, as field 9 of
// its unread address says: the INQUIRY request did not complete, was
// answered with a SCSI status other than GOOD ("SCSI_STATUS_" and the status
// as two upper-case hexadecimal digits), or came back GOOD without data.
inline constexpr const char* kUnreadRequestFailed = "REQUEST_FAILED";
// What ended a request that did not complete, after kUnreadRequestFailed:
// the system's error ("_ERROR_" and the code, decimal), its reply cut short
// of its record ("_CUT_" and the bytes that came, decimal), else the
// adapter's return code ("_STATUS_" and the code, decimal).
inline constexpr const char* kUnreadFailedError = "_ERROR_";
inline constexpr const char* kUnreadFailedCut = "_CUT_";
inline constexpr const char* kUnreadFailedStatus = "_STATUS_";
inline constexpr const char* kUnreadScsiStatus = "SCSI_STATUS_";
inline constexpr const char* kUnreadNoData = "NO_DATA";
// Followed by the request's time-out in seconds: no answer came within it.
inline constexpr const char* kUnreadNoAnswer = "NO_ANSWER_";
// The kind (field 23) of an unread address.
inline constexpr const char* kUnreadEndDeviceKind = "UNREAD_END_DEVICE";

// The address under KeyUnreadEndDevice of an end device the walk found but
// could not read: the protocol and parent protocol addresses as for a
// device it read (info's flags are not looked at), field 23
// kUnreadEndDeviceKind and field 9 the reason.
std::string BuildCSMIUnreadAddress(const DeviceAddressFields& adapter, const Core::SysMod::CSMIPhysicalDeviceInfo& info,
                                   const std::string& reason);

// The deepest chain of expanders the CSMI walk follows: a topology that
// keeps reporting new expanders below the last one ends there.
inline constexpr int kMaxExpanderDepth = 64;

}  // namespace Interface::SysMod::Discovery
