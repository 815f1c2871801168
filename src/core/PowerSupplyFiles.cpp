#include "core/PowerSupplyFiles.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PowerSupplyFiles {

QString root()
{
    const QByteArray root = qgetenv("AMPORA_POWER_SUPPLY_ROOT");
    return root.isEmpty() ? QStringLiteral("/sys/class/power_supply") : QString::fromLocal8Bit(root);
}

QString read(const QString &path)
{
    // Without O_NONBLOCK a FIFO put in a supply's place would hold the
    // caller until someone writes to it; only a regular file is read.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    char buffer[64];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return {};
    return QString::fromUtf8(buffer, int(n)).trimmed();
}

} // namespace PowerSupplyFiles
