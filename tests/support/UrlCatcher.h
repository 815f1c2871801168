#pragma once

// Stands in for the desktop's browser: QDesktopServices hands it the links
// the app opens, so a test sees them instead of a browser starting.

#include <QList>
#include <QObject>
#include <QUrl>

namespace TestHelpers {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace TestHelpers
