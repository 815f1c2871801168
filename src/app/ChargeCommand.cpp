#include "app/ChargeCommand.h"

#include "app/ChargeIntent.h"
#include "app/InstanceChannel.h"
#include "core/Trace.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

int runChargeCommand(int &argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ampora"));

    if (!ChargeIntent().perform()) {
        // Opening the app would show no charging display: say so instead.
        std::fprintf(stderr, "ampora: the charge request could not be stored\n");
        return 1;
    }
    Trace::mark("charge-request");

    switch (InstanceChannel::requestActivation()) {
    case InstanceChannel::Activation::Answered:
        return 0;
    case InstanceChannel::Activation::NoAnswer:
        // A second app would fight the first over the same files. The request
        // stays on disk, and on its socket for when it reads again.
        std::fprintf(stderr,
                     "ampora: the running instance%s did not answer within %d s; the charge request stays stored\n",
                     qPrintable(InstanceChannel::describeRunning()), InstanceChannel::kActivationWaitMs / 1000);
        return 0;
    case InstanceChannel::Activation::NoInstance:
        break;
    }
    // No app runs: open it, as the system opens an app after its action.
    // The app outlives this command and whatever reads its output, so it
    // must not hold on to our standard streams (a closed pipe would kill it).
    QProcess launcher;
    launcher.setProgram(QCoreApplication::applicationFilePath());
    launcher.setArguments({QStringLiteral("--launched-by-charge")});
    launcher.setStandardInputFile(QProcess::nullDevice());
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(QProcess::nullDevice());
    if (!launcher.startDetached()) {
        std::fprintf(stderr, "ampora: could not start the app\n");
        // The request is stored all the same; the next start shows it.
        return 0;
    }
    return 0;
}
