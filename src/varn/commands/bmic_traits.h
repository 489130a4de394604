/*
 * Describes the controller commands at compile time, as types that hold constants and no state.
 * BmicTrait turns its template arguments into static members and checks the probe offset; each
 * command is an empty struct derived from it. Templates read the constants through the type,
 * traitInfo copies them into a plain record for run-time code, and requestDirection maps a trait's
 * direction to the one the request carries. AllBmicTraits holds the types in opcode order, with
 * their number asserted at the end. An opcode does not identify a trait, since several traits can
 * share one.
 */
#pragma once
// The controller (BMIC) commands of the library, one trait each: the opcode,
// which way the data goes, the length of the record the command reads or
// sends, for some replies the offset of the 32-bit field in which the
// controller reports the reply's full length, and the record's byte-order
// routine. The command templates (controller_command.h,
// logical_drive_command.h) build commands from them.
//
// Sub-codes and fixed block values are not part of a trait: the command
// classes write them into the request's block field.
#include <cstddef>
#include <cstdint>

#include "varn/commands/bmic_byte_order.h"
#include "varn/commands/data_direction.h"

// Which way a trait's record travels.
enum class TraitDirection : std::uint8_t {
    In,             // controller to host
    Out,            // host to controller
    // The trait alone does not settle the direction here: requestDirection answers DataIn, so a
    // command class that writes has to set its own.
    InOrOut,        // read by one command class, written by another
    // Kept apart from Out because the request's direction field differs, though the record still
    // goes from host to controller. commandKey tests only for DataIn, so a "both ways" request is
    // remembered under CDB 27h, as a plain send is.
    OutSentAsBoth,  // a record sent out, the request marked "both ways"
    // The traits with this direction still state a length of 512, so a length above 0 does not
    // prove that data moves; test the direction.
    None,           // no data; the 512-byte buffer is never sent
};

// When the first data-in command of an opcode on a controller asks for the
// reply's full length.
enum class ReplyProbe : std::uint8_t {
    None,
    Always,      // whenever no size is learnt yet
    // Below these limits the default length is used without asking. A BMICForwardDevice with no
    // parent reports 0 for both maxima and so stays below them.
    ManyDrives,  // only on controllers with more than 32 logical or 128 physical drives
};

// The last three arguments default to a reply or record with no byte-order list and no length
// field. Commands derive from this template instead of naming it by an alias, because two aliases
// with equal arguments would be one and the same type.
template <std::uint8_t Opcode, TraitDirection Direction, std::uint32_t Length,
          RecordOrder Record = RecordOrder::None, ReplyProbe Probe = ReplyProbe::None,
          std::uint32_t ProbeOffset = 0>
struct BmicTrait {
    // The four bytes of the length field must fit in a reply of the default length. For opcode 12h
    // that is 1020 + 4 = 1024, within 3584. A trait without a probe passes whatever its offset,
    // which then means nothing.
    static_assert(Probe == ReplyProbe::None || ProbeOffset + 4 <= Length,
                  "the length field lies inside the default reply");
    static constexpr std::uint8_t opcode = Opcode;
    static constexpr TraitDirection direction = Direction;
    // In bytes. For a reply with a probe this is the default length, and the controller may report
    // a longer one.
    static constexpr std::uint32_t length = Length;
    static constexpr RecordOrder record = Record;
    static constexpr ReplyProbe probe = Probe;
    static constexpr std::uint32_t probeOffset = ProbeOffset;
};

// A trait's properties as one record, for code that is not a template.
struct BmicTraitInfo {
    std::uint8_t opcode;
    TraitDirection direction;
    std::uint32_t length;
    RecordOrder record;
    ReplyProbe probe;
    std::uint32_t probeOffset;
};

template <class Trait>
constexpr BmicTraitInfo traitInfo() {
    // The values are matched to BmicTraitInfo by position. Length and probeOffset have the same
    // type, so exchanging those two members in the struct would still compile and give wrong
    // values; keep both orders alike.
    return {Trait::opcode, Trait::direction, Trait::length, Trait::record, Trait::probe, Trait::probeOffset};
}

// The request direction of the trait's own record.
constexpr DataDirection requestDirection(TraitDirection direction) {
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a direction is added. In and InOrOut leave the switch and share the final return.
    switch (direction) {
    case TraitDirection::Out: return DataOut;
    case TraitDirection::OutSentAsBoth: return DataBoth;
    case TraitDirection::None: return NoData;
    case TraitDirection::In:
    case TraitDirection::InOrOut: break;
    }
    return DataIn;
}

// clang-format off
struct IdentifyLogicalDriveTrait                        : BmicTrait<0x10, TraitDirection::In, 512, RecordOrder::IdentifyLogicalDrive> {};
// The probe reads bytes 196 to 199 of the reply, well inside the default 1024.
struct IdentifyControllerTrait                          : BmicTrait<0x11, TraitDirection::In, 1024, RecordOrder::IdentifyController, ReplyProbe::Always, 196> {};
struct SenseLogicalDriveStatusTrait                     : BmicTrait<0x12, TraitDirection::In, 3584, RecordOrder::LogicalDriveStatus, ReplyProbe::ManyDrives, 1020> {};
struct IdentifyPhysicalDriveTrait                       : BmicTrait<0x15, TraitDirection::In, 3072, RecordOrder::IdentifyPhysicalDrive> {};
// Shares its byte-order list with the replies of 17h and 59h. It has no probe, since a sent record
// brings no length back.
struct SetMaintenanceTrait                              : BmicTrait<0x16, TraitDirection::Out, 512, RecordOrder::MaintenanceOperation> {};
struct SenseMaintenanceTrait                            : BmicTrait<0x17, TraitDirection::In, 512, RecordOrder::MaintenanceOperation, ReplyProbe::Always, 268> {};
// The eight traits of opcode 1Eh have equal properties and differ only as types. Sent as data in,
// they also share one retry key, "BMIC 26/1E", so the retry rule cannot tell them apart by
// command.
struct SenseEncryptionLocalKEKCacheAttributesTrait      : BmicTrait<0x1E, TraitDirection::In, 512> {};
// The name says Set, yet the direction is In: the 512 bytes travel to the host.
struct SetEncryptionRecoveryParamsTrait                 : BmicTrait<0x1E, TraitDirection::In, 512> {};
struct SenseEncryptionBootPasswordStatusTrait           : BmicTrait<0x1E, TraitDirection::In, 512> {};
struct SenseEncryptionIKEKStatusTrait                   : BmicTrait<0x1E, TraitDirection::In, 512> {};
struct SenseEncryptionBootStatusTrait                   : BmicTrait<0x1E, TraitDirection::In, 512> {};
struct SenseEncryptionPasswordStatusTrait               : BmicTrait<0x1E, TraitDirection::In, 512> {};
struct SenseEncryptionKeyManagerStatusTrait             : BmicTrait<0x1E, TraitDirection::In, 512> {};
struct SenseEncryptionFeaturesAttributesTrait           : BmicTrait<0x1E, TraitDirection::In, 512> {};
// This 26h is the controller's opcode, not the CDB's operation code. As a read it goes in CDB 26h
// too, which makes its retry key "BMIC 26/26"; the 27h below gives "BMIC 26/27".
struct ReadDeferredUpdateTrait                          : BmicTrait<0x26, TraitDirection::In, 32768> {};
struct SenseDeferredUpdateStatusTrait                   : BmicTrait<0x27, TraitDirection::In, 156> {};
struct WriteDeferredUpdateTrait                         : BmicTrait<0x36, TraitDirection::Out, 204> {};
struct SetDeferredUpdateStatusTrait                     : BmicTrait<0x37, TraitDirection::Out, 4> {};
struct SoftResetControllerTrait                         : BmicTrait<0x40, TraitDirection::None, 512> {};
struct NVRAMPassThroughTrait                            : BmicTrait<0x46, TraitDirection::InOrOut, 256> {};
// 50h, 51h and 55h use one record layout and one byte-order list, so a change to that list affects
// both replies and the record that 51h sends.
struct SenseLogicalDriveConfigurationTrait              : BmicTrait<0x50, TraitDirection::In, 1024, RecordOrder::LogicalDriveConfig, ReplyProbe::ManyDrives, 256> {};
struct SetLogicalDriveConfigurationTrait                : BmicTrait<0x51, TraitDirection::Out, 1024, RecordOrder::LogicalDriveConfig> {};
struct SenseOriginalLogicalDriveConfigurationTrait      : BmicTrait<0x55, TraitDirection::In, 1024, RecordOrder::LogicalDriveConfig, ReplyProbe::ManyDrives, 256> {};
// Uses the same byte-order list as 17h, but its length field lies at offset 44 instead of 268; the
// record type does not determine the probe offset.
struct SenseExpansionAbilityTrait                       : BmicTrait<0x59, TraitDirection::In, 512, RecordOrder::MaintenanceOperation, ReplyProbe::Always, 44> {};
struct BackplaneInfoTrait                               : BmicTrait<0x5C, TraitDirection::In, 4096> {};
// Has a probe but no byte-order list, as do 66h and E5h. The record conversion therefore leaves
// the length field at 516 in controller order, and code that reads it must allow for that.
struct MirrorDrivePairInfoTrait                         : BmicTrait<0x5D, TraitDirection::In, 1536, RecordOrder::None, ReplyProbe::ManyDrives, 516> {};
struct SenseFeaturePagesTrait                           : BmicTrait<0x61, TraitDirection::In, 1024> {};
struct SenseControllerParametersTrait                   : BmicTrait<0x64, TraitDirection::In, 512, RecordOrder::ControllerParameters> {};
struct SenseBusParametersTrait                          : BmicTrait<0x65, TraitDirection::In, 1537, RecordOrder::SenseBusParameters, ReplyProbe::Always, 412> {};
struct SenseSubsystemInformationTrait                   : BmicTrait<0x66, TraitDirection::In, 2048, RecordOrder::None, ReplyProbe::Always, 704> {};
// The four traits of opcode 6Ch differ in length or in direction. The last two both state 512, but
// only the first of them sends it.
struct FlashDriveTesselTrait                            : BmicTrait<0x6C, TraitDirection::Out, 32768> {};
struct FlashFBWCTrait                                   : BmicTrait<0x6C, TraitDirection::Out, 49152> {};
struct FlashQuillBackplaneTrait                         : BmicTrait<0x6C, TraitDirection::Out, 512> {};
struct FlashQuillBackplaneTraitNoTransfer               : BmicTrait<0x6C, TraitDirection::None, 512> {};
// Offset 1422 is not a multiple of 4, so the field cannot be read through an aligned 32-bit
// pointer; copy its bytes out.
struct SenseSurfaceStatusTrait                          : BmicTrait<0x70, TraitDirection::In, 7168, RecordOrder::SurfaceStatus, ReplyProbe::Always, 1422> {};
struct SenseMNPStatusTrait                              : BmicTrait<0x72, TraitDirection::In, 16, RecordOrder::MNPStatus> {};
struct SenseKeyRecordsTrait                             : BmicTrait<0x73, TraitDirection::In, 1044> {};
struct SenseSensorInfoTrait                             : BmicTrait<0x78, TraitDirection::In, 1516> {};
// The three traits of opcode 80h are equal in every property. Their command classes choose the
// interface by the block value: 10000h, 20000h or 60000h.
struct SenseI2CInfoTrait                                : BmicTrait<0x80, TraitDirection::In, 256> {};
struct SenseMCTPInfoTrait                               : BmicTrait<0x80, TraitDirection::In, 256> {};
struct SenseOOBMessageInterfaceTrait                    : BmicTrait<0x80, TraitDirection::In, 256> {};
struct SenseBPDiscoveryProtocolGetCurrentTrait          : BmicTrait<0x83, TraitDirection::In, 98> {};
struct ExtendedDriveDataTrait                           : BmicTrait<0x84, TraitDirection::In, 26> {};
struct PassThroughSpecialInquiryTrait                   : BmicTrait<0x92, TraitDirection::In, 802, RecordOrder::PassThroughSpecialInquiry> {};
// BackgroundActivityNote compares a command's opcode with this constant and the next to decide
// whether to note a pause or a resume, so both values also steer that tracking.
struct PauseBackgroundActivityTrait                     : BmicTrait<0x98, TraitDirection::None, 512> {};
struct ResumeBackgroundActivityTrait                    : BmicTrait<0x99, TraitDirection::None, 512> {};
struct PerformDeviceManagementTrait                     : BmicTrait<0x9A, TraitDirection::Out, 8> {};
struct SenseMNPStatisticsTrait                          : BmicTrait<0xA0, TraitDirection::In, 512, RecordOrder::MNPStatistics> {};
struct ReadNVMELogPagesTrait                            : BmicTrait<0xAA, TraitDirection::In, 1024> {};
// Learnt reply sizes are looked up by opcode alone, so C1h has one entry for this trait and the
// next, although only this one probes. No two probing traits share an opcode; keep it so, or their
// sizes would mix.
struct SenseControllerCacheConfigStatusTrait            : BmicTrait<0xC1, TraitDirection::In, 512, RecordOrder::CacheConfigStatus, ReplyProbe::Always, 16> {};
// The page travels in the block field, not in the trait: page 1 of logical drive 5 gives block
// 10005h.
struct SenseSSDCacheLUNTrait                            : BmicTrait<0xC1, TraitDirection::In, 512> {};
struct CollectBufferTrait                               : BmicTrait<0xD2, TraitDirection::Out, 16384> {};
struct FreeCollectedBufferTrait                         : BmicTrait<0xD3, TraitDirection::None, 512> {};
// The five traits of opcode D4h have the same length and cover all three ways a request can carry
// data. The sending classes add block 2 to initiate, 4 to abort and 5 for a soft reset.
struct SenseOFAValidateTrait                            : BmicTrait<0xD4, TraitDirection::In, 16> {};
struct SenseOFAInitiateStatusTrait                      : BmicTrait<0xD4, TraitDirection::In, 16> {};
struct SetOFAInitiateTrait                              : BmicTrait<0xD4, TraitDirection::OutSentAsBoth, 16> {};
struct SetOFAAbortTrait                                 : BmicTrait<0xD4, TraitDirection::Out, 16> {};
struct SetOFASoftResetTrait                             : BmicTrait<0xD4, TraitDirection::OutSentAsBoth, 16> {};
struct HardwareSecurityUpdateTrait                      : BmicTrait<0xE3, TraitDirection::In, 128> {};
struct SenseDriveEraseProgressTrait                     : BmicTrait<0xE5, TraitDirection::In, 1024, RecordOrder::None, ReplyProbe::Always, 12> {};
struct SenseManagedSEDControllerPasswordTrait           : BmicTrait<0xE8, TraitDirection::In, 64> {};
struct SenseManagedSEDManagedmentStatusTrait            : BmicTrait<0xE8, TraitDirection::In, 64> {};
// Goes with sub-code 3 in the block field; the extended form below goes with 7 and reads 640 bytes
// instead of 64.
struct SenseManagedSEDForeignKeyIdentifierTrait         : BmicTrait<0xE8, TraitDirection::In, 64> {};
struct SenseManagedSEDMasterKeyIdentifierTrait          : BmicTrait<0xE8, TraitDirection::In, 64> {};
struct SenseManagedSEDKMSActionTrait                    : BmicTrait<0xE8, TraitDirection::In, 64> {};
struct SenseManagedSEDForeignKeyIdentifierExtendedTrait : BmicTrait<0xE8, TraitDirection::In, 640> {};
struct SenseManagedSEDMasterKeyIdentifierExtendedTrait  : BmicTrait<0xE8, TraitDirection::In, 640> {};
struct GetTotalBoardPowerTrait                          : BmicTrait<0xED, TraitDirection::In, 4> {};
// Differs from the next trait only in length, 1 byte against 17, and the classes built on the two
// add no block value of their own.
struct GetDefaultPowerModeTrait                         : BmicTrait<0xEE, TraitDirection::In, 1> {};
struct GetPowerModeTrait                                : BmicTrait<0xEE, TraitDirection::In, 17> {};
struct FlashControllerFirmwareTrait                     : BmicTrait<0xF7, TraitDirection::None, 512> {};
struct ToggleActiveRomTrait                             : BmicTrait<0xFC, TraitDirection::None, 512> {};
// clang-format on

// Every trait, for code that walks them all.
template <class... Traits>
struct TraitList {
    // Counts the types without creating an object of any of them; the list itself exists only as
    // template arguments.
    static constexpr std::size_t size = sizeof...(Traits);
};

using AllBmicTraits = TraitList<
    IdentifyLogicalDriveTrait, IdentifyControllerTrait, SenseLogicalDriveStatusTrait, IdentifyPhysicalDriveTrait,
    SetMaintenanceTrait, SenseMaintenanceTrait, SenseEncryptionLocalKEKCacheAttributesTrait,
    SetEncryptionRecoveryParamsTrait, SenseEncryptionBootPasswordStatusTrait, SenseEncryptionIKEKStatusTrait,
    SenseEncryptionBootStatusTrait, SenseEncryptionPasswordStatusTrait, SenseEncryptionKeyManagerStatusTrait,
    SenseEncryptionFeaturesAttributesTrait, ReadDeferredUpdateTrait, SenseDeferredUpdateStatusTrait,
    WriteDeferredUpdateTrait, SetDeferredUpdateStatusTrait, SoftResetControllerTrait, NVRAMPassThroughTrait,
    SenseLogicalDriveConfigurationTrait, SetLogicalDriveConfigurationTrait,
    SenseOriginalLogicalDriveConfigurationTrait, SenseExpansionAbilityTrait, BackplaneInfoTrait,
    MirrorDrivePairInfoTrait, SenseFeaturePagesTrait, SenseControllerParametersTrait, SenseBusParametersTrait,
    SenseSubsystemInformationTrait, FlashDriveTesselTrait, FlashFBWCTrait, FlashQuillBackplaneTrait,
    FlashQuillBackplaneTraitNoTransfer, SenseSurfaceStatusTrait, SenseMNPStatusTrait, SenseKeyRecordsTrait,
    SenseSensorInfoTrait, SenseI2CInfoTrait, SenseMCTPInfoTrait, SenseOOBMessageInterfaceTrait,
    SenseBPDiscoveryProtocolGetCurrentTrait, ExtendedDriveDataTrait, PassThroughSpecialInquiryTrait,
    PauseBackgroundActivityTrait, ResumeBackgroundActivityTrait, PerformDeviceManagementTrait,
    SenseMNPStatisticsTrait, ReadNVMELogPagesTrait, SenseControllerCacheConfigStatusTrait, SenseSSDCacheLUNTrait,
    CollectBufferTrait, FreeCollectedBufferTrait, SenseOFAValidateTrait, SenseOFAInitiateStatusTrait,
    SetOFAInitiateTrait, SetOFAAbortTrait, SetOFASoftResetTrait, HardwareSecurityUpdateTrait,
    SenseDriveEraseProgressTrait, SenseManagedSEDControllerPasswordTrait, SenseManagedSEDManagedmentStatusTrait,
    SenseManagedSEDForeignKeyIdentifierTrait, SenseManagedSEDMasterKeyIdentifierTrait, SenseManagedSEDKMSActionTrait,
    SenseManagedSEDForeignKeyIdentifierExtendedTrait, SenseManagedSEDMasterKeyIdentifierExtendedTrait,
    GetTotalBoardPowerTrait, GetDefaultPowerModeTrait, GetPowerModeTrait, FlashControllerFirmwareTrait,
    ToggleActiveRomTrait>;

// Compares the number with the list, not with the definitions above. A new trait has to be added
// to the list by hand, and this number raised with it.
static_assert(AllBmicTraits::size == 72);
