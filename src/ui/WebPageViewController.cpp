/*
 * Fetches one address and shows the answer as a text document, with a status label in its place
 * while loading or after a failure. viewDidLoad() starts the request, once loadView() has made the
 * widgets the outcome is written to. A refused redirect, too many bytes and the deadline each
 * abort the reply, and the abort arrives in finish() like a normal end, so failures meet in
 * fail(). The state leaves Loading once, for Loaded or Failed, and stateChanged tells of it.
 */
#include "ui/WebPageViewController.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

namespace {
bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// A browser that fetches nothing: no local files, no network, no images.
class ReaderView : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

const QString kReaderStyle = QStringLiteral("body { color: #eee8ff; font-size: 16px; }"
                                            "h1 { color: #c9a8ff; font-size: 26px; }"
                                            "h2 { color: #ffffff; font-size: 19px; }"
                                            "a { color: #b9a4ff; }");

// Reader mode keeps the text and drops the page's own styling and scripts.
QString readerHtml(QString html)
{
    // The lazy match ends at the first closing tag of the same name, so text between two blocks
    // survives: a style block, a paragraph and a script block leave the paragraph.
    static const QRegularExpression dropped(QStringLiteral("<(style|script)\\b[^>]*>.*?</\\1\\s*>"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::DotMatchesEverythingOption);
    return html.remove(dropped);
}
} // namespace

WebPageViewController::WebPageViewController(const QUrl &url, const WebPageConfiguration &configuration,
                                             QWidget *parent)
    : ViewController(parent)
    , url_(url)
    , configuration_(configuration)
{
    setObjectName(QStringLiteral("WebPageViewController"));
}

WebPageViewController::~WebPageViewController()
{
    // reply_ is null once finish() has run. Otherwise abort() emits finished and finish() still
    // runs from here, while the child widgets it writes to exist.
    if (reply_)
        reply_->abort();
}

void WebPageViewController::loadView()
{
    // The selectors match the object names set below and in the constructor; a renamed widget
    // loses its style unless its selector is changed too.
    setStyleSheet(QStringLiteral("#WebPageViewController { background: #111316; }"
                                 "#webBar { background: #1B2029; }"
                                 "#webBar QPushButton { color: white; background: transparent; border: none; padding: "
                                 "8px 14px; font-weight: 600; }"
                                 "#webBar QPushButton:hover { color: #c9a8ff; }"
                                 "#webTitle { color: #9aa3b2; }"
                                 "#pageView { background: #111316; border: none; }"
                                 "#pageStatus { color: #9aa3b2; }"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("webBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(52);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 0, 8, 0);
    auto *close = new QPushButton(tr("Done"), bar);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setCursor(Qt::PointingHandCursor);
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    title_ = new QLabel(url_.host(), bar);
    title_->setObjectName(QStringLiteral("webTitle"));
    title_->setAlignment(Qt::AlignCenter);
    auto *open = new QPushButton(tr("Open in Browser"), bar);
    open->setObjectName(QStringLiteral("btnOpenInBrowser"));
    open->setCursor(Qt::PointingHandCursor);
    barLayout->addWidget(close);
    barLayout->addWidget(title_, 1);
    barLayout->addWidget(open);
    root->addWidget(bar);

    status_ = new QLabel(tr("Loading…"), this);
    status_->setObjectName(QStringLiteral("pageStatus"));
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    // status_ and page_ have the same stretch but are shown in turn, so the visible one fills the
    // room under the bar.
    root->addWidget(status_, 1);

    page_ = new ReaderView(this);
    page_->setObjectName(QStringLiteral("pageView"));
    page_->setOpenLinks(false);
    page_->setOpenExternalLinks(false);
    page_->document()->setDocumentMargin(24);
    page_->hide();
    root->addWidget(page_, 1);

    connect(close, &QPushButton::clicked, this, [this] { dismissViewController(true); });
    connect(open, &QPushButton::clicked, this, [this] { openExternally(url_); });
    // Relative links are resolved against the page's address: "privacy" on a page at /legal/terms
    // opens /legal/privacy on the same host.
    connect(page_, &QTextBrowser::anchorClicked, this,
            [this](const QUrl &link) { openExternally(url_.resolved(link)); });
}

void WebPageViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    load();
}

void WebPageViewController::load()
{
    // Fails before network_, reply_ and deadline_ are created, so they stay null in this case.
    if (!url_.isValid() || !isWebScheme(url_) || url_.host().isEmpty()) {
        fail(tr("This address can't be shown here."));
        return;
    }
    network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(url_);
    // This limit counts only time without progress, so a page that trickles in could go on and on;
    // deadline_ caps the whole fetch at 30 seconds.
    request.setTransferTimeout(kTransferTimeoutMs);
    // With this policy each redirect waits for redirectAllowed(), which the handler below emits
    // after checking the scheme.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setRawHeader("Accept", "text/html, text/plain;q=0.8");
    reply_ = network_->get(request);
    QNetworkReply *reply = reply_;
    // Redirects stay on the web: never to a file or another scheme.
    connect(reply, &QNetworkReply::redirected, this, [reply](const QUrl &to) {
        if (isWebScheme(to))
            Q_EMIT reply->redirectAllowed();
        else
            reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > kMaxPageBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
    deadline_ = new QTimer(this);
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline_->start(kDeadlineMs);
}

void WebPageViewController::finish(QNetworkReply *reply)
{
    // Deferred because the reply's own signal is still being delivered. reply_ is cleared next so
    // that the destructor leaves a finished reply alone.
    reply->deleteLater();
    reply_ = nullptr;
    deadline_->stop();
    // An aborted request carries an error, and an answer without an HTTP status reads as 0; either
    // way the page fails.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The header may go on after the type, as in "text/html; charset=utf-8", hence the
    // startsWith() tests. A missing header gives an empty string and is refused.
    const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString().toLower();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300)
        return fail(tr("This page couldn't be loaded."));
    if (!type.startsWith(u"text/html") && !type.startsWith(u"text/plain"))
        return fail(tr("This page isn't a document that can be shown here."));
    // Reading one byte past the limit tells a page that just fits from one that doesn't: 2097152
    // bytes pass, 2097153 are refused.
    const QByteArray body = reply->read(kMaxPageBytes + 1);
    if (body.size() > kMaxPageBytes)
        return fail(tr("This page is too large to show here."));

    if (type.startsWith(u"text/plain")) {
        page_->setPlainText(QString::fromUtf8(body));
    } else {
        // The decoder goes by the charset the document itself declares; UTF-8 is the fallback when
        // that one isn't supported.
        QStringDecoder decoder = QStringDecoder::decoderForHtml(body);
        QString html = decoder.isValid() ? QString(decoder(body)) : QString::fromUtf8(body);
        if (configuration_.entersReaderIfAvailable) {
            // Must precede setHtml(): a default style sheet applies only to HTML that is parsed
            // after it was set.
            page_->document()->setDefaultStyleSheet(kReaderStyle);
            html = readerHtml(html);
        }
        page_->setHtml(html);
        const QString docTitle = page_->documentTitle();
        if (!docTitle.isEmpty())
            title_->setText(docTitle);
    }
    status_->hide();
    page_->show();
    state_ = State::Loaded;
    Q_EMIT stateChanged(state_);
}

void WebPageViewController::fail(const QString &why)
{
    status_->setText(why + QLatin1Char('\n') + tr("You can still open it in your browser."));
    status_->show();
    page_->hide();
    state_ = State::Failed;
    Q_EMIT stateChanged(state_);
}

void WebPageViewController::openExternally(const QUrl &link)
{
    const QString scheme = link.scheme().toLower();
    // Links with other schemes, such as file, are dropped without a message, so a click on the
    // page can't open something on the user's disk.
    if (isWebScheme(link) || scheme == u"mailto")
        QDesktopServices::openUrl(link);
}
