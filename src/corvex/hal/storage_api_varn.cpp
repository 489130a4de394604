/*
 * Connects the identifier strings of StorageApiInterface to the texts the storage library uses,
 * then starts the library and takes its root device. A constant table pairs each identifier with a
 * library text and a kind, and the constructor passes the rows one by one to bind, which fills the
 * translation maps and, for kinds other than Name, overwrites the identifier itself. Only when
 * every row has been accepted does initializeLibrary run, with startDebugLog handed over as a
 * hook, and the root is fetched after that. An empty text on either side of a row ends
 * construction with an exception before the library is started. The lock defined here serves the
 * bridge operations that run once the object is built.
 */
#include "corvex/hal/storage_api_varn.h"

#include "corvex/hal/inventory_interface.h"
#include "corvex/hal/storage_api_references.h"
#include "corvex/runtime/log_stream_base.h"
#include "corvex/runtime/option_parser.h"
#include "corvex/runtime/text_helpers.h"
#include "varn/common/debug_log.h"
#include "varn/common/output_stream.h"
#include "varn/common/retry_watch.h"
#include "varn/core/device.h"
#include "varn/core/device_factory.h"
#include "varn/library/library_classes.h"

namespace hal {
namespace {

using Kind = StorageApiVarn::BindingKind;
using I = StorageApiInterface;

// Each library text equals the name of the constant that publishes it in
// its device class (Interface::StorageMod::<class>::<name>).
#define CORVEX_BIND_NAME(identifier, libraryClass, constant) \
    {#identifier, &I::identifier, Kind::Name, #constant, "Interface::StorageMod::" #libraryClass "::" #constant}
// The row is built by stringizing, so CORVEX_BIND_VALUE(CtrlAttrStatusValueOk, ArrayController,
// ATTR_VALUE_STATUS_OK) gives the identifier's name, a pointer to that member, Kind::Value, the
// text "ATTR_VALUE_STATUS_OK" and the expression
// "Interface::StorageMod::ArrayController::ATTR_VALUE_STATUS_OK". The compiler checks the
// identifier, because its member address is taken, but the class and constant end up only inside
// string literals. A misspelt constant therefore still compiles and is bound as spelt.
#define CORVEX_BIND_VALUE(identifier, libraryClass, constant) \
    {#identifier, &I::identifier, Kind::Value, #constant, "Interface::StorageMod::" #libraryClass "::" #constant}
// The type attribute's text is given in place.
#define CORVEX_BIND_TYPE(identifier, text) {#identifier, &I::identifier, Kind::Type, #text, "\"" #text "\""}

// Rows are bound from top to bottom. The kind decides what callers find in the identifier
// afterwards, so one constant can serve under two kinds: ArrayAttrNameType is a Value and becomes
// "ATTR_VALUE_TYPE_ARRAY" itself, while ArrayAttrType is a Name, keeps its registered text and
// reaches the same library text through the map. A new row needs a string member of that name in
// StorageApiInterface with a text already in it, since bind refuses an empty one.
const StorageApiVarn::Binding standardBindings[] = {
    // Type attribute
    CORVEX_BIND_TYPE(AttrType, ATTR_NAME_TYPE),
    // Array controllers
    CORVEX_BIND_VALUE(CtrlAttrNameType, ArrayController, ATTR_VALUE_TYPE_ARRAY_CONTROLLER),
    CORVEX_BIND_NAME(CtrlAttrMarketName, ArrayController, ATTR_NAME_MARKETING_NAME),
    CORVEX_BIND_NAME(CtrlAttrSlot, ArrayController, ATTR_NAME_SLOT),
    CORVEX_BIND_VALUE(CtrlAttrSlotValueUnknown, ArrayController, ATTR_VALUE_SLOT_UNKNOWN),
    CORVEX_BIND_NAME(CtrlAttrName, ArrayController, ATTR_NAME_CONTROLLER_NAME),
    CORVEX_BIND_NAME(CtrlAttrFirmware, ArrayController, ATTR_NAME_FIRMWARE_VERSION),
    CORVEX_BIND_NAME(CtrlAttrFirmwareFamily, ArrayController, ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY),
    CORVEX_BIND_VALUE(CtrlAttrFirmwareFamilyValuePorvath, ArrayController, ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_PORVATH),
    CORVEX_BIND_NAME(CtrlAttrFirmwareBuild, ArrayController, ATTR_NAME_FIRMWARE_BUILD),
    CORVEX_BIND_NAME(CtrlAttrCPLDRevision, ArrayController, ATTR_NAME_CPLD_REVISION),
    CORVEX_BIND_NAME(CtrlAttrDriverName, ArrayController, ATTR_NAME_DRIVER_NAME),
    CORVEX_BIND_NAME(CtrlAttrDriverVersion, ArrayController, ATTR_NAME_DRIVER_VERSION),
    CORVEX_BIND_NAME(CtrlAttrSerialNumber, ArrayController, ATTR_NAME_CONTROLLER_SERIAL_NUMBER),
    CORVEX_BIND_NAME(CtrlAttrStatus, ArrayController, ATTR_NAME_STATUS),
    CORVEX_BIND_NAME(CtrlAttrState, ArrayController, ATTR_NAME_CONTROLLER_STATE),
    CORVEX_BIND_VALUE(CtrlAttrStateValueCacheProblem, ArrayController, ATTR_VALUE_CONTROLLER_STATE_CACHE_PROBLEM),
    CORVEX_BIND_VALUE(CtrlAttrStatusValueOk, ArrayController, ATTR_VALUE_STATUS_OK),
    CORVEX_BIND_NAME(CtrlCacheAttrStatus, ArrayController, ATTR_NAME_CACHE_STATUS),
    CORVEX_BIND_VALUE(CtrlCacheAttrStatusValueOk, ArrayController, ATTR_VALUE_CACHE_STATUS_OK),
    CORVEX_BIND_NAME(CtrlCacheAttrState, ArrayController, ATTR_NAME_CACHE_STATE),
    CORVEX_BIND_VALUE(CtrlAttrStateValueUnsupportedZMRMode, ArrayController, ATTR_VALUE_CONTROLLER_STATE_UNSUPPORTED_ZMR_MODE),
    CORVEX_BIND_VALUE(CtrlAttrStateValueCommunicationError, ArrayController, ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR),
    CORVEX_BIND_VALUE(CtrlAttrStateValueNotRecognized, ArrayController, ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_RECOGNIZED),
    CORVEX_BIND_NAME(CtrlAttrControllerMode, ArrayController, ATTR_NAME_CONTROLLER_MODE),
    CORVEX_BIND_VALUE(CtrlAttrControllerModeValueXv, ArrayController, ATTR_VALUE_CONTROLLER_MODE_VOREL),
    CORVEX_BIND_VALUE(CtrlAttrControllerModeValueHba, ArrayController, ATTR_VALUE_CONTROLLER_MODE_HBA),
    CORVEX_BIND_VALUE(CtrlAttrControllerModeValueMixed, ArrayController, ATTR_VALUE_CONTROLLER_MODE_MIXED),
    CORVEX_BIND_VALUE(CtrlAttrControllerModeValueUnknown, ArrayController, ATTR_VALUE_CONTROLLER_MODE_UNKNOWN),
    CORVEX_BIND_NAME(CtrlAttrPendingControllerMode, ArrayController, ATTR_NAME_PENDING_CONTROLLER_MODE),
    CORVEX_BIND_VALUE(CtrlAttrPendingControllerModeValueXv, ArrayController, ATTR_VALUE_PENDING_CONTROLLER_MODE_VOREL),
    CORVEX_BIND_VALUE(CtrlAttrPendingControllerModeValueHba, ArrayController, ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA),
    CORVEX_BIND_VALUE(CtrlAttrPendingControllerModeValueUnknown, ArrayController, ATTR_VALUE_PENDING_CONTROLLER_MODE_UNKNOWN),
    CORVEX_BIND_NAME(CtrlAttrZmrMode, ArrayController, ATTR_NAME_CONTROLLER_ZMR_MODE),
    CORVEX_BIND_VALUE(CtrlAttrZmrModeValueTrue, ArrayController, ATTR_VALUE_CONTROLLER_ZMR_MODE_TRUE),
    CORVEX_BIND_VALUE(CtrlAttrZmrModeValueFalse, ArrayController, ATTR_VALUE_CONTROLLER_ZMR_MODE_FALSE),
    CORVEX_BIND_NAME(CtrlAttrPciBus, ArrayController, ATTR_NAME_PCI_BUS),
    CORVEX_BIND_NAME(CtrlAttrPciDomain, ArrayController, ATTR_NAME_PCI_DOMAIN),
    CORVEX_BIND_NAME(CtrlAttrPciFunction, ArrayController, ATTR_NAME_PCI_FUNCTION),
    CORVEX_BIND_NAME(CtrlAttrPciDevice, ArrayController, ATTR_NAME_PCI_DEVICE),
    CORVEX_BIND_NAME(CtrlAttrPciDeviceID, ArrayController, ATTR_NAME_DEVICE_ID_HEX),
    CORVEX_BIND_NAME(CtrlAttrSubSystemIdHex, ArrayController, ATTR_NAME_SUBSYSTEM_ID_HEX),
    CORVEX_BIND_NAME(CtrlAttrZoningEnabled, ArrayController, ATTR_NAME_ZONING_ENABLED),
    CORVEX_BIND_VALUE(CtrlAttrZoningEnabledTrue, ArrayController, ATTR_VALUE_ZONING_ENABLED_TRUE),
    CORVEX_BIND_VALUE(CtrlAttrZoningEnabledFalse, ArrayController, ATTR_VALUE_ZONING_ENABLED_FALSE),
    CORVEX_BIND_VALUE(FailedCtrlAttrNameType, ArrayController, ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER),
    CORVEX_BIND_NAME(CtrlAttrFirmwarePending, ArrayController, ATTR_NAME_FIRMWARE_VERSION_PENDING),
    // Host bus adapters
    CORVEX_BIND_VALUE(HbaAttrNameType, HostBusAdapter, ATTR_VALUE_TYPE_HBA),
    CORVEX_BIND_NAME(HbaAttrName, HostBusAdapter, ATTR_NAME_HBA_NAME),
    CORVEX_BIND_NAME(HbaAttrAdapterType, HostBusAdapter, ATTR_NAME_ADAPTER_TYPE),
    CORVEX_BIND_VALUE(HbaAttrAdapterTypeValueVorel, ArrayController, ATTR_VALUE_ADAPTER_TYPE_VOREL),
    CORVEX_BIND_VALUE(HbaAttrAdapterTypeValueCsmi, HostBusAdapter, ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA),
    CORVEX_BIND_VALUE(HbaAttrAdapterTypeValueGeneric, HostBusAdapter, ATTR_VALUE_ADAPTER_TYPE_GENERIC_HBA),
    CORVEX_BIND_VALUE(HbaAttrAdapterTypeValueNVMe, HostBusAdapter, ATTR_VALUE_ADAPTER_TYPE_NVME),
    CORVEX_BIND_NAME(HbaAttrMarketName, HostBusAdapter, ATTR_NAME_MARKETING_NAME),
    CORVEX_BIND_NAME(HbaAttrSlot, HostBusAdapter, ATTR_NAME_SLOT),
    CORVEX_BIND_VALUE(HbaAttrSlotValueUnknown, HostBusAdapter, ATTR_VALUE_SLOT_UNKNOWN),
    CORVEX_BIND_NAME(HbaAttrStatus, HostBusAdapter, ATTR_NAME_STATUS),
    CORVEX_BIND_VALUE(HbaAttrStatusValueOk, HostBusAdapter, ATTR_VALUE_STATUS_OK),
    CORVEX_BIND_NAME(HbaAttrPciBus, HostBusAdapter, ATTR_NAME_PCI_BUS),
    CORVEX_BIND_NAME(HbaAttrPciDomain, HostBusAdapter, ATTR_NAME_PCI_DOMAIN),
    CORVEX_BIND_NAME(HbaAttrPciFunction, HostBusAdapter, ATTR_NAME_PCI_FUNCTION),
    CORVEX_BIND_NAME(HbaAttrPciDevice, HostBusAdapter, ATTR_NAME_PCI_DEVICE),
    CORVEX_BIND_NAME(HbaAttrPciDeviceID, HostBusAdapter, ATTR_NAME_DEVICE_ID_HEX),
    CORVEX_BIND_NAME(HbaAttrSubsystemID, HostBusAdapter, ATTR_NAME_SUBSYSTEM_ID),
    CORVEX_BIND_NAME(HbaAttrUnreadDevices, HostBusAdapter, ATTR_NAME_UNREAD_END_DEVICES),
    // Ports
    CORVEX_BIND_VALUE(PortAttrNameType, Port, ATTR_VALUE_TYPE_PORT),
    CORVEX_BIND_NAME(PortAttrID, Port, ATTR_NAME_PORT_ID),
    CORVEX_BIND_NAME(PortAttrName, Port, ATTR_NAME_PORT_NAME),
    CORVEX_BIND_NAME(PortAttrMode, Port, ATTR_NAME_PORT_MODE),
    CORVEX_BIND_VALUE(PortAttrModeValueVorel, Port, ATTR_VALUE_PORT_MODE_VOREL),
    CORVEX_BIND_VALUE(PortAttrModeValueHba, Port, ATTR_VALUE_PORT_MODE_HBA),
    CORVEX_BIND_VALUE(PortAttrModeValueMixed, Port, ATTR_VALUE_PORT_MODE_MIXED),
    CORVEX_BIND_VALUE(PortAttrModeValueUnknown, Port, ATTR_VALUE_PORT_MODE_UNKNOWN),
    CORVEX_BIND_NAME(PortAttrPendingMode, Port, ATTR_NAME_PENDING_PORT_MODE),
    CORVEX_BIND_VALUE(PortAttrPendingModeValueVorel, Port, ATTR_VALUE_PENDING_PORT_MODE_VOREL),
    CORVEX_BIND_VALUE(PortAttrPendingModeValueHba, Port, ATTR_VALUE_PENDING_PORT_MODE_HBA),
    CORVEX_BIND_VALUE(PortAttrPendingModeValueMixed, Port, ATTR_VALUE_PENDING_PORT_MODE_MIXED),
    CORVEX_BIND_VALUE(PortAttrPendingModeValueUnknown, Port, ATTR_VALUE_PENDING_PORT_MODE_UNKNOWN),
    // Drive cages
    CORVEX_BIND_VALUE(DriveCageAttrNameType, DriveCage, ATTR_VALUE_TYPE_DRIVE_CAGE),
    CORVEX_BIND_NAME(DriveCageAttrBus, DriveCage, ATTR_NAME_BUS),
    CORVEX_BIND_NAME(DriveCageAttrPort, DriveCage, ATTR_NAME_PORT),
    CORVEX_BIND_NAME(DriveCageAttrProduct, DriveCage, ATTR_NAME_PRODUCT_ID),
    CORVEX_BIND_NAME(DriveCageAttrVendor, DriveCage, ATTR_NAME_VENDOR_ID),
    CORVEX_BIND_NAME(DriveCageAttrFirmware, DriveCage, ATTR_NAME_FIRMWARE_REVISION),
    CORVEX_BIND_NAME(DriveCageAttrBays, DriveCage, ATTR_NAME_DRIVE_BAYS),
    CORVEX_BIND_NAME(DriveCageAttrStatus, DriveCage, ATTR_NAME_STATUS),
    CORVEX_BIND_VALUE(DriveCageAttrStatusValueOk, DriveCage, ATTR_VALUE_STATUS_OK),
    // Expanders
    CORVEX_BIND_VALUE(ExpanderAttrNameType, Expander, ATTR_VALUE_TYPE_EXPANDER),
    CORVEX_BIND_NAME(ExpanderAttrPort, Expander, ATTR_NAME_PORT),
    CORVEX_BIND_NAME(ExpanderAttrBox, Expander, ATTR_NAME_BOX),
    CORVEX_BIND_NAME(ExpanderAttrVendor, Expander, ATTR_NAME_VENDOR_ID),
    CORVEX_BIND_NAME(ExpanderAttrFirmware, Expander, ATTR_NAME_FIRMWARE_REVISION),
    CORVEX_BIND_NAME(ExpanderAttrStatus, Expander, ATTR_NAME_STATUS),
    CORVEX_BIND_VALUE(ExpanderAttrStatusValueOk, Expander, ATTR_VALUE_STATUS_OK),
    // Storage enclosures
    CORVEX_BIND_VALUE(EnclosureAttrNameType, StorageEnclosure, ATTR_VALUE_TYPE_STORAGE_ENCLOSURE),
    CORVEX_BIND_NAME(EnclosureAttrMarketName, StorageEnclosure, ATTR_NAME_MARKETING_NAME),
    CORVEX_BIND_NAME(EnclosureAttrBox, StorageEnclosure, ATTR_NAME_BOX),
    CORVEX_BIND_NAME(EnclosureAttrPort, StorageEnclosure, ATTR_NAME_PORT),
    CORVEX_BIND_NAME(EnclosureAttrProduct, StorageEnclosure, ATTR_NAME_PRODUCT_ID),
    CORVEX_BIND_NAME(EnclosureAttrVendor, StorageEnclosure, ATTR_NAME_VENDOR_ID),
    CORVEX_BIND_NAME(EnclosureAttrFirmware, StorageEnclosure, ATTR_NAME_FIRMWARE_REVISION),
    CORVEX_BIND_NAME(EnclosureAttrSerialNumber, StorageEnclosure, ATTR_NAME_SERIAL_NUMBER),
    CORVEX_BIND_NAME(EnclosureAttrLocation, StorageEnclosure, ATTR_NAME_LOCATION),
    CORVEX_BIND_NAME(EnclosureAttrStatus, StorageEnclosure, ATTR_NAME_STATUS),
    CORVEX_BIND_VALUE(EnclosureAttrStatusValueOk, StorageEnclosure, ATTR_VALUE_STATUS_OK),
    CORVEX_BIND_NAME(EnclosureAttrFanStatus, StorageEnclosure, ATTR_NAME_FAN_STATUS),
    CORVEX_BIND_NAME(EnclosureAttrPSUStatus, StorageEnclosure, ATTR_NAME_POWER_SUPPLY_STATUS),
    CORVEX_BIND_NAME(EnclosureAttrTempStatus, StorageEnclosure, ATTR_NAME_TEMPERATURE_STATUS),
    // SEPs
    CORVEX_BIND_VALUE(SEPAttrNameType, SEP, ATTR_VALUE_TYPE_SEP),
    CORVEX_BIND_NAME(SEPAttrMarketName, SEP, ATTR_NAME_MARKETING_NAME),
    CORVEX_BIND_NAME(SEPAttrBox, SEP, ATTR_NAME_BOX),
    CORVEX_BIND_NAME(SEPAttrPort, SEP, ATTR_NAME_PORT),
    CORVEX_BIND_NAME(SEPAttrNumber, SEP, ATTR_NAME_DEVICE_NUMBER),
    CORVEX_BIND_NAME(SEPAttrType, SEP, ATTR_NAME_SEP_TYPE),
    CORVEX_BIND_NAME(SEPAttrProduct, SEP, ATTR_NAME_PRODUCT_ID),
    CORVEX_BIND_NAME(SEPAttrVendor, SEP, ATTR_NAME_VENDOR_ID),
    CORVEX_BIND_NAME(SEPAttrFirmware, SEP, ATTR_NAME_FIRMWARE_REVISION),
    CORVEX_BIND_NAME(SEPAttrWWID, SEP, ATTR_NAME_WWID),
    CORVEX_BIND_NAME(SEPAttrStatus, SEP, ATTR_NAME_STATUS),
    CORVEX_BIND_VALUE(SEPAttrStatusValueOk, SEP, ATTR_VALUE_STATUS_OK),
    // Arrays
    CORVEX_BIND_VALUE(ArrayAttrNameType, Array, ATTR_VALUE_TYPE_ARRAY),
    CORVEX_BIND_NAME(ArrayAttrName, Array, ATTR_NAME_ARRAY_LABEL),
    CORVEX_BIND_NAME(ArrayAttrNumber, Array, ATTR_NAME_ARRAY_NUMBER),
    CORVEX_BIND_NAME(ArrayAttrInterface, Array, ATTR_NAME_INTERFACE),
    CORVEX_BIND_NAME(ArrayAttrType, Array, ATTR_VALUE_TYPE_ARRAY),
    CORVEX_BIND_NAME(ArrayAttrStatus, Array, ATTR_NAME_STATUS),
    CORVEX_BIND_VALUE(ArrayAttrStatusValueOk, Array, ATTR_VALUE_STATUS_OK),
    // Logical drives
    CORVEX_BIND_VALUE(LunAttrNameType, LogicalDrive, ATTR_VALUE_TYPE_LOGICAL_DRIVE),
    CORVEX_BIND_NAME(LunAttrNumber, LogicalDrive, ATTR_NAME_DRIVE_NUMBER),
    CORVEX_BIND_NAME(LunAttrName, LogicalDrive, ATTR_NAME_LOGICAL_DRIVE_NAME),
    CORVEX_BIND_NAME(LunAttrRaid, LogicalDrive, ATTR_NAME_RAID),
    CORVEX_BIND_NAME(LunAttrType, LogicalDrive, ATTR_VALUE_TYPE_LOGICAL_DRIVE),
    CORVEX_BIND_NAME(LunAttrStatus, LogicalDrive, ATTR_NAME_STATUS),
    CORVEX_BIND_VALUE(LunAttrStatusValueOk, LogicalDrive, ATTR_VALUE_STATUS_OK),
    CORVEX_BIND_NAME(LunAttrState, LogicalDrive, ATTR_NAME_STATE),
    CORVEX_BIND_NAME(LunAttrParityGroups, LogicalDrive, ATTR_NAME_PARITY_GROUP_COUNT),
    CORVEX_BIND_NAME(LunAttrStripeSize, LogicalDrive, ATTR_NAME_STRIPE_SIZE),
    CORVEX_BIND_NAME(LunAttrUniqueID, LogicalDrive, ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER),
    // Physical drives
    CORVEX_BIND_VALUE(NonVorelDriveAttrNameType, NonVorelPhysicalDrive, ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE),
    CORVEX_BIND_VALUE(PhysicalDriveAttrNameType, PhysicalDrive, ATTR_VALUE_TYPE_PHYSICAL_DRIVE),
    CORVEX_BIND_NAME(PhysicalDriveAttrDeviceNumber, PhysicalDrive, ATTR_NAME_DEVICE_NUMBER),
    CORVEX_BIND_NAME(PhysicalDriveAttrSerialNumber, PhysicalDrive, ATTR_NAME_SERIAL_NUMBER),
    CORVEX_BIND_NAME(PhysicalDriveAttrModel, PhysicalDrive, ATTR_NAME_DRIVE_MODEL),
    CORVEX_BIND_NAME(PhysicalDriveAttrFirmware, PhysicalDrive, ATTR_NAME_FIRMWARE_REVISION),
    CORVEX_BIND_NAME(PhysicalDriveAttrPort, PhysicalDrive, ATTR_NAME_PORT),
    CORVEX_BIND_NAME(PhysicalDriveAttrBox, PhysicalDrive, ATTR_NAME_BOX),
    CORVEX_BIND_NAME(PhysicalDriveAttrBay, PhysicalDrive, ATTR_NAME_BAY),
    CORVEX_BIND_NAME(PhysicalDriveAttrWWID, PhysicalDrive, ATTR_NAME_WWID),
    CORVEX_BIND_NAME(PhysicalDriveAttrInterface, PhysicalDrive, ATTR_NAME_INTERFACE),
    CORVEX_BIND_VALUE(PhysicalDriveAttrInterfaceValueSAS, PhysicalDrive, ATTR_VALUE_INTERFACE_SAS),
    CORVEX_BIND_VALUE(PhysicalDriveAttrInterfaceValueSSSAS, PhysicalDrive, ATTR_VALUE_INTERFACE_SAS_SSD),
    CORVEX_BIND_VALUE(PhysicalDriveAttrInterfaceValueSATA, PhysicalDrive, ATTR_VALUE_INTERFACE_SATA),
    CORVEX_BIND_VALUE(PhysicalDriveAttrInterfaceValueSSSATA, PhysicalDrive, ATTR_VALUE_INTERFACE_SATA_SSD),
    CORVEX_BIND_VALUE(PhysicalDriveAttrInterfaceValueNVME, PhysicalDrive, ATTR_VALUE_INTERFACE_NVME_HDD),
    CORVEX_BIND_VALUE(PhysicalDriveAttrInterfaceValueSSNVME, PhysicalDrive, ATTR_VALUE_INTERFACE_NVME_SSD),
    CORVEX_BIND_NAME(PhysicalDriveAttrStatus, PhysicalDrive, ATTR_NAME_STATUS),
    CORVEX_BIND_VALUE(PhysicalDriveAttrStatusValueOk, PhysicalDrive, ATTR_VALUE_STATUS_OK),
    CORVEX_BIND_VALUE(PhysicalDriveAttrStatusValuePredictiveFailure, PhysicalDrive, ATTR_VALUE_STATUS_PREDICTIVE_FAILURE),
    CORVEX_BIND_NAME(PhysicalDriveAttrType, PhysicalDrive, ATTR_NAME_DRIVE_TYPE),
    CORVEX_BIND_VALUE(PhysicalDriveAttrTypeValueData, PhysicalDrive, ATTR_VALUE_DRIVE_TYPE_DATA),
    CORVEX_BIND_VALUE(PhysicalDriveAttrTypeValueSpare, PhysicalDrive, ATTR_VALUE_DRIVE_TYPE_SPARE),
    CORVEX_BIND_VALUE(PhysicalDriveAttrTypeValueHba, PhysicalDrive, ATTR_VALUE_DRIVE_TYPE_HBA_MODE),
    CORVEX_BIND_VALUE(PhysicalDriveAttrTypeValueUnassigned, PhysicalDrive, ATTR_VALUE_DRIVE_TYPE_UNASSIGNED),
    CORVEX_BIND_VALUE(PhysicalDriveAttrTypeValuePendingHba, PhysicalDrive, ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING),
    // Mirror groups
    CORVEX_BIND_VALUE(MirrorGroupAttrNameType, MirrorGroup, ATTR_VALUE_TYPE_MIRROR_GROUP),
    CORVEX_BIND_NAME(MirrorGroupAttrType, MirrorGroup, ATTR_VALUE_TYPE_MIRROR_GROUP),
    CORVEX_BIND_NAME(MirrorGroupAttrNumber, MirrorGroup, ATTR_NAME_MIRROR_GROUP_NUMBER),
    // Parity groups
    CORVEX_BIND_VALUE(ParityGroupAttrNameType, ParityGroup, ATTR_VALUE_TYPE_PARITY_GROUP),
    CORVEX_BIND_NAME(ParityGroupAttrType, ParityGroup, ATTR_VALUE_TYPE_PARITY_GROUP),
    CORVEX_BIND_NAME(ParityGroupAttrNumber, ParityGroup, ATTR_NAME_PARITY_GROUP_NUMBER),
};

#undef CORVEX_BIND_NAME
#undef CORVEX_BIND_VALUE
#undef CORVEX_BIND_TYPE

// One constant serves both the isSet test and the getArgument call, so the two cannot drift apart.
constexpr const char* apiVerboseLogOption = "api-verbose-log";

// When the command line asks for it: the debug mask from the option's
// hexadecimal argument, noted in the API log, and the debug-log file opened
// for appending and registered with that mask. One that cannot be opened
// is not registered, and why is kept in debugLogRefusal.
void startDebugLog() {
    // The options and the API log are reached through shared references because this function runs
    // as a plain callback without arguments. Either pointer may be null, and each is tested before
    // use.
    const StorageApiReferences& references = storageApiReferences();
    // Without parsed options, or without this option among them, the hook does nothing and the
    // library goes on with no debug stream from here.
    if (references.options == nullptr || !references.options->isSet(apiVerboseLogOption)) return;
    const std::string argument = references.options->getArgument(apiVerboseLogOption);
    // The argument is read in base 16, so "1F" gives the mask 31 and "10" gives 16, not 10.
    const std::int32_t mask = Corvex::toInt(argument, 16);
    // Noted before the path is looked at, so the API log shows the requested mask even when no
    // debug file is opened in the end. The argument is logged as typed, not as the number read
    // from it.
    if (references.apiLog != nullptr) references.apiLog->printf("Debug Mask option: %s\n", argument.c_str());
    // An empty path means there is no file to write to. This counts as no debug log rather than as
    // a refusal, so debugLogRefusal is left as it was.
    if (debugLogPath().empty()) return;
    // The raw pointer keeps the concrete type for the isOpen and refusal calls below. Ownership
    // goes to the shared pointer on the next line, so the file must not be deleted by hand, and
    // the raw pointer may be used only while that shared pointer lives.
    auto* file = new Common::OutputStreamToFile(debugLogPath(), true);
    const Common::shared_ptr<Common::OutputStream> stream(file);
    if (!file->isOpen()) {
        // The stream's own reason is preferred, and the fixed wording stands in when it gives
        // none, so a refusal never ends up as an empty text. The reason has to be taken before the
        // return, because the local shared pointer then lets go of the stream object.
        debugLogRefusal() = file->refusal().empty() ? std::string("cannot be opened") : file->refusal();
        return;
    }
    // Reached only with an open file, so the library is never handed a stream that failed to open.
    Common::addDebugOutputStream(mask, stream);
}

}  // namespace

// The span views an array with static storage, so it stays valid for the whole run and callers may
// keep it. Being static, the function can also be called before an object exists, which the
// default constructor relies on.
std::span<const StorageApiVarn::Binding> StorageApiVarn::bindings() { return standardBindings; }

// Waits for the interface's mutex in slices instead of one silent block, so that a thread queued
// behind a slow device command can still report that it is waiting.
void StorageApiVarn::lock() {
    // The slice length sets the pace of the reports: at 1000 ms a waiting thread gets to the check
    // below about once a second. A longer slice would make the reports rarer.
    constexpr std::uint32_t kSliceMs = 1000;
    mutex_.lockWaiting(kSliceMs, [] {
        // The report is made only while some device wait is under way. A thread queued behind a
        // holder that is busy with other work stays quiet, so its own watch is not told of a
        // device wait that does not exist.
        if (Common::DeviceWait::anyNow()) Common::RetryWatch::resending();
    });
}

// Delegates to the table constructor, so the standard table and a table given by a test go through
// the same checks and the same start-up order.
StorageApiVarn::StorageApiVarn() : StorageApiVarn(bindings()) {}

// The base class is already constructed here, so the identifiers hold their registered texts when
// binding begins. The steps depend on their order: bindings first, then the library, then the
// root. If a row is refused, the exception leaves the constructor with the library not started by
// it and no object created.
StorageApiVarn::StorageApiVarn(std::span<const Binding> table) {
    for (const Binding& binding : table) bind(binding);
    // Has to come before the root is requested, since the root belongs to the library that this
    // call starts.
    initializeLibrary();
    // The factory is a temporary, and only the shared pointer to the root is kept. The devices
    // below the root are not read here, so lookups have little to find until a reenumeration has
    // run.
    rootDevice = Core::DeviceFactory().getRoot();
}

// Defaulted here rather than in the header, which only forward-declares Core::Device; this source
// includes the device's own header, so the shared pointer to the root is destroyed where the type
// is known.
StorageApiVarn::~StorageApiVarn() = default;

// Checks one row and then records it. Take a member holding "A" and a library text "B": the map
// gains "A" to "B" and "B" to "B" whatever the kind. A Name then still holds "A" and needs the map
// to reach the library, while a Value or Type now holds "B" and can be compared directly with what
// the library answers.
void StorageApiVarn::bind(const Binding& binding) {
    // Building a std::string from a null pointer is undefined behaviour, so a null text becomes an
    // empty one and meets the same refusal as a text that is really empty.
    const std::string text = binding.libraryText ? binding.libraryText : "";
    // Tested before anything is written, so a refused row leaves neither a map entry nor a changed
    // member behind.
    if (text.empty()) {
        // The detail quotes the library's expression and not the identifier, because the library
        // side of the row is what is empty: "Empty value for attribute
        // std::string(Interface::StorageMod::Array::ATTR_NAME_STATUS)", for example.
        throw FailedInitializeLibraryException(__FILE__, __LINE__)
            << "Empty value for attribute " << "std::string(" << binding.libraryExpression << ")";
    }
    // The row holds a pointer to member, and applying it to this object gives a reference to the
    // actual identifier string. The assignment at the end of the method therefore changes what
    // later readers of the identifier see.
    std::string& member = this->*binding.member;
    // An empty identifier would enter the map under the key "", and an empty attribute name would
    // then translate to this row's library text. The refusal names the identifier this time, as in
    // "std::string(CtrlAttrSlot)", because that side of the row is at fault.
    if (member.empty()) {
        throw FailedInitializeLibraryException(__FILE__, __LINE__)
            << "Empty value for attribute " << "std::string(" << binding.identifier << ")";
    }
    // Keyed by the identifier's C++ name, not by its text, so the entry does not depend on the
    // kind or on the later change to the member.
    identifierRegistry[binding.identifier] = text;
    // Must run before the member is overwritten, because the registered text is the key. With the
    // order reversed, a Value's old text would be lost and callers still using it would find no
    // translation. Subscript assignment replaces an existing entry, so if two rows share a
    // registered text, the later row in the table decides.
    attributeNameMap[member] = text;
    // Mapping the library text to itself makes translation repeatable: a key that is already in
    // library form comes out unchanged. Values need this too, since their members hold the library
    // text from the next line on.
    attributeNameMap[text] = text;
    // Covers Value and Type alike. A new BindingKind would also take the library text here unless
    // this test is extended.
    if (binding.kind != BindingKind::Name) member = text;
}

// Static and free of object state, so it relies on nothing the constructor has bound. The hook is
// passed and not called here, which leaves the moment of the call to the library. A debug file
// that cannot be opened makes the hook return normally, so that alone does not stop the start-up.
void StorageApiVarn::initializeLibrary() {
    // The library's classes made known, then its start-up with the debug
    // log set up before the enabled pairs.
    Varn::initializeLibrary(startDebugLog);
}

}  // namespace hal
