#pragma once
// The storage interface of the framework: the identifiers through which
// devices, the bridge and the flash tasks name attributes and attribute
// values, the registry of their texts, and the bridge lock.
//
// Every identifier is a public text member named after itself. At
// construction each holds "::hal::STORAGE_API::" followed by its name, and
// the registry maps the name to the same text. A concrete storage interface
// binds them to its library (StorageApiVarn): an attribute-name identifier
// keeps its text and is translated when an attribute is read; a value
// identifier (and AttrType) is rewritten to the library's own text, so that
// attribute values compare with it unchanged. The registry always maps each
// name to its current library text.
//
// Written only while the concrete interface is constructed, on one thread,
// before the object is published; only read afterwards. Header-only: the
// rooms that read devices' attributes use it without the binding.
#include <map>
#include <string>

#include "corvex/runtime/common_condition_variable.h"
#include "corvex/runtime/common_mutex.h"
#include "corvex/runtime/common_recursive_mutex.h"
#include "corvex/runtime/synchronizable_base.h"

// The 194 identifiers, in declaration order, by device class.
#define CORVEX_STORAGE_API_IDENTIFIERS(X) \
    /* Type attribute */ \
    X(AttrType) \
    /* Array controllers */ \
    X(CtrlAttrNameType) X(CtrlAttrMarketName) X(CtrlAttrSlot) X(CtrlAttrName) X(CtrlAttrFirmware) \
    X(CtrlAttrFirmwareFamily) X(CtrlAttrFirmwareFamilyValuePorvath) X(CtrlAttrFirmwareBuild) \
    X(CtrlAttrCPLDRevision) X(CtrlAttrDriverName) X(CtrlAttrDriverVersion) X(CtrlAttrSerialNumber) \
    X(CtrlAttrStatus) X(CtrlAttrState) X(CtrlAttrStateValueCacheProblem) X(CtrlAttrStatusValueOk) \
    X(CtrlCacheAttrStatus) X(CtrlCacheAttrStatusValueOk) X(CtrlCacheAttrState) \
    X(CtrlAttrStateValueUnsupportedZMRMode) X(CtrlAttrStateValueCommunicationError) \
    X(CtrlAttrStateValueNotRecognized) X(CtrlAttrControllerMode) X(CtrlAttrControllerModeValueXv) \
    X(CtrlAttrControllerModeValueHba) X(CtrlAttrControllerModeValueMixed) X(CtrlAttrControllerModeValueUnknown) \
    X(CtrlAttrPendingControllerMode) X(CtrlAttrPendingControllerModeValueXv) \
    X(CtrlAttrPendingControllerModeValueHba) X(CtrlAttrPendingControllerModeValueMixed) \
    X(CtrlAttrPendingControllerModeValueUnknown) X(CtrlAttrZmrMode) X(CtrlAttrZmrModeValueTrue) \
    X(CtrlAttrZmrModeValueFalse) X(CtrlAttrPciBus) X(CtrlAttrPciDomain) X(CtrlAttrPciFunction) \
    X(CtrlAttrPciDevice) X(CtrlAttrPciDeviceID) X(CtrlAttrSubSystemIdHex) X(CtrlAttrZoningEnabled) \
    X(CtrlAttrZoningEnabledTrue) X(CtrlAttrZoningEnabledFalse) \
    /* Drive type values */ \
    X(NonVorelDriveAttrNameType) X(PhysicalDrive4knAttrNameType) \
    /* Host bus adapters */ \
    X(HbaAttrNameType) X(HbaAttrName) X(HbaAttrAdapterType) X(HbaAttrAdapterTypeValueVorel) \
    X(HbaAttrAdapterTypeValueCsmi) X(HbaAttrAdapterTypeValueGeneric) X(HbaAttrAdapterTypeValueNVMe) \
    X(HbaAttrMarketName) X(HbaAttrSlot) X(HbaAttrStatus) X(HbaAttrStatusValueOk) X(HbaAttrPciBus) \
    X(HbaAttrPciDomain) X(HbaAttrPciFunction) X(HbaAttrPciDevice) X(HbaAttrPciDeviceID) X(HbaAttrSubsystemID) \
    /* Ports */ \
    X(PortAttrNameType) X(PortAttrID) X(PortAttrName) X(PortAttrMode) X(PortAttrModeValueVorel) \
    X(PortAttrModeValueHba) X(PortAttrModeValueMixed) X(PortAttrModeValueUnknown) X(PortAttrPendingMode) \
    X(PortAttrPendingModeValueVorel) X(PortAttrPendingModeValueHba) X(PortAttrPendingModeValueMixed) \
    X(PortAttrPendingModeValueUnknown) \
    /* Drive cages */ \
    X(DriveCageAttrNameType) X(DriveCageAttrBus) X(DriveCageAttrPort) X(DriveCageAttrProduct) \
    X(DriveCageAttrVendor) X(DriveCageAttrFirmware) X(DriveCageAttrBays) X(DriveCageAttrStatus) \
    X(DriveCageAttrStatusValueOk) \
    /* Expanders */ \
    X(ExpanderAttrNameType) X(ExpanderAttrPort) X(ExpanderAttrBox) X(ExpanderAttrVendor) X(ExpanderAttrFirmware) \
    X(ExpanderAttrStatus) X(ExpanderAttrStatusValueOk) \
    /* Storage enclosures */ \
    X(EnclosureAttrNameType) X(EnclosureAttrMarketName) X(EnclosureAttrBox) X(EnclosureAttrPort) \
    X(EnclosureAttrProduct) X(EnclosureAttrVendor) X(EnclosureAttrFirmware) X(EnclosureAttrSerialNumber) \
    X(EnclosureAttrLocation) X(EnclosureAttrStatus) X(EnclosureAttrStatusValueOk) X(EnclosureAttrFanStatus) \
    X(EnclosureAttrPSUStatus) X(EnclosureAttrTempStatus) \
    /* SEPs */ \
    X(SEPAttrNameType) X(SEPAttrMarketName) X(SEPAttrBox) X(SEPAttrPort) X(SEPAttrNumber) X(SEPAttrType) \
    X(SEPAttrProduct) X(SEPAttrVendor) X(SEPAttrFirmware) X(SEPAttrWWID) X(SEPAttrStatus) \
    X(SEPAttrStatusValueOk) \
    /* Arrays */ \
    X(ArrayAttrNameType) X(ArrayAttrName) X(ArrayAttrNumber) X(ArrayAttrInterface) X(ArrayAttrType) \
    X(ArrayAttrStatus) X(ArrayAttrStatusValueOk) \
    /* Logical drives */ \
    X(LunAttrNameType) X(LunAttrNumber) X(LunAttrName) X(LunAttrRaid) X(LunAttrType) X(LunAttrStatus) \
    X(LunAttrStatusValueOk) X(LunAttrState) X(LunAttrParityGroups) X(LunAttrStripeSize) X(LunAttrUniqueID) \
    /* Physical drives */ \
    X(PhysicalDriveAttrNameType) X(PhysicalDriveAttrDeviceNumber) X(PhysicalDriveAttrSerialNumber) \
    X(PhysicalDriveAttrModel) X(PhysicalDriveAttrFirmware) X(PhysicalDriveAttrPort) X(PhysicalDriveAttrBox) \
    X(PhysicalDriveAttrBay) X(PhysicalDriveAttrWWID) X(PhysicalDriveAttrInterface) \
    X(PhysicalDriveAttrInterfaceValueSAS) X(PhysicalDriveAttrInterfaceValueSSSAS) \
    X(PhysicalDriveAttrInterfaceValueSATA) X(PhysicalDriveAttrInterfaceValueSSSATA) \
    X(PhysicalDriveAttrInterfaceValueNVME) X(PhysicalDriveAttrInterfaceValueSSNVME) X(PhysicalDriveAttrStatus) \
    X(PhysicalDriveAttrStatusValueOk) X(PhysicalDriveAttrStatusValuePredictiveFailure) X(PhysicalDriveAttrType) \
    X(PhysicalDriveAttrTypeValueData) X(PhysicalDriveAttrTypeValue4kn) X(PhysicalDriveAttrTypeValueSpare) \
    X(PhysicalDriveAttrTypeValueHba) X(PhysicalDriveAttrTypeValueUnassigned) \
    X(PhysicalDriveAttrTypeValuePendingHba) \
    /* Mirror groups */ \
    X(MirrorGroupAttrNameType) X(MirrorGroupAttrType) X(MirrorGroupAttrNumber) \
    /* Parity groups */ \
    X(ParityGroupAttrNameType) X(ParityGroupAttrType) X(ParityGroupAttrNumber) \
    /* Array controller attributes that the library does not publish */ \
    X(CtrlAttrImmediate) X(CtrlAttrFlashDirect) X(CtrlAttr4KiBFenrik) \
    /* Physical drive attributes fetched by commands */ \
    X(PhysicalDriveAttrImmediate) X(PhysicalDriveAttrFFWDL) X(PhysicalDriveAttrTFWDL) X(PhysicalDriveAttrNDU) \
    X(PhysicalDriveAttrSPCRev) X(PhysicalDriveAttrActivateUcode) X(PhysicalDriveAttrPOA_SUP) \
    X(PhysicalDriveAttrHRA_SUP) X(PhysicalDriveAttrFastWrBufModes) X(PhysicalDriveAttrDevBufSize) \
    X(PhysicalDriveAttrSuppWrBufModes) X(PhysicalDriveAttrDeferredFirmware) X(PhysicalDriveAttrVendor) \
    X(PhysicalDriveAttrVendorValueZJ) X(PhysicalDriveAttrSuppSMARTLogQWMask00) \
    X(PhysicalDriveAttrSuppSMARTLogQWMask40) X(PhysicalDriveAttrSuppSMARTLogQWMask80) \
    X(PhysicalDriveAttrSuppSMARTLogQWMaskC0) X(PhysicalDriveAttrSuppGPLLogQWMask00) \
    X(PhysicalDriveAttrSuppGPLLogQWMask40) X(PhysicalDriveAttrSuppGPLLogQWMask80) \
    X(PhysicalDriveAttrSuppGPLLogQWMaskC0)

namespace hal {

// The embedded recursive mutex is the bridge lock: the thread that holds it
// may take it again and must release it as often.
class StorageApiInterface
    : public Corvex::SynchronizableBase<Corvex::CommonRecursiveMutex<Corvex::CommonMutex, Corvex::CommonConditionVariable>> {
public:
    using IdentifierMap = std::map<std::string, std::string>;

    // Every identifier registered with its own text.
    StorageApiInterface() {
#define CORVEX_STORAGE_API_REGISTER(name) \
    addIdentifier(#name);                 \
    name = identifierRegistry[#name];
        CORVEX_STORAGE_API_IDENTIFIERS(CORVEX_STORAGE_API_REGISTER)
#undef CORVEX_STORAGE_API_REGISTER
    }
    ~StorageApiInterface() override = default;
    StorageApiInterface(const StorageApiInterface&) = delete;
    StorageApiInterface& operator=(const StorageApiInterface&) = delete;

    // From each identifier's name to its current text.
    const IdentifierMap& getIdentifierMap() const { return identifierRegistry; }

    // The registered text of an identifier name.
    static std::string qualify(const std::string& name) { return "::hal::STORAGE_API::" + name; }

protected:
    // Registers a further name with its registered text (test interfaces).
    void addIdentifier(const std::string& name) { identifierRegistry[name] = qualify(name); }

    IdentifierMap identifierRegistry;

public:
#define CORVEX_STORAGE_API_MEMBER(name) std::string name;
    CORVEX_STORAGE_API_IDENTIFIERS(CORVEX_STORAGE_API_MEMBER)
#undef CORVEX_STORAGE_API_MEMBER
};

}  // namespace hal
