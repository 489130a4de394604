// The bridge core of the storage API: attribute reads, children and
// associates, the lookups every operation shares, library operations
// performed by name with the trace of their returns, and the refresh and
// reenumeration of the library's tree.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "corvex/hal/bridge_trace.h"
#include "corvex/hal/storage_api_varn.h"
#include "corvex/runtime/common_lock.h"
#include "corvex/runtime/text_helpers.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/answer_text.h"
#include "varn/common/operation_return.h"
#include "varn/common/process_mutex.h"
#include "varn/core/device.h"
#include "varn/core/device_finder.h"
#include "varn/core/device_operation.h"
#include "varn/operations/discovery/unread_devices.h"
#include "varn/operations/flash/flash_operation_frame.h"

namespace hal {
namespace {

// Each inner return under this attribute is itself a full operation return, which is why
// traceOperationReturn can call itself on the list's members.
constexpr const char* ATTR_NAME_OPERATION_RETURN_LIST = "ATTR_NAME_OPERATION_RETURN_LIST";

using DeviceHold = Common::Synchronization::ScopedMutexLock<Core::Device::Lock>;

// The device's lock is held just for this one read, so a caller may go on to lock another device
// without holding two at once.
std::string uniqueIdOf(const Common::shared_ptr<Core::Device>& device) {
    DeviceHold hold(*device->GetLock());
    return device->getAttributeString(Core::ATTR_NAME_UNIQUE_ID);
}

// Returns a copy made under the parent's lock. Callers walk the copy after that lock is released,
// and so can lock, reset or descend into a child without still holding its parent.
std::vector<Common::shared_ptr<Core::Device>> childrenOf(const Common::shared_ptr<Core::Device>& device) {
    DeviceHold hold(*device->GetLock());
    return std::vector<Common::shared_ptr<Core::Device>>(device->ChildrenBegin(), device->ChildrenEnd());
}

// Removes every argument entry of that name from the operation.
void dropArguments(Core::DeviceOperation& operation, const std::string& name) {
    // Matching entries are copied out before the first removal, so the walk never runs over a
    // container that is being changed. When no entry has the name, nothing happens.
    std::vector<Core::DeviceOperation::Argument> entries;
    for (auto it = operation.argumentsBegin(); it != operation.argumentsEnd(); ++it)
        if (it->second.first == name) entries.push_back(*it);
    for (const auto& entry : entries) operation.removeArgument(entry);
}

}  // namespace

// ---- lookups ---------------------------------------------------------------

std::string StorageApiVarn::translateKey(const std::string& key) const {
    // A key with no entry in the map is passed through unchanged, so callers may also give the
    // library's own attribute names.
    auto found = attributeNameMap.find(key);
    return found == attributeNameMap.end() ? key : found->second;
}

StorageApiVarn::DevicePtr StorageApiVarn::findLibraryDevice(const std::string& uniqueId) {
    // The empty id stands for the root of the tree. Any method that takes a unique id and looks it
    // up here therefore works on the root when given an empty string.
    if (uniqueId.empty()) return rootDevice;
    return deviceIndex.find(rootDevice, uniqueId);
}

// A null device, a missing attribute and an attribute whose text is empty all give the empty
// string; callers can't tell these cases apart from the result.
std::string StorageApiVarn::libraryAttributeText(const DevicePtr& device, const std::string& name) {
    if (!device) return std::string();
    DeviceHold hold(*device->GetLock());
    return device->hasAttribute(name) ? device->getAttribute(name).toString() : std::string();
}

// The search starts at the device itself and climbs parent by parent, so an id that already names
// a device of the wanted type yields that same device. An unknown id, or a chain that ends without
// a match, gives a null pointer.
StorageApiVarn::DevicePtr StorageApiVarn::findAncestorOfType(const std::string& uniqueId, const std::string& typeText) {
    const std::string typeName = translateKey(AttrType);
    for (DevicePtr device = findLibraryDevice(uniqueId); device;) {
        if (libraryAttributeText(device, typeName) == typeText) return device;
        device = device->HasParent() ? device->GetParent() : DevicePtr();
    }
    return DevicePtr();
}

// The whole chain is climbed for an array controller before it is climbed again for an HBA, so an
// array controller further up wins over an HBA nearer the device. The result may be null, which is
// traced here but still has to be checked by the caller.
StorageApiVarn::DevicePtr StorageApiVarn::findControllerParent(const std::string& uniqueId) {
    DevicePtr parent = findAncestorOfType(uniqueId, CtrlAttrNameType);
    if (!parent) parent = findAncestorOfType(uniqueId, HbaAttrNameType);
    if (!parent) bridgeTrace("Failed to find a controller parent for device %s\n", uniqueId.c_str());
    return parent;
}

// ---- attributes, children, associates --------------------------------------

bool StorageApiVarn::IsExternalAttribute(std::string key) {
    // Every key that fetchExternalAttributeOf dispatches on is listed here, so a key added to that
    // dispatch needs its entry in this list too. The comparison is by text, not by which constant
    // the caller used.
    const std::string* external[] = {
        &CtrlAttrImmediate,
        &CtrlAttrFlashDirect,
        &CtrlAttr4KiBFenrik,
        &PhysicalDriveAttrImmediate,
        &PhysicalDriveAttrDeferredFirmware,
        &PhysicalDriveAttrSPCRev,
        &PhysicalDriveAttrFirmware,
        &PhysicalDriveAttrVendor,
        &PhysicalDriveAttrVendorValueZJ,
        &PhysicalDriveAttrNDU,
        &PhysicalDriveAttrFFWDL,
        &PhysicalDriveAttrTFWDL,
        &PhysicalDriveAttrFastWrBufModes,
        &PhysicalDriveAttrDevBufSize,
        &PhysicalDriveAttrSuppWrBufModes,
        &PhysicalDriveAttrActivateUcode,
        &PhysicalDriveAttrPOA_SUP,
        &PhysicalDriveAttrHRA_SUP,
        &PhysicalDriveAttrSuppSMARTLogQWMask00,
        &PhysicalDriveAttrSuppSMARTLogQWMask40,
        &PhysicalDriveAttrSuppSMARTLogQWMask80,
        &PhysicalDriveAttrSuppSMARTLogQWMaskC0,
        &PhysicalDriveAttrSuppGPLLogQWMask00,
        &PhysicalDriveAttrSuppGPLLogQWMask40,
        &PhysicalDriveAttrSuppGPLLogQWMask80,
        &PhysicalDriveAttrSuppGPLLogQWMaskC0,
    };
    for (const std::string* member : external)
        if (*member == key) return true;
    return false;
}

bool StorageApiVarn::IsDevicePresent(std::string uniqueId) { return static_cast<bool>(findLibraryDevice(uniqueId)); }

// Reads the library's own value, with no fetching by command. An unknown device gives an empty
// string rather than an exception, unlike Refresh and Reenumerate.
std::string StorageApiVarn::GetAttribute(const std::string& uniqueId, const std::string& key) {
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return std::string();
    return libraryAttributeText(device, translateKey(key));
}

// The depth depends on typeText: empty takes the direct children alone, while a type searches the
// whole subtree. The ids are added to whatever the set already holds; it is not cleared, and an
// unknown device leaves it as it was.
void StorageApiVarn::GetChildren(const std::string& uniqueId, const std::string& typeText, UniqueIdSet& set) {
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return;
    if (typeText.empty()) {
        for (const DevicePtr& child : childrenOf(device)) set.insert(uniqueIdOf(child));
        return;
    }
    // The finder matches on the library's name for the type attribute, hence the translation of
    // the key; typeText itself is compared as given.
    Core::DeviceFinder finder(device);
    finder.addAttribute(translateKey(AttrType), Core::AttributeValue(typeText));
    Core::DeviceFinder::Devices found;
    finder.findAll(found, Core::DeviceFinder::Subtree);
    for (const DevicePtr& match : found) set.insert(uniqueIdOf(match));
}

StorageApiInterface::UniqueIdSet StorageApiVarn::GetChildren(const std::string& uniqueId, const std::string& typeText) {
    UniqueIdSet set;
    GetChildren(uniqueId, typeText, set);
    return set;
}

void StorageApiVarn::GetAssociates(const std::string& uniqueId, UniqueIdSet& set) {
    Corvex::CommonLock lock(this);
    DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return;
    // Members are gathered under this device's lock and their ids read after its release, because
    // uniqueIdOf locks each member in turn. Nothing here leaves out the device itself should an
    // association list it.
    std::vector<DevicePtr> associates;
    {
        DeviceHold hold(*device->GetLock());
        for (auto association = device->AssociationsBegin(); association != device->AssociationsEnd(); ++association) {
            for (auto member = (*association)->devicesBegin(); member != (*association)->devicesEnd(); ++member)
                associates.push_back(*member);
        }
    }
    for (const DevicePtr& associate : associates) set.insert(uniqueIdOf(associate));
}

StorageApiInterface::UniqueIdSet StorageApiVarn::GetAssociates(const std::string& uniqueId) {
    UniqueIdSet set;
    GetAssociates(uniqueId, set);
    return set;
}

// ---- library operations by name -------------------------------------------

StorageApiVarn::OperationPtr StorageApiVarn::libraryOperation(const DevicePtr& device, const std::string& name) {
    // The device must not be null. An operation the device lacks gives a null pointer, to be
    // checked before performLibraryOperation, which dereferences it at once.
    if (!device->HasOperation(name)) {
        bridgeTrace("Device %s does not support %s\n", uniqueIdOf(device).c_str(), name.c_str());
        return OperationPtr();
    }
    return device->GetOperation(name);
}

Core::OperationReturn StorageApiVarn::performLibraryOperation(const DevicePtr& device, const OperationPtr& operation,
                                                              std::initializer_list<OperationArgument> arguments) {
    // Operation objects are shared by every device of a class, so what one
    // call sets must not be seen by the next: each argument replaces any of
    // its name, and all are taken off again however the run ends (the
    // library clears them after a run that returns).
    struct Cleanup {
        Core::DeviceOperation& operation;
        // Copying an initializer_list doesn't copy its elements. They belong to the caller's call
        // expression, which outlasts this function, so the destructor may still read them; the
        // list must not be kept any longer than that.
        std::initializer_list<OperationArgument> arguments;
        ~Cleanup() {
            for (const OperationArgument& argument : arguments) dropArguments(operation, argument.first);
        }
    } cleanup{*operation, arguments};
    // The cleanup object already exists here, so a throw halfway through this loop still takes off
    // the arguments set so far. If the list names one argument twice, the second drops the first
    // and the last value stands.
    for (const OperationArgument& argument : arguments) {
        dropArguments(*operation, argument.first);
        operation->setArgument(Core::DeviceOperation::makeArgument(argument.first, argument.second,
                                                                   Core::DeviceOperation::ActionStorageApi));
    }
    // The result is built before the cleanup object is destroyed, so the arguments stay in place
    // for the whole run.
    return device->PerformOperation(operation);
}

// Depth 0 is the call from outside and the one level that writes the succeeded or failed line.
// Deeper levels print just the attributes of inner returns that failed; an inner return that
// succeeded prints nothing.
void StorageApiVarn::traceOperationReturn(const Core::OperationReturn& result, const std::string& label, int depth) {
    const bool succeeded = result.isSuccess();
    if (depth == 0) {
        if (succeeded) {
            bridgeTrace("%u: %s request %s\n", traceThreadId(), label.c_str(), "succeeded");
        } else {
            bridgeTraceBoth("%u: %s request %s\n", traceThreadId(), label.c_str(), "failed");
        }
    }
    if (succeeded) return;
    for (auto attribute = result.attributesBegin(); attribute != result.attributesEnd(); ++attribute) {
        // The failed command's codes are for the record, not the logs.
        if (attribute->first == Operations::ATTR_NAME_FAILED_COMMAND_OPCODE ||
            attribute->first == Operations::ATTR_NAME_FAILED_COMMAND_BMIC_OPCODE ||
            attribute->first == "ATTR_NAME_CARRIER_CUT_TO_BYTES" ||
            attribute->first == "ATTR_NAME_CARRIER_CONTROL_CODE" || attribute->first == "ATTR_NAME_NVME_STATUS")
            continue;
        bridgeTraceBoth("\t%s = %s\n", attribute->first.c_str(), attribute->second.toString().c_str());
    }
    if (!result.hasAttribute(ATTR_NAME_OPERATION_RETURN_LIST)) return;
    bridgeTraceBoth("\n");
    bridgeTraceBoth("\t\t** Operation Return List Begin**\n");
    for (const Core::OperationReturn& inner :
         result.getAttribute(ATTR_NAME_OPERATION_RETURN_LIST).asOperationReturnList())
        traceOperationReturn(inner, label, depth + 1);
    bridgeTraceBoth("\t\t** Operation Return List End **\n");
}

// ---- refresh and reenumeration ---------------------------------------------

void StorageApiVarn::refreshDevice(DevicePtr device) {
    Corvex::CommonLock lock(this);
    // A null device, as findLibraryDevice gives for an unknown id, is an error here and throws,
    // where the attribute reads answer with an empty value.
    if (!device) throw FailedInitializeLibraryException(__FILE__, __LINE__);
    device->Refresh();
}

std::string describeStatus(const StatusFields& fields, const std::string& fallback) {
    // The braces fill the fields by position, so their order must follow the struct that
    // answerText takes. Swapping two of them would still compile and describe the wrong status.
    return Common::answerText({fields.lowLevel, fields.noAnswerSeconds, fields.command, fields.scsi, fields.senseKey,
                               fields.asc, fields.ascq},
                              fallback);
}

std::string describeAnswer(const Core::OperationReturn& result) {
    // Every status field published and 0: nothing answered the command.
    return publishedAnswerText(result, result.hasAttribute("ATTR_NAME_SCSI_STATUS")
                                           ? "no answer"
                                           : result.getAttributeString("ATTR_NAME_STATUS"));
}

RequestAnswer answerOfOperation(const Core::OperationReturn& result) {
    auto text = [&](const char* name) { return result.getAttributeString(name); };
    auto number = [&](const char* name) { return static_cast<unsigned>(Corvex::toInt(text(name), 10)); };
    RequestAnswer answer;
    // The first kind of status found decides the answer: a timeout before a system error, then an
    // NVMe status, then the SCSI fields. An operation that published none of them keeps an answer
    // without a kind, though it is still named below.
    if (result.hasAttribute("ATTR_NAME_NO_ANSWER_SECONDS")) {
        answer.answer = "no-answer";
        answer.seconds = number("ATTR_NAME_NO_ANSWER_SECONDS");
    } else if (result.hasAttribute("ATTR_NAME_LOW_LEVEL_STATUS")) {
        answer.answer = "system-error";
        answer.systemError = Corvex::toInt(text("ATTR_NAME_LOW_LEVEL_STATUS"), 10);
    } else if (result.hasAttribute("ATTR_NAME_NVME_STATUS")) {
        answer.answer = "nvme-status";
        answer.nvmeStatus = number("ATTR_NAME_NVME_STATUS");
    } else if (result.hasAttribute("ATTR_NAME_SCSI_STATUS")) {
        answer = answerFromStatus(0, number("ATTR_NAME_SCSI_COMMAND_STATUS"), number("ATTR_NAME_SCSI_STATUS"),
                                  number("ATTR_NAME_SCSI_SENSE_KEY"), number("ATTR_NAME_SCSI_ASC"),
                                  number("ATTR_NAME_SCSI_ASCQ"));
    }
    // Naming has to follow the chain above, because the SCSI branch replaces the whole answer
    // object and would wipe out a name given earlier.
    nameRequest(answer, text("ATTR_NAME_OPERATION_NAME"));
    if (result.hasAttribute("ATTR_NAME_CARRIER_CUT_TO_BYTES"))
        carriedCut(answer, number("ATTR_NAME_CARRIER_CUT_TO_BYTES"), number("ATTR_NAME_CARRIER_CONTROL_CODE"));
    // An operation of several controller commands names the one that failed.
    if (result.hasAttribute(Operations::ATTR_NAME_FAILED_COMMAND_BMIC_OPCODE))
        nameRequestByCodes(answer, "bmic", number(Operations::ATTR_NAME_FAILED_COMMAND_OPCODE),
                           number(Operations::ATTR_NAME_FAILED_COMMAND_BMIC_OPCODE));
    return answer;
}

std::string describeFailedOperation(const Core::OperationReturn& result) {
    return result.getAttributeString("ATTR_NAME_OPERATION_NAME") + " on " +
           result.getAttributeString("ATTR_NAME_UNIQUE_ID") + " failed: " + describeAnswer(result);
}

namespace {

// The facts the inventory kept of a request that failed, as the record
// names them; empty when its status fields name no answer.
RequestAnswer answerOfFailure(const Common::FailedRequest& failed) {
    const Common::AnswerFields& fields = failed.answer;
    RequestAnswer answer;
    // A negative count means the reply was not cut, while 0 is a real cut that brought no bytes.
    // This test comes first, so a cut reply is reported as such even when status fields were kept
    // with it.
    if (failed.cutBytes >= 0) {
        answer.answer = "cut";
        answer.bytes = static_cast<std::uint64_t>(failed.cutBytes);
    } else if (fields.lowLevel != 0) {
        answer = answerFromStatus(fields.lowLevel, 0, 0, 0, 0, 0, fields.noAnswerSeconds);
    } else if (fields.noAnswerSeconds != 0) {
        answer.answer = "no-answer";
        answer.seconds = fields.noAnswerSeconds;
    } else if (failed.kind == "ioctl") {
        // An I/O control answers with its system error alone.
        return {};
    } else if (failed.kind == "nvme") {
        // Status 0 is success in NVMe and explains no failure. The empty answer returned here
        // makes reenumerateDevice fall back on what the operation published.
        if (failed.nvmeStatus == 0) return {};
        answer.answer = "nvme-status";
        answer.nvmeStatus = failed.nvmeStatus;
    } else if (failed.kind == "ata") {
        // The drive ended it with its error register: it aborted the command.
        if (!failed.aborted) return {};
        answer = abortedAtaAnswer();
    } else {
        if (fields.command == 0 && fields.scsi == 0 && fields.senseKey == 0 && fields.asc == 0 && fields.ascq == 0)
            return {};
        answer = answerFromStatus(0, fields.command, fields.scsi, fields.senseKey, fields.asc, fields.ascq);
        // A controller's command status that is no refusal, with nothing
        // else, names no answer.
        if (answer.answer == "no-answer") return {};
    }
    // A negative value marks a code that was not recorded, and 0 is kept as a real code: -1
    // becomes no value, 0 becomes 0 and 18 becomes 18. Testing for 0 instead would lose commands
    // whose opcode is 0.
    const auto code = [](std::int64_t value) {
        return value < 0 ? std::nullopt : std::optional<unsigned>(static_cast<unsigned>(value));
    };
    // The request's codes are added once an answer is known. The early returns above leave the
    // object wholly empty, so that codes alone never pass for an answer.
    answer.controlCode = code(failed.controlCode);
    answer.signature = failed.signature;
    answer.function = code(failed.function);
    nameRequestByCodes(answer, failed.kind, code(failed.opcode), code(failed.bmicOpcode), failed.vpdPage);
    return answer;
}

// Each device below device by unique id, with the unique ids of the devices
// it stands behind up to device, the nearest first.
void listBelow(const Common::shared_ptr<Core::Device>& device, std::vector<std::string> above,
               std::map<std::string, std::vector<std::string>>& below) {
    // The list is passed by value, so each branch extends its own copy and siblings don't see each
    // other's ids. For a root R holding C, which holds D, C gets {R} and D gets {C, R}. The
    // nearest-first order is what failureAbove relies on.
    above.insert(above.begin(), uniqueIdOf(device));
    for (const auto& child : childrenOf(device)) {
        below.emplace(uniqueIdOf(child), above);
        listBelow(child, above, below);
    }
}

}  // namespace

std::map<std::string, std::string> StorageApiVarn::reenumerateDevice(DevicePtr device) {
    Corvex::CommonLock lock(this);
    if (!device) throw FailedInitializeLibraryException(__FILE__, __LINE__);
    std::map<std::string, std::vector<std::string>> before;
    // Taken before the reenumeration, since afterwards a device that dropped out of the tree could
    // no longer be asked what it stood behind.
    listBelow(device, {}, before);
    Core::Device::Results results;
    Core::Device::ReenumeratePredicate everything;
    device->Reenumerate(results, everything);
    std::map<std::string, std::string> failed;
    std::map<std::string, RequestAnswer> answers;
    for (const Core::OperationReturn& result : results) {
        if (result.isSuccess()) continue;
        // The key is the unique id, one blank and the operation name. The lookup by prefix below
        // and the cut at the first blank in Reenumerate both depend on this form, so it can't be
        // changed here alone.
        const std::string key = result.getAttributeString("ATTR_NAME_UNIQUE_ID") + " " +
                                result.getAttributeString("ATTR_NAME_OPERATION_NAME");
        // When the same operation fails more than once on one device, the first failure is kept
        // and later ones are passed over, for the text and the answer alike.
        if (!failed.emplace(key, describeFailedOperation(result)).second) continue;
        // The command it failed on, when the operation kept it; else what
        // the operation published.
        RequestAnswer& answer = answers[key];
        if (result.failedRequest) answer = answerOfFailure(*result.failedRequest);
        if (answer.empty()) answer = answerOfOperation(result);
        answer.text = failed[key];
    }
    // A device this reenumeration left out while a read of what it stood
    // behind failed (one the inventory's reenumeration ran without failing)
    // was not read, not found gone: that read is kept as why it is missing,
    // until a reenumeration above it finds it again or finds it gone with
    // nothing failing.
    const auto failureAbove = [&](const std::vector<std::string>& above) {
        // Holders are tried nearest first, so the failure closest to the missing device is the one
        // given. The blank in the prefix keeps the id A1 from matching keys of A10, and since the
        // map is sorted, lower_bound lands on the first key of that holder.
        for (const std::string& holder : above) {
            const std::string prefix = holder + " ";
            for (auto it = answers.lower_bound(prefix); it != answers.end() && it->first.starts_with(prefix); ++it)
                if (inventoryFailures.count(it->first) == 0) return it->second;
        }
        return RequestAnswer();
    };
    // LostByFailedRead reads the map under this mutex alone, without the common lock, so the
    // update must hold it as well. The order is common lock, then this mutex, then device locks.
    std::lock_guard<std::mutex> hold(lostMutex);
    const std::string self = uniqueIdOf(device);
    // Devices lost earlier are no longer in the tree, so listBelow could not list them; those that
    // stood below this device are added back to be judged again. Records from other branches are
    // left alone, and emplace keeps the current chain of a device that was present.
    for (const auto& [uniqueId, lost] : lostByFailedRead)
        if (std::find(lost.above.begin(), lost.above.end(), self) != lost.above.end()) before.emplace(uniqueId, lost.above);
    for (const auto& [uniqueId, above] : before) {
        // Each device has three outcomes: present again, its record is erased; missing with no new
        // failure above it, it is taken as gone and the record is erased too; missing with such a
        // failure, the record is written or replaced with the latest reason.
        const RequestAnswer why = findLibraryDevice(uniqueId) ? RequestAnswer() : failureAbove(above);
        if (why.empty())
            lostByFailedRead.erase(uniqueId);
        else
            lostByFailedRead[uniqueId] = LostDevice{above, why};
    }
    return failed;
}

void StorageApiVarn::resetUnidentifiedAdapters(DevicePtr root) {
    if (!root) return;
    const std::string adapterType = translateKey(HbaAttrAdapterType);
    const std::string subsystemId = translateKey(HbaAttrSubsystemID);
    // The children are taken first: a reset takes the tree lock, which
    // comes before any device lock.
    for (const DevicePtr& child : childrenOf(root)) {
        // A reset needs both signs: the generic adapter type and a subsystem id that reads as 0.
        // An adapter with just one of them is left untouched, as are devices deeper than the
        // root's direct children.
        if (libraryAttributeText(child, adapterType) != HbaAttrAdapterTypeValueGeneric) continue;
        if (Corvex::toInt(libraryAttributeText(child, subsystemId), 10) == 0) child->Reset();
    }
}

void StorageApiVarn::Refresh() { refreshDevice(rootDevice); }

void StorageApiVarn::Refresh(const std::string& uniqueId) {
    // refreshDevice takes the common lock again while it is held here, so the lock has to allow
    // nesting within one thread. Holding it from the lookup on keeps the device found and the
    // device refreshed under one hold.
    Corvex::CommonLock lock(this);
    refreshDevice(findLibraryDevice(uniqueId));
}

void StorageApiVarn::Reenumerate() {
    Corvex::CommonLock lock(this);
    // Cleared before the run, not after: reenumerateDevice disregards failures already in this set
    // when it explains lost devices, so entries from an earlier inventory would hide reads that
    // fail now.
    inventoryFailures.clear();
    inventoryFailureLines.clear();
    for (const auto& [key, line] : reenumerateDevice(rootDevice)) {
        inventoryFailures.insert(key);
        // The unique id is the part of the key before its first blank, so all failure lines of one
        // device gather under that id for GetInventoryFailures.
        inventoryFailureLines[key.substr(0, key.find(' '))].push_back(line);
    }
    // Done after the failures are stored, so this inventory's record does not include anything the
    // resets bring about.
    resetUnidentifiedAdapters(rootDevice);
}

void StorageApiVarn::Reenumerate(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    // The returned failures are dropped and the inventory's record stays as it was, but the record
    // of lost devices is still brought up to date. An unknown id throws.
    reenumerateDevice(findLibraryDevice(uniqueId));
}

RequestAnswer StorageApiVarn::GetUnreadRequest(const std::string& uniqueId, const std::string& key) {
    Corvex::CommonLock lock(this);
    const DevicePtr device = findLibraryDevice(uniqueId);
    if (!device) return {};
    // An empty answer has three causes: the device is unknown, no failed request is kept for this
    // key, or the one kept has status fields that name no answer.
    const std::optional<Common::FailedRequest> failed = device->unreadRequest(Operations::unreadLineKey(key));
    return failed ? answerOfFailure(*failed) : RequestAnswer();
}

std::vector<std::string> StorageApiVarn::GetInventoryFailures(const std::string& uniqueId) {
    Corvex::CommonLock lock(this);
    const auto found = inventoryFailureLines.find(uniqueId);
    return found == inventoryFailureLines.end() ? std::vector<std::string>() : found->second;
}

RequestAnswer StorageApiVarn::LostByFailedRead(const std::string& uniqueId) {
    // Without the common lock, this call need not wait for a whole reenumeration. While one runs,
    // it gives the earlier state until the map is updated at the end.
    std::lock_guard<std::mutex> hold(lostMutex);
    const auto found = lostByFailedRead.find(uniqueId);
    return found == lostByFailedRead.end() ? RequestAnswer() : found->second.failure;
}

// Returns true when nothing failed beyond what the inventory already knew, with failures left
// empty. Otherwise the new lines are joined by line breaks, with none at the end. An unknown id
// throws instead of returning false.
bool StorageApiVarn::RereadDevice(const std::string& uniqueId, std::string& failures) {
    Corvex::CommonLock lock(this);
    failures.clear();
    // What failed in the inventory too is what the device is like, not a
    // read that went wrong this time.
    for (const auto& [key, line] : reenumerateDevice(findLibraryDevice(uniqueId))) {
        // Known failures are matched by device and operation, not by reason: an operation that
        // failed in the inventory and now fails with another status is still passed over.
        if (inventoryFailures.count(key)) continue;
        failures += (failures.empty() ? "" : "\n") + line;
    }
    return failures.empty();
}

}  // namespace hal
