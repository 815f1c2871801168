/*
 * Ends a child process in two steps, so the wait can reach twice graceMs.
 */
#include "Processes.h"

#include <QProcess>

namespace TestHelpers {

void stopProcess(QProcess &p, int graceMs)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(graceMs)) {
        p.kill();
        p.waitForFinished(graceMs);
    }
}

} // namespace TestHelpers
