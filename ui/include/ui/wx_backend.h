// The wxWidgets back end (library ui_wx). FALSE when the toolkit cannot start (no display); the
// layer then stays without a user interface.
#pragma once

namespace ui {

bool UseWxBackend(int& argc, char** argv);

}  // namespace ui
