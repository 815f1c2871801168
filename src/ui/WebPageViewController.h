#pragma once

#include "ui/ViewController.h"

#include <QUrl>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QTextBrowser;
class QTimer;

struct WebPageConfiguration {
    // Show the page's text as a clean document rather than its own styling.
    bool entersReaderIfAvailable = false;
};

// A web page shown inside the app (the terms, the privacy policy): fetched
// over http or https only, bounded in time and size, and drawn as a
// readable document. Nothing on the page runs or loads anything; links
// open in the system browser, and so does "Open in Browser".
class WebPageViewController : public ViewController {
    Q_OBJECT
public:
    static constexpr qint64 kMaxPageBytes = 2 * 1024 * 1024;
    static constexpr int kTransferTimeoutMs = 15'000;
    static constexpr int kDeadlineMs = 30'000;

    WebPageViewController(const QUrl &url, const WebPageConfiguration &configuration, QWidget *parent = nullptr);
    ~WebPageViewController() override;

    QUrl url() const { return url_; }
    WebPageConfiguration configuration() const { return configuration_; }

    enum class State { Loading, Loaded, Failed };
    State state() const { return state_; }

Q_SIGNALS:
    void stateChanged(WebPageViewController::State state);

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void load();
    void finish(QNetworkReply *reply);
    void fail(const QString &why);
    void openExternally(const QUrl &link);

    QUrl url_;
    WebPageConfiguration configuration_;
    State state_ = State::Loading;
    QNetworkAccessManager *network_ = nullptr;
    QNetworkReply *reply_ = nullptr;
    QTimer *deadline_ = nullptr;
    QTextBrowser *page_ = nullptr;
    QLabel *status_ = nullptr;
    QLabel *title_ = nullptr;
};
