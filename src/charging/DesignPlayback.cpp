/*
 * Fetches a design's video through the cache and plays it in the host widget. request() asks
 * CacheManager, received() builds the Player and PlayerLayer, and playerFailed() takes them down
 * again. Both kinds of failure, no file and no playback, lead to fallBack() for a show or to
 * unavailable(true) for a preview. A null player_ means nothing plays: it lets retry() ask again
 * and received() accept an answer.
 */
#include "charging/DesignPlayback.h"

#include "catalog/AssetURL.h"
#include "catalog/CacheManager.h"
#include "charging/Logging.h"
#include "core/NotificationCenter.h"
#include "media/AudioSession.h"
#include "media/Player.h"
#include "video/PlayerLayer.h"

#include <QEvent>
#include <QFileInfo>
#include <QWidget>

DesignPlayback::DesignPlayback(Mode mode, const std::optional<QUrl> &url, QWidget *host, QObject *parent)
    : QObject(parent)
    , mode_(mode)
    , url_(url)
    , host_(host)
{
    // Starts the video again when the app becomes active, unless setPlaying(false) is in force.
    NotificationCenter::defaultCenter().addObserver(this, Notifications::applicationDidBecomeActive,
                                                    [this](const Notification &) {
                                                        if (player_ && playing_)
                                                            player_->play();
                                                    });
}

DesignPlayback::~DesignPlayback()
{
    // Layer first, as it was built on the player. Had the host taken the layer with it, the
    // QPointer would be null and the delete do nothing.
    delete layer_;
    delete player_;
    if (host_)
        host_->removeEventFilter(this);
}

Player *DesignPlayback::player() const
{
    return player_;
}

PlayerLayer *DesignPlayback::layer() const
{
    return layer_;
}

void DesignPlayback::start()
{
    request();
}

void DesignPlayback::retry()
{
    if (!player_)
        request();
}

void DesignPlayback::setPlaying(bool playing)
{
    // Remembered without a player too: received() reads it to decide whether a new player starts.
    playing_ = playing;
    if (!player_)
        return;
    if (playing)
        player_->play();
    else
        player_->pause();
}

void DesignPlayback::request()
{
    Q_EMIT unavailable(false);
    // A design without a usable video address shows no video; the rest of
    // the screen works as usual.
    if (!url_)
        return;
    // Going away stops a download under way for it.
    QPointer<DesignPlayback> self(this);
    // The same encoded address is the key playerFailed() hands to discard(); the two have to stay
    // alike.
    CacheManager::shared().getFile(
        url_->toString(QUrl::FullyEncoded),
        [self](const Result<QUrl> &result) {
            if (self)
                self->received(result);
        },
        this);
}

bool DesignPlayback::fallBack()
{
    if (mode_ != Mode::Show || triedDefault_ || url_ == defaultVideoURL())
        return false;
    // Set before asking, so a default that fails as well ends the chain instead of asking for
    // itself again.
    triedDefault_ = true;
    url_ = defaultVideoURL();
    Q_EMIT urlChanged(*url_);
    request();
    return true;
}

void DesignPlayback::received(const Result<QUrl> &result)
{
    if (!result) {
        qCWarning(lcCharging).noquote() << "no video for" << (url_ ? url_->toDisplayString() : QString()) << "-"
                                        << result.error();
        if (!fallBack() && mode_ == Mode::Preview)
            Q_EMIT unavailable(true);
        return;
    }
    // A second answer, say after two quick retries, must not build a second player.
    if (player_ || !host_)
        return;
    Q_EMIT unavailable(false);
    player_ = new Player(result.value(), this);
    player_->setMuted(true);
    player_->setLooping(true);
    connect(player_, &Player::failed, this, &DesignPlayback::playerFailed);
    if (playing_)
        player_->play();

    layer_ = new PlayerLayer(player_, host_);
    layer_->setVideoGravity(VideoGravity::ResizeAspectFill);
    layer_->setGeometry(host_->rect());
    layer_->show();
    host_->installEventFilter(this);

    // Audio trouble is only logged; the video plays on. setActive() is tried only once
    // setCategory() has succeeded.
    QString error;
    AudioSession &session = AudioSession::shared();
    if (!session.setCategory(AudioSession::Category::Playback, AudioSession::Mode::Default,
                             AudioSession::Options::MixWithOthers, &error)
        || !session.setActive(true, AudioSession::Options::None, &error))
        qCWarning(lcCharging).noquote() << error;
}

void DesignPlayback::playerFailed()
{
    // Deletion is deferred, so the old player may still signal after dropPlayer().
    if (!player_)
        return;
    // Read now, because dropPlayer() clears player_.
    const Player::Failure kind = player_->failure();
    const QUrl local = player_->url();
    qCWarning(lcCharging).noquote() << "the video" << local.toDisplayString() << "does not play:"
                                    << player_->errorString();
    // A cached copy that cannot play is fetched again the next time; the
    // bundled files are not ours to drop.
    if (kind == Player::Failure::unplayableFile && url_ && local.isLocalFile()
        && QFileInfo(local.toLocalFile()).absolutePath() == CacheManager::shared().mainDirectoryUrl())
        CacheManager::shared().discard(url_->toString(QUrl::FullyEncoded));
    // Has to come before fallBack(), since received() ignores an answer while player_ is set.
    dropPlayer();
    if (kind == Player::Failure::missingDecoder)
        Q_EMIT cannotPlayHere();
    if (mode_ == Mode::Preview) {
        Q_EMIT unavailable(true);
        return;
    }
    // The show goes on with the default design where it can.
    if (!fallBack())
        Q_EMIT cannotPlayHere();
}

void DesignPlayback::dropPlayer()
{
    if (host_)
        host_->removeEventFilter(this);
    // Queued: this may run inside the player's own signal.
    if (layer_)
        layer_->deleteLater();
    if (player_)
        player_->deleteLater();
    // Cleared at once: the QPointers would stay set until the deferred deletion runs.
    layer_ = nullptr;
    player_ = nullptr;
}

bool DesignPlayback::eventFilter(QObject *watched, QEvent *event)
{
    // A desktop window changes size (and goes full screen): the video keeps
    // filling its view.
    if (watched == host_ && event->type() == QEvent::Resize && layer_)
        layer_->setGeometry(host_->rect());
    return QObject::eventFilter(watched, event);
}
