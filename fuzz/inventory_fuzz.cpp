// Runs the library's whole inventory (controller and adapter discovery,
// drives, arrays, logical drives, enclosures, SEPs, expanders, ports,
// licence keys and the readers that run with them, then the readers an
// update asks for by name, then every attribute of the tree read as text,
// then the flash of every NVMe drive with a small image) over a simulated
// server whose answers the input rewrites, command by command.
//
// The server is one of a few well-formed scenarios (the input's first byte
// picks it, scenarioOf). Every answer then passes a reply hook of the simulator: each
// device's answer to one command (SCSI and controller commands, SMP, ATA,
// NVMe) and each I/O control's answer. For each, the next input byte says
// what to do with it, and the bytes after it how:
//
//   00-3F n   leave this answer and the next n alone
//   40-5F     cut the reply bytes to the length in the next two bytes
//             (modulo the length plus one)
//   60-7F     write (low five bits + 1) bytes, each an offset (two bytes,
//             modulo the length) and a value
//   80-9F     lay bytes over the reply: an offset (two bytes, modulo the
//             length plus one), a count (one byte) and that many bytes
//   A0-DF     SCSI: CHECK CONDITION (A0-BF) with a sense length (modulo 33)
//             and that many sense bytes, or the status in the next byte
//             (C0-DF); SMP: the function result in the next byte; ATA: an
//             error status and the error register; NVMe: a status code type
//             and code and the completion's result. The data goes, but for
//             an odd action.
//   E0-FF     no answer (a time-out); SCSI F0-FF: the driver fails the
//             request with the error in the next two bytes (0 gives 1117)
//
// The reply bytes are the device's data (SMP: its response frame) or the
// I/O control's output. For an I/O control A0-BF cuts the bytes returned
// as 40-5F cuts a reply, and C0-FF fails it with the error in the next two
// bytes (0 gives 170, busy).
//
// When the input runs out the rest of the run goes as the server answers.
//
// With INVENTORY_FUZZ_TAILS=compare in the environment each input runs
// twice: once as above, once with every byte of a caller's buffer that no
// answer filled (past the bytes returned, past a pass-through's data
// transferred, all of a failed request's output) set to A5h, and every
// command's own answer buffer filled with A5h before the command is sent
// (the fuzzing build's command entry points do it). The two trees (their
// debug dumps, and the answers of the flashes below) must be alike: a
// difference means the library used bytes that never came back.
// INVENTORY_FUZZ_DUMP=1 prints the tree's debug dump to standard error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "sim/machine.h"
#include "sim/storage/microcode_download.h"
#include "sim/storage/reply_hook.h"
#include "varn/common/output_stream.h"
#include "varn/core/device.h"
#include "varn/core/device_operation.h"
#include "varn/core/filter.h"
#include "varn/core/operation_catalogue.h"
#include "varn/core/operation_class_directory.h"
#include "varn/core/visitor_debug_xml.h"
#include "varn/library/library_classes.h"
#include "varn/operations/flash/write_flash_physical_drive.h"
#include "varn/schema/non_vorel_physical_drive.h"
#include "varn/schema/mod_root.h"
#include "varn/sysmod/command_entry_points.h"
#include "varn/transport/command_cache.h"

namespace {

using namespace sim::storage;

// The input after the scenario byte, read front to back; zeros once it runs out.
class Script {
public:
    Script(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? bytes_[at_++] : 0; }
    std::uint16_t word() {
        std::uint16_t high = byte();
        return static_cast<std::uint16_t>(high << 8 | byte());
    }
    void bytes(std::uint8_t* out, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) out[i] = byte();
    }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
};

class Replier : public ReplyHook {
public:
    // fillTails: the bytes of the caller's buffers that no answer filled are
    // set to A5h, of every I/O control or (fillOnly not negative) of the
    // one of that number.
    Replier(Script& script, bool fillTails, long fillOnly = -1)
        : script_(script), fillTails_(fillTails), fillOnly_(fillOnly) {}

    // The I/O controls answered so far, and (fillOnly) the one filled.
    long requests = 0;
    std::string filledRequest;

    void scsi(const PlacedDevice& device, ScsiExchange& e) override {
        lastCommand_ = device.name + " cdb";
        for (std::uint8_t b : e.cdb) lastCommand_ += " " + hex(b);
        std::uint8_t action = 0;
        if (!next(action)) return;
        if (action < 0xA0) {
            edit(action, e.dataIn);
        } else if (action < 0xC0) {
            if (!(action & 1)) e.dataIn.clear();
            e.status = 0x02;
            e.sense.resize(script_.byte() % 33);
            script_.bytes(e.sense.data(), e.sense.size());
        } else if (action < 0xE0) {
            if (!(action & 1)) e.dataIn.clear();
            e.status = script_.byte();
        } else {
            e.noResponse = true;
            e.transportError = action < 0xF0 ? 0 : failure(1117);
        }
    }

    void smp(const PlacedDevice&, SmpExchange& e) override {
        std::uint8_t action = 0;
        if (!next(action)) return;
        if (action < 0xA0) {
            edit(action, e.response);
        } else if (action < 0xE0) {
            if (e.response.size() < 3) e.response.resize(3);
            e.response[2] = script_.byte();
            if (!(action & 1)) e.response.resize(4);
        } else {
            e.noResponse = true;
        }
    }

    void ata(const PlacedDevice&, AtaExchange& e) override {
        std::uint8_t action = 0;
        if (!next(action)) return;
        if (action < 0xA0) {
            edit(action, e.dataIn);
        } else if (action < 0xE0) {
            if (!(action & 1)) e.dataIn.clear();
            e.outputs.status = static_cast<std::uint8_t>(script_.byte() | 0x01);
            e.outputs.error = script_.byte();
        } else {
            e.noResponse = true;
        }
    }

    void nvme(const PlacedDevice&, NvmeExchange& e) override {
        std::uint8_t action = 0;
        if (!next(action)) return;
        if (action < 0xA0) {
            edit(action, e.dataIn);
        } else if (action < 0xE0) {
            if (!(action & 1)) e.dataIn.clear();
            e.statusType = script_.byte() & 0x07;
            e.statusCode = script_.byte();
            e.result = static_cast<std::uint32_t>(script_.word()) << 16 | script_.word();
        } else {
            e.noResponse = true;
        }
    }

    bool ioControl(IoControl& r, bool ok) override {
        const long number = requests++;
        const std::string command = lastCommand_;
        lastCommand_.clear();
        std::uint8_t action = 0;
        if (next(action)) {
            if (action >= 0xC0) {
                r.error = failure(170);
                ok = false;
            } else if (ok && action >= 0xA0) {
                r.bytesReturned = script_.word() % (r.bytesReturned + 1);
            } else if (ok && r.out) {
                std::vector<std::uint8_t> reply(r.out, r.out + r.bytesReturned);
                edit(action, reply);
                // The answer stays within the caller's buffer.
                r.bytesReturned = static_cast<std::uint32_t>(std::min<std::size_t>(reply.size(), r.outSize));
                if (r.bytesReturned) std::memcpy(r.out, reply.data(), r.bytesReturned);
            }
        }
        if (fillTails_ && (fillOnly_ < 0 || fillOnly_ == number)) {
            if (fillOnly_ == number)
                filledRequest = "I/O control " + std::to_string(number) + " code " + hex(r.controlCode >> 24) +
                                hex(r.controlCode >> 16) + hex(r.controlCode >> 8) + hex(r.controlCode) + "h (" +
                                command + "), " + (ok ? "" : "failed, ") + "out " +
                                std::to_string(ok ? r.bytesReturned : 0) + " of " + std::to_string(r.outSize) +
                                " bytes, data " + std::to_string(ok ? r.dataReceived : 0) + " of " +
                                std::to_string(r.dataSize);
            fillTail(r.out, r.outSize, ok ? r.bytesReturned : 0);
            fillTail(r.data, r.dataSize, ok ? r.dataReceived : 0);
        }
        return ok;
    }

private:
    // The next action; false to leave this answer alone.
    bool next(std::uint8_t& action) {
        if (skip_ > 0) {
            --skip_;
            return false;
        }
        if (script_.done()) return false;
        action = script_.byte();
        if (action < 0x40) {
            skip_ = action;
            return false;
        }
        return true;
    }

    std::uint32_t failure(std::uint32_t otherwise) {
        std::uint32_t error = script_.word();
        return error ? error : otherwise;
    }

    // Actions 40-9F on a reply's bytes.
    void edit(std::uint8_t action, std::vector<std::uint8_t>& data) {
        if (action < 0x60) {
            data.resize(std::min<std::size_t>(data.size(), script_.word() % (data.size() + 1)));
        } else if (action < 0x80) {
            for (int n = (action & 0x1F) + 1; n > 0; --n) {
                std::size_t offset = script_.word();
                std::uint8_t value = script_.byte();
                if (!data.empty()) data[offset % data.size()] = value;
            }
        } else {
            std::size_t offset = script_.word() % (data.size() + 1);
            std::size_t count = script_.byte();
            if (data.size() < offset + count) data.resize(offset + count);
            script_.bytes(data.data() + offset, count);
        }
    }

    static std::string hex(std::uint32_t b) {
        b &= 0xFF;
        const char* digits = "0123456789ABCDEF";
        return {digits[b >> 4], digits[b & 15]};
    }

    static void fillTail(std::uint8_t* buffer, std::uint32_t size, std::uint32_t filled) {
        if (buffer && filled < size) std::memset(buffer + filled, 0xA5, size - filled);
    }

    Script& script_;
    bool fillTails_;
    long fillOnly_;
    unsigned skip_ = 0;
    std::string lastCommand_;
};

// The debug dump of the tree (INVENTORY_FUZZ_DUMP=1) goes to standard error.
// The tree's debug dump, kept as text.
class TextStream : public Common::OutputStream {
public:
    using Common::OutputStream::write;
    void write(const void* bytes, std::size_t length) override { text.append(static_cast<const char*>(bytes), length); }
    std::string text;
};

// The readers an update asks for by name beside the reenumeration's own:
// each runs on every device of the tree whose class it serves and whose
// filter admits it.
const char* const kReaders[] = {
    "OPERATION_DISCOVER_PHYS",           "OPERATION_DISCOVER_UBM_BACKPLANE",
    "OPERATION_READ_CONTROLLER_OFA_STATUS", "OPERATION_READ_STORAGE_ENCLOSURE_INFO",
    "OPERATION_SENSE_DEFERRED_UPDATE_STATUS", "OPERATION_READ_EXTENDED_INFO",
    "OPERATION_READ_EXPAND_REBUILD_INFO",
};

std::vector<Common::shared_ptr<DeviceOperationCreatorBase>> readerCreators;

void runReaders(const Common::shared_ptr<Core::Device>& device) {
    std::vector<Common::shared_ptr<Core::Device>> children(device->ChildrenBegin(), device->ChildrenEnd());
    for (const auto& creator : readerCreators) {
        Common::shared_ptr<Core::DeviceOperation> reader = creator->create();
        Common::shared_ptr<Core::Filter> filter = reader->pFilterImpl();
        if (filter && !filter->check(device).available) continue;
        device->PerformOperation(reader);
    }
    for (const auto& child : children) runReaders(child);
}

// An image every simulated NVMe drive takes, in three pieces of the flash.
const std::vector<std::uint8_t> kNvmeImage = sim::storage::makeTestImage("FZ01", 2 * 4096 + 512);

// Flashes every NVMe drive of the tree with the image, each the way its
// adapter reads it (natively, or through the storage stack's firmware
// requests); the answers, one line each, for the comparison.
void flashNvmeDrives(Core::Device& device, std::string& answers) {
    for (auto child = device.ChildrenBegin(); child != device.ChildrenEnd(); ++child) flashNvmeDrives(**child, answers);
    if (dynamic_cast<Schema::NonVorelPhysicalDrive*>(&device) == nullptr ||
        !device.hasAttributeValue("ATTR_NAME_PROTOCOL", "ATTR_VALUE_PROTOCOL_NVME"))
        return;
    Common::shared_ptr<Core::DeviceOperation> flash(new Operations::WriteFlashPhysicalDrive());
    const auto address = reinterpret_cast<std::uintptr_t>(kNvmeImage.data());
    flash->setArgument(Core::DeviceOperation::makeArgument("ATTR_NAME_BUFFER_ADDRESS",
                                                           Core::AttributeValue(std::to_string(address))));
    flash->setArgument(Core::DeviceOperation::makeArgument("ATTR_NAME_BUFFER_SIZE",
                                                           Core::AttributeValue(std::to_string(kNvmeImage.size()))));
    const Core::OperationReturn result = device.PerformOperation(flash);
    answers += "flash";
    for (auto it = result.attributesBegin(); it != result.attributesEnd(); ++it)
        answers += " " + it->first + "=" + it->second.toString();
    answers += "\n";
}

// Reads every attribute of the tree as text, as the storage API hands them out.
void readAttributes(Core::Device& device) {
    for (auto it = device.attributesBegin(); it != device.attributesEnd(); ++it) (void)it->second.toString();
    for (auto child = device.ChildrenBegin(); child != device.ChildrenEnd(); ++child) readAttributes(**child);
}

std::vector<std::string> scenarios;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "inventory_fuzz: cannot read %s\n", path.c_str());
        std::abort();
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The dump without the root's key ("MR:<n>"), which each new root takes
// afresh.
std::string withoutRootKey(std::string dump) {
    for (std::size_t at = dump.find("\"MR:"); at != std::string::npos; at = dump.find("\"MR:", at + 1)) {
        std::size_t end = dump.find('"', at + 1);
        if (end != std::string::npos) dump.erase(at + 4, end - at - 4);
    }
    return dump;
}

// The server of the input's first byte: the fourth when its low four bits
// are Ch, else one of the first three by the byte modulo 3 (as the inputs
// kept from before the fourth server came pick them still).
std::size_t scenarioOf(std::uint8_t first) { return (first & 0x0F) == 0x0C ? 3 : first % 3; }

bool compareTails = false;
bool showDump = false;

// One inventory of the scenario the input picks, answered as the input
// says; the tree's debug dump when wanted.
std::string inventory(const std::uint8_t* data, std::size_t size, bool fillTails, bool wantDump, long fillOnly = -1,
                      std::string* request = nullptr, long* requests = nullptr, bool fillAnswers = false,
                      long fillAnswerOnly = -1, long* commands = nullptr, std::string* command = nullptr) {
    std::string error;
    std::shared_ptr<sim::Machine> machine = sim::Machine::fromJson(scenarios[scenarioOf(data[0])], error);
    if (!machine) {
        std::fprintf(stderr, "inventory_fuzz: scenario does not load: %s\n", error.c_str());
        std::abort();
    }
    platform::useSimulatedMachine(machine);
    Script script(data + 1, size - 1);
    Replier replier(script, fillTails, fillOnly);
    setReplyHook(&replier);
    // Every command's answer buffer, before it is sent.
    Interface::SysMod::Command::setAnswerBufferFill(fillAnswers ? 0xA5 : -1, fillAnswerOnly);
    std::string dump;
    {
        Common::shared_ptr<Core::Device> root(new Schema::ModRoot());
        Core::Device::Results results;
        Core::Device::ReenumeratePredicate everything;
        root->Reenumerate(results, everything);
        runReaders(root);
        readAttributes(*root);
        std::string flashes;
        flashNvmeDrives(*root, flashes);
        if (wantDump) {
            Common::shared_ptr<TextStream> out(new TextStream());
            VisitorDebugXML visitor(out);
            visitor.visit(*root);
            dump = out->text + flashes;
        }
    }
    setReplyHook(nullptr);
    if (commands) *commands = Interface::SysMod::Command::answerBuffersSeen();
    if (command) *command = Interface::SysMod::Command::answerBufferFilled();
    Interface::SysMod::Command::setAnswerBufferFill(-1);
    platform::resetStorageIo();
    if (request) *request = replier.filledRequest;
    if (requests) *requests = replier.requests;
    return dump;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // One run reaches some 24000 features, so the entropic schedule's
    // bookkeeping would take a third of the time: it is off unless the
    // command line turns it on again (a later flag wins).
    static std::vector<char*> arguments;
    static char entropicOff[] = "-entropic=0";
    arguments.assign(*argv, *argv + *argc);
    arguments.insert(arguments.begin() + (*argc > 0 ? 1 : 0), entropicOff);
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size() - 1);
    *argv = arguments.data();

    for (const char* name : {"samples/demo-server.json", "fuzz/servers/inventory-shelf.json",
                             "examples/servers/storage-controllers.json", "fuzz/servers/inventory-nvme.json"})
        scenarios.push_back(readFile(std::string(INVENTORY_FUZZ_SOURCE_DIR "/") + name));
    const char* tails = std::getenv("INVENTORY_FUZZ_TAILS");
    compareTails = tails != nullptr && std::string(tails) == "compare";
    showDump = std::getenv("INVENTORY_FUZZ_DUMP") != nullptr;
    // Every wait of the library (busy retries) passes at once.
    platform::setTimeScale(1e9);
    CommandCache::setEnabled(false);
    Varn::initializeLibrary();
    for (const char* name : kReaders) {
        const Core::OperationClassRow* row = Core::findOperationClass(name);
        Common::shared_ptr<DeviceOperationCreatorBase> creator =
            row ? Core::makeOperationCreator(row->className) : Common::shared_ptr<DeviceOperationCreatorBase>();
        if (!creator) {
            std::fprintf(stderr, "inventory_fuzz: no operation %s\n", name);
            std::abort();
        }
        readerCreators.push_back(creator);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string dump = inventory(data, size, false, compareTails || showDump);
    if (showDump) std::fputs(dump.c_str(), stderr);
    if (compareTails) {
        const std::string plain = withoutRootKey(dump);
        const std::string filled = withoutRootKey(inventory(data, size, true, true, -1, nullptr, nullptr, true));
        if (filled != plain) {
            std::size_t at = 0;
            while (at < plain.size() && at < filled.size() && plain[at] == filled[at]) ++at;
            const std::size_t from = plain.rfind('\n', at > 400 ? at - 400 : 0);
            const std::size_t start = from == std::string::npos ? 0 : from;
            std::fprintf(stderr, "inventory_fuzz: the tree differs when the unfilled bytes are A5h:\n%s\n-- with A5h:\n%s\n",
                         plain.substr(start, 800).c_str(), filled.substr(start, 800).c_str());
            // The first command whose own answer buffer alone, filled
            // before it is sent, changes the tree, or the first I/O
            // control whose unfilled bytes alone do.
            long commands = 0;
            inventory(data, size, false, false, -1, nullptr, nullptr, false, -1, &commands);
            for (long n = 0; n < commands; ++n) {
                std::string command;
                if (withoutRootKey(inventory(data, size, false, true, -1, nullptr, nullptr, true, n, nullptr,
                                             &command)) != plain) {
                    std::fprintf(stderr, "inventory_fuzz: its answer buffer was read where no answer wrote: %s\n",
                                 command.c_str());
                    break;
                }
            }
            long requests = 0;
            inventory(data, size, false, false, -1, nullptr, &requests);
            for (long n = 0; n < requests; ++n) {
                std::string request;
                if (withoutRootKey(inventory(data, size, true, true, n, &request)) != plain) {
                    std::fprintf(stderr, "inventory_fuzz: its unfilled bytes: %s\n", request.c_str());
                    break;
                }
            }
            std::abort();
        }
    }
    return 0;
}
