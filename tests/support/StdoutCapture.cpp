/*
 * Swaps fd 1 for a temporary file from construction until restore(), flushing stdio's buffer at
 * both switches and before each read so that text lands on the right side.
 */
#include "StdoutCapture.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace TestHelpers {

StdoutCapture::StdoutCapture()
{
    file_.open();
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(file_.handle(), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    restore();
}

QString StdoutCapture::text()
{
    std::fflush(stdout);
    // A second handle on the file, so reading leaves the write offset behind fd 1 alone.
    QFile reader(file_.fileName());
    if (!reader.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(reader.readAll());
}

QStringList StdoutCapture::lines()
{
    return text().split(u'\n', Qt::SkipEmptyParts);
}

QStringList StdoutCapture::linesStartingWith(const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines()) {
        if (line.startsWith(prefix))
            found.append(line);
    }
    return found;
}

void StdoutCapture::restore()
{
    if (saved_ < 0)
        return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    // Marks the swap as undone, so the destructor does nothing after an explicit restore().
    saved_ = -1;
}

} // namespace TestHelpers
