#pragma once
// The kind of an array and its letter label.
//
// The array type follows the first typed logical drive below the array
// (data, cache, split-mirror primary or backup); later logical drives can
// only move it to backup, orphaned backup or data. A split-mirror set
// stands while its first logical drive has a partner (the logical drive
// whose signature is this one's partner signature) whose array holds as
// many logical drives; a broken set turns into an orphaned backup or a data
// array, and its logical drives are retyped to match. A cache array keeps
// its type for good.
#include "varn/common/list.h"
#include "varn/common/shared_ptr.h"
#include "varn/core/device.h"
#include "varn/schema/array.h"

namespace Operations {

// Sets "ATTR_NAME_ARRAY_TYPE" (and retypes the logical drives of a broken
// split-mirror set).
void readArrayType(Schema::Array& array);
// Sets "ATTR_NAME_ARRAY_LABEL" from "ATTR_NAME_ARRAY_NUMBER": A for 0 ... Z,
// AA, AB ... (nothing without a number).
void readArrayLabel(Schema::Array& array);

// Every logical drive at or below the device, depth first.
Common::list<Common::shared_ptr<Core::Device>> findLogicalDrives(const Common::shared_ptr<Core::Device>& device);
// The split-mirror partner of a logical drive below its owning controller;
// empty when it has none (or lacks either signature).
Common::shared_ptr<Core::Device> findPartnerLogicalDrive(const Common::shared_ptr<Core::Device>& logicalDrive);

}  // namespace Operations
