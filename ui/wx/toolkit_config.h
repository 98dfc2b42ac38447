// The toolkit's configuration folder. GTK reads its settings from the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config), and loads the modules those settings name into the program.
// A configuration folder the program refuses for its own files (another user's link on the way,
// a level another user could change) is no more the toolkit's: it starts with an empty folder of
// the program's own instead, made owner-only in the temporary folder and removed at the end.
#pragma once

#include <functional>

namespace ui::detail {

// Runs `start` (the toolkit's start) with the configuration folder the toolkit may read, and leaves
// the process's environment as it was for everything else. Says on standard error, in one line,
// when the user's folder was refused. The result is `start`'s.
bool StartToolkitWithItsConfiguration(const std::function<bool()>& start);
// Removes the folder of the program's own that the toolkit was given, if any; after the toolkit
// has ended.
void RemoveToolkitConfiguration();

}  // namespace ui::detail
