// The process entry.
#include "velmor_app.hpp"
#include "velmor_lib/app_commands.hpp"

int main(int argc, char** argv) {
    velmor_lib::set_process_args(argc, argv);  // for startup_paths and startup_view
    velmor_lib::run();
    return 0;
}
