// lumidex-twain: plays the TWAIN data source of the user's session from the command line, over
// the program's local pipe.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace twain {

constexpr int kExitOk = 0;
constexpr int kExitNoResult = 1;  // the scan failed, or the server ended the session without a reply
constexpr int kExitUsage = 2;
constexpr int kExitPipe = 3;      // the pipe could not be reached, written or read
constexpr int kExitBadReply = 4;  // a reply that is not what the protocol allows

// Runs one command line (without the program's name): results go to `out`, errors to `err`.
int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace twain
