/*
 * Turns a drive's sanitize abilities, erase progress and temperature bytes into attributes on the
 * visited drive. publishSanitizeCapabilities has to run before publishSanitizeInProgress, because
 * it stores in the visit the Sanitize object that the latter asks, and without which it answers
 * false. publishEraseProgress builds its own Sanitize object and so does not depend on that order.
 * publishTemperatures needs only the identify reply and, when there is a controller, its vendor
 * attribute.
 */
#include "varn/operations/readers/drive_erase_and_temperatures.h"

#include <cstdint>
#include <string>

#include "varn/operations/readers/sanitize.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

constexpr std::size_t kModel = 12;
constexpr std::size_t kCurrentTemperature = 1792;
constexpr std::size_t kTemperatureThreshold = 1793;
constexpr std::size_t kMaximumTemperature = 1794;

void publishOn(Core::Device& drive, const char* name, const Core::AttributeValue& value) {
    publishAttribute(&drive, Core::Attribute(name, value), false);
}

// "<value>_TRUE" or "<value>_FALSE" of an attribute whose values follow its
// name.
void publishFlag(Core::Device& drive, const std::string& name, bool value) {
    // The name must begin with ATTR_NAME_: its first ten characters are cut off unchecked, and
    // substr throws on a shorter name.
    const std::string suffix = name.substr(std::string("ATTR_NAME_").size());
    publishOn(drive, name.c_str(), "ATTR_VALUE_" + suffix + (value ? "_TRUE" : "_FALSE"));
}

void publishEraseOutputs(Core::Device& drive, const std::string& status, const std::string& eraseStatus,
                         const std::string& pattern, std::uint16_t percent) {
    publishOn(drive, "ATTR_NAME_STATUS", status);
    publishOn(drive, "ATTR_NAME_ERASE_STATUS", eraseStatus);
    publishOn(drive, "ATTR_NAME_ERASE_PATTERN", pattern);
    publishOn(drive, "ATTR_NAME_ERASE_PERCENT_COMPLETE", std::to_string(percent));
}

}  // namespace

void publishSanitizeCapabilities(PhysicalDriveVisit& visit) {
    // Stored in the visit ahead of the returns below, so publishSanitizeInProgress can still ask
    // the drive when no capability was published.
    visit.sanitize = std::make_shared<Sanitize>(visit.drive);
    const Sanitize& s = *visit.sanitize;
    const auto& controller = visit.arrayController;
    Core::Device& drive = visit.drive;
    if (controller) {
        const std::string driver = controller->getAttributeString("ATTR_NAME_DRIVER_NAME");
        if (driver == "archba.sys" || driver == "aacraid") return;
    }
    // Without erase support a single FALSE is published; the method, lock and time attributes are
    // not touched.
    if (!s.eraseSupported) {
        publishFlag(drive, "ATTR_NAME_SANITIZE_ERASE_SUPPORTED", false);
        return;
    }
    std::string model;
    // The model keeps its full 40 bytes, padding included, and stays empty when the reply does not
    // hold the whole field.
    if (Schema::replyHolds(visit.identify, kModel, 40))
        model.assign(reinterpret_cast<const char*>(visit.identify.data() + kModel), 40);
    publishFlag(drive, "ATTR_NAME_SANITIZE_WHITELISTED_DRIVE", s.isWhitelistedDrive(model));
    publishFlag(drive, "ATTR_NAME_SANITIZE_ERASE_SUPPORTED", true);
    publishFlag(drive, "ATTR_NAME_SANITIZE_METHOD_CRYPTO_SCRAMBLE_SUPPORTED", s.cryptoScrambleSupported);
    publishFlag(drive, "ATTR_NAME_SANITIZE_METHOD_BLOCK_ERASE_SUPPORTED", s.blockEraseSupported);
    publishFlag(drive, "ATTR_NAME_SANITIZE_METHOD_OVERWRITE_SUPPORTED", s.overwriteSupported);
    publishFlag(drive, "ATTR_NAME_SANITIZE_UNRESTRICTED_SUPPORTED", s.unrestrictedSupported);
    // Lock attributes need a SATA drive and a controller that has at least one lock mode.
    // publishDriveEraseSupport sets those controller attributes, so it has to come first.
    if (drive.getAttributeString("ATTR_NAME_PROTOCOL") == "ATTR_VALUE_PROTOCOL_SATA" && controller &&
        (controller->isTrue("ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED") ||
         controller->isTrue("ATTR_NAME_SANITIZE_LOCK_ANTIFREEZE_SUPPORTED"))) {
        publishFlag(drive, "ATTR_NAME_SANITIZE_LOCK_FREEZE_SUPPORTED", s.lockFreezeSupported);
        publishFlag(drive, "ATTR_NAME_SANITIZE_LOCK_ANTIFREEZE_SUPPORTED", s.lockAntifreezeSupported);
        publishFlag(drive, "ATTR_NAME_SANITIZE_LOCK_FREEZE_ERROR", s.lockFreezeError);
        publishFlag(drive, "ATTR_NAME_SANITIZE_LOCK_ANTIFREEZE_ERROR", s.lockAntifreezeError);
        static constexpr const char* kLocks[] = {"ATTR_VALUE_SANITIZE_LOCK_NONE", "ATTR_VALUE_SANITIZE_LOCK_FREEZE",
                                                 "ATTR_VALUE_SANITIZE_LOCK_ANTIFREEZE"};
        // The range test keeps the index inside the three-entry table: 1 gives FREEZE, while -1 or
        // 3 gives UNKNOWN.
        publishOn(drive, "ATTR_NAME_SANITIZE_LOCK",
                  s.lockState >= 0 && s.lockState <= 2 ? kLocks[s.lockState] : "ATTR_VALUE_SANITIZE_LOCK_UNKNOWN");
    }
    if (s.estimatedTime != 0) publishOn(drive, "ATTR_NAME_SANITIZE_ESTIMATED_TIME", std::to_string(s.estimatedTime));
    // Both 0 and 0xFFFF suppress this time, whereas the general estimate above is suppressed by 0
    // alone.
    if (s.cryptoScrambleEstimatedTime != 0 && s.cryptoScrambleEstimatedTime != 0xFFFF)
        publishOn(drive, "ATTR_NAME_SANITIZE_CRYPTO_SCRAMBLE_ESTIMATED_TIME",
                  std::to_string(s.cryptoScrambleEstimatedTime));
}

bool publishSanitizeInProgress(PhysicalDriveVisit& visit) {
    Core::Device& drive = visit.drive;
    if (!visit.sanitize) return false;
    if (visit.arrayController &&
        visit.arrayController->hasAttributeValue("ATTR_NAME_CONTROLLER_SANITIZE_SUPPORTED",
                                                 "ATTR_VALUE_CONTROLLER_SANITIZE_SUPPORTED_TRUE"))
        return false;
    // Only these four SAS and SATA values go on to the status query; an NVMe drive or one with no
    // interface attribute ends here.
    const std::string interface = drive.getAttributeString("ATTR_NAME_INTERFACE");
    if (interface != "ATTR_VALUE_INTERFACE_SAS_SSD" && interface != "ATTR_VALUE_INTERFACE_SATA_SSD" &&
        interface != "ATTR_VALUE_INTERFACE_SAS" && interface != "ATTR_VALUE_INTERFACE_SATA")
        return false;
    if (!visit.sanitize->directAccessSupported) return false;
    std::string status, eraseStatus, pattern;
    std::uint16_t percent = 0;
    visit.sanitize->getEraseStatus(status, eraseStatus, pattern, percent);
    // Any other status returns before the first publish, so the drive's earlier erase attributes
    // stay as they were.
    if (status != "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS") return false;
    publishOn(drive, "ATTR_NAME_SANITIZE_ERASE_RUNNING", "ATTR_VALUE_SANITIZE_ERASE_RUNNING_TRUE");
    publishEraseOutputs(drive, status, eraseStatus, pattern, percent);
    return true;
}

void publishEraseProgress(PhysicalDriveVisit& visit) {
    Sanitize progress(visit.drive);
    std::string status, eraseStatus, pattern;
    // An output that the status call leaves alone is published as it starts here: an empty text,
    // or 0 percent.
    std::uint16_t percent = 0;
    progress.getControllerEraseStatus(status, eraseStatus, pattern, percent);
    publishEraseOutputs(visit.drive, status, eraseStatus, pattern, percent);
}

void publishTemperatures(PhysicalDriveVisit& visit) {
    Core::Device& drive = visit.drive;
    Schema::ReplyBytes reply = visit.identify;
    const auto set = [&drive](const char* name, std::uint8_t value) {
        drive.setAttribute(Core::Attribute(name, Core::AttributeValue(std::to_string(value))));
    };
    // Needs a reply of at least 1793 bytes. A reading of 0 or 0xFF is not published, and a
    // temperature set earlier then stays on the drive.
    if (reply.size() > kCurrentTemperature) {
        const std::uint8_t t = reply[kCurrentTemperature];
        if (t != 0 && t != 0xFF) set("ATTR_NAME_CURRENT_TEMPERATURE", t);
    }
    if (reply.size() > kTemperatureThreshold && reply[kTemperatureThreshold] != 0)
        set("ATTR_NAME_TEMPERATURE_THRESHOLD", reply[kTemperatureThreshold]);
    // For this one vendor the maximum is withheld. Without a controller the test is false, so a
    // non-zero maximum is published.
    const bool cisco = visit.arrayController &&
                       visit.arrayController->getAttributeString("ATTR_NAME_CONTROLLER_VENDOR_ID") == "Cisco";
    if (reply.size() > kMaximumTemperature && !cisco && reply[kMaximumTemperature] != 0)
        set("ATTR_NAME_MAXIMUM_TEMPERATURE", reply[kMaximumTemperature]);
}

}  // namespace Operations
