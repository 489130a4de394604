#include "corvex/flash/flash_task.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "corvex/devices/flash_device_base.h"
#include "corvex/image/firmware_file_finder.h"
#include "corvex/image/firmware_image_header.h"
#include "corvex/image/firmware_image_limits.h"
#include "corvex/runtime/common_lock.h"
#include "corvex/runtime/common_thread.h"
#include "corvex/runtime/common_time.h"
#include "corvex/runtime/component_logger.h"
#include "corvex/runtime/directory.h"
#include "corvex/runtime/file_handler.h"
#include "corvex/runtime/flash_interrupt.h"
#include "corvex/runtime/option_parser.h"
#include "corvex/runtime/package_entry.h"
#include "corvex/runtime/text_helpers.h"
#include "corvex/xml/component_xml_handler.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "platform/module_objects.h"
#include "varn/common/retry_watch.h"

namespace Corvex {
namespace {

constexpr std::int32_t kSetup = ComponentLogger::SetupLog;
constexpr std::int32_t kComponent = ComponentLogger::ComponentLog;
constexpr std::int32_t kBoth = ComponentLogger::SetupLog | ComponentLogger::ComponentLog;
constexpr std::int32_t kMessages = ComponentLogger::FirstMemory;

// The foreign exception of the standard hierarchy, as a status.
constexpr std::int32_t kForeignStatus = 140;

#define CORVEX_FLASH_RULE "==========================================================="

std::string nameOf(const hal::DeviceBase* device) { return device ? device->getDisplayName() : std::string(); }

// The process-wide state of the background-activity control, one entry per
// controller. Kept through the process exit: a task abandoned by the pool
// may still end its run after the library's statics are gone. Freed when
// the library unloads (platform::untilUnload).
struct ControllerControl {
    // Held for one pause or resume of this controller, command included: a
    // task stuck in a command to one controller holds up no other
    // controller's, and no reader of the count and the flag.
    CommonMutex sending;
    // Guarded by the state's mutex. pauseSent: a pause went to the
    // controller and no resume was taken since, whatever the pause answered
    // (or while its answer is still to come); the resume a task sends at its
    // end is owed for it.
    std::int32_t count = 0;
    bool paused = false;
    bool pauseSent = false;
    // An array controller, whose background activity a pause reaches (read
    // as a task takes it, while its storage interface is free).
    bool takesPause = false;
};

struct ControlState {
    // Guards the map, the counts and the flags; never held across a command.
    CommonMutex mutex;
    std::map<std::string, std::unique_ptr<ControllerControl>> controllers;
};

ControlState& controlState() {
    static auto& state = platform::untilUnload(new ControlState());
    return state;
}

// The entry of a controller, made on first use; it stays for the process.
// The caller holds the state's mutex.
ControllerControl& controlOf(ControlState& state, const std::string& key) {
    std::unique_ptr<ControllerControl>& entry = state.controllers[key];
    if (!entry) entry = std::make_unique<ControllerControl>();
    return *entry;
}

// False for a device without a storage interface, when the command fails or
// the storage API throws, and on a killed worker, which asks nothing more.
bool pauseBackgroundActivity(hal::DeviceBase* device, FlashDeviceAccess& access) {
    if (!device || !device->getStorageApi() || CommonThread::currentThreadKilled()) return false;
    try {
        return access.pauseBackgroundActivity(*device);
    } catch (const std::exception&) {
        return false;
    }
}

bool resumeBackgroundActivity(hal::DeviceBase* device, FlashDeviceAccess& access) {
    if (!device || !device->getStorageApi() || CommonThread::currentThreadKilled()) return false;
    try {
        return access.resumeBackgroundActivity(*device);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Background activity

FlashTask::BackgroundActivityControl::BackgroundActivityControl(hal::DeviceBase* controller, FlashDeviceAccess& access)
    : controller_(controller), access_(&access) {
    if (!controller_) return;
    ControlState& state = controlState();
    try {
        key_ = controller_->getUniqueId();
        ControllerControl* control = nullptr;
        bool pause = false;
        {
            CommonLock lock(&state.mutex, true);
            control = &controlOf(state, key_);
        }
        CommonLock sending(&control->sending, true);
        {
            CommonLock lock(&state.mutex, true);
            if (control->count == 0) control->paused = control->pauseSent = false;
            ++control->count;
            counted_ = true;
            // A pause that failed is tried again by the next task.
            pause = !control->paused;
            if (pause) control->pauseSent = true;
        }
        if (!pause) return;
        // Read by the task that sends the pause, before it sends it.
        const bool takesPause = controller_->isType(hal::DeviceBase::TypeArrayController);
        {
            CommonLock lock(&state.mutex, true);
            control->takesPause = takesPause;
        }
        const bool paused = pauseBackgroundActivity(controller_, *access_);
        CommonLock lock(&state.mutex, true);
        // Unless the thread that answers the run resumed the controller
        // meanwhile, this task's pool having given it up.
        if (control->pauseSent) control->paused = paused;
    } catch (const std::exception&) {
        // Without the lock nothing is counted and nothing is sent.
    }
}

FlashTask::BackgroundActivityControl::~BackgroundActivityControl() {
    if (!controller_ || !counted_) return;
    ControlState& state = controlState();
    try {
        ControllerControl* control = nullptr;
        {
            CommonLock lock(&state.mutex, true);
            control = &controlOf(state, key_);
        }
        CommonLock sending(&control->sending, true);
        bool last = false;
        {
            CommonLock lock(&state.mutex, true);
            if (control->count > 0) --control->count;
            last = control->count == 0;
        }
        // Sent even when the pause failed. Once it is taken, the controller
        // is known to run its background activity again; a resume that was
        // not taken (or not sent, by a task the pool gave up) leaves it
        // paused.
        if (!last || !resumeBackgroundActivity(controller_, *access_)) return;
        CommonLock lock(&state.mutex, true);
        if (control->count == 0) control->paused = control->pauseSent = false;
    } catch (...) {
    }
}

std::int32_t FlashTask::BackgroundActivityControl::getTaskCount(const std::string& controllerId) {
    ControlState& state = controlState();
    CommonLock lock(&state.mutex, true);
    return controlOf(state, controllerId).count;
}

bool FlashTask::BackgroundActivityControl::isPaused(const std::string& controllerId) {
    ControlState& state = controlState();
    CommonLock lock(&state.mutex, true);
    return controlOf(state, controllerId).paused;
}

bool FlashTask::BackgroundActivityControl::resumeLeftPaused(hal::DeviceBase* controller, FlashDeviceAccess& access) {
    if (controller == nullptr) return false;
    ControlState& state = controlState();
    try {
        ControllerControl* control = nullptr;
        {
            CommonLock lock(&state.mutex, true);
            control = &controlOf(state, controller->getUniqueId());
            // Background activity is an array controller's: a pause asked of
            // an adapter reaches none, and leaves nothing paused.
            if (!control->takesPause || (!control->paused && !control->pauseSent)) return false;
        }
        // Only given-up tasks hold the controller's sending lock now, and
        // whatever they still send is refused: the resume does not wait for
        // them. It waits for no thread inside the storage API either.
        // Unsent, the resume may be owed no more: the controller's own
        // flash pauses it and resumes it after the task's pause.
        bool resumed = false;
        try {
            resumed = access.resumeBackgroundActivityIfFree(*controller) || access.backgroundActivityRuns(*controller);
        } catch (const std::exception&) {
        }
        if (!resumed) return true;
        CommonLock lock(&state.mutex, true);
        control->paused = control->pauseSent = false;
    } catch (const std::exception&) {
    }
    return false;
}

// ---------------------------------------------------------------------------
// The task

FlashTask::FlashTask(Setup setup)
    : SafeTask<CommonMutex>(kInitialTimeout),
      devices_(setup.devices.begin(), setup.devices.end()),
      firmwareFolder_(setup.firmwareFolder.empty() ? "." : setup.firmwareFolder),
      componentXml_(setup.componentXml),
      logger_(setup.logger),
      options_(setup.options),
      access_(setup.access),
      time_(setup.time),
      book_(setup.book) {
    if (setup.decoder) decoder_.emplace(*setup.decoder);
    if (!logger_) {
        ownLogger_ = std::make_unique<ComponentLogger>();
        logger_ = ownLogger_.get();
    }
    if (!access_) {
        ownAccess_ = std::make_unique<BridgeFlashDeviceAccess>();
        access_ = ownAccess_.get();
    }
    if (!time_) time_ = &systemTime();
    if (!book_) {
        ownBook_ = std::make_unique<DeviceBook>(logger_);
        book_ = ownBook_.get();
    }
    for (const hal::DeviceBase* device : devices_)
        if (device) versionsRead_[device] = device->getFirmwareVersion();
}

FlashTask::~FlashTask() = default;

std::string FlashTask::resumeWhatItLeftPaused() {
    hal::DeviceBase* first = devices_.empty() ? nullptr : devices_.front();
    hal::DeviceBase* controller = first ? first->getController() : nullptr;
    if (!BackgroundActivityControl::resumeLeftPaused(controller, access())) return {};
    return controller->getDisplayName();
}

void FlashTask::run() {
    // Set last of all, after the background activity's resume, on every path.
    struct MarkEnded {
        std::atomic<bool>& ended;
        std::atomic<bool>& running;
        ~MarkEnded() {
            running.store(false);
            ended.store(true);
        }
    } markEnded{ended_, running_};
    ended_.store(false);
    running_.store(true);
    workerThread_.store(platform::currentThreadId());
    // A worker killed before it began the task begins nothing.
    if (CommonThread::currentThreadKilled()) return;
    // A device that keeps answering "not yet" (not ready, unit attention,
    // busy, task set full) is answering: each resend the storage library's
    // retry rules make for this task beats its heartbeat, so that their
    // budgets, not the time the machine takes for the sends, bound the wait.
    // This beat never leaves the storage library by an exception.
    Common::RetryWatch resends([this] { SafeTask<CommonMutex>::beat(); });
    hal::DeviceBase* first = devices_.empty() ? nullptr : devices_.front();
    BackgroundActivityControl control(first ? first->getController() : nullptr, access());
    try {
        flashSequence();
    } catch (const WorkerKilled&) {
        try {
            logger().log(kComponent, "The task pool gave up this flash task: nothing more is sent for its devices\n");
        } catch (const std::exception&) {
        }
    } catch (const std::exception& unexpected) {
        std::fprintf(stderr, "Unexpected exception in FlashTask::run(): %s\n", unexpected.what());
    }
}

std::uint64_t FlashTask::beat(double timeout, const std::string& file, std::int32_t line) {
    const std::uint64_t beats = SafeTask<CommonMutex>::beat(timeout, file, line);
    leaveIfWorkerKilled();
    return beats;
}

std::uint64_t FlashTask::beat(double timeout) {
    const std::uint64_t beats = SafeTask<CommonMutex>::beat(timeout);
    leaveIfWorkerKilled();
    return beats;
}

std::uint64_t FlashTask::beat(const std::string& file, std::int32_t line) {
    const std::uint64_t beats = SafeTask<CommonMutex>::beat(file, line);
    leaveIfWorkerKilled();
    return beats;
}

std::uint64_t FlashTask::beat() {
    const std::uint64_t beats = SafeTask<CommonMutex>::beat();
    leaveIfWorkerKilled();
    return beats;
}

void FlashTask::leaveIfWorkerKilled() const {
    // Only the task's own run leaves: the worker's beat after it and the
    // beats of other threads raise nothing.
    if (running_.load() && CommonThread::currentThreadKilled()) throw WorkerKilled();
}

void FlashTask::startFlash(const hal::DeviceBase* device) {
    CommonLock lock(&resultMutex_, true);
    if (CommonThread::currentThreadKilled()) throw WorkerKilled();
    flashing_.insert(device);
}

void FlashTask::finishDevice(const hal::DeviceBase* device) {
    CommonLock lock(&resultMutex_, true);
    if (CommonThread::currentThreadKilled()) throw WorkerKilled();
    finished_.insert(device);
}

std::vector<hal::DeviceBase*> FlashTask::getDevicesLeftOut() const {
    CommonLock lock(&resultMutex_, true);
    std::vector<hal::DeviceBase*> devices;
    for (hal::DeviceBase* device : devices_)
        if (!finished_.count(device) && !flashing_.count(device)) devices.push_back(device);
    return devices;
}

std::vector<hal::DeviceBase*> FlashTask::getDevicesInterrupted() const {
    CommonLock lock(&resultMutex_, true);
    std::vector<hal::DeviceBase*> devices;
    for (hal::DeviceBase* device : devices_)
        if (interrupted_.count(device)) devices.push_back(device);
    return devices;
}

std::vector<hal::DeviceBase*> FlashTask::getDevicesUnfinished() const {
    CommonLock lock(&resultMutex_, true);
    std::vector<hal::DeviceBase*> devices;
    for (hal::DeviceBase* device : devices_)
        if (!finished_.count(device) && flashing_.count(device)) devices.push_back(device);
    return devices;
}

namespace {

// The setup log's lines of one device, written as one block when the device
// is done. A killed worker leaves it open (see writeOpenBlock).
class SetupLogBlock {
public:
    explicit SetupLogBlock(ComponentLogger& logger) : stream_(logger.getFunctionStream()) {
        try {
            stream_.openBlock();
        } catch (const std::exception&) {
        }
    }
    ~SetupLogBlock() {
        if (CommonThread::currentThreadKilled()) return;
        try {
            stream_.closeBlock();
        } catch (...) {
        }
    }
    SetupLogBlock(const SetupLogBlock&) = delete;
    SetupLogBlock& operator=(const SetupLogBlock&) = delete;

private:
    ComponentLogger::FunctionStream& stream_;
};

}  // namespace

void FlashTask::writeOpenBlock() {
    const std::uint64_t worker = workerThread_.load();
    if (worker == 0) return;
    try {
        logger().getFunctionStream().closeBlockOf(worker);
    } catch (const std::exception&) {
    }
}

void FlashTask::flashSequence() {
    for (hal::DeviceBase* device : devices_) {
        beat();
        SetupLogBlock block(logger());
        try {
            if (isFlashInterrupted()) {
                logger().log(kComponent, "Canceling Flash of <%s>\n", nameOf(device).c_str());
                beat();
                throw FlashingInterruptException(__FILE__, __LINE__);
            }
            {
                CommonLock lock(&resultMutex_, true);
                progress_[device].reached = true;
            }
            printBeginBanner(device);
            beat();
            checkDeviceStatus(device);
            startFlash(device);
            flash(device);
            beat();
            throw InternalErrorException(__FILE__, __LINE__) << "Flash did not report any status";
        } catch (const DeferredFlashSuccessPowerCycleException& result) {
            finishDevice(device);
            finishBanner(device, result.getStatus(), result.getMessage(), FlashEnd::PowerCycle);
        } catch (const FlashDeferredGenericSuccessException& result) {
            finishDevice(device);
            finishBanner(device, result.getStatus(), result.getMessage(), FlashEnd::Reboot);
        } catch (const FlashSuccessException& result) {
            finishDevice(device);
            finishBanner(device, result.getStatus(), result.getMessage(), FlashEnd::Activated);
        } catch (const FlashingInterruptException& result) {
            // Only a flash the interrupt cut is an attempt; a device reached
            // after the interrupt was left out before anything was sent.
            DeviceFacts facts;
            {
                CommonLock lock(&resultMutex_, true);
                if (!flashing_.count(device)) interrupted_.insert(device);
                DeviceFacts& kept = progress_[device];
                kept.begun = flashing_.count(device) != 0;
                kept.end = FlashEnd::Interrupted;
                kept.status = result.getStatus();
                kept.message = result.getMessage();
                facts = kept;
            }
            finishDevice(device);
            decideAndRecord(device, facts);
            try {
                escalateStatus(device, result.getStatus(), result.getMessage());
            } catch (const std::exception&) {
            }
        } catch (const FlashException& result) {
            std::optional<hal::RequestAnswer> answer = result.answer();
            if (result.readFailed()) {
                CommonLock lock(&resultMutex_, true);
                progress_[device].unreadOnTheRoad = true;
            }
            // A re-check that could not read the device or its controller
            // names that read itself.
            const bool namesItsRead = dynamic_cast<const NotReadAgainException*>(&result) != nullptr;
            reportFailure(device, result.getStatus(), result.getMessage(), result.heldImage(), answer, !namesItsRead);
        } catch (const std::exception& foreign) {
            reportFailure(device, kForeignStatus, foreign.what(), HeldImage::None, std::nullopt);
        } catch (const WorkerKilled&) {
            throw;
        } catch (...) {
            // Not ours to judge: the remaining devices are left alone.
            beat();
            storeStatus(kForeignStatus);
            throw;
        }
        beat();
    }
}

DeviceOutcome FlashTask::decideAndRecord(const hal::DeviceBase* device, const DeviceFacts& facts) {
    const DeviceOutcome outcome = decideDeviceValue(facts);
    const std::string line = deviceLine(nameOf(device), outcome);
    const bool recorded = book().record(device, nameOf(device), outcome, line);
    // Install's message names each device the run did not update, or whose
    // flash failed, with what failed and what it holds, whichever failure
    // ends up as the task's message; a device the run decided already (its
    // task given up) is not named again.
    if (recorded && !line.empty()) {
        try {
            logger().addAnswerLine(line);
        } catch (const std::exception&) {
        }
    }
    return outcome;
}

DeviceFacts FlashTask::getFacts(const hal::DeviceBase* device) const {
    DeviceFacts facts;
    {
        CommonLock lock(&resultMutex_, true);
        const auto found = progress_.find(device);
        if (found != progress_.end()) facts = found->second;
        facts.begun = flashing_.count(device) != 0;
    }
    const auto read = versionsRead_.find(device);
    if (read != versionsRead_.end()) facts.former = read->second;
    return facts;
}

void FlashTask::reportFailure(hal::DeviceBase* device, std::int32_t status, const std::string& message,
                              HeldImage marked, const std::optional<hal::RequestAnswer>& failure, bool mayBeLost) {
    // The device stays unfinished until its result is taken: a worker given
    // up while it reads the device again leaves the run to judge what the
    // device took, its failure's mark included.
    {
        CommonLock lock(&resultMutex_, true);
        progress_[device].mark = marked;
    }
    DeviceFacts facts = getFacts(device);
    facts.end = FlashEnd::Failed;
    facts.status = status;
    facts.mark = marked;
    facts.message = message;
    facts.failure = failure;
    if (mayBeLost) facts.lostBy = lostByFailedRead(device);
    try {
        facts.expected = trim(getExpectedVersion(device));
    } catch (const std::exception&) {
    }
    // A failure that follows a download the device may have taken: what the
    // device runs or holds now is read again, whatever the failure said.
    if (readsBackAfterFailure(facts)) {
        beat();
        facts.readBackMade = true;
        try {
            readImageBack(device, facts);
        } catch (const std::exception& unread) {
            logger().log(kComponent, "Device %s could not be read again after its flash: %s\n",
                         nameOf(device).c_str(), unread.what());
            facts.readBack.failed = true;
        }
        beat();
    }
    {
        CommonLock lock(&resultMutex_, true);
        progress_[device] = facts;
    }
    finishDevice(device);
    const DeviceOutcome outcome = decideAndRecord(device, facts);
    if (outcome.value == DeviceValue::KeepsFormer && !outcome.revision.empty())
        logger().log(kComponent, "Device %s took nothing: it still runs its former firmware %s\n",
                     nameOf(device).c_str(), outcome.revision.c_str());
    const std::string added = bannerText(outcome);
    printEndBanner(device, status, added.empty() ? message : trim(message) + "\n" + added);
}

std::string FlashTask::failedToFlash(const hal::DeviceBase* device, const std::string& failure) {
    return "Device " + nameOf(device) + " of type " + std::to_string(device->getType()) + " failed to flash" +
           (failure.empty() ? std::string(" ") : ": " + failure);
}

void FlashTask::readImageBack(hal::DeviceBase* /*device*/, DeviceFacts& /*found*/) {}

hal::RequestAnswer FlashTask::readAfterFlash(hal::DeviceBase* /*device*/, const std::string& revision, bool pending) {
    hal::RequestAnswer read;
    read.kind = "read-back";
    read.answer = "mismatch";
    read.text = std::string(pending ? "it holds" : "it runs") + " firmware " + revision + " after its flash";
    return read;
}

void FlashTask::noteDownloadSent(const hal::DeviceBase* device) {
    CommonLock lock(&resultMutex_, true);
    progress_[device].downloadSent = true;
}

void FlashTask::noteDownloadAccepted(const hal::DeviceBase* device) {
    CommonLock lock(&resultMutex_, true);
    progress_[device].downloadAccepted = true;
}

void FlashTask::noteImageTaken(const hal::DeviceBase* device, HeldImage until, bool queuedOnController) {
    CommonLock lock(&resultMutex_, true);
    DeviceFacts& progress = progress_[device];
    progress.taken = until;
    progress.queuedOnController = queuedOnController;
}

void FlashTask::noteSaveUnconfirmed(const hal::DeviceBase* device) {
    CommonLock lock(&resultMutex_, true);
    progress_[device].saveUnconfirmed = true;
}

void FlashTask::forgetImageTaken(const hal::DeviceBase* device) { noteImageTaken(device, HeldImage::None); }

bool FlashTask::runsFormerRevision(const hal::DeviceBase* device, const std::string& running) const {
    const auto read = versionsRead_.find(device);
    const std::string former = read == versionsRead_.end() ? std::string() : trim(read->second);
    return hal::FlashDevice::Disk::sameRevision(running, former);
}

bool FlashTask::noteOtherRevision(const hal::DeviceBase* device, const std::string& running,
                                  const std::string& expected, bool formerToo) {
    const auto read = versionsRead_.find(device);
    const std::string former = read == versionsRead_.end() ? std::string() : trim(read->second);
    if (!isOtherRevision(running, former, expected, formerToo)) return false;
    CommonLock lock(&resultMutex_, true);
    DeviceFacts& progress = progress_[device];
    progress.otherRevision = trim(running);
    progress.otherPending = formerToo;
    return true;
}

FlashTask::HeldImage FlashTask::getImageTaken(const hal::DeviceBase* device) const {
    CommonLock lock(&resultMutex_, true);
    const auto found = progress_.find(device);
    return found == progress_.end() ? HeldImage::None : found->second.taken;
}

void FlashTask::printBeginBanner(hal::DeviceBase* device) {
    requireHardware(device);
    const std::string name = device->getDisplayName();
    std::string current = device->getFirmwareVersion();
    if (current.empty()) {
        const auto read = versionsRead_.find(device);
        if (read != versionsRead_.end()) current = read->second;
    }
    const std::string expected = getExpectedVersion(device);
    logger().log(kMessages, "Flashing %s [ %s -> %s ]\n", name.c_str(), current.c_str(), expected.c_str());
    logger().log(kComponent,
                 "\n" CORVEX_FLASH_RULE "\n" CORVEX_FLASH_RULE "\nFlashing device: %s\n" CORVEX_FLASH_RULE "\n",
                 access().describe(*device).c_str());
    logger().log(kSetup, "%s Begin flash\nModel: %s\nLocation: %s\nCurrent firmware %s, flashing to %s\n",
                 localTimeText().c_str(), access().getModel(*device).c_str(), name.c_str(), current.c_str(),
                 expected.c_str());
}

void FlashTask::readAgain(hal::DeviceBase* device) {
    requireHardware(device);
    hal::DeviceBase* controller = device->getController();
    const double saved = getTimeout();
    std::string failure;
    bool controllerFailed = false;
    for (int attempt = 1; attempt <= kRereadAttempts; ++attempt) {
        beat(kRecheckTimeout);
        failure.clear();
        controllerFailed = false;
        // What the controller lists comes back with the controller.
        if (controller != device && !access().isDevicePresent(*device)) {
            failure = access().reread(*controller);
            controllerFailed = !failure.empty();
        }
        const bool present = access().isDevicePresent(*device);
        if (failure.empty() && present) failure = access().reread(*device);
        if ((failure.empty() && present) || attempt == kRereadAttempts) break;
        logger().log(kComponent, "%s could not be read again, reading it again (%d of %d):\n%s\n",
                     nameOf(controllerFailed ? controller : device).c_str(), attempt + 1, kRereadAttempts,
                     failure.empty() ? "not found" : failure.c_str());
    }
    beat(saved);
    beat(kRecheckTimeout);
    if (failure.empty()) return;

    // The first failed read names the fault; the log has them all.
    const std::size_t lines = split(failure, "\n", false).size();
    std::string first = failure.substr(0, failure.find('\n'));
    if (lines > 1) first += " (and " + std::to_string(lines - 1) + " more)";
    const std::string name = nameOf(device);
    if (controllerFailed) {
        const std::string controllerName = nameOf(controller);
        logger().log(kComponent, "Device %s is not flashed: its controller %s could not be read again:\n%s\n",
                     name.c_str(), controllerName.c_str(), failure.c_str());
        throw NotReadAgainException("Not flashed: its controller could not be read again", __FILE__, __LINE__)
            << controllerName << ": " << first;
    }
    logger().log(kComponent, "Device %s could not be read again:\n%s\n", name.c_str(), failure.c_str());
    throw NotReadAgainException(hal::DeviceBase::isControllerType(device) ? "The controller could not be read again"
                                                                         : "The device could not be read again",
                                __FILE__, __LINE__)
        << first;
}

std::optional<hal::RequestAnswer> FlashTask::lostByFailedRead(const hal::DeviceBase* device) {
    hal::RequestAnswer failure = access().lostByFailedRead(*device);
    if (failure.empty()) return std::nullopt;
    const hal::DeviceBase* controller = device->getController();
    failure.text = (controller == nullptr || controller == device
                        ? std::string("it could not be read again: ")
                        : "its controller " + nameOf(controller) + " could not be read again: ") +
                   failure.text;
    return failure;
}

void FlashTask::checkDeviceStatus(hal::DeviceBase* device) {
    readAgain(device);

    const std::string name = device->getDisplayName();
    if (!access().isDevicePresent(*device)) {
        logger().log(kComponent, "Device %s is no longer detected on system\n", name.c_str());
        throw FlashNotAllowedException(__FILE__, __LINE__) << "Device is no longer detected on system.";
    }
    std::string reason;
    if (!device->isStatusOk(reason)) {
        if (options_ && options_->isSet("force-ignore-bad-dev-status")) {
            logger().log(kComponent, "Status of the device %s is now %s but ignoring....\n", name.c_str(),
                         reason.c_str());
        } else {
            logger().log(kComponent, "Status of the device %s is now %s\n", name.c_str(), reason.c_str());
            throw FlashNotAllowedException(__FILE__, __LINE__) << "The device status is no longer OK.";
        }
    }
}

void FlashTask::refuseBadStatus(hal::DeviceBase* device, const std::string& reason) {
    const std::string name = nameOf(device);
    if (options_ && options_->isSet("force-ignore-bad-dev-status")) {
        logger().log(kComponent, "Status of device %s associate is now %s, ignoring...\n", name.c_str(),
                     reason.c_str());
        return;
    }
    logger().log(kComponent, "Status of device %s associate is now %s\n", name.c_str(), reason.c_str());
    throw FlashNotAllowedException(__FILE__, __LINE__) << "Usually this is because an Array/LUN has become degraded.";
}

void FlashTask::printEndBanner(hal::DeviceBase* device, std::int32_t status, const std::string& message) {
    finishBanner(device, status, message, FlashEnd::Failed);
}

std::string FlashTask::revisionAfterFlash(hal::DeviceBase* /*device*/, bool& pending) {
    pending = false;
    return {};
}

std::string FlashTask::widenToExpected(const std::string& read, const std::string& expected, std::size_t width) {
    const std::string shown = trim(read);
    return !shown.empty() && shown.size() <= width && shown == trim(expected.substr(0, width)) ? expected : shown;
}

void FlashTask::finishBanner(hal::DeviceBase* device, std::int32_t status, const std::string& message, FlashEnd end) {
    // A success is decided once, with what was read after it; a failure was
    // decided before its banner.
    bool decided = end == FlashEnd::Failed;
    DeviceFacts facts;
    if (!decided) {
        facts = getFacts(device);
        facts.end = end;
        facts.status = status;
        facts.message = message;
    }
    try {
        requireHardware(device);
        std::string text = trim(message);
        if (!text.empty()) text += "\n";

        // What the re-check finds is added to the task's message; the status
        // reported stays the flash's, unless another device now stands in
        // this one's place after a flash that succeeded: then the device
        // ends with that finding.
        try {
            checkDeviceStatus(device);
        } catch (const DeviceReplacedException& replaced) {
            if (!decided && replaced.getStatus() > status) {
                facts.replacedAfter = true;
                facts.replacedText = trim(replaced.getMessage());
            } else {
                keepRecheckFinding(device, replaced);
            }
        } catch (const FlashException& recheck) {
            keepRecheckFinding(device, recheck);
        } catch (const std::exception&) {
        }

        if (!decided) {
            // What the flash's reads and the re-check found the device to run
            // or hold.
            try {
                facts.afterSuccess = revisionAfterFlash(device, facts.afterPending);
                if (!facts.afterSuccess.empty()) {
                    facts.expected = trim(getExpectedVersion(device));
                    facts.afterRead = readAfterFlash(device, trim(facts.afterSuccess), facts.afterPending);
                }
            } catch (const std::exception&) {
                facts.afterSuccess.clear();
            }
            if (facts.expected.empty()) {
                try {
                    facts.expected = trim(getExpectedVersion(device));
                } catch (const std::exception&) {
                }
            }
            {
                CommonLock lock(&resultMutex_, true);
                progress_[device] = facts;
            }
            const DeviceOutcome outcome = decideAndRecord(device, facts);
            decided = true;
            if (outcome.value == DeviceValue::RunsOther) {
                logger().log(kBoth, "The device %s firmware %s, which the image was not named for\n",
                             outcome.pending ? "holds for its next start" : "runs", outcome.revision.c_str());
            }
            if (outcome.value == DeviceValue::RunsOther || outcome.replaced) {
                const std::string reported = outcome.value == DeviceValue::RunsOther ? outcome.message : std::string();
                const std::string added = bannerText(outcome);
                text = trim(trim(reported) + "\n" + added) + "\n";
                status = outcome.status;
            }
        }

        logger().log(kBoth, "%s Complete flash, status %d\n%s", localTimeText().c_str(), status, text.c_str());
        logger().log(kComponent,
                     "\n" CORVEX_FLASH_RULE "\nCompleted flash of device: %s %s" CORVEX_FLASH_RULE
                     "\n" CORVEX_FLASH_RULE "\n",
                     access().describe(*device).c_str(), text.c_str());
        logger().log(kMessages, "%s", text.c_str());
        escalateStatus(device, status, text);
    } catch (const std::exception&) {
        // The device's result still counts: a result is never lost because
        // its report could not be written.
        try {
            if (!decided) decideAndRecord(device, facts);
        } catch (const std::exception&) {
        }
        try {
            raiseStatus(status, message);
            std::string kept = getMessage();
            if (!kept.empty() && kept.back() != '\n') kept += "\n";
            storeMessage(kept + "Error occurred while reporting flash end\n");
            logger().log(kComponent, "%s", getMessage().c_str());
        } catch (const std::exception&) {
        }
    }
}

void FlashTask::keepRecheckFinding(const hal::DeviceBase* device, const FlashException& recheck) {
    const std::string found = trim(recheck.getMessage());
    logger().log(kMessages, "%s\n", found.c_str());
    const std::string kept = trim(getMessage());
    // The finding stands in the message beside the device it is about.
    storeMessage((kept.empty() ? std::string() : kept + "\n") + nameOf(device) + ", checked again: " +
                 found + "\n");
}

void FlashTask::escalateStatus(hal::DeviceBase* device, std::int32_t status, const std::string& message) {
    if (device) access().appendLog(*device, message);
    raiseStatus(status, message);
}

void FlashTask::raiseStatus(std::int32_t status, const std::string& message) {
    bool higher = false;
    {
        CommonLock lock(&resultMutex_, true);
        higher = status > status_;
        if (higher || message_.empty()) message_ = trim(message);
        if (higher) status_ = status;
    }
    if (higher) logger().log(kComponent, "Escalating flash error status\n");
}

std::string FlashTask::getImageFile(hal::DeviceBase* device) {
    FileManager::Directory listing(firmwareFolder_.c_str());
    try {
        const std::string path = findFirmwareFile(listing, device, componentXml_ ? componentXml_->getVersion() : "");
        listing.close();
        return path;
    } catch (const AmbiguousFirmwareFileException& ambiguous) {
        listing.close();
        throw InternalErrorException(__FILE__, __LINE__) << ambiguous.detail();
    }
}

ImageInterface* FlashTask::getImage(hal::DeviceBase* device) {
    beat();
    try {
        loadImage(device);
    } catch (const std::exception&) {
        beat();
        logger().log(kComponent, "WARNING: First attempt to read/decode FW failed! Trying again...\n");
        loadImage(device);
    }
    beat();
    refuseAnotherVersion(device);
    return image_.get();
}

void FlashTask::refuseAnotherVersion(hal::DeviceBase* device) {
    if (!image_ || !firmwareImagesCarryTheHeader(device)) return;
    // The header the device reads its revision from carries the package's
    // version as the package writes it, or the image goes to no device: a
    // device reports what the header says (four characters of it, some),
    // and another form ("05.20", " 5.20", "ZJ5.20") would be read back as
    // something else. An image without the header (a mark changed, one cut
    // short, S-record text without it) is no image of ours.
    const std::string fault = firmwareImageHeaderFault(image_->getData(), image_->getSize(), getExpectedVersion(device));
    if (fault.empty()) return;
    const std::string shown = escapeControlCharacters(imagePath_);
    logger().log(kBoth, "FW Image %s %s: it is not flashed\n", shown.c_str(), fault.c_str());
    throw InternalErrorException(__FILE__, __LINE__) << "FW Image " << shown << " " << fault;
}

void FlashTask::loadImage(hal::DeviceBase* device) {
    try {
        const std::string path = getImageFile(device);
        // The name as the package folder lists it, shown in the logs and the
        // message with its control characters escaped.
        const std::string shown = escapeControlCharacters(path);
        const std::uint64_t largest = largestFirmwareImage(device);
        auto tooLarge = [&](std::uint64_t size) -> InternalErrorException {
            return InternalErrorException(__FILE__, __LINE__)
                   << "FW Image " << shown << " is too large: " << std::to_string(size) << " bytes, a "
                   << firmwareImageKindName(device) << " takes at most " << std::to_string(largest);
        };
        // The image already read for this path serves again, if this device
        // can take it: the file is not looked at a second time.
        if (image_ && !path.empty() && path == imagePath_) {
            if (image_->getSize() > largest) throw tooLarge(image_->getSize());
            logger().log(kBoth, "Using firmware image %s\n", shown.c_str());
            return;
        }
        image_.reset();
        imagePath_.clear();
        // The file is opened once, by the name the folder lists, never
        // through a link, without waiting (a named pipe would hold the task
        // until a writer came), judged on that open handle (only a regular
        // file the device can take is read) and read through it: what is
        // flashed is the file that was looked at, whatever the path names by
        // then, and it lies in the firmware folder.
        const std::size_t folder = firmwareFolder_.size();
        const bool inFolder = path.size() > folder + 1 && path.compare(0, folder, firmwareFolder_) == 0 &&
                              (path[folder] == '\\' || path[folder] == '/');
        if (!inFolder) throw InternalErrorException(__FILE__, __LINE__) << "Failed to find FW Image " << shown;
        platform::FileFacts facts;
        std::string failure;
        FileManager::PlatformFile file(
            FileManager::openPackageFile(firmwareFolder_, path.substr(folder + 1), facts, failure));
        if (!file && errno == ENOENT) {
            throw InternalErrorException(__FILE__, __LINE__) << "Failed to find FW Image " << shown;
        }
        if (!file) throw InternalErrorException(__FILE__, __LINE__) << "FW Image " << shown << " " << failure;
        if (facts.kind != platform::FileKind::Regular) {
            throw InternalErrorException(__FILE__, __LINE__) << "FW Image " << shown << " is not a regular file";
        }
        if (facts.size > largest) throw tooLarge(facts.size);
        logger().log(kBoth, "Using firmware image %s\n", shown.c_str());
        image_ = std::make_unique<FwImage<FileManager::FileHandler>>(path, file.release(), largest);
        if (!image_->getData()) throw InternalErrorException(__FILE__, __LINE__) << "Failed to read FW Image";
        logger().log(kBoth, "Firmware Image Size %llu\n", static_cast<unsigned long long>(image_->getSize()));
        imagePath_ = path;
    } catch (...) {
        image_.reset();
        imagePath_.clear();
        throw;
    }
}

std::string FlashTask::getExpectedVersion(hal::DeviceBase* device) {
    std::string version = firmwareFileVersion(getImageFile(device));
    if (version.empty() && componentXml_) version = componentXml_->getVersion();
    return version;
}

std::string FlashTask::getPackageVersionChecked(hal::DeviceBase* device) {
    const std::string version = FlashTask::getExpectedVersion(device);
    if (componentXml_) {
        const std::string expected = componentXml_->getVersion();
        // Compared as written, not by the version rules: the package writes
        // its version one way, in its component file, its images' names and
        // their headers (05.20 is not the 5.20 an image's name carries).
        if (version != expected) {
            throw InternalErrorException(__FILE__, __LINE__)
                << "Firmware file version mismatch with configuration XML file\n"
                << "Expecting " << escapeControlCharacters(expected) << " but was " << escapeControlCharacters(version)
                << ": an image's name must carry the package's version exactly as the component XML file writes it";
        }
    }
    return version;
}

std::int32_t FlashTask::getStatus() const {
    CommonLock lock(&resultMutex_, true);
    return status_;
}

std::string FlashTask::getMessage() const {
    CommonLock lock(&resultMutex_, true);
    return message_;
}

void FlashTask::storeStatus(std::int32_t status) {
    CommonLock lock(&resultMutex_, true);
    status_ = status;
}

void FlashTask::storeMessage(const std::string& message) {
    CommonLock lock(&resultMutex_, true);
    message_ = message;
}

std::string FlashTask::toString() const {
    std::string text = "Devices [";
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (i != 0) text += "\n         ";
        text += nameOf(devices_[i]);
    }
    text += "]: " + std::to_string(getStatus());
    const std::string message = getMessage();
    if (!message.empty()) text += "\n  " + replaceAll(trim(message), "\n", "\n  ");
    return text + "\n";
}

void FlashTask::requireHardware(const hal::DeviceBase* device) const {
    const hal::DeviceBase* controller = device ? device->getController() : nullptr;
    if (!device || !device->getStorageApi() || !controller || !controller->getStorageApi()) {
        throw InternalErrorException(__FILE__, __LINE__) << "Invalid NULL device node or HW interface\n";
    }
}

std::string FlashTask::localTimeText() const {
    CommonTime now(*time_);
    return now.toString();
}

}  // namespace Corvex
