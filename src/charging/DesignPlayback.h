#pragma once

#include "catalog/Result.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

class Player;
class PlayerLayer;
class QWidget;

// Which design's video plays, and keeping it playing. The video comes
// through the media cache; it loops, muted, filling its view. On the
// charging display (Show) a design that cannot be had or played gives way
// to the default, so a show is never black for want of the chosen one; a
// preview says it could not be had and can try again. A cached copy that
// turns out not to play is dropped, to be fetched again the next time.
class DesignPlayback : public QObject {
    Q_OBJECT
public:
    enum class Mode { Show, Preview };

    // The video shows in `host`, under its other children.
    DesignPlayback(Mode mode, const std::optional<QUrl> &url, QWidget *host, QObject *parent = nullptr);
    ~DesignPlayback() override;

    // Asks for the video (from the cache or the network).
    void start();
    // Asks again after it could not be had; nothing while one plays.
    void retry();
    // Plays while the display is seen, paused otherwise.
    void setPlaying(bool playing);

    // The design's video address; the default's once it gave way to it.
    const std::optional<QUrl> &url() const { return url_; }
    Player *player() const;
    PlayerLayer *layer() const;

Q_SIGNALS:
    // A preview's video could not be had (true), or is on its way (false).
    void unavailable(bool unavailable);
    // What plays is not what was chosen, or nothing plays, because this
    // machine cannot play it.
    void cannotPlayHere();
    // The show gave way to the default design.
    void urlChanged(const QUrl &url);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void request();
    void received(const Result<QUrl> &result);
    void playerFailed();
    bool fallBack();
    void dropPlayer();

    Mode mode_;
    std::optional<QUrl> url_;
    QPointer<QWidget> host_;
    QPointer<Player> player_;
    QPointer<PlayerLayer> layer_;
    bool playing_ = true;
    // The selected design could not be had: the default plays instead.
    bool triedDefault_ = false;
};
