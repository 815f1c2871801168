#pragma once

#include <QString>

// Start-up and latency milestones for diagnosis: when AMPORA_TRACE_FILE
// names a file, each milestone is appended to it as "<name> <epoch ms>".
// Nothing happens otherwise.
namespace Trace {
void mark(const char *milestone);
}
