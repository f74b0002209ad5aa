// The process entry.
#if __has_include("velmor_lib/app_commands.hpp")
#include "velmor_lib/app_commands.hpp"
#define VELMOR_KEEPS_ARGS 1
#endif
#include "velmor_app.hpp"

int main(int argc, char** argv) {
#ifdef VELMOR_KEEPS_ARGS
    velmor_lib::set_process_args(argc, argv);  // for startup_paths and startup_view
#else
    (void)argc;
    (void)argv;
#endif
    velmor_lib::run();
    return 0;
}
