// The controller's sensors (78h), the mirror pairs of its logical drives
// (5Dh, answered through the identify area, which sizes the reply) and the
// identity of the external array controllers it reaches (15h).
#include "sim/storage/bmic_monitoring.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

#include "sim/scenario_reader.h"
#include "sim/storage/bytes.h"
#include "sim/storage/ciss_lun_reports.h"
#include "sim/storage/raid_configuration.h"
#include "sim/storage/raid_controller_model.h"
#include "sim/storage/scenario_bytes.h"
#include "sim/storage/scsi_sense.h"

namespace sim::storage {
namespace {

// Sensors and external array controllers are read from the scenario, checked against the sizes of
// the replies, and encoded when the host asks. Sensors have a command of their own, while external
// controllers are answered by a 15h handler placed in front of the one already in the table. That
// earlier handler must be registered first, or other identify requests are refused. The mirror
// pair encoder works on a logical drive's configuration instead of scenario sensors.
constexpr std::size_t kSensorInfoLength = 1516;
constexpr std::size_t kSensorRecords = 12;
constexpr std::size_t kSensorRecordLength = 47;
// 12 + 32 * 47 = 1516, so 32 records fill the reply exactly.
constexpr std::size_t kMaxSensors = 32;
constexpr std::uint8_t kSensorSelector = 1;

// Room for 768 two-byte entries, indexed by drive number.
constexpr std::size_t kMirrorPairsLength = 1536;

constexpr std::size_t kIdentifyLength = 3072;
// One bit per port in the mask byte at 1736 sets this limit.
constexpr std::size_t kMaxPorts = 8;

// Fault tolerance codes of the logical-drive configuration (byte 12).
constexpr std::uint8_t kMirrored = 2;      // RAID 1, 10
constexpr std::uint8_t kTripleMirror = 6;  // RAID 1ADM, 10ADM
// Compared with the drive's groupMapping, unlike the two codes above, which are compared with
// faultTolerance.
constexpr std::uint8_t kParityGroups = 7;  // group mapping of RAID 50, 60

// The position in this list is the value reported to the host ("asic" is 1), so the order must not
// change.
constexpr const char* kLocations[] = {"inletAmbient", "asic", "top",   "bottom",
                                      "front",        "back", "cache", "capacitor"};

// Longer text is cut at the width, and shorter text leaves the rest of the field as it was, which
// is zero in the replies built here.
void putText(std::vector<std::uint8_t>& reply, std::size_t at, std::size_t width, const std::string& text) {
    std::memcpy(&reply[at], text.data(), std::min(width, text.size()));
}

// A location may be a name or a plain number; numbers up to 255 allow values that have no name in
// the list.
std::uint8_t readLocation(ScenarioObject& s) {
    const nlohmann::json* location = s.raw("location");
    if (location == nullptr) s.fail("location", "is required");
    if (location->is_string()) {
        const std::string text = location->get<std::string>();
        for (std::size_t i = 0; i < std::size(kLocations); ++i)
            if (text == kLocations[i]) return static_cast<std::uint8_t>(i);
        s.fail("location", "is \"" + text +
                               "\", not one of inletAmbient, asic, top, bottom, front, back, cache, capacitor or a "
                               "number");
    }
    return static_cast<std::uint8_t>(ScenarioObject::wholeNumber(*location, s.memberPath("location"), 0, 255));
}

std::string fixedText(ScenarioObject& e, std::string_view name, const std::string& fallback, std::size_t width) {
    std::string text = e.text(name, fallback);
    if (text.size() > width) e.fail(name, "has more than " + std::to_string(width) + " characters");
    return text;
}

ExternalArrayController readExternalController(ScenarioObject& e) {
    ExternalArrayController c;
    c.number = e.requiredNumber<std::uint8_t>("number");
    // The address derived from the number is only a default. One given in the scenario replaces it
    // but must begin with the same number, so that the address and the 15h number lead to the same
    // controller.
    c.lun = cissExternalControllerLun(c.number);
    if (auto lun = readEightBytes(e, "lunAddress")) {
        if ((*lun)[0] != c.number) e.fail("lunAddress", "must carry the number in its first byte");
        c.lun = *lun;
    }
    c.vendorId = fixedText(e, "vendorId", "KAVEL", 8);
    c.productId = fixedText(e, "productId", "EXT ARRAY", 16);
    c.firmwareVersion = fixedText(e, "firmwareVersion", "1.00", 8);
    c.port = fixedText(e, "port", "1E", 2);
    // The default identifier ends in the controller's number, which keeps the defaults of
    // different controllers distinct.
    auto wwid = readEightBytes(e, "wwid");
    c.wwid = wwid ? std::vector<std::uint8_t>(wwid->begin(), wwid->end())
                  : std::vector<std::uint8_t>{0x50, 0x00, 0xB5, 0xA0, 0x00, 0x00, 0xEA, c.number};
    c.ports = e.texts("ports");
    if (c.ports.size() > kMaxPorts) e.fail("ports", "lists more than 8 ports");
    for (const std::string& p : c.ports)
        if (p.size() > 2) e.fail("ports", "holds a name of more than 2 characters");
    c.activePort = e.number<std::uint8_t>("activePort", 0);
    e.finish();
    return c;
}

}  // namespace

ControllerMonitoring readControllerMonitoring(ScenarioObject& entry) {
    ControllerMonitoring monitoring;
    for (ScenarioObject& s : entry.objects("sensors")) {
        ControllerSensor sensor;
        sensor.location = readLocation(s);
        sensor.current = s.requiredNumber<std::uint32_t>("current");
        // Without a recorded peak, the current reading is also the highest.
        sensor.highest = s.number<std::uint32_t>("highest", sensor.current);
        sensor.controllerReading = s.flag("controllerReading", true);
        s.finish();
        monitoring.sensors.push_back(sensor);
    }
    if (monitoring.sensors.size() > kMaxSensors) entry.fail("sensors", "lists more than 32 sensors");
    for (ScenarioObject& e : entry.objects("externalControllers")) {
        ExternalArrayController c = readExternalController(e);
        // Numbers must be unique because the 15h handler answers with the first match, and a
        // second controller of that number could not be reached.
        for (const auto& other : monitoring.externalControllers)
            if (other.number == c.number) e.fail("number", "names an external controller listed before");
        monitoring.externalControllers.push_back(std::move(c));
    }
    return monitoring;
}

// When the caller says the physical list was given, it is left alone; otherwise the external
// controllers are appended in scenario order.
void addExternalControllerLuns(const ControllerMonitoring& monitoring, bool physicalGiven, CissLunLists& luns) {
    if (physicalGiven) return;
    for (const auto& c : monitoring.externalControllers) {
        CissPhysicalLun lun;
        lun.lun = c.lun;
        lun.deviceType = kCissExternalController;
        luns.physical.push_back(lun);
    }
}

std::vector<std::uint8_t> encodeSensorInfo(const std::vector<ControllerSensor>& sensors) {
    std::vector<std::uint8_t> reply(kSensorInfoLength, 0);
    putLe32(&reply[0], static_cast<std::uint32_t>(sensors.size()));
    // The count above is the list's size, while the loop also stops at 32 so that no record is
    // written past the reply.
    for (std::size_t i = 0; i < sensors.size() && i < kMaxSensors; ++i) {
        std::uint8_t* record = &reply[kSensorRecords + kSensorRecordLength * i];
        putLe32(record + 4, sensors[i].current);
        record[10] = sensors[i].location;
        // This field is a flag: 1 for a reading by the controller, 0 otherwise.
        putLe16(record + 13, sensors[i].controllerReading ? 1 : 0);
        putLe32(record + 15, sensors[i].highest);
    }
    return reply;
}

// The entry at twice a drive's number holds its partner, its mirror set or its parity group,
// depending on the fault tolerance. A null drive, or one of another kind, gives all zeros.
std::vector<std::uint8_t> encodeMirrorPairs(const RaidLogicalDrive* drive) {
    std::vector<std::uint8_t> reply(kMirrorPairsLength, 0);
    if (drive == nullptr) return reply;
    const std::vector<std::uint16_t>& d = drive->dataDrives;
    const std::size_t n = d.size();
    auto put = [&](std::uint16_t number, std::uint16_t value) {
        // Drive 767 takes the last two bytes; higher numbers have no entry and are dropped.
        if (2u * number + 2 <= reply.size()) putLe16(&reply[2u * number], value);
    };
    if (drive->faultTolerance == kMirrored) {
        // The first half mirrored by the second, drive by drive.
        const std::size_t half = n / 2;
        // Each pair is written in both directions. For drives 4, 5, 6, 7 the half is 2, so 4 and 6
        // name each other, as do 5 and 7.
        for (std::size_t k = 0; k < half; ++k) {
            put(d[k], d[k + half]);
            put(d[k + half], d[k]);
        }
    } else if (drive->faultTolerance == kTripleMirror) {
        // Each third of the drives is one side; drive k belongs to set k mod (n / 3).
        const std::size_t sets = std::max<std::size_t>(n / 3, 1);
        // Six drives make two sets, so they get 0, 1, 0, 1, 0, 1 in list order. The minimum of one
        // set avoids a remainder by zero with fewer than three drives.
        for (std::size_t k = 0; k < n; ++k) put(d[k], static_cast<std::uint16_t>(k % sets));
    } else if (drive->groupMapping == kParityGroups) {
        // Consecutive runs of drives form the parity groups.
        const std::size_t groups = std::max<std::size_t>(drive->parityGroups, 1);
        // Eight drives in two groups give runs of four: the first four get 0, the rest 1. The
        // minimum of 1 keeps the divisor below from being zero when there are fewer drives than
        // groups.
        const std::size_t perGroup = std::max<std::size_t>(n / groups, 1);
        for (std::size_t k = 0; k < n; ++k) put(d[k], static_cast<std::uint16_t>(k / perGroup));
    }
    return reply;
}

// The field widths match the limits readExternalController sets, so no text is cut on the way.
std::vector<std::uint8_t> encodeExternalControllerIdentity(const ExternalArrayController& c) {
    std::vector<std::uint8_t> reply(kIdentifyLength, 0);
    putText(reply, 12, 8, c.vendorId);
    putText(reply, 20, 16, c.productId);
    putText(reply, 92, 8, c.firmwareVersion);
    putText(reply, 112, 2, c.port);
    std::copy(c.wwid.begin(), c.wwid.end(), reply.begin() + 142);
    std::uint8_t mask = 0;
    for (std::size_t p = 0; p < c.ports.size(); ++p) {
        // Bit p stands for the port at position p of the list, and its two-character name goes to
        // 1739 + 2 * p; three ports give a mask of 07h.
        mask = static_cast<std::uint8_t>(mask | 1u << p);
        putText(reply, 1739 + 2 * p, 2, c.ports[p]);
    }
    reply[1736] = mask;
    reply[1738] = c.activePort;
    return reply;
}

void addBmicMonitoringHandlers(BmicHandlerTable& table) {
    table.add(0x78, [](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        if (!cdb.read) return invalidFieldInCdb(exchange, 0);
        // The selector is CDB byte 9, so a different value is refused with that byte as the faulty
        // field.
        if (cdb.driveByte != kSensorSelector) return invalidFieldInCdb(exchange, 9);
        exchange.dataIn = encodeSensorInfo(c.state().monitoring.sensors);
    });
    // The handler present now is copied into the lambda, which falls back on it for numbers that
    // are not external controllers.
    const BmicHandler* existing = table.find(0x15);
    BmicHandler identify = existing != nullptr ? *existing : BmicHandler();
    table.add(0x15, [identify](RaidControllerModel& c, const BmicCdb& cdb, ScsiExchange& exchange) {
        const auto number = static_cast<std::uint16_t>((cdb.block >> 24) | cdb.driveByte << 8);
        // An external controller takes precedence over a drive of the same number, and the earlier
        // handler is not called for it. Writes skip this search and go straight to that handler.
        if (cdb.read)
            for (const auto& external : c.state().monitoring.externalControllers)
                if (external.number == number) {
                    exchange.dataIn = encodeExternalControllerIdentity(external);
                    return;
                }
        if (identify)
            identify(c, cdb, exchange);
        else
            invalidFieldInCdb(exchange, 6);
    });
}

}  // namespace sim::storage
