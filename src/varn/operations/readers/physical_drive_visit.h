#pragma once
// What one visit of the physical-drive information operation
// (read_physical_drive_info.h) hands its steps: the drive, the three
// controllers above it, and the identify-physical-drive reply (3072 bytes,
// all zero when nothing arrived).
#include <memory>

#include "varn/common/shared_ptr.h"
#include "varn/core/device.h"
#include "varn/schema/physical_drive.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

class Sanitize;

struct PhysicalDriveVisit {
    Schema::PhysicalDrive& drive;
    // The nearest array controller, host bus adapter or failed controller.
    Common::shared_ptr<Core::Device> controller;
    // The nearest array controller or failed controller.
    Common::shared_ptr<Core::Device> arrayController;
    // The first array controller at or below the owning controller.
    Common::shared_ptr<Core::Device> pathController;
    Schema::ReplyBytes identify;
    bool identifySucceeded = false;
    // The controller reports drives over 2 TiB (FFFFFFFFh at 4 means: take 122).
    bool bigDrives = false;
    // What the drive and its controller can do to sanitize it, built by the
    // sanitize-capabilities step and kept to the end of the visit.
    std::shared_ptr<Sanitize> sanitize;

    // Whether an attribute of the owning array controller reads true (false
    // without a controller).
    bool arrayControllerIsTrue(const char* name) const {
        return arrayController && arrayController->isTrue(name);
    }
};

}  // namespace Operations
