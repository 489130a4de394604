// The request block of the SIS pass-through against the SDK's
// SCSI_REQUEST_BLOCK. The SDK declares it in its kernel headers, beside the
// port configuration whose kernel types a user-mode program names here.
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
// These types must be declared before srb.h is included, or its port configuration would not
// compile.
typedef LARGE_INTEGER PHYSICAL_ADDRESS;
// Plain int is enough for these, because the tests compare the request block and not the port
// configuration that uses them.
typedef int INTERFACE_TYPE, KINTERRUPT_MODE, DMA_WIDTH, DMA_SPEED;
typedef CCHAR* PCCHAR;
#include <ddk/srb.h>

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/storage_records.h"

namespace {

// Compares position and size, so two neighbouring fields that were swapped or resized are reported
// by name; a difference in signedness alone is not seen. It expands to two statements, so it needs
// braces when used under an if or a loop.
#define EXPECT_SAME_FIELD(ours, theirs, ourField, theirField)                         \
    EXPECT_EQ(offsetof(ours, ourField), offsetof(theirs, theirField)) << #ourField; \
    EXPECT_EQ(sizeof(ours::ourField), sizeof(theirs::theirField)) << #ourField

TEST(StorageRecords, ScsiRequestBlock) {
    using Theirs = SCSI_REQUEST_BLOCK;
    using Ours = platform::ScsiRequestBlock;
    // The total size also covers what the field checks cannot: padding at the end or an additional
    // trailing member.
    EXPECT_EQ(sizeof(Ours), sizeof(Theirs));
    EXPECT_SAME_FIELD(Ours, Theirs, length, Length);
    EXPECT_SAME_FIELD(Ours, Theirs, function, Function);
    EXPECT_SAME_FIELD(Ours, Theirs, srbStatus, SrbStatus);
    EXPECT_SAME_FIELD(Ours, Theirs, scsiStatus, ScsiStatus);
    EXPECT_SAME_FIELD(Ours, Theirs, pathId, PathId);
    EXPECT_SAME_FIELD(Ours, Theirs, targetId, TargetId);
    EXPECT_SAME_FIELD(Ours, Theirs, lun, Lun);
    EXPECT_SAME_FIELD(Ours, Theirs, queueTag, QueueTag);
    EXPECT_SAME_FIELD(Ours, Theirs, queueAction, QueueAction);
    EXPECT_SAME_FIELD(Ours, Theirs, cdbLength, CdbLength);
    EXPECT_SAME_FIELD(Ours, Theirs, senseInfoBufferLength, SenseInfoBufferLength);
    EXPECT_SAME_FIELD(Ours, Theirs, srbFlags, SrbFlags);
    EXPECT_SAME_FIELD(Ours, Theirs, dataTransferLength, DataTransferLength);
    EXPECT_SAME_FIELD(Ours, Theirs, timeOutValue, TimeOutValue);
    EXPECT_SAME_FIELD(Ours, Theirs, dataBuffer, DataBuffer);
    EXPECT_SAME_FIELD(Ours, Theirs, senseInfoBuffer, SenseInfoBuffer);
    EXPECT_SAME_FIELD(Ours, Theirs, nextSrb, NextSrb);
    EXPECT_SAME_FIELD(Ours, Theirs, originalRequest, OriginalRequest);
    EXPECT_SAME_FIELD(Ours, Theirs, srbExtension, SrbExtension);
    EXPECT_SAME_FIELD(Ours, Theirs, internalStatus, InternalStatus);
    EXPECT_SAME_FIELD(Ours, Theirs, cdb, Cdb);
    // Behind the miniport header, on a multiple of four.
    EXPECT_EQ(offsetof(platform::SisPassThroughBuffer, srb), sizeof(SRB_IO_CONTROL));
}

TEST(StorageRecords, ScsiRequestBlockCodes) {
    EXPECT_EQ(platform::kSrbFunctionExecuteScsi, SRB_FUNCTION_EXECUTE_SCSI);
    EXPECT_EQ(platform::kSrbFunctionIoControl, SRB_FUNCTION_IO_CONTROL);
    // The SDK's flag macros are plain int constants, so the cast gives both sides of the
    // comparison the same unsigned type.
    EXPECT_EQ(platform::kSrbFlagsDisableAutosense, static_cast<std::uint32_t>(SRB_FLAGS_DISABLE_AUTOSENSE));
    EXPECT_EQ(platform::kSrbFlagsDataIn, static_cast<std::uint32_t>(SRB_FLAGS_DATA_IN));
    EXPECT_EQ(platform::kSrbFlagsDataOut, static_cast<std::uint32_t>(SRB_FLAGS_DATA_OUT));
    EXPECT_EQ(platform::kSrbStatusSuccess, SRB_STATUS_SUCCESS);
    EXPECT_EQ(platform::kSrbStatusError, SRB_STATUS_ERROR);
    EXPECT_EQ(platform::kSrbStatusSelectionTimeout, SRB_STATUS_SELECTION_TIMEOUT);
    EXPECT_EQ(platform::kSrbStatusCommandTimeout, SRB_STATUS_COMMAND_TIMEOUT);
    EXPECT_EQ(platform::kSrbStatusDataOverrun, SRB_STATUS_DATA_OVERRUN);
    EXPECT_EQ(platform::kSrbStatusAutosenseValid, SRB_STATUS_AUTOSENSE_VALID);
    // The SDK can set these two bits on top of a status code: 0x84 is the error status 0x04 with
    // the autosense bit 0x80. The mask has to drop both bits before a status is compared with a
    // plain code.
    EXPECT_EQ(platform::kSrbStatusMask & (SRB_STATUS_QUEUE_FROZEN | SRB_STATUS_AUTOSENSE_VALID), 0);
}

// The sense area must follow the SDK's structure directly, with no padding before or after its 32
// bytes. In a 64-bit build that structure takes 56 bytes, so the sense data starts at 56 and the
// whole is 88 bytes long.
TEST(StorageRecords, PassThroughWithItsSenseArea) {
    EXPECT_EQ(sizeof(platform::ScsiPassThroughDirectWithSense), sizeof(SCSI_PASS_THROUGH_DIRECT) + 32);
    EXPECT_EQ(offsetof(platform::ScsiPassThroughDirectWithSense, sense), sizeof(SCSI_PASS_THROUGH_DIRECT));
}

}  // namespace
