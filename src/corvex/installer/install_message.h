#pragma once
// Install's message: how the lines a run gathered are put in order, and how
// they reach the host's buffer.
#include <cstdint>
#include <string>
#include <vector>

namespace Corvex {

// The message composed from the lines of text (separated by line feeds):
// the status's sentence first, then the leading lines (the count lines of
// the summary, and what must stand right after the sentence) in their given
// order, then every other block in the order it came. Only lines that text
// holds are moved: the sentence and the leading lines are not added.
//
// A block is a line that begins with neither blank nor tab, with the lines
// after it that do (its details, a device's reasons); a detail line with no
// such line before it is a block of its own. A block that stands more than
// once, all its lines alike, is said once, where it first stood, its first
// line followed by " (N times)": a line is never folded apart from its
// block. Blank lines go, and no line keeps blanks at its end. A control
// character within a line (other than a tab) is shown as "\x" and its two
// hexadecimal digits: no text the run took from outside starts a line of
// its own or reaches the host as a terminal's command. Every line of the
// result ends with a line feed. Nothing here knows what the lines say.
std::string composeInstallMessage(const std::string& text, const std::string& sentence,
                                  const std::vector<std::string>& leadingLines);

// The message as the host's buffer of capacity 16-bit units takes it: the
// text's UTF-8 (or, where it is not UTF-8, its bytes) as UTF-16, each line
// feed preceded by a carriage return, and room kept for the terminating
// zero. Empty for a capacity below 2.
// - Whole lines, each with its line end, as many as fit.
// - A first line that does not fit whole is cut at a character (never
//   between the two units of a surrogate pair), without a line end.
// - When lines are left out, the last line that fits says how many, and
//   that holder (a log: "the engineering log") holds them; an empty
//   holder: the line says that no log holds them. As many whole lines are
//   kept as leave room for one of its forms (leftOutLinesForms: the
//   fullest, then shorter ones), and the fullest form that fits after them
//   says it; lines before it make room for it, the first line excepted.
//   A line goes with the details after it (the blocks of
//   composeInstallMessage): none is kept without them, but for the first
//   line's, which may be left out line by line. Where not even the
//   shortest form fits after the first line, the buffer takes the whole
//   lines that fit.
std::u16string hostMessageText(const std::string& message, std::uint32_t capacity, const std::string& holder);

// hostMessageText and a terminating zero written into buffer; nothing into
// a null buffer or one of capacity 0.
void writeHostMessage(char16_t* buffer, std::uint32_t capacity, const std::string& message, const std::string& holder);

// The line that stands for lines a buffer could not take.
std::string leftOutLinesLine(std::size_t count, const std::string& holder);
// Its forms, the fullest first, each shorter than the one before:
// leftOutLinesLine, then "N more lines did not fit", then "N more".
std::vector<std::string> leftOutLinesForms(std::size_t count, const std::string& holder);

}  // namespace Corvex
