#pragma once
// A controller for the reader tests whose controller commands are answered
// by replies the test builds from the byte layouts: one reply per opcode,
// block field and logical-drive word; a command without a reply fails
// (not delivered). Every request is kept in the order sent.
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <tuple>
#include <vector>

#include "varn/commands/bmic_command.h"
#include "varn/schema/array_controller.h"
#include "varn/schema/mod_root.h"

namespace ReaderTest {

class ScriptedController : public Schema::ArrayController {
public:
    using Key = std::tuple<std::uint8_t, std::uint32_t, std::uint16_t>;  // opcode, block, logical-drive word

    ScriptedController(std::uint16_t maxLogicalDrives = 32, std::uint16_t maxPhysicalDrives = 128)
        : Schema::ArrayController("address", maxLogicalDrives, maxPhysicalDrives, "1") {}
    ScriptedController(const ScriptedController&) = default;

    void reply(std::uint8_t opcode, std::uint32_t block, std::span<const std::uint8_t> bytes,
               std::uint16_t logicalDrive = 0) {
        replies[{opcode, block, logicalDrive}] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }

    using ConcreteSCSIDevice::send;
    bool send(BmicCommand& command) override {
        BMICRequest& request = *command.request();
        sent.push_back(request);
        auto found = replies.find({request.opcode, request.block, request.logicalDriveNumber()});
        if (found == replies.end()) {
            request.lowLevelStatus = 1;
            return false;
        }
        // The bytes the reply brings, as a driver counts them.
        request.transferred = static_cast<std::uint32_t>(std::min<std::size_t>(request.dataLength, found->second.size()));
        if (request.data != nullptr) std::memcpy(request.data, found->second.data(), request.transferred);
        request.lowLevelStatus = 0;
        request.commandStatus = 0;
        request.scsiStatus = 0;
        return true;
    }

    // The block fields of the commands sent with the opcode, in order.
    std::vector<std::uint32_t> blocksSent(std::uint8_t opcode) const {
        std::vector<std::uint32_t> blocks;
        for (const BMICRequest& request : sent)
            if (request.opcode == opcode) blocks.push_back(request.block);
        return blocks;
    }

    std::map<Key, std::vector<std::uint8_t>> replies;
    std::vector<BMICRequest> sent;
};

// A scripted controller below a module root of its own, as the tree
// searches need it (a device finds itself through its parent).
struct ControllerInTree {
    Common::shared_ptr<Core::Device> root{(new Schema::ModRoot())->SharedThis()};
    Common::shared_ptr<ScriptedController> controller{new ScriptedController()};
    ControllerInTree() { root->AddDevice(controller); }
};

}  // namespace ReaderTest
