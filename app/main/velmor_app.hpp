// The program around the shell: the application configuration, the menu and
// start-up.
#pragma once

#include <string>
#include <vector>

#include "velmor_core/result.hpp"
#include "velmor_shell/app.hpp"
#include "velmor_shell/menu.hpp"

namespace velmor_lib {

// Starts the application and runs its event loop; ends the process with the
// failure texts and exit statuses of a failed start.
void run();

// The application configuration compiled into the program: package, the one
// window, the permissions of its page, the updater, the embedded files and
// the window icon. Built once at start.
velmor_shell::AppConfig app_config();

// The 32 x 32 window icon, four bytes a pixel (red, green, blue, alpha), rows
// from the top.
std::vector<unsigned char> window_icon();

// The menu bar: File, Edit, Branch, View, Help.
velmor_core::Result<velmor_shell::MenuBar, std::string> build_menu(velmor_shell::App& app);

}  // namespace velmor_lib
