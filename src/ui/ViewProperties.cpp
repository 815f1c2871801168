/*
 * Turns three dynamic properties into a clipped shape and a border overlay. The setters and
 * outside setProperty() calls take the same path on a watched widget: the change raises an event,
 * the shared Watcher sees it, and apply() brings mask and overlay in line. apply() derives both
 * afresh from the current size and properties, so it can be repeated. install() covers values that
 * were set before the filter was there.
 */
#include "ui/ViewProperties.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QDynamicPropertyChangeEvent>
#include <QMetaClassInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>

#include <algorithm>

namespace {

// Marks the widgets whose mask we set, so a mask of their own survives.
constexpr char kMaskedByUs[] = "_viewPropertiesMasked";

// indexOfClassInfo() also searches base classes, so a subclass of a self-painting widget counts as
// one too.
bool paintsItself(const QWidget *w)
{
    const QMetaObject *mo = w->metaObject();
    const int i = mo->indexOfClassInfo("paintsViewProperties");
    return i >= 0 && qstrcmp(mo->classInfo(i).value(), "true") == 0;
}

// Leaves out other dynamic properties, among them the mask marker that apply() sets itself;
// reacting to that one would run apply() inside apply().
bool isOurs(const QByteArray &name)
{
    return name == ViewProperties::kCornerRadius || name == ViewProperties::kBorderWidth
        || name == ViewProperties::kBorderColor;
}

// The border, painted above the widget's children.
class BorderOverlay : public QWidget {
    Q_OBJECT
public:
    explicit BorderOverlay(QWidget *host)
        : QWidget(host)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QWidget *host = parentWidget();
        QPainter p(this);
        ViewProperties::paintBorder(p, QRectF(rect()), ViewProperties::cornerRadius(host),
                                    ViewProperties::borderWidth(host),
                                    ViewProperties::borderColor(host).value_or(QColor()));
    }
};

BorderOverlay *overlayOf(const QWidget *w)
{
    // Direct children only: a nested widget may have a border of its own, and that overlay must
    // not be taken for this one's.
    return w->findChild<BorderOverlay *>(QString(), Qt::FindDirectChildrenOnly);
}

QRegion roundedRegion(const QRect &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

void apply(QWidget *w)
{
    if (paintsItself(w)) {
        w->update();
        return;
    }
    // At most half the shorter side: radius 50 on a 100 by 40 widget becomes 20, giving fully
    // round ends. A widget with no size yields 0, and the resize that gives it one sets the mask.
    const qreal radius = std::min<qreal>(ViewProperties::cornerRadius(w), std::min(w->width(), w->height()) / 2.0);
    if (radius > 0) {
        w->setMask(roundedRegion(w->rect(), radius));
        if (!w->property(kMaskedByUs).toBool())
            w->setProperty(kMaskedByUs, true);
    } else if (w->property(kMaskedByUs).toBool()) {
        w->clearMask();
        w->setProperty(kMaskedByUs, QVariant());
    }

    const bool bordered = ViewProperties::borderWidth(w) > 0 && ViewProperties::borderColor(w).has_value();
    BorderOverlay *overlay = overlayOf(w);
    if (bordered) {
        if (!overlay)
            overlay = new BorderOverlay(w);
        overlay->setGeometry(w->rect());
        overlay->raise();
        overlay->show();
        overlay->update();
    } else if (overlay) {
        overlay->hide();
        overlay->deleteLater();
        // deleteLater() leaves the overlay alive until the event loop runs; without a parent,
        // overlayOf() no longer finds it, so a border set in the meantime gets a fresh one.
        overlay->setParent(nullptr);
    }
}

// Keeps masks and borders in step with size, property and child changes.
class Watcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *obj, QEvent *event) override
    {
        auto *w = qobject_cast<QWidget *>(obj);
        if (!w)
            return false;
        switch (event->type()) {
        case QEvent::Resize:
            apply(w);
            break;
        case QEvent::DynamicPropertyChange:
            if (isOurs(static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName()))
                apply(w);
            break;
        case QEvent::ChildAdded:
            // New children go on top; the border stays above them.
            if (BorderOverlay *overlay = overlayOf(w); overlay && static_cast<QChildEvent *>(event)->child() != overlay)
                overlay->raise();
            break;
        default:
            break;
        }
        return false;
    }
};

Watcher *watcher()
{
    // One filter serves the watched widgets together. It is a child of the application and goes
    // with it; the QPointer then turns null instead of dangling.
    static QPointer<Watcher> instance;
    if (!instance)
        instance = new Watcher(QCoreApplication::instance());
    return instance;
}

void watch(QWidget *w)
{
    // Installing the same filter again only moves it to the front, so calling watch() repeatedly
    // doesn't make apply() run twice per event.
    if (!paintsItself(w))
        w->installEventFilter(watcher());
}

bool hasAny(const QWidget *w)
{
    return w->property(ViewProperties::kCornerRadius).isValid() || w->property(ViewProperties::kBorderWidth).isValid()
        || w->property(ViewProperties::kBorderColor).isValid();
}

} // namespace

namespace ViewProperties {

void setCornerRadius(QWidget *widget, qreal radius)
{
    // Watching must come first: the change event from setProperty() is what applies the radius.
    watch(widget);
    widget->setProperty(kCornerRadius, std::max<qreal>(0, radius));
}

qreal cornerRadius(const QWidget *widget)
{
    return widget->property(kCornerRadius).toReal();
}

bool masksToBounds(const QWidget *widget)
{
    return cornerRadius(widget) > 0;
}

void setBorderWidth(QWidget *widget, qreal width)
{
    watch(widget);
    widget->setProperty(kBorderWidth, std::max<qreal>(0, width));
}

qreal borderWidth(const QWidget *widget)
{
    return widget->property(kBorderWidth).toReal();
}

void setBorderColor(QWidget *widget, std::optional<QColor> color)
{
    watch(widget);
    if (color && color->isValid())
        widget->setProperty(kBorderColor, *color);
    else
        widget->setProperty(kBorderColor, QVariant());
}

std::optional<QColor> borderColor(const QWidget *widget)
{
    const QVariant v = widget->property(kBorderColor);
    if (!v.isValid())
        return std::nullopt;
    const QColor c = v.value<QColor>();
    if (!c.isValid())
        return std::nullopt;
    return c;
}

void install(QWidget *root)
{
    if (!root)
        return;
    // The list is taken before apply() adds overlays, so the loop doesn't walk over new ones.
    // findChildren() leaves out root itself, hence the prepend.
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : std::as_const(widgets)) {
        if (!hasAny(w))
            continue;
        watch(w);
        // The values may have been set before the filter was in place, in which case no event will
        // bring them.
        apply(w);
    }
}

void paintBorder(QPainter &painter, const QRectF &rect, qreal radius, qreal width, const QColor &color)
{
    if (width <= 0 || !color.isValid() || color.alpha() == 0 || rect.isEmpty())
        return;
    // Drawn inside the bounds, its outer edge following the corner radius.
    const qreal w = std::min(width, std::min(rect.width(), rect.height()) / 2);
    // A pen is centred on its path, so the path lies half a width inside. With width 4 and radius
    // 10, a 100 by 60 rectangle gives a 96 by 56 path of radius 8, whose outer edge is back at 8 +
    // 2 = 10.
    const QRectF r = rect.adjusted(w / 2, w / 2, -w / 2, -w / 2);
    const qreal rr = std::clamp<qreal>(radius - w / 2, 0, std::min(r.width(), r.height()) / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // Square corners stay square (the default join bevels them).
    painter.setPen(QPen(color, w, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    if (rr > 0)
        painter.drawRoundedRect(r, rr, rr);
    else
        painter.drawRect(r);
    painter.restore();
}

} // namespace ViewProperties

#include "ViewProperties.moc"
