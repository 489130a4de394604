#include "varn/operations/discovery/unread_devices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "varn/common/failed_request.h"
#include "varn/common/operation_return.h"
#include "varn/schema/mod_root.h"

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

Common::FailedRequest bmicRequest(int bmicOpcode, std::int64_t cutBytes = -1) {
    Common::FailedRequest request;
    request.kind = "bmic";
    request.opcode = 0x26;
    request.bmicOpcode = bmicOpcode;
    request.cutBytes = cutBytes;
    return request;
}

// Each of a controller's own lines keeps the request of its own read, and
// keeps it while another of its lines is noted, replaced or taken away; a
// device named twice keeps the request of its first line; a device's line
// read again takes its new request, or none.
TEST(UnreadDevices, EachLineKeepsTheRequestOfItsOwnRead) {
    using Operations::noteUnreadDevice;
    using Operations::replaceUnreadDevice;
    using Operations::unreadLineKey;
    using Request = std::optional<Common::FailedRequest>;
    const Common::FailedRequest identify = bmicRequest(0x11, 0);
    const Common::FailedRequest list = bmicRequest(0xC3);
    const Common::FailedRequest other = bmicRequest(0x12);
    const std::string listLine = Operations::kUnreadDeviceListLine;
    const std::string identityKey = "Controller: its identity could not be read";
    const std::string identityLine = identityKey + ": IDENTIFY CONTROLLER failed";
    EXPECT_EQ(unreadLineKey(listLine), listLine);
    EXPECT_EQ(unreadLineKey(identityLine), identityKey);
    EXPECT_EQ(unreadLineKey("Drive number 3: IDENTIFY PHYSICAL DRIVE failed: BUSY"), "Drive number 3");
    struct Case {
        const char* name;
        Request listRequest;
        Request identityRequest;
        Request own;  // the first own line's that kept one
    } cases[] = {
        {"both reads failed with a request", list, identify, list},
        {"the list's read kept none", std::nullopt, identify, identify},
        {"the identity's read kept none", list, std::nullopt, list},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Schema::ModRoot holder;
        noteUnreadDevice(holder, listLine, c.listRequest);
        replaceUnreadDevice(holder, identityKey, identityLine, c.identityRequest);
        EXPECT_EQ(holder.unreadRequest(unreadLineKey(listLine)), c.listRequest);
        EXPECT_EQ(holder.unreadRequest(identityKey), c.identityRequest);
        EXPECT_EQ(Operations::ownUnreadRequest(holder), c.own);
        // The identity read again, and failing again: the list's line keeps
        // its request.
        replaceUnreadDevice(holder, identityKey, identityLine, other);
        EXPECT_EQ(holder.unreadRequest(unreadLineKey(listLine)), c.listRequest);
        EXPECT_EQ(holder.unreadRequest(identityKey), Request(other));
        // Read whole: its line and its request go, the list's stay.
        replaceUnreadDevice(holder, identityKey, "", std::nullopt);
        EXPECT_EQ(holder.unreadRequest(identityKey), std::nullopt);
        EXPECT_EQ(holder.unreadRequest(unreadLineKey(listLine)), c.listRequest);
        EXPECT_EQ(holder.getAttributeString(Operations::kUnreadEndDevicesAttribute), listLine);
        // The same line noted again changes nothing.
        noteUnreadDevice(holder, listLine, other);
        EXPECT_EQ(holder.unreadRequest(unreadLineKey(listLine)), c.listRequest);
    }
    Schema::ModRoot holder;
    const std::string drive = Operations::unreadDriveKey(5);
    noteUnreadDevice(holder, drive + ": IDENTIFY PHYSICAL DRIVE failed", identify);
    noteUnreadDevice(holder, drive + ": INQUIRY failed", list);
    EXPECT_EQ(holder.unreadRequest(drive), Request(identify));
    replaceUnreadDevice(holder, drive, drive + ": IDENTIFY PHYSICAL DRIVE came back cut short", list);
    EXPECT_EQ(holder.unreadRequest(drive), Request(list));
    replaceUnreadDevice(holder, drive, drive + ": read again", std::nullopt);
    EXPECT_EQ(holder.unreadRequest(drive), std::nullopt);
    EXPECT_EQ(holder.getAttributeString(Operations::kUnreadEndDevicesAttribute), drive + ": read again");
}

}  // namespace
