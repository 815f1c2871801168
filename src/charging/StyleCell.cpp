#include "charging/StyleCell.h"

#include "ui_StyleCell.h"

#include "charging/ColorFromHex.h"
#include "platform/core/Device.h"

#include <QIcon>
#include <QPixmap>

namespace {
const QString kCellBackground = QStringLiteral("#1B2029");

QString buttonStyle(const QColor &background)
{
    return QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid rgba(255,255,255,0.14); "
                          "border-radius: 14px; }")
        .arg(background.name(QColor::HexArgb));
}
} // namespace

StyleCell::StyleCell(QWidget *parent)
    : CollectionViewCell(parent)
    , ui_(std::make_unique<Ui::StyleCell>())
{
    ui_->setupUi(this);
    btnStyle = ui_->btnStyle;
    // The list takes the tap, not the button.
    btnStyle->setAttribute(Qt::WA_TransparentForMouseEvents);
}

StyleCell::~StyleCell() = default;

void StyleCell::configureFont(const QFont &font)
{
    btnStyle->setStyleSheet(buttonStyle(QColor(kCellBackground)));
    btnStyle->setIcon(QIcon());
    btnStyle->setText(batteryText());
    btnStyle->setFont(font);
}

void StyleCell::configureIcon(const QImage &image)
{
    btnStyle->setStyleSheet(buttonStyle(QColor(kCellBackground)));
    btnStyle->setText(QString());
    btnStyle->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
}

void StyleCell::configureColor(const QString &hex)
{
    btnStyle->setIcon(QIcon());
    btnStyle->setText(QString());
    btnStyle->setStyleSheet(buttonStyle(colorFromHex(hex)));
}
