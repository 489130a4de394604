#pragma once
// The flash task base: one group of devices, flashed one after another on
// the task pool's worker. The task beats its heartbeat while it works,
// checks the process-wide interrupted flag before each device, and keeps the
// highest status of its devices with that device's message. Every device's
// result comes back as a result exception carrying a status.
//
// The host and disk tasks (controllers, host bus adapters and SEPs; drives)
// derive from it and give flashDevice. The installer creates them through a
// FlashTaskFactory.
#include <cstdint>
#include <memory>
#include <string>

#include "corvex/devices/device_base.h"
#include "corvex/flash/decoder.h"
#include "corvex/runtime/common_mutex.h"
#include "corvex/runtime/printable_interface.h"
#include "corvex/runtime/runtime_exception_base.h"
#include "corvex/runtime/task_interface.h"

namespace Corvex {

class ComponentLogger;
class OptionParser;
class ComponentXmlHandler;
class TaskXmlHandler;

class FlashTask : public SafeTask<CommonMutex>, public PrintableInterface {
public:
    // Results of one device's flash, each with the status it carries.
    CORVEX_RUNTIME_EXCEPTION_FAMILY(FlashException, RuntimeExceptionBase);
    CORVEX_RUNTIME_EXCEPTION_STATUS(FlashSuccessException, FlashException, "Flash succeeded", 0);
    CORVEX_RUNTIME_EXCEPTION_STATUS(ImmediateFlashSuccessException, FlashException, "Flash succeeded and is active",
                                    20);
    CORVEX_RUNTIME_EXCEPTION_STATUS(FlashDeferredGenericSuccessException, FlashException,
                                    "Flash succeeded; a reboot activates it", 21);
    CORVEX_RUNTIME_EXCEPTION_STATUS(DeferredFlashSuccessException, FlashException,
                                    "Deferred flash succeeded; a reboot activates it", 21);
    CORVEX_RUNTIME_EXCEPTION_STATUS(DeferredFlashSuccessPowerCycleException, FlashException,
                                    "Deferred flash succeeded; a power cycle activates it", 21);
    CORVEX_RUNTIME_EXCEPTION_STATUS(DeferredFlashSuccessWithLogException, FlashException,
                                    "Deferred flash succeeded; see log", 101);
    CORVEX_RUNTIME_EXCEPTION_STATUS(FlashingInterruptException, FlashException, "Flashing interrupted by user", 102);
    CORVEX_RUNTIME_EXCEPTION_STATUS(FlashNotAllowedException, FlashException, "Flash not allowed", 103);
    CORVEX_RUNTIME_EXCEPTION_STATUS(FlashFailedException, FlashException, "Flash failed", 107);
    CORVEX_RUNTIME_EXCEPTION_STATUS(CommandFailureException, FlashException, "Controller command failed", 130);
    CORVEX_RUNTIME_EXCEPTION_STATUS(UnexpectedErrorException, FlashException, "Unexpected error", 140);
    CORVEX_RUNTIME_EXCEPTION_STATUS(InternalErrorException, FlashException, "Internal error", 150);

    // What every task is built with. The handlers, the logger and the
    // parser are not owned and outlive the task.
    struct Setup {
        hal::DeviceSet devices;
        std::shared_ptr<Decoder> decoder;
        std::string firmwareFolder;
        ComponentXmlHandler* componentXml = nullptr;
        TaskXmlHandler* taskXml = nullptr;
        ComponentLogger* logger = nullptr;
        OptionParser* options = nullptr;
    };

    static constexpr double kInitialTimeout = 30.0;

    explicit FlashTask(Setup setup);
    ~FlashTask() override = default;

    // Flashes the devices in order; a device's result exception (or any
    // other failure, as an unexpected error) is its outcome.
    void run() override;

    // Read after the pool has run.
    std::int32_t getStatus() const;
    std::string getMessage() const;
    // True once run has gone through every device (or stopped at an
    // interrupt).
    bool hasRun() const;
    // "Devices [", the devices' display names, "]: ", the status and the
    // message.
    std::string toString() const override;

    const hal::DeviceSet& getDevices() const { return setup_.devices; }
    const Setup& getSetup() const { return setup_; }

protected:
    // Flashes one device and raises its result exception.
    virtual void flashDevice(hal::DeviceBase* device) = 0;

private:
    void record(std::int32_t status, const std::string& message);

    Setup setup_;
    mutable CommonMutex resultMutex_;
    std::int32_t status_ = 0;
    std::string message_;
    bool ran_ = false;
};

// Creates the installer's tasks: a host task (controllers, host bus
// adapters and SEPs of one controller, initialised before it is queued) or
// a disk task (the drives of one controller and array combination).
class FlashTaskFactory {
public:
    virtual ~FlashTaskFactory() = default;
    virtual std::unique_ptr<FlashTask> createHostTask(FlashTask::Setup setup) = 0;
    virtual std::unique_ptr<FlashTask> createDiskTask(FlashTask::Setup setup) = 0;
};

}  // namespace Corvex
