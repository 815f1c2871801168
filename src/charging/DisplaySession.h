#pragma once

#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;
class ScreenSaverMonitor;
class SessionLock;
class SleepWatch;

// Whether the charging display is seen, and what follows from it. Asleep
// while nobody can see the screen (its window hidden, minimised or not
// exposed, the screen saver up, the system asleep, the session locked);
// awake again at once when seen. While awake it keeps the screen on and
// lets the session lock once nobody has touched the machine for the lock
// delay (the preference, else the desktop's own).
//
// Without a widget to watch (watch() never called) only the session's
// state counts, so it runs without a screen.
class DisplaySession : public QObject {
    Q_OBJECT
public:
    explicit DisplaySession(QObject *parent = nullptr);
    ~DisplaySession() override;

    // Follows the window this widget is in (and the widget's own
    // visibility); again whenever it may have moved to another window.
    void watch(QWidget *widget);
    // The display has appeared: from now on its window decides. Until
    // then a watched display counts as seen.
    void start();
    // Looks again (a show or hide event of the watched widget).
    void update();
    // A tick of the display's clock: the lock's idle count is checked.
    void tick();

    bool isAwake() const { return awake_; }
    SessionLock *sessionLock() const { return lock_; }

Q_SIGNALS:
    void awakeChanged(bool awake);
    // The pointer moved or clicked in the watched window.
    void pointerActive();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isSeen() const;
    void setAwake(bool awake);
    void hold(bool on);

    QPointer<QWidget> widget_;
    QPointer<QWidget> watchedWindow_;
    QPointer<QWindow> watchedHandle_;
    ScreenSaverMonitor *screenSaver_ = nullptr;
    SleepWatch *sleep_ = nullptr;
    SessionLock *lock_ = nullptr;
    bool awake_ = true;
    bool held_ = false;
    bool started_ = false;
    // A window is not exposed yet just after it is shown; only losing an
    // exposure it had counts.
    bool exposedOnce_ = false;
};
