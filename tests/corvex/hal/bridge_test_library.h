#pragma once
// A small storage library for the bridge tests: device classes that stand
// in for the schema's controllers, host bus adapters, enclosures, SEPs and
// drives, and operations that stand in for the discovery, association and
// pass-through operations, registered with the real library core under the
// catalogue's class names. The start-up of hal::StorageApiVarn attaches them
// as it attaches the real ones, and the bridge's whole-tree reenumeration
// builds the tree the test describes.
//
// What a test device's commands reach is its Hardware: the simulated
// server at a device address (SimulatedHardware), or a script of the
// test's (ScriptedHardware).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvex/hal/command/ata_request.h"
#include "varn/commands/bmic_command.h"
#include "varn/commands/scsi_command.h"
#include "varn/commands/scsi_request.h"
#include "varn/transport/concrete_bmic_device.h"
#include "varn/transport/concrete_scsi_device.h"

namespace bridgetest {

// Type values of the device classes.
inline constexpr const char* kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
inline constexpr const char* kHba = "ATTR_VALUE_TYPE_HBA";
inline constexpr const char* kEnclosure = "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE";
inline constexpr const char* kSep = "ATTR_VALUE_TYPE_SEP";
inline constexpr const char* kDrive = "ATTR_VALUE_TYPE_PHYSICAL_DRIVE";
inline constexpr const char* kHbaDrive = "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE";

// What a device's transports send to.
class Hardware {
public:
    virtual ~Hardware() = default;
    // One transmission of a controller command; true when the controller
    // took it (the request's status fields tell the rest).
    virtual bool sendBmic(BmicCommand& command);
    // One transmission of a library SCSI command.
    virtual bool sendScsi(ScsiCommand& command);
    // A SCSI request of the request path.
    virtual bool sendScsiRequest(Interface::SysMod::Command::SCSIRequest& request);
    // A native ATA request.
    virtual bool sendAta(hal::AtaRequest& request);
};

// The simulated server behind the platform's storage I/O, at one device
// address (Interface::SysMod device address text): library commands through
// the library's concrete transports, requests through the storage I/O
// layer's entry points.
class SimulatedHardware : public Hardware {
public:
    explicit SimulatedHardware(std::string address);
    bool sendBmic(BmicCommand& command) override;
    bool sendScsi(ScsiCommand& command) override;
    bool sendScsiRequest(Interface::SysMod::Command::SCSIRequest& request) override;
    bool sendAta(hal::AtaRequest& request) override;

private:
    std::string address_;
    ConcreteSCSIDevice scsi_;
    ConcreteBMICDevice bmic_;
};

// The address of a device behind a simulated adapter: the adapter's node
// path, the protocol ("0" CISS, "3" CSMI, "5" operating-system
// pass-through), the protocol address, and for a disk of the operating
// system its bus ("ATA": the ATA pass-through).
std::string simulatedAddress(const std::string& path, const std::string& protocol, const std::string& protocolAddress,
                             const std::string& kind, const std::string& diskBus = "");

// Answers from the test's functions; every call is counted.
class ScriptedHardware : public Hardware {
public:
    std::function<bool(BmicCommand&)> bmic;
    std::function<bool(ScsiCommand&)> scsi;
    std::function<bool(Interface::SysMod::Command::SCSIRequest&)> request;
    std::function<bool(hal::AtaRequest&)> ata;
    int bmicCalls = 0;
    int scsiCalls = 0;
    int requestCalls = 0;
    int ataCalls = 0;

    bool sendBmic(BmicCommand& command) override;
    bool sendScsi(ScsiCommand& command) override;
    bool sendScsiRequest(Interface::SysMod::Command::SCSIRequest& request) override;
    bool sendAta(hal::AtaRequest& request) override;
};

// One device the test server has: its type value, unique id, attributes
// (the type and unique id are added by the library), hardware, the devices
// below it and the unique ids of the devices it is associated with.
struct DeviceSetup {
    std::string type{};
    std::string uniqueId{};
    std::map<std::string, std::string> attributes{};
    std::shared_ptr<Hardware> hardware{};
    std::vector<DeviceSetup> children{};
    std::vector<std::string> associates{};
    // Offers "OPERATION_SEND_ATA_COMMAND" (a drive that takes ATA requests).
    bool takesAta = false;
};

// The server the discovery operations report: the devices below the root.
std::vector<DeviceSetup>& server();

// One run of a stand-in operation: its name, the device's unique id and its
// arguments (name, text, tag).
struct OperationRun {
    std::string operation;
    std::string device;
    std::vector<std::string> arguments;
};
std::vector<OperationRun>& operationRuns();

// By unique id: how many of the next discovery runs on the device fail (-1:
// every one); a failing run publishes nothing and ends as a command that
// came back with sense key 4, ASC 44h.
std::map<std::string, int>& failingDiscoveries();

// Lists the stand-in device and operation classes with the library's class
// directory. Run after the directory was reset and before the library
// starts (the storage API's constructor).
void addStandInClasses();

// Empties the library's root of what a test left there.
void clearTree();

}  // namespace bridgetest
