// Text as a window shows it. The program's own texts are UTF-8, but a device names its scanners in
// whatever code page its system uses, and a Windows client sends Windows-1252: a text that is not
// valid UTF-8 is read as Windows-1252 as a whole, so the user sees the name the device meant
// instead of an empty entry. Only what reaches the screen is converted: the program keeps, stores
// and sends the bytes it was given.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ui {

// `text` unchanged when it is valid UTF-8; otherwise its Windows-1252 reading in UTF-8, with U+FFFD
// for the five bytes that code page leaves undefined.
std::string ShownText(std::string_view text);

// `text` with each of its lines broken so that no part is wider than `widthMax`, as `width`
// measures it: a message box lays every line out on one row and would otherwise run a long reason
// off the screen. Lines are broken at spaces; a word wider than `widthMax` starts a row and is
// broken too, a path after its `/` or `\` separators, any other word between two characters. A
// break at a space takes that space, any other break adds a line end, and every other byte stays.
std::string BrokenToWidth(std::string_view text, int widthMax, const std::function<int(std::string_view)>& width);

}  // namespace ui
