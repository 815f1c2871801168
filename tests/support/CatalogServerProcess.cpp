/*
 * Runs the server with its output in a log file and learns its address by polling that file's
 * first line, so base() is filled just before start() returns true. The destructor stops the
 * process before the folder holding the log is removed.
 */
#include "CatalogServerProcess.h"

#include "Processes.h"
#include "TestEnvironment.h"
#include "Wait.h"

#include <QFile>

namespace TestHelpers {

CatalogServerProcess::~CatalogServerProcess()
{
    stop();
}

QString CatalogServerProcess::program()
{
    return TestEnvironment::binaryDir() + QStringLiteral("/ampora-catalog-server");
}

bool CatalogServerProcess::start()
{
    if (!dir_.isValid())
        return false;
    log_ = dir_.filePath(QStringLiteral("server.log"));
    proc_.setProcessChannelMode(QProcess::MergedChannels);
    proc_.setStandardOutputFile(log_);
    proc_.start(program(), {QStringLiteral("--port"), QStringLiteral("0"), TestEnvironment::sampleDir()});
    if (!proc_.waitForStarted(5000))
        return false;
    // Port 0: the first line says which port it took.
    return pollUntil(
        [&] {
            QFile f(log_);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            const QByteArray first = f.readLine();
            const int at = first.indexOf("127.0.0.1:");
            // The closing newline shows that the line is complete: read half written, port 45123
            // could pass for 451.
            if (!first.startsWith("listening on") || at < 0 || !first.endsWith('\n'))
                return false;
            // From the address to the end of the line, less the newline, is host and port.
            base_
                = QStringLiteral("http://") + QString::fromLatin1(first.mid(at).trimmed()) + QStringLiteral("/charge/");
            return true;
        },
        20000);
}

void CatalogServerProcess::stop()
{
    stopProcess(proc_);
}

QByteArray CatalogServerProcess::output() const
{
    QFile f(log_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace TestHelpers
