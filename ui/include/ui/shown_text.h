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

// `text` with each of its lines broken at spaces so that no part is wider than `widthMax`, as
// `width` measures it: a message box lays every line out on one row and would otherwise run a long
// reason off the screen. A word wider than `widthMax` (a long path) stays whole on a row of its own;
// a break takes the one space it replaces, and every other byte stays.
std::string BrokenToWidth(std::string_view text, int widthMax, const std::function<int(std::string_view)>& width);

}  // namespace ui
