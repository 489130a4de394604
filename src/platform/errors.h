#pragma once
// The system error numbers the platform's calls answer, numbered as Windows
// numbers them (the simulated backends answer the same numbers).
#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorLockViolation = 33;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorBusy = 170;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
// An I/O request given up because the thread that made it was stopped.
inline constexpr std::uint32_t kErrorOperationAborted = 995;
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kErrorServiceExists = 1073;
inline constexpr std::uint32_t kErrorDuplicateServiceName = 1078;
inline constexpr std::uint32_t kErrorUserMappedFile = 1224;
inline constexpr std::uint32_t kErrorMachineUnreachable = 1722;
// Setup API errors.
inline constexpr std::uint32_t kErrorSectionNotFound = 0xE0000101;
inline constexpr std::uint32_t kErrorDeviceInstanceExists = 0xE0000207;
inline constexpr std::uint32_t kErrorInvalidClass = 0xE0000209;

}  // namespace platform
