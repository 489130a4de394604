#pragma once
// ATA commands to SATA drives reached without a controller's BMIC layer:
// IDENTIFY DEVICE, READ LOG EXT and the two SANITIZE DEVICE status commands.
// Each fills the request record that the storage I/O layer sends, hands
// itself to the device's ATADevice transport and keeps the ATA registers the
// drive returned. ATA replies are never cached.
//
// Status slots: the low-level status is the request's; command status and
// SCSI status 0; no status pattern is known and the text is empty, so a
// failed ATA command is published as a plain failure.
#include <cstdint>
#include <string>

#include "varn/commands/ata_request.h"
#include "varn/commands/device_access.h"
#include "varn/common/command_status.h"
#include "varn/common/copy_ptr.h"

class ATACommand : public CommandStatus {
public:
    static constexpr std::size_t returnedRegisterCount = 11;

    ATACommand() = default;
    ~ATACommand() override = default;
    ATACommand(const ATACommand&) = delete;
    ATACommand& operator=(const ATACommand&) = delete;

    std::uint32_t lowLevelStatus() const override { return request_.lowLevelStatus; }
    std::uint32_t noAnswerSeconds() const override { return request_.noAnswerSeconds; }
    // A data-in transfer cut short (its low-level status then says it is no
    // answer): the bytes that came.
    bool carrierCut(std::uint32_t& bytes) const override {
        if (request_.cutTo == Interface::SysMod::Command::ATARequest::kNotCut) return false;
        bytes = request_.cutTo;
        return true;
    }
    std::uint16_t commandStatus() const override { return 0; }
    std::uint8_t scsiStatus() const override { return 0; }
    bool isKnownStatus() const override { return false; }
    std::string statusString() const override { return {}; }

    // Runs after a successful send.
    virtual void postReceive() {}
    // One transmission: the device's send of this command.
    virtual bool send(ATADevice& device) { return device.send(*this); }

    // Clears the returned registers (the command's and the request's), copies
    // the time-out into the request, sends, runs postReceive on success and
    // keeps the registers the transport returned, also after a failure (zero
    // when it wrote none). Answers the send's result.
    bool execute(ATADevice& device);

    // The returned registers of the last execution, in the order of the
    // request's returned-register bytes (ReturnedRegister).
    const std::uint8_t* returnedRegisters() const { return returnedRegisters_; }
    // Each returned register as two upper-case hexadecimal digits, separated
    // by one blank.
    std::string returnedRegistersText() const;

    Interface::SysMod::Command::ATARequest* request() { return &request_; }
    const Interface::SysMod::Command::ATARequest* request() const { return &request_; }
    void setSkipCacheUpdate(const bool& skip) { skipCacheUpdate_ = skip; }
    void setSkipCacheLookup(const bool& skip) { skipCacheLookup_ = skip; }
    bool skipCacheUpdate() const { return skipCacheUpdate_; }
    bool skipCacheLookup() const { return skipCacheLookup_; }
    void setTimeout(const std::uint32_t& seconds) { timeout_ = seconds; }
    std::uint32_t timeout() const { return timeout_; }

protected:
    // Sets a register of the current register set.
    void setRegister(Interface::SysMod::Command::ATARegister which, std::uint8_t value) {
        request_.currentRegisters[which] = value;
    }

    std::uint8_t returnedRegisters_[returnedRegisterCount] = {};
    Interface::SysMod::Command::ATARequest request_{};

private:
    bool skipCacheUpdate_ = false;
    bool skipCacheLookup_ = false;
    std::uint32_t timeout_ = 0;
};

// IDENTIFY DEVICE into the command's own 512-byte buffer. After a successful
// transfer the two bytes of every word of the text fields and the world
// wide name are exchanged, so that they read in order: words 10 to 19
// (serial number, bytes 20 to 39), 23 to 26 (firmware revision, bytes 46 to
// 53), 27 to 46 (model number, bytes 54 to 93) and 108 to 111 (world wide
// name, bytes 216 to 223, most significant byte first). Every other word
// stays as the drive sent it (little-endian).
class ATAIdentify : public ATACommand {
public:
    static constexpr std::uint32_t length = 512;

    ATAIdentify();

    void postReceive() override;

    // The 512 bytes of IDENTIFY DEVICE data.
    const std::uint8_t* data() const { return buffer_.get(); }
    std::uint8_t* data() { return buffer_.get(); }

    // Readers of the data as it stands after the exchange.
    std::string serialNumber() const { return text(20, 20); }
    std::string firmwareRevision() const { return text(46, 8); }
    std::string modelNumber() const { return text(54, 40); }
    // The number of user-addressable logical sectors: words 100 to 103 when
    // the drive supports 48-bit addresses (word 83 bit 10), else words 60
    // and 61 (28-bit addresses).
    std::uint64_t sectorCount() const;
    // Words 108 to 111 as one number when the drive says it has a world wide
    // name (word 87 bit 8); else 0, whatever the words hold.
    std::uint64_t worldWideName() const;
    // A little-endian word of the data.
    std::uint16_t word(unsigned index) const;

private:
    std::string text(unsigned offset, unsigned size) const;

    Common::copy_ptr<std::uint8_t> buffer_;
};

// READ LOG EXT of page count pages from one page of a log, into the
// caller's buffer (which must outlive the command).
class ATAReadLogExt : public ATACommand {
public:
    ATAReadLogExt(std::uint8_t logAddress, std::uint8_t pageNumber, std::uint8_t pageCount, std::uint8_t* buffer,
                  std::uint16_t length);

private:
    std::uint8_t logAddress_;
    std::uint8_t pageNumber_;
    std::uint8_t pageCount_;
    std::uint8_t* buffer_;
    std::uint16_t length_;
};

// SANITIZE DEVICE, SANITIZE STATUS EXT (no data). The readers take the
// returned registers of the last execution; they read zero when nothing came
// back.
class ATAGetSanitizeStatus : public ATACommand {
public:
    ATAGetSanitizeStatus();

    // COUNT (15:0): bit 15 the last sanitize completed without error, bit 14
    // a sanitize is in progress.
    std::uint16_t sanitizeStatus() const;
    // LBA (15:0): the progress indicator, of 65536.
    std::uint16_t progress() const;
    // The COUNT UPPER NONZERO bit of fixed-format sense (bit 6 of returned
    // register 7).
    bool countUpperNonZero() const;
    // ABRT in the error register.
    bool isAborted() const;
    // The registers came back in fixed-format sense data (70h or 71h).
    bool isFixedFormatSense() const;
};

// SANITIZE STATUS EXT with CLEAR SANITIZE OPERATION FAILED (COUNT bit 0).
class ATAClearFailedSanitize : public ATAGetSanitizeStatus {
public:
    ATAClearFailedSanitize();
};
