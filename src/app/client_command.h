#pragma once
// `vesk2 client ...`: one FTP session from the command line. It logs in (USER,
// PASS, FEAT, SYST, and the key check when the server is a vesk2 server and a
// key is given), runs one operation (list, download or upload), quits, and
// prints the client log on the way. A listing comes by MLSD when the server's
// features name MLST; --ls then prints its rows instead of the raw lines.
//
// With --site the session is the window's: the session controller connects to
// the stored site as Quick Connect does (the site's login, key check, passive
// mode and proxy, the settings' PassiveMode and default proxy), goes into the
// site's remote directory and lists it; the operation runs from there.

#include "app/command_line.h"

#include <cstdio>
#include <functional>
#include <string>

namespace vesk2::app {

using ClientLogSink = std::function<void(const std::string& line)>;

// Runs the session on an event loop of its own. Log lines go to `log`, a
// listing to `listingOut`. Returns the exit code: 0 only when the operation
// succeeded, 1 when it or the login failed, 2 when it could not start (also:
// no such stored site).
int runClientCommand(const ClientCommandLine& options, const ClientLogSink& log, std::FILE* listingOut);

} // namespace vesk2::app
