#pragma once
// How a RAID controller takes new firmware (sim/README.md, "Controller
// firmware"): background activity paused (98h) and resumed (99h), the image
// collected segment by segment into the collect buffer (D3h empties it, D2h
// adds one numbered segment), the hardware security update's answer (E3h),
// the flash (F7h) that verifies the collected image and makes its revision
// the pending one, and the soft reset (40h) that makes the pending revision
// the running one. The online firmware activation status (D4h sub-code 3)
// reports the scenario's activation state; while an activation runs the
// controller takes no segment and no flash.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/scenario_reader.h"

namespace sim {
class StateStore;
}

namespace sim::storage {

struct ControllerIdentity;

struct ControllerFirmware {
    // Background activity (98h pauses, 99h resumes); the block field of
    // either tells whether hot-plug event reporting is off (1) or on (0).
    bool backgroundPaused = false;
    bool hotPlugEventsOff = false;

    // The collect buffer: the segments received so far of an image of
    // collectCount segments (0: no collection in progress).
    std::vector<std::uint8_t> collected;
    std::uint16_t collectCount = 0;
    std::uint16_t collectedSegments = 0;

    // Bytes 0 and 1 of the hardware security update reply; unset, the
    // controller answers from the collected image (02h: not a valid image).
    bool securityReplyGiven = false;
    std::uint8_t securityReply[2] = {0, 0};

    // The flash mode of the last flash command (0, or 2: trust on first use).
    std::uint32_t lastFlashMode = 0;

    // The activation status code the D4h status reply reports (255: not
    // running, 251 delaying, 252 last attempt aborted, 253 pending).
    std::uint8_t ofaStatus = 255;
    // The delay of the accepted initiation (seconds).
    std::uint16_t ofaDelay = 0;
    // The activation's percent complete and the delay still to run that the
    // status reply reports (bytes 1 and 4-5).
    std::uint8_t ofaPercent = 0;
    std::uint16_t ofaDelayRemaining = 0;
    // Bytes 0 to 2 of the block the controller returns to a validation, an
    // initiation and an activation's soft reset: 0 accepts; otherwise byte 0
    // is not 0 and bytes 1 and 2 carry the refusal reasons.
    std::uint8_t ofaRefusal[3] = {0, 0, 0};

    // The scenario's "activationFails": an activation (soft reset, online
    // activation, the power cycle of a new run) drops the pending revision
    // and the controller comes back running the one it ran before.
    bool activationFails = false;
    // The scenario's "takesRevision": the revision (its first four
    // characters) every image the controller flashes brings, whatever the
    // image's header names. Empty: the header's.
    std::string takesRevision;

    // The ROM image that runs (0 or 1; FCh switches it).
    std::uint8_t activeRomImage = 0;

    // Where the flashed revisions last (null: nowhere) and under which key.
    StateStore* store = nullptr;
    std::string storeKey;

    // The collection holds every segment of its image.
    bool collectionComplete() const { return collectCount != 0 && collectedSegments == collectCount; }
    // An activation is under way: a phase (1 to 6) or an initiation pending.
    bool activationRunning() const { return (ofaStatus >= 1 && ofaStatus <= 6) || ofaStatus == 253; }
};

// The scenario members of a "raidController" device about its firmware
// ("securityUpdateReply", "ofaStatus", "ofaPercent", "ofaDelay",
// "ofaDelayRemaining", "ofaRefusal", "activationFails", "takesRevision"),
// and the revisions the state store holds for it: a revision flashed in an
// earlier run is running now (a new run of the machine is a power cycle).
void readControllerFirmware(ScenarioObject& entry, const std::string& name, ControllerIdentity& identity,
                            ControllerFirmware& firmware, StateStore* store);

// Saves the running and pending revisions to the state store.
void saveControllerFirmware(const ControllerIdentity& identity, const ControllerFirmware& firmware);

}  // namespace sim::storage
