// The stages of a demo program's scripted run, as scripts/screenshots.sh takes them: run with
// --markers DIR, the program writes DIR/<stage>.ready holding the title of the window to capture
// at each stage, and goes on once whoever watches has removed that file.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "ui/ui.h"

namespace demo {

// The folder given after --markers; empty when the run waits for a user instead.
inline std::string MarkersFolder(int argc, char** argv) {
    std::string markers;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--markers") == 0) markers = argv[i + 1];
    return markers;
}

// Lets the windows draw for `settleMs`, tells the stage on standard output and, in a scripted run,
// hands it to whoever watches `markers`. Main thread.
inline void Stage(const std::string& markers, const char* name, CWnd& window, DWORD settleMs) {
    ui::PumpUntil([] { return false; }, settleMs);
    CString title;
    window.GetWindowText(title);
    std::printf("stage %s: window \"%s\"\n", name, title.GetString());
    std::fflush(stdout);
    if (markers.empty()) return;
    const std::string marker = markers + "/" + name + ".ready";
    std::ofstream(marker) << title.GetString() << "\n";
    // Nothing wakes the main thread when the file goes: it looks again every tenth of a second.
    struct stat info;
    for (int waited = 0; stat(marker.c_str(), &info) == 0; waited += 100) {
        if (waited >= 60000) {
            std::fprintf(stderr, "nobody took stage %s\n", name);
            return;
        }
        ui::PumpUntil([] { return false; }, 100);
    }
}

}  // namespace demo
