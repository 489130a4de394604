#include "sim_trace.h"
#include "varn/sysmod/nvme_storage_query.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/storage_stack.h"

namespace {

using testsupport::simTraceLines;
using namespace Core::SysMod;

const std::string kDiskPath = "\\\\?\\nvmedisk";

// One NVMe adapter whose drive the system presents as a disk, and a SCSI
// disk beside it; drive and disk members come from the case.
std::string server(const std::string& drive, const std::string& disk) {
    return R"({"adapters": [
      {"name": "nvme", "kind": "nvmeController", "interfacePath": "\\\\?\\nvme", "instanceId": "PCI\\NVME\\1",
       "devices": [{"kind": "nvmeDrive", "name": "drive", "vendorId": "0x1D5A", "serialNumber": "VSKN0042",
                    "model": "VESKA VN1920", "namespaceBlocks": 3750748848, "temperature": 310,
                    "percentageUsed": 7, "powerOnHours": 4321)" + drive + R"(}],
       "disks": [{"name": "nvmedisk", "device": "drive", "instanceId": "NVME\\DISK\\1",
                  "interfacePath": "\\\\?\\nvmedisk", "product": "VESKA VN1920", "busType": "nvme",
                  "blocks": 3750748848)" + disk + R"(}]},
      {"name": "port", "kind": "scsiPort", "interfacePath": "\\\\?\\port", "instanceId": "PCI\\PORT\\1",
       "disks": [{"name": "scsidisk", "instanceId": "SCSI\\DISK\\1", "interfacePath": "\\\\?\\scsidisk",
                  "product": "ZT2000SAS", "busType": "sas", "blocks": 1000}]}]})";
}

std::uint64_t le(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

class NvmeStorageQuery : public ::testing::Test {
protected:
    void TearDown() override { platform::resetStorageIo(); }

    void load(const std::string& drive = "", const std::string& disk = "") {
        std::string error;
        machine = sim::Machine::fromJson(server(drive, disk), error);
        ASSERT_TRUE(machine) << error;
        platform::useSimulatedMachine(machine);
        machine->storage().setTraceFile(scratch.file("trace.txt"));
    }
    std::vector<std::string> trace() { return simTraceLines(scratch.file("trace.txt")); }

    testsupport::ScratchDir scratch;
    std::shared_ptr<sim::Machine> machine;
};

TEST_F(NvmeStorageQuery, AllocatorsMakeZeroedBuffersOfTheRecordSizes) {
    Common::copy_ptr<unsigned char> log = allocateNVMELogPageBuffer(), identify = allocateNVMEIdentifyBuffer();
    ASSERT_EQ(log.byteLength(), 512u);
    ASSERT_EQ(identify.byteLength(), 4096u);
    EXPECT_EQ(std::vector<unsigned char>(log.bytes(), log.bytes() + 512), std::vector<unsigned char>(512, 0));
    EXPECT_EQ(std::vector<unsigned char>(identify.bytes(), identify.bytes() + 4096),
              std::vector<unsigned char>(4096, 0));
}

// The three pages of a healthy drive, laid out as an NVMe drive returns them,
// lays them out, and the one admin command each query became.
TEST_F(NvmeStorageQuery, ReadsIdentifyDataAndTheHealthLogOfTheDrive) {
    load();
    Common::copy_ptr<unsigned char> controller = allocateNVMEIdentifyBuffer();
    ASSERT_TRUE(ReadNVMEIdentifyController(controller, kDiskPath));
    const unsigned char* c = controller.bytes();
    EXPECT_EQ(le(c, 2), 0x1D5Au);                                         // PCI vendor id
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + 4), 8), "VSKN0042");  // serial number
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + 24), 12), "VESKA VN1920");
    EXPECT_EQ(le(c + 516, 4), 1u);                                        // number of namespaces

    Common::copy_ptr<unsigned char> ns = allocateNVMEIdentifyBuffer();
    ASSERT_TRUE(ReadNVMEIdentifyNamespace(ns, kDiskPath));
    EXPECT_EQ(le(ns.bytes(), 8), 3750748848u);                            // namespace size

    Common::copy_ptr<unsigned char> health = allocateNVMELogPageBuffer();
    ASSERT_TRUE(ReadNVMEHealthLog(health, kDiskPath));
    const unsigned char* h = health.bytes();
    EXPECT_EQ(le(h + 1, 2), 310u);                                        // composite temperature
    EXPECT_EQ(h[5], 7u);                                                  // percentage used
    EXPECT_EQ(le(h + 128, 8), 4321u);                                     // power-on hours

    std::vector<std::string> nvmeLines;
    for (const std::string& line : trace()) {
        if (line.find("code=0x002D1400") != std::string::npos) {
            EXPECT_NE(line.find("in=4144 out=4144"), std::string::npos) << line;
        }
        if (line.find("nvme drive") != std::string::npos) nvmeLines.push_back(line);
    }
    ASSERT_EQ(nvmeLines.size(), 3u);
    EXPECT_NE(nvmeLines[0].find("opcode=0x06 queue=0 nsid=0"), std::string::npos) << nvmeLines[0];
    EXPECT_NE(nvmeLines[1].find("opcode=0x06 queue=0 nsid=1"), std::string::npos) << nvmeLines[1];
    EXPECT_NE(nvmeLines[2].find("opcode=0x02 queue=0 nsid=4294967295"), std::string::npos) << nvmeLines[2];
    EXPECT_NE(nvmeLines[2].find("data=512"), std::string::npos) << nvmeLines[2];
}

// Replies the readers must not take, each leaving the caller's buffer as it
// was; the other readers still answer where their own test passes.
struct Refusal {
    const char* name;
    std::string drive, disk;
    bool controller, ns, health;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class NvmeStorageQueryRefusals : public NvmeStorageQuery, public ::testing::WithParamInterface<Refusal> {};

TEST_P(NvmeStorageQueryRefusals, KeepTheCallersBuffer) {
    const Refusal& r = GetParam();
    load(r.drive, r.disk);
    auto filled = [](Common::copy_ptr<unsigned char> b) {
        std::memset(b.bytes(), 0xA5, b.byteLength());
        return b;
    };
    auto untouched = [](const Common::copy_ptr<unsigned char>& b) {
        for (std::size_t i = 0; i < b.byteLength(); ++i)
            if (b.bytes()[i] != 0xA5) return false;
        return true;
    };
    Common::copy_ptr<unsigned char> controller = filled(allocateNVMEIdentifyBuffer());
    Common::copy_ptr<unsigned char> ns = filled(allocateNVMEIdentifyBuffer());
    Common::copy_ptr<unsigned char> health = filled(allocateNVMELogPageBuffer());
    EXPECT_EQ(ReadNVMEIdentifyController(controller, kDiskPath), r.controller);
    EXPECT_EQ(ReadNVMEIdentifyNamespace(ns, kDiskPath), r.ns);
    EXPECT_EQ(ReadNVMEHealthLog(health, kDiskPath), r.health);
    EXPECT_EQ(untouched(controller), !r.controller);
    EXPECT_EQ(untouched(ns), !r.ns);
    EXPECT_EQ(untouched(health), !r.health);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NvmeStorageQueryRefusals,
    ::testing::Values(
        // Identify data with vendor id 0: the controller reply is empty data.
        Refusal{"VendorIdZero", R"(, "vendorId": 0)", "", false, true, true},
        // No namespaces: the controller reports none, namespace 1 fails.
        Refusal{"NoNamespaces", R"(, "namespaces": 0)", "", false, false, true},
        // Namespace 1 of size 0.
        Refusal{"EmptyNamespace", R"(, "namespaceBlocks": 0)", "", true, false, true},
        // A descriptor of another form: only the log page reader checks it.
        Refusal{"OtherDescriptorVersion", "", R"(, "protocolDescriptorVersion": 72)", true, true, false},
        // The query fails on the disk's node.
        Refusal{"QueryFails", "", R"(, "faults": [{"on": "ioctl", "controlCode": "0x2D1400", "error": 1117}])",
                false, false, false},
        // The query succeeds but its answer ends before the data asked for
        // does (the identify data's last 96 bytes do not come); the health
        // log's answer comes whole.
        Refusal{"AnswerCutShort", "",
                R"(, "faults": [{"on": "ioctl", "controlCode": "0x2D1400", "reply": "shortReply", "bytes": 4048}])",
                false, false, true}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(NvmeStorageQuery, ADiskThatIsNoNvmeDriveOrCannotBeOpenedAnswersFalse) {
    load();
    Common::copy_ptr<unsigned char> buffer = allocateNVMEIdentifyBuffer();
    // The SCSI disk does not know the protocol-specific property.
    EXPECT_FALSE(ReadNVMEIdentifyController(buffer, "\\\\?\\scsidisk"));
    // A path that does not open: no control is sent.
    std::size_t before = trace().size();
    EXPECT_FALSE(ReadNVMEHealthLog(buffer, "\\\\?\\missing"));
    std::vector<std::string> t = trace();
    ASSERT_EQ(t.size(), before + 1);
    EXPECT_EQ(t.back().rfind("open ", 0), 0u) << t.back();
    EXPECT_EQ(std::vector<unsigned char>(buffer.bytes(), buffer.bytes() + 4096), std::vector<unsigned char>(4096, 0));
}

// A caller's buffer shorter than the data takes only what fits.
TEST_F(NvmeStorageQuery, TheCopyStopsAtTheEndOfTheCallersBuffer) {
    load();
    Common::copy_ptr<unsigned char> small(16);
    ASSERT_TRUE(ReadNVMEIdentifyController(small, kDiskPath));
    EXPECT_EQ(le(small.bytes(), 2), 0x1D5Au);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(small.bytes() + 4), 8), "VSKN0042");
}

}  // namespace
