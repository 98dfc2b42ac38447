/*
 * Passes the arguments after the program's name to RunTool, and exits with its code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "twain/tool.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return twain::RunTool(args, std::cout, std::cerr);
}
