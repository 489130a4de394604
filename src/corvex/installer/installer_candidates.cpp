// The flash candidates: the package-rule filters over the device tree, the
// flash modes, the oldest device, the install state and the current-version
// text.
#include <algorithm>
#include <memory>
#include <tuple>

#include "corvex/flash/flashable_finder.h"
#include "corvex/installer/installer.h"
#include "corvex/installer/installer_step.h"
#include "corvex/installer/restriction_filter.h"
#include "corvex/installer/status_filter.h"
#include "corvex/installer/support_filter.h"
#include "corvex/runtime/component_logger.h"
#include "corvex/runtime/text_helpers.h"
#include "corvex/runtime/version_base.h"

namespace Corvex {
namespace {

constexpr std::int32_t kSetupAndComponent = ComponentLogger::SetupLog | ComponentLogger::ComponentLog;
constexpr std::int32_t kWithScreen = kSetupAndComponent | ComponentLogger::FirstMemory;

// The supported devices that a filter refused.
Installer::DeviceList refusedAmong(const FilterInterface::DevicePointerSet& supported, const FilterInterface* filter) {
    FilterInterface::DevicePointerSet refused;
    if (filter) {
        for (hal::DeviceBase* device : filter->getFilteredDevices()) {
            if (supported.count(device)) refused.insert(device);
        }
    }
    return Installer::byUniqueId(refused);
}

void logBlock(ComponentLogger* logger, std::int32_t mask, const std::string& block) {
    if (!block.empty()) logger->log(mask, "%s\n", block.c_str());
}

bool isMakersDisk(const hal::DeviceBase* device) {
    return dynamic_cast<const hal::FlashDevice::Disk*>(device) != nullptr && Installer::isMakerDevice(device);
}

// Negative, zero or positive as the device's version is below, at or above
// the other text, read by the device's kind.
std::int32_t compareVersions(const hal::DeviceBase* device, const std::string& left, const std::string& right) {
    if (isMakersDisk(device)) return ZJDriveVersion(left).compare(ZJDriveVersion(right));
    return SimpleVersion(left).compare(SimpleVersion(right));
}

}  // namespace

Installer::DeviceList Installer::byUniqueId(const FilterInterface::DevicePointerSet& devices) {
    struct Entry {
        std::string id;
        std::string name;
        hal::DeviceBase* device;
    };
    std::vector<Entry> entries;
    entries.reserve(devices.size());
    for (hal::DeviceBase* device : devices) entries.push_back({device->getUniqueId(), device->getDisplayName(), device});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.id, a.name) < std::tie(b.id, b.name);
    });
    DeviceList list;
    list.reserve(entries.size());
    for (const Entry& entry : entries) list.push_back(entry.device);
    return list;
}

void Installer::selectCandidates() {
    runInstallerStep("exception while identifying flash candidates", [&] {
        book_.clear();
        refusedAtLoad_.clear();
        applySupportFilters();
        dropUnreadVersions();
        checkFlashModes();
        // What the load left alone, and what it could not read, is judged
        // now: the install state reads it before Install.
        unreadNeeded_ = !judgeUnreadDevices().empty();
        recordLoadValues();
        const hal::DeviceBase* oldest = findOldestDevice();
        const std::string imageVersion =
            oldest ? componentXml_.getImageVersion(oldest, getImageFolder()) : getPackageVersion();
        logger_->log(ComponentLogger::SetupLog,
                     "Any Supported?:        %s\nComponent Version:     %s\nOldest Device:         %s (%s)\n"
                     "Image Version:         %s\nInstaller State:       %d\n",
                     supported_.empty() ? "no" : "yes", getPackageVersion().c_str(),
                     oldest ? oldest->getDisplayName().c_str() : "n/a",
                     oldest ? oldest->getFirmwareVersion().c_str() : "n/a", imageVersion.c_str(), getInstallState());
        candidatesJudged_ = true;
    });
}

void Installer::applySupportFilters() {
    SupportFilter support(componentXml_);
    SpecFilter specFilter;
    StatusFilter status(&unreadControllerIds_);
    RestrictionFilter restriction(taskXml_);
    HostStatusFilter hostStatus;
    SEPZoningFilter zoning;
    UnreadDeviceFilter unreadDevices(unreadDeviceIds_, &unreadControllerIds_, &unreadBehind_);

    const bool fixedCategory = componentXml_.hasFixedCategory();
    const bool ignoreStatus = options_.isSet("force-ignore-bad-dev-status");
    FlashableFinder finder;
    finder.addFilter(&support);
    finder.addFilter(&specFilter);
    finder.addFilter(&restriction);
    if (!ignoreStatus) finder.addFilter(fixedCategory ? static_cast<FilterInterface*>(&hostStatus) : &status);
    if (!ignoreStatus) finder.addFilter(&unreadDevices);
    if (fixedCategory) finder.addFilter(&zoning);

    candidates_ = finder.findFlashable(&hostRoot_);
    const FilterInterface::DevicePointerSet passed = support.getPassedDevices();
    supported_.clear();
    for (hal::DeviceBase* device : passed) supported_.insert(device);

    const DeviceList restricted = refusedAmong(passed, &restriction);
    const DeviceList specRefused = refusedAmong(passed, &specFilter);
    const DeviceList statusRefused = refusedAmong(passed, &status);
    const DeviceList hostRefused = refusedAmong(passed, &hostStatus);
    const DeviceList zoningRefused = refusedAmong(passed, &zoning);
    const DeviceList unreadRefused = refusedAmong(passed, &unreadDevices);
    // Each by the first rule that refused it.
    const std::pair<const DeviceList*, const char*> rules[] = {
        {&restricted, "restricted"}, {&specRefused, "standard-version"}, {&statusRefused, "status"},
        {&hostRefused, "status"},    {&zoningRefused, "zoning"}};
    for (const auto& [list, rule] : rules)
        for (hal::DeviceBase* device : *list) refusedAtLoad_.emplace(device, LoadRule{rule, ""});
    // Install's message says which controller a device that could not be
    // read kept from its update.
    std::set<std::string> named;
    for (hal::DeviceBase* device : unreadRefused) {
        // A controller that could not be read itself is named already.
        if (!hal::DeviceBase::isControllerType(device) || unreadControllerIds_.count(device->getUniqueId())) continue;
        const std::vector<std::string> names = unreadDevices.unreadNames(device);
        named.insert(names.begin(), names.end());
        noteUnreadLeftOut(device->getDisplayName(), device);
        unreadHeldBack_[device->getDisplayName()] = names;
        unreadControllers_.push_back(unreadNamesText(names) + "; " + device->getDisplayName() + " was not updated: " +
                                     kUnreadBehindText);
    }
    // The other devices that could not be read (behind an adapter that is
    // not updated itself, or a drive whose controller is not refused for
    // it) are named all the same: the message is where the operator looks.
    // Those behind a controller that could not be read are named by its line.
    std::vector<std::string> others;
    for (hal::DeviceBase* device : unreadRefused)
        if (!hal::DeviceBase::isControllerType(device) && unreadDeviceIds_.count(device->getUniqueId()) &&
            !named.count(device->getDisplayName()) && !unreadHolders_.count(device->getDisplayName()))
            others.push_back(device->getDisplayName());
    for (const auto& [holder, names] : unreadBehind_) {
        if (unreadControllerIds_.count(holder)) continue;
        for (const std::string& name : names)
            if (!named.count(name)) others.push_back(name);
    }
    if (!others.empty()) {
        unreadControllers_.push_back(unreadNamesText(others) + ", so " +
                                     (others.size() == 1 ? "it was" : "they were") + " not updated");
    }

    // A device that could not be read is listed with the devices that could
    // not be read, not as one the component does not support.
    FilterInterface::DevicePointerSet unsupported = support.getFilteredDevices();
    for (auto it = unsupported.begin(); it != unsupported.end();) {
        const std::string& id = (*it)->getUniqueId();
        it = unreadControllerIds_.count(id) || unreadDeviceIds_.count(id) ? unsupported.erase(it) : std::next(it);
    }
    unsupported_.clear();
    for (hal::DeviceBase* device : unsupported) unsupported_.insert(device);
    logBlock(logger_, ComponentLogger::ComponentLog,
             formatDeviceList(byUniqueId(unsupported), "The following devices are not supported by this component",
                              support.toString()));
    if ((!restricted.empty() || !specRefused.empty()) && !restriction.toString().empty()) {
        logger_->log(kSetupAndComponent, "%s\n", restriction.toString().c_str());
    }
    logBlock(logger_, kSetupAndComponent, formatDeviceList(restricted, exclusionHeading(restricted), restriction.toString()));
    logBlock(logger_, kSetupAndComponent, formatDeviceList(specRefused, exclusionHeading(specRefused), specFilter.toString()));
    // A standard version that could not be read (from the standard INQUIRY
    // data) is no version the drive lacks: the message names the drive as
    // not read.
    // One already named as not read (a drive its controller could not list)
    // has its line: no INQUIRY of it went out to fail.
    for (const hal::DeviceBase* device : specRefused)
        if (!namedUnread(*device)) nameIfUnread(*device, "SCSI standard version", {"SCSI Inquiry"});
    logBlock(logger_, kWithScreen, formatDeviceList(statusRefused, exclusionHeading(statusRefused), status.toString()));
    logBlock(logger_, kWithScreen, formatDeviceList(hostRefused, exclusionHeading(hostRefused), hostStatus.toString()));
    logBlock(logger_, kWithScreen, formatDeviceList(zoningRefused, exclusionHeading(zoningRefused), zoning.toString()));
    logBlock(logger_, kWithScreen,
             formatDeviceList(unreadRefused, exclusionHeading(unreadRefused), unreadDevices.toString()));
    logBlock(logger_, ComponentLogger::ComponentLog,
             formatDeviceList(candidates_, "The following " + std::to_string(candidates_.size()) + " devices are supported",
                              "Meet all requirements"));
}

namespace {

// The reads of a drive's version: its INQUIRY or its IDENTIFY DEVICE.
const std::vector<std::string> kVersionReads = {"SCSI Inquiry", "ATA Identify Device"};

// The device's reads that failed, among those given (all when none are).
std::vector<std::string> failedReads(const hal::DeviceBase& device, const std::vector<std::string>& among) {
    std::vector<std::string> failed = hal::failedAttributeReads(device);
    if (!among.empty())
        std::erase_if(failed, [&](const std::string& command) {
            return std::find(among.begin(), among.end(), command) == among.end();
        });
    return failed;
}

}  // namespace

void Installer::dropUnreadVersions() {
    // A version field that came with blanks alone, and no read of it that
    // failed, was read: the device reports no version. One that did not
    // come is empty. A blank version tells nothing to compare the image
    // with: a silent run leaves the device alone (unless /f), saying why;
    // any other run flashes it as it flashes every supported device.
    const bool leaveBlanks = options_.isSet('s') && !options_.isSet('f');
    FilterInterface::DevicePointerSet unread;
    FilterInterface::DevicePointerSet blank;
    for (auto it = candidates_.begin(); it != candidates_.end();) {
        const std::string version = (*it)->getFirmwareVersion();
        if (!Corvex::trim(version).empty()) {
            ++it;
            continue;
        }
        const bool notRead = version.empty() || !failedReads(**it, kVersionReads).empty();
        if (!notRead && !leaveBlanks) {
            ++it;
            continue;
        }
        (notRead ? unread : blank).insert(*it);
        it = candidates_.erase(it);
    }
    const DeviceList listed = byUniqueId(unread);
    logBlock(logger_, kWithScreen,
             formatDeviceList(listed, exclusionHeading(listed), "The current firmware version could not be read"));
    // Install's message names each, with the reads of its version that
    // failed (a drive's INQUIRY or IDENTIFY DEVICE).
    for (hal::DeviceBase* device : listed) noteUnreadLeftOut(device->getDisplayName(), device);
    for (const hal::DeviceBase* device : listed)
        if (!nameIfUnread(*device, "current firmware version", kVersionReads))
            unreadControllers_.push_back(device->getDisplayName() +
                                         ": its current firmware version could not be read, so it was not updated");
    const DeviceList blanks = byUniqueId(blank);
    logBlock(logger_, kWithScreen,
             formatDeviceList(blanks, exclusionHeading(blanks), "The current firmware version was read and is blank"));
    for (hal::DeviceBase* device : blanks) {
        refusedAtLoad_.emplace(device, LoadRule{"blank-revision", ""});
        unreadControllers_.push_back(device->getDisplayName() +
                                     ": its current firmware version was read and is blank, so it was not updated");
    }
}

bool Installer::nameIfUnread(const hal::DeviceBase& device, const std::string& what,
                             const std::vector<std::string>& among) {
    const std::vector<std::string> failed = failedReads(device, among);
    if (failed.empty()) return false;
    // Each read with the answer that came, where one is known.
    std::vector<std::string> answered = failed;
    bool anyAnswer = false;
    for (std::string& read : answered) {
        // The first read whose answer is known as facts gives the record's.
        const hal::RequestAnswer request = hal::failedAttributeReadRequest(device, read);
        keepUnreadRequest(device.getDisplayName(), request);
        const std::string answer = hal::failedAttributeReadAnswer(device, read);
        read += answer.empty() ? " failed" : " failed: " + answer;
        anyAnswer = anyAnswer || !answer.empty();
    }
    const std::string reads = anyAnswer ? join(answered, ", ") : join(failed, ", ") + " failed";
    const std::string line = device.getDisplayName() + " could not be read (" + reads + "), so its " + what +
                             " is not known and it was not updated";
    unreadReads_[device.getDisplayName()] = reads;
    logger_->log(kSetupAndComponent, "%s\n", line.c_str());
    unreadControllers_.push_back(line);
    noteUnreadLeftOut(device.getDisplayName(), const_cast<hal::DeviceBase*>(&device));
    return true;
}

void Installer::checkFlashModes() {
    for (auto it = candidates_.begin(); it != candidates_.end();) {
        auto* device = dynamic_cast<hal::FlashDeviceBase*>(*it);
        if (device == nullptr) {
            ++it;
            continue;
        }
        const std::int32_t mode = device->getFlashMode();
        bool keep = true;
        // The modes come from what the device answered: when a read of them
        // failed, the device could not be read, which the message says.
        const auto unreadModes = [&] { return nameIfUnread(*device, "way of taking firmware"); };
        if (mode == hal::FlashDeviceBase::FlashModeImmediate || mode == hal::FlashDeviceBase::FlashModeDeferred) {
            if (!device->supportsFlashMode(mode)) {
                refusedAtLoad_.emplace(device, LoadRule{"no-flash-mode", ""});
                if (!unreadModes())
                    logger_->log(ComponentLogger::ComponentLog,
                                 "Device %s will not be updated because it does not support deferred or immediate "
                                 "flashing\n",
                                 device->getUniqueId().c_str());
                keep = false;
            }
        } else if (device->supportsFlashMode(hal::FlashDeviceBase::FlashModeImmediate)) {
            device->setFlashMode(hal::FlashDeviceBase::FlashModeImmediate);
        } else if (device->supportsFlashMode(hal::FlashDeviceBase::FlashModeDeferred)) {
            device->setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
        } else {
            refusedAtLoad_.emplace(device, LoadRule{"no-flash-mode", ""});
            if (!unreadModes())
                logger_->log(kSetupAndComponent,
                             "Device %s will not be updated because it does not support deferred or immediate "
                             "flashing online\n",
                             device->getDisplayName().c_str());
            keep = false;
        }
        it = keep ? std::next(it) : candidates_.erase(it);
    }
}

hal::DeviceBase* Installer::findOldestDevice() const {
    hal::DeviceBase* controller = nullptr;
    hal::DeviceBase* makersDisk = nullptr;
    hal::DeviceBase* other = nullptr;
    auto keepLower = [](hal::DeviceBase*& kept, hal::DeviceBase* device, bool drive) {
        if (kept == nullptr) {
            kept = device;
            return;
        }
        const std::int32_t order =
            drive ? ZJDriveVersion(device->getFirmwareVersion()).compare(ZJDriveVersion(kept->getFirmwareVersion()))
                  : SimpleVersion(device->getFirmwareVersion()).compare(SimpleVersion(kept->getFirmwareVersion()));
        if (order < 0) kept = device;
    };
    for (hal::DeviceBase* device : candidates_) {
        if (dynamic_cast<hal::FlashDevice::Ctrl*>(device)) {
            keepLower(controller, device, false);
        } else if (isMakersDisk(device)) {
            keepLower(makersDisk, device, true);
        } else {
            keepLower(other, device, false);
        }
    }
    if (controller) return controller;
    if (other) return other;
    return makersDisk;
}

std::int32_t Installer::getInstallState() const {
    // A device the package may update that could not be read is never up to
    // date: an update is to be attempted, and Install says what failed.
    for (const DeviceBook::Entry& entry : book_.entries())
        if (entry.outcome.value == DeviceValue::NotRead) return StateOlderThanImage;
    bool older = false;
    bool equal = false;
    bool newer = false;
    for (hal::DeviceBase* device : supported_) {
        const std::int32_t order =
            compareVersions(device, device->getFirmwareVersion(), componentXml_.getImageVersion(device, getImageFolder()));
        if (order < 0) older = true;
        if (order <= 0) equal = true;
        if (order > 0) newer = true;
    }
    if (older) return StateOlderThanImage;
    if (equal) return StateEqualToImage;
    if (newer) return StateNewerThanImage;
    return StateNoSupportedDevice;
}

std::string Installer::getCandidateText() const {
    std::string text(7, '\t');
    for (hal::DeviceBase* device : supported_) {
        if (!dynamic_cast<hal::FlashDevice::Ctrl*>(device) && !dynamic_cast<hal::FlashDevice::SEP*>(device)) continue;
        text += device->getDisplayName() + ": " + device->getFirmwareVersion() + std::string(4, '\t');
    }
    return text;
}

}  // namespace Corvex
