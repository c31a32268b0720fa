#pragma once
// `vesk2 user ...` and `vesk2 group ...`: the administration page's account
// actions from the command line, through the same account editor and files.

#include <ostream>
#include <string>
#include <vector>

namespace vesk2::app {

// args[0] is "user" or "group". The command starts from the saved files (as a
// start-up does) and is all or nothing: every argument is checked before
// anything is written, a change is saved to the working and the saved file
// before it returns, and a command that fails leaves both files as they were.
// Returns the exit code: 0 done, 1 refused or failed, 2 usage error.
int runAccountCommand(const std::vector<std::string>& args, const std::string& programDir, std::ostream& out,
                      std::ostream& err);

std::string accountUsageText();

} // namespace vesk2::app
