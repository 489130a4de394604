#pragma once
// Small helpers of the legacy layer: bounded copies, file and folder probes,
// the hardware-id formatter, case-blind search and the local time text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "corvex/legacy/str.h"

// Every path buffer of the legacy layer holds this many characters.
constexpr std::size_t kLegacyPathChars = 260;

// Results of the bounded copies.
constexpr std::uint32_t kCopyOk = 0;
constexpr std::uint32_t kCopyInsufficientBuffer = 0x8007007A;
constexpr std::uint32_t kCopyInvalidArgument = 0x80070057;

// Copy or append within size characters including the terminator; the
// result is always terminated. kCopyInsufficientBuffer when cut,
// kCopyInvalidArgument when size is 0 or above 0x7FFFFFFF (or the
// destination is missing or, for append, holds no terminator).
std::uint32_t CopyBounded(char16_t* destination, std::size_t size, const char16_t* source);
std::uint32_t AppendBounded(char16_t* destination, std::size_t size, const char16_t* source);

// 1 when the path names an existing file that is not a folder.
int FileExists(const char16_t* path);

// Bytes free and available on the folder's volume or, with none, on the
// system drive's root. 0 when unknown.
std::uint64_t GetFreeDiskSpace(const char16_t* folder);

// The folder of the running program's executable, within size characters; always 1.
int GetModuleDirectory(char16_t* buffer, std::size_t size);

// "PCI\VEN_xxxx&DEV_xxxx" from 8 characters, "...&SUBSYS_ddddvvvv" from 16
// (characters 13-16 then 9-12); the empty text for any other length.
CStr MakeHardwareId(const CStr& joined);

// Index of the first occurrence of part in text without regard to letter
// case; -1 when part is empty, longer than text or absent.
int FindNoCaseIndex(const char16_t* text, const char16_t* part);

// Keeps at most 254 characters and removes trailing spaces, tabs, carriage
// returns and line feeds.
void TrimTrailingWhitespace(std::u16string& text);

// Creates every folder level of the path's folder part (the part up to its
// last "\" or "/"); existing folders and failures are ignored.
void CreateDirectoryPath(const char16_t* path);

// The local time as 24-hour "HH:MM:SS", within size characters; 1, or 0
// when the buffer is missing or too small.
int GetLocalTimeText(char16_t* buffer, std::size_t size);

// Copies text into a caller's buffer of size characters when it fits with
// its terminator. 1 copied, 0 (nothing written) otherwise.
int CopyWhenFits(char16_t* buffer, std::size_t size, std::u16string_view text);
