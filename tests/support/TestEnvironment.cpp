/*
 * Gives the process a private folder tree under /tmp, points the XDG variables at it and deletes
 * it at exit. g_root doubles as the flag that this was done, so a second call changes nothing and
 * root() is empty before the first. The variables must be set before any code reads them.
 */
#include "TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string g_root;
pid_t g_owner = 0;
QString g_binaryDir = QStringLiteral(AMPORA_BINARY_DIR);

// The folders go with the process that made them (not with forked children).
void removeFolders()
{
    // A forked child inherits the globals and the exit handler; without the pid check its exit
    // would delete folders the parent still uses.
    if (!g_root.empty() && getpid() == g_owner)
        QDir(QString::fromStdString(g_root)).removeRecursively();
}
} // namespace

namespace TestEnvironment {

void isolateUserFolders()
{
    if (!g_root.empty())
        return;
    char pattern[] = "/tmp/ampora-test-XXXXXX";
    // mkdtemp() writes the final name into the array itself, so it cannot be a string literal.
    const char *dir = mkdtemp(pattern);
    if (!dir)
        std::abort();
    g_root = dir;
    g_owner = getpid();
    std::atexit(removeFolders);
    for (const char *sub : {"config", "cache", "data", "runtime", "state"}) {
        const std::string path = g_root + "/" + sub;
        mkdir(path.c_str(), 0700);
    }
    setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g_root + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_root + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g_root + "/runtime").c_str(), 1);
    setenv("XDG_STATE_HOME", (g_root + "/state").c_str(), 1);
    // No session bus: screen-saver inhibit must cope without one.
    if (!std::getenv("AMPORA_TEST_KEEP_BUS"))
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ampora-test-bus", 1);
    // A platform chosen by the caller stays, unlike the XDG variables above, which are replaced
    // whatever they held.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Battery readings come from a folder the tests write, never this machine.
    if (!std::getenv("AMPORA_POWER_SUPPLY_ROOT")) {
        const std::string power = g_root + "/power_supply";
        mkdir(power.c_str(), 0700);
        setenv("AMPORA_POWER_SUPPLY_ROOT", power.c_str(), 1);
    }
}

QString root()
{
    return QString::fromStdString(g_root);
}

QString binaryDir()
{
    return g_binaryDir;
}

void setBinaryDir(const QString &dir)
{
    g_binaryDir = dir;
}

QString sampleDir()
{
    return QStringLiteral(AMPORA_SAMPLE_DIR);
}

} // namespace TestEnvironment
