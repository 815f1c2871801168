#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryFile>

namespace TestHelpers {

// Sends this process's real stdout (fd 1) into a file while alive.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();

    Q_DISABLE_COPY(StdoutCapture)

    // Everything printed so far.
    QString text();
    QStringList lines();
    QStringList linesStartingWith(const QString &prefix);

    void restore();

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

} // namespace TestHelpers
