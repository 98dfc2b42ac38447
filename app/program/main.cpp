// lumidex: the program. It takes the desktop's windowing toolkit and hands over to the application
// object, whose start-up routine is the program's whole life.
#include <signal.h>

#include <cstdio>

#include "app/lumidex_app.h"
#include "ui/backend.h"
#include "ui/wx_backend.h"

int main(int argc, char** argv) {
    // Termination signals are read by the application on a thread of its own; blocked here, before
    // the toolkit starts threads of its own, they reach no other thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    if (!ui::UseWxBackend(argc, argv)) {
        std::fprintf(stderr, "lumidex: no desktop to show the program on (is DISPLAY set?)\n");
        return 1;
    }
    theApp.SetCommandLine(argc, argv);
    theApp.InitInstance();
    ui::ShutdownUi();
    return 0;
}
