/*
 * Tells whether standard output or standard error is a terminal by calling isatty on each
 * descriptor.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace vesk2::platform {

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

} // namespace vesk2::platform
