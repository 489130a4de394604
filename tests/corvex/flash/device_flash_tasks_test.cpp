// The host and disk tasks over in-memory devices and a storage API that
// records every command and answers as the test says: the controller sent
// twice, the driver gates, the boot-strap bytes, the SEP flash between the
// hot-plug pause and resume, the direct and Fenrik drive flashes with their
// status words, and the re-checks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <deque>
#include <functional>
#include <map>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corvex/flash/disk_flash_task.h"
#include "corvex/flash/flash_task_factory.h"
#include "corvex/flash/host_flash_task.h"
#include "corvex/runtime/component_logger.h"
#include "corvex/xml/component_xml_handler.h"
#include "corvex/runtime/text_helpers.h"
#include "platform/clock.h"
#include "flash_test_support.h"
#include "memory_devices.h"
#include "scratch_dir.h"

namespace {

using Corvex::ComponentLogger;
using Corvex::DiskFlashTask;
using Corvex::FlashTask;
using Corvex::HostFlashTask;
using hal::WriteBufferModeEntry;
using testsupport::MemoryCtrl;
using testsupport::MemorySep;

// Records the commands and answers from queues (an empty queue: true).
class RecordingApi : public testsupport::MemoryStorageApi {
public:
    bool answer(const std::string& call) {
        calls.push_back(call);
        std::deque<bool>& queue = answers[call.substr(0, call.find(' '))];
        if (queue.empty()) return true;
        const bool a = queue.front();
        queue.pop_front();
        return a;
    }
    bool FlashController(const std::string& id, const std::uint8_t*, std::uint64_t size) override {
        return answer("controller " + id + " " + std::to_string(size));
    }
    bool FlashSEP(const std::string& id, const std::uint8_t*, std::uint64_t size) override {
        return answer("sep " + id + " " + std::to_string(size));
    }
    bool PauseBackgroundActivityAndHotplugEvents(const std::string& id) override { return answer("pause " + id); }
    bool ResumeBackgroundActivityAndHotplugEvents(const std::string& id) override { return answer("resume " + id); }
    bool I2C_ReadBootStrap(const std::string& id, std::uint8_t* buffer, std::uint64_t size) override {
        if (size == 2048) std::memcpy(buffer, bootStrap, 2048);
        return answer("i2cread " + id);
    }
    bool I2C_WriteBootStrap(const std::string& /*id*/, const std::uint8_t* data, std::uint64_t size,
                            std::uint64_t offset) override {
        const bool a = answer("i2cwrite " + std::to_string(offset) + "=" + std::to_string(data[0]));
        if (a && size == 1 && offset < 2048) bootStrap[offset] = data[0];
        return a;
    }
    bool SCSI_WriteBuffer(const std::string& id, const std::uint8_t*, std::uint64_t, int mode, int specific,
                          bool immediate, Corvex::HeartbeatInterface&) override {
        return answer("wb " + id + " " + std::to_string(mode) + "/" + std::to_string(specific) +
                      (immediate ? " now" : " later"));
    }
    bool ATA_DownloadMicrocode(const std::string& id, const std::uint8_t*, std::uint64_t, int mode, bool immediate,
                               Corvex::HeartbeatInterface&) override {
        return answer("dm " + id + " " + std::to_string(mode) + (immediate ? " now" : " later"));
    }
    bool BMIC_WriteDeferredUpdate(const std::string& id, const std::uint8_t* image, std::uint64_t size,
                                  Corvex::HeartbeatInterface&) override {
        fenrik.assign(image, image + size);
        return answer("fenrik " + id);
    }
    bool BMIC_SetDeferredUpdateStatus(const std::string& id, std::uint32_t status) override {
        return answer("status " + id + " " + std::to_string(status));
    }
    bool BMIC_SenseDeferredUpdateStatus(const std::string& id, std::uint8_t* buffer, std::uint64_t& size) override {
        std::memcpy(buffer, senseReply.data(), std::min<std::size_t>(size, senseReply.size()));
        size = senseReply.size();
        return answer("sense " + id);
    }
    bool HoldsDeferredMicrocode(const std::string& /*id*/) override { return holdsMicrocode; }
    DownloadReach LastDownloadReach(const std::string& /*id*/) override { return reach; }
    bool SES_ReadDownloadStatus(const std::string& id, std::uint8_t& status) override {
        status = sesStatus;
        return answer("ses " + id);
    }
    bool NVMe_ReadFirmwareSlots(const std::string& id, FirmwareSlots& read) override {
        read = slots;
        return answer("slots " + id);
    }

    // A drive behind a host bus adapter answers its serial number itself,
    // in turn from this list (the last one stays); with none, the drive's
    // refresh reads it (a drive behind an array controller).
    bool ReadDriveSerialNumber(const std::string& /*id*/, std::string& serial, std::string& command) override {
        if (driveSerials.empty()) return false;
        ++serialReads;
        serial = driveSerials.front();
        if (driveSerials.size() > 1) driveSerials.pop_front();
        command = "SCSI Inquiry VPD page 0x80";
        return true;
    }
    std::vector<std::string> GetFailedAttributeReads(const std::string& id) override { return failedReads[id]; }

    std::vector<std::string> calls;
    std::map<std::string, std::deque<bool>> answers;
    std::deque<std::string> driveSerials;
    int serialReads = 0;
    std::map<std::string, std::vector<std::string>> failedReads;
    std::uint8_t bootStrap[2048] = {};
    std::vector<std::uint8_t> fenrik;
    std::vector<std::uint8_t> senseReply = std::vector<std::uint8_t>(156, 0);
    bool holdsMicrocode = false;
    DownloadReach reach;
    std::uint8_t sesStatus = 0;
    FirmwareSlots slots;
};

// A drive whose ways of taking firmware are the test's.
class TestDisk : public testsupport::MemoryDisk {
public:
    using MemoryDisk::MemoryDisk;
    bool getWriteBufferModes(std::vector<WriteBufferModeEntry>& out) const override {
        out = modes;
        return !out.empty();
    }
    bool canUseFenrikImage(std::int32_t) const override { return fenrik; }
    bool usesAtaCommands() const override { return ata; }
    VersionCheck awaitFirmwareVersion(const std::string& version, std::string* running = nullptr) const override {
        confirmAsked.push_back(version);
        if (running != nullptr) *running = confirms ? version : readBack;
        return confirms ? VersionCheck::Matches : unconfirmed;
    }
    VersionCheck checkFirmwareVersion(const std::string& /*version*/, std::string* running = nullptr) const override {
        if (running != nullptr) *running = readBack;
        return check;
    }
    std::vector<WriteBufferModeEntry> modes;
    bool fenrik = false;
    bool ata = false;
    bool confirms = true;
    // What the reads after a download found when they did not confirm it.
    VersionCheck unconfirmed = VersionCheck::Differs;
    // One read of the version, after a failed flash.
    VersionCheck check = VersionCheck::Unread;
    // The revision those reads gave when they did not confirm the image
    // (empty: none that came back whole).
    std::string readBack;
    mutable std::vector<std::string> confirmAsked;
};

std::string document(const std::string& version) {
    return "<tvk_package><filename>QV123456.exe</filename><name><name_xlate lang='en'>Storage firmware</name_xlate>"
           "</name><alt_name><alt_name_xlate lang='en'>Storage</alt_name_xlate></alt_name><version value='" +
           version +
           "'/><category key='123'/><sw_keys><sw_keys_and><sw_key name='Z408i'>"
           "<sw_key_expectedpath>firmware:sd:CTRL</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys>"
           "</tvk_package>";
}

WriteBufferModeEntry entry(std::uint8_t mode, std::uint8_t specific = 0) {
    WriteBufferModeEntry e;
    e.mode = mode;
    e.modeSpecific = specific;
    return e;
}

class DeviceTasksTest : public ::testing::Test {
protected:
    DeviceTasksTest() {
        // The package's version, unless a test gives its own.
        xml.parse(document("1.50"));
        ctrl.set("CtrlAttrSubSystemIdHex", "1D5A0A10");
        ctrl.set("CtrlCacheAttrStatus", "CtrlCacheAttrStatusValueOk", true);
        ctrl.set("CtrlAttrDriverName", "kvraid.sys");
        sep.setController(&ctrl);
        disk.setController(&ctrl);
        disk.set("PhysicalDriveAttrSerialNumber", "SER1");
        // The 500 ms between the two controller sends pass at once.
        platform::setTimeScale(1e9);
    }
    ~DeviceTasksTest() override { platform::setTimeScale(1); }

    FlashTask::Setup setup(const std::vector<hal::DeviceBase*>& devices) {
        FlashTask::Setup s;
        for (hal::DeviceBase* device : devices) s.devices.insert(device);
        s.firmwareFolder = dir.str();
        s.componentXml = &xml;
        s.logger = &logger;
        s.options = &options;
        s.access = &access;
        s.time = &time;
        return s;
    }
    // An image that carries the version it is flashed as: its name's, or
    // else the package's.
    void write(const std::vector<std::pair<char, std::string>>& fields, std::size_t size = 1024) {
        std::string revision = xml.getVersion();
        for (const auto& [key, value] : fields)
            if (key == 'v') revision = value;
        std::ofstream(dir.file(flashtest::firmwareName(fields)), std::ios::binary)
            << flashtest::markedImage(revision, size);
    }
    std::int32_t runHost(const std::vector<hal::DeviceBase*>& devices) {
        Corvex::DeviceFlashTaskFactory factory;
        std::unique_ptr<FlashTask> task = factory.createHostTask(setup(devices));
        task->run();
        message = task->getMessage();
        return task->getStatus();
    }
    std::int32_t runDisk(const std::vector<hal::DeviceBase*>& devices) {
        Corvex::DeviceFlashTaskFactory factory;
        std::unique_ptr<FlashTask> task = factory.createDiskTask(setup(devices));
        task->run();
        message = task->getMessage();
        return task->getStatus();
    }
    std::vector<std::string> callsOf(const std::string& kind) const {
        std::vector<std::string> found;
        for (const std::string& call : api.calls)
            if (call.compare(0, kind.size() + 1, kind + " ") == 0) found.push_back(call);
        return found;
    }
    // What a SAS drive's Fenrik image is built from, with the SPC revision.
    void describeSasDrive(const char* spcRevision) {
        disk.set("PhysicalDriveAttrModel", "ZJ      ZM0480ABCD");
        disk.set("PhysicalDriveAttrFirmware", "ZB03");
        disk.set("PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSAS", true);
        disk.set("PhysicalDriveAttrSPCRev", spcRevision);
        disk.set("PhysicalDriveAttrTFWDL", "0");
        disk.set("PhysicalDriveAttrActivateUcode", "0");
    }
    std::string setupLog() { return logger.getFunctionStream().getContents(); }
    std::string componentLog() { return logger.getFileStream().getContents(); }

    testsupport::ScratchDir dir;
    RecordingApi api;
    ComponentLogger logger;
    Corvex::ComponentXmlHandler xml;
    flashtest::MemoryAccess access;
    flashtest::FixedTime time;
    flashtest::Options options;
    MemoryCtrl ctrl{"ctrl-1", &api};
    MemorySep sep{"a-sep", &api, hal::DeviceBase::TypeSep};
    TestDisk disk{"disk-1", &api};
    std::string message;
};

// ---------------------------------------------------------------------------
// Host task

TEST_F(DeviceTasksTest, TheControllerComesFirstAndIsSentTwice) {
    xml.parse(document("1.50"));
    write({{'t', "ctrl"}});
    write({{'t', "sep"}});
    EXPECT_EQ(runHost({&sep, &ctrl}), 21);
    EXPECT_EQ(message, "Deferred flashes will be performed on next system reboot");
    EXPECT_EQ(callsOf("controller").size(), 2u);
    EXPECT_EQ(api.calls.front(), "controller ctrl-1 1024");
    EXPECT_EQ(std::vector<std::string>(api.calls.end() - 3, api.calls.end()),
              (std::vector<std::string>{"pause ctrl-1", "sep a-sep 1024", "resume ctrl-1"}));
    EXPECT_NE(setupLog().find("success\r\nVorel flash confirmed successfully\r\n"), std::string::npos);
    EXPECT_NE(setupLog().find("success\r\nSEP flash confirmed successfully\r\n"), std::string::npos);
    EXPECT_EQ(logger.getCount(ComponentLogger::RebootNeeded), 2);
}

TEST_F(DeviceTasksTest, TheSecondControllerAnswerDecides) {
    struct Case {
        std::deque<bool> answers;
        std::int32_t status;
        std::size_t sends;
    };
    const Case cases[] = {{{true, true}, 21, 2}, {{false}, 107, 1}, {{true, false}, 107, 2}};
    xml.parse(document("1.50"));
    ctrl.set("CtrlAttrSubSystemIdHex", HostFlashTask::tables().bootStrap.front());
    write({{'t', "ctrl"}});
    for (const Case& c : cases) {
        api.calls.clear();
        api.answers["controller"] = c.answers;
        EXPECT_EQ(runHost({&ctrl}), c.status);
        EXPECT_EQ(callsOf("controller").size(), c.sends);
        // The boot-strap step runs whatever the answer.
        EXPECT_EQ(callsOf("i2cread").size(), 1u);
    }
    // The first send was taken: the controller holds that image.
    EXPECT_EQ(message, "Flash failed\n\tDevice Device ctrl-1 of type 10 failed to flash\n"
                       "The device holds the new FW image: it runs after the next system reboot");
}

TEST_F(DeviceTasksTest, DriverGatesRefuseBeforeAnythingIsSent) {
    struct Case {
        const char* driver;
        const char* version;
        const char* subsystem;
        bool refused;
    };
    const Case cases[] = {
        {"ZjCISSS3.sys", "106.18.2.64.1", "1D5A0A01", true},   // list A, version found inside
        {"ZjCISSS3.sys", "6.18.2.32", "1D5A0A0D", true},        // list A, last entry
        {"zjcisss3.sys", "6.18.2.32", "1D5A0A01", false},       // name compared exactly
        {"ZjCISSS3.sys", "6.18.2.64", "1D5A0A0E", false},       // list B takes only 100.18.2.64
        {"ZjCISSS3.sys", "100.18.2.64", "1D5A0A1D", true},      // list B
        {"ZjCISSS3.sys", "100.18.2.64", "1d5a0a01", false},     // lists compared exactly
        {"ZjCISSS3.sys", "7.0.0.1", "1D5A0A01", false},         // another version
    };
    xml.parse(document("1.50"));
    write({{'t', "ctrl"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.version + " " + c.subsystem);
        api.calls.clear();
        ctrl.set("CtrlAttrDriverName", c.driver);
        ctrl.set("CtrlAttrDriverVersion", c.version);
        ctrl.set("CtrlAttrSubSystemIdHex", c.subsystem);
        EXPECT_EQ(runHost({&ctrl}), c.refused ? 107 : 21);
        EXPECT_EQ(callsOf("controller").empty(), c.refused);
    }
    EXPECT_NE(setupLog().find("This component cannot be installed with the Windows ZJCISSS3.sys driver version "
                              "100.18.2.64.  Please update"),
              std::string::npos);
}

TEST_F(DeviceTasksTest, AControllerOrSepImageOfAnotherVersionStopsBeforeTheSend) {
    struct Case {
        const char* type;
        hal::DeviceBase* device;
    };
    const Case cases[] = {{"ctrl", &ctrl}, {"sep", &sep}};
    xml.parse(document("1.50"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        api.calls.clear();
        write({{'t', c.type}, {'v', "1.40"}});
        EXPECT_EQ(runHost({c.device}), 150);
        EXPECT_EQ(message, "Internal error\n\tFirmware file version mismatch with configuration XML file\n"
                           "Expecting 1.50 but was 1.40: an image's name must carry the package's version exactly "
                           "as the component XML file writes it");
        EXPECT_TRUE(api.calls.empty()) << "nothing is sent, not even the hot-plug pause";
    }
}

TEST_F(DeviceTasksTest, BootStrapDownshiftFollowsWhatIsAttached) {
    // current byte, drives, SEPs, SSDs -> written (downshift, checksum)
    struct Case {
        std::uint8_t current;
        int drives;
        int seps;
        int ssds;
        bool write;
        std::uint8_t downshift;
    };
    const Case cases[] = {
        {1, 2, 0, 0, false, 0},  {1, 0, 0, 0, false, 0},  {2, 2, 1, 0, false, 0}, {2, 9, 0, 0, true, 0},
        {0, 8, 1, 0, true, 2},   {0, 2, 0, 1, false, 0},  {0, 0, 0, 0, false, 0}, {7, 3, 0, 0, true, 2},
        {7, 3, 2, 0, true, 0},
    };
    ctrl.set("CtrlAttrSubSystemIdHex", HostFlashTask::tables().bootStrap.front());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " " + std::to_string(c.drives) + " " + std::to_string(c.seps) +
                     " " + std::to_string(c.ssds));
        std::vector<std::unique_ptr<TestDisk>> drives;
        std::vector<std::unique_ptr<MemorySep>> seps;
        MemoryCtrl host("ctrl-b", &api);
        for (int i = 0; i < c.drives; ++i) {
            drives.push_back(std::make_unique<TestDisk>("d" + std::to_string(i), &api));
            drives.back()->set("AttrType", "PhysicalDriveAttrNameType", true);
            if (i < c.ssds)
                drives.back()->set("PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSSSAS", true);
            host.addChild(drives.back().get());
        }
        for (int i = 0; i < c.seps; ++i) {
            seps.push_back(std::make_unique<MemorySep>("s" + std::to_string(i), &api, hal::DeviceBase::TypeSep));
            seps.back()->set("AttrType", "SEPAttrNameType", true);
            host.addChild(seps.back().get());
        }
        HostFlashTask task(setup({}));
        std::uint8_t downshift = 0xAA;
        std::uint8_t checksum = 0xAA;
        downshift = checksum = 0;
        EXPECT_EQ(task.computeBootStrapValues(&host, c.current, downshift, checksum), c.write);
        if (c.write) {
            EXPECT_EQ(downshift, c.downshift);
            EXPECT_EQ(checksum, c.downshift == 2 ? 0xFE : 0x00);
        }
        host.detachTree();
    }
}

TEST_F(DeviceTasksTest, ABootStrapChecksumThatCannotBeWrittenPutsTheOldByteBack) {
    xml.parse(document("1.50"));
    write({{'t', "ctrl"}});
    ctrl.set("CtrlAttrSubSystemIdHex", HostFlashTask::tables().bootStrap.front());
    api.bootStrap[2045] = 9;  // neither 0, 1 nor 2: rewritten (no drive: not small, so 0 and 00h)
    api.bootStrap[2046] = 9;
    api.answers["i2cwrite"] = {true, false, true};
    EXPECT_EQ(runHost({&ctrl}), 21);
    EXPECT_EQ(callsOf("i2cwrite"), (std::vector<std::string>{"i2cwrite 2045=0", "i2cwrite 2046=0", "i2cwrite 2045=9"}));
    EXPECT_EQ(api.bootStrap[2045], 9);
    EXPECT_NE(componentLog().find("BootStrap values: DOWNSHIFT_BIT [7fd]:9 CHECKSUM_DOWNSHIFT_BIT [7fe]:9"),
              std::string::npos);

    // A controller outside the list, or with its cache not OK, is left alone.
    api.calls.clear();
    ctrl.set("CtrlCacheAttrStatus", "bad");
    EXPECT_EQ(runHost({&ctrl}), 21);
    EXPECT_TRUE(callsOf("i2cread").empty());
}

TEST_F(DeviceTasksTest, SepFlashRunsBetweenPauseAndResumeOnEveryWayOut) {
    struct Case {
        const char* name;
        bool image;
        std::deque<bool> pause, sep, resume;
        std::int32_t status;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"flashed", true, {}, {}, {}, 21, {"pause ctrl-1", "sep a-sep 1024", "resume ctrl-1"}},
        // After a failure that followed its download the SEP is asked what
        // it made of the image.
        {"refused by the SEP", true, {}, {false}, {}, 107,
         {"pause ctrl-1", "sep a-sep 1024", "resume ctrl-1", "ses a-sep"}},
        {"pause fails", true, {false}, {}, {}, 130, {"pause ctrl-1"}},
        {"resume fails", true, {}, {}, {false}, 130,
         {"pause ctrl-1", "sep a-sep 1024", "resume ctrl-1", "ses a-sep"}},
        {"no image", false, {}, {}, {}, 150, {"pause ctrl-1", "resume ctrl-1"}},
        {"no image, resume fails", false, {}, {}, {false}, 130, {"pause ctrl-1", "resume ctrl-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir folder;
        if (c.image)
            std::ofstream(folder.file(flashtest::firmwareName({{'t', "sep"}})), std::ios::binary)
                << flashtest::markedImage("1.50", 64, 'S');
        api.calls.clear();
        api.answers = {{"pause", c.pause}, {"sep", c.sep}, {"resume", c.resume}};
        FlashTask::Setup s = setup({&sep});
        s.firmwareFolder = folder.str();
        HostFlashTask task(std::move(s));
        task.run();
        EXPECT_EQ(task.getStatus(), c.status);
        std::vector<std::string> expected = c.calls;
        for (std::string& call : expected)
            if (call == "sep a-sep 1024") call = "sep a-sep 64";
        EXPECT_EQ(api.calls, expected);
    }

    // Behind a host bus adapter nothing is paused.
    MemoryCtrl hba("hba-1", &api, hal::DeviceBase::TypeHba);
    sep.setController(&hba);
    write({{'t', "sep"}});
    api.calls.clear();
    EXPECT_EQ(runHost({&sep}), 21);
    EXPECT_EQ(api.calls, (std::vector<std::string>{"sep a-sep 1024"}));
}

// The host re-check reads the controller again while it cannot be read:
// read on a later try, the controller and its SEP are flashed; never read,
// nothing is sent to either and both fail as a failed command.
TEST_F(DeviceTasksTest, AControllerThatCannotBeReadAgainTakesNothingNorDoesItsSep) {
    struct Case {
        const char* name;
        std::size_t failedReadings;
        std::int32_t status;
        std::size_t controllerSends, sepSends;
    };
    const Case cases[] = {{"read on the third try", 2, 21, 2, 1}, {"never read", 9, 130, 0, 0}};
    xml.parse(document("1.50"));
    write({{'t', "ctrl"}});
    write({{'t', "sep"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        access = flashtest::MemoryAccess();
        api.calls.clear();
        // The controller's failed reading loses its SEP; a good one brings it back.
        access.unread["ctrl-1"] = std::deque<std::string>(c.failedReadings, "IDENTIFY CONTROLLER failed");
        access.onReenumerate = [&](hal::DeviceBase& d) {
            if (d.getUniqueId() != "ctrl-1") return;
            if (access.unread["ctrl-1"].empty())
                access.absent.erase("a-sep");
            else
                access.absent.insert("a-sep");
        };
        EXPECT_EQ(runHost({&sep, &ctrl}), c.status);
        EXPECT_EQ(callsOf("controller").size(), c.controllerSends);
        EXPECT_EQ(callsOf("sep").size(), c.sepSends);
    }
    EXPECT_EQ(message, "The controller could not be read again\n\tIDENTIFY CONTROLLER failed");
    EXPECT_EQ(access.logs["a-sep"],
              "Not flashed: its controller could not be read again\n\tDevice ctrl-1: IDENTIFY CONTROLLER failed\n");
    EXPECT_EQ(logger.getCount(ComponentLogger::FailedAttempts), 2);
}

TEST_F(DeviceTasksTest, BladeControllerSepsAreCheckedByProduct) {
    write({{'t', "sep"}});
    ctrl.set("CtrlAttrPciDeviceID", "PCI 9005028F 0001");
    sep.set("EnclosureAttrProduct", "Other Encl");
    EXPECT_EQ(runHost({&sep}), 107);
    EXPECT_TRUE(callsOf("sep").empty());
    EXPECT_NE(setupLog().find("Expander device id: Other Encl\r\nThis component cannot be installed for the target "
                              "device specified.\r\nfailure\r\n"),
              std::string::npos);

    api.calls.clear();
    sep.set("EnclosureAttrProduct", HostFlashTask::tables().bladeEnclosureProducts.back());
    EXPECT_EQ(runHost({&sep}), 21);
    EXPECT_EQ(callsOf("sep").size(), 1u);
}

TEST_F(DeviceTasksTest, TheBladeEnclosureSepTakesItsOwnFile) {
    const auto& [key, row] = *HostFlashTask::tables().enclosureImages.begin();
    ctrl.set("CtrlAttrSubSystemIdHex", key);
    sep.set("SEPAttrProduct", Corvex::toUpper(row.first));
    write({{'t', "sep"}}, 10);
    std::ofstream(dir.file(row.second), std::ios::binary) << flashtest::markedImage(xml.getVersion(), 77, 'B');
    EXPECT_EQ(runHost({&sep}), 21);
    EXPECT_EQ(callsOf("sep"), (std::vector<std::string>{"sep a-sep 77"}));
}

// ---------------------------------------------------------------------------
// Disk task

TEST_F(DeviceTasksTest, DirectAtaDownloadTranslatesModesAndTriesEachThreeTimes) {
    xml.parse(document("ZB04"));
    write({{'t', "disk"}});
    disk.traits = hal::FlashDevice::Disk::KindSata;
    disk.ata = true;
    disk.setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
    disk.modes = {entry(5), entry(0x0E), entry(7)};
    api.answers["dm"] = std::deque<bool>(9, false);
    EXPECT_EQ(runDisk({&disk}), 107);
    EXPECT_EQ(callsOf("dm"), (std::vector<std::string>{"dm disk-1 7 later", "dm disk-1 7 later", "dm disk-1 7 later",
                                                       "dm disk-1 14 later", "dm disk-1 14 later", "dm disk-1 14 later",
                                                       "dm disk-1 3 later", "dm disk-1 3 later", "dm disk-1 3 later"}));
    EXPECT_EQ(callsOf("status"), (std::vector<std::string>{"status disk-1 8"}));
    EXPECT_NE(setupLog().find("Start direct deferred mode 0x07 flash : failure\r\nStart direct deferred mode 0x0E "
                              "flash : failure\r\nStart direct deferred mode 0x03 flash : failure\r\n"
                              "Quiesce disk before retrying flash, or perform flash offline\r\n"),
              std::string::npos);
    EXPECT_EQ(message, "Direct flash failed\n\tDevice Device disk-1 of type 4 failed to flash");

    // The third try of the second mode takes it: deferred SATA 0Eh waits for
    // a power cycle.
    api.calls.clear();
    api.answers["dm"] = {false, false, false, false, false, true};
    EXPECT_EQ(runDisk({&disk}), 21);
    EXPECT_EQ(callsOf("dm").size(), 6u);
    EXPECT_EQ(logger.getCount(ComponentLogger::PowerCycleNeeded), 1);
}

TEST_F(DeviceTasksTest, DirectImmediateWriteBufferIsConfirmedByTheVersion) {
    xml.parse(document("ZB04"));
    write({{'t', "disk"}});
    disk.setFlashMode(hal::FlashDeviceBase::FlashModeImmediate);
    disk.modes = {entry(7), entry(5, 2)};
    ctrl.set("CtrlAttrControllerMode", "CtrlAttrControllerModeValueXv", true);

    EXPECT_EQ(runDisk({&disk}), 20);
    EXPECT_EQ(api.calls, (std::vector<std::string>{"status disk-1 8", "wb disk-1 7/0 now", "status disk-1 1048576"}));
    EXPECT_EQ(disk.confirmAsked, (std::vector<std::string>{"ZB04"}));

    // Not confirmed: the next mode; a SAS drive of SPC revision 6 that does
    // not activate by itself may take it at the reboot (101).
    api.calls.clear();
    disk.confirms = false;
    EXPECT_EQ(runDisk({&disk}), 107);
    EXPECT_EQ(callsOf("wb"), (std::vector<std::string>{"wb disk-1 7/0 now", "wb disk-1 5/2 now"}));
    disk.set("PhysicalDriveAttrSPCRev", "6");
    disk.set("PhysicalDriveAttrActivateUcode", "0");
    api.calls.clear();
    EXPECT_EQ(runDisk({&disk}), 101);
    EXPECT_EQ(callsOf("wb").size(), 1u);

    using VersionCheck = hal::FlashDevice::Disk::VersionCheck;
    // A version that could not be read confirms nothing and refuses
    // nothing: no other mode, no activation at the reboot; the drive is read
    // once more. Its download, which runs the image as it completes, was
    // answered: it runs the image, whether that read finds it or cannot read
    // it. Either way its flash failed: Install's message names it with what
    // it holds.
    struct Case {
        VersionCheck readAgain;
        std::int32_t counter;
        const char* line;  // of Install's message
    };
    const Case cases[] = {
        {VersionCheck::Unread, ComponentLogger::Activated, "Device disk-1 failed to flash and runs the new FW image: "},
        {VersionCheck::Matches, ComponentLogger::Activated, "Device disk-1 failed to flash and runs the new FW image: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.readAgain));
        api.calls.clear();
        logger.clearCounts();
        const std::size_t lines = logger.getAnswerLines().size();
        disk.unconfirmed = VersionCheck::Unread;
        disk.check = c.readAgain;
        api.reach = {true, true};
        EXPECT_EQ(runDisk({&disk}), 130);
        EXPECT_EQ(callsOf("wb"), (std::vector<std::string>{"wb disk-1 7/0 now"}));
        EXPECT_NE(message.find("failed SCSI Inquiry: its firmware version could not be read after the download"),
                  std::string::npos)
            << message;
        for (std::int32_t counter : {ComponentLogger::RebootNeeded, ComponentLogger::Activated,
                                     ComponentLogger::UnconfirmedImages})
            EXPECT_EQ(logger.getCount(counter), counter == c.counter ? 1 : 0) << counter;
        ASSERT_EQ(logger.getAnswerLines().size(), lines + 1);
        EXPECT_EQ(logger.getAnswerLines().back().rfind(c.line, 0), 0u) << logger.getAnswerLines().back();
    }
}

// A drive that reads back, after its download, a revision that is neither
// its former one nor the package's runs an image that was not the one it
// was named for: its flash fails on its road's failure, no other mode is
// tried, the drive is counted neither activated nor waiting, and its lines
// say what it runs. A revision that did not come back whole, or a former
// one that is not known, tells nothing of the kind.
TEST_F(DeviceTasksTest, ADriveThatReadsBackAnotherRevisionRunsItAndFails) {
    using VersionCheck = hal::FlashDevice::Disk::VersionCheck;
    const std::string runs = "\nThe device runs firmware 4.00, neither its former firmware ZB03 nor the package's ZB04";
    const std::string direct = "Direct flash failed\n\tDevice Device disk-1 of type 4 failed to flash";
    const std::string fenrik = "Fenrik flash failed\n\tDevice Device disk-1 of type 4 failed to flash";
    const std::string line = "Device disk-1 failed to flash and runs firmware 4.00, neither its former firmware ZB03 "
                             "nor the package's ZB04: ";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
        std::size_t downloads;  // WRITE BUFFER series, or queued images
        std::string answerLine;
    };
    auto immediate = [this](bool throughController) {
        disk.fenrik = throughController;
        describeSasDrive("5");
        disk.setFlashMode(hal::FlashDeviceBase::FlashModeImmediate);
        disk.modes = {entry(7), entry(5)};
        disk.confirms = false;
    };
    const Case cases[] = {
        {"direct, immediate: the confirmation reads it", [&] { immediate(false), disk.readBack = "4.00"; },
         direct + runs, 1, line + "Direct flash failed; Device Device disk-1 of type 4 failed to flash"},
        {"direct, deferred: a mode that activates at once reads it",
         [&] {
             disk.fenrik = false;
             disk.setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
             disk.modes = {entry(7), entry(0x0E)};
             disk.check = VersionCheck::Differs;
             disk.readBack = "4.00";
         },
         direct + runs, 1, line + "Direct flash failed; Device Device disk-1 of type 4 failed to flash"},
        {"through the controller, immediate", [&] { immediate(true), disk.readBack = "4.00"; }, fenrik + runs, 1,
         line + "Fenrik flash failed; Device Device disk-1 of type 4 failed to flash"},
        // Read back on their old revision: each mode is tried, and the drive
        // is not flashed.
        {"its former revision", [&] { immediate(false), disk.readBack = "ZB03"; }, direct, 2,
         "Device disk-1 was not flashed: Direct flash failed; Device Device disk-1 of type 4 failed to flash"},
        {"a revision that did not come back whole", [&] { immediate(false), disk.readBack = ""; }, direct, 2,
         "Device disk-1 was not flashed: Direct flash failed; Device Device disk-1 of type 4 failed to flash"},
        {"a former revision not known",
         [&] { immediate(false), disk.readBack = "4.00", disk.firmware.clear(); }, direct, 2,
         "Device disk-1 was not flashed: Direct flash failed; Device Device disk-1 of type 4 failed to flash"},
    };
    xml.parse(document("ZB04"));
    write({{'t', "disk"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api.calls.clear();
        api.answers.clear();
        api.reach = {true, true};
        logger.clearCounts();
        disk.check = VersionCheck::Differs;
        disk.firmware = "ZB03";
        c.arrange();
        const std::size_t lines = logger.getAnswerLines().size();
        EXPECT_EQ(runDisk({&disk}), 107);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(callsOf(disk.fenrik ? "fenrik" : "wb").size(), c.downloads);
        EXPECT_EQ(logger.getCount(ComponentLogger::FailedAttempts), 1);
        for (std::int32_t counter : {ComponentLogger::RebootNeeded, ComponentLogger::PowerCycleNeeded,
                                     ComponentLogger::Activated, ComponentLogger::UnconfirmedImages})
            EXPECT_EQ(logger.getCount(counter), 0) << counter;
        ASSERT_EQ(logger.getAnswerLines().size(), lines + 1);
        EXPECT_EQ(logger.getAnswerLines().back(), c.answerLine);
    }
}

TEST_F(DeviceTasksTest, FenrikDeferredUpdateIsWrittenAndMarkedPending) {
    xml.parse(document("ZB04"));
    write({{'t', "disk"}}, 4096);
    disk.set("PhysicalDriveAttrModel", "ZJ      ZM0480ABCD");
    disk.set("PhysicalDriveAttrFirmware", "ZB03");
    disk.set("PhysicalDriveAttrInterface", "PhysicalDriveAttrInterfaceValueSAS", true);
    disk.set("PhysicalDriveAttrSPCRev", "6");
    disk.set("PhysicalDriveAttrTFWDL", "0");
    disk.set("PhysicalDriveAttrActivateUcode", "0");
    disk.fenrik = true;
    disk.setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
    disk.modes = {entry(7), entry(5)};
    ctrl.set("CtrlAttr4KiBFenrik", "0");
    // The controller reports the image with the expected version.
    std::memcpy(api.senseReply.data() + 88, "ZB04", 4);

    EXPECT_EQ(runDisk({&disk}), 21);
    EXPECT_EQ(api.calls, (std::vector<std::string>{"fenrik disk-1", "status disk-1 2", "sense disk-1"}));
    ASSERT_GE(api.fenrik.size(), 204u);
    EXPECT_EQ(std::memcmp(api.fenrik.data(), "rBlC", 4), 0);
    EXPECT_NE(setupLog().find("Build deferred mode 0x07 DDFF buffer: "), std::string::npos);
    EXPECT_NE(setupLog().find("success\r\nWrite DDFF buffer to disk : success\r\nSet DDFF buffer state to PENDING : "
                              "success\r\nDeferred DDFF flash queued successfully\r\n"),
              std::string::npos);

    // The pending mark refused for every mode: status 8, the dump of the
    // last image in the component log, 107.
    api.calls.clear();
    api.answers["status"] = {false, false};
    EXPECT_EQ(runDisk({&disk}), 107);
    // The controller's record of the drive is read again: a pending mark
    // whose answer was lost may have been taken.
    EXPECT_EQ(api.calls, (std::vector<std::string>{"fenrik disk-1", "status disk-1 2", "fenrik disk-1",
                                                   "status disk-1 2", "status disk-1 8", "sense disk-1"}));
    EXPECT_NE(componentLog().find("Fenrik"), std::string::npos);
    EXPECT_EQ(message, "Fenrik flash failed\n\tDevice Device disk-1 of type 4 failed to flash");

    // A write the controller refuses ends at once with 130; a status that
    // cannot be read after the pending mark too.
    api.calls.clear();
    api.answers["fenrik"] = {false};
    EXPECT_EQ(runDisk({&disk}), 130);
    EXPECT_EQ(api.calls, (std::vector<std::string>{"fenrik disk-1"}));
    api.answers["sense"] = {false};
    EXPECT_EQ(runDisk({&disk}), 130);
}

// Through the controller a SATA drive takes its image by DOWNLOAD MICROCODE,
// in whole 512-byte blocks: an image of another length is not queued. A SAS
// drive's image is queued whatever its length (only the drive can judge it).
TEST_F(DeviceTasksTest, NoFenrikImageIsQueuedForASataDriveThatCannotTakeItsLength) {
    struct Case {
        const char* interface;
        std::size_t size;
        std::int32_t status;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"PhysicalDriveAttrInterfaceValueSATA", 1000, 107, {}},
        {"PhysicalDriveAttrInterfaceValueSATA", 30, 107, {}},
        {"PhysicalDriveAttrInterfaceValueSATA", 1536, 21, {"fenrik disk-1", "status disk-1 2", "sense disk-1"}},
        {"PhysicalDriveAttrInterfaceValueSAS", 1000, 21, {"fenrik disk-1", "status disk-1 2", "sense disk-1"}},
    };
    xml.parse(document("ZB04"));
    disk.set("PhysicalDriveAttrModel", "ZJ      ZM0480ABCD");
    disk.set("PhysicalDriveAttrFirmware", "ZB03");
    disk.set("PhysicalDriveAttrSPCRev", "6");
    disk.set("PhysicalDriveAttrTFWDL", "0");
    disk.set("PhysicalDriveAttrActivateUcode", "0");
    disk.fenrik = true;
    disk.setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
    disk.modes = {entry(5)};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.interface) + " " + std::to_string(c.size));
        for (const auto& file : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(file.path());
        write({{'t', "disk"}}, c.size);
        disk.set("PhysicalDriveAttrInterface", c.interface, true);
        disk.traits = std::string(c.interface).find("SATA") != std::string::npos ? hal::FlashDevice::Disk::KindSata
                                                                                  : hal::FlashDevice::Disk::KindSas;
        api.calls.clear();
        EXPECT_EQ(runDisk({&disk}), c.status);
        EXPECT_EQ(api.calls, c.calls);
        if (c.status == 107) {
            EXPECT_EQ(message, "Fenrik flash failed\n\tDevice Device disk-1 of type 4 cannot take a FW image of size " +
                                   std::to_string(c.size) + ": a SATA drive takes whole blocks of 512 bytes");
        }
    }
}

// A flash that fails after its device took the image: the controller took
// the first of its two sends, the SEP saved its image before the resume
// failed, a drive saved a download whose activation was refused, the
// controller queued a drive's image whose status then could not be read.
// The status stays the failure's; the message says the device holds the
// image and when it runs, and the image is counted with those waiting for
// a reboot or power cycle. The same failures without the image are plain.
TEST_F(DeviceTasksTest, AFailureAfterTheDeviceTookItsImageSaysItHoldsIt) {
    using VersionCheck = hal::FlashDevice::Disk::VersionCheck;
    const std::string reboot = "\nThe device holds the new FW image: it runs after the next system reboot";
    const std::string powerCycle = "\nThe device holds the new FW image: it runs after the next system power cycle";
    const std::string runs = "\nThe device runs the new FW image";
    const std::string unread = "\nThe device may hold the new FW image: its state could not be read after the download";
    auto directDrive = [this](std::uint32_t kind) {
        disk.traits = kind;
        disk.ata = kind == hal::FlashDevice::Disk::KindSata;
        disk.fenrik = false;
        disk.setFlashMode(hal::FlashDeviceBase::FlashModeImmediate);
        disk.modes = {entry(0x0E)};
        disk.confirms = false;
        api.answers["dm"] = std::deque<bool>(3, false);
    };
    auto fenrikDrive = [this] {
        disk.traits = hal::FlashDevice::Disk::KindSas;
        disk.ata = false;
        describeSasDrive("6");
        disk.fenrik = true;
        disk.setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
        disk.modes = {entry(5)};
    };
    struct Case {
        const char* name;
        hal::DeviceBase* device;
        std::function<void()> arrange;
        std::int32_t status;
        std::string message;
        std::int32_t waiting;  // the counter of the held image (none: -1)
    };
    const std::string controllerFailed = "Flash failed\n\tDevice Device ctrl-1 of type 10 failed to flash";
    const std::string resumeFailed = "A failure occurred when resuming hot-plug events on the controller";
    const std::string directFailed = "Direct flash failed\n\tDevice Device disk-1 of type 4 failed to flash";
    const Case cases[] = {
        {"controller: the second send refused", &ctrl, [&] { api.answers["controller"] = {true, false}; }, 107,
         controllerFailed + reboot, ComponentLogger::RebootNeeded},
        {"controller: the first send refused", &ctrl, [&] { api.answers["controller"] = {false}; }, 107,
         controllerFailed, -1},
        {"SEP: the resume after its flash refused", &sep, [&] { api.answers["resume"] = {false}; }, 130,
         resumeFailed + reboot, ComponentLogger::RebootNeeded},
        {"SEP: refused, and the resume too", &sep,
         [&] { api.answers["sep"] = {false}, api.answers["resume"] = {false}; }, 130, resumeFailed, -1},
        {"SAS drive: its saved download's activation refused", &disk,
         [&] { directDrive(hal::FlashDevice::Disk::KindSas), api.holdsMicrocode = true; }, 107, directFailed + reboot,
         ComponentLogger::RebootNeeded},
        {"SATA drive: the same, it runs after a power cycle", &disk,
         [&] { directDrive(hal::FlashDevice::Disk::KindSata), api.holdsMicrocode = true; }, 107,
         directFailed + powerCycle, ComponentLogger::PowerCycleNeeded},
        {"drive: nothing saved", &disk, [&] { directDrive(hal::FlashDevice::Disk::KindSas); }, 107, directFailed, -1},
        {"drive queued, its status unreadable", &disk, [&] { fenrikDrive(), api.answers["sense"] = {false}; }, 130,
         "Command failed\n\tDevice Device disk-1 of type 4 failed BMIC SenseDeferredUpdateStatus" + reboot,
         ComponentLogger::RebootNeeded},
        {"drive queued, its status cut short", &disk, [&] { fenrikDrive(), api.senseReply.resize(91); }, 130,
         "Command failed\n\tDevice Device disk-1 of type 4 failed BMIC SenseDeferredUpdateStatus: its reply came back "
         "cut short (91 bytes)" + reboot,
         ComponentLogger::RebootNeeded},
        {"drive not queued: the pending mark refused", &disk, [&] { fenrikDrive(), api.answers["status"] = {false}; },
         107, "Fenrik flash failed\n\tDevice Device disk-1 of type 4 failed to flash", -1},
        // Read again after the failure: what the device says it holds.
        {"drive: the pending mark's answer lost, the controller holds the image", &disk,
         [&] {
             fenrikDrive(), api.answers["status"] = {false};
             api.senseReply[8] = 2;
             std::memcpy(api.senseReply.data() + 88, "ZB04", 4);
         },
         107, "Fenrik flash failed\n\tDevice Device disk-1 of type 4 failed to flash" + reboot,
         ComponentLogger::RebootNeeded},
        {"controller: the first send's answer lost, read again it holds the image", &ctrl,
         [&] {
             api.answers["controller"] = {false};
             ctrl.set("CtrlAttrFirmwarePending", "ZB04");
         },
         107, controllerFailed + reboot, ComponentLogger::RebootNeeded},
        {"controller: read again it runs the image", &ctrl,
         [&] {
             api.answers["controller"] = {true, false};
             ctrl.set("CtrlAttrFirmware", "ZB04");
         },
         107, controllerFailed + runs, ComponentLogger::Activated},
        {"controller: it cannot be read again", &ctrl,
         [&] {
             api.answers["controller"] = {false};
             api.reach = {true, false};
             // The reading after the flash fails, once.
             auto once = std::make_shared<bool>(false);
             access.onReenumerate = [this, once](hal::DeviceBase&) {
                 if (*once || callsOf("controller").empty()) return;
                 *once = true;
                 access.unread["ctrl-1"] = {"Identify Controller failed"};
             };
         },
         107, controllerFailed + unread, ComponentLogger::UnconfirmedImages},
        // Its image never reached it whole (or it refused it): it took
        // nothing, read again or not.
        {"controller: its image never reached it, and it cannot be read again", &ctrl,
         [&] {
             api.answers["controller"] = {false};
             auto once = std::make_shared<bool>(false);
             access.onReenumerate = [this, once](hal::DeviceBase&) {
                 if (*once || callsOf("controller").empty()) return;
                 *once = true;
                 access.unread["ctrl-1"] = {"Identify Controller failed"};
             };
         },
         107, controllerFailed, -1},
        {"SEP: refused, its download status says saved", &sep,
         [&] { api.answers["sep"] = {false}, api.sesStatus = 0x13; }, 107,
         "Flash failed\n\tDevice Device a-sep of type 2 failed to flash" + reboot, ComponentLogger::RebootNeeded},
        {"SEP: failed, its download status unreadable", &sep,
         [&] { api.answers["sep"] = {false}, api.answers["ses"] = {false}, api.reach = {true, false}; }, 107,
         "Flash failed\n\tDevice Device a-sep of type 2 failed to flash" + unread,
         ComponentLogger::UnconfirmedImages},
        {"SEP: its image never reached it, its download status unreadable", &sep,
         [&] { api.answers["sep"] = {false}, api.answers["ses"] = {false}; }, 107,
         "Flash failed\n\tDevice Device a-sep of type 2 failed to flash", -1},
        {"drive: read again it runs the image", &disk,
         [&] { directDrive(hal::FlashDevice::Disk::KindSas), disk.check = VersionCheck::Matches; }, 107,
         directFailed + runs, ComponentLogger::Activated},
        {"drive: the last answer of a whole download lost", &disk,
         [&] {
             directDrive(hal::FlashDevice::Disk::KindSas), disk.check = VersionCheck::Differs;
             api.reach = {true, false};
         },
         107, directFailed + unread, ComponentLogger::UnconfirmedImages},
        // Its last command, the one that runs the image, was answered: it
        // runs the image, however it reads.
        {"drive: a whole download answered, the drive unreadable", &disk,
         [&] { directDrive(hal::FlashDevice::Disk::KindSas), api.reach = {true, true}; }, 107, directFailed + runs,
         ComponentLogger::Activated},
        {"drive: a whole download answered, the drive on its old version", &disk,
         [&] {
             directDrive(hal::FlashDevice::Disk::KindSas), disk.check = VersionCheck::Differs;
             api.reach = {true, true};
         },
         107, directFailed, -1},
        {"drive: no download went out whole, the drive unreadable", &disk,
         [&] { directDrive(hal::FlashDevice::Disk::KindSas), api.reach = {false, false}; }, 107, directFailed, -1},
        // The drive refused the last command of its download: it took
        // nothing, whether it can be read again or not.
        {"drive: a whole download refused, the drive unreadable", &disk,
         [&] { directDrive(hal::FlashDevice::Disk::KindSas), api.reach = {true, true, true}; }, 107, directFailed,
         -1},
        {"SATA drive: every download refused, the drive unreadable", &disk,
         [&] { directDrive(hal::FlashDevice::Disk::KindSata), api.reach = {true, true, true}; }, 107, directFailed,
         -1},
        {"NVMe drive: its download refused, its slots unreadable", &disk,
         [&] {
             directDrive(hal::FlashDevice::Disk::KindNvme), api.reach = {true, true, true};
             api.answers["slots"] = {false};
         },
         107, directFailed, -1},
        {"NVMe drive: its download taken, its slots unreadable", &disk,
         [&] {
             directDrive(hal::FlashDevice::Disk::KindNvme), disk.check = VersionCheck::Differs;
             api.reach = {true, true};
             api.answers["slots"] = {false};
         },
         107, directFailed + reboot, ComponentLogger::RebootNeeded},
        {"NVMe drive: its next slot holds the image", &disk,
         [&] {
             directDrive(hal::FlashDevice::Disk::KindNvme), disk.check = VersionCheck::Differs;
             api.reach = {true, false};
             api.slots = {{"ZB03", "ZB04"}, 1, 2};
         },
         107, directFailed + reboot, ComponentLogger::RebootNeeded},
        {"NVMe drive: no slot holds it", &disk,
         [&] {
             directDrive(hal::FlashDevice::Disk::KindNvme), disk.check = VersionCheck::Differs;
             api.reach = {true, true};
             api.slots = {{"ZB03", ""}, 1, 0};
         },
         107, directFailed, -1},
    };
    xml.parse(document("ZB04"));
    write({{'t', "ctrl"}});
    write({{'t', "sep"}});
    write({{'t', "disk"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api.calls.clear();
        api.answers.clear();
        api.holdsMicrocode = false;
        api.senseReply.assign(156, 0);
        api.reach = {};
        api.sesStatus = 0;
        api.slots = {};
        disk.check = VersionCheck::Unread;
        access.onReenumerate = nullptr;
        access.unread.clear();
        ctrl.set("CtrlAttrFirmware", "1.00");
        ctrl.set("CtrlAttrFirmwarePending", "");
        logger.clearCounts();
        c.arrange();
        const std::size_t logged = componentLog().size();
        EXPECT_EQ(c.device == &disk ? runDisk({c.device}) : runHost({c.device}), c.status);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(logger.getCount(ComponentLogger::FailedAttempts), 1);
        for (std::int32_t counter : {ComponentLogger::RebootNeeded, ComponentLogger::PowerCycleNeeded,
                                     ComponentLogger::Activated, ComponentLogger::UnconfirmedImages})
            EXPECT_EQ(logger.getCount(counter), counter == c.waiting ? 1 : 0) << counter;
        // The device's own line in the log says it too.
        EXPECT_NE(componentLog().find("Complete flash, status " + std::to_string(c.status) + "\r\n" +
                                          Corvex::replaceAll(c.message, "\n", "\r\n") + "\r\n",
                                      logged),
                  std::string::npos)
            << componentLog().substr(logged);
    }
}

// After a flash that succeeded, every device whose running or pending
// revision can be read is held to it: the controller's pending firmware as
// its re-check reads it, an enclosure processor's running firmware, what the
// controller holds queued for a drive (its deferred-update status, read by
// the flash), and the firmware slot an NVMe drive runs at its next reset
// (read once after its download). The package's version keeps the success;
// a third revision fails the flash (107) and the device's line says what it
// runs or holds, counted neither activated nor waiting.
TEST_F(DeviceTasksTest, EachDeviceIsHeldToWhatItRunsOrHoldsAfterItsFlash) {
    struct Case {
        const char* name;
        hal::DeviceBase* device;
        std::function<void(const std::string& held)> arrange;
        std::vector<std::string> reads;  // what the road asks after its flash
    };
    const std::vector<Case> cases = {
        {"controller", &ctrl,
         [&](const std::string& held) {
             // The re-check after the flash reads the controller again.
             access.onReenumerate = [this, held](hal::DeviceBase& device) {
                 if (&device == &ctrl) ctrl.set("CtrlAttrFirmwarePending", held);
             };
         },
         {}},
        {"enclosure processor", &sep,
         [&](const std::string& held) {
             access.onReenumerate = [this, held](hal::DeviceBase& device) {
                 if (&device == &sep) sep.firmware = held;
             };
         },
         {}},
        {"drive queued on its controller", &disk,
         [&](const std::string& held) {
             describeSasDrive("6");
             disk.fenrik = true;
             disk.setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
             disk.modes = {entry(5)};
             api.senseReply.assign(156, 0);
             api.senseReply[8] = 2;  // pending
             std::memcpy(api.senseReply.data() + 88, held.data(), std::min<std::size_t>(4, held.size()));
         },
         {"sense disk-1"}},
        {"NVMe drive", &disk,
         [&](const std::string& held) {
             disk.traits = hal::FlashDevice::Disk::KindNvme;
             disk.set("PhysicalDriveAttrFirmware", "ZB03");
             disk.fenrik = false;
             disk.ata = false;
             disk.setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
             disk.modes = {entry(0x0E)};
             api.slots = {{"ZB03", held}, 1, 2};
         },
         {"slots disk-1"}},
    };
    xml.parse(document("ZB04"));
    write({{'t', "ctrl"}});
    write({{'t', "sep"}});
    write({{'t', "disk"}});
    ctrl.firmware = "ZB03";
    sep.firmware = "ZB03";
    disk.firmware = "ZB03";
    for (const Case& c : cases) {
        for (const std::string held : {"ZB04", "ZB66", "ZB03"}) {
            SCOPED_TRACE(std::string(c.name) + " holding " + held);
            api.calls.clear();
            api.answers.clear();
            api.slots = {};
            access.onReenumerate = nullptr;
            ctrl.set("CtrlAttrFirmwarePending", "");
            sep.firmware = "ZB03";
            logger.clearCounts();
            c.arrange(held);
            // Its former revision held for its next start fails it too; an
            // enclosure processor that still runs it holds its image saved.
            const bool runs = c.device == &sep;
            const bool former = held == "ZB03";
            const bool third = held == "ZB66" || (former && !runs);
            const std::int32_t status = c.device == &disk ? runDisk({c.device}) : runHost({c.device});
            EXPECT_EQ(status, third ? 107 : 21);
            for (const std::string& read : c.reads)
                EXPECT_EQ(std::count(api.calls.begin(), api.calls.end(), read), 1) << read;
            EXPECT_EQ(logger.getCount(ComponentLogger::RebootNeeded), third ? 0 : 1);
            EXPECT_EQ(logger.getCount(ComponentLogger::FailedAttempts), third ? 1 : 0);
            if (!third) continue;
            const std::string what = runs ? "runs firmware ZB66, neither its former firmware ZB03 nor the package's ZB04"
                                     : former ? "holds firmware ZB03 for its next start, its former firmware, not the "
                                                "package's ZB04"
                                              : "holds firmware ZB66 for its next start, neither its former firmware "
                                                "ZB03 nor the package's ZB04";
            EXPECT_NE(message.find("The device " + what), std::string::npos) << message;
            const std::vector<std::string> answers = logger.getAnswerLines();
            ASSERT_FALSE(answers.empty());
            EXPECT_NE(answers.back().find("failed to flash and " + what), std::string::npos) << answers.back();
        }
    }
    // A controller and a SEP keep four characters of a revision: those of a
    // longer package version are that version.
    xml.parse(document("ZB04A"));
    write({{'t', "ctrl"}});
    write({{'t', "sep"}});
    for (const Case& c : {cases[0], cases[1]}) {
        SCOPED_TRACE(std::string(c.name) + " holding the first four characters of its version");
        access.onReenumerate = nullptr;
        ctrl.set("CtrlAttrFirmwarePending", "");
        sep.firmware = "ZB03";
        logger.clearCounts();
        c.arrange("ZB04");
        EXPECT_EQ(runHost({c.device}), 21);
        EXPECT_EQ(logger.getCount(ComponentLogger::FailedAttempts), 0);
    }
}

TEST_F(DeviceTasksTest, DriveRefusalsBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::int32_t status;
        std::string detail;
    };
    xml.parse(document("ZB04"));
    const Case cases[] = {
        {"buffer too small", [&] { disk.set("PhysicalDriveAttrDevBufSize", "1023"); }, 150,
         "Device Device disk-1 buffer size of 1023 is too small for FW image of size 1024"},
        {"no modes", [&] { disk.modes.clear(); }, 140, "no Write Buffer modes available for online deferred flash"},
        // The commands that read what the modes come from failed: the
        // drive's own, or its controller's.
        {"no modes, a read of the drive failed",
         [&] {
             disk.modes.clear();
             api.failedReads["disk-1"] = {"ATA ReadLogExt 0x0/0x0", "ATA SMARTReadLog 0x0/0x0"};
         },
         130,
         "Command failed\n\tDevice Device disk-1 of type 4 failed ATA ReadLogExt 0x0/0x0, ATA SMARTReadLog 0x0/0x0: "
         "its Write Buffer modes for online deferred flash could not be read"},
        {"no modes, a read of the controller failed",
         [&] {
             disk.modes.clear();
             api.failedReads["ctrl-1"] = {"Identify Controller"};
         },
         130, "failed Identify Controller: its Write Buffer modes for online deferred flash could not be read"},
        {"image of another version",
         [&] {
             for (const auto& file : std::filesystem::directory_iterator(dir.path()))
                 std::filesystem::remove(file.path());
             write({{'t', "disk"}, {'v', "ZB05"}});
         },
         150,
         "Firmware file version mismatch with configuration XML file\nExpecting ZB04 but was ZB05"},
        {"serial number changed",
         [&] { access.onReenumerate = [&](hal::DeviceBase&) { disk.set("PhysicalDriveAttrSerialNumber", "SER2"); }; },
         103, "The device's serial number has changed\n\tThe drive in this bay was replaced"},
        {"gone", [&] { access.absent.insert("disk-1"); }, 103, "Device is no longer detected on system."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& file : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(file.path());
        write({{'t', "disk"}});
        disk.set("PhysicalDriveAttrSerialNumber", "SER1");
        disk.set("PhysicalDriveAttrDevBufSize", "0");
        disk.modes = {entry(7)};
        disk.setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
        access.onReenumerate = nullptr;
        access.absent.clear();
        api.calls.clear();
        api.failedReads.clear();
        c.arrange();
        EXPECT_EQ(runDisk({&disk}), c.status);
        EXPECT_NE(message.find(c.detail), std::string::npos) << message;
        EXPECT_TRUE(callsOf("wb").empty());
    }
    // A buffer as large as the image passes.
    disk.set("PhysicalDriveAttrDevBufSize", "1024");
    access.onReenumerate = nullptr;
    access.absent.clear();
    EXPECT_EQ(runDisk({&disk}), 21);
}

// The re-check holds a drive to the serial number the inventory read, and
// compares two serial numbers only when both were read: a read that brings
// none is asked once more of a drive that answers it itself (a RAID drive's
// refresh has sent its identify already), then fails the drive as a failed
// command naming the read; another serial number is another drive, refused
// before anything is sent. The re-check runs before the flash and again
// after it.
TEST_F(DeviceTasksTest, TheDriveIsHeldToTheSerialNumberTheInventoryRead) {
    struct Case {
        const char* name;
        std::function<void(TestDisk&)> arrange;
        std::int32_t status;
        const char* detail;  // in the task message; empty: none
        int serialReads;     // of the drive itself, in both re-checks
    };
    xml.parse(document("ZB04"));
    write({{'t', "disk"}});
    const Case cases[] = {
        {"the same drive", [](TestDisk&) {}, 21, "", 0},
        {"a refresh since the inventory already shows another drive",
         [](TestDisk& drive) {
             drive.keepInventorySerialNumber();
             drive.set("PhysicalDriveAttrSerialNumber", "SER2");
         },
         103,
         "The device's serial number has changed\n\tThe drive in this bay was replaced during the run: it now "
         "reports serial number SER2 where the inventory read SER1.",
         0},
        {"the drive answers no serial number, then its own", [&](TestDisk&) { api.driveSerials = {"", "SER1"}; }, 21,
         "", 3},
        {"the drive answers no serial number twice", [&](TestDisk&) { api.driveSerials = {""}; }, 130,
         "Command failed\n\tDevice Device disk-1 of type 4 failed SCSI Inquiry VPD page 0x80: its serial number could "
         "not be read",
         4},
        {"the drive answers another serial number", [&](TestDisk&) { api.driveSerials = {"SER2"}; }, 103,
         "now reports serial number SER2 where the inventory read SER1.", 2},
        {"the refresh of a drive behind a controller brings no serial number",
         [&](TestDisk& drive) {
             access.onReenumerate = [&drive](hal::DeviceBase&) { drive.set("PhysicalDriveAttrSerialNumber", ""); };
         },
         130, "failed Identify Physical Drive: its serial number could not be read", 0},
        {"the inventory read no serial number: nothing to compare",
         [&](TestDisk& drive) {
             drive.set("PhysicalDriveAttrSerialNumber", "");
             drive.keepInventorySerialNumber();
             access.onReenumerate = [&drive](hal::DeviceBase&) { drive.set("PhysicalDriveAttrSerialNumber", "SER9"); };
         },
         21, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDisk drive{"disk-1", &api};
        drive.setController(&ctrl);
        drive.set("PhysicalDriveAttrSerialNumber", "SER1");
        drive.modes = {entry(7)};
        drive.setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
        access.onReenumerate = nullptr;
        api.calls.clear();
        api.driveSerials.clear();
        api.serialReads = 0;
        c.arrange(drive);
        EXPECT_EQ(runDisk({&drive}), c.status);
        if (*c.detail) {
            EXPECT_NE(message.find(c.detail), std::string::npos) << message;
        }
        EXPECT_EQ(callsOf("wb").size(), c.status == 21 ? 1u : 0u);
        EXPECT_EQ(api.serialReads, c.serialReads);
    }
    // No line names an empty serial number; a refusal before the flash
    // reports no flash.
    EXPECT_EQ(componentLog().find("<>"), std::string::npos) << componentLog();
    EXPECT_EQ(componentLog().find("Its flash had reported"), std::string::npos) << componentLog();
}

// Another drive found in the bay by the re-check after the flash: the drive
// ends with 103, a flash attempt that failed, and its line says what the
// flash reported and what the drive holds (it took the image before it was
// taken out); no heading speaks of queued flashes cancelled, since none
// were. A flash that failed keeps its own status, the finding added to the
// message.
TEST_F(DeviceTasksTest, ADriveReplacedDuringItsFlashEndsWithTheFindingAndTheFlashResult) {
    xml.parse(document("ZB04"));
    write({{'t', "disk"}});
    disk.setFlashMode(hal::FlashDeviceBase::FlashModeImmediate);
    disk.modes = {entry(7)};
    disk.keepInventorySerialNumber();
    // The second re-check, after the flash, reads another serial number.
    int rechecks = 0;
    access.onReenumerate = [&](hal::DeviceBase&) {
        if (++rechecks == 2) disk.set("PhysicalDriveAttrSerialNumber", "SER2");
    };
    EXPECT_EQ(runDisk({&disk}), 103);
    EXPECT_EQ(callsOf("wb"), (std::vector<std::string>{"wb disk-1 7/0 now"}));
    EXPECT_EQ(message,
              "The device's serial number has changed\n\tThe drive in this bay was replaced during the run: it now "
              "reports serial number SER2 where the inventory read SER1.\nIts flash had reported: NDU flashing "
              "completed successfully\nThe device runs the new FW image");
    EXPECT_NE(setupLog().find("Complete flash, status 103\r\nThe device's serial number has changed\r\n"),
              std::string::npos)
        << setupLog();
    EXPECT_EQ(setupLog().find("Cancelled queued flashes"), std::string::npos) << setupLog();
    // The image the drive took runs: counted as activated, and as the
    // attempt that failed.
    EXPECT_EQ(logger.getCount(ComponentLogger::Activated), 1);
    EXPECT_EQ(logger.getCount(ComponentLogger::FailedAttempts), 1);
    const std::vector<std::string> answers = logger.getAnswerLines();
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(),
              "Device disk-1 failed to flash and runs the new FW image: The device's serial number has changed; The "
              "drive in this bay was replaced during the run: it now reports serial number SER2 where the inventory "
              "read SER1.; Its flash had reported: NDU flashing completed successfully");
    EXPECT_NE(access.logs["disk-1"].find("Its flash had reported: NDU flashing completed successfully"),
              std::string::npos)
        << access.logs["disk-1"];

    // Every download fails, then the bay shows another drive: the failure's
    // 107 stands, as re-check findings after a flash do.
    rechecks = 0;
    disk.set("PhysicalDriveAttrSerialNumber", "SER1");
    api.answers["wb"] = {false};
    EXPECT_EQ(runDisk({&disk}), 107);
    EXPECT_EQ(message, "Direct flash failed\n\tDevice Device disk-1 of type 4 failed to flash");
    EXPECT_NE(setupLog().find("Complete flash, status 107\r\nDirect flash failed\r\n"), std::string::npos);
    EXPECT_NE(componentLog().find("serial number mismatch: expected <SER1> but was <SER2>"), std::string::npos);
}

}  // namespace
