#include "varn/operations/settings/write_bmic_command.h"

#include <algorithm>
#include <cstring>

#include "varn/commands/bmic_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/core/device.h"
#include "varn/operations/settings/pass_through_commands.h"
#include "varn/operations/settings/pass_through_filters.h"
#include "varn/operations/settings/publish_argument_status.h"

namespace Operations {
namespace {

// A command that sends the caller's record in place of its own request.
class PrivateBMICCommand : public BmicCommand {
public:
    explicit PrivateBMICCommand(const BMICRequest* record) : record_(record) {}

    bool send(BMICDevice& device) override {
        // The record replaces the request execute prepared; its sense
        // buffer gets the sense data, which is then copied (within both
        // buffers) into execute's own, where the retry rule and the status
        // read it.
        std::uint8_t* own = request()->sense;
        const std::uint32_t ownLength = request()->senseLength;
        *request() = *record_;
        bool sent = device.send(*this);
        if (own != nullptr) {
            std::memset(own, 0, ownLength);
            if (record_->sense != nullptr)
                std::memcpy(own, record_->sense, std::min(record_->senseLength, ownLength));
            request()->sense = own;
        }
        return sent;
    }

private:
    const BMICRequest* record_;
};

}  // namespace

Core::OperationReturn WriteBMICCommand::visit(Core::Device& device) {
    Core::OperationReturn result;
    auto* bmic = dynamic_cast<BMICDevice*>(&device);
    if (bmic == nullptr) return result;
    if (hasArgument("ATTR_NAME_BMIC_COMMAND")) {
        sendCommandArgument<BmicCommand>(*this, "ATTR_NAME_BMIC_COMMAND", bmic, result);
        return result;
    }
    if (hasArgument("ATTR_NAME_BMIC_REQUEST")) {
        Core::AttributeValue value = getArgumentValue("ATTR_NAME_BMIC_REQUEST");
        BMICRequest* const* record = value.any().as<BMICRequest*>();
        if (record == nullptr || *record == nullptr || (*record)->sense == nullptr || (*record)->senseLength == 0) {
            publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_BMIC_REQUEST", &result);
            return result;
        }
        PrivateBMICCommand command(*record);
        publishCommandStatus(command, bmic, result);
        return result;
    }
    publishArgumentStatus(ATTR_VALUE_STATUS_ARGUMENT_INVALID, "ATTR_NAME_BMIC_COMMAND", &result);
    return result;
}

Common::shared_ptr<Core::Filter> WriteBMICCommand::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new BMICPassThroughFilter());
}

}  // namespace Operations
