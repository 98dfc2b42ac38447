// lumidex: the program. It takes the desktop's windowing toolkit and hands over to the application
// object, whose start-up routine is the program's whole life.
#include <cstdio>

#include "app/lumidex_app.h"
#include "ui/backend.h"
#include "ui/wx_backend.h"

int main(int argc, char** argv) {
    // Termination signals are read from the first step on, before the toolkit starts threads of
    // its own: a signal while a box of the start-up waits for its OK ends the program.
    theApp.WatchTerminationSignals();

    if (!ui::UseWxBackend(argc, argv)) {
        std::fprintf(stderr, "lumidex: no desktop to show the program on (is DISPLAY set?)\n");
        return 1;
    }
    theApp.SetCommandLine(argc, argv);
    theApp.InitInstance();
    ui::ShutdownUi();
    return theApp.ExitCode();
}
