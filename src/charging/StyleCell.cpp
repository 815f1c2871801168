/*
 * Shows one option of the style editor as a sample on a button: a font, an icon or a colour. Each
 * configure method sets the button's background, text and icon for its kind and gives the cell a
 * spoken name, so one cell can change from one kind to another. Neither the button nor the mark
 * takes the mouse, which leaves clicks to the cell and its list. Selection is drawn by a separate
 * child widget laid over the button and kept at the cell's size.
 */
#include "charging/StyleCell.h"

#include "ui_StyleCell.h"

#include "style/ColorFromHex.h"
#include "core/Device.h"
#include "ui/Theme.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {
const QString kCellBackground = QStringLiteral("#1B2029");
// The same radius is written as 14px in buttonStyle(), so the two have to change together; the
// selection mark and the focus ring follow this one.
constexpr qreal kCornerRadius = 14;

// The colour is written with its alpha first, as Qt style sheets read eight digits: opaque navy
// becomes "#ff003366". A translucent colour therefore stays translucent.
QString buttonStyle(const QColor &background)
{
    return QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid rgba(255,255,255,0.14); "
                          "border-radius: 14px; }")
        .arg(background.name(QColor::HexArgb));
}
} // namespace

// The mark of the option in force, over the sample: a white ring inside the
// edge (clear of the focus ring) and a check in the corner, both edged in
// dark so they show on a white swatch as on a black one.
class StyleCellMark : public QWidget {
public:
    // Lies over the whole cell, so it has to let the mouse through. It stays hidden until
    // setSelected() shows it.
    explicit StyleCellMark(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor dark = Theme::background;
        // Inset by 5 on each side, with the radius reduced by the same 5 to 9, so the ring's
        // corners run parallel to the cell's.
        const QRectF ring = QRectF(rect()).adjusted(5, 5, -5, -5);
        p.setBrush(Qt::NoBrush);
        // The dark line is drawn first and is 4 wide; the white one of 2 on the same path leaves 1
        // of dark showing on either side.
        p.setPen(QPen(dark, 4));
        p.drawRoundedRect(ring, kCornerRadius - 5, kCornerRadius - 5);
        p.setPen(QPen(Qt::white, 2));
        p.drawRoundedRect(ring, kCornerRadius - 5, kCornerRadius - 5);

        // The disc has a radius of 8 around a point 11 in from the top right corner. In a cell 60
        // wide it is centred at (49, 11) and reaches from 41 to 57, before its outline.
        const QPointF c(width() - 11, 11);
        p.setPen(QPen(dark, 1.5));
        p.setBrush(Qt::white);
        p.drawEllipse(c, 8, 8);
        QPainterPath check;
        check.moveTo(c + QPointF(-4, 0.5));
        check.lineTo(c + QPointF(-1.2, 3.2));
        check.lineTo(c + QPointF(4, -2.8));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(dark, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(check);
    }
};

StyleCell::StyleCell(QWidget *parent)
    : CollectionViewCell(parent)
    , ui_(std::make_unique<Ui::StyleCell>())
{
    ui_->setupUi(this);
    btnStyle = ui_->btnStyle;
    // The list takes the tap, not the button.
    btnStyle->setAttribute(Qt::WA_TransparentForMouseEvents);
    mark_ = new StyleCellMark(this);
}

// Defined here because deleting the form through unique_ptr needs the complete Ui::StyleCell type.
StyleCell::~StyleCell() = default;

// The name goes to screen readers and to the tooltip, as a colour or icon sample has no text of
// its own.
void StyleCell::setName(const QString &name)
{
    setAccessibleName(name);
    setToolTip(name);
}

// Clears any icon left from another kind of sample. An empty name is replaced by the font's
// family.
void StyleCell::configureFont(const QFont &font, const QString &name)
{
    btnStyle->setStyleSheet(buttonStyle(QColor(kCellBackground)));
    btnStyle->setIcon(QIcon());
    // A sample of the label: the real level, or a plausible one when the
    // level is unknown.
    const QString level = batteryText();
    btnStyle->setText(level.isEmpty() ? QStringLiteral("85%") : level);
    btnStyle->setFont(font);
    setName(name.isEmpty() ? font.family() : name);
}

void StyleCell::configureIcon(const QImage &image, const QString &name)
{
    btnStyle->setStyleSheet(buttonStyle(QColor(kCellBackground)));
    btnStyle->setText(QString());
    // A null image gives an empty icon, which also removes the one shown before.
    btnStyle->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
    setName(name.isEmpty() ? QStringLiteral("Charging icon") : name);
}

void StyleCell::configureColor(const QString &hex)
{
    btnStyle->setIcon(QIcon());
    btnStyle->setText(QString());
    btnStyle->setStyleSheet(buttonStyle(colorFromHex(hex)));
    setName(colorName(hex));
}

// Gives a known opaque colour its name and any other its hex value: opaque 0x123456 gives "Colour
// #123456", and the same colour at alpha 0x80 gives "Colour #80123456".
QString StyleCell::colorName(const QString &hex)
{
    static const QList<std::pair<QRgb, const char *>> names = {
        {0xffffff, "White"},       {0x000000, "Black"},     {0xee28a0, "Magenta pink"}, {0xffc0cb, "Pink"},
        {0xff7373, "Salmon"},      {0x40e0d0, "Turquoise"}, {0xc6e2ff, "Pale blue"},    {0xd3ffce, "Mint"},
        {0xb0e0e6, "Powder blue"}, {0x003366, "Navy"},      {0xfff68f, "Light yellow"},
    };
    const QColor color = colorFromHex(hex);
    // A translucent colour skips the names, since the comparison below ignores alpha and would
    // call a half-clear white "White".
    if (color.alpha() == 255) {
        for (const auto &[rgb, name] : names) {
            // rgb() carries an alpha of 0xff in its top byte, which the table's values lack:
            // 0xff003366 is masked to 0x003366 and matches "Navy".
            if ((color.rgb() & 0xffffff) == rgb)
                return QString::fromLatin1(name);
        }
    }
    return QStringLiteral("Colour %1")
        .arg(color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb).toUpper());
}

void StyleCell::setSelected(bool selected)
{
    CollectionViewCell::setSelected(selected);
    // The mark is sized by hand here and in resizeEvent(). Raising it keeps it above the button.
    mark_->setGeometry(rect());
    mark_->raise();
    mark_->setVisible(selected);
}

void StyleCell::resizeEvent(QResizeEvent *event)
{
    CollectionViewCell::resizeEvent(event);
    mark_->setGeometry(rect());
}

// Matches the button's rounded corners, so the focus ring follows the sample's outline.
qreal StyleCell::focusRingRadius() const
{
    return kCornerRadius;
}
