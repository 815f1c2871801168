#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QPainter;

// cornerRadius, borderWidth and borderColor on any widget, kept as Qt
// dynamic properties so .ui files set them:
//   <property name="cornerRadius" stdset="0"><double>8</double></property>
// install() honours what the layout set: a rounded border painted above the
// widget's content and, for a radius above 0, the content clipped to the
// rounded shape. The C++ setters apply at once. Widgets that declare
// Q_CLASSINFO("paintsViewProperties", "true") (ImageView) paint both
// themselves, antialiased; they are only repainted.
namespace ViewProperties {

inline constexpr char kCornerRadius[] = "cornerRadius";
inline constexpr char kBorderWidth[] = "borderWidth";
inline constexpr char kBorderColor[] = "borderColor";

void setCornerRadius(QWidget *widget, qreal radius);
qreal cornerRadius(const QWidget *widget);
// True when the content is clipped to the rounded shape (radius > 0).
bool masksToBounds(const QWidget *widget);

void setBorderWidth(QWidget *widget, qreal width);
qreal borderWidth(const QWidget *widget);

// std::nullopt or an invalid colour: no border colour.
void setBorderColor(QWidget *widget, std::optional<QColor> color);
std::optional<QColor> borderColor(const QWidget *widget);

// Honours the properties on root and its descendants, and keeps doing so
// when they change or the widgets are resized.
void install(QWidget *root);

// The rounded outline both ViewProperties and self-painting widgets use.
void paintBorder(QPainter &painter, const QRectF &rect, qreal radius, qreal width, const QColor &color);

} // namespace ViewProperties
