/*
 * Finds the folder of the bundled catalog and serves two things from it: the decoded document
 * through load(), and paths of single design files through localFile(). Both go through
 * directory(), which takes the first of candidates() that holds the document. Nothing is
 * remembered between calls, so each one looks at the environment and the disk again.
 */
#include "catalog/BundledCatalog.h"

#include "catalog/CatalogJson.h"
#include "catalog/Logging.h"
#include "config/BuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

const QString kDocument = QStringLiteral("catalog/collections.json");
const QString kDesigns = QStringLiteral("designs");

// False as well when the path cannot be looked up, so an absent file needs no check of its own.
bool isRegularFile(const QString &path)
{
    // Not followed: a link in the bundle could point anywhere.
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// Keeps a name joined to the designs folder from leading out of it, as "../x" would.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(u'\0'));
}

} // namespace

QStringList BundledCatalog::candidates()
{
    if (qEnvironmentVariableIsSet("AMPORA_BUNDLED_DIR")) {
        // Set and empty: no bundle at all.
        const QString only = qEnvironmentVariable("AMPORA_BUNDLED_DIR");
        return only.isEmpty() ? QStringList() : QStringList{only};
    }
    QStringList out;
    // Relative to the program, so an install moved elsewhere (or unpacked
    // under DESTDIR) still finds its own files.
    if (QCoreApplication::instance())
        out << QDir::cleanPath(QCoreApplication::applicationDirPath() + u'/'
                               + QString::fromUtf8(BuildConfig::bundledRelativeDir));
    for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        out << dir + QStringLiteral("/ampora");
    // The program's own folder can also be one of the data folders. The first mention stays, so
    // the order of preference holds.
    out.removeDuplicates();
    return out;
}

std::optional<QString> BundledCatalog::directory()
{
    // The document's presence alone decides. If it then fails to decode, load() gives up and does
    // not try the next folder.
    for (const QString &dir : candidates()) {
        if (isRegularFile(dir + u'/' + kDocument))
            return dir;
    }
    return std::nullopt;
}

std::optional<BaseResponse> BundledCatalog::load()
{
    const std::optional<QString> dir = directory();
    if (!dir) {
        qCWarning(lcCatalog) << "no bundled catalog in" << candidates();
        return std::nullopt;
    }
    QFile file(*dir + u'/' + kDocument);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcCatalog).noquote() << "cannot read the bundled catalog" << file.fileName() << file.errorString();
        return std::nullopt;
    }
    // The decoder refuses anything larger; reading more would be wasted.
    const QByteArray json = file.read(CatalogJson::maxDocumentSize + 1);
    // A document over the limit arrives one byte too long, so it is refused for its size and not
    // decoded from a shortened text.
    Result<BaseResponse> decoded = CatalogJson::decodeBaseResponse(json);
    if (!decoded) {
        qCWarning(lcCatalog).noquote() << "the bundled catalog" << file.fileName()
                                       << "does not decode:" << decoded.error();
        return std::nullopt;
    }
    return std::move(decoded).value();
}

std::optional<QString> BundledCatalog::localFile(const QString &fileName)
{
    if (!isPlainName(fileName))
        return std::nullopt;
    // Designs come only from the folder whose document is in use; a file of that name in a later
    // candidate is not considered.
    const std::optional<QString> dir = directory();
    if (!dir)
        return std::nullopt;
    const QString path = *dir + u'/' + kDesigns + u'/' + fileName;
    if (!isRegularFile(path))
        return std::nullopt;
    return path;
}
