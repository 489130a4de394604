#pragma once
// SEP flash jobs: the firmware update of one storage enclosure processor,
// made by the SEP flash operation (write_flash_sep_firmware.h) for each SEP
// it flashes, and run step by step on the operation's thread or, as a
// thread body, on a thread of its own.
//
// A job sends the image to its SEP by WRITE BUFFER (FlashSESFirmware,
// buffer ID 0) and keeps the outcome in its own result, which starts
// successful and only worsens during flash:
//
//   Mode7SEPFlashThreadable   mode 07h in 4096-byte segments (activates itself)
//   ModeESEPFlashThreadable   mode 0Eh in segments of the product's transfer size
//   ModeEFSEPFlashThreadable  mode 0Eh (4096-byte segments, or whole S-records
//                             for an S-record product), then reset sends mode
//                             0Fh and rediscover finds the SEP behind its
//                             controller again
//
// After the last piece of a download a job asks the SEP what it made of the
// image (its download microcode status page, 0Eh): only an image saved or
// running (10h to 13h) keeps the job successful; any other status (waiting
// for more of the image, an error, no download at all) fails it with
// ATTR_VALUE_OPERATION_FAILURE_REASON_FIRMWARE_NOT_SAVED, so no activation
// follows. While the SEP is still saving the image (02h to 0Fh) the page is
// read again, once a second, for at most two minutes. A SEP that refuses the
// read with ILLEGAL REQUEST has no such page: the download is judged by its
// pieces alone, as before. A read that fails otherwise, or brings back no
// status to read, is tried again the same way; when no read brings one, or
// a status of 00h follows such a read (a completion is reported only once,
// and may have gone with the lost answer), the download is judged
// by its pieces too, the debug log says the save is not confirmed, and the
// result carries ATTR_NAME_FIRMWARE_SAVE_UNCONFIRMED, also after a reset.
//
// Behind a host bus adapter prepare and finish pause and resume the SEP's
// background activity with a CSMI request (never judged); behind an array
// controller they do nothing, the operation pauses the controller itself.
// Every wait runs on the job's clock.
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "varn/common/operation_return.h"
#include "varn/common/shared_ptr.h"
#include "varn/common/thread_runner.h"
#include "varn/core/device.h"

namespace Operations {

// A SEP that did not answer again after its reset.
inline constexpr const char* ATTR_VALUE_OPERATION_FAILURE_REASON_DEVICE_NOT_FOUND_AFTER_RESET =
    "ATTR_VALUE_OPERATION_FAILURE_REASON_DEVICE_NOT_FOUND_AFTER_RESET";
// A SEP that took every piece of a download but says it did not save the
// image (waiting for more of it, or an error); the status it reports is in
// ATTR_NAME_DOWNLOAD_MICROCODE_STATUS, its code in "ATTR_NAME_ADDITIONAL_STATUS".
inline constexpr const char* ATTR_VALUE_OPERATION_FAILURE_REASON_FIRMWARE_NOT_SAVED =
    "ATTR_VALUE_OPERATION_FAILURE_REASON_FIRMWARE_NOT_SAVED";
inline constexpr const char* ATTR_NAME_DOWNLOAD_MICROCODE_STATUS = "ATTR_NAME_DOWNLOAD_MICROCODE_STATUS";
// A download judged by its pieces because the SEP's download microcode
// status could not be read: its save of the image is not confirmed. A
// successful result carries the name with the _TRUE value.
inline constexpr const char* ATTR_NAME_FIRMWARE_SAVE_UNCONFIRMED = "ATTR_NAME_FIRMWARE_SAVE_UNCONFIRMED";
inline constexpr const char* ATTR_VALUE_FIRMWARE_SAVE_UNCONFIRMED_TRUE = "ATTR_VALUE_FIRMWARE_SAVE_UNCONFIRMED_TRUE";

class SEPFlashThreadable : public Common::Synchronization::Threadable, public Core::AttributePublisher {
public:
    SEPFlashThreadable(Common::shared_ptr<Core::Device> sep, std::string productKey, const std::uint8_t* image,
                       std::int32_t imageSize, bool behindController, platform::Clock& clock);
    ~SEPFlashThreadable() override = default;

    void operator()() override { flash(); }
    void prepare();
    void finish();
    virtual void flash() = 0;
    // Modes 07h and 0Eh activate without it: nothing.
    virtual void reset() {}
    // Whether the SEP answers again behind its controller; modes 07h and 0Eh: false.
    virtual bool rediscover() { return false; }

    Core::OperationReturn result() const { return result_; }
    const Common::shared_ptr<Core::Device>& sep() const { return sep_; }
    // After a reset the SEP did not come back: a successful result becomes
    // "ATTR_VALUE_STATUS_FAILURE" with reason
    // ATTR_VALUE_OPERATION_FAILURE_REASON_DEVICE_NOT_FOUND_AFTER_RESET and the
    // SEP's unique identifier; a failed one stays as it is.
    void reportNotBack();

protected:
    // Sends the download (or reset) command through the SEP's SCSI access and
    // publishes a failure into target, with ATTR_NAME_FIRMWARE_IMAGE_NOT_TAKEN
    // when the download's last piece never went out or was refused. An
    // S-record image that is not whole records fails with
    // "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_FIRMWARE" and sends
    // nothing. Answers the command's sense INFORMATION (0 when none).
    std::uint32_t send(std::uint32_t modeValue, std::uint32_t segmentLength, Core::OperationReturn& target);
    // After a download that target still calls successful: the SEP's
    // download microcode status, judged as the class text says.
    void checkDownloadSaved(Core::OperationReturn& target);
    // ATTR_NAME_FIRMWARE_SAVE_UNCONFIRMED into target.
    static void markSaveUnconfirmed(Core::OperationReturn& target);
    // "ATTR_NAME_UNIQUE_ID" of the SEP into target, unless it is empty.
    void publishUniqueId(Core::OperationReturn& target);
    std::uint16_t deviceNumber() const;

    Core::OperationReturn result_;
    Common::shared_ptr<Core::Device> sep_;
    std::string productKey_;
    const std::uint8_t* image_;
    std::int32_t imageSize_;
    bool behindController_;
    platform::Clock& clock_;
};

class Mode7SEPFlashThreadable : public SEPFlashThreadable {
public:
    using SEPFlashThreadable::SEPFlashThreadable;
    void flash() override;
};

class ModeESEPFlashThreadable : public SEPFlashThreadable {
public:
    ModeESEPFlashThreadable(Common::shared_ptr<Core::Device> sep, std::string productKey, const std::uint8_t* image,
                            std::int32_t imageSize, std::int32_t transferSize, bool behindController,
                            platform::Clock& clock);
    void flash() override;

private:
    std::int32_t transferSize_;
};

// What IDENTIFY PHYSICAL DRIVE (BMIC 15h, 3072 bytes) says of a SEP.
struct SepIdentity {
    std::string product;   // 16 characters at 20
    std::string revision;  // 8 characters at 92
    std::string port;      // 2 characters at 112; empty for none ("", "  ", "??")
    std::uint8_t box = 0;  // at 114; 0 for none (0 or FFh)
    std::string wwid;      // 8 bytes at 142, 16 upper-case hexadecimal digits
    // The active path: bit (byte 1738) of the valid-path map at 1736; its
    // port at 1739 + 2i and box at 1755 + i.
    bool activePathValid = false;
    std::string activePort;
    std::uint8_t activeBox = 0;  // raw byte
};
// Reads the reply; fields beyond the bytes received stay empty.
SepIdentity decodeSepIdentity(const std::uint8_t* reply, std::size_t length);

class ModeEFSEPFlashThreadable : public SEPFlashThreadable {
public:
    // Captures the SEP's identity: behind an array controller from its
    // identify reply, behind a host bus adapter from its attributes.
    ModeEFSEPFlashThreadable(Common::shared_ptr<Core::Device> sep, std::string productKey, const std::uint8_t* image,
                             std::int32_t imageSize, bool behindController, platform::Clock& clock);

    void operator()() override {
        prepare();
        flash();
    }
    void flash() override;
    // Mode 0Fh after a successful download or a flash error; a successful
    // job takes the reset's result.
    void reset() override;
    // Looks for the SEP among the SEPs its controller lists, one identify
    // each, until one matches or an identify fails. False without an owning
    // array controller, or when the job failed otherwise than by a flash
    // error.
    bool rediscover() override;

    const std::string& wwid() const { return wwid_; }
    const std::string& port() const { return port_; }
    const std::string& activePort() const { return activePort_; }
    std::uint8_t box() const { return box_; }
    std::uint8_t activeBox() const { return activeBox_; }
    float firmwareRevision() const { return firmwareRevision_; }

private:
    std::string location() const;
    bool matches(const SepIdentity& candidate) const;

    std::string wwid_;
    float firmwareRevision_ = 0.0f;
    std::string port_;
    std::string activePort_;
    std::uint8_t box_ = 0;
    std::uint8_t activeBox_ = 0;
};

// The single-SEP flash's wait after a reset: 15 s, then up to 25 times 15 s
// and rediscover, until the SEP is found. Answers whether it was found; when
// not, writes "WARNING: Device did not answer ping after 375 seconds!".
bool awaitSepReturn(ModeEFSEPFlashThreadable& job, platform::Clock& clock);

}  // namespace Operations
