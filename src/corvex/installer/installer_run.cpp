// The run at Install: the devices to flash, the installer's own filters,
// the grouping into flash tasks, the task pool and the collected result.
#include <algorithm>
#include <exception>
#include <memory>
#include <set>

#include "corvex/flash/flashable_finder.h"
#include "corvex/installer/installer.h"
#include "corvex/installer/installer_device_filters.h"
#include "corvex/installer/installer_step.h"
#include "corvex/installer/support_filter.h"
#include "corvex/installer/storage_identifier.h"
#include "corvex/runtime/text_helpers.h"
#include "corvex/runtime/component_logger.h"
#include "corvex/runtime/flash_interrupt.h"
#include "corvex/runtime/task_pool.h"
#include "corvex/runtime/task_queue.h"
#include "corvex/xml/selection_xml_handler.h"
#include "platform/module_objects.h"

namespace Corvex {
namespace {

constexpr std::int32_t kSetupAndComponent = ComponentLogger::SetupLog | ComponentLogger::ComponentLog;

const char kNotAllThreads[] =
    "Not all threads completed successfully. "
    "Any active/pending flashes could have timed-out and can not be confirmed successful. "
    "See log for details";

// Tasks whose worker was abandoned by the task pool: their threads may still
// be inside them, so they are kept until their threads have left them.
std::vector<FlashTask*>& abandonedTasks() {
    static auto& tasks = platform::untilUnload(new std::vector<FlashTask*>());
    return tasks;
}

// The task's run has returned and its abandoned thread has let it go.
bool isLeft(const FlashTask* task) {
    return task->hasEnded() && !TaskPool<CommonThread>::isAbandonedTaskInUse(task);
}

}  // namespace

bool Installer::abandonedTasksRunning() {
    for (const FlashTask* task : abandonedTasks())
        if (!isLeft(task)) return true;
    return false;
}

void Installer::releaseAbandonedTasks() {
    std::vector<FlashTask*>& tasks = abandonedTasks();
    std::vector<FlashTask*> kept;
    for (FlashTask* task : tasks) {
        if (isLeft(task)) {
            delete task;
        } else {
            kept.push_back(task);
        }
    }
    tasks.swap(kept);
}

void Installer::run() {
    runInstallerStep("exception while running installer", [&] {
        hal::DeviceSet selected = options_.isSet('u') ? readSelectionXml(options_.getArgument('u')) : candidates_;
        flash(std::move(selected));
    });
    // flash always raises; this is never reached.
    throw InstallerExitException("", __FILE__, __LINE__);
}

hal::DeviceSet Installer::readSelectionXml(const std::string& path) {
    SelectionXmlHandler selection;
    runInstallerStep("Error when parsing Selection XML file", [&] {
        // Named by the operator, anywhere: a link to it is followed.
        selection.load(path, true);
        logger_->log(ComponentLogger::ComponentLog, "%s", selection.toString().c_str());
    });
    selection.addDevices(candidates_);
    hal::DeviceSet selected;
    selection.selectDevices(selected);
    // The candidates the selection leaves out, the user's choice.
    for (hal::DeviceBase* device : candidates_)
        if (!selected.count(device)) recordNotWanted(device, "not-selected");
    for (hal::DeviceBase* device : selected) {
        if (!candidates_.count(device) || *candidates_.find(device) != device) {
            throw DependencyOrToolException(__FILE__, __LINE__)
                << "Invalid device " << static_cast<const void*>(device);
        }
    }
    for (const SelectionXmlHandler::UserOption& option : selection.getUserOptions()) {
        if (option.first != kDeferredOptionName || option.second != "true") continue;
        for (hal::DeviceBase* device : selected) {
            auto* flashable = dynamic_cast<hal::FlashDeviceBase*>(device);
            if (flashable && flashable->supportsFlashMode(hal::FlashDeviceBase::FlashModeDeferred)) {
                flashable->setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
            }
        }
    }
    return selected;
}

void Installer::flash(hal::DeviceSet selected) {
    // What an earlier run's given-up tasks left sealed is this run's to
    // record anew.
    book_.unsealAll();
    // A device the package may update that could not be read (judged at
    // load): the run fails, whatever it flashes or finds up to date.
    const bool unreadNeeded = unreadNeeded_;
    // Nothing to flash: an interrupt that came while the run read the
    // devices stands all the same (no flash task is there to meet it), and
    // the run is never said to be up to date.
    const auto nothingToFlash = [&] {
        interruptedBeforeFlash_ = isFlashInterrupted();
        if (unreadNeeded) throw DevicesNotReadException(__FILE__, __LINE__);
        if (interruptedBeforeFlash_)
            throw InstallerExitException("", "", -1).setExitStatus(FlashTask::FlashingInterruptException::kStatus);
    };
    try {
        applyInstallerFilters(selected);
    } catch (const FlashNotRequiredException&) {
        nothingToFlash();
        throw;
    } catch (const NoFlashAttemptMadeException&) {
        nothingToFlash();
        throw;
    }
    const Groups groups = groupDevices(selected);

    TaskList tasks;
    for (const auto& [kind, byKey] : groups) {
        for (const auto& [key, devices] : byKey) {
            (void)key;
            if (taskFactory_ == nullptr) {
                throw DependencyOrToolException(__FILE__, __LINE__) << "No flash tasks are available";
            }
            FlashTask::Setup setup;
            setup.devices = devices;
            setup.decoder = buildDecoder();
            setup.firmwareFolder = getImageFolder();
            setup.componentXml = &componentXml_;
            setup.taskXml = &taskXml_;
            setup.logger = logger_;
            setup.options = &options_;
            setup.book = &book_;
            std::unique_ptr<FlashTask> task = kind == HostGroup ? taskFactory_->createHostTask(std::move(setup))
                                                                : taskFactory_->createDiskTask(std::move(setup));
            if (!task) throw DependencyOrToolException(__FILE__, __LINE__) << "Failed to create a flash task";
            tasks.push_back(std::move(task));
        }
    }

    std::string message;
    const bool completed = runTasks(tasks);
    if (completed) {
        collectResults(tasks, message);
    } else {
        message = kNotAllThreads;
    }
    // The answer is read from what each device holds.
    throw InstallerExitException(message, "", -1).setExitStatus(runStatus(completed));
}

void Installer::addInstallerFilters(FlashableFinder& finder, DeviceVendorFilter* vendor, DowngradeFilter& downgrade,
                                    RewriteFilter& rewrite) {
    const bool force = options_.isSet('f');
    const bool silent = options_.isSet('s');
    if (!force && vendor) finder.addFilter(vendor);
    if (!options_.isSet('e') && !force && silent) finder.addFilter(&rewrite);
    if (!options_.isSet('g') && !force && silent) finder.addFilter(&downgrade);
}

void Installer::applyInstallerFilters(hal::DeviceSet& devices) {
    if (devices.empty()) throw NoFlashAttemptMadeException(__FILE__, __LINE__);

    FlashableFinder finder;
    DeviceVendorFilter vendor;
    DowngradeFilter downgrade(&componentXml_, getImageFolder());
    RewriteFilter rewrite(&componentXml_, getImageFolder());
    addInstallerFilters(finder, &vendor, downgrade, rewrite);

    devices = finder.filterDevices(devices);

    const FilterInterface* filters[] = {&vendor, &downgrade, &rewrite};
    // Each device by the first rule that refused it.
    const char* rules[] = {"other-maker", "newer", "up-to-date"};
    std::set<const hal::DeviceBase*> refused;
    for (std::size_t i = 0; i < 3; ++i) {
        const DeviceList list = byUniqueId(filters[i]->getFilteredDevices());
        const std::string block = formatDeviceList(list, exclusionHeading(list), filters[i]->toString());
        if (!block.empty()) logger_->log(kSetupAndComponent, "%s\n", block.c_str());
        for (hal::DeviceBase* device : list)
            if (refused.insert(device).second)
                recordNotWanted(device, rules[i], i == 0 ? std::string() : versionRuleOf(device));
    }

    if (options_.isSet("deferred")) {
        for (hal::DeviceBase* device : splitDeferred(devices)) {
            logger_->log(kSetupAndComponent, "Device %s will not be updated because it does not support deferred flashing\n",
                         device->getDisplayName().c_str());
            recordNotWanted(device, "no-deferred");
        }
    }

    if (devices.empty()) {
        // Nothing is "up to date" where a device's version was read blank:
        // the run was not attempted for it.
        if (!downgrade.getFilteredDevices().empty() || !upToDateHolds())
            throw NoFlashAttemptMadeException(__FILE__, __LINE__);
        throw FlashNotRequiredException(__FILE__, __LINE__);
    }
}

hal::DeviceSet Installer::splitDeferred(hal::DeviceSet& devices) {
    hal::DeviceSet moved;
    const bool selectionGiven = options_.isSet('u');
    for (auto it = devices.begin(); it != devices.end();) {
        auto* flashable = dynamic_cast<hal::FlashDeviceBase*>(*it);
        const bool supported =
            flashable && flashable->supportsFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
        if (flashable) flashable->setFlashMode(hal::FlashDeviceBase::FlashModeDeferred);
        if (supported || selectionGiven) {
            ++it;
        } else {
            moved.insert(*it);
            it = devices.erase(it);
        }
    }
    return moved;
}

std::string Installer::controllerKey(const hal::DeviceBase* device) {
    const hal::DeviceBase* controller = device->getController();
    return controller ? controller->getUniqueId() : std::string();
}

std::string Installer::diskKey(const hal::DeviceBase* device) {
    std::string key = controllerKey(device);
    for (const hal::DeviceBase* associated : device->getAssociates()) {
        if (associated->getType() == hal::DeviceBase::TypeArray) key += "_" + associated->getUniqueId();
    }
    return key;
}

Installer::Groups Installer::groupDevices(const hal::DeviceSet& devices) const {
    Groups groups;
    for (hal::DeviceBase* device : devices) {
        switch (device->getType()) {
        case hal::DeviceBase::TypeArrayController:
        case hal::DeviceBase::TypeCsmiHba:
        case hal::DeviceBase::TypeHba:
        case hal::DeviceBase::TypeSep:
            groups[HostGroup][controllerKey(device)].insert(device);
            break;
        default:
            groups[DiskGroup][diskKey(device)].insert(device);
            break;
        }
    }
    return groups;
}

std::shared_ptr<Decoder> Installer::buildDecoder() {
    std::shared_ptr<Decoder> decoder;
    runInstallerStep("exception while building firmware image decoder", [&] {
        EncryptionBase::Key128 key(getBuildNumber());
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        if (!key.split(high, low)) {
            throw DependencyOrToolException(__FILE__, __LINE__) << "Failed to decompose key";
        }
        decoder = std::make_shared<Decoder>(high, low, 64, logger_);
    });
    return decoder;
}

bool Installer::runTasks(TaskList& tasks) {
    // From the first flash on, a log line that cannot be written is lost,
    // not fatal: the flashes and the run's answer must not depend on what
    // the log folder can take. It stays so to the end of the run.
    logger_->getFileStream().keepGoingOnWriteFailures(true);
    // Within the library's load the handlers are in place already, and an
    // interrupt that came before the flash run stands: no device is begun.
    FlashTask::installInterruptHandler();
    struct RestoreInterruptHandler {
        ~RestoreInterruptHandler() {
            try {
                FlashTask::restoreInterruptHandler();
            } catch (const std::exception&) {
            }
        }
    } restoreInterruptHandler;
    bool completed = false;
    TaskPool<CommonThread> pool(1, !options_.isSet("force-ignore-timeouts"), *clock_);
    // A task whose worker was abandoned may still be in use by its thread:
    // it is never freed.
    auto keepAbandoned = [&] {
        for (TaskInterface* abandoned : pool.getAbandonedTasks()) {
            for (std::unique_ptr<FlashTask>& task : tasks) {
                if (task && task.get() == abandoned) abandonedTasks().push_back(task.release());
            }
        }
    };
    try {
        TaskQueue queue;
        for (const std::unique_ptr<FlashTask>& task : tasks) queue.push(task.get());
        completed = pool.run(&queue);
        // Read before the handlers are given back, which clears it: an
        // interrupt in the reads after the last flash leaves no device out,
        // and the run was interrupted all the same.
        interruptedInFlash_ = isFlashInterrupted();
        takeStockOfUnflashedDevices(tasks, pool.getAbandonedTasks());
        keepAbandoned();
    } catch (...) {
        keepAbandoned();
        throw;
    }
    return completed;
}

std::string Installer::leftPausedLine(const std::string& controller) {
    return "The background activity of " + controller +
           " stays paused until the next system reboot: the run gave up a flash task that paused it";
}

std::int32_t Installer::collectResults(const TaskList& tasks, std::string& message) {
    std::int32_t highest = 0;
    for (const std::unique_ptr<FlashTask>& task : tasks) {
        if (!task) continue;
        logger_->log(ComponentLogger::ComponentLog, "%s", task->toString().c_str());
        if (task->getStatus() > highest) {
            highest = task->getStatus();
            message = task->getMessage();
        }
    }
    return highest;
}

}  // namespace Corvex
