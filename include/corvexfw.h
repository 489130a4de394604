/* The exports of the Corvex firmware-update library (corvexfw). */
#ifndef CORVEXFW_H
#define CORVEXFW_H

#include <stdint.h>

#if defined(_WIN32)
#define CORVEXFW_CALL __stdcall
#if defined(CORVEXFW_BUILDING)
#define CORVEXFW_API __declspec(dllexport)
#else
#define CORVEXFW_API __declspec(dllimport)
#endif
#else
#define CORVEXFW_CALL
#define CORVEXFW_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Wide text is UTF-16 on every system. */
#ifdef __cplusplus
typedef char16_t corvexfw_wchar;
#else
typedef uint16_t corvexfw_wchar;
#endif

/* Writes the interface version (100) and returns 1. */
CORVEXFW_API int32_t CORVEXFW_CALL GetInterfaceVersion(int32_t* version);

/* Runs the update. Only message and messageLength (in characters) are used:
 * the final message is copied there, terminated, and the mapped status
 * (0 fatal, 1 updated, 2 reboot required, 3 not attempted) is returned. */
CORVEXFW_API int32_t CORVEXFW_CALL Install(uint32_t reserved1, uint64_t reserved2, corvexfw_wchar* message,
                                           uint32_t messageLength, const corvexfw_wchar* language);

/* Answers property id 1..8 into buffer (size in characters for texts, in
 * bytes otherwise); returns 1 on success, 0 otherwise. */
CORVEXFW_API int32_t CORVEXFW_CALL GetProperty(uint32_t id, void* buffer, uint32_t size,
                                               const corvexfw_wchar* language);

typedef int32_t(CORVEXFW_CALL* GetInterfaceVersionFn)(int32_t*);
typedef int32_t(CORVEXFW_CALL* InstallFn)(uint32_t, uint64_t, corvexfw_wchar*, uint32_t, const corvexfw_wchar*);
typedef int32_t(CORVEXFW_CALL* GetPropertyFn)(uint32_t, void*, uint32_t, const corvexfw_wchar*);

#ifdef __cplusplus
}
#endif

#endif /* CORVEXFW_H */
