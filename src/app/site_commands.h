#pragma once
// `vesk2 site ...`: the site manager's list from the command line, on the
// same "sites.ini" and through the same store, field rules and name rules.

#include <ostream>
#include <string>
#include <vector>

namespace vesk2::app {

// args[0] is "site". Like opening the site manager, every command first
// converts an old site list of the data directory. A command is all or
// nothing: every argument is checked before the store is read, and a change
// is one write of the store. Returns the exit code: 0 done, 1 refused or
// failed (the store is left as it was), 2 usage error.
int runSiteCommand(const std::vector<std::string>& args, const std::string& programDir, std::ostream& out,
                   std::ostream& err);

std::string siteUsageText();

} // namespace vesk2::app
