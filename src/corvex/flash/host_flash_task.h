#pragma once
// The host flash task: the array controllers, host bus adapters and SEPs of
// one controller.
//
// At construction the devices are grouped so that each controller comes
// before the devices behind it. An array controller is flashed through the
// storage library's controller flash, sent twice (the second answer
// decides), after two driver gates; its boot-strap downshift bytes are then
// brought in line with what is attached. A SEP is flashed through the
// library's SEP flash with the controller's hot-plug events and background
// activity paused around it. Every flash ends with a result exception.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "corvex/flash/flash_task.h"

namespace Corvex {

class HostFlashTask : public FlashTask {
public:
    // Pausing the controller's hot-plug events before a SEP flash failed.
    class FailedPauseHotplugEvents : public CommandFailureException {
    public:
        CORVEX_FLASH_RESULT_PARTS(FailedPauseHotplugEvents, 130)
        FailedPauseHotplugEvents(const std::string& file, std::int32_t line)
            : CommandFailureException("A failure occurred when pausing hot-plug events on the controller", file, line) {
        }
    };
    // Resuming the controller after a SEP flash failed.
    class FailedResumeHotplugEvents : public CommandFailureException {
    public:
        CORVEX_FLASH_RESULT_PARTS(FailedResumeHotplugEvents, 130)
        explicit FailedResumeHotplugEvents(const std::string& message) : CommandFailureException(message) {}
        FailedResumeHotplugEvents(const std::string& file, std::int32_t line)
            : CommandFailureException("A failure occurred when resuming hot-plug events on the controller", file,
                                      line) {}
    };

    // The controller and enclosure models the task knows, by the
    // controller's subsystem-id text (maker's subsystem vendor id, then the
    // subsystem id: eight upper-case hexadecimal digits).
    struct Tables {
        // Subsystem id to (SEP product text, image file name): the SEP of
        // that blade enclosure takes its image from the named file.
        std::map<std::string, std::pair<std::string, std::string>> enclosureImages;
        // Controllers the array-controller driver gates apply to.
        std::vector<std::string> driverGateA;
        std::vector<std::string> driverGateB;
        // Controllers whose boot-strap downshift bytes are kept in line.
        std::vector<std::string> bootStrap;
        // Enclosure products a SEP behind the blade controller line must
        // report to be flashed.
        std::vector<std::string> bladeEnclosureProducts;
    };
    static const Tables& tables();

    // The array-controller driver and the versions the gates refuse.
    static constexpr const char* kGatedDriverName = "ZjCISSS3.sys";
    static const std::vector<std::string>& gatedDriverVersions();
    // The blade controller line whose SEPs are checked by product.
    static constexpr const char* kBladeControllerPciId = "9005028F";
    // Boot-strap area and the two bytes kept.
    static constexpr std::uint32_t kBootStrapSize = 2048;
    static constexpr std::uint32_t kDownshiftOffset = 2045;
    static constexpr std::uint32_t kDownshiftChecksumOffset = 2046;
    static constexpr double kSendTimeout = 600.0;
    static constexpr double kAfterSendTimeout = 30.0;

    explicit HostFlashTask(Setup setup);

    // Whether the two boot-strap bytes must be written for the device's
    // controller with current as its downshift byte; the new bytes when so.
    virtual bool computeBootStrapValues(hal::DeviceBase* device, std::uint8_t current, std::uint8_t& downshift,
                                        std::uint8_t& checksum);

protected:
    void flash(hal::DeviceBase* device) override;
    void checkDeviceStatus(hal::DeviceBase* device) override;
    std::string getImageFile(hal::DeviceBase* device) override;
    std::string getExpectedVersion(hal::DeviceBase* device) override;
    // A controller is read again (its running and pending firmware); a SEP
    // is asked its download microcode status.
    void readImageBack(hal::DeviceBase* device, DeviceFacts& facts) override;
    hal::RequestAnswer readAfterFlash(hal::DeviceBase* device, const std::string& revision, bool pending) override;
    // After a success, from the re-check's reading of the device: a
    // controller's pending firmware (its running one when none is pending);
    // a SEP's running firmware (the one it saved for its next start cannot
    // be read).
    std::string revisionAfterFlash(hal::DeviceBase* device, bool& pending) override;

    virtual void flashController(hal::DeviceBase* device);
    virtual void flashCtrl(hal::DeviceBase* device);
    virtual void flashSEP(hal::DeviceBase* device);
    virtual void updateBootStrap(hal::DeviceBase* device);

private:
    void groupDevicesByController();
    // The driver test of both gates without the subsystem-id lists.
    static bool runsGatedDriver(const hal::DeviceBase& controller);
    void logGatedDriver(const hal::DeviceBase& controller);
    // Resumes the SEP's controller when the pause was sent to it.
    bool resumeHotplug(hal::DeviceBase* controller);
};

}  // namespace Corvex
