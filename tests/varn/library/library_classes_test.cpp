/*
 * Starts the library from a cleared state and reads back what the start-up registered: device
 * classes, operation classes, port connection steps and the module root. Most tests go through
 * Varn::initializeLibrary and then ask the catalogues which rows still wait for a class; the last
 * two call Varn::addLibraryClasses directly. All of this state is shared by the whole process, so
 * tests that depend on an empty start reset it first, and the order of reset, start-up and check
 * matters.
 */
#include "varn/library/library_classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varn/commands/exhausted_retries.h"
#include "varn/core/device.h"
#include "varn/core/device_factory.h"
#include "varn/core/module_initialization.h"
#include "varn/core/operation_catalogue.h"
#include "varn/core/operation_class_directory.h"
#include "varn/operations/readers/backplane_discovery_protocol.h"
#include "varn/operations/readers/read_port_info.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/drive_cage.h"
#include "varn/schema/mod_root.h"
#include "varn/schema/physical_drive.h"
#include "varn/schema/server.h"
#include "varn/schema/ubm_backplane.h"

namespace {

// The device classes that the catalogues' waiting entries name.
std::vector<std::string> waitingDeviceClasses() {
    // Rows with an empty deviceClass are skipped, since they do not wait for a device class. A
    // class named by several rows appears several times, which does no harm to the membership and
    // emptiness checks made on the list.
    std::vector<std::string> names;
    for (auto catalogue : {Core::storageCatalogue(), Core::flashCatalogue()})
        for (const auto& waiting : Core::waitingEntries(catalogue))
            if (!waiting.deviceClass.empty()) names.push_back(waiting.deviceClass);
    return names;
}

bool names(const std::vector<std::string>& list, const std::string& name) {
    for (const auto& entry : list)
        if (entry == name) return true;
    return false;
}

// Compares the waiting list before and after the start-up, then checks that the directory hands
// out the registries of the classes themselves.
TEST(LibraryClasses, TheStartUpNoLongerWaitsForTheListedDeviceClasses) {
    Core::resetLibraryForTesting();
    // Classes registered by an earlier test in the same process would no longer be waiting, and
    // the check of the list before the start-up would fail.
    Core::resetClassDirectoryForTesting();
    const std::vector<std::string> listed = {"Schema::ModRoot",         "Schema::Server", "Schema::ArrayController",
                                             "Schema::Array",           "Schema::LogicalDrive",
                                             "Schema::PhysicalDrive"};
    std::vector<std::string> before = waitingDeviceClasses();
    // Proves that the names really were waiting. Without it, a misspelt name would pass the check
    // after the start-up, as it would never be in the list.
    for (const auto& name : listed) EXPECT_TRUE(names(before, name)) << name;

    Varn::initializeLibrary();
    std::vector<std::string> after = waitingDeviceClasses();
    for (const auto& name : listed) EXPECT_FALSE(names(after, name)) << name;
    // Addresses are compared, not contents: the directory must give the very registry that the
    // class template holds, because a copy would miss operations added later.
    EXPECT_EQ(Core::deviceClassRegistry("Schema::ModRoot"), &DeviceOperationRegistry<Schema::ModRoot>::operations());
    EXPECT_EQ(Core::deviceClassRegistry("Schema::Server"), &DeviceOperationRegistry<Schema::Server>::operations());
    EXPECT_EQ(Core::deviceClassRegistry("Schema::ArrayController"),
              &DeviceOperationRegistry<Schema::ArrayController>::operations());
    EXPECT_EQ(Core::deviceClassRegistry("Schema::PhysicalDrive"),
              &DeviceOperationRegistry<Schema::PhysicalDrive>::operations());
    Core::resetLibraryForTesting();
}

TEST(LibraryClasses, EachStartUpWaitsOnEveryDeviceThroughAWholeRetryBudgetAgain) {
    Core::resetLibraryForTesting();
    // The entry is added after the reset, so only the start-up itself can have removed it by the
    // time it is looked up.
    ExhaustedRetries::add("a controller that stayed not ready");
    Varn::initializeLibrary();
    EXPECT_FALSE(ExhaustedRetries::contains("a controller that stayed not ready"));
    Core::resetLibraryForTesting();
}

TEST(LibraryClasses, TheStartUpWaitsForNoDeviceClass) {
    Core::resetLibraryForTesting();
    Core::resetClassDirectoryForTesting();
    // Shows that the reset brought the waiting entries back, so that the empty list after the
    // start-up means something.
    EXPECT_TRUE(names(waitingDeviceClasses(), "Schema::DriveCage"));
    Varn::initializeLibrary();
    // Whatever still waits is an operation class.
    EXPECT_EQ(waitingDeviceClasses(), std::vector<std::string>());
    // An empty waiting list says nothing about a class that no catalogue row names, so the
    // directory is asked for each of these directly.
    for (const char* name :
         {"Schema::NonVorelPhysicalDrive", "Schema::SEP", "Schema::StorageEnclosure", "Schema::Port", "Schema::Phy",
          "Schema::TapeDrive", "Schema::DriveCage", "Schema::Expander", "Schema::HostBusAdapter",
          "Schema::RemoteVolume", "Schema::FailedArrayController", "Schema::ExternalArrayController",
          "Schema::StorageVolume", "Schema::MirrorGroup", "Schema::ParityGroup", "Schema::DiskExtent",
          "Schema::LicenseKey", "Schema::LicensedFeature", "Schema::Sensor", "Schema::Tasks", "Schema::Slot",
          "Schema::UBMBackplane"})
        EXPECT_NE(Core::deviceClassRegistry(name), nullptr) << name;
    EXPECT_EQ(Core::deviceClassRegistry("Schema::UBMBackplane"),
              &DeviceOperationRegistry<Schema::UBMBackplane>::operations());
    EXPECT_EQ(Core::deviceClassRegistry("Schema::DriveCage"), &DeviceOperationRegistry<Schema::DriveCage>::operations());
    Core::resetLibraryForTesting();
}

TEST(LibraryClasses, TheStartUpNoLongerWaitsForTheListedOperationClasses) {
    Core::resetLibraryForTesting();
    Core::resetClassDirectoryForTesting();
    Varn::initializeLibrary();
    // Each waiting row is held against every listed name. When no row waits, the inner loops do
    // not run and the test passes.
    for (auto catalogue : {Core::storageCatalogue(), Core::flashCatalogue()})
        for (const auto& waiting : Core::waitingEntries(catalogue))
            for (const char* name :
                 {"Operations::DiscoverArrayController", "Operations::WriteAllowedControllerDiscovery",
                  "Operations::DiscoverLicenseKey", "Operations::DiscoverLicensedFeature", "Operations::DiscoverPhy",
                  "Operations::DiscoverServer", "Operations::DiscoverSlot", "Operations::DiscoverUBMBackplane",
                  "Operations::WriteBusRescanType", "Operations::WriteCacheSettings", "Operations::WriteDeviceBlink",
                  "Operations::WriteStorageReenumerate", "Operations::DiscoverTapeDrive",
                  "Operations::ReadPortInfo", "Operations::ReadExpandRebuildInfo"})
                EXPECT_NE(waiting.operationClass, name);
    Core::resetLibraryForTesting();
}

// Every row of both catalogues is registered at start-up, except the
// operation classes named here, which are still being built; once they land
// this list is empty and so is the waiting list.
TEST(LibraryClasses, TheStartUpWaitsOnlyForOperationClassesStillBeingBuilt) {
    // While this list is empty, names() is false for every class, so a single row still waiting
    // fails the test and prints its operation, device type and missing class.
    const std::vector<std::string> stillBeingBuilt = {};
    Core::resetLibraryForTesting();
    Core::resetClassDirectoryForTesting();
    Varn::initializeLibrary();
    for (auto catalogue : {Core::storageCatalogue(), Core::flashCatalogue()})
        for (const auto& waiting : Core::waitingEntries(catalogue)) {
            EXPECT_TRUE(waiting.deviceClass.empty()) << waiting.deviceClass;
            EXPECT_TRUE(names(stillBeingBuilt, waiting.operationClass))
                << waiting.entry.operationName << " on " << waiting.entry.typeName << " waits for "
                << waiting.operationClass;
        }
    Core::resetLibraryForTesting();
}

// The port information reader reads the backplane discovery protocol of
// the port's connector as its connection step, plugged in once however
// often the classes are added.
TEST(LibraryClasses, TheStartUpPlugsTheReadersSteps) {
    // The steps are one shared list that an earlier start-up may have filled, so it is emptied to
    // count only what the two calls below add.
    Operations::portConnectionSteps().clear();
    Varn::addLibraryClasses();
    Varn::addLibraryClasses();
    // Comparing with a list of one element checks both that the step is there and that the second
    // call did not add it again.
    EXPECT_EQ(Operations::portConnectionSteps(),
              std::vector<Operations::PortConnectionStep>{Operations::publishBackplaneDiscoveryProtocol});
    Operations::portConnectionSteps().clear();
}

TEST(LibraryClasses, TheFactoryMakesTheModuleRootOnce) {
    Varn::addLibraryClasses();
    Common::shared_ptr<Core::Device> root = Core::DeviceFactory().getRoot();
    ASSERT_NE(dynamic_cast<Schema::ModRoot*>(root.get()), nullptr);
    // Two separate factory objects must return the same root, so the root cannot belong to a
    // single factory.
    EXPECT_EQ(root.get(), Core::DeviceFactory().getRoot().get());
    EXPECT_TRUE(Core::isRootDevice(*root));
    EXPECT_FALSE(Core::isRootDevice(*Common::shared_ptr<Core::Device>(new Schema::Server())));
    // rfind with position 0 can match only at the start, so 0 means that the id begins with "MR:";
    // otherwise it returns npos.
    EXPECT_EQ(root->UniqueId().rfind("MR:", 0), 0u);
    EXPECT_EQ(root->getAttributeString("ATTR_NAME_VARNMOD_VERSION"), "6.30.8.0 2023-10-11");
}

}  // namespace
