// The about box as the main dialog shows it. Its own source, because the about box's header and
// the program's resource ids both define the box's template id.
#pragma once

class CWnd;

// Runs the about box modally over `parent`.
void ShowProgramAboutBox(CWnd* parent);
