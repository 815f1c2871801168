/*
 * Sets the application's dark look and shows where the keyboard focus is. Applying the theme sets
 * style, palette and style sheet, then turns the halos on. One FocusTracker, a child of the
 * application, filters its events to learn whether the keyboard was the last input and which
 * control has the focus. From these it chooses the halo's parent, then moves, shows or hides it.
 * Text fields get a border from the style sheet instead.
 */
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QStyleFactory>

namespace Theme {

namespace {

// Drawn around a focused control that draws no focus of its own.
class FocusHalo : public QWidget {
public:
    explicit FocusHalo(QWidget *parent)
        : QWidget(parent)
    {
        // The halo is raised over the control and covers it, so clicks must pass through.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("focusHalo"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on its path; without this inset the outer half of the ring would be
        // cut off.
        const QRectF r = QRectF(rect()).adjusted(focusRingWidth / 2.0, focusRingWidth / 2.0, -focusRingWidth / 2.0,
                                                 -focusRingWidth / 2.0);
        // Round as a pill or a round button, rounded a little on anything
        // taller.
        const qreal radius = std::min<qreal>(r.height() / 2, 24);
        p.setPen(QPen(accent, focusRingWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, radius, radius);
    }
};

// Watches the application's input: whether the user last typed or
// pointed (as a browser's focus-visible does), and where the focus goes.
// With halos on, keeps one around the focused control that needs it while
// the keyboard is in use, placed beside the control so it moves with it.
class FocusTracker : public QObject {
public:
    explicit FocusTracker(QApplication &app)
        : QObject(&app)
    {
        app.installEventFilter(this);
    }

    static FocusTracker *instance()
    {
        // The tracker dies with the application, and the QPointer then turns null instead of
        // dangling. Null is also returned while no QApplication exists.
        static QPointer<FocusTracker> tracker;
        if (!tracker) {
            if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
                tracker = new FocusTracker(*app);
        }
        return tracker;
    }

    bool keyboardInUse() const { return keyboard_; }
    void showHalos()
    {
        halos_ = true;
        // A control may have taken the focus before halos were on, and no new FocusIn would tell
        // of it.
        follow(QApplication::focusWidget());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // A modifier alone goes with clicks as often as with keys.
            if (!keyboard_ && key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt
                && key != Qt::Key_Meta && key != Qt::Key_AltGr) {
                keyboard_ = true;
                place();
            }
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            if (keyboard_) {
                keyboard_ = false;
                place();
            }
            break;
        case QEvent::FocusIn:
            // Windows get FocusIn too, and a QWindow must not be cast to a widget.
            if (watched->isWidgetType())
                follow(static_cast<QWidget *>(watched));
            break;
        case QEvent::FocusOut:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            // The halo's own move and show events pass here as well, but it is never the target,
            // so place does not set itself off again.
            if (watched == target_)
                place();
            break;
        default:
            break;
        }
        return false;
    }

private:
    static bool needsHalo(const QWidget *w)
    {
        // A focusHalo property on the widget decides either way, before its class does.
        const QVariant asked = w->property("focusHalo");
        if (asked.isValid())
            return asked.toBool();
        return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QAbstractSlider *>(w)
            || qobject_cast<const QComboBox *>(w);
    }

    void follow(QWidget *w)
    {
        if (!halos_)
            return;
        target_ = w && needsHalo(w) && w->parentWidget() ? w : nullptr;
        // The halo is a sibling of its control, so it is remade when the focus moves to another
        // parent and reused within the same one.
        if (target_ && (!halo_ || halo_->parentWidget() != w->parentWidget())) {
            delete halo_.data();
            halo_ = new FocusHalo(w->parentWidget());
        }
        place();
    }

    void place()
    {
        if (!halo_)
            return;
        // Hidden rather than deleted, so the next key press can bring it back.
        if (!keyboard_ || !target_ || !target_->hasFocus() || !target_->isVisible()) {
            halo_->hide();
            return;
        }
        // One more than the ring leaves a gap of a pixel. With a ring of 2, a control of 100 by 30
        // at (10, 10) gets a halo of 106 by 36 at (7, 7).
        const int out = focusRingWidth + 1;
        halo_->setGeometry(target_->geometry().adjusted(-out, -out, out, out));
        halo_->raise();
        halo_->show();
    }

    bool keyboard_ = false;
    bool halos_ = false;
    QPointer<QWidget> target_;
    QPointer<FocusHalo> halo_;
};

} // namespace

bool keyboardInUse()
{
    // The first call creates the tracker if nothing has yet, so input before that is not counted.
    const FocusTracker *tracker = FocusTracker::instance();
    return tracker && tracker->keyboardInUse();
}

void showFocusHalos(QApplication &app)
{
    Q_UNUSED(app);
    if (FocusTracker *tracker = FocusTracker::instance())
        tracker->showHalos();
}

QString styleSheet()
{
    return QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QAbstractSpinBox:focus"
                          " { border: %1px solid %2; border-radius: 6px; }")
        .arg(focusRingWidth - 1)
        .arg(accent.name());
}

void apply(QApplication &app)
{
    // The factory returns null for a style it does not know, which leaves the current one; the
    // application owns the one set.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    QPalette p;
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, panel);
    p.setColor(QPalette::AlternateBase, background);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, panel);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, background);
    p.setColor(QPalette::ToolTipBase, panel);
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::PlaceholderText, textSecondary);
    app.setPalette(p);
    app.setStyleSheet(styleSheet());
    showFocusHalos(app);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/app_icon.svg")));
}

} // namespace Theme
