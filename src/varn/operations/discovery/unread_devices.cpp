#include "varn/operations/discovery/unread_devices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "varn/commands/bmic_traits.h"
#include "varn/commands/identify_physical_drive.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/schema/publishing_and_tree_search.h"
#include "varn/sysmod/devices_behind_controllers.h"
#include "varn/transport/physical_device_map.h"

namespace Operations {

namespace {

// Keeps failed beside line, whose holder's other lines are others: a line
// that shares its key with one of them (another reason for the same device)
// leaves the request kept for the first of them; else the line's own
// failure is kept, or none.
void keepFailedRequest(Core::Device& holder, const std::string& others, const std::string& line,
                       const std::optional<Common::FailedRequest>& failed) {
    const std::string key = unreadLineKey(line);
    const bool shared = ("\n" + others).find("\n" + key + ":") != std::string::npos;
    if (shared && holder.unreadRequest(key)) return;
    if (failed)
        holder.keepUnreadRequest(key, *failed);
    else
        holder.dropUnreadRequest(key);
}

// The start of a controller's or adapter's own lines: each keeps a request
// of its own, by the words before its second colon.
constexpr const char kOwnLine[] = "Controller: ";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string unreadLineKey(const std::string& line) {
    const std::size_t own = sizeof kOwnLine - 1;
    if (line.compare(0, own, kOwnLine) == 0) return line.substr(0, line.find(':', own));
    return line.substr(0, line.find(':'));
}

std::optional<Common::FailedRequest> ownUnreadRequest(Core::Device& holder) {
    const std::string lines = holder.getAttributeString(kUnreadEndDevicesAttribute);
    for (const std::string& line : linesOf(lines))
        if (line.compare(0, sizeof kOwnLine - 1, kOwnLine) == 0)
            if (auto kept = holder.unreadRequest(unreadLineKey(line))) return kept;
    return std::nullopt;
}

void noteUnreadDevice(Core::Device& holder, const std::string& line) {
    noteUnreadDevice(holder, line, Common::lastFailedRequest());
}

void noteUnreadDevice(Core::Device& holder, const std::string& line,
                      const std::optional<Common::FailedRequest>& failed) {
    std::string lines = holder.getAttributeString(kUnreadEndDevicesAttribute);
    if (("\n" + lines + "\n").find("\n" + line + "\n") != std::string::npos) return;
    keepFailedRequest(holder, lines, line, failed);
    lines += (lines.empty() ? "" : "\n") + line;
    publishAttribute(&holder, Core::Attribute(kUnreadEndDevicesAttribute, lines), false);
}

void dropUnreadDevices(Core::Device& holder) {
    holder.removeAttribute(kUnreadEndDevicesAttribute);
    holder.dropUnreadRequests();
}

void replaceUnreadDevice(Core::Device& holder, const std::string& key, const std::string& line) {
    replaceUnreadDevice(holder, key, line, Common::lastFailedRequest());
}

void replaceUnreadDevice(Core::Device& holder, const std::string& key, const std::string& line,
                         const std::optional<Common::FailedRequest>& failed) {
    const std::string before = holder.getAttributeString(kUnreadEndDevicesAttribute);
    std::string lines;
    std::vector<std::string> gone;  // the keys of the lines taken away
    for (const std::string& kept : linesOf(before)) {
        if (kept.empty()) continue;
        if (kept.compare(0, key.size() + 1, key + ":") == 0)
            gone.push_back(unreadLineKey(kept));
        else
            lines += (lines.empty() ? "" : "\n") + kept;
    }
    gone.push_back(key);
    for (const std::string& taken : gone)
        if (("\n" + lines).find("\n" + taken + ":") == std::string::npos) holder.dropUnreadRequest(taken);
    if (!line.empty()) {
        keepFailedRequest(holder, lines, line, failed);
        lines += (lines.empty() ? "" : "\n") + line;
    }
    if (lines == before) return;
    if (lines.empty())
        holder.removeAttribute(kUnreadEndDevicesAttribute);
    else
        publishAttribute(&holder, Core::Attribute(kUnreadEndDevicesAttribute, lines), false);
}

void noteListedDevicesUnread(Core::Device& holder, const std::string& address, const std::string& why,
                             int onlyKind, bool keepNamed, const std::optional<Common::FailedRequest>* given) {
    const std::string named = "\n" + holder.getAttributeString(kUnreadEndDevicesAttribute);
    // The failure the caller gives up on, before the list's read sends
    // anything: for the devices of a controller named as unread itself, the
    // request its own line keeps (none when its driver's status decided).
    const bool namedItself = named.find(std::string("\n") + kOwnLine) != std::string::npos;
    const std::optional<Common::FailedRequest> failed = given != nullptr ? *given
                                                        : why == kUnreadForController && namedItself
                                                            ? ownUnreadRequest(holder)
                                                            : Common::lastFailedRequest();
    using namespace Interface::SysMod;
    // Without the list (read once more) no device behind the controller can
    // be named: the controller is named as not read, unless it is already.
    Core::SysMod::PhysicalDeviceMap devices(address);
    if (!devices.readAgainIfUnread()) {
        if (!namedItself)
            noteUnreadDevice(holder, kUnreadDeviceListLine, devices.listFailedRequest());
        return;
    }
    const std::pair<unsigned short, const char*> kinds[] = {
        {KeyPhysicalDrive, "Drive number "}, {KeyTapeDrive, "Tape drive number "}, {KeySep, "Enclosure processor, drive number "}};
    for (const auto& [key, label] : kinds) {
        if (devices.count(key) == 0 || (onlyKind != kEveryKind && key != onlyKind)) continue;
        for (auto device = devices.begin(key); device != devices.end(key); ++device) {
            DeviceAddressFields fields;
            SplitDeviceAddress(*device, fields);
            const std::string name = label + std::to_string(Common::toUInt16(fields[FieldDeviceNumber]));
            if (keepNamed && named.find("\n" + name + ":") != std::string::npos) continue;
            replaceUnreadDevice(holder, name, name + ": " + why, failed);
        }
    }
}

std::string unreadSepKey(std::uint16_t deviceNumber) {
    return "Enclosure processor, drive number " + std::to_string(deviceNumber);
}

std::string unreadDriveKey(std::uint16_t driveNumber, std::uint8_t lun) {
    std::string key = "Drive number " + std::to_string(driveNumber);
    if (lun != 0) key += ", LUN " + std::to_string(lun);
    return key;
}

std::string identifyControllerFailureText(bool answered) {
    return answered ? "IDENTIFY CONTROLLER came back cut short" : "IDENTIFY CONTROLLER failed";
}

std::optional<Common::FailedRequest> identifyControllerFailure(bool answered, std::uint32_t received) {
    if (!answered) return Common::lastFailedRequest();
    return Common::cutReply("bmic", 0x26, IdentifyControllerTrait::opcode, received);
}

std::string identifyFailureText(const Core::OperationReturn& identified) {
    if (identified.hasAttribute(kReplyCutShortAttribute))
        return "IDENTIFY PHYSICAL DRIVE came back cut short (" + identified.getAttributeString(kReplyCutShortAttribute) + " of " +
               std::to_string(IdentifyPhysicalDriveTrait::length) + " bytes)";
    std::string status = identified.getAttributeString("ATTR_NAME_STATUS");
    if (status == "ATTR_VALUE_STATUS_FAILURE" && !identified.hasAttribute("ATTR_NAME_LOW_LEVEL_STATUS") &&
        !identified.hasAttribute("ATTR_NAME_SCSI_STATUS"))
        return "IDENTIFY PHYSICAL DRIVE came back without its identity";
    // The generic failure names no answer: the answer that came is named.
    if (status == "ATTR_VALUE_STATUS_FAILURE") return "IDENTIFY PHYSICAL DRIVE failed: " + publishedAnswerText(identified, "command status 0");
    const std::string prefix = "ATTR_VALUE_STATUS_";
    if (status.compare(0, prefix.size(), prefix) == 0) status.erase(0, prefix.size());
    return "IDENTIFY PHYSICAL DRIVE failed with status " + status;
}

void noteCutBusParameters(bool good, std::uint32_t received) {
    if (good) Common::noteFailedRequest(Common::cutReply("bmic", 0x26, SenseBusParametersTrait::opcode, received));
}

}  // namespace Operations
