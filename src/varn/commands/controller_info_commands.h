#pragma once
// The controller commands of the controller information readers: sense
// commands of the controller templates (controller_command.h) over their
// traits (bmic_traits.h), each reading its reply record.
#include "varn/commands/bmic_command_classes.h"
#include "varn/commands/controller_command.h"

// 11h: the controller's identity, versions and capability flags (1024 bytes;
// the controller reports the full length at 196).
using IdentifyController = SenseControllerCommand<IdentifyControllerTrait>;
// 59h: what the controller can expand and migrate (512 bytes).
using SenseExpansionAbility = SenseControllerCommand<SenseExpansionAbilityTrait>;
// 66h: serial numbers, ports, temperatures and power (2048 bytes).
using SenseSubsystemInformation = SenseControllerCommand<SenseSubsystemInformationTrait>;
// C1h, block 0: the cache configuration and status (512 bytes).
using SenseControllerCacheConfigStatus = SenseControllerCommand<SenseControllerCacheConfigStatusTrait>;
// 64h: the controller's settings (512 bytes).
using SenseControllerParameters = SenseControllerCommand<SenseControllerParametersTrait>;
// 70h: surface analysis settings (7168 bytes).
using SenseSurfaceStatus = SenseControllerCommand<SenseSurfaceStatusTrait>;
// 72h: the MNP delay (16 bytes).
using SenseMNPStatus = SenseControllerCommand<SenseMNPStatusTrait>;
// D4h sub-code 3: the state of an online firmware activation (16 bytes).
using SenseOFAInitiateStatus =
    SenseOFAClass<SenseControllerCommand<SenseOFAInitiateStatusTrait>, SenseOFAInitiateStatusTrait, 3>;

// The block field of SENSE FEATURE PAGES that asks for every page.
inline constexpr std::uint32_t allFeaturePagesBlock = 0xFFFF0000u;
