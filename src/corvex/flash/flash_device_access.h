#pragma once
// What the flash tasks and the Fenrik builder need from the storage API and
// from the device tree's nodes beyond reading attributes: the presence test,
// the refresh and reenumeration of a device, the pause and resume of a
// controller's background activity (BMIC 98h and 99h), an INQUIRY vital
// product data page, a device's model, its report text and its flash log.
//
// BasicFlashDeviceAccess answers from the device interfaces alone: it sends
// no command and refreshes nothing. The storage API bridge supplies the
// access that reaches the hardware; a task takes whichever access it is
// given, or a basic one of its own.
#include <cstdint>
#include <map>
#include <string>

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
    // Whether the storage API still finds the device.
    virtual bool isDevicePresent(const hal::DeviceBase& device) = 0;
    // BMIC 98h / 99h to the controller; true when it was taken.
    virtual bool pauseBackgroundActivity(hal::DeviceBase& controller) = 0;
    virtual bool resumeBackgroundActivity(hal::DeviceBase& controller) = 0;
    // INQUIRY vital product data page into buffer (length bytes, zero-filled
    // by the caller); true when the device answered.
    virtual bool inquiryVpd(hal::DeviceBase& device, std::uint8_t page, std::uint8_t* buffer, std::uint32_t length) = 0;

    // The device's model: the SEP's product, the enclosure's, adapter's and
    // controller's market name, a drive's model without its vendor word.
    virtual std::string getModel(const hal::DeviceBase& device) = 0;
    // The device as the tree report shows it, followed by its flash log.
    virtual std::string describe(const hal::DeviceBase& device) = 0;
    // Appends text to the device's flash log.
    virtual void appendLog(hal::DeviceBase& device, const std::string& text) = 0;
};

// The access over the device interfaces alone. The device is present while
// it has a storage interface; pause, resume and the vital product data are
// not answered (false); reenumerate does nothing. The flash logs are kept
// here, one per device.
class BasicFlashDeviceAccess : public FlashDeviceAccess {
public:
    void reenumerate(hal::DeviceBase& device) override;
    bool isDevicePresent(const hal::DeviceBase& device) override;
    bool pauseBackgroundActivity(hal::DeviceBase& controller) override;
    bool resumeBackgroundActivity(hal::DeviceBase& controller) override;
    bool inquiryVpd(hal::DeviceBase& device, std::uint8_t page, std::uint8_t* buffer, std::uint32_t length) override;
    std::string getModel(const hal::DeviceBase& device) override;
    // The display name, then the flash log under "\tLog:".
    std::string describe(const hal::DeviceBase& device) override;
    void appendLog(hal::DeviceBase& device, const std::string& text) override;

    // The flash log of a device ("" when none was written).
    std::string getLog(const hal::DeviceBase& device) const;

    // The model rule over a device's attributes (empty without a storage
    // interface).
    static std::string modelOf(const hal::DeviceBase& device);
    // The flash log as a device's report ends with it: "\tLog:\n\t  ", the
    // log with each line break followed by a tab and two blanks, a line
    // break; nothing for an empty log.
    static std::string logBlock(const std::string& log);

private:
    std::map<const hal::DeviceBase*, std::string> logs_;
};

}  // namespace Corvex
