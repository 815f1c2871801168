/*
 * Keeps the overlay's widgets in step with the stored charging style. The constructor loads the
 * style from the preferences and shows it. After that, each choice made in the editor goes into
 * style_ together with the preferences, and apply() then shows the whole style again. Listeners
 * hear of each pass through applied(), while offerChoices() goes the other way and tells the
 * editor what can be chosen and what is in force.
 */
#include "charging/OverlayStyle.h"

#include "charging/StyleEditor.h"
#include "core/UserDefaults.h"
#include "style/ColorFromHex.h"
#include "ui/Fonts.h"
#include "ui/ImageView.h"
#include "ui/Images.h"

#include <QLabel>

namespace {
// Both sizes are in pixels, as percentageFont() hands them to setPixelSize().
constexpr int kPercentageFontSize = 26;
constexpr int kDetailsFontSize = 17;

// An unknown font name falls back to the application's default font. The pixel size is set on
// either, so the fallback has the same size as the font asked for.
QFont percentageFont(const QString &fontName, int size)
{
    QFont font = Fonts::fontWithName(fontName, size).value_or(QFont());
    font.setPixelSize(size);
    return font;
}
} // namespace

OverlayStyle::OverlayStyle(QLabel *percentage, QLabel *details, ImageView *icon, StyleEditor *editor, QObject *parent)
    : QObject(parent)
    , percentage_(percentage)
    , details_(details)
    , icon_(icon)
    , editor_(editor)
    , style_(ChargingStyle::load(UserDefaults::standard()))
{
    connect(editor, &StyleEditor::visibilityChanged, this, &OverlayStyle::setVisible);
    connect(editor, &StyleEditor::colorChosen, this, [this](StyleChange element, const QString &hex) {
        style_.setColor(element, hex, UserDefaults::standard());
        apply();
    });
    connect(editor, &StyleEditor::fontChosen, this, [this](const QString &fontName) {
        style_.setPercentageFont(fontName, UserDefaults::standard());
        apply();
    });
    connect(editor, &StyleEditor::iconChosen, this, [this](const QString &imageName) {
        style_.setIconImage(imageName, UserDefaults::standard());
        apply();
    });
    // Shows the stored look at once. The applied() sent from here reaches no outside listener,
    // since nobody can connect before the constructor returns; the creator has to do its first
    // update itself.
    apply();
}

void OverlayStyle::setVisible(StyleChange element, bool visible)
{
    style_.setVisible(element, visible, UserDefaults::standard());
    apply();
}

// Can be called after any change, as it sets everything from style_. Only the font and the image
// are skipped when their names are unchanged: going from "#ffffff" to "#ee28a0" sets new palettes
// and loads no font.
void OverlayStyle::apply()
{
    percentage_->setVisible(style_.percentageVisible);
    QPalette p = percentage_->palette();
    p.setColor(QPalette::WindowText, colorFromHex(style_.percentageColor));
    percentage_->setPalette(p);
    if (lastFont_ != style_.percentageFont) {
        lastFont_ = style_.percentageFont;
        percentage_->setFont(percentageFont(style_.percentageFont, kPercentageFontSize));
        details_->setFont(percentageFont(style_.percentageFont, kDetailsFontSize));
    }
    // The details share the percentage's palette and so its colour. Their visibility is not set
    // here, as it also depends on whether there is any text.
    details_->setPalette(p);

    icon_->setVisible(style_.iconVisible);
    if (lastIcon_ != style_.iconImage) {
        lastIcon_ = style_.iconImage;
        icon_->setImage(Images::image(style_.iconImage, QSize(128, 128)));
    }
    // Set on each pass, outside the check above, because the colour can change while the image
    // stays the same.
    icon_->setTintColor(colorFromHex(style_.iconColor));
    // Sent last, so that listeners find the widgets and style() already agreeing.
    Q_EMIT applied();
}

void OverlayStyle::offerChoices(bool prepareFonts)
{
    // StyleCell::colorName() has a name for each of these colours. One added here without a row
    // there is announced by its hex value.
    const QStringList colors
        = {QStringLiteral("#ffffff"), QStringLiteral("#000000"), QStringLiteral("#ee28a0"), QStringLiteral("#ffc0cb"),
           QStringLiteral("#ff7373"), QStringLiteral("#40e0d0"), QStringLiteral("#c6e2ff"), QStringLiteral("#d3ffce"),
           QStringLiteral("#b0e0e6"), QStringLiteral("#003366"), QStringLiteral("#fff68f")};
    const QStringList icons
        = {QStringLiteral("ic_charge1"), QStringLiteral("ic_charge2"), QStringLiteral("ic_charge3"),
           QStringLiteral("ic_charge4"), QStringLiteral("ic_charge5"), QStringLiteral("ic_charge6")};
    // The choices go in first, then the ones in force are marked among them.
    editor_->setOptions(colors, Fonts::allFontNames(), icons);
    editor_->setCurrentColor(StyleChange::percentage, style_.percentageColor);
    editor_->setCurrentColor(StyleChange::icon, style_.iconColor);
    editor_->setCurrentFont(style_.percentageFont);
    editor_->setCurrentIcon(style_.iconImage);
    if (prepareFonts)
        editor_->prepareFonts();
}
