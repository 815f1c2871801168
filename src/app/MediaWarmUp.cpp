/*
 * Plays a cached video, muted, in a temporary player that goes away at its first frame, on failure
 * or after five seconds. With no cached video it does nothing.
 */
#include "app/MediaWarmUp.h"

#include "catalog/CacheManager.h"
#include "charging/PreviewViewController.h"
#include "media/Player.h"

#include <QDir>
#include <QFile>
#include <QTimer>

void warmUpMediaStack(QObject *context)
{
    const QDir cache(CacheManager::shared().mainDirectoryUrl());
    // The video a charge request will play, or any cached one.
    QString local = cache.filePath(PreviewViewController::selectedVideoURL().fileName());
    if (!QFile::exists(local)) {
        const QStringList videos = cache.entryList({QStringLiteral("*.mp4")}, QDir::Files);
        if (videos.isEmpty())
            return;
        local = cache.filePath(videos.first());
    }
    auto *player = new Player(QUrl::fromLocalFile(local), context);
    player->setMuted(true);
    QObject::connect(player, &Player::framePresented, player, &QObject::deleteLater);
    QObject::connect(player, &Player::failed, player, &QObject::deleteLater);
    // The player is the timer's context, so if it is deleted earlier the timeout never touches it.
    QTimer::singleShot(5000, player, &QObject::deleteLater);
    player->play();
}
