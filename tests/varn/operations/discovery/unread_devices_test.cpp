#include "varn/operations/discovery/unread_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "varn/common/operation_return.h"

namespace {

Core::OperationReturn result(const std::vector<std::pair<std::string, std::string>>& attributes) {
    Core::OperationReturn r;
    for (const auto& [name, value] : attributes) r.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
    return r;
}

// Why an IDENTIFY PHYSICAL DRIVE failed: a status with a name of its own is
// named; the generic failure names the answer that came instead.
TEST(UnreadDevices, AFailedIdentifyIsNamedByTheAnswerThatCame) {
    const auto answered = [](const char* status, const char* scsi, const char* key, const char* asc,
                             const char* ascq) {
        return result({{"ATTR_NAME_SCSI_COMMAND_STATUS", "1"},
                       {"ATTR_NAME_SCSI_STATUS", scsi},
                       {"ATTR_NAME_SCSI_SENSE_KEY", key},
                       {"ATTR_NAME_SCSI_ASC", asc},
                       {"ATTR_NAME_SCSI_ASCQ", ascq},
                       {"ATTR_NAME_STATUS", status}});
    };
    struct Case {
        const char* name;
        Core::OperationReturn identified;
        const char* text;
    } cases[] = {
        {"not ready through the retry budget", answered("ATTR_VALUE_STATUS_FAILURE", "2", "2", "4", "1"),
         "IDENTIFY PHYSICAL DRIVE failed: sense key 2h, ASC 04h, ASCQ 01h"},
        {"a hardware error", answered("ATTR_VALUE_STATUS_FAILURE", "2", "4", "68", "0"),
         "IDENTIFY PHYSICAL DRIVE failed: sense key 4h, ASC 44h, ASCQ 00h"},
        {"busy through the retry budget", answered("ATTR_VALUE_STATUS_FAILURE", "8", "0", "0", "0"),
         "IDENTIFY PHYSICAL DRIVE failed: BUSY"},
        {"a controller's command status", answered("ATTR_VALUE_STATUS_FAILURE", "0", "0", "0", "0"),
         "IDENTIFY PHYSICAL DRIVE failed: command status 1"},
        {"not delivered",
         result({{"ATTR_NAME_LOW_LEVEL_STATUS", "1117"}, {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"}}),
         "IDENTIFY PHYSICAL DRIVE failed: low-level status 1117"},
        {"a status of its own", answered("ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB", "2", "5", "36", "0"),
         "IDENTIFY PHYSICAL DRIVE failed with status INVALID_FIELD_IN_CDB"},
        {"a reply without the identity", result({{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"}}),
         "IDENTIFY PHYSICAL DRIVE came back without its identity"},
    };
    for (const Case& c : cases) EXPECT_EQ(Operations::identifyFailureText(c.identified), c.text) << c.name;
}

}  // namespace
