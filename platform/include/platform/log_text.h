// Text from outside the program as it may enter a log line. A device's answers, its refusal
// texts, page patterns and pipe requests can hold any byte: written raw, a line feed would end the
// program's line and start one the peer wrote, and an escape sequence would reach the terminal
// that shows the log. Every text that came from outside goes through LogText wherever it is
// logged, in the program's log and in the channel log alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How much of one outside text a log line shows.
constexpr size_t kLogTextLimit = 1024;

// `text` with each control byte (C0, DEL, and the C1 controls and line separators of UTF-8) and
// each byte that is not part of valid UTF-8 written as an escape: "\n", "\r", "\t", otherwise
// "\x" and two lower-case hex digits ("\x1b"). Everything else, a backslash included, stands as
// it is. A text longer than `limit` bytes is cut there and ends with a mark that says so and how
// long it was.
std::string LogText(std::string_view text, size_t limit = kLogTextLimit);
// The same for a C text; null logs as the empty text.
std::string LogText(const char* text, size_t limit = kLogTextLimit);
// TRUE when `text` is valid UTF-8 throughout, by the rules LogText reads it with.
bool IsValidUtf8(std::string_view text);
