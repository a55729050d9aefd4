#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace pelicoro::test {

struct CommandResult {
    int code = -1;       // exit code; -1 when the program did not exit normally
    std::string output;  // stdout and stderr together
};

// Runs a shell command line with its output sent to output_path, and returns its exit code
// and what it printed.
inline CommandResult RunCommand(const std::string& command_line, const std::string& output_path) {
    const std::string command = command_line + " >'" + output_path + "' 2>&1";
    const int status = std::system(command.c_str());
    CommandResult r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(output_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    r.output = text.str();
    return r;
}

}  // namespace pelicoro::test
