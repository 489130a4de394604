#pragma once
// What the flash tasks and the Fenrik builder ask of a device beyond its
// attributes: the refresh and reenumeration, the presence test, the pause
// and resume of a controller's background activity (BMIC 98h and 99h), an
// INQUIRY vital product data page, the model, the report text and the flash
// log.
//
// BridgeFlashDeviceAccess, the one a task uses unless it is given another,
// answers through the device's node and its storage API (the bridge to the
// storage library). Tests give the task an access of their own that records
// what the task asked for.
#include <cstdint>
#include <string>

#include "corvex/devices/request_answer.h"

namespace hal {
class DeviceBase;
}

namespace Corvex {

class FlashDeviceAccess {
public:
    virtual ~FlashDeviceAccess() = default;

    // Refreshes the device's subtree and has the storage API reenumerate
    // the device itself.
    virtual void reenumerate(hal::DeviceBase& device) = 0;
    // reenumerate for a re-check: what could not be read again, one line
    // each; empty when the device was read as the inventory read it. The
    // default only reenumerates.
    virtual std::string reread(hal::DeviceBase& device) {
        reenumerate(device);
        return {};
    }
    // Whether the storage API still finds the device.
    virtual bool isDevicePresent(const hal::DeviceBase& device) = 0;
    // The failed read of what the device stands behind that took it out of
    // the storage API's tree, its request, answer and line; empty while it
    // is there, or when nothing failed as it went. The default knows of none.
    virtual hal::RequestAnswer lostByFailedRead(const hal::DeviceBase& /*device*/) { return {}; }
    // BMIC 98h / 99h to the controller; true when it was taken.
    virtual bool pauseBackgroundActivity(hal::DeviceBase& controller) = 0;
    virtual bool resumeBackgroundActivity(hal::DeviceBase& controller) = 0;
    // resumeBackgroundActivity without waiting for the storage API: nothing
    // is sent (false) while another thread is inside it, as a flash task the
    // run gave up may be, stuck in a command. The default sends as
    // resumeBackgroundActivity does.
    virtual bool resumeBackgroundActivityIfFree(hal::DeviceBase& controller) {
        return resumeBackgroundActivity(controller);
    }
    // Whether the controller runs its background activity by the last pause
    // or resume it answered, on whatever road it went; asked without
    // waiting for the storage API. The default knows nothing of it.
    virtual bool backgroundActivityRuns(hal::DeviceBase& /*controller*/) { return false; }
    // INQUIRY vital product data page into buffer (zero-filled by the
    // caller); length in, the room, out, the bytes the device answered;
    // true when it answered.
    virtual bool inquiryVpd(hal::DeviceBase& device, std::uint8_t page, std::uint8_t* buffer, std::uint32_t& length) = 0;

    // The device's model: the SEP's product, the enclosure's, adapter's and
    // controller's market name, a drive's model without its vendor word.
    virtual std::string getModel(const hal::DeviceBase& device) = 0;
    // The device as the tree report shows it, followed by its flash log.
    virtual std::string describe(const hal::DeviceBase& device) = 0;
    // Appends text to the device's flash log.
    virtual void appendLog(hal::DeviceBase& device, const std::string& text) = 0;
};

// Through the node and its storage API. A device without a storage API is
// not present, and every command to it answers false.
class BridgeFlashDeviceAccess : public FlashDeviceAccess {
public:
    void reenumerate(hal::DeviceBase& device) override;
    // The subtree refreshed (passing over the devices the storage library no
    // longer holds), then the storage API's reread of the device; an array
    // controller whose state then reads a communication error was not read
    // either. An exception of the refresh or the reread is what it says.
    std::string reread(hal::DeviceBase& device) override;
    bool isDevicePresent(const hal::DeviceBase& device) override;
    hal::RequestAnswer lostByFailedRead(const hal::DeviceBase& device) override;
    bool pauseBackgroundActivity(hal::DeviceBase& controller) override;
    bool resumeBackgroundActivity(hal::DeviceBase& controller) override;
    bool resumeBackgroundActivityIfFree(hal::DeviceBase& controller) override;
    bool backgroundActivityRuns(hal::DeviceBase& controller) override;
    bool inquiryVpd(hal::DeviceBase& device, std::uint8_t page, std::uint8_t* buffer, std::uint32_t& length) override;
    std::string getModel(const hal::DeviceBase& device) override;
    // The node's report text (a flashable node's ends with its log).
    std::string describe(const hal::DeviceBase& device) override;
    // Into a flashable node's log; other nodes keep none.
    void appendLog(hal::DeviceBase& device, const std::string& text) override;
};

}  // namespace Corvex
