#pragma once

#include <QObject>
#include <QPointer>

#include "ui/Window.h"

// Holds the scene's window; its scene callbacks have nothing to do.
class SceneDelegate : public QObject {
    Q_OBJECT
public:
    explicit SceneDelegate(QObject *parent = nullptr);

    QPointer<Window> window;

    void sceneWillConnectToSession() { }
    void sceneDidDisconnect() { }
    void sceneDidBecomeActive() { }
    void sceneWillResignActive() { }
    void sceneWillEnterForeground() { }
    void sceneDidEnterBackground() { }
};
