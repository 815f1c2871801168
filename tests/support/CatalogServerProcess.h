#pragma once

// The sample catalog server (ampora-catalog-server serving the source
// tree's sample folder) as a child process on a free loopback port. Its
// output goes to a file: a pipe nobody reads would stall it once full, and
// the file tells what the app asked for.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace TestHelpers {

class CatalogServerProcess {
public:
    CatalogServerProcess() = default;
    ~CatalogServerProcess();

    Q_DISABLE_COPY(CatalogServerProcess)

    static QString program();
    // Starts it and waits for the port it took.
    bool start();
    void stop();

    // "http://127.0.0.1:<port>/charge/"
    QString base() const { return base_; }
    // Everything it printed so far (a line a request).
    QByteArray output() const;

private:
    QTemporaryDir dir_;
    QProcess proc_;
    QString log_;
    QString base_;
};

} // namespace TestHelpers
