#pragma once
// The header our firmware images begin with, where they carry one: the
// 8-byte mark "CVXFWIMG", the whole image's length (4 bytes, big-endian),
// the firmware revision the image holds (8 ASCII characters padded with
// blanks), the product it is for (40 characters) and 4 zero bytes. A device
// that takes the image runs (or holds) that revision afterwards, whatever
// the file's name says.
#include <cstdint>
#include <optional>
#include <string>

// The revision an image's header names, blanks at its end dropped, with
// any byte that is no printable ASCII character kept as it is (the caller
// shows it escaped); nothing for an image without the header (shorter than
// its revision's end, or without the mark: a foreign format or S-record
// text, which carries its version elsewhere or not at all).
std::optional<std::string> firmwareImageRevision(const std::uint8_t* data, std::uint64_t size);
