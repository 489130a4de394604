// The Windows backend of the storage machine services against the system
// itself: node opens and closes with CreateFileA's answers, I/O controls on
// handles the driver does not serve, and the registry sub-key listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"

namespace {

using namespace platform;

constexpr std::uint32_t kReadWrite = kGenericRead | kGenericWrite;
constexpr std::uint32_t kShareBoth = kFileShareRead | kFileShareWrite;

class Win32Storage : public ::testing::Test {
protected:
    void SetUp() override {
        if (getEnv("CORVEX_SIM_SERVER")) GTEST_SKIP() << "a simulated machine is configured";
        resetStorageIo();
        ASSERT_STREQ(storageIo().backendName(), "win32");
    }
    void TearDown() override { resetStorageIo(); }
};

TEST_F(Win32Storage, NodesOpenAndCloseWithTheSystemsAnswers) {
    testsupport::ScratchDir dir;
    StorageIo& io = storageIo();

    std::uint32_t error = 99;
    EXPECT_EQ(io.openNode(dir.file("missing"), kReadWrite, kShareBoth, kOpenExisting, 0, error),
              kInvalidStorageHandle);
    EXPECT_EQ(error, kErrorFileNotFound);

    std::string present = dir.file("present");
    std::ofstream(present) << "x";
    error = 99;
    StorageHandle handle = io.openNode(present, kReadWrite, kShareBoth, kOpenExisting, kFileAttributeNormal, error);
    ASSERT_NE(handle, kInvalidStorageHandle);
    EXPECT_EQ(error, 0u);

    // A second node on the same object shares it (read and write sharing).
    StorageHandle second = io.openNode(present, kGenericRead, kShareBoth, kOpenExisting, 0, error);
    ASSERT_NE(second, kInvalidStorageHandle);
    EXPECT_TRUE(io.closeNode(second));

    // A plain file's driver does not know the bus rescan: a failure with the
    // system's error, never a success.
    std::uint32_t returned = 0;
    error = 0;
    EXPECT_FALSE(io.ioControl(handle, kIoctlScsiRescanBus, nullptr, 0, nullptr, 0, returned, error));
    EXPECT_NE(error, 0u);

    EXPECT_TRUE(io.closeNode(handle));
    EXPECT_FALSE(io.closeNode(kInvalidStorageHandle));

    error = 0;
    EXPECT_FALSE(io.ioControl(kInvalidStorageHandle, kIoctlScsiRescanBus, nullptr, 0, nullptr, 0, returned, error));
    EXPECT_EQ(error, kErrorInvalidHandle);
}

TEST_F(Win32Storage, RegistrySubKeysBelowTheLocalMachine) {
    StorageIo& io = storageIo();
    EXPECT_FALSE(io.localMachineSubKeys("SOFTWARE\\CorvexNoSuchKey\\ZJ").has_value());

    auto names = io.localMachineSubKeys("HARDWARE");
    ASSERT_TRUE(names.has_value());
    bool description = std::any_of(names->begin(), names->end(), [](std::string name) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        return name == "DESCRIPTION";
    });
    EXPECT_TRUE(description);
}

TEST_F(Win32Storage, VolumesAreListedWithTheirPathNames) {
    StorageIo& io = storageIo();
    std::string name;
    std::uint32_t error = 0;
    VolumeSearch search = io.findFirstVolume(name, error);
    if (search == kInvalidVolumeSearch) {
        EXPECT_NE(error, 0u);  // a system without volumes
        return;
    }
    int count = 0;
    do {
        ++count;
        EXPECT_EQ(name.rfind("\\\\?\\Volume{", 0), 0u) << name;
        EXPECT_EQ(name.back(), '\\') << name;
        // The names of a volume: a short buffer learns the length they need.
        char tiny[1] = {};
        std::uint32_t needed = 0;
        if (!io.volumePathNames(name, tiny, sizeof tiny, needed, error) && error == kErrorMoreData) {
            std::vector<char> names(needed, 'x');
            std::uint32_t written = 0;
            EXPECT_TRUE(io.volumePathNames(name, names.data(), needed, written, error)) << name << " " << error;
            EXPECT_LE(written, needed);
            EXPECT_EQ(names.at(written - 1), '\0');
        }
    } while (count < 1000 && io.findNextVolume(search, name, error));
    EXPECT_EQ(error, kErrorNoMoreFiles);
    EXPECT_TRUE(io.findVolumeClose(search));
}

}  // namespace
