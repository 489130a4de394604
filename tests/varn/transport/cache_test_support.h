#pragma once
// What the command cache tests share: device addresses of two controllers
// and the devices behind them, a storage layer below the cache that counts
// what reaches it and answers from a script, and a fixture that starts every
// test with the cache as the library loads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "varn/sysmod/device_address.h"
#include "varn/transport/command_cache.h"

namespace cachetest {

using Interface::SysMod::Command::SCSIRequest;

inline std::string address(const std::string& baseId, const std::string& kind, const std::string& protocolAddress,
                           const std::string& deviceNumber = "") {
    Interface::SysMod::DeviceAddressFields fields;
    fields[Interface::SysMod::FieldBaseId] = baseId;
    fields[Interface::SysMod::FieldNodePath] = "\\\\?\\pci#" + baseId;
    fields[Interface::SysMod::FieldProtocol] = "0";
    fields[Interface::SysMod::FieldProtocolAddress] = protocolAddress;
    fields[Interface::SysMod::FieldParentProtocolAddress] = "CISS:0000000000000000";
    fields[Interface::SysMod::FieldDeviceKind] = kind;
    fields[Interface::SysMod::FieldDeviceNumber] = deviceNumber;
    return Interface::SysMod::JoinDeviceAddress(fields);
}

const std::string controllerA = address("RAID-A", "ARRAY_CONTROLLER", "CISS:0000000000000000");
const std::string controllerB = address("RAID-B", "ARRAY_CONTROLLER", "CISS:0000000000000000");
// Two local logical drives of controller A, known by BMIC number only.
const std::string driveA1 = address("RAID-A", "LOCAL_LOGICAL_DRIVE", "BMIC:1", "1");
const std::string driveA2 = address("RAID-A", "LOCAL_LOGICAL_DRIVE", "BMIC:2", "2");
// Two devices of controller A on the SIS interface, known by bus, target and LUN.
const std::string sisDevice1 = address("RAID-A", "PHYSICAL_DRIVE", "SCSI:0:1:0");
const std::string sisDevice2 = address("RAID-A", "PHYSICAL_DRIVE", "SCSI:0:2:0");
// Two drives of controller A known by their CISS LUN address.
const std::string cissDrive1 = address("RAID-A", "PHYSICAL_DRIVE", "CISS:0000004000000001", "1");
const std::string cissDrive2 = address("RAID-A", "PHYSICAL_DRIVE", "CISS:0000004000000002", "2");
// An adapter the adapter discovery does not list as a RAID controller.
const std::string hba = address("HBA-1", "CSMI_HBA", "");

// The storage layer below the cache. Each delivered read fills its buffer
// with bytes that tell which send made them: byte i = send number * 16 + i.
struct Below {
    int bmicSends = 0;
    int scsiSends = 0;
    std::vector<std::string> addresses;
    bool deliver = true;
    std::uint8_t scsiStatus = 0;
    std::uint16_t commandStatus = 0;
    std::uint8_t senseKey = 0;
    // Sense length the layer leaves in the request (0: as given).
    std::uint32_t senseLengthAfter = 0;

    int sends() const { return bmicSends + scsiSends; }
};

inline Below below;

template <class Request>
bool answerBelow(int sendNumber, const std::string& address, Request& request) {
    below.addresses.push_back(address);
    if (!below.deliver) {
        request.lowLevelStatus = 1;  // invalid function
        return false;
    }
    request.lowLevelStatus = 0;
    for (std::uint32_t i = 0; i < request.dataLength && request.data != nullptr; ++i)
        request.data[i] = static_cast<std::uint8_t>(sendNumber * 16 + i);
    if (below.senseLengthAfter != 0) request.senseLength = below.senseLengthAfter;
    if (request.sense != nullptr) {
        for (std::uint32_t i = 0; i < request.senseLength; ++i) request.sense[i] = 0;
        if (below.senseKey != 0 && request.senseLength > 13) {
            request.sense[0] = 0x70;
            request.sense[2] = below.senseKey;
            request.sense[12] = 0x24;
        }
    }
    request.scsiStatus = below.scsiStatus;
    request.commandStatus = below.commandStatus;
    return true;
}

inline bool sendBMICBelow(const std::string& address, BMICRequest& request) {
    return answerBelow(++below.bmicSends, address, request);
}

inline bool sendSCSIBelow(const std::string& address, SCSIRequest& request) {
    return answerBelow(++below.scsiSends, address, request);
}

inline const CommandCache::Downstream downstream{sendBMICBelow, sendSCSIBelow};

// A BMIC read with its own buffers.
struct BmicRead {
    explicit BmicRead(std::uint8_t opcode, std::uint32_t length = 64, std::uint32_t block = 0,
                      std::uint16_t logicalDrive = 0) {
        request = {};
        data.assign(length, 0xEE);
        request.direction = DataIn;
        request.opcode = opcode;
        request.block = block;
        request.setLogicalDriveNumber(logicalDrive);
        request.data = data.data();
        request.dataLength = length;
        request.sense = sense;
        request.senseLength = sizeof sense;
    }
    BMICRequest request;
    std::vector<std::uint8_t> data;
    std::uint8_t sense[32] = {};
};

// A SCSI command with its own buffers; reads by default.
struct ScsiCommandBuffers {
    ScsiCommandBuffers(std::initializer_list<std::uint8_t> cdbBytes, std::uint32_t length,
                       std::uint32_t direction = DataIn)
        : cdb(cdbBytes) {
        data.assign(length, 0xEE);
        request.direction = direction;
        request.cdb = cdb.data();
        request.cdbLength = static_cast<std::uint8_t>(cdb.size());
        request.data = length != 0 ? data.data() : nullptr;
        request.dataLength = length;
        request.sense = sense;
        request.senseLength = sizeof sense;
    }
    std::vector<std::uint8_t> cdb;
    std::vector<std::uint8_t> data;
    std::uint8_t sense[32] = {};
    SCSIRequest request;
};

// The adapter discovery as the cache runs it: the given RAID controllers
// and one host bus adapter.
inline unsigned discoverAdapters(std::initializer_list<std::string> controllers, int* runs = nullptr) {
    CommandCache::AddressList raid, csmi, nvme, other;
    return CommandCache::discoverStorageAdapters(
        raid, csmi, nvme, other,
        [&](CommandCache::AddressList& r, CommandCache::AddressList& c, CommandCache::AddressList&,
            CommandCache::AddressList&) {
            if (runs != nullptr) ++*runs;
            for (const std::string& controller : controllers) r.push_back(controller);
            c.push_back(hba);
            return static_cast<unsigned>(controllers.size() + 1);
        });
}

// The timing lines of a captured log: the lines that end "seconds".
inline std::string timingLines(const std::string& text) {
    std::string lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;
        std::string line = text.substr(start, end - start + 1);
        if (line.find(" seconds\n") != std::string::npos) lines += line;
        start = end + 1;
    }
    return lines;
}

// Every test starts with the cache as the library loads it and the storage
// layer below it replaced; the cache is left off again.
class CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetCache();
        below = Below{};
        CommandCache::setDownstreamForTesting(&downstream);
    }
    void TearDown() override {
        resetCache();
        CommandCache::setDownstreamForTesting(nullptr);
    }
    static void resetCache() {
        CommandCache::setEnabled(true);  // a change drops entries and adapter lists
        CommandCache::setEnabled(false);
        CommandCache::setDeviceCacheEnabled(false);
    }
    // The cache on and both controllers cached.
    static void cacheControllers() {
        CommandCache::setEnabled(true);
        CommandCache::setDeviceCacheEnabled(true);
        discoverAdapters({controllerA, controllerB});
    }
};

}  // namespace cachetest
