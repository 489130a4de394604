#pragma once
// What a physical drive behind an array controller can do to sanitize
// itself, and how far a running erase or sanitize has come.
//
// The constructor detects everything at once. When the owning controller
// manages sanitize, support comes from its IDENTIFY PHYSICAL DRIVE reply
// (1866 method flags, 1940/1942/1944 estimated times, 2552 lock bits) and
// progress from SENSE DRIVE ERASE PROGRESS (E5h, one 16-bit entry per
// drive: bits 0-2 status, 3-4 method, 5-7 pattern, 8-14 percent). Else, on
// the controller families that allow it, the drive is asked itself: the
// vendor sanitize page (SCSI VPD D0h or ATA log D0h, 60 bytes, valid when
// byte 3 is 38h), or the standard reports (REPORT SUPPORTED OPERATION CODES
// for SANITIZE, ATA IDENTIFY word 59); progress from REQUEST SENSE or ATA
// SANITIZE STATUS EXT. Nothing is published here; command failures only
// leave fields false.
#include <cstdint>
#include <string>

#include "varn/common/shared_ptr.h"
#include "varn/core/device.h"
#include "varn/schema/physical_drive.h"

namespace Operations {

class Sanitize {
public:
    explicit Sanitize(Schema::PhysicalDrive& drive);
    virtual ~Sanitize() = default;
    Sanitize(const Sanitize&) = delete;
    Sanitize& operator=(const Sanitize&) = delete;

    // True when the drive reports sanitize through the vendor page, else
    // when the 40-character model (taken as it stands; a leading "ZJ " is
    // dropped and the rest trimmed) is on the sanitize model list.
    bool isWhitelistedDrive(const std::string& model) const;
    // The controller's or the drive's own answer, as detected.
    void getEraseStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                        std::uint16_t& percent);
    // The controller's erase progress of the drive (E5h). Status reads
    // "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS" before anything is sent; a
    // drive without an entry in the reply gets no other output.
    void getControllerEraseStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                                  std::uint16_t& percent);

    Common::shared_ptr<Core::Device> drive;
    Schema::PhysicalDrive* driveObject;
    Common::shared_ptr<Core::Device> controller;
    std::uint16_t deviceNumber = 0;
    bool controllerSanitizeSupported = false;
    bool directAccessSupported = false;
    bool eraseSupported = false;
    bool cryptoScrambleSupported = false;
    bool blockEraseSupported = false;
    bool overwriteSupported = false;
    bool vendorSanitizeInfo = false;
    bool unrestrictedSupported = false;
    bool lockFreezeSupported = false;
    bool lockAntifreezeSupported = false;
    bool lockAntifreezeError = false;
    bool lockFreezeError = false;
    std::int32_t lockState = 3;
    std::uint16_t estimatedTime = 0;
    std::uint16_t cryptoScrambleEstimatedTime = 0;

private:
    bool isDirectAccessFamily() const;
    void detectControllerSanitize();
    void detectDirectSanitize();
    void readSASSanitizeSupport();
    void readSATASanitizeSupport();
    void decodeVendorPage(const std::uint8_t* page, const char* const* overwriteSet,
                          const char* const* blockEraseSet);
    void getDirectEraseStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                              std::uint16_t& percent);
    void getSASEraseStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                           std::uint16_t& percent);
    void getSATAEraseStatus(std::string& status, std::string& eraseStatus, std::string& pattern,
                            std::uint16_t& percent);
};

}  // namespace Operations
