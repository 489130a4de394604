#pragma once
// Helpers for the installer's tests: an environment and a clock under the
// test's control, in-memory flash devices and inventory, and a package
// folder that is the working directory while the test runs.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvex/devices/flash_device_base.h"
#include "corvex/hal/inventory_interface.h"
#include "corvex/installer/installer.h"
#include "corvex/runtime/common_time.h"
#include "corvex/runtime/environment.h"
#include "platform/files.h"
#include "memory_devices.h"
#include "scratch_dir.h"

namespace installertest {

// The program's path followed by the arguments, as an argument array.
class CommandLine {
public:
    // All texts are in place before the first pointer is taken, because a growing vector may move
    // its strings and leave earlier pointers dangling. Two arguments give a count of 3, and no
    // null pointer follows the last entry.
    explicit CommandLine(const std::vector<std::string>& arguments) : all_{"tarvo.exe"} {
        all_.insert(all_.end(), arguments.begin(), arguments.end());
        for (const std::string& argument : all_) pointers_.push_back(argument.c_str());
    }
    // The pointers point into this object's own texts.
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    std::int32_t count() const { return static_cast<std::int32_t>(pointers_.size()); }
    const char** data() { return pointers_.data(); }

private:
    std::vector<std::string> all_;
    std::vector<const char*> pointers_;
};

// Runs initialize with the arguments after the program's path; the exit
// exception that ended it, or nothing.
inline std::optional<Corvex::Installer::InstallerExitException> initialize(Corvex::Installer& installer,
                                                                          const std::vector<std::string>& arguments) {
    // The argument texts live only until this function returns, so pointers into them must not be
    // used after that.
    CommandLine line(arguments);
    try {
        installer.initialize(line.count(), line.data());
    } catch (const Corvex::Installer::InstallerExitException& e) {
        // Returns a copy, since the caught exception ends with the handler. Exceptions of other
        // types pass through to the test.
        return e;
    }
    return std::nullopt;
}

// Tests may also fill the map directly. An empty text stored that way counts as set, whereas set()
// with an empty value removes the name.
class FakeEnvironment : public Corvex::EnvironmentInterface {
public:
    bool isSet(const char* name) override { return name && values.count(name) != 0; }
    std::optional<std::string> get(const char* name) override {
        if (!name) return std::nullopt;
        auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    // The overwrite check comes before the removal, so an empty value with overwrite false leaves
    // an existing variable alone and still returns 0. Only a null name gives -1.
    int set(const char* name, const char* value, bool overwrite) override {
        if (!name) return -1;
        if (!overwrite && values.count(name)) return 0;
        if (!value || !*value) {
            values.erase(name);
        } else {
            values[name] = value;
        }
        return 0;
    }
    // Passes overwrite as true, as set() would otherwise keep the variable. Removing an absent
    // name also returns 0.
    int unset(const char* name) override { return set(name, "", true); }

    std::map<std::string, std::string> values;
};

// Always the same local time.
class FixedTime : public Corvex::TimeInterface {
public:
    // Takes calendar numbers and stores them counted as in C's tm: year 2024 and month 3 become
    // 124 and 2.
    FixedTime(int year, int month, int day, int hour, int minute, int second) {
        record.year = year - 1900;
        record.month = month - 1;
        record.dayOfMonth = day;
        record.hour = hour;
        record.minute = minute;
        record.second = second;
    }
    // The 1000 has no link to the record, and failing affects this call only: localtime still
    // returns the record.
    std::int64_t time() override { return failing ? -1 : 1000; }
    std::optional<Corvex::TimeRecord> localtime(std::int64_t) override { return record; }

    Corvex::TimeRecord record;
    bool failing = false;
};

using testsupport::MemoryCtrl;
using testsupport::MemoryDisk;
using testsupport::MemoryFlash;
using testsupport::MemorySep;
using testsupport::MemoryStorageApi;

// Hangs the devices it is given below the root, in order: a device whose
// parent is null goes below the root.
class MemoryInventory : public hal::InventoryInterface {
public:
    // Owns the device until build moves it out; the parent is only referred to.
    struct Entry {
        std::unique_ptr<hal::DeviceBase> device;
        hal::DeviceBase* parent;
    };

    template <class D>
    D* add(std::unique_ptr<D> device, hal::DeviceBase* parent = nullptr) {
        // Taken before the move, which leaves the unique_ptr empty. Tests can use the result as
        // the parent of a later device.
        D* raw = device.get();
        entries.push_back({std::move(device), parent});
        return raw;
    }

    void setReferences(Corvex::LogStreamBase* diagnostic, Corvex::LogStreamBase* failure,
                       Corvex::OptionParser* options) override {
        diagnosticStream = diagnostic;
        failureStream = failure;
        optionParser = options;
    }
    void build(hal::HostRootInterface& root) override {
        for (Entry& entry : entries) {
            hal::DeviceBase* parent = entry.parent ? entry.parent : &root.getRootDevice();
            // The root takes ownership here, while the next step only links the device into the
            // tree, so both are needed.
            hal::DeviceBase* device = root.adopt(std::move(entry.device));
            parent->addChild(device);
        }
        // The entries now hold empty pointers; without this a second build would hand those to the
        // root.
        entries.clear();
    }
    std::string print(hal::HostRootInterface& root) override {
        // Lists the root's direct children only, one per line; devices below them don't appear.
        std::string text;
        for (hal::DeviceBase* child : root.getRootDevice().getChildren()) text += child->getDisplayName() + "\n";
        return text;
    }

    std::vector<Entry> entries;
    Corvex::LogStreamBase* diagnosticStream = nullptr;
    Corvex::LogStreamBase* failureStream = nullptr;
    Corvex::OptionParser* optionParser = nullptr;
};

// A scratch folder with a package folder "pkg" (the working directory while
// the object lives) and a system drive folder "sys".
class PackageFolder {
public:
    // The old directory is stored before the switch, and pkg has to exist before it can become the
    // working directory.
    PackageFolder() : previous_(platform::currentDirectory()) {
        std::filesystem::create_directories(scratch_.path() / "pkg");
        std::filesystem::create_directories(scratch_.path() / "sys");
        platform::setCurrentDirectory((scratch_.path() / "pkg").string());
    }
    // This body runs before the members are destroyed, so the process has left pkg by the time
    // scratch_ goes.
    ~PackageFolder() { platform::setCurrentDirectory(previous_); }
    PackageFolder(const PackageFolder&) = delete;
    PackageFolder& operator=(const PackageFolder&) = delete;

    // Replaces a file of the same name. Binary mode keeps line ends exactly as given.
    void write(const std::string& name, const std::string& text) const {
        std::ofstream out(scratch_.path() / "pkg" / name, std::ios::binary);
        out << text;
    }
    std::string packagePath(const std::string& name) const { return (scratch_.path() / "pkg" / name).string(); }
    std::string systemDrive() const { return (scratch_.path() / "sys").string(); }
    // Only forms the path; the constructor creates sys but not the folders below it.
    std::filesystem::path logFolder() const { return scratch_.path() / "sys" / "tvksystem" / "log"; }
    static std::string read(const std::filesystem::path& path) {
        // A file that can't be opened reads as an empty text, the same as an empty file.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    testsupport::ScratchDir scratch_;
    std::string previous_;
};

// A component document for the package; the file name's text is fileName.
inline std::string componentDocument(const std::string& fileName = "QV123456.exe",
                                     const std::string& version = "1.20", const std::string& swKeys = "") {
    // A given text replaces the whole sw_keys element, so it must bring its own outer tags.
    const std::string keys = swKeys.empty() ? "<sw_keys><sw_keys_and><sw_key name='Z408i'>"
                                              "<sw_key_expectedpath>firmware:sd:CTRL</sw_key_expectedpath>"
                                              "</sw_key></sw_keys_and></sw_keys>"
                                            : swKeys;
    // The arguments go in unescaped, so characters such as & or < must already be written as XML
    // entities.
    return "<tvk_package><filename>" + fileName +
           "</filename><name><name_xlate lang='en'>Storage firmware</name_xlate></name>"
           "<alt_name><alt_name_xlate lang='en'>Storage</alt_name_xlate></alt_name><version value='" +
           version + "'/><category key='123'/>" + keys + "</tvk_package>";
}

}  // namespace installertest
