/*
 * Gives the application its style, palette and style sheet, and draws a ring around the control
 * that has keyboard focus. Text inputs get their focus border from the style sheet, while buttons,
 * sliders and combo boxes get a separate halo widget. The keeper picks a target on each focus
 * change and watches that widget's events; both paths end in place(), which alone moves, shows or
 * hides the halo.
 */
#include "platform/ui/Theme.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QIcon>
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
        // The halo is raised over the control it surrounds, so clicks have to pass through it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("focusHalo"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A pen is centred on its path, so the path is moved in by half the pen's width to keep
        // the whole stroke inside the widget. The radius follows from this box: a height of 40
        // gives 20, a height of 100 is held at 24.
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

// Follows the keyboard's focus; keeps a halo around the controls that need
// one, placed beside them so it moves with them.
class FocusHaloKeeper : public QObject {
public:
    // Owned by the application object, and so destroyed with it.
    explicit FocusHaloKeeper(QApplication &app)
        : QObject(&app)
    {
        connect(&app, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { follow(now); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == target_) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                place();
                break;
            default:
                break;
            }
        }
        // The events are only observed; the control still receives them.
        return QObject::eventFilter(watched, event);
    }

private:
    static bool needsHalo(const QWidget *w)
    {
        if (!w)
            return false;
        // The property, once set, outranks the class test both ways: true asks for a halo on other
        // kinds of widget, false takes it off a button.
        const QVariant asked = w->property("focusHalo");
        if (asked.isValid())
            return asked.toBool();
        return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QAbstractSlider *>(w)
            || qobject_cast<const QComboBox *>(w);
    }

    void follow(QWidget *now)
    {
        // Stops watching the old control first, so one widget at most is filtered. target_ is a
        // QPointer and is already null if that control was deleted.
        if (target_)
            target_->removeEventFilter(this);
        target_ = nullptr;
        // A click shows the user where he is; the keyboard needs the ring.
        if (needsHalo(now) && now->parentWidget() && QGuiApplication::mouseButtons() == Qt::NoButton) {
            target_ = now;
            target_->installEventFilter(this);
            // The halo is a sibling of its control because it uses that control's geometry(),
            // which is in the parent's coordinates. Focus under another parent therefore needs a
            // new halo; one deleted along with its old parent reads as null here.
            if (!halo_ || halo_->parentWidget() != now->parentWidget()) {
                delete halo_.data();
                halo_ = new FocusHalo(now->parentWidget());
            }
        }
        // Runs without a target too, which is what hides the halo after a click or when focus goes
        // to a widget that needs none.
        place();
    }

    void place()
    {
        if (!halo_)
            return;
        if (!target_ || !target_->isVisible()) {
            halo_->hide();
            return;
        }
        // The extra pixel leaves a gap between ring and control: a ring width of 3 would put the
        // halo 4 pixels out on each side, 3 for the stroke and 1 clear.
        const int out = focusRingWidth + 1;
        halo_->setGeometry(target_->geometry().adjusted(-out, -out, out, out));
        halo_->raise();
        halo_->show();
    }

    QPointer<QWidget> target_;
    QPointer<FocusHalo> halo_;
};

} // namespace

void showFocusHalos(QApplication &app)
{
    // Repeated calls keep the one keeper, as a second would draw a second halo. The pointer clears
    // itself when the application goes, so a later one gets its own.
    static QPointer<FocusHaloKeeper> keeper;
    if (!keeper)
        keeper = new FocusHaloKeeper(app);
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
    // create() gives null when the style is unavailable, and the current style then stays. The
    // application takes ownership of the new one.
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
