// Program entry: the command-line flags and the restart loop around start-up
// and the run loop.
#include "node/main.h"

#include <cstdio>

#include "net/hsock.h"
#include "base/log.h"
#include "platform/platform.h"

void main_parse_args(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (!argv[i] || argv[i][0] != '-') continue;
        for (const char* p = argv[i] + 1; *p; p++) {
            if (*p == 'N')
                g_load_nodes = g_save_nodes = 0;
            else if (*p == 'n')
                g_load_nodes = 0;
        }
    }
}

int qn_main(int argc, char** argv) {
    if (argc > 0 && argv[0]) g_program_path = argv[0];
    main_parse_args(argc, argv);
    // Output goes to a terminal or to a supervisor's pipe; lines must reach
    // either at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    plat_signals_install(plat_stdin_is_tty());
    for (;;) {
        std::printf("\n%s v%s (%s)\n", PROGRAM_NAME, PROGRAM_VERSION, PROGRAM_DATE);
        int rc = main_init();
        if (rc < 0) {
            std::printf("\nInitialisation failure: Error %d\n", -rc);
            log_msg("Initialisation failure: Error %d", -rc);
        }
        std::printf("\n%s starting%s...\n\n", PROGRAM_NAME, rc < 0 ? " without config" : "");
        int rc2 = main_run();
        if (rc2 < 0) std::printf("Fatal Error!\n");
        plat_sleep_ms(1000);
        std::printf("\n%s finished\n\n", PROGRAM_NAME);
        if (rc2 < 0) break;
        // The configuration-only mode ends for a posted configuration
        // (restart) or for a signal (end of the process).
        if (g_quit_code != 2) break;
    }
    hsock_cleanup();
    return 0;
}
