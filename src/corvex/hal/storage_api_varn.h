#pragma once
// The storage API on the storage library (Varn). Constructing it binds the
// identifiers to the library's attribute and value texts, starts the
// library (module set-up, operation catalogues, the optional debug log and
// the operations an update run needs, each enabled for one device type) and
// takes the library's root device. It does not reenumerate: the tree
// builder does.
//
// Built once per process on the host thread, before the object is
// published; read-only afterwards, but for the index of the tree's devices
// by unique id, which the tree's lock guards.
//
// It is also the bridge: the framework's one way to the library. Devices
// are found by their unique-id texts (the answer of a depth-first search
// from the root, kept in an index of the tree),
// attributes read through the identifier texts' translation, library
// operations performed by name with their arguments, and every SCSI, ATA and
// controller (BMIC) command sent through the library's pass-through
// operations on one of two roads: the command path (library SCSI and BMIC
// command objects) for devices behind the RAID controllers, the request path
// (SCSI requests, or native ATA requests for drives that take them) for
// devices behind generic, CSMI and NVMe host bus adapters.
//
// Locks: every operation but the two attribute-kind tests and the presence
// test holds the bridge lock (recursive) for its whole run, a complete
// segmented transfer included; the library takes its tree lock and device
// locks below it, in that order.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvex/devices/storage_api_interface.h"
#include "corvex/runtime/runtime_exception_base.h"
#include "varn/common/attribute_value.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/unique_id_index.h"

class BmicCommand;
class ScsiCommand;

namespace Core {
class Device;
class DeviceOperation;
class OperationReturn;
}  // namespace Core

namespace Interface::SysMod::Command {
class SCSIRequest;
}

namespace hal {

// A failed command's status fields as the operator reads them
// (Common::answerText): no answer within the request's time-out, the
// transport's failure, the sense data, another SCSI status by its name or
// number, the command status; otherwise (every field 0) fallback.
struct StatusFields {
    unsigned lowLevel = 0, command = 0, scsi = 0, senseKey = 0, asc = 0, ascq = 0;
    unsigned noAnswerSeconds = 0;
};
std::string describeStatus(const StatusFields& fields, const std::string& fallback);
// What a failed operation of the library published of the device's answer
// (describeStatus), or else its status text.
std::string describeAnswer(const Core::OperationReturn& result);
// "<operation> on <unique id> failed: <answer>".
std::string describeFailedOperation(const Core::OperationReturn& result);
// The same as facts: the status fields a failed operation published.
RequestAnswer answerOfOperation(const Core::OperationReturn& result);

class AtaRequest;
class CDBInterface;

class StorageApiVarn : public StorageApiInterface {
public:
    // The storage API's lock. A thread that waits for it while the thread
    // that holds it waits on a device within a bound (a request within its
    // time-out, a wait of the retry rule) waits on that device too: it tells
    // its RetryWatch so about once a second, as the holder does.
    void lock() override;

    CORVEX_RUNTIME_EXCEPTION(FailedInitializeLibraryException, Corvex::RuntimeExceptionBase,
                             "Failed to initialize the ZeriVAR library");

    // An attribute-name identifier keeps its registered text and is reached
    // through attributeNameMap; a value identifier and the type attribute
    // take the library text itself.
    enum class BindingKind : std::int32_t { Name, Value, Type };

    // One identifier bound to one library text.
    struct Binding {
        const char* identifier;
        std::string StorageApiInterface::*member;
        BindingKind kind;
        const char* libraryText;
        // How the library names the text (the failure detail quotes it).
        const char* libraryExpression;
    };

    // The 170 bindings, by device class in declaration order.
    static std::span<const Binding> bindings();

    StorageApiVarn();
    ~StorageApiVarn() override;

    // From every bound identifier's registered text, and from every library
    // text of the bindings, to the library text.
    const std::map<std::string, std::string>& getAttributeNameMap() const { return attributeNameMap; }
    const Common::shared_ptr<Core::Device>& getRootDevice() const { return rootDevice; }

    // The library start-up: the library's class list, module set-up with
    // both switches off, the storage and flash catalogues, the debug log
    // when "api-verbose-log" asks for it, then the enabled (device type,
    // operation) pairs in order.
    static void initializeLibrary();

    // Route codes of chooseRoute, and the adapter kind of a drive that takes
    // native ATA requests (the others are device type codes: 7 HBA, 8 CSMI
    // HBA, 9 NVMe adapter, 10 array controller).
    enum Route : int { RouteNone = 0, RouteCommand = 1, RouteRequest = 2 };
    static constexpr int kindAtaDevice = 17;

    // The source file the argument refusals of the commands name.
    static constexpr const char* traceSourceFile = "corvex/hal/storage_api_varn";

    // Tree: the refresh of a device runs its Read and association
    // operations; a reenumeration also its Discover operations and descends.
    // The whole-tree reenumeration then resets every generic host bus
    // adapter whose subsystem id reads 0. A unique id that no device carries
    // throws FailedInitializeLibraryException.
    void Refresh() override;
    void Refresh(const std::string& uniqueId) override;
    void Reenumerate() override;
    void Reenumerate(const std::string& uniqueId) override;
    // The whole-tree reenumeration keeps which operations failed on which
    // device; a reread is held against that.
    bool RereadDevice(const std::string& uniqueId, std::string& failures) override;
    std::vector<std::string> GetInventoryFailures(const std::string& uniqueId) override;
    RequestAnswer LostByFailedRead(const std::string& uniqueId) override;
    RequestAnswer GetUnreadRequest(const std::string& uniqueId, const std::string& key) override;

    bool IsExternalAttribute(std::string key) override;
    bool IsDevicePresent(std::string uniqueId) override;
    std::string GetAttribute(const std::string& uniqueId, const std::string& key) override;
    void GetChildren(const std::string& uniqueId, const std::string& typeText, UniqueIdSet& set) override;
    UniqueIdSet GetChildren(const std::string& uniqueId, const std::string& typeText) override;
    void GetAssociates(const std::string& uniqueId, UniqueIdSet& set) override;
    UniqueIdSet GetAssociates(const std::string& uniqueId) override;

    // SCSI and ATA commands (their descriptors' refusals throw).
    bool SCSI_Inquiry(const std::string& uniqueId, std::uint8_t* buffer, std::uint64_t& length) override;
    bool SCSI_ModeSense10(const std::string& uniqueId, unsigned page, unsigned subpage, std::uint8_t* buffer,
                          std::uint64_t length) override;
    bool SCSI_InquiryVPD(const std::string& uniqueId, unsigned page, std::uint8_t* buffer,
                         std::uint64_t& length) override;
    bool SCSI_ReportSupportedOpCodes(const std::string& uniqueId) override;
    bool BMIC_IdentifyController(const std::string& uniqueId, std::uint8_t* buffer,
                                 std::uint64_t bufferSize) override;
    bool BMIC_IdentifyPhysicalDrive(const std::string& uniqueId, std::uint8_t* buffer,
                                    std::uint64_t bufferSize) override;
    using StorageApiInterface::SCSI_WriteBuffer;
    bool SCSI_WriteBuffer(const std::string& uniqueId, const std::uint8_t* image, std::uint64_t size, int mode,
                          int modeSpecific, bool immediate, Corvex::HeartbeatInterface& heartbeat) override;
    bool SCSI_ReadBuffer(const std::string& uniqueId, int mode, std::uint8_t* buffer, std::uint64_t& size) override;
    bool HoldsDeferredMicrocode(const std::string& uniqueId) override;
    DownloadReach LastDownloadReach(const std::string& uniqueId) override;
    bool DeferredUpdateStatusSent(const std::string& uniqueId) override;
    std::string LastCommandFailure(const std::string& uniqueId) override;
    RequestAnswer LastCommandAnswer(const std::string& uniqueId) override;
    RequestAnswer LastReadAnswer(const std::string& uniqueId, const std::string& read) override;
    bool SES_ReadDownloadStatus(const std::string& uniqueId, std::uint8_t& status) override;
    bool NVMe_ReadFirmwareSlots(const std::string& uniqueId, FirmwareSlots& slots) override;
    bool ReadDriveSerialNumber(const std::string& uniqueId, std::string& serial, std::string& command) override;
    std::string GetDriveSasAddress(const std::string& uniqueId) override;
    bool ATA_IdentifyDevice(const std::string& uniqueId, std::uint8_t* buffer, std::uint64_t& length) override;
    bool ATA_ReadLogExt(const std::string& uniqueId, unsigned logAddress, unsigned page, std::uint8_t* buffer,
                        std::uint64_t& length) override;
    bool ATA_SMARTReadLog(const std::string& uniqueId, unsigned logAddress, unsigned lastPage, std::uint8_t* buffer,
                          std::uint64_t& length) override;
    bool ATA_DownloadMicrocode(const std::string& uniqueId, const std::uint8_t* image, std::uint64_t size, int mode,
                               bool immediate, Corvex::HeartbeatInterface& heartbeat) override;
    bool ATA_DeviceReset(const std::string& uniqueId) override;

    // Deferred drive updates, through the drive's controller.
    bool BMIC_WriteDeferredUpdate(const std::string& uniqueId, const std::uint8_t* image, std::uint64_t size,
                                  Corvex::HeartbeatInterface& heartbeat) override;
    bool BMIC_ReadDeferredUpdate(const std::string& uniqueId, std::vector<std::uint8_t>& result) override;
    bool BMIC_SetDeferredUpdateStatus(const std::string& uniqueId, std::uint32_t status) override;
    bool BMIC_SenseDeferredUpdateStatus(const std::string& uniqueId, std::uint8_t* buffer,
                                        std::uint64_t& size) override;

    // Controller and SEP flashes from an image in memory (the library reads
    // it at its address while the operation runs), background activity, and
    // the controller's boot-strap bytes (size 1 to 2048, offset 0 to 2047,
    // within the area; refusals throw before anything is sent).
    bool FlashController(const std::string& uniqueId, const std::uint8_t* image, std::uint64_t size) override;
    bool FlashSEP(const std::string& uniqueId, const std::uint8_t* image, std::uint64_t size) override;
    bool IsSEPSaveConfirmed(const std::string& uniqueId) override;
    bool PauseBackgroundActivityAndHotplugEvents(const std::string& uniqueId) override;
    bool ResumeBackgroundActivityAndHotplugEvents(const std::string& uniqueId) override;
    bool BMIC_PauseBackgroundActivity(const std::string& uniqueId) override;
    bool BMIC_ResumeBackgroundActivity(const std::string& uniqueId) override;
    bool BackgroundActivityRuns(const std::string& uniqueId) override;
    bool I2C_ReadBootStrap(const std::string& uniqueId, std::uint8_t* buffer, std::uint64_t size) override;
    bool I2C_WriteBootStrap(const std::string& uniqueId, const std::uint8_t* buffer, std::uint64_t size,
                            std::uint64_t offset) override;

    // The largest image a deferred update takes: 255 chunks of 32 KiB (the
    // chunk count and index travel in one byte each).
    static constexpr std::uint32_t deferredChunkSize = 32768;
    static constexpr std::uint64_t largestDeferredImage = 255ull * deferredChunkSize;

protected:
    using DevicePtr = Common::shared_ptr<Core::Device>;
    using OperationPtr = Common::shared_ptr<Core::DeviceOperation>;
    // One argument of a library operation: its name and value (a text, or a
    // pointer to a request or command object).
    using OperationArgument = std::pair<std::string, Core::AttributeValue>;

    // Binds the given table instead of the standard one (tests).
    explicit StorageApiVarn(std::span<const Binding> table);

    // The library name of an identifier text (the text itself when unbound).
    std::string translateKey(const std::string& key) const;
    // The root for an empty id; else the first present device of the tree
    // that carries the id, depth first from the root (looked up in the
    // index, which holds the root's lock for it). Empty when none.
    DevicePtr findLibraryDevice(const std::string& uniqueId);
    // The attribute's text; empty when the device has none.
    static std::string libraryAttributeText(const DevicePtr& device, const std::string& name);
    // The device or its nearest ancestor of that type.
    DevicePtr findAncestorOfType(const std::string& uniqueId, const std::string& typeText);
    // The nearest array controller, else host bus adapter, of the device or
    // above it (traced when there is none).
    DevicePtr findControllerParent(const std::string& uniqueId);

    // The device's operation of that name; empty, and traced, when the
    // device does not offer it.
    OperationPtr libraryOperation(const DevicePtr& device, const std::string& name);
    // Sets the arguments (tag 8, each in place of any of its name), performs
    // the operation on the device and answers its return. The arguments do
    // not outlive the call, also when the library throws.
    Core::OperationReturn performLibraryOperation(const DevicePtr& device, const OperationPtr& operation,
                                                  std::initializer_list<OperationArgument> arguments);
    // Writes a failed return to the bridge trace and the setup log
    // (attribute by attribute, nested return lists included); a success
    // only as its header line. Callers pass depth 0.
    void traceOperationReturn(const Core::OperationReturn& result, const std::string& label, int depth);

    // The road to a device: 1 (kind 10) behind an array controller of the
    // RAID controllers' adapter type; 2 behind a generic (kind 7, or 17 when
    // the device offers the ATA operation), CSMI (8) or NVMe (9) host bus
    // adapter; 0 (kind 0) otherwise. Callers take the request path for 2
    // and the command path for every other answer.
    int chooseRoute(const std::string& uniqueId, int& kind);

    // The four senders: perform the pass-through operation with the object
    // and judge the library's verdict together with the object's status
    // fields, with their trace lines. dataRequest (when given) receives the
    // DRQ bit a native ATA request returned.
    bool sendScsiRequest(const DevicePtr& device, Interface::SysMod::Command::SCSIRequest& request,
                         const std::string& label, int kind, bool* dataRequest);
    bool sendAtaRequest(const DevicePtr& device, AtaRequest& request, const std::string& label, bool* dataRequest);
    bool sendScsiCommand(const DevicePtr& device, ScsiCommand& command, const std::string& operation,
                         const std::string& label, const std::uint8_t* cdb, unsigned cdbLength);
    bool sendBmicCommand(const DevicePtr& device, BmicCommand& command, const std::string& operation,
                         const std::string& label);
    bool readBmicCommand(const DevicePtr& device, BmicCommand& command, const std::string& label);
    bool writeBmicCommand(const DevicePtr& device, BmicCommand& command, const std::string& label);
    // Told the label of every command a sender judged failed, after its
    // trace lines, and whether the device refused it as one it does not
    // offer (ILLEGAL REQUEST with ASC 20h or 24h, ASCQ 0; a native ATA
    // request aborted): the attribute cache keeps those its fetches met.
    virtual void noteFailedCommand(const std::string& label, bool refused = false) {
        (void)label;
        (void)refused;
    }
    // The last command a sender judged failed, with the device's answer
    // ("<label> failed: <answer>"; lastCommandFailure).
    const std::string& lastFailure() const { return lastCommandFailure; }
    // The same as facts (lastCommandAnswer), and the data bytes the last
    // command brought back (lastReceived).
    const RequestAnswer& lastAnswer() const { return lastCommandAnswer; }
    std::uint64_t lastReceivedBytes() const { return lastReceived; }

    // The refresh and reenumeration of one device (the bridge lock taken
    // here); an empty pointer throws FailedInitializeLibraryException.
    // The reenumeration answers the operations of it that failed: "<unique
    // id> <operation>" to a line naming the operation, the device and the
    // status it ended with.
    void refreshDevice(DevicePtr device);
    std::map<std::string, std::string> reenumerateDevice(DevicePtr device);
    // Resets each direct child of the root that is a generic host bus
    // adapter whose subsystem id reads 0 (its devices are dropped).
    void resetUnidentifiedAdapters(DevicePtr root);

    Common::shared_ptr<Core::Device> rootDevice;
    std::map<std::string, std::string> attributeNameMap;

private:
    void bind(const Binding& binding);

    // The devices of rootDevice's tree by unique id.
    Core::UniqueIdIndex deviceIndex;
    // "<unique id> <operation>" of each operation that failed in the last
    // whole-tree reenumeration.
    std::set<std::string> inventoryFailures;
    // What each of those failures was, by the device's unique id.
    std::map<std::string, std::vector<std::string>> inventoryFailureLines;
    // LostByFailedRead's answers, by unique id: written by the
    // reenumerations (under the bridge lock), read under lostMutex alone.
    struct LostDevice {
        std::vector<std::string> above;  // the unique ids it stood behind, the nearest first
        RequestAnswer failure;
    };
    std::map<std::string, LostDevice> lostByFailedRead;
    std::mutex lostMutex;

    // Sends one descriptor on the road chooseRoute gave: a request over the
    // caller's buffer on route 2, else a library SCSI command through the
    // named operation ("OPERATION_READ_SCSI_COMMAND" or
    // "OPERATION_WRITE_SCSI_COMMAND"). direction: 0 in, 2 out, 5 none.
    bool sendDescriptor(const DevicePtr& device, int route, int kind, const CDBInterface& descriptor, int direction,
                        const std::uint8_t* data, std::uint64_t dataLength, const char* operation,
                        const std::string& label, bool* dataRequest = nullptr);
    // The drive number of a drive (its decimal attribute); false when the
    // drive has none.
    bool driveNumber(const DevicePtr& drive, std::string& text, std::int32_t& number);
    // A drive with the controller its commands go through and its number;
    // false when any of the three is missing.
    struct DriveOnController {
        DevicePtr drive;
        DevicePtr controller;
        std::string numberText;
        std::int32_t number = 0;
    };
    bool findDriveOnController(const std::string& uniqueId, DriveOnController& found);
    // findDriveOnController for a command to send: a drive not found is sent
    // nothing, and what failed says so (kind "none"), never a command's
    // answer.
    bool findDriveToSend(const std::string& uniqueId, DriveOnController& found);
    bool isNvmeDrive(const DevicePtr& device);
    // The library's background-activity operation, with hot-plug events.
    bool setBackgroundActivity(const std::string& uniqueId, bool enable);
    // Keeps what a download left on a drive (HoldsDeferredMicrocode): a
    // saving download that took every piece marks the drive, an accepted
    // activation clears it. Under the bridge lock.
    void noteDeferredMicrocode(const std::string& uniqueId, bool held);

    // The drives that hold deferred microcode no activation has taken.
    std::set<std::string> deferredMicrocode;
    // How the last download to each drive ended (LastDownloadReach).
    std::map<std::string, DownloadReach> lastDownloads;
    // The drives whose last deferred-update status never left the host
    // (DeferredUpdateStatusSent).
    std::set<std::string> statusNotSent;
    // Whether the device answered the last SCSI or ATA command sent (with
    // GOOD or with another status: it was not lost on the way), under the
    // bridge lock.
    bool lastCommandAnswered = false;
    // Whether the last SCSI request never left the host (its adapter's node
    // did not open, or its driver refused every try as busy): the device
    // got nothing of it. Under the bridge lock.
    bool lastCommandNotSent = false;
    // The data bytes the last SCSI command or request brought back, as its
    // transport counted them (never more than its buffer), under the bridge
    // lock.
    std::uint64_t lastReceived = 0;
    // The reach of a download whose last command was sent with result: none
    // when that command never left the host.
    DownloadReach downloadReach(bool result) const;
    // The last command a sender judged failed, with the device's answer
    // ("<label> failed: <answer>"); empty after one that succeeded. Under the
    // bridge lock.
    std::string lastCommandFailure;
    // The same as facts: the request and the answer that came.
    RequestAnswer lastCommandAnswer;
    // What failed in each device's last flash, download or deferred-update
    // call (LastCommandFailure, LastCommandAnswer).
    std::map<std::string, std::string> commandFailures;
    std::map<std::string, RequestAnswer> commandAnswers;
    // The answer of each device's last failed read of a kind, by the
    // device's unique id and the read's label (LastReadAnswer). Answers
    // result.
    std::map<std::pair<std::string, std::string>, RequestAnswer> readAnswers;
    // The controllers' addresses by unique id, learnt as a pause goes to
    // them, and read without the interface's lock (BackgroundActivityRuns).
    std::mutex activityAddressesLock;
    std::map<std::string, std::string> activityAddresses;
    bool keepReadAnswer(const std::string& uniqueId, const std::string& read, bool result);
    // A read answered GOOD with fewer bytes than it needs: kept as its
    // answer, cut to the bytes that came.
    void keepCutRead(const std::string& uniqueId, const std::string& read);
    // A device's flash, download or deferred-update call ended with result:
    // a failure keeps failure as what failed, a success forgets what did.
    // Answers result.
    bool keepCommandFailure(const std::string& uniqueId, bool result, const std::string& failure,
                            const RequestAnswer& answer);
    // The reach of a controller or SEP flash operation's image, kept as the
    // device's last download, and what failed in it.
    void keepImageReach(const std::string& uniqueId, const Core::OperationReturn& result);
    // The SEPs whose last flash took the image without a confirmed save.
    std::set<std::string> unconfirmedSepSaves;
};

}  // namespace hal
