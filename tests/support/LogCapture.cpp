/*
 * Puts a handler in front of Qt's present one and keeps the lines of one category. Qt takes a
 * plain function, so the handler finds the live capture through a global pointer. One mutex guards
 * both that pointer and the lines.
 */
#include "LogCapture.h"

#include <QLoggingCategory>

#include <mutex>

namespace TestHelpers {

namespace {
// The capture the handler fills; lines come from any thread.
std::mutex g_mutex;
LogCapture *g_current = nullptr;
QtMessageHandler g_previous = nullptr;
} // namespace

LogCapture::LogCapture(const char *category, Levels levels)
    : category_(category)
    , debug_(levels == Levels::withDebug)
{
    {
        std::lock_guard lock(g_mutex);
        Q_ASSERT(!g_current);
        g_current = this;
    }
    if (debug_)
        QLoggingCategory::setFilterRules(QString::fromLatin1(category_) + QStringLiteral(".debug=true"));
    g_previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture()
{
    // The old handler comes back first; a call still running in another thread then either
    // finishes its append or finds the pointer null.
    qInstallMessageHandler(g_previous);
    if (debug_)
        QLoggingCategory::setFilterRules(QString());
    std::lock_guard lock(g_mutex);
    g_current = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        // The lock ends with this block, so the previous handler runs without it and slow output
        // there does not block said().
        std::lock_guard lock(g_mutex);
        if (g_current && context.category && g_current->category_ == context.category)
            g_current->lines_.append({type, text});
    }
    if (g_previous)
        g_previous(type, context, text);
}

QStringList LogCapture::said(QtMsgType type, const QString &containing) const
{
    std::lock_guard lock(g_mutex);
    QStringList out;
    for (const Line &line : lines_) {
        if (line.type == type && line.text.contains(containing))
            out << line.text;
    }
    return out;
}

} // namespace TestHelpers
