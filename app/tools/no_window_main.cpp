/*
 * Prints a pointer to velmor-invoke on stderr and exits 1.
 */
#include <iostream>

int main() {
    std::cerr << "velmor: the window is not built yet — use velmor-invoke to run commands\n";
    return 1;
}
