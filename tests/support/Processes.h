#pragma once

class QProcess;

namespace TestHelpers {

// Asks a child to end, and kills it when it has not within graceMs.
void stopProcess(QProcess &p, int graceMs = 3000);

} // namespace TestHelpers
