/*
 * Checks library start-up: which operations reach the registry of which device type, in what
 * order, and what a repeated call leaves unchanged. Templates turn the rows of the storage and
 * flash class tables into operation classes; a test adds all or some of them, runs the
 * registration and reads the registries, tables and status patterns. An entry in the type table
 * and an operation attached to a registry are separate things, and many expectations rest on that
 * difference. This state is shared by the whole process, so the fixture resets it around each
 * test. The last tests check the version and the catalogue tables themselves.
 */
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_devices.h"
#include "varn/common/scsi_status.h"
#include "varn/core/device_operation_registration.h"
#include "varn/core/event_source.h"
#include "varn/core/event_source_varn_mod_tree_delta.h"
#include "varn/core/module_initialization.h"
#include "varn/core/module_state.h"
#include "varn/core/operation_catalogue.h"
#include "varn/core/operation_class_directory.h"

namespace {

using namespace TestTree;
using Operations = Core::OperationRegistry::Operations;

// These sizes have to be known at compile time, since the templates below count over them. The
// catalogue test at the end compares them with the real tables, so a row added there calls for a
// change here.
constexpr std::size_t kStorageClasses = 60;
constexpr std::size_t kFlashClasses = 16;

// Treats the two tables as one, storage rows first: index 59 is the last storage row and index 60
// is flash row 0. The index must stay below the sum of both sizes.
const Core::OperationClassRow& classRow(std::size_t index) {
    return index < kStorageClasses ? Core::storageOperationClasses()[index]
                                   : Core::flashOperationClasses()[index - kStorageClasses];
}

// Stands for the catalogue's operation class number I, as its row describes it.
template <std::size_t I>
class CatalogueOperation : public DeviceOperation {
public:
    // Name, kind and flags come from the row, so the operation behaves as the table says. There is
    // one type for each index because addOperationClass takes the class itself as a template
    // argument.
    CatalogueOperation() : DeviceOperation(classRow(I).flags) {}
    std::string nameImpl() const override { return classRow(I).operationName; }
    std::int32_t typeImpl() const override { return classRow(I).kind; }
};

template <std::size_t I>
void addCatalogueClass() {
    // The row's class name is the key under which registration looks for the class; an entry whose
    // key is not found stays waiting.
    Core::addOperationClass<CatalogueOperation<I>>(classRow(I).className);
}

template <std::size_t... I>
void addCatalogueClasses(std::index_sequence<I...>) {
    (addCatalogueClass<I>(), ...);
}

// The index of the class row of the operation.
template <std::size_t I = 0>
void addCatalogueClassNamed(const std::string& operationName) {
    // Ends the recursion over the row numbers: past the last row the body is empty. With an
    // ordinary if the compiler would go on creating functions for ever higher numbers. A name that
    // no row has adds nothing and reports nothing.
    if constexpr (I < kStorageClasses + kFlashClasses) {
        if (operationName == classRow(I).operationName)
            addCatalogueClass<I>();
        else
            addCatalogueClassNamed<I + 1>(operationName);
    }
}

std::vector<std::string> names(const Operations& list) {
    std::vector<std::string> result;
    for (const auto& operation : list) result.push_back(operation->name());
    return result;
}

std::vector<std::string> typeRows() {
    std::vector<std::string> rows;
    // Reads no further than the count, so the result shows only the rows in use, in the order of
    // their registration.
    for (std::uint32_t i = 0; i < Core::deviceTypeTable.count; ++i) rows.push_back(Core::deviceTypeTable.rows[i].name);
    return rows;
}

std::string statusOf(std::uint16_t commandStatus, std::uint8_t asc, std::uint8_t ascq = 0x17) {
    // Callers that leave out the ascq rely on patterns registered with FFh in that place, which
    // match any value, 17h included.
    return SCSIStatus::matchStatusPattern(commandStatus, 0x02, 0x05, asc, ascq);
}

class ModuleInitializationTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Runs before and after each test, so neither leftovers from earlier tests nor those of this
    // one matter. The root class is added last because it has to survive the reset of the class
    // directory.
    void reset() {
        Core::resetLibraryForTesting();
        Core::resetClassDirectoryForTesting();
        clearRegistries();
        // The test root stands for the module root.
        Core::addDeviceClass<Root>("Schema::ModRoot");
    }
    Operations& modRoot() { return DeviceOperationRegistry<Root>::operations(); }
};

// Every operation class and every device class present: the registries hold
// exactly what the catalogues attach and the host enables.
class FullCatalogueTest : public ModuleInitializationTest {
protected:
    void SetUp() override {
        ModuleInitializationTest::SetUp();
        // Creates and adds one class for each of the 60 + 16 = 76 rows.
        addCatalogueClasses(std::make_index_sequence<kStorageClasses + kFlashClasses>());
        // Row 0 is the module root, which reset has already tied to the registry of Root. The
        // other device classes get a plain list from this fixture, so no device type has to be
        // written for them.
        for (std::size_t i = 0; i < Core::deviceClasses().size(); ++i)
            if (i > 0) Core::addDeviceClass(Core::deviceClasses()[i].className, &lists[i]);
    }
    // Finds the list by the position of the type name, with the same exception for row 0 as in
    // SetUp. An unknown name marks the test as failed but still returns a list, as the caller
    // needs a valid reference.
    Operations& registryOf(const std::string& typeName) {
        for (std::size_t i = 0; i < Core::deviceClasses().size(); ++i)
            if (typeName == Core::deviceClasses()[i].typeName) return i == 0 ? modRoot() : lists[i];
        ADD_FAILURE() << typeName;
        return lists[0];
    }
    // The class directory is given the addresses of these lists, so they must last until TearDown
    // has reset it; fixture members do. Index i belongs to device class i.
    std::array<Operations, 18> lists;
};

TEST_F(FullCatalogueTest, AfterStartUpEachTypeHoldsItsAttachedOperationsThenTheEnabledOnes) {
    Core::initializeLibrary();

    // 94 storage entries and 21 flash entries, with none left waiting because their classes are
    // all present.
    EXPECT_EQ(Core::typeOperationTable.count, 115u);
    std::vector<std::string> types;
    for (const auto& row : Core::deviceClasses()) types.push_back(row.typeName);
    EXPECT_EQ(typeRows(), types);
    EXPECT_TRUE(Core::waitingEntries(Core::storageCatalogue()).empty());
    EXPECT_TRUE(Core::waitingEntries(Core::flashCatalogue()).empty());

    // The first two are attached by the storage catalogue. The third is appended when the host's
    // operations are enabled, which is why it comes last.
    EXPECT_EQ(names(modRoot()), (std::vector<std::string>{"OPERATION_DISCOVER_ARRAY_CONTROLLERS",
                                                          "OPERATION_DISCOVER_HOST_BUS_ADAPTERS",
                                                          "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY"}));
    EXPECT_EQ(names(registryOf("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")),
              (std::vector<std::string>{
                  "OPERATION_READ_ARRAY_CONTROLLER_INFO", "OPERATION_READ_ARRAY_CONTROLLER_BOOTABLE_STATUS",
                  "OPERATION_DISCOVER_PORTS", "OPERATION_DISCOVER_SENSORS", "OPERATION_DISCOVER_LICENSE_KEYS",
                  "OPERATION_DISCOVER_LICENSED_FEATURE", "OPERATION_DISCOVER_ARRAYS",
                  "OPERATION_DISCOVER_STORAGE_ENCLOSURES", "OPERATION_DISCOVER_PHYSICAL_DRIVES",
                  "OPERATION_DISCOVER_TAPE_DRIVES", "OPERATION_DISCOVER_EXTERNAL_ARRAY_CONTROLLERS",
                  "OPERATION_DISCOVER_REMOTE_VOLUMES", "OPERATION_DISCOVER_STORAGE_VOLUMES",
                  "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE",
                  // enabled by the host
                  "OPERATION_DISCOVER_EXPANDERS", "OPERATION_READ_BMIC_COMMAND", "OPERATION_WRITE_BMIC_COMMAND",
                  "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE", "OPERATION_WRITE_FLASH_SEP_FIRMWARE",
                  "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE", "OPERATION_WRITE_SCSI_COMMAND"}));
    EXPECT_EQ(names(registryOf("ATTR_VALUE_TYPE_HBA")),
              (std::vector<std::string>{"OPERATION_DISCOVER_STORAGE_ENCLOSURES",
                                        "OPERATION_DISCOVER_NON_VOREL_PHYSICAL_DRIVES",
                                        "OPERATION_DISCOVER_STORAGE_VOLUMES", "OPERATION_WRITE_FLASH_SEP_FIRMWARE"}));
    EXPECT_EQ(names(registryOf("ATTR_VALUE_TYPE_STORAGE_ENCLOSURE")),
              (std::vector<std::string>{"OPERATION_DISCOVER_DRIVE_CAGES",
                                        "OPERATION_DISCOVER_NON_VOREL_PHYSICAL_DRIVES",
                                        "OPERATION_ASSOCIATION_STORAGE_ENCLOSURE_PORT", "OPERATION_DISCOVER_SEPS",
                                        "OPERATION_DISCOVER_EXPANDERS"}));
    EXPECT_EQ(names(registryOf("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")),
              (std::vector<std::string>{"OPERATION_READ_PHYSICAL_DRIVE_INFO",
                                        "OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE",
                                        "OPERATION_ASSOCIATION_MULTI_ACTUATOR_PHYSICAL_DRIVE",
                                        "OPERATION_READ_SCSI_COMMAND", "OPERATION_WRITE_SCSI_COMMAND",
                                        "OPERATION_SEND_ATA_COMMAND"}));
    EXPECT_EQ(names(registryOf("ATTR_VALUE_TYPE_LOGICAL_DRIVE")),
              (std::vector<std::string>{"OPERATION_READ_LOGICAL_DRIVE_INFO", "OPERATION_READ_EXPAND_REBUILD_INFO",
                                        "OPERATION_DISCOVER_MIRROR_GROUPS", "OPERATION_DISCOVER_PARITY_GROUPS"}));
    // A type can have its row in the type table and still have no operation attached.
    for (const char* empty : {"ATTR_VALUE_TYPE_EXPANDER", "ATTR_VALUE_TYPE_TAPE_DRIVE", "ATTR_VALUE_TYPE_SEP"})
        EXPECT_TRUE(registryOf(empty).empty()) << empty;
    EXPECT_EQ(names(registryOf("ATTR_VALUE_TYPE_SERVER")), std::vector<std::string>{});

    // 42 operations attached by the storage catalogue and 16 by the host.
    std::size_t total = 0;
    // The sum over the types catches an operation that landed in a registry not listed above.
    for (const auto& row : Core::deviceClasses()) total += registryOf(row.typeName).size();
    EXPECT_EQ(total, 58u);
}

TEST_F(FullCatalogueTest, TheFlashCatalogueAloneChangesNoRegistry) {
    Core::registerStorageOperations();
    std::vector<std::vector<std::string>> before;
    for (const auto& row : Core::deviceClasses()) before.push_back(names(registryOf(row.typeName)));
    // Only the storage entries are in the table at this point, and no host operation has been
    // enabled.
    EXPECT_EQ(Core::typeOperationTable.count, 94u);

    Core::registerFlashOperations();
    // The 21 flash entries reach the table, 94 + 21 = 115, while the registries stay as they were:
    // flash operations are attached only once the host enables them.
    EXPECT_EQ(Core::typeOperationTable.count, 115u);
    EXPECT_EQ(Core::deviceTypeTable.count, 18u);
    std::vector<std::vector<std::string>> after;
    for (const auto& row : Core::deviceClasses()) after.push_back(names(registryOf(row.typeName)));
    EXPECT_EQ(after, before);
}

TEST_F(ModuleInitializationTest, OnlyEntriesWhoseClassesExistAreRegisteredTheOthersWait) {
    // Two device classes and a few operation classes of this build.
    Core::addDeviceClass<Controller>("Schema::ArrayController");
    Core::addDeviceClass<Drive>("Schema::PhysicalDrive");
    // Names are listed here in a mixed order on purpose of the check below: the registries must
    // follow the catalogue's order, not the order in which classes were added.
    for (const char* name : {"OPERATION_DISCOVER_ARRAY_CONTROLLERS", "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY",
                             "OPERATION_DISCOVER_SERVER", "OPERATION_DISCOVER_PORTS",
                             "OPERATION_READ_ARRAY_CONTROLLER_INFO", "OPERATION_DISCOVER_EXPANDERS",
                             "OPERATION_DISCOVER_TASKS", "OPERATION_WRITE_FLASH_SEP_FIRMWARE",
                             "OPERATION_WRITE_FLASH_NVRAM", "OPERATION_READ_PHYSICAL_DRIVE_INFO",
                             "OPERATION_SEND_ATA_COMMAND", "OPERATION_WRITE_FLASH_PHYSICAL_DRIVE"})
        addCatalogueClassNamed(name);

    Core::initializeLibrary();

    EXPECT_EQ(typeRows(), (std::vector<std::string>{"ATTR_VALUE_TYPE_MOD_ROOT", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                                                    "ATTR_VALUE_TYPE_PHYSICAL_DRIVE"}));
    // 9 entries come from the storage catalogue and 3 from the flash catalogue. Only 8 of these 12
    // show up in the three registries below; the others are registered without being attached.
    EXPECT_EQ(Core::typeOperationTable.count, 12u);
    EXPECT_EQ(names(modRoot()), (std::vector<std::string>{"OPERATION_DISCOVER_ARRAY_CONTROLLERS",
                                                          "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY"}));
    // The controller information comes before the ports although its class was added after theirs.
    // The last two are the operations enabled by the host.
    EXPECT_EQ(names(DeviceOperationRegistry<Controller>::operations()),
              (std::vector<std::string>{"OPERATION_READ_ARRAY_CONTROLLER_INFO", "OPERATION_DISCOVER_PORTS",
                                        "OPERATION_DISCOVER_EXPANDERS", "OPERATION_WRITE_FLASH_SEP_FIRMWARE"}));
    EXPECT_EQ(names(DeviceOperationRegistry<Drive>::operations()),
              (std::vector<std::string>{"OPERATION_READ_PHYSICAL_DRIVE_INFO", "OPERATION_SEND_ATA_COMMAND"}));

    // What waits names the missing classes.
    std::vector<Core::WaitingEntry> waiting = Core::waitingEntries(Core::storageCatalogue());
    // An entry is a pair of operation and device type, so an operation whose class exists still
    // waits for a type whose device class does not.
    EXPECT_EQ(waiting.size(), 94u - 9u);
    ASSERT_FALSE(waiting.empty());
    EXPECT_STREQ(waiting[0].entry.operationName, "OPERATION_DISCOVER_HOST_BUS_ADAPTERS");
    EXPECT_EQ(waiting[0].operationClass, "Operations::DiscoverHostBusAdapter");
    // An empty name means that this part is not missing: the root class exists, and the entry
    // waits for its operation class alone.
    EXPECT_EQ(waiting[0].deviceClass, "");
    bool arrayWaits = false;
    // Here both classes are missing, so the entry has to name both.
    for (const auto& entry : waiting)
        if (std::string(entry.entry.operationName) == "OPERATION_READ_ARRAY_INFO")
            arrayWaits = entry.deviceClass == "Schema::Array" && entry.operationClass == "Operations::ReadArrayInfo";
    EXPECT_TRUE(arrayWaits);
    EXPECT_EQ(Core::waitingEntries(Core::flashCatalogue()).size(), 21u - 3u);
}

TEST_F(ModuleInitializationTest, RegistrationRunsInItsFixedOrderAndTheHostStepComesBeforeTheEnabledPairs) {
    addCatalogueClassNamed("OPERATION_DISCOVER_ARRAY_CONTROLLERS");
    addCatalogueClassNamed("OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY");

    // Enabling before the registrations changes nothing.
    Core::enableHostOperations();
    // Enabling picks from what is registered, and nothing is yet. It also must not count as done,
    // since the call inside initializeLibrary has to work afterwards.
    EXPECT_EQ(Core::typeOperationTable.count, 0u);
    EXPECT_TRUE(modRoot().empty());

    // Shows that the callback ran at all; otherwise its expectations could be skipped without
    // notice.
    bool hookRan = false;
    // The callback runs between registration and enabling. By then the event source, the type
    // table and the status patterns are in place, but only the operation that the catalogue
    // attaches itself is in the registry.
    Core::initializeLibrary([&] {
        hookRan = true;
        EXPECT_EQ(Core::eventSourceCount(), 1u);
        // Both operations are in the table, while the next check finds just one attached: the
        // other waits for the enabling step.
        EXPECT_EQ(Core::typeOperationTable.count, 2u);
        EXPECT_EQ(names(modRoot()), std::vector<std::string>{"OPERATION_DISCOVER_ARRAY_CONTROLLERS"});
        EXPECT_EQ(statusOf(0x00FF, 0x2C), "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
    });
    EXPECT_TRUE(hookRan);
    EXPECT_EQ(names(modRoot()), (std::vector<std::string>{"OPERATION_DISCOVER_ARRAY_CONTROLLERS",
                                                          "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY"}));

    // Enabling again changes nothing.
    Core::enableHostOperations();
    EXPECT_EQ(modRoot().size(), 2u);
}

TEST_F(ModuleInitializationTest, TheModuleSetUpRunsOnceWithItsFirstSwitches) {
    const bool off = false;
    const bool on = true;
    Core::initializeModule(off, off);
    // The opposite switches make the test tell the two calls apart: had the second one taken
    // effect, both checks below would fail.
    Core::initializeModule(on, on);
    EXPECT_FALSE(Core::isTreeDumpEnabled());
    EXPECT_FALSE(Core::isOperationTimingEnabled());
    // A second set-up would otherwise show as a second event source.
    EXPECT_EQ(Core::eventSourceCount(), 1u);

    Common::shared_ptr<EventSourceCreatorBase> creator =
        Core::findEventSourceCreator("EVENT_SOURCE_VARNMOD_TREE_DELTA");
    ASSERT_TRUE(creator);
    // The pointer from create belongs to the caller, so it goes straight into an owner that
    // deletes it.
    std::unique_ptr<Core::EventSource> source(creator->create());
    // The cast gives null for a different class, so it proves which event source the name leads
    // to.
    auto* treeDelta = dynamic_cast<EventSourceVarnModTreeDelta*>(source.get());
    ASSERT_NE(treeDelta, nullptr);
    EXPECT_EQ(treeDelta->pollInterval(), 300001u);

    // After a reset the next start-up takes its own switches.
    Core::resetLibraryForTesting();
    EXPECT_EQ(Core::eventSourceCount(), 0u);
    // The switches differ, which also shows their order: the first is the tree dump, the second
    // the operation timing.
    Core::initializeModule(on, off);
    EXPECT_TRUE(Core::isTreeDumpEnabled());
    EXPECT_FALSE(Core::isOperationTimingEnabled());
}

TEST_F(ModuleInitializationTest, TheStatusPatternsApplyToCommandStatus00FFhWithAnyAscq) {
    Core::initializeLibrary();
    struct Case {
        std::uint16_t commandStatus;
        std::uint8_t asc;
        std::uint8_t ascq;
        const char* text;
    };
    // ASC 24h is tried with two ASCQ values to show that the ASCQ is not looked at. The last two
    // rows each miss in one part, the command status or the ASC, and fall back to the general
    // failure text.
    const Case cases[] = {
        {0x00FF, 0x24, 0x00, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB"},
        {0x00FF, 0x24, 0xFE, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB"},
        {0x00FF, 0x26, 0x17, "ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST"},
        {0x00FF, 0x2C, 0x01, "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR"},
        {0x0000, 0x26, 0x17, "ATTR_VALUE_STATUS_FAILURE"},
        {0x00FF, 0x25, 0x00, "ATTR_VALUE_STATUS_FAILURE"},
    };
    // The ASC is cast to int for the message because a stream prints an 8-bit value as a
    // character.
    for (const Case& c : cases)
        EXPECT_EQ(statusOf(c.commandStatus, c.asc, c.ascq), c.text) << std::hex << c.commandStatus << " " << int(c.asc);
    // Only the third value differs from a case that matches, 06h in place of 05h, so that part
    // must be equal too.
    EXPECT_EQ(SCSIStatus::matchStatusPattern(0x00FF, 0x02, 0x06, 0x24, 0x00), "ATTR_VALUE_STATUS_FAILURE");
}

TEST_F(ModuleInitializationTest, RepeatedCatalogueRegistrationsReturnBeforeDoingAnything) {
    addCatalogueClassNamed("OPERATION_DISCOVER_ARRAY_CONTROLLERS");
    Core::registerStorageOperations();
    // True tells that this call did the registration, so the storage step before it had not. The
    // later call returns false.
    EXPECT_TRUE(Core::registerFlashErrorStatus());
    // Replacing the patterns shows whether a later call registers them again.
    SCSIStatus::registerStatus(0x00FF, 0x02, 0x05, 0x26, 0xFF, "REPLACED_26");
    SCSIStatus::registerStatus(0x00FF, 0x02, 0x05, 0x2C, 0xFF, "REPLACED_2C");

    Core::registerStorageOperations();
    // This is the first flash registration in the test, but the flash error pattern is already
    // registered, so REPLACED_2C must outlast it too.
    Core::registerFlashOperations();
    EXPECT_FALSE(Core::registerFlashErrorStatus());
    EXPECT_EQ(statusOf(0x00FF, 0x26), "REPLACED_26");
    EXPECT_EQ(statusOf(0x00FF, 0x2C), "REPLACED_2C");
    // One operation class was added and it has one entry, so a repeated registration would show as
    // a higher count here or in the registry.
    EXPECT_EQ(Core::typeOperationTable.count, 1u);
    EXPECT_EQ(modRoot().size(), 1u);
}

TEST_F(ModuleInitializationTest, TheFlashPatternEndsUpOnceAfterEveryEarlierPattern) {
    Core::registerStorageOperations();
    Core::registerFlashOperations();
    // A catch-all registered after the catalogues would come after the
    // flash pattern: the flash pattern still wins for ASC 2Ch.
    SCSIStatus::registerStatus(0x00FF, 0x02, 0x05, 0xFF, 0xFF, "LATER_ANY_ASC");
    EXPECT_EQ(statusOf(0x00FF, 0x2C), "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR");
    // No earlier pattern covers 30h, which proves that the catch-all is active and simply comes
    // later.
    EXPECT_EQ(statusOf(0x00FF, 0x30), "LATER_ANY_ASC");
}

TEST(ModuleVersion, IsSixThirtyEightZeroOfTheEleventhOfOctober2023) {
    EXPECT_EQ(Core::getModuleVersionText(), "6.30.8.0");
    EXPECT_EQ(Core::getModuleBuildDate(), "2023-10-11");
    EXPECT_EQ(Core::getModuleVersionMajor(), 6);
    EXPECT_EQ(Core::getModuleVersionMinor(), 30);
    // The build number is the third part of the text, not the last.
    EXPECT_EQ(Core::getModuleVersionBuild(), 8);
}

TEST(OperationCatalogue, TablesHoldTheirRowsAndEveryEntryHasItsClassRow) {
    EXPECT_EQ(Core::storageCatalogue().size(), 94u);
    EXPECT_EQ(Core::flashCatalogue().size(), 21u);
    // Ties the constants used by the templates to the tables: a wrong split between storage and
    // flash would give operations the rows of others.
    EXPECT_EQ(Core::storageOperationClasses().size(), kStorageClasses);
    EXPECT_EQ(Core::flashOperationClasses().size(), kFlashClasses);
    EXPECT_EQ(Core::deviceClasses().size(), 18u);
    EXPECT_EQ(Core::enabledOperationPairs().size(), 37u);
    for (auto catalogue : {Core::storageCatalogue(), Core::flashCatalogue()}) {
        for (const auto& entry : catalogue) {
            // An entry without a class row or a device class could never leave the waiting list,
            // so a misspelt name in the catalogue shows up here.
            EXPECT_NE(Core::findOperationClass(entry.operationName), nullptr) << entry.operationName;
            EXPECT_FALSE(Core::deviceClassOf(entry.typeName).empty()) << entry.typeName;
        }
    }
    // The expander's SMP entry sits after the SEP entries.
    const auto storage = Core::storageCatalogue();
    std::size_t smp = 0;
    for (std::size_t i = 0; i < storage.size(); ++i)
        if (std::string(storage[i].operationName) == "OPERATION_SEND_SMP_COMMAND") smp = i;
    // The order of entries decides the order in a registry, so the neighbours of this entry are
    // pinned on both sides.
    EXPECT_STREQ(storage[smp - 1].typeName, "ATTR_VALUE_TYPE_SEP");
    EXPECT_STREQ(storage[smp + 1].typeName, "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE");

    const Core::OperationClassRow* nvram = Core::findOperationClass("OPERATION_READ_NVRAM");
    ASSERT_NE(nvram, nullptr);
    // The kind is taken from the row and cannot be told from the name: this operation is called a
    // read but counts as a write, and the one below is a read by name and a discovery by kind.
    EXPECT_EQ(nvram->kind, DeviceOperation::KindWrite);
    const Core::OperationClassRow* ofa = Core::findOperationClass("OPERATION_READ_CONTROLLER_OFA_STATUS");
    ASSERT_NE(ofa, nullptr);
    EXPECT_EQ(ofa->kind, DeviceOperation::KindDiscover);
    EXPECT_EQ(ofa->flags, 15);
}

}  // namespace
