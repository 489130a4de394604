#pragma once
// The common part of the simulated SCSI targets (drives, enclosure
// processors): a handler table by operation code (and service action), and
// the commands every target answers the same way (TEST UNIT READY, REQUEST
// SENSE, REPORT LUNS, REPORT SUPPORTED OPERATION CODES, INQUIRY from the
// pages the target gives). Faults from the scenario and the trace lines are
// the adapter's (TargetDirectory): a model only answers from its state.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/storage/microcode_download.h"
#include "sim/storage/scsi_encoders.h"
#include "sim/storage/sense_data.h"
#include "sim/storage/scsi_target.h"

namespace sim::storage {

class ScsiDeviceModel : public ScsiTarget {
public:
    using Handler = std::function<void(ScsiExchange&)>;

    ScsiDeviceModel(std::string name, std::uint8_t peripheralType, bool descriptorSense);

    // One command at a time: exchanges from several threads are served in turn.
    void execute(ScsiExchange& exchange) final;

    const std::string& name() const { return name_; }
    bool descriptorSense() const { return descriptorSense_; }
    std::uint8_t peripheralType() const { return peripheralType_; }

protected:
    // Registers a command; the usage data (the CDB bits the target looks
    // at, operation code first) gives the CDB length that REPORT SUPPORTED
    // OPERATION CODES reports. Service-action commands carry the service
    // action in byte 1, bits 4 to 0.
    void addCommand(std::uint8_t opcode, Bytes usage, Handler handler);
    void addServiceAction(std::uint8_t opcode, std::uint8_t serviceAction, Bytes usage, Handler handler);
    // Runs the wrapper in place of the registered handler of a command
    // without service actions; the wrapper serves it by calling the handler
    // it is given. Nothing for a command that is not registered.
    void wrapCommand(std::uint8_t opcode, std::function<void(ScsiExchange&, const Handler&)> wrapper);

    // INQUIRY data of the target.
    virtual Bytes standardInquiry() = 0;
    // A VPD page, or nothing when the target has no such page. Page 00h is
    // the one vpdPage gives for it (a scenario's raw page) or else lists the
    // codes vpdPageCodes gives.
    virtual std::optional<Bytes> vpdPage(std::uint8_t pageCode) = 0;
    virtual Bytes vpdPageCodes() = 0;

    // WRITE BUFFER in the given download modes into the firmware, and READ
    // BUFFER: the descriptor (mode 03h) of the firmware's buffer, and the
    // data (modes 01h and 02h) of the buffers given by ID. The firmware and
    // the buffers must live as long as the model.
    //   04h whole image, active at once       05h whole image, saved and active
    //   06h segments, active at once          07h segments, saved and active
    //   0Eh segments, saved and deferred      0Fh activate the deferred image
    //   01h vendor specific: accepted, nothing kept
    void enableFirmwareDownload(DeviceFirmware& firmware, Bytes modes, const std::map<std::uint8_t, Bytes>& buffers);
    // A target that drops off the bus when a downloaded image activates: the
    // WRITE BUFFER that activates it gets no answer, and neither does any
    // command after it (the image itself did take).
    void setVanishesOnActivation(bool vanishes) { vanishesOnActivation_ = vanishes; }

    // Answers with data, cut to the allocation length of the CDB.
    static void reply(ScsiExchange& exchange, Bytes data, std::uint32_t allocation);
    void checkCondition(ScsiExchange& exchange, const SenseData& sense);
    void checkCondition(ScsiExchange& exchange, SenseCode code);
    // ILLEGAL REQUEST, INVALID FIELD IN CDB (24h/00h) pointing at a CDB byte.
    void invalidFieldInCdb(ScsiExchange& exchange, std::uint16_t byte, std::optional<std::uint8_t> bit = {});
    // ILLEGAL REQUEST, INVALID FIELD IN PARAMETER LIST (26h/00h).
    void invalidFieldInParameterList(ScsiExchange& exchange, std::uint16_t byte);
    std::vector<std::uint8_t> encodeSense(const SenseData& sense) const;

    // Held while one command is served; another road to the same device
    // (the ATA pass-through of a SATA drive) takes it too.
    std::mutex& commandLock() { return mutex_; }

    static std::uint32_t big16At(const ScsiExchange& e, std::size_t at);
    static std::uint32_t big24At(const ScsiExchange& e, std::size_t at);
    static std::uint32_t big32At(const ScsiExchange& e, std::size_t at);
    static std::uint64_t big64At(const ScsiExchange& e, std::size_t at);

private:
    struct Command {
        std::uint8_t opcode = 0;
        int serviceAction = -1;
        Bytes usage;
        Handler handler;
    };
    using Key = std::pair<std::uint8_t, int>;

    void dispatch(ScsiExchange& exchange);

    void testUnitReady(ScsiExchange& e);
    void requestSense(ScsiExchange& e);
    void inquiry(ScsiExchange& e);
    void reportLuns(ScsiExchange& e);
    void reportSupportedOperationCodes(ScsiExchange& e);
    bool hasServiceActions(std::uint8_t opcode) const;
    void writeBuffer(ScsiExchange& e, DeviceFirmware& firmware, const Bytes& modes);
    void readBuffer(ScsiExchange& e, const DeviceFirmware& firmware, const std::map<std::uint8_t, Bytes>& buffers);

    std::mutex mutex_;
    std::string name_;
    std::uint8_t peripheralType_;
    bool descriptorSense_;
    std::map<Key, Command> commands_;
    bool vanishesOnActivation_ = false;
    bool gone_ = false;
};

}  // namespace sim::storage
