/*
 * Flashes controllers and the SEPs behind them. The constructor regroups the device list by
 * controller, and flash then picks the path by the device's class. Both paths compare the driver
 * with the gated versions, note a download before sending it and report success by throwing
 * DeferredFlashSuccessException, because the image runs only after a reboot. A SEP's flash stands
 * between a pause and a resume of its array controller's background activity, while a controller's
 * flash is followed by the boot strap update. readImageBack and revisionAfterFlash collect what a
 * device says about its firmware once the flash is over.
 */
#include "corvex/flash/host_flash_task.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "corvex/devices/device_finder.h"
#include "corvex/devices/flash_device_base.h"
#include "corvex/runtime/component_logger.h"
#include "corvex/runtime/file_handler.h"
#include "corvex/runtime/text_helpers.h"
#include "corvex/xml/component_xml_handler.h"
#include "platform/clock.h"
#include "platform/module_objects.h"

namespace Corvex {
namespace {

constexpr std::int32_t kComponent = ComponentLogger::ComponentLog;
constexpr std::int32_t kBoth = ComponentLogger::SetupLog | ComponentLogger::ComponentLog;

// Compares whole strings and minds the case, so a subsystem id has to be written as in the tables,
// with upper-case hex digits.
bool listed(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// A part may stand anywhere in the text, so a driver version with more text around a listed number
// matches too.
bool containsAny(const std::string& text, const std::vector<std::string>& parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](const std::string& part) { return text.find(part) != std::string::npos; });
}

const char* answerText(bool answer) { return answer ? "success" : "failure"; }

std::string typeText(const hal::DeviceBase* device) { return std::to_string(device->getType()); }

}  // namespace

const HostFlashTask::Tables& HostFlashTask::tables() {
    // Kept through the process exit, where a flash thread that the task pool
    // abandoned may still read them; freed when the library unloads.
    static const Tables& kTables = platform::untilUnload(new Tables([] {
        Tables t;
        // The key is the controller's subsystem id; the row holds the SEP's product name and then
        // the image's file name, the order getImageFile relies on.
        t.enclosureImages["1D5A0B20"] = {"Kestrel-BL20 SAS Encl", "kestrel-bl20.bin.fw"};
        // Two runs of the maker's controllers that discovery identifies by
        // subsystem id: 1D5A0A01 to 1D5A0A0D and 1D5A0A0E to 1D5A0A1D.
        auto line = [](const char* prefix, int first, int count, std::vector<std::string>& out) {
            // The end is exclusive: first 0x0E with count 16 runs i from 14 to 29, and %02X writes
            // 29 as 1D, which gives 1D5A0A1D as the last id.
            for (int i = first; i < first + count; ++i) {
                char id[16];
                std::snprintf(id, sizeof id, "%s%02X", prefix, i);
                out.emplace_back(id);
            }
        };
        line("1D5A0A", 0x01, 13, t.driverGateA);
        line("1D5A0A", 0x0E, 16, t.driverGateB);
        t.bootStrap = {"1D5A0B20", "1D5A0040"};
        t.bladeEnclosureProducts = {"Kestrel-BL20 SAS Encl", "Kestrel-BL40 SAS Encl"};
        return t;
    }()));
    return kTables;
}

// The order matters: flashController tests the ids of driverGateB against the first entry alone,
// while the other checks accept a match with any entry.
const std::vector<std::string>& HostFlashTask::gatedDriverVersions() {
    static const auto& kVersions =
        platform::untilUnload(new std::vector<std::string>{"100.18.2.64", "6.18.2.64", "6.18.2.32"});
    return kVersions;
}

HostFlashTask::HostFlashTask(Setup setup) : FlashTask(std::move(setup)) { groupDevicesByController(); }

// Rebuilds the device list in place, group after group, in the order in which each controller is
// first met. The list SEP of A, controller B, controller A, SEP of B becomes controller A, SEP of
// A, controller B, SEP of B.
void HostFlashTask::groupDevicesByController() {
    std::vector<std::pair<hal::DeviceBase*, std::vector<hal::DeviceBase*>>> groups;
    auto groupOf = [&](hal::DeviceBase* key) -> std::vector<hal::DeviceBase*>& {
        for (auto& group : groups)
            if (group.first == key) return group.second;
        // Adding a group can move the others in memory, so a reference returned here holds only
        // until the next call of groupOf.
        groups.emplace_back(key, std::vector<hal::DeviceBase*>());
        return groups.back().second;
    };
    std::vector<hal::DeviceBase*>& devices = deviceList();
    for (hal::DeviceBase* device : devices) {
        requireHardware(device);
        if (dynamic_cast<hal::FlashDevice::Ctrl*>(device)) {
            std::vector<hal::DeviceBase*>& group = groupOf(device);
            // A controller goes to the front of its group even when one of its SEPs was listed
            // earlier and opened the group.
            group.insert(group.begin(), device);
        } else {
            groupOf(device->getController()).push_back(device);
        }
    }
    devices.clear();
    for (auto& group : groups) devices.insert(devices.end(), group.second.begin(), group.second.end());
}

// A normal return is not the sign of a successful flash: the paths that send an image report
// success by throwing DeferredFlashSuccessException, and the caller has to tell it from the
// failures.
void HostFlashTask::flash(hal::DeviceBase* device) {
    requireHardware(device);
    if (dynamic_cast<hal::FlashDevice::Ctrl*>(device)) {
        flashCtrl(device);
        return;
    }
    if (dynamic_cast<hal::FlashDevice::SEP*>(device)) {
        flashSEP(device);
        return;
    }
    throw InternalErrorException(__FILE__, __LINE__) << "Device " << device->getDisplayName() << " of type "
                                                      << typeText(device) << " is not a flashable Ctrl or SEP device";
}

void HostFlashTask::checkDeviceStatus(hal::DeviceBase* device) {
    requireHardware(device);
    // Comes first so that the presence and status checks below follow a new read of the device.
    readAgain(device);

    if (!access().isDevicePresent(*device)) {
        logger().log(kComponent, "Device %s is no longer detected on system\n", device->getDisplayName().c_str());
        throw FlashNotAllowedException(__FILE__, __LINE__) << "Device is no longer detected on system.";
    }
    std::string reason;
    // The controller is asked only when the device itself is fine, so reason comes from the first
    // of the two that is not. A healthy device behind a failing controller is refused as well.
    if (!device->isHostStatusOk(reason) || !device->getController()->isHostStatusOk(reason)) {
        refuseBadStatus(device, reason);
    }
}

std::string HostFlashTask::getImageFile(hal::DeviceBase* device) {
    requireHardware(device);
    // The SEP of a blade enclosure takes the image named for its enclosure
    // (the row is keyed by its controller and matched by its product).
    hal::DeviceBase* controller = device->getController();
    if (dynamic_cast<hal::FlashDevice::SEP*>(device) && controller->isType(hal::DeviceBase::TypeArrayController)) {
        const hal::StorageApiInterface& api = *device->getStorageApi();
        // Both sides of each comparison are put in upper case, so the spelling that discovery
        // reports does not matter.
        const std::string subsystem = toUpper(controller->getAttribute(api.CtrlAttrSubSystemIdHex));
        const std::string product = toUpper(device->getAttribute(api.SEPAttrProduct));
        for (const auto& [key, row] : tables().enclosureImages) {
            // Both the controller's id and the SEP's product must match. A SEP of another product
            // behind the same controller falls through to the base class's choice of image.
            if (subsystem != toUpper(key) || product != toUpper(row.first)) continue;
            logger().log(kComponent, "'%s' is associated with '%s'\n", row.first.c_str(),
                         controller->getDisplayName().c_str());
            return FileManager::joinPath(2, getFirmwareFolder().c_str(), row.second.c_str());
        }
    }
    return FlashTask::getImageFile(device);
}

std::string HostFlashTask::getExpectedVersion(hal::DeviceBase* device) {
    // A controller's and a SEP's image must carry the package's version.
    if (dynamic_cast<hal::FlashDevice::Ctrl*>(device) || dynamic_cast<hal::FlashDevice::SEP*>(device))
        return getPackageVersionChecked(device);
    return FlashTask::getExpectedVersion(device);
}

// Fills facts.readBack step by step. The flags controllerRead and sepStatusRead are set only after
// the read has worked, so on an early return they tell the reader that the values beside them were
// not obtained.
void HostFlashTask::readImageBack(hal::DeviceBase* device, DeviceFacts& facts) {
    requireHardware(device);
    ReadBackFacts& found = facts.readBack;
    hal::StorageApiInterface& api = *device->getStorageApi();
    const std::string name = device->getDisplayName();
    // Whether the image reached the device whole, and whether it refused it.
    const hal::StorageApiInterface::DownloadReach reach = api.LastDownloadReach(device->getUniqueId());
    // Recorded before any further command, so these two facts are kept even when the device cannot
    // be read again.
    found.reachWhole = reach.whole;
    found.reachRefused = reach.refused;
    if (device->isType(hal::DeviceBase::TypeArrayController)) {
        found.road = ReadBackFacts::Road::Controller;
        // reread answers with the text of what failed; an empty text means that the attributes are
        // fresh and can be used below.
        const std::string failure = access().reread(*device);
        if (!failure.empty()) {
            logger().log(kComponent, "Device %s could not be read again after its flash:\n%s\n", name.c_str(),
                         failure.c_str());
            return;
        }
        found.controllerRead = true;
        found.running = trim(device->getAttribute(api.CtrlAttrFirmware));
        found.pending = trim(device->getAttribute(api.CtrlAttrFirmwarePending));
        logger().log(kComponent, "Device %s read again after its flash: it runs firmware %s, pending firmware %s\n",
                     name.c_str(), found.running.c_str(), found.pending.empty() ? "none" : found.pending.c_str());
        return;
    }
    if (dynamic_cast<hal::FlashDevice::SEP*>(device)) {
        found.road = ReadBackFacts::Road::EnclosureProcessor;
        std::uint8_t status = 0;
        if (!api.SES_ReadDownloadStatus(device->getUniqueId(), status)) {
            logger().log(kComponent, "Device %s could not be read again after its flash: its download microcode "
                         "status could not be read\n", name.c_str());
            return;
        }
        found.sepStatusRead = true;
        found.sepStatus = status;
        logger().log(kComponent, "Device %s read again after its flash: download microcode status %02Xh\n",
                     name.c_str(), status);
    }
}

// Words a version mismatch as if it were a command's answer, naming the command the revision came
// from. For a controller with revision 7.00 the text is "its pending firmware reads 7.00 after its
// flash" when pending is true, and "it runs firmware 7.00 after its flash" otherwise.
hal::RequestAnswer HostFlashTask::readAfterFlash(hal::DeviceBase* device, const std::string& revision, bool pending) {
    hal::RequestAnswer read;
    read.answer = "mismatch";
    if (device->isType(hal::DeviceBase::TypeArrayController)) {
        hal::nameRequest(read, "Identify Controller");
        read.text = std::string(pending ? "its pending firmware reads " : "it runs firmware ") + revision +
                    " after its flash";
        return read;
    }
    hal::nameRequest(read, "SCSI Inquiry");
    read.text = "it runs firmware " + revision + " after its flash";
    return read;
}

std::string HostFlashTask::revisionAfterFlash(hal::DeviceBase* device, bool& pending) {
    pending = false;
    const hal::StorageApiInterface* api = device->getStorageApi();
    if (api == nullptr) return {};
    // Both keep four characters of a revision.
    std::string read;
    if (device->isType(hal::DeviceBase::TypeArrayController)) {
        // A pending revision wins over the running one: until the reboot the controller still runs
        // its old firmware, which would look like a mismatch. pending tells the caller which of
        // the two was read.
        read = trim(device->getAttribute(api->CtrlAttrFirmwarePending));
        pending = !read.empty();
        if (!pending) read = device->getAttribute(api->CtrlAttrFirmware);
    } else if (dynamic_cast<hal::FlashDevice::SEP*>(device)) {
        read = device->getFirmwareVersion();
    }
    // Nothing read stays an empty string, and the expected version is not asked for in that case.
    return read.empty() ? read : widenToExpected(read, getExpectedVersion(device), 4);
}

void HostFlashTask::flashCtrl(hal::DeviceBase* device) {
    if (device->isType(hal::DeviceBase::TypeArrayController)) flashController(device);
}

// The driver's name must match exactly, its version only contain a gated number. Both callers that
// refuse a flash also look at more than this or apply it to the owner, so a change here affects
// controllers only.
bool HostFlashTask::runsGatedDriver(const hal::DeviceBase& controller) {
    const hal::StorageApiInterface& api = *controller.getStorageApi();
    return controller.getAttribute(api.CtrlAttrDriverName) == kGatedDriverName &&
           containsAny(controller.getAttribute(api.CtrlAttrDriverVersion), gatedDriverVersions());
}

void HostFlashTask::logGatedDriver(const hal::DeviceBase& controller) {
    const std::string version = controller.getAttribute(controller.getStorageApi()->CtrlAttrDriverVersion);
    logger().log(kBoth,
                 "This component cannot be installed with the Windows ZJCISSS3.sys driver version %s.  Please update "
                 "the ZJCISSS3.sys driver and restart the operating system before installing this component\n",
                 version.c_str());
}

// Leaves by an exception on every path: a refusal or failure as FlashFailedException, a success as
// DeferredFlashSuccessException. The driver check comes before the first send, so a refused
// controller receives nothing.
void HostFlashTask::flashController(hal::DeviceBase* device) {
    requireHardware(device);
    beat();
    ImageInterface* image = getImage(device);
    beat(kSendTimeout);

    hal::StorageApiInterface& api = *device->getStorageApi();
    const std::string subsystem = device->getAttribute(api.CtrlAttrSubSystemIdHex);
    bool gated = runsGatedDriver(*device) && listed(tables().driverGateA, subsystem);
    if (!gated) {
        gated = device->getAttribute(api.CtrlAttrDriverName) == kGatedDriverName &&
                device->getAttribute(api.CtrlAttrDriverVersion).find(gatedDriverVersions().front()) !=
                    std::string::npos &&
                listed(tables().driverGateB, subsystem);
    }
    if (gated) {
        logGatedDriver(*device);
        throw FlashFailedException(__FILE__, __LINE__);
    }

    // A controller flashed before and not restarted since holds that image
    // pending: the log says so, and that the image sent now takes its place.
    const std::string pending = trim(device->getAttribute(api.CtrlAttrFirmwarePending));
    if (!pending.empty()) {
        const std::string expected = getExpectedVersion(device);
        logger().log(kBoth, "%s already holds firmware %s pending, to run after the next reboot: %s\n",
                     device->getDisplayName().c_str(), pending.c_str(),
                     pending == expected ? "the image is sent again and takes its place"
                                         : ("the image of " + expected + " is sent and takes its place").c_str());
    }

    const std::string id = device->getUniqueId();
    // Noted ahead of the command, so that a send which fails or is cut off still counts as begun.
    noteDownloadSent(device);
    bool answer = api.FlashController(id, image->getData(), image->getSize());
    // A first send the controller took leaves the image flashed and pending,
    // whatever becomes of the second.
    const bool taken = answer;
    if (taken) noteImageTaken(device, HeldImage::UntilReboot);
    if (answer) {
        // The controller takes the image a second time; that answer decides.
        beat();
        platform::sleepMs(500);
        answer = api.FlashController(id, image->getData(), image->getSize());
    }
    beat(kAfterSendTimeout);
    logger().log(kBoth, "%s\n", answerText(answer));
    // Runs whether or not the flash worked, and has to stand before the throws below, which end
    // the method.
    updateBootStrap(device);
    if (!answer) {
        FlashFailedException failed(__FILE__, __LINE__);
        failed << failedToFlash(device, api.LastCommandFailure(id));
        failed.answeredBy(api.LastCommandAnswer(id));
        if (taken) failed.holdingImage(HeldImage::UntilReboot);
        throw failed;
    }
    logger().log(kBoth, "Vorel flash confirmed successfully\n");
    throw DeferredFlashSuccessException(__FILE__, __LINE__);
}

// An extra step that does not decide the flash: a failed read or write is not raised, it only ends
// the update. It applies to array controllers whose cache status is OK and whose subsystem id is
// in the bootStrap table.
void HostFlashTask::updateBootStrap(hal::DeviceBase* device) {
    requireHardware(device);
    hal::DeviceBase* controller = device->getController();
    hal::StorageApiInterface& api = *controller->getStorageApi();
    if (!controller->isType(hal::DeviceBase::TypeArrayController) ||
        controller->getAttribute(api.CtrlCacheAttrStatus) != api.CtrlCacheAttrStatusValueOk ||
        !listed(tables().bootStrap, controller->getAttribute(api.CtrlAttrSubSystemIdHex))) {
        return;
    }
    const std::string id = controller->getUniqueId();
    std::vector<std::uint8_t> area(kBootStrapSize, 0);
    if (!api.I2C_ReadBootStrap(id, area.data(), area.size())) return;
    const std::uint8_t current = area[kDownshiftOffset];
    logger().log(kComponent, "BootStrap values: DOWNSHIFT_BIT [%x]:%x CHECKSUM_DOWNSHIFT_BIT [%x]:%x\n",
                 kDownshiftOffset, current, kDownshiftChecksumOffset, area[kDownshiftChecksumOffset]);
    std::uint8_t downshift = 0;
    std::uint8_t checksum = 0;
    const bool write = computeBootStrapValues(controller, current, downshift, checksum);
    logger().log(kComponent, "%d: New BootStrap values: DOWNSHIFT_BIT_VALUE:%x CHECKSUM_DOWNSHIFT_BIT_VALUE:%x\n",
                 write ? 1 : 0, downshift, checksum);
    if (!write) return;
    // The downshift byte goes first. If this write fails, the checksum is left alone, so a new
    // checksum is never paired with the old byte.
    if (!api.I2C_WriteBootStrap(id, &downshift, 1, kDownshiftOffset)) return;
    if (!api.I2C_WriteBootStrap(id, &checksum, 1, kDownshiftChecksumOffset)) {
        // The pair must agree: the old downshift byte goes back.
        logger().log(kComponent,
                     "WARNING: BootStrap checksum write failed, restoring DOWNSHIFT_BIT to %x\n", current);
        api.I2C_WriteBootStrap(id, &current, 1, kDownshiftOffset);
    }
}

// Returns whether the bytes need writing. When it returns false the two outputs keep the caller's
// values, so the log line above the write then shows zeros.
bool HostFlashTask::computeBootStrapValues(hal::DeviceBase* device, std::uint8_t current, std::uint8_t& downshift,
                                           std::uint8_t& checksum) {
    requireHardware(device);
    hal::DeviceBase* controller = device->getController();
    const hal::StorageApiInterface& api = *controller->getStorageApi();
    hal::DeviceBase::AndDeviceFinder drives;
    drives.addMatcher(api.AttrType, api.PhysicalDriveAttrNameType, true);
    hal::DeviceBase::AndDeviceFinder seps;
    seps.addMatcher(api.AttrType, api.SEPAttrNameType, true);
    // Either interface is enough: SAS and SATA solid state drives are counted together.
    hal::DeviceBase::OrDeviceFinder ssds;
    ssds.addMatcher(api.PhysicalDriveAttrInterface, api.PhysicalDriveAttrInterfaceValueSSSAS, true);
    ssds.addMatcher(api.PhysicalDriveAttrInterface, api.PhysicalDriveAttrInterfaceValueSSSATA, true);
    const auto driveCount = static_cast<unsigned>(controller->find(drives).size());
    const auto sepCount = static_cast<unsigned>(controller->find(seps).size());
    const auto ssdCount = static_cast<unsigned>(controller->find(ssds).size());
    logger().log(kComponent, "Number of SSDs: %u Drives: %u SEPs: %u\n", ssdCount, driveCount, sepCount);

    // Small means one to eight drives, at most one SEP and no SSD. No drives at all is not small,
    // and a single SSD rules it out.
    const bool small = driveCount >= 1 && driveCount <= 8 && sepCount <= 1 && ssdCount == 0;
    // Compares what is stored with what is wanted. Six drives, one SEP and no SSD with a stored 0
    // gives 2 and 0xFE to write; with a stored 2 there is nothing to do. Twelve drives turn a
    // stored 2 into 0. A stored 1 is left as it is in every case, and a value above 2 is always
    // replaced.
    switch (current) {
        case 1:
            return false;
        case 2:
            if (small) return false;
            break;
        case 0:
            if (!small) return false;
            break;
        default:
            break;
    }
    // The two bytes add up to zero in eight bits: 0x02 + 0xFE = 0x100, and 0 + 0 = 0. A new
    // downshift value needs its checksum changed with it.
    downshift = small ? 2 : 0;
    checksum = small ? 0xFE : 0x00;
    return true;
}

// True also for a controller that is no array controller, since flashSEP pauses nothing on it and
// there is nothing to resume.
bool HostFlashTask::resumeHotplug(hal::DeviceBase* controller) {
    if (!controller->isType(hal::DeviceBase::TypeArrayController)) return true;
    return controller->getStorageApi()->ResumeBackgroundActivityAndHotplugEvents(controller->getUniqueId());
}

// Once the pause has worked, each way out passes through resumeHotplug exactly once: after the try
// block, or in one of the two handlers. A new return or throw must keep to that, or the controller
// stays paused.
void HostFlashTask::flashSEP(hal::DeviceBase* device) {
    requireHardware(device);
    beat();
    hal::DeviceBase* controller = device->getController();
    if (controller->isType(hal::DeviceBase::TypeArrayController) &&
        !controller->getStorageApi()->PauseBackgroundActivityAndHotplugEvents(controller->getUniqueId())) {
        // Thrown outside the try block, so no resume is attempted for a pause that was refused.
        throw FailedPauseHotplugEvents(__FILE__, __LINE__);
    }

    bool answer = false;
    // What failed in the SEP's flash, when a command did.
    std::string failure;
    hal::RequestAnswer failureAnswer;
    try {
        beat();
        // Fetched inside the try block, so that an image that cannot be had still leads to the
        // resume.
        ImageInterface* image = getImage(device);
        beat(kSendTimeout);
        // The driver and the controller line are those of the controller
        // above the SEP's parent (its own controller when it has no parent).
        hal::DeviceBase* parent = device->getParent();
        hal::DeviceBase* owner = parent && parent->getController() ? parent->getController() : controller;
        const hal::StorageApiInterface& ownerApi = owner->getStorageApi() ? *owner->getStorageApi()
                                                                           : *controller->getStorageApi();
        hal::StorageApiInterface& api = *device->getStorageApi();
        const std::string id = device->getUniqueId();
        // Here the driver alone decides, whatever the controller's subsystem id. The refusal does
        // not throw: answer stays false, the controller is resumed below, and only then is the
        // failure raised.
        if (owner->getAttribute(ownerApi.CtrlAttrDriverName) == kGatedDriverName &&
            containsAny(owner->getAttribute(ownerApi.CtrlAttrDriverVersion), gatedDriverVersions())) {
            logGatedDriver(*owner);
        } else if (owner->getAttribute(ownerApi.CtrlAttrPciDeviceID).find(kBladeControllerPciId) !=
                   std::string::npos) {
            const std::string product = device->getAttribute(api.EnclosureAttrProduct);
            logger().log(kBoth, "Expander device id: %s\n", product.c_str());
            // The product must equal a listed name in full and in the same case; otherwise nothing
            // is sent and answer stays false.
            if (listed(tables().bladeEnclosureProducts, product)) {
                noteDownloadSent(device);
                answer = api.FlashSEP(id, image->getData(), image->getSize());
            } else {
                logger().log(kBoth, "This component cannot be installed for the target device specified.\n");
            }
        } else {
            noteDownloadSent(device);
            answer = api.FlashSEP(id, image->getData(), image->getSize());
        }
        // The SEP saved its image: it runs after the next reboot, whatever
        // becomes of the controller's resume.
        if (answer) noteImageTaken(device, HeldImage::UntilReboot);
        if (!answer) {
            // Fetched before the resume, which is a command of its own, so that the text and the
            // answer are those of the SEP's flash.
            failure = api.LastCommandFailure(id);
            failureAnswer = api.LastCommandAnswer(id);
        }
        logger().log(kBoth, "%s\n", answerText(answer));
    } catch (const std::exception& failure) {
        beat(kAfterSendTimeout);
        // In this handler failure is the exception, not the string declared above. It is logged
        // before the resume because a resume that fails replaces it with its own exception, and
        // the log then keeps the first cause.
        logger().log(kBoth, "ERROR %s\n", failure.what());
        if (!resumeHotplug(controller)) throw FailedResumeHotplugEvents(__FILE__, __LINE__);
        throw;
    } catch (...) {
        beat(kAfterSendTimeout);
        if (!resumeHotplug(controller)) {
            // Unlike the handler above, a failed resume is only logged here and the original
            // exception goes on.
            logger().log(kBoth, "%s\n", "A failure occurred when resuming hot-plug events on the controller");
        }
        throw;
    }
    beat(kAfterSendTimeout);
    // Checked before the SEP's own answer: if both the flash and the resume failed, the caller
    // gets the resume failure, without a held image.
    if (!resumeHotplug(controller)) {
        // The SEP saved its image all the same.
        FailedResumeHotplugEvents failed(__FILE__, __LINE__);
        if (answer) failed.holdingImage(HeldImage::UntilReboot);
        throw failed;
    }
    beat();
    if (!answer) throw FlashFailedException(__FILE__, __LINE__).answeredBy(failureAnswer) << failedToFlash(device, failure);
    // Asked only after the send has succeeded and the controller has resumed. Confirmed or not,
    // the result is a deferred success; the difference is the note made here and the warning in
    // the log.
    if (!device->getStorageApi()->IsSEPSaveConfirmed(device->getUniqueId())) {
        // Every piece went through, yet the SEP never said that it saved the
        // image: what it runs after the reboot is not known. Its line is its
        // value's (deviceLine).
        noteSaveUnconfirmed(device);
        // Built only to get the wording from deviceLine; what the task itself keeps is set by
        // noteSaveUnconfirmed.
        DeviceOutcome unconfirmed;
        unconfirmed.value = DeviceValue::WaitsReboot;
        unconfirmed.saveUnconfirmed = true;
        logger().log(kBoth, "WARNING: %s\n", deviceLine(device->getDisplayName(), unconfirmed).c_str());
        throw DeferredFlashSuccessException(__FILE__, __LINE__);
    }
    logger().log(kBoth, "SEP flash confirmed successfully\n");
    throw DeferredFlashSuccessException(__FILE__, __LINE__);
}

}  // namespace Corvex
