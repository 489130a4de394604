#pragma once
// The flash task base: one group of devices, flashed one after another on
// the task pool's worker.
//
// run pauses the background activity of the group's controller for the
// whole run, then takes each device in turn: the interrupt test, the begin
// banner, the status re-check, the flash, and the end banner that reports
// the result. Every flash ends by throwing one result exception (success
// included); the sequence catches it, counts it in the logger's result
// counters, re-checks the device, logs the end banner and escalates the
// task's status: the task keeps the highest status of its devices with the
// message of the first device that reported it.
//
// A kind of device plugs in as a subclass that gives flash (and may refine
// checkDeviceStatus, getImageFile and getExpectedVersion): the host task for
// controllers, host bus adapters and SEPs, the disk task for drives. flash
// takes the image through getImage and the target version through
// getExpectedVersion, beats the heartbeat between long steps, and ends by
// throwing its result exception. The installer creates the tasks through a
// FlashTaskFactory.
//
// A worker that the task pool killed (it gave up waiting for the task) is not
// stopped: its thread goes on, but reaches no device any more, and the task
// leaves the flash road at its next step, taking no further result and
// beginning no further flash. What it left out or left unfinished stays as it
// was when the worker was killed.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvex/devices/device_base.h"
#include "corvex/flash/decoder.h"
#include "corvex/flash/device_book.h"
#include "corvex/flash/device_value.h"
#include "corvex/flash/flash_device_access.h"
#include "corvex/flash/fw_image.h"
#include "corvex/runtime/common_mutex.h"
#include "corvex/runtime/non_copyable.h"
#include "corvex/runtime/printable_interface.h"
#include "corvex/runtime/runtime_exception_base.h"
#include "corvex/runtime/task_interface.h"

namespace FileManager {
class FileHandler;
}

namespace Corvex {

class ComponentLogger;
class ComponentXmlHandler;
class OptionParser;
class TaskXmlHandler;
class TimeInterface;

// The parts every result class has: its status as a constant, copies, and
// detail appenders and the held-image mark that keep the class.
#define CORVEX_FLASH_RESULT_PARTS(Name, Status)                          \
    static constexpr std::int32_t kStatus = Status;                      \
    Name(const Name& other) = default;                                   \
    Name& operator=(const Name& other) = default;                        \
    template <class Appended>                                            \
    Name& operator<<(const Appended& value) {                            \
        ::Corvex::RuntimeExceptionBase::operator<<(value);               \
        return *this;                                                    \
    }                                                                    \
    Name& holdingImage(::Corvex::FlashTask::HeldImage until) {           \
        ::Corvex::FlashTask::FlashException::markHeldImage(until);       \
        return *this;                                                    \
    }                                                                    \
    Name& answeredBy(const ::hal::RequestAnswer& answer) {               \
        ::Corvex::FlashTask::FlashException::markAnswer(answer);         \
        return *this;                                                    \
    }                                                                    \
    Name& readFailedBeforeFlash() {                                      \
        ::Corvex::FlashTask::FlashException::markReadFailed();           \
        return *this;                                                    \
    }

class FlashTask : public SafeTask<CommonMutex>, public PrintableInterface, public NonCopyable {
public:
    // What a flash left on its device (device_value.h).
    using HeldImage = ::Corvex::HeldImage;

    // Results. The status is the internal exit status; the result counter
    // the sequence bumps is the one of the nearest caught base (see
    // flashSequence). A failure whose device holds the new image is marked
    // with holdingImage: it keeps its status and is counted as a failed
    // attempt and as an image waiting for its reboot or power cycle, and its
    // message says so.
    class FlashException : public RuntimeExceptionBase {
    public:
        CORVEX_FLASH_RESULT_PARTS(FlashException, 0)
        explicit FlashException(const std::string& message) : RuntimeExceptionBase(message, "", -1) {}
        FlashException(const std::string& message, const std::string& file, std::int32_t line)
            : RuntimeExceptionBase(message, file, line) {}

        HeldImage heldImage() const { return heldImage_; }
        // A caught failure marked on its way through (the mark travels with
        // a rethrow).
        void markHeldImage(HeldImage until) { heldImage_ = until; }
        // The request that failed and the device's answer (answeredBy), when
        // the thrower knows them.
        const std::optional<hal::RequestAnswer>& answer() const { return answer_; }
        void markAnswer(const hal::RequestAnswer& answer) {
            if (!answer.empty()) answer_ = answer;
        }
        // The flash stopped on a read of the device it needed before
        // anything was sent to it (readFailedBeforeFlash): the device was
        // not read, rather than flashed.
        bool readFailed() const { return readFailed_; }
        void markReadFailed() { readFailed_ = true; }

    private:
        HeldImage heldImage_ = HeldImage::None;
        std::optional<hal::RequestAnswer> answer_;
        bool readFailed_ = false;
    };
    // Success, new firmware active.
    class FlashSuccessException : public FlashException {
    public:
        CORVEX_FLASH_RESULT_PARTS(FlashSuccessException, 0)
        FlashSuccessException(const std::string& message, const std::string& file, std::int32_t line)
            : FlashException(message, file, line) {}
    };
    // Activated without a reboot.
    class ImmediateFlashSuccessException : public FlashSuccessException {
    public:
        CORVEX_FLASH_RESULT_PARTS(ImmediateFlashSuccessException, 20)
        ImmediateFlashSuccessException(const std::string& file, std::int32_t line)
            : FlashSuccessException("NDU flashing completed successfully", file, line) {
            setStatus(kStatus);
        }
    };
    // Activation deferred.
    class FlashDeferredGenericSuccessException : public FlashSuccessException {
    public:
        CORVEX_FLASH_RESULT_PARTS(FlashDeferredGenericSuccessException, 21)
        FlashDeferredGenericSuccessException(const std::string& message, const std::string& file, std::int32_t line)
            : FlashSuccessException(message, file, line) {
            setStatus(kStatus);
        }
    };
    // Activates at the next reboot.
    class DeferredFlashSuccessException : public FlashDeferredGenericSuccessException {
    public:
        CORVEX_FLASH_RESULT_PARTS(DeferredFlashSuccessException, 21)
        DeferredFlashSuccessException(const std::string& file, std::int32_t line)
            : FlashDeferredGenericSuccessException("Deferred flashes will be performed on next system reboot", file,
                                                   line) {
            setStatus(kStatus);
        }
    };
    // The new firmware may activate at the next reboot.
    class DeferredFlashSuccessWithLogException : public FlashDeferredGenericSuccessException {
    public:
        CORVEX_FLASH_RESULT_PARTS(DeferredFlashSuccessWithLogException, 101)
        DeferredFlashSuccessWithLogException(const std::string& file, std::int32_t line)
            : FlashDeferredGenericSuccessException("Deferred flashes will be performed on next system reboot", file,
                                                   line) {
            setStatus(kStatus);
        }
    };
    // Activates at the next power cycle.
    class DeferredFlashSuccessPowerCycleException : public FlashDeferredGenericSuccessException {
    public:
        CORVEX_FLASH_RESULT_PARTS(DeferredFlashSuccessPowerCycleException, 21)
        DeferredFlashSuccessPowerCycleException(const std::string& file, std::int32_t line)
            : FlashDeferredGenericSuccessException("Deferred flashes will be performed on next system power cycle",
                                                   file, line) {
            setStatus(kStatus);
        }
    };
    // Cancelled by the user's interrupt.
    class FlashingInterruptException : public FlashException {
    public:
        CORVEX_FLASH_RESULT_PARTS(FlashingInterruptException, 102)
        FlashingInterruptException(const std::string& file, std::int32_t line)
            : FlashException("Flashing interrupted", file, line) {
            setStatus(kStatus);
        }
    };
    // The device is gone or its status is no longer OK.
    class FlashNotAllowedException : public FlashException {
    public:
        CORVEX_FLASH_RESULT_PARTS(FlashNotAllowedException, 103)
        FlashNotAllowedException(const std::string& file, std::int32_t line)
            : FlashException("Cancelled queued flashes, if any", file, line) {
            setStatus(kStatus);
        }

    protected:
        FlashNotAllowedException(const std::string& message, const std::string& file, std::int32_t line)
            : FlashException(message, file, line) {
            setStatus(kStatus);
        }
    };
    // Another device now stands where the device stood: found before its
    // flash, nothing is sent to it; found by the re-check after its flash,
    // the device's result is this one's, and the line says what the flash
    // reported.
    class DeviceReplacedException : public FlashNotAllowedException {
    public:
        CORVEX_FLASH_RESULT_PARTS(DeviceReplacedException, 103)
        // Nothing was queued or cancelled by this finding: it says what it
        // found.
        DeviceReplacedException(const std::string& file, std::int32_t line)
            : FlashNotAllowedException("The device's serial number has changed", file, line) {}
    };
    class FlashFailedException : public FlashException {
    public:
        CORVEX_FLASH_RESULT_PARTS(FlashFailedException, 107)
        FlashFailedException(const std::string& file, std::int32_t line)
            : FlashFailedException("Flash failed", file, line) {}
        FlashFailedException(const std::string& message, const std::string& file, std::int32_t line)
            : FlashException(message, file, line) {
            setStatus(kStatus);
        }
    };
    // A command around the flash failed.
    class CommandFailureException : public FlashException {
    public:
        CORVEX_FLASH_RESULT_PARTS(CommandFailureException, 130)
        explicit CommandFailureException(const std::string& message) : FlashException(message) { setStatus(kStatus); }
        CommandFailureException(const std::string& file, std::int32_t line)
            : CommandFailureException("Command failed", file, line) {}
        CommandFailureException(const std::string& message, const std::string& file, std::int32_t line)
            : FlashException(message, file, line) {
            setStatus(kStatus);
        }
    };
    // The re-check could not read the device, or its controller, again:
    // nothing was sent to it.
    class NotReadAgainException : public CommandFailureException {
    public:
        CORVEX_FLASH_RESULT_PARTS(NotReadAgainException, 130)
        NotReadAgainException(const std::string& message, const std::string& file, std::int32_t line)
            : CommandFailureException(message, file, line) {}
    };
    // No usable flash mode, or a truncated device reply.
    class UnexpectedErrorException : public FlashException {
    public:
        CORVEX_FLASH_RESULT_PARTS(UnexpectedErrorException, 140)
        UnexpectedErrorException(const std::string& file, std::int32_t line)
            : FlashException("Unexpected error", file, line) {
            setStatus(kStatus);
        }
    };
    // A broken precondition: no image, no device interface, a version
    // mismatch, a buffer too small.
    class InternalErrorException : public FlashException {
    public:
        CORVEX_FLASH_RESULT_PARTS(InternalErrorException, 150)
        InternalErrorException() : FlashException("Internal error") { setStatus(kStatus); }
        InternalErrorException(const std::string& file, std::int32_t line)
            : FlashException("Internal error", file, line) {
            setStatus(kStatus);
        }
    };

    // What the installer builds every task with. The handlers, the logger,
    // the parser, the access and the time source are not owned and outlive
    // the task.
    struct Setup {
        hal::DeviceSet devices;
        std::shared_ptr<Decoder> decoder;
        std::string firmwareFolder;
        ComponentXmlHandler* componentXml = nullptr;
        TaskXmlHandler* taskXml = nullptr;
        ComponentLogger* logger = nullptr;
        OptionParser* options = nullptr;
        // The storage API and device-node operations; null: a
        // BridgeFlashDeviceAccess of the task's own.
        FlashDeviceAccess* access = nullptr;
        // Where the banners' local time comes from; null: the system's.
        TimeInterface* time = nullptr;
        // The run's book of what each device holds (not owned); null: a book
        // of the task's own, counting in the logger.
        DeviceBook* book = nullptr;
    };

    // Keeps a controller's background activity paused while at least one
    // task on it runs. Counts and pause flags are process-wide, by the
    // controller's unique identifier, under one lock. A null controller
    // makes the object inert.
    class BackgroundActivityControl {
    public:
        BackgroundActivityControl(hal::DeviceBase* controller, FlashDeviceAccess& access);
        virtual ~BackgroundActivityControl();
        BackgroundActivityControl(const BackgroundActivityControl&) = delete;
        BackgroundActivityControl& operator=(const BackgroundActivityControl&) = delete;

        // The live control objects of a controller, and whether its
        // background activity is known to be paused.
        static std::int32_t getTaskCount(const std::string& controllerId);
        static bool isPaused(const std::string& controllerId);
        // Once the pool has run (on the thread that answers), for the
        // controller of a task the pool gave up: when its background
        // activity is known paused (a given-up task still holds it so, or
        // left without its resume taken), or a pause went to it without a
        // resume taken since (the pause failed, or its answer is still to
        // come: a resume is owed for it as at the end of every task), that
        // thread resumes it unless a thread is inside the storage API;
        // nothing waits for one that is. True when it stays paused: unless
        // the last pause or resume the controller answered, on any road,
        // was a resume.
        static bool resumeLeftPaused(hal::DeviceBase* controller, FlashDeviceAccess& access);

    private:
        hal::DeviceBase* controller_;
        FlashDeviceAccess* access_;
        std::string key_;
        // Set when the constructor counted this object.
        bool counted_ = false;
    };

    // The line a failure held on its device adds to the device's message
    // (empty for HeldImage::None).
    static std::string heldImageText(HeldImage until) { return ::Corvex::heldImageText(until); }

    // Raised on the worker's thread once the task pool has killed that
    // worker (it gave up waiting for it): the task leaves at its next step
    // and starts nothing more. Of no standard exception class, so that no
    // handler of a device's result takes it for one.
    struct WorkerKilled {};

    static constexpr double kInitialTimeout = 30.0;
    // In force from a status re-check on.
    static constexpr double kRecheckTimeout = 120.0;
    // How often the re-check reads a device (and its controller) while they
    // cannot be read.
    static constexpr int kRereadAttempts = 3;

    explicit FlashTask(Setup setup);
    ~FlashTask() override;

    // Runs the group; lets no standard exception escape (it is written to
    // the standard error stream), passes others on. The background activity
    // is resumed on every path.
    void run() override;
    // True once run() has returned, the background activity resumed: a
    // thread the pool abandoned inside the task has left it for good.
    bool hasEnded() const { return ended_.load(); }
    // Once the pool has given the task up (BackgroundActivityControl::
    // resumeLeftPaused for its controller): the display name of its
    // controller when that one's background activity stays paused, empty
    // otherwise.
    std::string resumeWhatItLeftPaused();

    // Each beat of a running task on a worker the pool has killed raises
    // WorkerKilled: every step of a flash beats, so a killed worker leaves
    // the flash road at its next step. (Its device commands are refused
    // already: a killed thread reaches no device.)
    std::uint64_t beat(double timeout, const std::string& file, std::int32_t line) override;
    std::uint64_t beat(double timeout) override;
    std::uint64_t beat(const std::string& file, std::int32_t line) override;
    std::uint64_t beat() override;

    // Where the devices stand, in flash order. Left out: no result was
    // taken and no flash begun (the task ended, or its worker was killed,
    // before it reached the device's flash). Unfinished: a flash begun
    // without a result (the worker was killed while it flashed the device).
    // Once the worker is killed neither changes.
    std::vector<hal::DeviceBase*> getDevicesLeftOut() const;
    std::vector<hal::DeviceBase*> getDevicesUnfinished() const;
    // The devices the task reached after an interrupt: no flash of theirs
    // was begun.
    std::vector<hal::DeviceBase*> getDevicesInterrupted() const;
    // What the flash of a device is known to have left on it so far (a flash
    // road notes it the moment the device, or its controller for it, took
    // the new image): for a device whose flash was left unfinished, what it
    // holds all the same.
    HeldImage getImageTaken(const hal::DeviceBase* device) const;
    // What the run knows of the device's flash so far, as the facts its
    // value is decided from (its end included, once its result was taken).
    DeviceFacts getFacts(const hal::DeviceBase* device) const;
    // The run's book the task records each device's value in.
    DeviceBook& book() const { return *book_; }
    // Each device's lines of the setup log are written as one block, from
    // its begin banner to its end banner. A worker killed inside a device
    // leaves its block open: the installer writes it (writeOpenBlock) once
    // the pool has given the task up.
    void writeOpenBlock();

    // Read by the installer after the pool has run.
    std::int32_t getStatus() const;
    std::string getMessage() const;
    // "Devices [", the display names (one a line, aligned), "]: ", the
    // status, and the message indented by two blanks.
    std::string toString() const override;

    const std::vector<hal::DeviceBase*>& getDevices() const { return devices_; }

    // Around the run of all tasks, and around the library's load to
    // Install's answer. Install clears the process-wide interrupted flag and
    // makes the flash interrupt callback the handler of every signal a run
    // handles (CommonSignalHandler::handledSignals: the interrupt and the
    // other signals that would end the process; the broken pipe ignored),
    // keeping each one in force whole, and has the console's end taken as
    // an interrupt (Windows); a signal the process ignores stays ignored.
    // Restore clears the flag and puts them back where the run's handler is
    // still in force, leaving one the host installed meanwhile
    // (CommonSignalHandler::InvalidPreviousHandlerException when nothing was
    // installed). Brackets nest: only the outermost pair swaps anything, so
    // an interrupt between the load and the flash run stands. The flag, once
    // set, cancels every device not yet started, in every task. Host thread
    // only.
    static void installInterruptHandler();
    static void restoreInterruptHandler();
    // The handler: sets the flag and writes one notice to the standard
    // error stream, nothing else.
    static void onInterrupt(int signalNumber);

protected:
    // The device's banner lines before its flash: the message stream, the
    // component log and the setup log.
    virtual void printBeginBanner(hal::DeviceBase* device);
    // Writes message to the device's flash log and raises the task's status
    // and message (see the class text).
    virtual void escalateStatus(hal::DeviceBase* device, std::int32_t status, const std::string& message);
    // Re-checks the device, logs the end banner with status and message,
    // then escalates. Nothing of the standard hierarchy leaves it.
    virtual void printEndBanner(hal::DeviceBase* device, std::int32_t status, const std::string& message);
    // What the device runs, or (pending) holds for its next start, after a
    // flash that succeeded, as that flash's own reads and the re-check of
    // its end banner found it; empty when they tell nothing. The base knows
    // nothing.
    virtual std::string revisionAfterFlash(hal::DeviceBase* device, bool& pending);
    // A revision read from a field of width characters (a controller's, a
    // SCSI target's) that holds the first width characters of the expected
    // version is that version; any other is itself.
    static std::string widenToExpected(const std::string& read, const std::string& expected, std::size_t width);
    // Flashes one device and throws its result exception.
    virtual void flash(hal::DeviceBase* device) = 0;
    // The per-device loop.
    virtual void flashSequence();
    // Returns when the device may be flashed; NotReadAgainException when it
    // or its controller cannot be read again (readAgain),
    // FlashNotAllowedException when it is gone or its status is no longer
    // OK. Leaves the heartbeat's time-out at kRecheckTimeout.
    virtual void checkDeviceStatus(hal::DeviceBase* device);
    // The re-check's reading of the device: when the storage library no
    // longer holds it, its controller is read first (what the controller
    // lists comes back with it), then the device itself; both while they
    // cannot be read (or the device is not found), at most kRereadAttempts
    // times, each under a heartbeat time-out of kRecheckTimeout, which stays
    // in force. NotReadAgainException when the device or its controller is
    // still unreadable; a device that is still not found is left to the
    // presence test.
    void readAgain(hal::DeviceBase* device);
    // The full path of the device's firmware file in the firmware folder;
    // empty when none fits.
    virtual std::string getImageFile(hal::DeviceBase* device);
    // The device's image, loaded (at most twice) and kept by the task: a
    // second device with the same file reuses it. InternalErrorException
    // when no file is found or it cannot be read.
    virtual ImageInterface* getImage(hal::DeviceBase* device);
    // An image whose header names a revision other than the one it is
    // flashed as (getExpectedVersion: the package's) would leave its device
    // running another firmware than the run reports: InternalErrorException
    // naming the image and both versions, before any device gets it.
    void refuseAnotherVersion(hal::DeviceBase* device);
    // The image file's version field, or else the component XML's version.
    virtual std::string getExpectedVersion(hal::DeviceBase* device);
    // The base's expected version, held against the package: when it differs
    // from the component XML's version, InternalErrorException with "Firmware
    // file version mismatch with configuration XML file" and both versions
    // (no component XML: no check). The tasks whose images must carry the
    // package's version answer their expected version with it.
    std::string getPackageVersionChecked(hal::DeviceBase* device);

    // Kept by the flash roads while they flash a device. noteDownloadSent:
    // a command of a download (or a deferred image) is about to go to the
    // device; from then on a failure of its flash reads the device again
    // (readImageBack). noteImageTaken: the device, or its controller for it
    // (queuedOnController), took the new image; a failure of its flash, and
    // a flash left unfinished, count what it holds.
    void noteDownloadSent(const hal::DeviceBase* device);
    // A whole download to the device went through: the device answered its
    // last command without refusing it.
    void noteDownloadAccepted(const hal::DeviceBase* device);
    void noteImageTaken(const hal::DeviceBase* device, HeldImage until, bool queuedOnController = false);
    // The device took every piece of its image but did not confirm its save.
    void noteSaveUnconfirmed(const hal::DeviceBase* device);
    // Forgets what noteImageTaken noted (the road cancelled the image).
    void forgetImageTaken(const hal::DeviceBase* device);
    // A revision read back from the device after a download it took, held
    // against the one the inventory read and expected: true, and noted,
    // when it is neither (both known): the device runs another image than
    // the one it was sent for, and a failure of its flash says it runs
    // that revision, counted neither activated nor waiting. With
    // formerToo (a revision the device holds for its next start), its
    // former revision is noted too: it starts again on what it ran.
    bool noteOtherRevision(const hal::DeviceBase* device, const std::string& running, const std::string& expected,
                           bool formerToo = false);
    // Whether running is the revision the device was read to run before its
    // flash (neither empty).
    bool runsFormerRevision(const hal::DeviceBase* device, const std::string& running) const;
    // After a failed flash that sent the device a download: each kind of
    // task reads the device again as it can and fills what it found
    // (found.readBack) and what its downloads reached (found.download); the
    // value is decided from them (device_value.h). The base reads nothing.
    virtual void readImageBack(hal::DeviceBase* device, DeviceFacts& found);
    // The read that found what revisionAfterFlash answers (its request and
    // what it said), for the line of a device found to run or hold another
    // revision than the package's.
    virtual hal::RequestAnswer readAfterFlash(hal::DeviceBase* device, const std::string& revision, bool pending);

    // "Device <name> of type <type> failed to flash", with what failed (a
    // command and the device's answer) when it is known.
    static std::string failedToFlash(const hal::DeviceBase* device, const std::string& failure);

    // The device guard: InternalErrorException unless the device, its
    // storage interface, its controller and the controller's storage
    // interface are there.
    void requireHardware(const hal::DeviceBase* device) const;
    // The local time for banners ("ERROR" when it cannot be read).
    std::string localTimeText() const;

    ComponentLogger& logger() const { return *logger_; }
    FlashDeviceAccess& access() const { return *access_; }
    // The copy of the installer's decoder; null when none was given.
    const Decoder* getDecoder() const { return decoder_ ? &*decoder_ : nullptr; }
    ComponentXmlHandler* getComponentXml() const { return componentXml_; }
    OptionParser* getOptions() const { return options_; }
    TimeInterface& timeSource() const { return *time_; }
    const std::string& getFirmwareFolder() const { return firmwareFolder_; }
    // The device list, for a subclass that orders it at construction.
    std::vector<hal::DeviceBase*>& deviceList() { return devices_; }
    // Logs the option's refusal of a bad status, or ignores it when
    // "force-ignore-bad-dev-status" is set: the form the host and disk
    // re-checks share for their own and their associates' status.
    void refuseBadStatus(hal::DeviceBase* device, const std::string& reason);

private:
    // printEndBanner; after a success (successCounter, the result counter
    // of its images; -1 for a failure), what the device runs or holds is
    // held against its former and its expected revision (revisionAfterFlash):
    // a third revision, or the former one held for its next start, fails
    // the flash (107), named as the directly flashed drives' are; otherwise
    // the success is counted.
    void finishBanner(hal::DeviceBase* device, std::int32_t status, const std::string& message, FlashEnd end);
    // A device's flash begun, and its result taken, recorded under the
    // result lock; WorkerKilled instead once the worker is killed.
    void startFlash(const hal::DeviceBase* device);
    void finishDevice(const hal::DeviceBase* device);
    void leaveIfWorkerKilled() const;
    void loadImage(hal::DeviceBase* device);
    // What the re-check of the end banner found, added to the task's
    // message (named by its device) and to the message stream without
    // touching its status.
    void keepRecheckFinding(const hal::DeviceBase* device, const FlashException& recheck);
    // A failure's end: what the device holds (read again when a download
    // went to it), counted with the images it names, and the device's line
    // with what it holds. A failure that does not name the read that failed
    // (mayBeLost) may be a failed read's doing that took the device out of
    // the tree: that read is then kept with its facts.
    void reportFailure(hal::DeviceBase* device, std::int32_t status, const std::string& message, HeldImage marked,
                       const std::optional<hal::RequestAnswer>& failure, bool mayBeLost = true);
    // The read that took the device out of the tree as it failed, named
    // with the controller it was read behind; empty when none did.
    std::optional<hal::RequestAnswer> lostByFailedRead(const hal::DeviceBase* device);
    // The device's value decided from its facts, recorded in the book with
    // its line, and the line added to Install's message.
    DeviceOutcome decideAndRecord(const hal::DeviceBase* device, const DeviceFacts& facts);
    // Raises status and message as escalateStatus does, without the device.
    void raiseStatus(std::int32_t status, const std::string& message);
    void storeStatus(std::int32_t status);
    void storeMessage(const std::string& message);

    std::vector<hal::DeviceBase*> devices_;
    // Each device's firmware as the inventory read it: a read that fails
    // later in the run (another task's re-check of the controller) leaves
    // the device's version empty, not unknown.
    std::map<const hal::DeviceBase*, std::string> versionsRead_;
    std::optional<Decoder> decoder_;
    std::unique_ptr<FwImage<FileManager::FileHandler>> image_;
    std::string imagePath_;
    std::string firmwareFolder_;
    ComponentXmlHandler* componentXml_;
    ComponentLogger* logger_;
    OptionParser* options_;
    std::unique_ptr<ComponentLogger> ownLogger_;
    std::unique_ptr<FlashDeviceAccess> ownAccess_;
    FlashDeviceAccess* access_;
    TimeInterface* time_;

    mutable CommonMutex resultMutex_;
    std::int32_t status_ = 0;
    std::string message_;
    std::atomic<bool> ended_{false};
    // Set while run() runs on the worker.
    std::atomic<bool> running_{false};
    // The thread that runs the task (0 before it runs).
    std::atomic<std::uint64_t> workerThread_{0};
    std::set<const hal::DeviceBase*> flashing_;
    std::set<const hal::DeviceBase*> finished_;
    std::set<const hal::DeviceBase*> interrupted_;
    // What each device's flash sent, left and read (noteDownloadSent,
    // noteImageTaken ...), under the result lock.
    std::map<const hal::DeviceBase*, DeviceFacts> progress_;
    std::unique_ptr<DeviceBook> ownBook_;
    DeviceBook* book_;
};

// Creates the installer's tasks: a host task (controllers, host bus
// adapters and SEPs of one controller) or a disk task (the drives of one
// controller and array combination).
class FlashTaskFactory {
public:
    virtual ~FlashTaskFactory() = default;
    virtual std::unique_ptr<FlashTask> createHostTask(FlashTask::Setup setup) = 0;
    virtual std::unique_ptr<FlashTask> createDiskTask(FlashTask::Setup setup) = 0;
};

}  // namespace Corvex
