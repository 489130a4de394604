#pragma once
// The storage API bridge over the real library core and a test server of
// stand-in devices (bridge_test_library.h): the library is started by the
// bridge's constructor and the tree built by its whole-tree reenumeration.
// The bridge trace and the setup log are memory streams.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge_test_library.h"
#include "corvex/hal/bridge_trace.h"
#include "corvex/hal/inventory_interface.h"
#include "corvex/hal/storage_api_extension.h"
#include "corvex/hal/storage_api_references.h"
#include "corvex/runtime/log_stream_base.h"
#include "corvex/runtime/text_helpers.h"
#include "varn/common/debug_log.h"
#include "varn/core/module_initialization.h"
#include "varn/core/operation_class_directory.h"

namespace bridgetest {

// The bridge with its shared routines in reach of the tests.
class Bridge : public hal::StorageApiExtension<hal::StorageApiVarn> {
public:
    using StorageApiVarn::BMIC_SetDeferredUpdateStatus;
    using StorageApiVarn::chooseRoute;
    using StorageApiVarn::DevicePtr;
    using StorageApiVarn::findControllerParent;
    using StorageApiVarn::findLibraryDevice;
    using StorageApiVarn::libraryOperation;
    using StorageApiVarn::performLibraryOperation;
    using StorageApiVarn::readBmicCommand;
    using StorageApiVarn::sendAtaRequest;
    using StorageApiVarn::sendBmicCommand;
    using StorageApiVarn::sendScsiCommand;
    using StorageApiVarn::sendScsiRequest;
    using StorageApiVarn::traceOperationReturn;
    using StorageApiVarn::translateKey;
    using StorageApiVarn::writeBmicCommand;
};

// Text of a memory stream with its line ends back to "\n".
inline std::string textOf(const Corvex::LogStreamBase& stream) {
    return Corvex::replaceAll(stream.getContents(), "\r\n", "\n");
}

class BridgeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        resetLibrary();
        addStandInClasses();
        clearTraces();
    }
    void TearDown() override {
        bridge.reset();
        clearTree();
        resetLibrary();
    }
    static void resetLibrary() {
        Core::resetLibraryForTesting();
        Core::resetClassDirectoryForTesting();
        Common::resetDebugLogForTesting();
        hal::storageApiReferences() = hal::StorageApiReferences();
        server().clear();
        operationRuns().clear();
        failingDiscoveries().clear();
    }

    // Starts the library with the server the test described and builds the
    // tree; the trace starts empty.
    Bridge& start() {
        bridge = std::make_unique<Bridge>();
        bridge->Reenumerate();
        clearTraces();
        operationRuns().clear();
        return *bridge;
    }
    void clearTraces() {
        trace = std::make_unique<Corvex::LogStreamBase>();
        setupLog = std::make_unique<Corvex::LogStreamBase>();
        hal::storageApiReferences().trace = trace.get();
        hal::storageApiReferences().failureCopy = setupLog.get();
    }
    std::string traced() const { return textOf(*trace); }
    std::string setupLogged() const { return textOf(*setupLog); }
    std::string tid() const { return std::to_string(hal::traceThreadId()); }

    std::unique_ptr<Corvex::LogStreamBase> trace;
    std::unique_ptr<Corvex::LogStreamBase> setupLog;
    std::unique_ptr<Bridge> bridge;
};

// Library texts of the test servers.
inline const char* const kAdapterType = "ATTR_NAME_ADAPTER_TYPE";
inline const char* const kVorel = "ATTR_VALUE_ADAPTER_TYPE_VOREL";
inline const char* const kGeneric = "ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA";
inline const char* const kCsmi = "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA";
inline const char* const kNvme = "ATTR_VALUE_ADAPTER_TYPE_NVME";
inline const char* const kSubsystemId = "ATTR_NAME_SUBSYSTEM_ID";
inline const char* const kDeviceNumber = "ATTR_NAME_DEVICE_NUMBER";
inline const char* const kInterface = "ATTR_NAME_INTERFACE";
inline const char* const kSas = "ATTR_VALUE_INTERFACE_SAS";
inline const char* const kSata = "ATTR_VALUE_INTERFACE_SATA";
inline const char* const kNvmeSsd = "ATTR_VALUE_INTERFACE_NVME_SSD";
inline const char* const kFirmwareRevision = "ATTR_NAME_FIRMWARE_REVISION";

}  // namespace bridgetest
