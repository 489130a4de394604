#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "corvex/image/firmware_file_finder.h"
#include "corvex/runtime/directory.h"
#include "memory_devices.h"
#include "scratch_dir.h"

namespace {

using testsupport::MemoryCtrl;
using testsupport::MemoryDisk;
using testsupport::MemoryStorageApi;
using testsupport::MemoryDevice;
using testsupport::MemorySep;

// The hexadecimal spelling of fields, each ended by a 00 byte but the last.
std::string encode(std::initializer_list<std::pair<char, std::string>> fields) {
    static const char digits[] = "0123456789abcdef";
    std::string bytes;
    for (const auto& [key, value] : fields) {
        if (!bytes.empty()) bytes += '\0';
        bytes += key;
        bytes += value;
    }
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(FirmwareFileNameTest, ReadsTheFieldsOfTheExampleName) {
    const auto fields = parseFirmwareFileName("747365700069413142320076312e3230.fw");
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields.at('t'), "sep");
    EXPECT_EQ(fields.at('i'), "A1B2");
    EXPECT_EQ(fields.at('v'), "1.20");
    EXPECT_EQ(firmwareFileVersion("747365700069413142320076312e3230.fw"), "1.20");
}

TEST(FirmwareFileNameTest, FieldRules) {
    struct Case {
        const char* name;
        FirmwareFileFields expected;
    };
    const Case cases[] = {
        // Only the last path component counts, with "/" or "\".
        {"C:\\fw\\7461.x/763100.fw", {{'v', "1"}}},
        {"dir.1/76322e30.fw", {{'v', "2.0"}}},
        // Upper-case digits; a single character left over is ignored.
        {"7641424.fw", {{'v', "AB"}}},
        // A 00 byte where a key is expected is skipped; a key followed by 00
        // gives an empty value; a later key replaces an earlier one.
        {"0000740000763100763200.fw", {{'t', ""}, {'v', "2"}}},
        // A pair that does not begin with a hexadecimal digit reads as 0.
        {"7631g17a.fw", {{'v', "1"}, {'z', ""}}},
        {"", {}},
        {".fw", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseFirmwareFileName(c.name), c.expected) << c.name;
    }
    EXPECT_EQ(firmwareFileVersion("74637472.fw"), "");
    EXPECT_EQ(firmwareFileVersion(""), "");
}

class FirmwareFinderTest : public ::testing::Test {
protected:
    FirmwareFinderTest()
        : ctrl("ctrl-1", &storage), sep("sep-1", &storage, hal::DeviceBase::TypeSep), disk("disk-1", &storage),
          plain("port-1", &storage, hal::DeviceBase::TypePort) {
        ctrl.productId = "0x3241";
        sep.productId = "A1B2";
        disk.productId = "MK0001";
    }

    void add(const std::string& name) { std::ofstream(scratch.file(name)) << "image"; }
    std::string path(const std::string& name) const { return scratch.str() + "\\" + name; }
    std::string find(const hal::DeviceBase* device) {
        FileManager::Directory listing(scratch.str().c_str());
        return findFirmwareFile(listing, device);
    }

    testsupport::ScratchDir scratch;
    MemoryStorageApi storage;
    MemoryCtrl ctrl;
    MemorySep sep;
    MemoryDisk disk;
    MemoryDevice plain;
};

// A lone firmware file serves a device when it names no kind or the
// device's kind; a lone image of another kind serves no device.
TEST_F(FirmwareFinderTest, ALoneFirmwareFileServesOnlyDevicesOfItsKind) {
    struct Case {
        std::string name;
        std::vector<const hal::DeviceBase*> served;
    };
    const std::vector<const hal::DeviceBase*> everyone = {&ctrl, &sep, &disk, &plain, nullptr};
    const Case cases[] = {
        {encode({{'v', "1.0"}}) + ".fw", everyone},
        {encode({{'i', "MK0001"}, {'v', "1.0"}}) + ".fw", everyone},
        {encode({{'t', "sep"}, {'v', "1.0"}}) + ".fw", {&sep}},
        {encode({{'t', "ctrl"}, {'i', "OTHER"}}) + ".fw", {&ctrl}},
        {encode({{'t', "disk"}, {'v', "5.20"}}) + ".fw", {&disk}},
        // A kind word that names no kind, or an empty one, serves nothing.
        {encode({{'t', "SEP"}}) + ".fw", {}},
        {encode({{'t', ""}, {'v', "1.0"}}) + ".fw", {}},
    };
    add("readme.txt");
    for (const Case& c : cases) {
        add(c.name);
        for (const hal::DeviceBase* device : everyone) {
            const bool served = std::find(c.served.begin(), c.served.end(), device) != c.served.end();
            EXPECT_EQ(find(device), served ? path(c.name) : "")
                << c.name << " for " << (device ? device->getUniqueId() : std::string("no device"));
        }
        std::filesystem::remove(scratch.file(c.name));
    }
}

TEST_F(FirmwareFinderTest, EmptyFolderOrNoFirmwareFile) {
    EXPECT_EQ(find(&ctrl), "");
    add("image.fw.bak");
    add("notes.txt");
    EXPECT_EQ(find(&ctrl), "");
    FileManager::Directory missing(scratch.file("missing").c_str());
    EXPECT_EQ(findFirmwareFile(missing, &ctrl), "");
}

TEST_F(FirmwareFinderTest, ProductMatchWinsOverGenericFileWhateverTheOrder) {
    // The generic file sorts first (its name is smaller byte-wise).
    const std::string generic = encode({{'t', "sep"}, {'v', "1.0"}}) + ".fw";
    const std::string specific = encode({{'t', "sep"}, {'v', "2.0"}, {'i', "A1B2"}}) + ".fw";
    add(generic);
    add(specific);
    ASSERT_LT(path(generic), path(specific));
    EXPECT_EQ(find(&sep), path(specific));

    // Another SEP product takes the generic file.
    MemorySep other("sep-2", &storage, hal::DeviceBase::TypeSep);
    other.productId = "Z9";
    EXPECT_EQ(find(&other), path(generic));

    // No file names the controller's kind, and there are two files.
    EXPECT_EQ(find(&ctrl), "");
    EXPECT_EQ(find(&plain), "");
}

TEST_F(FirmwareFinderTest, KindsAndThePackagesVersion) {
    const std::string ctrlA = encode({{'t', "ctrl"}, {'i', "0x3241"}, {'v', "1.1"}}) + ".fw";
    const std::string ctrlB = encode({{'t', "ctrl"}, {'i', "0x3241"}, {'v', "1.2"}}) + ".FW";
    const std::string diskFile = encode({{'t', "disk"}, {'v', "HPD4"}}) + ".Fw";
    const std::string diskEmptyId = encode({{'t', "disk"}, {'i', ""}, {'v', "HPD5"}}) + ".fw";
    const std::string upperKind = encode({{'t', "SEP"}}) + ".fw";
    const std::string noKind = encode({{'i', "A1B2"}}) + ".fw";
    for (const auto& name : {ctrlA, ctrlB, diskFile, diskEmptyId, upperKind, noKind}) add(name);

    // Both controller files match: the one carrying the package's version
    // wins, though the other's path is the smaller.
    ASSERT_LT(path(ctrlA), path(ctrlB));
    FileManager::Directory listing(scratch.str().c_str());
    EXPECT_EQ(findFirmwareFile(listing, &ctrl, "1.2"), path(ctrlB));
    EXPECT_EQ(findFirmwareFile(listing, &ctrl, "1.1"), path(ctrlA));
    // An i field with an empty value counts as present: only the file
    // without i is generic.
    EXPECT_EQ(find(&disk), path(diskFile));
    MemoryDisk blank("disk-2", &storage);
    EXPECT_EQ(find(&blank), path(diskEmptyId));
    // Kind words are exact and lower case; a file without t never matches.
    EXPECT_EQ(find(&sep), "");
}

// A stray image beside the package's: the package's version tells which is
// the package's. When it does not (neither carries it, both do, or there is
// no version to go by), nothing is taken: the images and the device are
// named, in byte order of their paths.
TEST_F(FirmwareFinderTest, ImagesTheVersionCannotTellApartAreRefusedByName) {
    const std::string older = encode({{'t', "disk"}, {'v', "4.00"}}) + ".fw";
    const std::string current = encode({{'t', "disk"}, {'v', "5.20"}}) + ".fw";
    const std::string again = encode({{'t', "disk"}, {'v', "5.20"}}) + ".copy.fw";
    add(older);
    add(current);
    ASSERT_LT(path(older), path(current));
    FileManager::Directory listing(scratch.str().c_str());
    EXPECT_EQ(findFirmwareFile(listing, &disk, "5.20"), path(current));
    EXPECT_EQ(findFirmwareFile(listing, &disk, "4.00"), path(older));

    auto refusal = [&](const std::string& version) -> std::string {
        try {
            findFirmwareFile(listing, &disk, version);
        } catch (const AmbiguousFirmwareFileException& e) {
            EXPECT_STREQ(e.message().c_str(), "Cannot tell which firmware image to use");
            return e.detail();
        }
        return "taken";
    };
    EXPECT_EQ(refusal("5.30"), "Firmware images " + path(older) + " and " + path(current) +
                                   " fit Device disk-1, and none of them carries the package's version 5.30");
    EXPECT_EQ(refusal(""), "Firmware images " + path(older) + " and " + path(current) +
                               " fit Device disk-1, and none of them carries the package's version (none)");
    add(again);
    ASSERT_LT(path(again), path(current));
    EXPECT_EQ(refusal("5.20"), "Firmware images " + path(older) + ", " + path(again) + " and " + path(current) +
                                   " fit Device disk-1, and more than one of them carries the package's version 5.20");
    // Another kind is not concerned; a product's own image still comes first.
    EXPECT_EQ(find(&ctrl), "");
    const std::string own = encode({{'t', "disk"}, {'i', "MK0001"}, {'v', "4.00"}}) + ".fw";
    add(own);
    EXPECT_EQ(findFirmwareFile(listing, &disk, "5.20"), path(own));
}

TEST_F(FirmwareFinderTest, ByteOrderOfThePathsNamesTheImagesNotTheListingOrder) {
    // The folder lists names by their upper-cased text ("A" before "_"),
    // the refusal names the byte-wise smaller path first ("_" before "a").
    const std::string underscore = encode({{'t', "ctrl"}}) + "._.fw";
    const std::string letter = encode({{'t', "ctrl"}}) + ".a.fw";
    add(underscore);
    add(letter);
    FileManager::Directory listing(scratch.str().c_str());
    std::vector<std::string> listed;
    for (std::string entry; listing.next(entry);) {
        if (entry != "." && entry != "..") listed.push_back(entry);
    }
    ASSERT_EQ(listed, (std::vector<std::string>{letter, underscore}));
    try {
        findFirmwareFile(listing, &ctrl, "1.0");
        FAIL() << "taken";
    } catch (const AmbiguousFirmwareFileException& e) {
        EXPECT_EQ(e.detail().find("Firmware images " + path(underscore) + " and " + path(letter) + " fit "), 0u)
            << e.detail();
    }
}

TEST_F(FirmwareFinderTest, ListingIsRestartedFromTheFirstEntry) {
    const std::string name = encode({{'t', "ctrl"}, {'v', "3.0"}}) + ".fw";
    add(name);
    add(encode({{'t', "disk"}}) + ".fw");
    FileManager::Directory listing(scratch.str().c_str());
    std::string entry;
    while (listing.next(entry)) {
    }
    EXPECT_EQ(findFirmwareFile(listing, &ctrl), path(name));
    EXPECT_EQ(findFirmwareFile(listing, &ctrl), path(name));
    EXPECT_EQ(firmwareFileVersion(findFirmwareFile(listing, &ctrl)), "3.0");
}

}  // namespace
