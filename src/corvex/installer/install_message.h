#pragma once
// Install's message: how the lines a run gathered are put in order, and how
// they reach the host's buffer.
#include <cstdint>
#include <string>
#include <vector>

namespace Corvex {

// The message composed from the lines of text (separated by line feeds):
// the status's sentence first, then the count lines in their given order,
// then every other line in the order it came. Only lines that text holds
// are moved: the sentence and the count lines are not added. A line that
// stands more than once is said once, where it first stood, followed by
// " (N times)"; blank lines go, and no line keeps blanks at its end. Every
// line of the result ends with a line feed. Any kind of line works the
// same way: nothing here knows what the lines say.
std::string composeInstallMessage(const std::string& text, const std::string& sentence,
                                  const std::vector<std::string>& countLines);

// The message as the host's buffer of capacity 16-bit units takes it: the
// text's UTF-8 (or, where it is not UTF-8, its bytes) as UTF-16, each line
// feed preceded by a carriage return, and only as many whole lines, each
// with its line end, as leave room for the terminating zero: a line is
// never cut. Empty for a capacity below 2.
std::u16string hostMessageText(const std::string& message, std::uint32_t capacity);

}  // namespace Corvex
