#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace TestHelpers {

// Every line one logging category ("ampora.media") says while alive, with
// its level, from any thread; everything still reaches the handler before
// it. One capture at a time.
class LogCapture {
public:
    enum class Levels {
        // What the category says anyway (info and up for ours).
        asConfigured,
        // Its debug lines as well, for as long as the capture lives.
        withDebug,
    };

    explicit LogCapture(const char *category, Levels levels = Levels::asConfigured);
    ~LogCapture();
    Q_DISABLE_COPY(LogCapture)

    // The lines said at `type` that contain `containing`.
    QStringList said(QtMsgType type, const QString &containing = QString()) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text);

    struct Line {
        QtMsgType type;
        QString text;
    };
    const QByteArray category_;
    const bool debug_;
    QList<Line> lines_;
};

} // namespace TestHelpers
