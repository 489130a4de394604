#pragma once
// The run record: what a run did, kept as one JSON document beside its
// engineering log (README, "The run record"). It is the run's values
// rendered (device_value.h): the options, the answer and its status, every
// count, and one entry per device the run considered with its identity, its
// revisions, its value and, for a value that is not a success, the request
// and the answer that decided it. Nothing here decides anything.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvex/devices/device_base.h"
#include "corvex/flash/device_value.h"

namespace Corvex {

// What a device is, as the record names it: its class ("controller", "hba"
// for a host bus adapter or NVMe adapter, "sep", "drive"), a drive's protocol
// ("sas", "sata", "nvme"), each of its serial number, SAS address and slot it
// has, the controller or adapter it stands behind, and its revision as the
// inventory read it (absent when not read).
struct DeviceIdentity {
    std::string deviceClass;
    std::string protocol;
    std::string serial;
    std::string sasAddress;
    std::string slot;
    std::string controller;
    std::optional<std::string> revisionBefore;
};

// Read from the device's attributes: taken at load, while the storage
// interface is free. An empty class for a node the record does not name (a
// port, an array).
DeviceIdentity identityOf(const hal::DeviceBase& device);
// A device the tree does not hold, by the name the inventory gives it
// ("Drive number 3 (Vorel R4210 in Slot 1)", "Enclosure processor, drive
// number 3 (...)", "SAS address 5000B5A000000031 on phy 0 (...)").
DeviceIdentity identityOfNamed(const std::string& name);

struct RunRecord {
    std::string packageVersion;
    std::vector<std::string> arguments;
    std::string started;  // "YYYY-MM-DD hh:mm:ss"
    bool interrupted = false;
    std::int32_t internalStatus = 0;
    std::int32_t status = 0;
    std::string sentence;
    // Each count of the summary (ComponentLogger's categories).
    std::int32_t activated = 0, rebootNeeded = 0, powerCycleNeeded = 0, mayHold = 0, failedAttempts = 0,
                 interruptedAttempts = 0, notFlashedByCorvex = 0, notFlashedByUser = 0, notRead = 0;
    struct Device {
        std::string name;
        DeviceIdentity identity;
        DeviceOutcome outcome;
        std::string line;
    };
    std::vector<Device> devices;
};

// The record as UTF-8 JSON, one object, ending with a line feed. Outside
// texts are shown as the logs show them (escapeControlCharacters), then
// escaped as JSON requires; a byte that is not UTF-8 is taken for the
// character of its value, as the message's UTF-16 takes it.
std::string renderRunRecord(const RunRecord& record);

}  // namespace Corvex
