#pragma once
// CSMI commands, sent as an 8-byte request record through the device's
// CSMIDevice transport; the storage I/O layer turns the record into the
// driver's request for the device's SAS address. The one command is the
// pause or resume of the device's background activity.
//
// Status slots: all statuses 0, no status pattern known, the text empty.
#include <cstdint>
#include <string>

#include "varn/commands/device_access.h"
#include "varn/common/command_status.h"

class CSMICommand : public CommandStatus {
public:
    static constexpr std::size_t requestLength = 8;

    CSMICommand() = default;
    ~CSMICommand() override = default;
    CSMICommand(const CSMICommand&) = delete;
    CSMICommand& operator=(const CSMICommand&) = delete;

    std::uint32_t lowLevelStatus() const override { return 0; }
    std::uint16_t commandStatus() const override { return 0; }
    std::uint8_t scsiStatus() const override { return 0; }
    bool isKnownStatus() const override { return false; }
    std::string statusString() const override { return {}; }

    // Builds the request record and sends it; answers the transport's result.
    virtual bool execute(CSMIDevice& device) = 0;
};

// Pauses (selector not 0) or resumes (selector 0) the device's background
// activity: byte 0 of the request record is the selector, bytes 1 to 7 zero.
class CSMIPauseResumeActivity : public CSMICommand {
public:
    explicit CSMIPauseResumeActivity(std::uint8_t selector) : selector_(selector) {}

    bool execute(CSMIDevice& device) override;

private:
    std::uint8_t selector_;
};
