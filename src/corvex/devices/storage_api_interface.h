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
//
// The operations of the storage API: devices are named by their unique-id
// texts (the empty text names the library's root), attributes by identifier
// texts. Every operation answers what it knows and writes its reasons to the
// bridge trace; the defaults here answer as for a device that is not there
// (false, the empty text, nothing added), so that an interface which only
// carries identifiers (a test's) needs none of them. The storage library's
// bridge (hal::StorageApiVarn) gives them all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvex/devices/request_answer.h"
#include "corvex/runtime/common_condition_variable.h"
#include "corvex/runtime/common_mutex.h"
#include "corvex/runtime/common_recursive_mutex.h"
#include "corvex/runtime/synchronizable_base.h"
#include "corvex/runtime/task_interface.h"

// The 197 identifiers, in declaration order, by device class.
#define CORVEX_STORAGE_API_IDENTIFIERS(X) \
    /* Type attribute */ \
    X(AttrType) \
    /* Array controllers */ \
    X(CtrlAttrNameType) X(CtrlAttrMarketName) X(CtrlAttrSlot) X(CtrlAttrSlotValueUnknown) X(CtrlAttrName) X(CtrlAttrFirmware) \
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
    X(CtrlAttrZoningEnabledTrue) X(CtrlAttrZoningEnabledFalse) X(FailedCtrlAttrNameType) \
    X(CtrlAttrFirmwarePending) \
    /* Drive type values */ \
    X(NonVorelDriveAttrNameType) X(PhysicalDrive4knAttrNameType) \
    /* Host bus adapters */ \
    X(HbaAttrNameType) X(HbaAttrName) X(HbaAttrAdapterType) X(HbaAttrAdapterTypeValueVorel) \
    X(HbaAttrAdapterTypeValueCsmi) X(HbaAttrAdapterTypeValueGeneric) X(HbaAttrAdapterTypeValueNVMe) \
    X(HbaAttrMarketName) X(HbaAttrSlot) X(HbaAttrSlotValueUnknown) X(HbaAttrStatus) X(HbaAttrStatusValueOk) X(HbaAttrPciBus) \
    X(HbaAttrPciDomain) X(HbaAttrPciFunction) X(HbaAttrPciDevice) X(HbaAttrPciDeviceID) X(HbaAttrSubsystemID) \
    X(HbaAttrUnreadDevices) \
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
    // Unique ids in ascending byte order; the operations that fill a set add
    // to what it holds.
    using UniqueIdSet = std::set<std::string>;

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

    // Tree. The forms with a unique id empty that device's cached attributes
    // and refresh or reenumerate it; without, the whole tree.
    virtual void Refresh() {}
    virtual void Refresh(const std::string& /*uniqueId*/) {}
    virtual void Reenumerate() {}
    virtual void Reenumerate(const std::string& /*uniqueId*/) {}
    // Reenumerates the device as Reenumerate(uniqueId) does and tells
    // whether the library read it again as the inventory did: false when an
    // operation of the reenumeration failed that the inventory's whole-tree
    // reenumeration ran without failing; failures then names each ("<name>
    // on <unique id> failed: <sense data or status>", one a line). Without a
    // library behind it, the reenumeration alone.
    virtual bool RereadDevice(const std::string& uniqueId, std::string& failures) {
        failures.clear();
        Reenumerate(uniqueId);
        return true;
    }
    // The operations on the device that failed in the last whole-tree
    // reenumeration, each as RereadDevice names one.
    virtual std::vector<std::string> GetInventoryFailures(const std::string& /*uniqueId*/) { return {}; }
    // The failed read that took the device out of the tree: the
    // reenumeration that last left it out had an operation fail on a device
    // it stood behind: its request and answer, and the line RereadDevice
    // names it by as its text. Empty while the device is in the tree, and
    // for one that left it with nothing failing above it. Takes no lock of
    // the storage API.
    virtual RequestAnswer LostByFailedRead(const std::string& /*uniqueId*/) { return {}; }
    // The request a line of the device's unread devices (HbaAttrUnreadDevices)
    // rests on, by the line or its key (the words before its first colon,
    // "Drive number 2"; for the device's own lines, "Controller: ...", before
    // its second), or by a key the inventory keeps apart ("Controller
    // state"): its kind, codes and the answer that came, as the command's
    // status fields held them. Empty when the inventory kept none, or none
    // that names an answer.
    virtual RequestAnswer GetUnreadRequest(const std::string& /*uniqueId*/, const std::string& /*key*/) { return {}; }

    // Attributes. An external attribute is one the library does not publish,
    // fetched by commands; these two tests and the presence test take no lock.
    virtual bool IsExternalAttribute(std::string /*key*/) { return false; }
    virtual bool IsLibraryAttribute(std::string key) { return !IsExternalAttribute(std::move(key)); }
    virtual bool IsDevicePresent(std::string /*uniqueId*/) { return false; }
    // The commands that failed while the device's external attributes were
    // fetched, since its cached attributes were last emptied: their names as
    // the bridge trace gives them, each once, in the order they failed. What
    // such a command should have told reads as the empty text, or as what a
    // fetch assumes without it.
    virtual std::vector<std::string> GetFailedAttributeReads(const std::string& /*uniqueId*/) { return {}; }
    // Those the device refused as commands it does not offer, as above.
    virtual std::vector<std::string> GetRefusedAttributeReads(const std::string& /*uniqueId*/) { return {}; }
    // The answer of the device's last failed read of that name
    // (GetFailedAttributeReads), as the operator reads it ("BUSY", "no
    // answer within 60 s"); empty when it is not known.
    virtual std::string GetFailedAttributeReadAnswer(const std::string& /*uniqueId*/, const std::string& /*read*/) {
        return std::string();
    }
    // The same as facts: the request and the answer its sender kept; empty
    // when they are not known.
    virtual RequestAnswer GetFailedAttributeReadRequest(const std::string& /*uniqueId*/, const std::string& /*read*/) {
        return {};
    }
    // The empty text for a device or attribute that is not there.
    virtual std::string GetAttribute(const std::string& /*uniqueId*/, const std::string& /*key*/) {
        return std::string();
    }
    // With an empty type: the direct children; with a type value text: every
    // present device of that type in the device's subtree, itself included.
    virtual void GetChildren(const std::string& /*uniqueId*/, const std::string& /*typeText*/, UniqueIdSet& /*set*/) {}
    virtual UniqueIdSet GetChildren(const std::string& uniqueId, const std::string& typeText) {
        UniqueIdSet set;
        GetChildren(uniqueId, typeText, set);
        return set;
    }
    // Every device of every association of the device.
    virtual void GetAssociates(const std::string& /*uniqueId*/, UniqueIdSet& /*set*/) {}
    virtual UniqueIdSet GetAssociates(const std::string& uniqueId) {
        UniqueIdSet set;
        GetAssociates(uniqueId, set);
        return set;
    }

    // SCSI commands. Lengths marked in/out are the room given and the bytes
    // answered.
    // Standard INQUIRY data, 95 bytes (length at least 95; 0 on failure). A
    // reply that ends before its product revision level answers a length
    // of 32 at most: what came of it is no whole INQUIRY data.
    virtual bool SCSI_Inquiry(const std::string& /*uniqueId*/, std::uint8_t* /*buffer*/, std::uint64_t& /*length*/) {
        return false;
    }
    virtual bool SCSI_ModeSense10(const std::string& /*uniqueId*/, unsigned /*page*/, unsigned /*subpage*/,
                                  std::uint8_t* /*buffer*/, std::uint64_t /*length*/) {
        return false;
    }
    // A vital product data page (length in/out; 0 on failure).
    virtual bool SCSI_InquiryVPD(const std::string& /*uniqueId*/, unsigned /*page*/, std::uint8_t* /*buffer*/,
                                 std::uint64_t& length) {
        length = 0;
        return false;
    }
    // Never tells the supported WRITE BUFFER modes: always false.
    virtual bool SCSI_ReportSupportedOpCodes(const std::string& /*uniqueId*/) { return false; }

    // Controller identify commands: the reply is copied into buffer, at most
    // bufferSize bytes (a null buffer skips the copy).
    virtual bool BMIC_IdentifyController(const std::string& /*uniqueId*/, std::uint8_t* /*buffer*/,
                                         std::uint64_t /*bufferSize*/) {
        return false;
    }
    virtual bool BMIC_IdentifyPhysicalDrive(const std::string& /*uniqueId*/, std::uint8_t* /*buffer*/,
                                            std::uint64_t /*bufferSize*/) {
        return false;
    }

    // Deferred drive updates through the drive's controller.
    virtual bool BMIC_WriteDeferredUpdate(const std::string& /*uniqueId*/, const std::uint8_t* /*image*/,
                                          std::uint64_t /*size*/, Corvex::HeartbeatInterface& /*heartbeat*/) {
        return false;
    }
    // result receives the reply (cleared first).
    virtual bool BMIC_ReadDeferredUpdate(const std::string& /*uniqueId*/, std::vector<std::uint8_t>& result) {
        result.clear();
        return false;
    }
    virtual bool BMIC_SetDeferredUpdateStatus(const std::string& /*uniqueId*/, std::uint32_t /*status*/) {
        return false;
    }
    // size: in, the room in buffer; out, the reply's full length.
    virtual bool BMIC_SenseDeferredUpdateStatus(const std::string& /*uniqueId*/, std::uint8_t* /*buffer*/,
                                                std::uint64_t& /*size*/) {
        return false;
    }

    // Firmware download by WRITE BUFFER, with the activation an immediate
    // update needs; the form without a heartbeat beats a stub.
    virtual bool SCSI_WriteBuffer(const std::string& uniqueId, const std::uint8_t* image, std::uint64_t size, int mode,
                                  int modeSpecific, bool immediate) {
        Corvex::HeartbeatStub heartbeat;
        return SCSI_WriteBuffer(uniqueId, image, size, mode, modeSpecific, immediate, heartbeat);
    }
    virtual bool SCSI_WriteBuffer(const std::string& /*uniqueId*/, const std::uint8_t* /*image*/,
                                  std::uint64_t /*size*/, int /*mode*/, int /*modeSpecific*/, bool /*immediate*/,
                                  Corvex::HeartbeatInterface& /*heartbeat*/) {
        return false;
    }
    // Whether the drive holds deferred microcode from a download through
    // this interface that no accepted activation has taken yet: every piece
    // of a saving download (WRITE BUFFER mode 0Dh or 0Eh, DOWNLOAD MICROCODE
    // 0Eh) went through, and the activation (mode 0Fh) that followed, if
    // any, was refused. Such a drive runs the image after its next power on
    // or reset. An NVMe drive keeps nothing of a download it did not commit.
    virtual bool HoldsDeferredMicrocode(const std::string& /*uniqueId*/) { return false; }
    // How the last download sent to a device through this interface
    // (SCSI_WriteBuffer, ATA_DownloadMicrocode) ended: whether its last
    // command went out, the activation it asked for included, whether the
    // device answered that command (done, or refused with a status), and
    // whether that answer refused it. A download that went out whole but
    // whose last answer was lost on the way may have been taken all the
    // same; one whose last command the device refused was not taken, nor
    // one whose last command never left the host (an activation that never
    // left it leaves the download's reach as it was). After
    // FlashController and FlashSEP: not whole when their image never
    // reached the device whole or it refused it, else whole and answered
    // as the flash succeeded.
    struct DownloadReach {
        bool whole = false;
        bool answered = false;
        bool refused = false;
    };
    virtual DownloadReach LastDownloadReach(const std::string& /*uniqueId*/) { return {}; }
    // What failed in the last SCSI_WriteBuffer, ATA_DownloadMicrocode,
    // BMIC_WriteDeferredUpdate, BMIC_SetDeferredUpdateStatus, FlashController
    // or FlashSEP call for the device: the command (or the library's
    // operation) and the device's answer ("SCSI Write Buffer mode 0xE failed:
    // sense key 7h, ASC 27h, ASCQ 00h"). Empty when that call succeeded, or
    // failed before it sent anything.
    virtual std::string LastCommandFailure(const std::string& /*uniqueId*/) { return {}; }
    // The same as facts: the request (its kind and codes) and the device's
    // answer; empty where LastCommandFailure is.
    virtual RequestAnswer LastCommandAnswer(const std::string& /*uniqueId*/) { return {}; }
    // The answer of the device's last read of a kind ("SCSI Inquiry", "ATA
    // Identify Device") when it failed; empty once one succeeded.
    virtual RequestAnswer LastReadAnswer(const std::string& /*uniqueId*/, const std::string& /*read*/) { return {}; }
    // Whether the last BMIC_SetDeferredUpdateStatus for the drive left the
    // host for its controller: false when it failed before (the driver was
    // busy, the node refused the request), so that it set nothing.
    virtual bool DeferredUpdateStatusSent(const std::string& /*uniqueId*/) { return true; }
    // size: in, the bytes wanted; out, the bytes read before the first failure.
    virtual bool SCSI_ReadBuffer(const std::string& /*uniqueId*/, int /*mode*/, std::uint8_t* /*buffer*/,
                                 std::uint64_t& size) {
        size = 0;
        return false;
    }

    // The download microcode status an enclosure processor reports now (the
    // status of its primary subenclosure in RECEIVE DIAGNOSTIC RESULTS page
    // 0Eh); false when the page could not be read.
    virtual bool SES_ReadDownloadStatus(const std::string& /*uniqueId*/, std::uint8_t& /*status*/) { return false; }
    // The firmware slots an NVMe drive reports (its firmware slot
    // information log): the revision in each slot (slot 1 first; empty for an
    // empty slot), the slot it runs and the slot it runs after its next reset
    // (0: the one it runs). False when the log could not be read.
    struct FirmwareSlots {
        std::vector<std::string> revisions;
        int active = 0;
        int next = 0;
    };
    virtual bool NVMe_ReadFirmwareSlots(const std::string& /*uniqueId*/, FirmwareSlots& /*slots*/) { return false; }

    // Background activity of a controller (BMIC 98h/99h), and with its
    // hot-plug events (the library's operation).
    virtual bool BMIC_PauseBackgroundActivity(const std::string& /*uniqueId*/) { return false; }
    virtual bool BMIC_ResumeBackgroundActivity(const std::string& /*uniqueId*/) { return false; }
    virtual bool PauseBackgroundActivityAndHotplugEvents(const std::string& /*uniqueId*/) { return false; }
    virtual bool ResumeBackgroundActivityAndHotplugEvents(const std::string& /*uniqueId*/) { return false; }
    // Whether the controller runs its background activity by the last pause
    // or resume it answered on any road (its own flash pauses and resumes
    // it too): false while one waits for its answer, or where none went to
    // it since a BMIC_PauseBackgroundActivity. Asked without the interface's
    // lock, which a thread stuck in a command may hold.
    virtual bool BackgroundActivityRuns(const std::string& /*uniqueId*/) { return false; }

    // The serial number a drive behind a host bus adapter reports now, asked
    // of the drive itself the way its discovery asked it (INQUIRY page 80h,
    // IDENTIFY DEVICE or NVMe Identify Controller), sent once: the empty text
    // when the drive does not answer or its reply holds no serial number.
    // command receives the name of the command asked. False, and serial and
    // command untouched, for a drive whose serial number its own refresh
    // reads again (behind a RAID controller) or whose discovery took none
    // from it.
    virtual bool ReadDriveSerialNumber(const std::string& /*uniqueId*/, std::string& /*serial*/,
                                       std::string& /*command*/) {
        return false;
    }
    // The SAS address at which a host bus adapter reaches a drive of another
    // brand (16 hexadecimal digits); empty for any other device.
    virtual std::string GetDriveSasAddress(const std::string& /*uniqueId*/) { return {}; }

    // ATA commands (ATA PASS-THROUGH(16), or native requests where the
    // drive takes them).
    virtual bool ATA_IdentifyDevice(const std::string& /*uniqueId*/, std::uint8_t* /*buffer*/,
                                    std::uint64_t& /*length*/) {
        return false;
    }
    virtual bool ATA_ReadLogExt(const std::string& /*uniqueId*/, unsigned /*logAddress*/, unsigned /*page*/,
                                std::uint8_t* /*buffer*/, std::uint64_t& /*length*/) {
        return false;
    }
    virtual bool ATA_SMARTReadLog(const std::string& /*uniqueId*/, unsigned /*logAddress*/, unsigned /*lastPage*/,
                                  std::uint8_t* /*buffer*/, std::uint64_t& /*length*/) {
        return false;
    }
    virtual bool ATA_DownloadMicrocode(const std::string& /*uniqueId*/, const std::uint8_t* /*image*/,
                                       std::uint64_t /*size*/, int /*mode*/, bool /*immediate*/,
                                       Corvex::HeartbeatInterface& /*heartbeat*/) {
        return false;
    }

    // Writes byteCount bytes of "W" to the device's echo buffer and reads
    // them back: true when they come back unchanged. byteCount is cut to at
    // most 4096 and down to a multiple of 512 (written back); 0 answers
    // false. Takes no lock of its own.
    virtual bool SCSI_EchoBufferTest(const std::string& uniqueId, std::uint64_t& byteCount) {
        constexpr std::uint64_t largest = 4096;
        constexpr int echoBufferMode = 0x0A;
        byteCount = std::min(byteCount, largest);
        byteCount -= byteCount % 512;
        if (byteCount == 0) return false;
        const std::uint64_t count = byteCount;
        std::vector<std::uint8_t> buffer(2 * count, 'R');
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(count), buffer.end(), 'W');
        const std::uint8_t* written = buffer.data() + count;
        if (!SCSI_WriteBuffer(uniqueId, written, count, echoBufferMode, 0, false)) return false;
        if (!SCSI_ReadBuffer(uniqueId, echoBufferMode, buffer.data(), byteCount)) return false;
        return std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count), written);
    }
    virtual bool ATA_DeviceReset(const std::string& /*uniqueId*/) { return false; }

    // Firmware flash of a controller or a SEP from an image in memory, and
    // the controller's boot-strap bytes.
    virtual bool FlashController(const std::string& /*uniqueId*/, const std::uint8_t* /*image*/,
                                 std::uint64_t /*size*/) {
        return false;
    }
    virtual bool I2C_ReadBootStrap(const std::string& /*uniqueId*/, std::uint8_t* /*buffer*/, std::uint64_t /*size*/) {
        return false;
    }
    virtual bool I2C_WriteBootStrap(const std::string& /*uniqueId*/, const std::uint8_t* /*buffer*/,
                                    std::uint64_t /*size*/, std::uint64_t /*offset*/) {
        return false;
    }
    virtual bool FlashSEP(const std::string& /*uniqueId*/, const std::uint8_t* /*image*/, std::uint64_t /*size*/) {
        return false;
    }
    // After a FlashSEP that answered true: false when the SEP took every
    // piece of the image but its save of it could not be confirmed (its
    // download status could not be read), true otherwise.
    virtual bool IsSEPSaveConfirmed(const std::string& /*uniqueId*/) { return true; }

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
