#include "app/ChargeCommand.h"

#include "app/ChargeIntent.h"
#include "app/InstanceChannel.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

int runChargeCommand(int &argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ampora"));

    ChargeIntent().perform();

    if (InstanceChannel::requestActivation())
        return 0;
    // No app answered: open it, as the system opens an app after its action.
    qint64 pid = 0;
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), {QStringLiteral("--launched-by-charge")},
                                 QString(), &pid)) {
        std::fprintf(stderr, "ampora: could not start the app\n");
        // The request is stored all the same; the next start shows it.
        return 0;
    }
    return 0;
}
