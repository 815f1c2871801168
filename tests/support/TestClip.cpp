#include "TestClip.h"

#include <QProcess>

namespace TestHelpers {

bool makeTestClip(const QString &path, QSize size, double seconds)
{
    const QString source = QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=%3")
                               .arg(size.width())
                               .arg(size.height())
                               .arg(QString::number(seconds));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), source, QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-an"),
                  path});
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

} // namespace TestHelpers
