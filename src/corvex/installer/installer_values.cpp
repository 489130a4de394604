// What each device the run considered holds, as the installer gathers it:
// the devices the load left alone and those it could not read, the devices
// the pool left out or left unfinished, and what the run's answer reads
// from them. Every value is decided by decideDeviceValue (device_value.h).
#include <algorithm>
#include <exception>

#include "corvex/flash/device_value.h"
#include "corvex/flash/flashable_finder.h"
#include "corvex/installer/installer.h"
#include "corvex/installer/installer_device_filters.h"
#include "corvex/installer/storage_identifier.h"
#include "corvex/installer/support_filter.h"
#include "corvex/runtime/component_logger.h"
#include "corvex/runtime/text_helpers.h"
#include "corvex/runtime/task_pool.h"

namespace Corvex {
namespace {

constexpr std::int32_t kSetupAndComponent = ComponentLogger::SetupLog | ComponentLogger::ComponentLog;

bool isSuccessStatus(std::int32_t status) {
    return status == 0 || status == FlashTask::ImmediateFlashSuccessException::kStatus ||
           status == FlashTask::DeferredFlashSuccessException::kStatus ||
           status == FlashTask::DeferredFlashSuccessWithLogException::kStatus;
}

}  // namespace

std::string Installer::versionRuleOf(const hal::DeviceBase* device) {
    // The installer's version filters judge every drive by the drive rules.
    return dynamic_cast<const hal::FlashDevice::Disk*>(device) != nullptr ? "drive" : "simple";
}

void Installer::keepIdentity(const hal::DeviceBase* device) {
    if (device == nullptr || identities_.count(device)) return;
    identities_.emplace(device, identityOf(*device));
}

void Installer::recordNotWanted(hal::DeviceBase* device, const std::string& rule, const std::string& versionRule) {
    DeviceFacts facts;
    facts.refusedBy = rule;
    facts.versionRule = versionRule;
    facts.former = device->getFirmwareVersion();
    // What a version rule held it against (the image's version, which the
    // rule read already).
    if (!versionRule.empty()) facts.expected = componentXml_.getImageVersion(device, getImageFolder());
    const DeviceOutcome outcome = decideDeviceValue(facts);
    const std::string line = deviceLine(device->getDisplayName(), outcome);
    book_.record(device, device->getDisplayName(), outcome, line);
    if (!line.empty()) logger_->addAnswerLine(line);
}

std::vector<std::string> Installer::judgeUnreadDevices() {
    SupportFilter support(componentXml_);
    std::vector<std::string> needed;
    for (const UnreadLeftOut& entry : unreadLeftOut_) {
        bool counts = entry.node == nullptr || entry.unknownBehind;
        // The rule that leaves it alone all the same, where one does.
        std::string rule;
        std::string versionRule;
        if (!counts) {
            hal::DeviceBase* device = entry.node;
            const hal::StorageApiInterface* api = device->getStorageApi();
            // A controller whose identity did not come back is a controller
            // all the same.
            const bool failedController =
                api != nullptr && device->getAttribute(api->AttrType) == api->FailedCtrlAttrNameType;
            const bool updatable = dynamic_cast<hal::FlashDevice::Disk*>(device) != nullptr ||
                                   device->getType() == hal::DeviceBase::TypeSep ||
                                   device->getType() == hal::DeviceBase::TypeArrayController || failedController;
            const bool identified = !device->getProductId().empty();
            const bool versionRead = !trim(device->getFirmwareVersion()).empty();
            if (!identified || !versionRead) {
                // What the device is or runs is not known.
                counts = updatable && (!identified || !support.isFiltered(device));
                if (!counts) rule = "not-supported";
            } else if (!support.isFiltered(device)) {
                // The package names it: it counts unless the run's version
                // rules (or its maker, when its vendor was read) would leave
                // it alone.
                const auto* disk = dynamic_cast<hal::FlashDevice::Disk*>(device);
                const bool vendorRead =
                    disk == nullptr || !disk->isKind(hal::FlashDevice::Disk::KindSas) ||
                    !trim(device->getAttribute(storageIdentifier(device, "PhysicalDriveAttrVendor"))).empty();
                FlashableFinder finder;
                DeviceVendorFilter vendor;
                DowngradeFilter downgrade(&componentXml_, getImageFolder());
                RewriteFilter rewrite(&componentXml_, getImageFolder());
                // A vendor that was not read may be the maker's: its
                // version is judged as theirs.
                downgrade.judgeAsMakers(!vendorRead);
                rewrite.judgeAsMakers(!vendorRead);
                addInstallerFilters(finder, vendorRead ? &vendor : nullptr, downgrade, rewrite);
                counts = !finder.filterDevices(hal::DeviceSet{device}).empty();
                if (!counts) {
                    rule = !vendor.getFilteredDevices().empty()    ? "other-maker"
                           : !downgrade.getFilteredDevices().empty() ? "newer"
                                                                     : "up-to-date";
                    if (rule != "other-maker") versionRule = versionRuleOf(device);
                }
            } else {
                rule = "not-supported";
            }
        }
        DeviceFacts facts;
        facts.unread = unreadReasonOf(entry.name, entry.node);
        // A controller held back for a device behind it names the request
        // that went to that device.
        if (facts.unread->target.empty()) facts.unread->target = entry.name;
        facts.unreadCounts = counts;
        facts.refusedBy = rule;
        facts.versionRule = versionRule;
        if (entry.node != nullptr) facts.former = entry.node->getFirmwareVersion();
        book_.record(entry.node, entry.name, decideDeviceValue(facts));
        if (!counts || std::find(needed.begin(), needed.end(), entry.name) != needed.end()) continue;
        needed.push_back(entry.name);
    }
    if (!needed.empty()) {
        std::string block = "The following " + std::to_string(needed.size()) +
                            " device(s) the package may update could not be read, or were held back for one that "
                            "could not\n";
        for (const std::string& name : needed) block += " * " + name + "\n";
        logger_->log(kSetupAndComponent, "%sReason:\nA device that could not be read fails the run\n",
                     block.c_str());
    }
    // Each line the message gives a device that could not be read names it.
    for (const DeviceBook::Entry& entry : book_.entries()) {
        for (const std::string& line : unreadControllers_) {
            if (line.find(entry.name) == std::string::npos) continue;
            book_.setLine(entry.device, entry.name, line);
            break;
        }
    }
    return needed;
}

hal::RequestAnswer Installer::unreadReasonOf(const std::string& name, const hal::DeviceBase* node) const {
    // What failed: the read its line names, else the device's reads that
    // failed.
    const auto why = unreadWhy_.find(name);
    const auto reads = unreadReads_.find(name);
    std::string failed = why != unreadWhy_.end()     ? why->second
                         : reads != unreadReads_.end() ? reads->second
                                                       : std::string();
    if (failed.empty() && node != nullptr) failed = join(hal::failedAttributeReads(*node), ", ");
    const auto* disk = dynamic_cast<const hal::FlashDevice::Disk*>(node);
    const bool nvme = disk != nullptr ? disk->isKind(hal::FlashDevice::Disk::KindNvme)
                                      : identityOfNamed(name).protocol == "nvme";
    return unreadReason(name, failed, nvme);
}

void Installer::keepUnreadRequest(const std::string& name, const hal::RequestAnswer& request) {
    if (!request.answer.empty()) unreadRequests_[name].push_back(request);
}

hal::RequestAnswer Installer::unreadReason(const std::string& name, const std::string& failed, bool nvme) const {
    // A controller not updated for a device behind it that could not be
    // read: that device's read decided it (the first one whose request and
    // answer are known), sent to that device. Nothing was sent to the
    // controller for it: where no such request is known, none is named.
    const auto heldBack = unreadHeldBack_.find(name);
    if (heldBack != unreadHeldBack_.end() && !heldBack->second.empty() && !unreadRequests_.count(name)) {
        hal::RequestAnswer decided;
        decided.target = heldBack->second.front();
        for (const std::string& behind : heldBack->second) {
            if (behind == name) continue;
            const auto entry = std::find_if(unreadLeftOut_.begin(), unreadLeftOut_.end(),
                                            [&behind](const UnreadLeftOut& e) { return e.name == behind; });
            hal::RequestAnswer reason = unreadReasonOf(behind, entry == unreadLeftOut_.end() ? nullptr : entry->node);
            if (reason.request.empty() || reason.answer.empty()) continue;
            if (reason.target.empty()) reason.target = behind;
            decided = reason;
            break;
        }
        decided.text = kUnreadBehindText;
        return decided;
    }
    hal::RequestAnswer reason = hal::readFailureText(failed, nvme);
    const auto kept = unreadRequests_.find(name);
    if (kept != unreadRequests_.end()) {
        // The kept request answers for the one the text names (or for the
        // device when the text names none); a device whose text joins
        // several failures kept a request for each of its reads.
        // A request whose I/O control came back cut is that I/O control,
        // under the request's name.
        const auto same = [&reason](const hal::RequestAnswer& request) {
            return reason.request.empty() ||
                   (reason.kind == request.kind && reason.opcode == request.opcode &&
                    reason.bmicOpcode == request.bmicOpcode) ||
                   (request.kind == "ioctl" && request.answer == "cut" && request.request == reason.request);
        };
        const auto request = std::find_if(kept->second.begin(), kept->second.end(), same);
        if (request != kept->second.end()) {
            hal::RequestAnswer taken = *request;
            if (!reason.request.empty()) taken.request = reason.request;
            taken.text = reason.text;
            return taken;
        }
        return reason;
    }
    // A device that stands behind a controller that could not be read, its
    // text naming no request of its own whose answer is known: the
    // controller's request decided it.
    const auto holder = unreadHolders_.find(name);
    if ((reason.request.empty() || reason.answer.empty()) && holder != unreadHolders_.end() && holder->second != name) {
        const auto why = unreadWhy_.find(holder->second);
        hal::RequestAnswer controller = unreadReason(holder->second, why == unreadWhy_.end() ? std::string() : why->second, false);
        if (!controller.request.empty() && !controller.answer.empty()) {
            controller.text = reason.text;
            return controller;
        }
    }
    return reason;
}

void Installer::recordLoadValues() {
    // What each device is, read now, while nothing else holds the storage
    // interface: the record names it so whatever the run does.
    identities_.clear();
    for (hal::DeviceBase* device : supported_) keepIdentity(device);
    for (hal::DeviceBase* device : unsupported_) keepIdentity(device);
    for (const UnreadLeftOut& entry : unreadLeftOut_) keepIdentity(entry.node);
    const std::vector<DeviceBook::Entry> judged = book_.entries();
    const auto recorded = [&judged](const hal::DeviceBase* device) {
        return std::any_of(judged.begin(), judged.end(),
                           [device](const DeviceBook::Entry& entry) { return entry.device == device; });
    };
    for (hal::DeviceBase* device : supported_) {
        if (candidates_.count(device) || recorded(device)) continue;
        const auto refused = refusedAtLoad_.find(device);
        if (refused == refusedAtLoad_.end()) {
            recordNotWanted(device, "status");
        } else {
            recordNotWanted(device, refused->second.rule, refused->second.versionRule);
        }
    }
    for (hal::DeviceBase* device : unsupported_)
        if (!recorded(device)) recordNotWanted(device, "not-supported");
}

void Installer::takeStockOfUnflashedDevices(const TaskList& tasks, const std::vector<TaskInterface*>& abandoned) {
    leftPaused_.clear();
    for (const std::unique_ptr<FlashTask>& task : tasks) {
        if (!task) continue;
        const bool givenUp = std::find(abandoned.begin(), abandoned.end(), task.get()) != abandoned.end();
        // What the killed worker logged of the device it was in stands in
        // the setup log as one block.
        if (givenUp) task->writeOpenBlock();
        for (hal::DeviceBase* device : task->getDevices()) {
            DeviceFacts facts = task->getFacts(device);
            // A device whose result its task took and recorded has its
            // value. The task left it without one: given up by the pool (a
            // given-up task may have taken a result it never recorded), or
            // ended before it (a task that ended by itself took every
            // result it began).
            if (facts.end != FlashEnd::None && (!givenUp || book_.holds(device))) {
                if (givenUp) book_.seal(device);
                continue;
            }
            facts.end = FlashEnd::None;
            facts.givenUp = true;
            // The package's version: nothing here reads the device, whose
            // storage interface a given-up task may still hold.
            facts.expected = trim(getPackageVersion());
            const DeviceOutcome outcome = decideDeviceValue(facts);
            const std::string line = deviceLine(device->getDisplayName(), outcome);
            // Of a given-up task, what the task recorded meanwhile stands,
            // and nothing it does after changes it.
            if (givenUp)
                book_.recordAndSeal(device, device->getDisplayName(), outcome, line);
            else
                book_.record(device, device->getDisplayName(), outcome, line);
        }
    }
    // What a given-up task paused is resumed here, or named.
    for (const std::unique_ptr<FlashTask>& task : tasks) {
        if (!task || std::find(abandoned.begin(), abandoned.end(), task.get()) == abandoned.end()) continue;
        const std::string controller = task->resumeWhatItLeftPaused();
        if (!controller.empty() && std::find(leftPaused_.begin(), leftPaused_.end(), controller) == leftPaused_.end())
            leftPaused_.push_back(controller);
    }
    readUnflashedDevices();
    // The lists stand for the answer whatever the logs can take.
    try {
        DeviceList leftOut;
        DeviceList checked;
        DeviceList unfinished;
        DeviceList holding;
        for (const DeviceBook::Entry& entry : book_.entries()) {
            if (!entry.outcome.givenUp || entry.device == nullptr) continue;
            auto* device = const_cast<hal::DeviceBase*>(entry.device);
            const DeviceValue value = entry.outcome.value;
            if (value == DeviceValue::LeftOut && !entry.outcome.unfinished) leftOut.push_back(device);
            else if (value == DeviceValue::LeftOut && !entry.outcome.attemptFailed) checked.push_back(device);
            else if (value == DeviceValue::LeftOut || value == DeviceValue::MayHold) unfinished.push_back(device);
            else holding.push_back(device);
        }
        const std::string checkedBlock = formatDeviceList(
            checked, "The following " + std::to_string(checked.size()) + " device(s) were not flashed",
            "The run gave up their flash task while it checked them before their flash");
        if (!checkedBlock.empty()) logger_->log(kSetupAndComponent, "%s\n", checkedBlock.c_str());
        const std::string leftOutBlock = formatDeviceList(
            leftOut, "The following " + std::to_string(leftOut.size()) + " device(s) were left out",
            "The run gave up their flash task before it reached them");
        if (!leftOutBlock.empty()) logger_->log(kSetupAndComponent, "%s\n", leftOutBlock.c_str());
        const std::string unfinishedBlock = formatDeviceList(
            unfinished,
            "The following " + std::to_string(unfinished.size()) + " device(s) may hold an unfinished flash",
            "The run gave up their flash task while it was flashing them");
        if (!unfinishedBlock.empty()) logger_->log(kSetupAndComponent, "%s\n", unfinishedBlock.c_str());
        const std::string holdingBlock = formatDeviceList(
            holding,
            "The following " + std::to_string(holding.size()) +
                " device(s) took their new FW image before the run gave up their flash task",
            "They hold the new FW image: it runs after the next system reboot or power cycle");
        if (!holdingBlock.empty()) logger_->log(kSetupAndComponent, "%s\n", holdingBlock.c_str());
        for (const std::string& controller : leftPaused_) {
            logger_->log(kSetupAndComponent, "%s\n", leftPausedLine(controller).c_str());
        }
    } catch (const std::exception&) {
    }
}

void Installer::readUnflashedDevices() {
    leftOut_.clear();
    unfinished_.clear();
    interrupted_.clear();
    unfinishedHolding_.clear();
    for (const DeviceBook::Entry& entry : book_.entries()) {
        const DeviceOutcome& outcome = entry.outcome;
        if (outcome.value == DeviceValue::LeftOut && outcome.by == LeftOutBy::Interrupt) {
            interrupted_.push_back(entry.name);
            continue;
        }
        if (!outcome.givenUp) continue;
        if (outcome.value == DeviceValue::LeftOut && !outcome.unfinished) leftOut_.push_back(entry.name);
        else if (outcome.value == DeviceValue::MayHold || (outcome.value == DeviceValue::LeftOut && outcome.attemptFailed))
            unfinished_.push_back(entry.name);
        else if (outcome.value != DeviceValue::LeftOut)
            unfinishedHolding_.emplace_back(entry.name, heldImageText(outcome.held));
    }
}

std::int32_t Installer::runStatus(bool completed) const {
    if (!completed) return DependencyOrToolException::kStatus;
    std::int32_t status = 0;
    for (const DeviceBook::Entry& entry : book_.entries()) status = std::max(status, entry.outcome.status);
    // What the run flashed stands in the message; a device the package may
    // update that could not be read fails it. (An interrupted run keeps its
    // status: the operator stopped it.)
    if (unreadNeeded_ && isSuccessStatus(status)) status = DevicesNotReadException::kStatus;
    return status;
}

bool Installer::upToDateHolds() const {
    if (interruptedBeforeFlash_) return false;
    for (const DeviceBook::Entry& entry : book_.entries()) {
        if (entry.outcome.value == DeviceValue::LeftOut) return false;
        if (entry.outcome.value == DeviceValue::NotWanted && entry.outcome.rule == "blank-revision") return false;
    }
    return true;
}

}  // namespace Corvex
