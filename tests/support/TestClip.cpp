/*
 * Makes test clips by running the ffmpeg program on its generated testsrc2 pictures. The makers
 * build an argument list and hand it to one helper, which blocks until the program ends and turns
 * the outcome into a bool. The under-indexed clip takes a second step: the finished file is read
 * into memory, findBox() locates two tables of the sample index, and one count in each is
 * overwritten in place.
 */
#include "TestClip.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QtEndian>

namespace TestHelpers {

namespace {

bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
    // Success needs an end within 120 s, no crash and exit code 0; a program that could not start
    // already fails the first test.
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString pattern(QSize size, double seconds)
{
    return QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=%3")
        .arg(size.width())
        .arg(size.height())
        .arg(QString::number(seconds));
}

// Offset of the first box of `type` within [from, to), searching the
// containers on the way to the sample table; -1 when there is none.
qsizetype findBox(const QByteArray &data, qsizetype from, qsizetype to, const QByteArray &type)
{
    static const QList<QByteArray> containers{"moov", "trak", "mdia", "minf", "stbl"};
    while (from + 8 <= to) {
        const quint32 size = qFromBigEndian<quint32>(data.constData() + from);
        const QByteArray name = data.mid(from + 4, 4);
        // The size includes the 8-byte header, so a value of 0 would keep the walk on this box
        // forever, and one reaching past `to` would lead outside the parent.
        if (size < 8 || from + size > to)
            return -1;
        if (name == type)
            return from;
        if (containers.contains(name)) {
            const qsizetype inner = findBox(data, from + 8, from + size, type);
            if (inner >= 0)
                return inner;
        }
        from += size;
    }
    return -1;
}

} // namespace

bool makeTestClip(const QString &path, QSize size, double seconds)
{
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), pattern(size, seconds),
                   QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"),
                   QStringLiteral("libx264"), QStringLiteral("-an"), path});
}

bool makeUnderIndexedClip(const QString &path, QSize size, double seconds)
{
    if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), pattern(size, seconds),
                 QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"),
                 QStringLiteral("libx264"), QStringLiteral("-bf"), QStringLiteral("0"), QStringLiteral("-an"),
                 QStringLiteral("-movflags"), QStringLiteral("+faststart"), path}))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray data = file.readAll();
    // Sample sizes (stsz: version and flags, default size, count) and
    // sample times (stts: version and flags, entries, first entry's count).
    const qsizetype stsz = findBox(data, 0, data.size(), "stsz");
    const qsizetype stts = findBox(data, 0, data.size(), "stts");
    if (stsz < 0 || stts < 0)
        return false;
    // Offset 16 is the 8-byte box header, 4 bytes of version and flags, then the 4-byte default
    // size; in stts the entry count takes those last 4 bytes.
    qToBigEndian<quint32>(1, data.data() + stsz + 16);
    qToBigEndian<quint32>(1, data.data() + stts + 16);
    // readAll() left the position at the end. The edit keeps the length, so the offsets stored in
    // the file still hold.
    return file.seek(0) && file.write(data) == data.size();
}

bool makeAv1Clip(const QString &path, QSize size)
{
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), pattern(size, 0.3),
                   QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"),
                   QStringLiteral("libaom-av1"), QStringLiteral("-cpu-used"), QStringLiteral("8"), QStringLiteral("-an"),
                   path});
}

} // namespace TestHelpers
