#pragma once
// The mappers of the logical-drive reader (read_logical_drive_info.h): each
// turns one controller reply about a logical drive into attributes of the
// drive (and, for a rebuild, of the physical drives being rebuilt). None
// changes the operation's result; a command a mapper sends itself that
// fails only skips what depended on it.
//
// Replies are outside input: every field, array entry and pointer is read
// only inside the bytes received (an entry beyond an array publishes
// nothing).
#include "varn/schema/logical_drive.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

// Configuration reply (50h).
void publishConfigurationAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes config);
void publishGeometryAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes config);
void publishCacheAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes config);
void publishStripeAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes config);
// Status reply (12h).
void publishStatusAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes status);
void publishSpareAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes status);
void publishManagedSEDAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes status);
// Surface status reply (70h).
void publishSurfaceAttributes(Schema::LogicalDrive& drive, Schema::ReplyBytes surface);

// The progress of an operation with left of total blocks still to do, in
// percent; nothing (an empty text) when total is 0.
std::string percentDone(std::uint64_t total, std::uint64_t left);
// The logical-drive name field (64 bytes) as its text: trailing zeros and
// non-printable bytes end it, inner ones become spaces.
std::string cleanLogicalDriveName(const std::uint8_t* field, std::size_t width);

}  // namespace Operations
