#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvex/hal/inventory_interface.h"
#include "corvex/hal/storage_api_references.h"
#include "corvex/hal/storage_api_varn.h"
#include "corvex/runtime/log_stream_base.h"
#include "corvex/runtime/option_parser.h"
#include "scratch_dir.h"
#include "varn/common/debug_log.h"
#include "varn/core/device.h"
#include "varn/core/device_operation.h"
#include "varn/core/device_operation_registration.h"
#include "varn/core/module_initialization.h"
#include "varn/core/operation_catalogue.h"
#include "varn/core/operation_class_directory.h"

namespace {

using hal::StorageApiInterface;
using hal::StorageApiVarn;
using Kind = StorageApiVarn::BindingKind;

// Every identifier with its member, in declaration order.
std::vector<std::pair<std::string, std::string StorageApiInterface::*>> identifiers() {
    // The list macro expands the row macro once per identifier, giving its name as text and a
    // pointer to the member. A new identifier joins the tests by itself, but the fixed counts 199
    // and 28 below must then be adjusted.
    return {
#define IDENTIFIER_ROW(name) {#name, &StorageApiInterface::name},
        CORVEX_STORAGE_API_IDENTIFIERS(IDENTIFIER_ROW)
#undef IDENTIFIER_ROW
    };
}

// The pairs an update run needs, in the order they are enabled.
const std::array<std::pair<const char*, const char*>, 37> enabledPairs = {{
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_ARRAY_CONTROLLERS"},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_HOST_BUS_ADAPTERS"},
    {"ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_ARRAY_CONTROLLER_INFO"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_STORAGE_ENCLOSURES"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_ARRAYS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_EXPANDERS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_PHYSICAL_DRIVES"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_DISCOVER_PORTS"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_READ_BMIC_COMMAND"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_BMIC_COMMAND"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_FLASH_SEP_FIRMWARE"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE"},
    {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_HBA", "OPERATION_DISCOVER_STORAGE_ENCLOSURES"},
    {"ATTR_VALUE_TYPE_HBA", "OPERATION_DISCOVER_NON_VOREL_PHYSICAL_DRIVES"},
    {"ATTR_VALUE_TYPE_HBA", "OPERATION_WRITE_FLASH_SEP_FIRMWARE"},
    {"ATTR_VALUE_TYPE_PORT", "OPERATION_ASSOCIATION_PORT_DEVICE"},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_SEPS"},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_EXPANDERS"},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_DRIVE_CAGES"},
    {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "OPERATION_DISCOVER_NON_VOREL_PHYSICAL_DRIVES"},
    {"ATTR_VALUE_TYPE_DRIVE_CAGE", "OPERATION_DISCOVER_PHYSICAL_DRIVES"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_READ_PHYSICAL_DRIVE_INFO"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_READ_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_WRITE_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "OPERATION_SEND_ATA_COMMAND"},
    {"ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE", "OPERATION_WRITE_SCSI_COMMAND"},
    {"ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE", "OPERATION_SEND_ATA_COMMAND"},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_READ_ARRAY_INFO"},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_DISCOVER_LOGICAL_DRIVES"},
    {"ATTR_VALUE_TYPE_ARRAY", "OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE"},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_READ_LOGICAL_DRIVE_INFO"},
    {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "OPERATION_READ_EXPAND_REBUILD_INFO"},
}};

// Stands for the operation class of enabled pair I: its name and kind as
// the catalogue describes them, and nothing else.
template <std::size_t I>
class StandInOperation : public Core::DeviceOperation {
public:
    StandInOperation() : DeviceOperation(row().flags) {}
    std::string nameImpl() const override { return row().operationName; }
    std::int32_t typeImpl() const override { return row().kind; }

private:
    static const Core::OperationClassRow& row() {
        return *Core::findOperationClass(Core::enabledOperationPairs()[I].operationName);
    }
};

// The comma fold instantiates and adds one class per index, from 0 upwards, under the class name
// the catalogue gives. An operation enabled for two types, such as OPERATION_DISCOVER_EXPANDERS,
// is added once for each pair under the same class name.
template <std::size_t... I>
void addStandInOperations(std::index_sequence<I...>) {
    (Core::addOperationClass<StandInOperation<I>>(
         Core::findOperationClass(Core::enabledOperationPairs()[I].operationName)->className),
     ...);
}

// Reads in binary so that line ends are compared as written. A file that does not exist gives an
// empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Its address is handed to the debug log as time source, which makes the stamps in the log
// predictable to the second.
platform::LocalTime fixedTime() {
    platform::LocalTime t;
    t.year = 2024;
    t.month = 3;
    t.day = 9;
    t.hour = 14;
    t.minute = 5;
    t.second = 7;
    return t;
}

// An interface that only registers.
class RegisteredOnly : public StorageApiInterface {};

// The binding over a table of the test's choosing.
class BoundWith : public StorageApiVarn {
public:
    // The span is a view and owns nothing, so the table passed in must stay alive as long as the
    // binding uses it.
    explicit BoundWith(std::span<const Binding> table) : StorageApiVarn(table) {}
};

// Keeps the objects that the process-wide references point at, so they live until after TearDown
// has cleared those references.
class StorageApiVarnTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        reset();
        // reset() leaves the time source alone, so it is taken back here. Otherwise a test that
        // set fixedTime would pass its frozen clock on to the next one.
        Common::setDebugLogTimeSource(nullptr);
    }
    // Puts the library, the class directory, the debug log, the published references and the log
    // path back to their starting state. One test also calls it midway to construct again from a
    // clean start.
    static void reset() {
        Core::resetLibraryForTesting();
        Core::resetClassDirectoryForTesting();
        Common::resetDebugLogForTesting();
        hal::storageApiReferences() = hal::StorageApiReferences();
        hal::debugLogPath() = "zerivar_debug.log";
    }

    // Publishes a command line parsed as the installer parses its own.
    void publishCommandLine(std::vector<const char*> arguments) {
        // The option has to be known before parse() runs. The parser is given a program name as
        // its first argument, as in a real command line, so "host" is put in front of the caller's
        // arguments.
        options.addOption("api-verbose-log", Corvex::OptionParser::REQUIRED_ARGUMENT, "");
        arguments.insert(arguments.begin(), "host");
        options.parse(static_cast<std::int32_t>(arguments.size()), arguments.data());
        // Only addresses are published, so a test must call this before it constructs the binding
        // and may still alter a reference in between.
        hal::storageApiReferences().options = &options;
        hal::storageApiReferences().apiLog = &apiLog;
        hal::debugLogPath() = debugLog;
    }

    // Must stay declared before debugLog, whose initializer calls it; members are initialized in
    // the order of their declaration.
    testsupport::ScratchDir scratch;
    const std::string debugLog = scratch.file("component_API_2024_03_09_14_05_07.log");
    Corvex::OptionParser options;
    Corvex::LogStreamBase apiLog;
    // Registries of device classes the test makes known; they outlive the
    // reset in TearDown.
    std::vector<Core::OperationRegistry::Operations> typeLists;
};

TEST_F(StorageApiVarnTest, EveryIdentifierStartsAsItsRegisteredText) {
    RegisteredOnly registered;
    const auto all = identifiers();
    ASSERT_EQ(all.size(), 199u);
    // Gathers the names to show they are distinct: two equal names would leave the set smaller
    // than 199.
    std::set<std::string> names;
    for (const auto& [name, member] : all) {
        names.insert(name);
        EXPECT_EQ(registered.*member, "::hal::STORAGE_API::" + name);
        EXPECT_EQ(registered.getIdentifierMap().at(name), "::hal::STORAGE_API::" + name);
    }
    EXPECT_EQ(names.size(), 199u);
    EXPECT_EQ(registered.getIdentifierMap().size(), 199u);
}

// Locking twice on one thread shows that the lock is recursive; with a plain mutex the second call
// would not return properly.
TEST_F(StorageApiVarnTest, TheBridgeLockIsTakenAgainByItsHolder) {
    RegisteredOnly api;
    api.lock();
    api.lock();
    api.unlock();
    api.unlock();
    // Released as often as taken: another thread gets it.
    std::thread other([&] {
        api.lock();
        api.unlock();
    });
    // If the two unlocks had not fully released the lock, the other thread would wait forever and
    // this join with it, so that failure shows as a hang.
    other.join();
}

TEST_F(StorageApiVarnTest, TheBindingTableHasItsKindsAndFollowsTheNamingRule) {
    std::size_t names = 0, values = 0, types = 0;
    std::set<std::string> bound;
    for (const auto& binding : StorageApiVarn::bindings()) {
        bound.insert(binding.identifier);
        const std::string id = binding.identifier;
        // A value identifier contains "Value", ends in "NameType" or is one of the two zoning
        // names: CtrlAttrNameType counts as a value, CtrlAttrMarketName as a name. The size test
        // comes first because, for an id shorter than eight characters, the subtraction would wrap
        // around and compare() would throw.
        const bool valueByName = id.find("Value") != std::string::npos ||
                                 (id.size() > 8 && id.compare(id.size() - 8, 8, "NameType") == 0) ||
                                 id == "CtrlAttrZoningEnabledTrue" || id == "CtrlAttrZoningEnabledFalse";
        switch (binding.kind) {
            case Kind::Name:
                ++names;
                EXPECT_FALSE(valueByName) << id;
                break;
            case Kind::Value:
                ++values;
                EXPECT_TRUE(valueByName) << id;
                break;
            case Kind::Type:
                ++types;
                EXPECT_EQ(id, "AttrType");
                break;
        }
    }
    EXPECT_EQ(names, 104u);
    EXPECT_EQ(values, 66u);
    EXPECT_EQ(types, 1u);
    // The kinds add up to the same number, 104 + 66 + 1 = 171, so no identifier is bound twice.
    // That leaves 28 of the 199 unbound, which the next test counts.
    EXPECT_EQ(bound.size(), 171u);
    // The unbound value identifiers; everything else left out is fetched by
    // commands.
    for (const char* id : {"CtrlAttrPendingControllerModeValueMixed", "PhysicalDrive4knAttrNameType",
                           "PhysicalDriveAttrTypeValue4kn", "CtrlAttrImmediate", "PhysicalDriveAttrVendorValueZJ",
                           "PhysicalDriveAttrSuppGPLLogQWMaskC0"}) {
        EXPECT_EQ(bound.count(id), 0u) << id;
    }
}

TEST_F(StorageApiVarnTest, BindsToTheStartedLibrary) {
    // Construction alone binds the texts and starts the library; the checks that follow just read
    // the result.
    StorageApiVarn api;

    // Value identifiers and the type attribute hold the library's texts;
    // attribute-name identifiers keep theirs and translate through the map.
    EXPECT_EQ(api.AttrType, "ATTR_NAME_TYPE");
    EXPECT_EQ(api.CtrlAttrNameType, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    // The slot the library could not learn, which a name says in words.
    EXPECT_EQ(api.CtrlAttrSlotValueUnknown, "ATTR_VALUE_SLOT_UNKNOWN");
    EXPECT_EQ(api.HbaAttrSlotValueUnknown, "ATTR_VALUE_SLOT_UNKNOWN");
    EXPECT_EQ(api.CtrlAttrMarketName, "::hal::STORAGE_API::CtrlAttrMarketName");
    const auto& map = api.getAttributeNameMap();
    // The map takes both forms as key, the registered text and the library text, which maps to
    // itself. A caller can translate an attribute name without knowing which form it holds.
    EXPECT_EQ(map.at("::hal::STORAGE_API::CtrlAttrMarketName"), "ATTR_NAME_MARKETING_NAME");
    EXPECT_EQ(map.at("ATTR_NAME_MARKETING_NAME"), "ATTR_NAME_MARKETING_NAME");
    // This map is keyed by the bare identifier name and yields the library text for a bound
    // identifier; an unbound one such as CtrlAttrImmediate yields its registered text.
    EXPECT_EQ(api.getIdentifierMap().at("CtrlAttrMarketName"), "ATTR_NAME_MARKETING_NAME");
    EXPECT_EQ(api.getIdentifierMap().at("CtrlAttrImmediate"), "::hal::STORAGE_API::CtrlAttrImmediate");

    // Rows whose text is not the obvious one.
    const std::vector<std::pair<std::string, std::string>> irregular = {
        {"HbaAttrAdapterTypeValueVorel", "ATTR_VALUE_ADAPTER_TYPE_VOREL"},
        {"NonVorelDriveAttrNameType", "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE"},
        {"CtrlAttrControllerModeValueXv", "ATTR_VALUE_CONTROLLER_MODE_VOREL"},
        {"CtrlAttrPciDeviceID", "ATTR_NAME_DEVICE_ID_HEX"},
        {"HbaAttrSubsystemID", "ATTR_NAME_SUBSYSTEM_ID"},
        {"CtrlAttrSubSystemIdHex", "ATTR_NAME_SUBSYSTEM_ID_HEX"},
        {"PhysicalDriveAttrInterfaceValueNVME", "ATTR_VALUE_INTERFACE_NVME_HDD"},
        {"PhysicalDriveAttrTypeValueHba", "ATTR_VALUE_DRIVE_TYPE_HBA_MODE"},
        {"LunAttrUniqueID", "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER"},
        {"EnclosureAttrPSUStatus", "ATTR_NAME_POWER_SUPPLY_STATUS"},
        // Attribute names bound to type values: read as empty attributes.
        {"ArrayAttrType", "ATTR_VALUE_TYPE_ARRAY"},
        {"LunAttrType", "ATTR_VALUE_TYPE_LOGICAL_DRIVE"},
        {"MirrorGroupAttrType", "ATTR_VALUE_TYPE_MIRROR_GROUP"},
        {"ParityGroupAttrType", "ATTR_VALUE_TYPE_PARITY_GROUP"},
    };
    for (const auto& [id, text] : irregular) EXPECT_EQ(api.getIdentifierMap().at(id), text) << id;
    // The binding's kind decides what the member holds, not the look of the library text: this one
    // is bound as a name, so the member keeps its registered text although the library text is a
    // type value.
    EXPECT_EQ(api.ArrayAttrType, "::hal::STORAGE_API::ArrayAttrType");

    // Every binding as its kind says; shared library texts stay distinct
    // identifiers.
    std::set<std::string> bound;
    for (const auto& binding : StorageApiVarn::bindings()) {
        const std::string registered = "::hal::STORAGE_API::" + std::string(binding.identifier);
        bound.insert(binding.identifier);
        // A name binding leaves the member at its registered text, while value and type bindings
        // store the library text in it. The maps checked below are filled the same way for the
        // three kinds.
        EXPECT_EQ(api.*binding.member, binding.kind == Kind::Name ? registered : binding.libraryText)
            << binding.identifier;
        EXPECT_EQ(api.getIdentifierMap().at(binding.identifier), binding.libraryText);
        EXPECT_EQ(map.at(registered), binding.libraryText);
        EXPECT_EQ(map.at(binding.libraryText), binding.libraryText);
    }
    // Both identifiers translate to one library text, so they can be told apart only by their
    // registered texts. This is why name members are not overwritten.
    EXPECT_EQ(map.at("::hal::STORAGE_API::HbaAttrStatus"), "ATTR_NAME_STATUS");
    EXPECT_EQ(map.at("::hal::STORAGE_API::DriveCageAttrStatus"), "ATTR_NAME_STATUS");

    // The unbound ones keep their registered texts and are not translated.
    std::size_t unbound = 0;
    for (const auto& [name, member] : identifiers()) {
        if (bound.count(name)) continue;
        ++unbound;
        EXPECT_EQ(api.*member, "::hal::STORAGE_API::" + name);
        EXPECT_EQ(api.getIdentifierMap().at(name), "::hal::STORAGE_API::" + name);
        // Uses count() because at() would throw for a missing key, and missing is what is expected
        // here.
        EXPECT_EQ(map.count("::hal::STORAGE_API::" + name), 0u) << name;
    }
    EXPECT_EQ(unbound, 28u);

    // The library's root device.
    ASSERT_TRUE(api.getRootDevice());
    EXPECT_EQ(api.getRootDevice()->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_MOD_ROOT");
}

TEST_F(StorageApiVarnTest, AnEmptyLibraryTextStopsConstructionBeforeTheLibraryStarts) {
    // Works on a copy, so the emptied text does not reach the binding table that the other tests
    // use.
    std::vector<StorageApiVarn::Binding> table(StorageApiVarn::bindings().begin(), StorageApiVarn::bindings().end());
    auto marketName = std::find_if(table.begin(), table.end(), [](const auto& binding) {
        return std::string(binding.identifier) == "CtrlAttrMarketName";
    });
    // The iterator is written through next, so a missing row must end the test here.
    ASSERT_NE(marketName, table.end());
    marketName->libraryText = "";
    hal::storageApiReferences().apiLog = &apiLog;

    try {
        BoundWith api(table);
        // Reached only if the constructor returns. FAIL() records the failure and leaves the test
        // without throwing, so the handler below does not see it.
        FAIL() << "constructed with an empty library text";
    } catch (const StorageApiVarn::FailedInitializeLibraryException& e) {
        EXPECT_EQ(e.message(), "Failed to initialize the ZeriVAR library");
        // The detail names the attribute by the source expression of its library constant, since
        // the text itself is empty and could not identify it.
        EXPECT_EQ(e.detail(),
                  "Empty value for attribute std::string(Interface::StorageMod::ArrayController::ATTR_NAME_MARKETING_NAME)");
        EXPECT_EQ(e.getStatus(), 0);
    }
    // No catalogue was registered.
    EXPECT_EQ(Core::typeOperationTable.count, 0u);

    // The type attribute's text is quoted in place.
    table.assign(StorageApiVarn::bindings().begin(), StorageApiVarn::bindings().end());
    // Relies on the type attribute being the first row of the binding table. The table was filled
    // afresh just before, so this is the one empty text in it.
    table.front().libraryText = "";
    try {
        BoundWith api(table);
        FAIL() << "constructed with an empty type attribute";
    } catch (const StorageApiVarn::FailedInitializeLibraryException& e) {
        EXPECT_EQ(e.detail(), "Empty value for attribute std::string(\"ATTR_NAME_TYPE\")");
    }
}

// First compares the library's list with the table above, then makes the operations and device
// classes known, constructs the binding and looks at what ended up attached to each type. The
// setup has to come before the construction, which does the attaching.
TEST_F(StorageApiVarnTest, EnablesTheUpdateRunsPairsInOrderAfterTheCatalogues) {
    // The library's list is the one an update run needs.
    ASSERT_EQ(Core::enabledOperationPairs().size(), enabledPairs.size());
    for (std::size_t i = 0; i < enabledPairs.size(); ++i) {
        EXPECT_STREQ(Core::enabledOperationPairs()[i].typeName, enabledPairs[i].first) << i;
        EXPECT_STREQ(Core::enabledOperationPairs()[i].operationName, enabledPairs[i].second) << i;
    }

    // Every class of these pairs known, so that each can be attached.
    addStandInOperations(std::make_index_sequence<37>());
    // Collects each type once, in order of first appearance; the 37 pairs come down to 10 types.
    std::vector<std::string> types;
    for (const auto& [type, operation] : enabledPairs) {
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
    // Sized in one step, before addresses of its elements are handed out below. Growing the vector
    // later could move the elements and leave the directory with dangling pointers.
    typeLists.resize(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        const std::string className = Core::deviceClassOf(types[i]);
        // A class that already has a registry keeps it, and its slot in typeLists stays unused.
        // The test also covers two types that map to the same class.
        if (!Core::deviceClassRegistry(className)) Core::addDeviceClass(className, &typeLists[i]);
    }

    StorageApiVarn api;

    for (const std::string& type : types) {
        const Core::OperationRegistry::Operations* registry = Core::deviceClassRegistry(Core::deviceClassOf(type));
        ASSERT_NE(registry, nullptr) << type;
        std::vector<std::string> attached;
        for (const auto& operation : *registry) attached.push_back(operation->name());
        // Each pair is attached once; those the catalogues did not attach
        // come last, in the order they were enabled.
        std::vector<std::string> enabledLater;
        // Walks the library's list in its own order, so enabledLater holds the expected tail for
        // this type. Pairs marked as already attached must still occur exactly once, but their
        // place is not checked.
        for (const auto& pair : Core::enabledOperationPairs()) {
            if (type != pair.typeName) continue;
            EXPECT_EQ(std::count(attached.begin(), attached.end(), pair.operationName), 1) << type << " " << pair.operationName;
            if (!pair.alreadyAttached) enabledLater.push_back(pair.operationName);
        }
        // Guards the subtraction below, which would step before the beginning if fewer operations
        // were attached than expected.
        ASSERT_GE(attached.size(), enabledLater.size());
        // Compares just the tail: with three late pairs, the last three attached names must be
        // these three, in the same order.
        EXPECT_EQ(std::vector<std::string>(attached.end() - static_cast<std::ptrdiff_t>(enabledLater.size()), attached.end()),
                  enabledLater)
            << type;
    }
}

TEST_F(StorageApiVarnTest, ApiVerboseLogWritesTheMaskLineAndOpensTheDebugLog) {
    Common::setDebugLogTimeSource(&fixedTime);
    publishCommandLine({"/api-verbose-log", "1F"});

    StorageApiVarn api;

    // The mask is echoed as it was typed, and this log ends its lines with CR LF, while the debug
    // log below uses a bare LF.
    EXPECT_EQ(apiLog.getContents(), "Debug Mask option: 1F\r\n");
    // Mask 1Fh: the BMIC category (10h) is written, the address one (20h) not.
    Common::debugLog(Common::DebugBmic, "bmic line");
    Common::debugLog(Common::DebugAddress, "address line");
    // The whole file is compared, so this also shows that construction itself wrote nothing in the
    // categories of this mask.
    EXPECT_EQ(readFile(debugLog), "[2024-03-09 14:05:07] bmic line\n");
}

TEST_F(StorageApiVarnTest, DebugLogIsAppendedWithMaskZeroForANonHexArgumentAndOmittedWithoutTheOption) {
    {
        // The inner block closes the stream, so the line is on disk before the library opens the
        // same file for appending.
        std::ofstream earlier(debugLog, std::ios::binary);
        earlier << "earlier run\n";
    }
    // "zz" has no hex digit and gives mask 0. The log is still opened, since that depends on the
    // option being present and not on its value.
    publishCommandLine({"/api-verbose-log", "zz"});
    StorageApiVarn api;
    EXPECT_EQ(apiLog.getContents(), "Debug Mask option: zz\r\n");
    EXPECT_TRUE(Common::isDebugLogEnabled());
    // A line is written when its category shares a bit with the mask, and 7FFFFFFFh and 0 share
    // none, so the file keeps just its earlier line.
    Common::debugLog(0x7FFFFFFF, "no category passes mask 0");
    EXPECT_EQ(readFile(debugLog), "earlier run\n");

    // The option not given, or no option parser published: no debug log and
    // no line.
    reset();
    // A separate parser is needed because the fixture's own has already parsed the option. This
    // one knows the option too but is given "/s" alone, so the case tested is an option that is
    // known and absent.
    Corvex::OptionParser without;
    without.addOption("api-verbose-log", Corvex::OptionParser::REQUIRED_ARGUMENT, "");
    const char* arguments[] = {"host", "/s"};
    without.addOption('s', "silent", Corvex::OptionParser::NO_ARGUMENT, "");
    without.parse(2, arguments);
    Corvex::LogStreamBase quiet;
    hal::storageApiReferences().options = &without;
    hal::storageApiReferences().apiLog = &quiet;
    StorageApiVarn second;
    EXPECT_FALSE(Common::isDebugLogEnabled());
    EXPECT_EQ(quiet.getContents(), "");

    // Drops the published parser and log as well, so the third construction finds no command line
    // at all.
    reset();
    StorageApiVarn third;
    EXPECT_FALSE(Common::isDebugLogEnabled());
}

TEST_F(StorageApiVarnTest, WithoutAnApiLogTheDebugLogStillOpens) {
    publishCommandLine({"/api-verbose-log", "4"});
    // Must follow publishCommandLine(), which publishes the log. The mask line then has nowhere to
    // go, and opening the debug log must not depend on it.
    hal::storageApiReferences().apiLog = nullptr;
    StorageApiVarn api;
    EXPECT_TRUE(Common::isDebugLogEnabled());
    EXPECT_EQ(apiLog.getContents(), "");
}

TEST_F(StorageApiVarnTest, ApiVerboseLogFourRecordsTheReenumerationOfTheTree) {
    Common::setDebugLogTimeSource(&fixedTime);
    publishCommandLine({"/api-verbose-log", "4"});
    StorageApiVarn api;

    // What the tree builder does with the root.
    Core::Device::Results results;
    Core::Device::ReenumeratePredicate everything;
    // Walks the device tree from the root and writes the log lines that are checked below; the
    // results themselves are not looked at.
    api.getRootDevice()->Reenumerate(results, everything);

    // The root's own lines come first; the discovery of the devices below it
    // runs as far as the library's operation classes go.
    const std::string log = readFile(debugLog);
    const std::string stamp = "[2024-03-09 14:05:07] ";
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Seven is the start line, the five phase lines searched for below and the completion line.
    // The check also makes front() and back() valid.
    ASSERT_GE(lines.size(), 7u) << log;
    // rfind() with position 0 tests for a prefix. The rest of the line is left open.
    EXPECT_EQ(lines.front().rfind(stamp + "Reenumerate Start: ", 0), 0u) << log;
    const std::string root = "Processing device: " + api.getRootDevice()->UniqueId();
    // The list mixes literals with a std::string, and c_str() gives its elements one common type.
    // Each line is searched for in the whole log, so the order of the phases is not checked.
    for (const std::string phase : {"Top-Down Reenumerate", root.c_str(), "CreateAssociations", "Bottom-Up Reenumerate",
                                    "RegisterWriteOperations"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), stamp + phase), lines.end()) << phase << "\n" << log;
    }
    EXPECT_EQ(lines.back(), stamp + "Reenumerate Complete");
    // Mask 4 takes only the reenumeration category.
    EXPECT_EQ(log.find("Performing Operation"), std::string::npos);
}

}  // namespace
