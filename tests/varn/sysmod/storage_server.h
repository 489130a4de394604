#pragma once
// A simulated server for the request tests of the storage I/O layer: one
// adapter of each kind with the devices the ATA, NVMe and logical I/O
// requests reach, the trace of the storage requests in a scratch file, the
// debug log captured and the busy retries on a fake clock.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "fake_clock.h"
#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/storage_stack.h"
#include "varn/common/debug_log.h"
#include "varn/sysmod/device_address.h"
#include "varn/sysmod/device_node.h"

namespace testsupport {

// - "ciss": a RAID controller with logical drives 0 and 3 (64 blocks), a
//   SATA drive at LUN 0000000000000041 (fixed-format sense, a sanitize in
//   progress at 1234h);
// - "pqi" (CSMI, PQI-style): a RAID controller with logical drive 1, a SATA
//   drive at SAS address 5000C50000000001 (descriptor-format sense, a
//   sanitize in progress);
// - "sis": a RAID controller at 0:6:0 with logical drive 3 (4096-byte blocks);
// - "port": a SATA drive at 0:0:0 (fixed sense, a sanitize in progress);
// - "nvme": an NVMe drive with two namespaces.
inline const char* kStorageServer = R"({"adapters": [
  {"name": "ciss", "kind": "cissController", "interfacePath": "\\\\?\\ciss", "instanceId": "PCI\\CISS\\1",
   "devices": [
     {"kind": "raidController", "name": "ciss-ctrl",
      "logicalDrives": [{"number": 0, "blocks": 64, "dataDrives": [0]}, {"number": 3, "blocks": 64, "dataDrives": [1]}]},
     {"kind": "sataDrive", "name": "ciss-sata", "lunAddress": "0000000000000041", "model": "VESKA VS480SA",
      "serial": "VSK0000042", "sanitize": "inProgress", "sanitizeProgress": "0x1234"}]},
  {"name": "pqi", "kind": "csmiHba", "interfacePath": "\\\\?\\pqi", "instanceId": "PCI\\PQI\\1",
   "devices": [
     {"kind": "raidController", "name": "pqi-ctrl", "logicalDrives": [{"number": 1, "blocks": 64, "dataDrives": [0]}]},
     {"kind": "sataDrive", "name": "pqi-sata", "sasAddress": "5000C50000000001", "model": "VESKA VS480SA",
      "senseFormat": "descriptor", "sanitize": "inProgress", "sanitizeProgress": "0x1234"}]},
  {"name": "sis", "kind": "sisController", "interfacePath": "\\\\?\\sis", "instanceId": "PCI\\SIS\\1",
   "devices": [{"kind": "raidController", "name": "sis-ctrl", "scsiAddress": "0:6:0",
                "logicalDrives": [{"number": 3, "blocks": 16, "blockSize": 4096, "dataDrives": [0]}]}]},
  {"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\port", "instanceId": "PCI\\PORT\\1",
   "devices": [{"kind": "sataDrive", "name": "port-sata", "scsiAddress": "0:0:0", "model": "VESKA VS480SA",
                "sanitize": "inProgress", "sanitizeProgress": "0x1234"}]},
  {"name": "nvme", "kind": "nvmeController", "interfacePath": "\\\\?\\nvme", "instanceId": "PCI\\NVME\\1",
   "service": "kvlnvme", "devices": [{"kind": "nvmeDrive", "name": "nvme-drive", "namespaces": 2,
                                        "namespaceBlocks": 2000000, "serialNumber": "VSKN0042"}]}]})";

class StorageServer : public ::testing::Test {
protected:
    void SetUp() override {
        Common::resetDebugLogForTesting();
        log = std::make_shared<CapturedLog>();
        Common::addDebugOutputStream(0x7FFFFFFF, log);
        Interface::SysMod::setIoRetryClock(&clock);
        trace = dir.file("trace.txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace);
        std::string error;
        machine = sim::Machine::fromJson(scenario(), error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
    }
    void TearDown() override {
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
        Interface::SysMod::setIoRetryClock(nullptr);
        Common::resetDebugLogForTesting();
    }

    // The server the test runs against.
    virtual std::string scenario() const { return kStorageServer; }

    static std::string path(const std::string& adapter) { return "\\\\?\\" + adapter; }
    // The address of a device behind an adapter.
    static std::string address(const std::string& adapter, const std::string& protocol,
                               const std::string& protocolAddress, const std::string& parentAddress = "",
                               const std::string& kind = "PHYSICAL_DRIVE", const std::string& diskBus = "") {
        using namespace Interface::SysMod;
        DeviceAddressFields fields;
        fields[FieldNodePath] = path(adapter);
        fields[FieldProtocol] = protocol;
        fields[FieldProtocolAddress] = protocolAddress;
        fields[FieldParentProtocolAddress] = parentAddress.empty() ? protocolAddress : parentAddress;
        fields[FieldDeviceKind] = kind;
        fields[FieldDiskBus] = diskBus;
        return JoinDeviceAddress(fields);
    }
    std::vector<std::string> traceLines() const {
        std::ifstream in(trace);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    bool traced(const std::string& text) const {
        for (const auto& line : traceLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    std::size_t ioControls() const {
        std::size_t n = 0;
        for (const auto& line : traceLines())
            if (line.compare(0, 5, "ioctl") == 0) ++n;
        return n;
    }
    sim::storage::AdapterModel& adapter(const std::string& name) { return *machine->storage().findAdapter(name); }

    ScratchDir dir;
    std::string trace;
    FakeClock clock;
    std::shared_ptr<CapturedLog> log;
    std::shared_ptr<sim::Machine> machine;
};

}  // namespace testsupport
