#pragma once
// The device-access mix-ins of the storage devices other than the BMIC one
// (bmic_device.h): one small interface per command family. A command never
// reaches the system itself; it asks the device's interface to send it.
#include <cstdint>
#include <string>

class ScsiCommand;
class SMPCommand;
class LogicalIOCommand;
class ATACommand;
class NVMECommand;

class SCSIDevice {
public:
    virtual bool send(ScsiCommand& command) = 0;
    // The key the retry rule remembers the device by (retry_rule.h); empty:
    // an access remembered by nothing.
    virtual std::string retryKey() { return std::string(); }
    // Reserved query; every transport answers false.
    virtual bool reservedQuery() = 0;
    virtual bool rescanBus() = 0;
    virtual ~SCSIDevice() = default;
    virtual bool isExpander() = 0;
    virtual bool sendSMP(SMPCommand& command) = 0;
    // The single-byte command of the SIS interface.
    virtual bool sendSIS(std::uint8_t value) = 0;
};

class LogicalIODevice {
public:
    virtual bool send(LogicalIOCommand& command) = 0;
    virtual ~LogicalIODevice() = default;
};

class ATADevice {
public:
    virtual bool send(ATACommand& command) = 0;
    virtual ~ATADevice() = default;
};

class CSMIDevice {
public:
    // The CSMI request record (8 bytes: the selector byte, then zeros).
    virtual bool send(std::uint8_t* request) = 0;
    virtual ~CSMIDevice() = default;
};

class NVMEDevice {
public:
    virtual bool send(NVMECommand& command) = 0;
    virtual ~NVMEDevice() = default;
};
