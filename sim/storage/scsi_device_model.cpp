/*
 * Serves SCSI commands from a table keyed by operation code and service action, where -1 marks a
 * command that has no service action. execute takes the lock, resets the exchange to an empty GOOD
 * answer and hands it to dispatch, which picks the entry and checks the CDB length before the
 * handler runs. Handlers finish through reply or through an error helper that ends in
 * checkCondition, and one that does neither leaves the GOOD answer standing. The same table also
 * feeds REPORT SUPPORTED OPERATION CODES, so whatever is registered is reported without further
 * work.
 */
#include "sim/storage/scsi_device_model.h"

#include <algorithm>

namespace sim::storage {
namespace {

// INVALID COMMAND OPERATION CODE.
constexpr SenseCode kInvalidOpcode{kSenseIllegalRequest, 0x20, 0x00};

// The command timeouts descriptor (REPORT SUPPORTED OPERATION CODES with
// RCTD): no nominal time, 30 seconds recommended.
Bytes timeoutsDescriptor() {
    // The length field holds 0Ah because it leaves out its own two bytes: 12 - 2 = 10.
    Bytes d(12, 0);
    putBig16(d, 0, 0x0A);
    putBig32(d, 8, 30);
    return d;
}

}  // namespace

ScsiDeviceModel::ScsiDeviceModel(std::string name, std::uint8_t peripheralType, bool descriptorSense)
    : name_(std::move(name)), peripheralType_(peripheralType), descriptorSense_(descriptorSense) {
    // In these usage arrays the position is the CDB byte and the array size is the CDB length, so
    // 6 entries make a 6-byte command. dispatch relies on that size, so dropping a trailing zero
    // would change which CDBs are accepted.
    addCommand(0x00, {0x00, 0x00, 0x00, 0x00, 0x00, 0x04}, [this](ScsiExchange& e) { testUnitReady(e); });
    addCommand(0x03, {0x03, 0x01, 0x00, 0x00, 0xFF, 0x04}, [this](ScsiExchange& e) { requestSense(e); });
    addCommand(0x12, {0x12, 0x01, 0xFF, 0xFF, 0xFF, 0x04}, [this](ScsiExchange& e) { inquiry(e); });
    addCommand(0xA0, {0xA0, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x04},
               [this](ScsiExchange& e) { reportLuns(e); });
    addServiceAction(0xA3, 0x0C, {0xA3, 0x1F, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x04},
                     [this](ScsiExchange& e) { reportSupportedOperationCodes(e); });
}

void ScsiDeviceModel::addCommand(std::uint8_t opcode, Bytes usage, Handler handler) {
    // Assignment replaces an earlier entry under the same key, so a derived constructor, which
    // runs after this class's own, can take over a command registered here.
    commands_[{opcode, -1}] = Command{opcode, -1, std::move(usage), std::move(handler)};
}

void ScsiDeviceModel::addServiceAction(std::uint8_t opcode, std::uint8_t serviceAction, Bytes usage, Handler handler) {
    // Once an operation code has one entry of this kind, dispatch looks up that code by service
    // action alone and no longer reaches a plain entry for it.
    commands_[{opcode, serviceAction}] = Command{opcode, serviceAction, std::move(usage), std::move(handler)};
}

void ScsiDeviceModel::wrapCommand(std::uint8_t opcode, std::function<void(ScsiExchange&, const Handler&)> wrapper) {
    auto it = commands_.find({opcode, -1});
    if (it == commands_.end()) return;
    // The old handler moves into the new closure, so wrapping the same command twice nests: the
    // wrapper added last runs first. The usage data stays as it was, and with it the length check
    // and the reported CDB length.
    it->second.handler = [inner = std::move(it->second.handler), wrapper = std::move(wrapper)](ScsiExchange& e) {
        wrapper(e, inner);
    };
}

bool ScsiDeviceModel::hasServiceActions(std::uint8_t opcode) const {
    // Plain entries carry -1 and sort before {opcode, 0}, so the search steps over them and lands
    // on the first service action of this code, if there is one. With only {12h, -1} registered,
    // it lands on a later code and the answer is false.
    auto it = commands_.lower_bound({opcode, 0});
    return it != commands_.end() && it->first.first == opcode;
}

void ScsiDeviceModel::execute(ScsiExchange& exchange) {
    // The mutex is not recursive and stays held while the handler runs, so a handler or wrapper
    // must not call execute on the same model or take commandLock again.
    std::lock_guard<std::mutex> hold(mutex_);
    // Results of an earlier use of the exchange are wiped before anything else, which is why
    // handlers need to set a status only on failure.
    exchange.status = kScsiGood;
    exchange.dataIn.clear();
    exchange.sense.clear();
    exchange.noResponse = gone_;
    if (!gone_) dispatch(exchange);
}

void ScsiDeviceModel::dispatch(ScsiExchange& e) {
    if (e.cdb.empty()) return checkCondition(e, kInvalidOpcode);
    const std::uint8_t opcode = e.cdb[0];
    std::map<Key, Command>::iterator it;
    if (hasServiceActions(opcode)) {
        if (e.cdb.size() < 2) return checkCondition(e, kInvalidOpcode);
        // The upper three bits of byte 1 are not part of the service action and are masked off:
        // 8Ch and 0Ch both find service action 0Ch. An unknown one is reported as a bad field at
        // byte 1, bit 4, since the operation code itself is known.
        it = commands_.find({opcode, e.cdb[1] & 0x1F});
        if (it == commands_.end()) return invalidFieldInCdb(e, 1, 4);
    } else {
        it = commands_.find({opcode, -1});
        if (it == commands_.end()) return checkCondition(e, kInvalidOpcode);
    }
    // Handlers index the CDB without checks of their own, and this test is what makes that
    // possible. A handler may read only bytes below the size of its usage data; INQUIRY, with 6
    // bytes, can read bytes 3 and 4. A longer CDB passes.
    if (e.cdb.size() < it->second.usage.size()) return checkCondition(e, kInvalidOpcode);
    it->second.handler(e);
}

void ScsiDeviceModel::reply(ScsiExchange& exchange, Bytes data, std::uint32_t allocation) {
    // Cutting is not an error, and an allocation length of zero gives GOOD with no data. Length
    // fields inside the data were written before the cut and still tell the initiator the full
    // size.
    if (data.size() > allocation) data.resize(allocation);
    exchange.dataIn = std::move(data);
}

std::vector<std::uint8_t> ScsiDeviceModel::encodeSense(const SenseData& sense) const {
    // The condition groups as (descriptorSense_ || sense.ataReturn), so an ATA return forces
    // descriptor format even on a target set to fixed format.
    return descriptorSense_ || sense.ataReturn ? encodeDescriptorSense(sense) : encodeFixedSense(sense);
}

void ScsiDeviceModel::checkCondition(ScsiExchange& exchange, const SenseData& sense) {
    exchange.status = kScsiCheckCondition;
    // Data a handler had already placed is dropped, so a failed command carries sense only.
    exchange.dataIn.clear();
    exchange.sense = encodeSense(sense);
}

void ScsiDeviceModel::checkCondition(ScsiExchange& exchange, SenseCode code) {
    checkCondition(exchange, SenseData{code, {}, {}, {}});
}

void ScsiDeviceModel::invalidFieldInCdb(ScsiExchange& exchange, std::uint16_t byte, std::optional<std::uint8_t> bit) {
    // The first FieldPointer member tells the CDB (true) from the parameter list (false); without
    // a bit, only the byte is named.
    checkCondition(exchange, SenseData{{kSenseIllegalRequest, 0x24, 0x00}, FieldPointer{true, byte, bit}, {}, {}});
}

void ScsiDeviceModel::invalidFieldInParameterList(ScsiExchange& exchange, std::uint16_t byte) {
    checkCondition(exchange, SenseData{{kSenseIllegalRequest, 0x26, 0x00}, FieldPointer{false, byte, {}}, {}, {}});
}

// The bigNNAt readers do no bounds check: the last byte read must lie inside the CDB length that
// dispatch has checked. Bytes 12h 34h give 1234h.
std::uint32_t ScsiDeviceModel::big16At(const ScsiExchange& e, std::size_t at) {
    return std::uint32_t{e.cdb[at]} << 8 | e.cdb[at + 1];
}
std::uint32_t ScsiDeviceModel::big24At(const ScsiExchange& e, std::size_t at) {
    return std::uint32_t{e.cdb[at]} << 16 | std::uint32_t{e.cdb[at + 1]} << 8 | e.cdb[at + 2];
}
std::uint32_t ScsiDeviceModel::big32At(const ScsiExchange& e, std::size_t at) {
    return big16At(e, at) << 16 | big16At(e, at + 2);
}
std::uint64_t ScsiDeviceModel::big64At(const ScsiExchange& e, std::size_t at) {
    return std::uint64_t{big32At(e, at)} << 32 | big32At(e, at + 4);
}

// Nothing to do, because execute has already set GOOD.
void ScsiDeviceModel::testUnitReady(ScsiExchange&) {}

void ScsiDeviceModel::requestSense(ScsiExchange& e) {
    // No sense is kept between commands, since checkCondition delivers it with the failing
    // exchange, so the answer here is NO SENSE every time. The format follows bit 0 of CDB byte 1,
    // not descriptorSense_.
    SenseData none{{kSenseNoSense, 0, 0}, {}, {}, {}};
    reply(e, (e.cdb[1] & 0x01) ? encodeDescriptorSense(none) : encodeFixedSense(none), e.cdb[4]);
}

void ScsiDeviceModel::inquiry(ScsiExchange& e) {
    const bool evpd = e.cdb[1] & 0x01;
    const std::uint8_t page = e.cdb[2];
    const std::uint32_t allocation = big16At(e, 3);
    if (!evpd) {
        // A page code has a meaning only with EVPD set; without it, a nonzero one is refused.
        if (page != 0) return invalidFieldInCdb(e, 2);
        return reply(e, standardInquiry(), allocation);
    }
    if (page == 0x00) {
        std::optional<Bytes> own = vpdPage(0x00);
        return reply(e, own ? std::move(*own) : encodeSupportedVpdPages(peripheralType_, vpdPageCodes()), allocation);
    }
    Bytes codes = vpdPageCodes();
    std::optional<Bytes> data;
    // vpdPage is asked only for a code that vpdPageCodes lists, which keeps the served pages in
    // line with page 00h. A listed page for which it gives nothing is refused like an unlisted
    // one.
    if (std::find(codes.begin(), codes.end(), page) != codes.end()) data = vpdPage(page);
    if (!data) return invalidFieldInCdb(e, 2);
    reply(e, std::move(*data), allocation);
}

void ScsiDeviceModel::reportLuns(ScsiExchange& e) {
    const std::uint32_t allocation = big32At(e, 6);
    // The full answer is 16 bytes, an 8-byte header and one LUN, and a smaller allocation is
    // refused instead of being served cut.
    if (allocation < 16) return invalidFieldInCdb(e, 6);
    reply(e, encodeReportLunsSingle(), allocation);
}

void ScsiDeviceModel::reportSupportedOperationCodes(ScsiExchange& e) {
    const bool timeouts = e.cdb[2] & 0x80;
    const std::uint8_t options = e.cdb[2] & 0x07;
    const std::uint8_t opcode = e.cdb[3];
    const std::uint32_t serviceAction = big16At(e, 4);
    const std::uint32_t allocation = big32At(e, 6);
    if (options == 0) {
        Bytes out(4, 0);
        // Map order sorts the list by operation code, then service action. Each entry takes 8
        // bytes, or 20 with its timeouts descriptor, so the five commands of the constructor alone
        // give 40 or 100 bytes after the header.
        for (const auto& [key, command] : commands_) {
            Bytes d(8, 0);
            d[0] = command.opcode;
            if (command.serviceAction >= 0) {
                putBig16(d, 2, static_cast<std::uint16_t>(command.serviceAction));
                d[5] = 0x01;  // SERVACTV
            }
            if (timeouts) d[5] |= 0x02;  // CTDP
            putBig16(d, 6, static_cast<std::uint16_t>(command.usage.size()));
            out.insert(out.end(), d.begin(), d.end());
            if (timeouts) {
                Bytes t = timeoutsDescriptor();
                out.insert(out.end(), t.begin(), t.end());
            }
        }
        putBig32(out, 0, static_cast<std::uint32_t>(out.size() - 4));
        return reply(e, std::move(out), allocation);
    }
    const bool withServiceAction = hasServiceActions(opcode);
    // Option 1 asks for a code without service actions, option 2 for one with them, and option 3
    // takes either. A mismatch points at the options field, byte 2 from bit 2 down.
    if (options > 3 || (options == 1 && withServiceAction) || (options == 2 && !withServiceAction))
        return invalidFieldInCdb(e, 2, 2);
    auto it = commands_.find({opcode, withServiceAction ? static_cast<int>(serviceAction) : -1});
    Bytes out(4, 0);
    // An unknown command is still a GOOD answer of four bytes: the initiator asked whether it is
    // supported, and the answer is no.
    if (it == commands_.end()) {
        out[1] = 0x01;  // not supported
    } else {
        out[1] = static_cast<std::uint8_t>((timeouts ? 0x80 : 0) | 0x03);  // supported as the standard says
        putBig16(out, 2, static_cast<std::uint16_t>(it->second.usage.size()));
        out.insert(out.end(), it->second.usage.begin(), it->second.usage.end());
        if (timeouts) {
            Bytes t = timeoutsDescriptor();
            out.insert(out.end(), t.begin(), t.end());
        }
    }
    reply(e, std::move(out), allocation);
}

// modes is copied into the handler, while firmware and buffers are captured by reference, so later
// changes to them show in the next command.
void ScsiDeviceModel::enableFirmwareDownload(DeviceFirmware& firmware, Bytes modes,
                                             const std::map<std::uint8_t, Bytes>& buffers) {
    addCommand(0x3B, {0x3B, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04},
               [this, &firmware, modes](ScsiExchange& e) { writeBuffer(e, firmware, modes); });
    addCommand(0x3C, {0x3C, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04},
               [this, &firmware, &buffers](ScsiExchange& e) { readBuffer(e, firmware, buffers); });
}

void ScsiDeviceModel::writeBuffer(ScsiExchange& e, DeviceFirmware& firmware, const Bytes& modes) {
    using Activation = DeviceFirmware::Activation;
    using Outcome = DeviceFirmware::Outcome;
    const std::uint8_t mode = e.cdb[1] & 0x1F;
    const std::uint32_t offset = big24At(e, 3);
    const std::uint32_t length = big24At(e, 6);
    // The mode is checked first, so an unsupported one is refused as a CDB field even when the
    // data is short as well. A mode listed in modes but without a case below gets the same
    // refusal.
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) return invalidFieldInCdb(e, 1, 4);
    // The initiator must send what the CDB announces.
    if (e.dataOut.size() < length) return checkCondition(e, SenseCode{kSenseAbortedCommand, 0x4B, 0x00});
    const std::uint8_t* data = e.dataOut.data();
    Outcome outcome;
    switch (mode) {
    case 0x01:
        return;
    case 0x04:
    case 0x05:
        // A whole image comes in one command, so it can start only at offset 0.
        if (offset != 0) return invalidFieldInCdb(e, 3);
        outcome = firmware.whole(mode == 0x04 ? Activation::Now : Activation::NowAndSave, data, length);
        break;
    case 0x06:
        outcome = firmware.segment(Activation::Now, offset, data, length);
        break;
    case 0x07:
        outcome = firmware.segment(Activation::NowAndSave, offset, data, length);
        break;
    case 0x0E:
        outcome = firmware.segment(Activation::Deferred, offset, data, length);
        break;
    case 0x0F:
        // Activation uses neither offset nor data; the image comes from earlier 0Eh segments.
        outcome = firmware.activateDeferred();
        break;
    default:
        return invalidFieldInCdb(e, 1, 4);
    }
    switch (outcome) {
    case Outcome::Activated:
        // Set while execute holds the lock, so the next command already finds it. Nothing in this
        // class clears gone_, so the target stays silent for the life of the model.
        if (vanishesOnActivation_) e.noResponse = gone_ = true;
        return;
    case Outcome::Accepted:
    case Outcome::Deferred:
        return;
    case Outcome::OffsetMismatch:
        return invalidFieldInCdb(e, 3);
    case Outcome::ModeMismatch:
        return invalidFieldInCdb(e, 1, 4);
    case Outcome::TooLarge:
        return invalidFieldInCdb(e, 6);
    case Outcome::BadImage:
        return invalidFieldInParameterList(e, 0);
    case Outcome::WrongProduct:
        return invalidFieldInParameterList(e, 20);
    case Outcome::NothingDeferred:
        return checkCondition(e, SenseCode{kSenseIllegalRequest, 0x2C, 0x00});  // COMMAND SEQUENCE ERROR
    }
}

void ScsiDeviceModel::readBuffer(ScsiExchange& e, const DeviceFirmware& firmware,
                                 const std::map<std::uint8_t, Bytes>& buffers) {
    const std::uint8_t mode = e.cdb[1] & 0x1F;
    const std::uint8_t id = e.cdb[2];
    const std::uint32_t offset = big24At(e, 3);
    const std::uint32_t allocation = big24At(e, 6);
    if (mode == 0x03) {
        // Finds the largest power of two not above the boundary, with the exponent capped at 15. A
        // boundary of 4096 gives 12, and so does 5000; 0 or 1 gives 0.
        std::uint8_t exponent = 0;
        while ((1u << (exponent + 1)) <= firmware.download().offsetBoundary() && exponent < 15) ++exponent;
        return reply(e, encodeReadBufferDescriptor(exponent, firmware.download().capacity()), allocation);
    }
    if (mode != 0x01 && mode != 0x02) return invalidFieldInCdb(e, 1, 4);
    auto it = buffers.find(id);
    if (it == buffers.end()) return invalidFieldInCdb(e, 2);
    // An offset equal to the size is allowed and reads zero bytes; only one past the end is
    // refused, which also keeps the iterator below within range.
    if (offset > it->second.size()) return invalidFieldInCdb(e, 3);
    reply(e, Bytes(it->second.begin() + offset, it->second.end()), allocation);
}

}  // namespace sim::storage
