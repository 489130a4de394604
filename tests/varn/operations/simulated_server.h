#pragma once
// A fixture for operations run against a simulated server: loads the
// scenario, traces the storage requests, registers the given classes, and
// discovers the server's array controllers below a module root of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "scratch_dir.h"
#include "sim/machine.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scsi_sense.h"
#include "sim/storage/storage_stack.h"
#include "varn/commands/exhausted_retries.h"
#include "varn/common/debug_log.h"
#include "varn/common/output_stream.h"
#include "varn/core/device.h"
#include "varn/core/module_initialization.h"
#include "varn/core/operation_class_directory.h"
#include "varn/core/visitor_debug_xml.h"
#include "varn/operations/discovery/discover_array_controller.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/failed_array_controller.h"
#include "varn/schema/mod_root.h"
#include "varn/transport/command_cache.h"

namespace simtest {

using DevicePtr = Common::shared_ptr<Core::Device>;
using Devices = std::vector<DevicePtr>;

class TextStream : public Common::OutputStream {
public:
    using Common::OutputStream::write;
    void write(const void* bytes, std::size_t length) override { text.append(static_cast<const char*>(bytes), length); }
    std::string text;
};

inline Devices children(Core::Device& parent) { return Devices(parent.ChildrenBegin(), parent.ChildrenEnd()); }

template <class T>
Devices childrenOf(Core::Device& parent) {
    Devices out;
    for (const auto& child : children(parent))
        if (dynamic_cast<T*>(child.get()) != nullptr) out.push_back(child);
    return out;
}

// The debug XML dump of the devices and their subtrees.
inline std::string dump(const Devices& devices) {
    Common::shared_ptr<TextStream> out(new TextStream());
    VisitorDebugXML visitor(out);
    for (const auto& device : devices) visitor.visit(*device);
    return out->text;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SimulatedServer : public ::testing::Test {
protected:
    void SetUp() override {
        trace = dir.file("trace.txt");
        platform::setEnv("CORVEX_SIM_TRACE", trace);
        cacheWasOn = CommandCache::isEnabled();
        CommandCache::setEnabled(false);
        Core::resetLibraryForTesting();
        Core::resetClassDirectoryForTesting();
    }
    void TearDown() override {
        Core::resetLibraryForTesting();
        Core::resetClassDirectoryForTesting();
        platform::unsetEnv("CORVEX_SIM_TRACE");
        platform::resetStorageIo();
        CommandCache::setEnabled(cacheWasOn);
        Common::resetDebugLogForTesting();
    }

    // Loads the scenario, registers the module root, the controller classes
    // and what addClasses adds, and starts the library.
    bool load(const std::string& scenario, const std::function<void()>& addClasses = {}) {
        // A new machine: nothing the retry rule remembered of the last holds.
        ExhaustedRetries::clear();
        std::string error;
        machine = sim::Machine::fromJson(scenario, error);
        EXPECT_TRUE(machine) << error;
        if (!machine) return false;
        platform::useSimulatedMachine(machine);
        Core::addDeviceClass<Schema::ModRoot>("Schema::ModRoot");
        Core::addDeviceClass<Schema::ArrayController>("Schema::ArrayController");
        Core::addDeviceClass<Schema::FailedArrayController>("Schema::FailedArrayController");
        if (addClasses) addClasses();
        Core::initializeLibrary();
        root = (new Schema::ModRoot())->SharedThis();
        return true;
    }

    // The array controllers, discovered below the root.
    Devices controllers() {
        Operations::DiscoverArrayController discover;
        discover.visit(dynamic_cast<Schema::ModRoot&>(*root));
        return childrenOf<Schema::ArrayController>(*root);
    }

    sim::storage::RaidControllerModel& model(const std::string& adapter, const std::string& device) {
        auto& placed = *machine->storage().findAdapter(adapter)->devices().byName(device);
        return static_cast<sim::storage::RaidControllerModel&>(*placed.scsi);
    }

    // The BMIC opcodes (CDB byte 6, two hexadecimal digits) the device
    // received, in order.
    std::vector<std::string> bmicOpcodes(const std::string& device) {
        std::ifstream in(trace);
        std::vector<std::string> out;
        const std::string marker = "  scsi " + device + " cdb=";
        for (std::string line; std::getline(in, line);) {
            auto at = line.find(marker);
            if (at == std::string::npos) continue;
            const std::string cdb = line.substr(at + marker.size());
            if (cdb.rfind("26", 0) == 0 || cdb.rfind("27", 0) == 0) out.push_back(cdb.substr(18, 2));
        }
        return out;
    }

    testsupport::ScratchDir dir;
    std::string trace;
    std::shared_ptr<sim::Machine> machine;
    DevicePtr root;
    bool cacheWasOn = false;
};

}  // namespace simtest
