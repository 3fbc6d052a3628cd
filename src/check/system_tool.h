// A system tool the check asks (systemctl, journalctl), run as the
// program's other children are: in a group of its own, under a time limit,
// ended by a stop signal; its whole output kept, however long.
#ifndef TEMPSERIAL_CHECK_SYSTEM_TOOL_H
#define TEMPSERIAL_CHECK_SYSTEM_TOOL_H

#include "child_process.h"

#include <string>
#include <vector>

struct ToolRun {
    ChildResult result;
    std::string output;
    std::string errors; // the start of its standard error
};

// How long a tool may take: systemd answers at once, or is stuck.
constexpr int kToolLimitMs = 5000;

// Runs name, looked for in PATH's absolute entries, then /usr/bin and /bin,
// with args (after its own name). Where none is there the result is
// cannotStart with ENOENT.
ToolRun runSystemTool(const char *name, const std::vector<std::string> &args);

// Whether the run ended by itself with status 0.
bool succeeded(const ToolRun &run);

// Why a run that did not succeed failed, in a few words.
std::string whyFailed(const char *name, const ToolRun &run);

#endif
