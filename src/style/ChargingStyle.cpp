/*
 * Keeps the overlay's style in step between memory and the preferences. load() builds a whole
 * value from the store and fills gaps from the configured defaults, while a setter changes its
 * field and writes the matching key in the same call, so there is no separate save step. The store
 * is passed in on each call and not kept.
 */
#include "style/ChargingStyle.h"

#include "core/UserDefaults.h"
#include "config/Constants.h"

using UD = Constants::UD;
using Constants::Defaults;

ChargingStyle ChargingStyle::load(const UserDefaults &d)
{
    ChargingStyle s;
    s.percentageVisible = d.boolForKey(UD::visibilityPercentage);
    // value_or() steps in only when the store gives no string. The two visibility flags have no
    // such fallback here: an absent key means whatever boolForKey() returns for it.
    s.percentageColor = d.stringForKey(UD::colorPercentage).value_or(Defaults::colorPercentage);
    s.percentageFont = d.stringForKey(UD::fontPercentage).value_or(Defaults::fontPercentage);
    s.iconVisible = d.boolForKey(UD::visibilityIcon);
    s.iconImage = d.stringForKey(UD::imageIcon).value_or(Defaults::imageIcon);
    s.iconColor = d.stringForKey(UD::colorIcon).value_or(Defaults::colorIcon);
    return s;
}

bool ChargingStyle::isVisible(StyleChange element) const
{
    // Anything other than percentage counts as the icon, here and in the other element-based
    // methods, so a new StyleChange value would need its own branch in each.
    return element == StyleChange::percentage ? percentageVisible : iconVisible;
}

QString ChargingStyle::color(StyleChange element) const
{
    return element == StyleChange::percentage ? percentageColor : iconColor;
}

void ChargingStyle::setVisible(StyleChange element, bool visible, UserDefaults &d)
{
    if (element == StyleChange::percentage) {
        percentageVisible = visible;
        d.setBool(visible, UD::visibilityPercentage);
    } else {
        iconVisible = visible;
        d.setBool(visible, UD::visibilityIcon);
    }
}

void ChargingStyle::setColor(StyleChange element, const QString &hex, UserDefaults &d)
{
    if (element == StyleChange::percentage) {
        percentageColor = hex;
        d.setObject(hex, UD::colorPercentage);
    } else {
        iconColor = hex;
        d.setObject(hex, UD::colorIcon);
    }
}

void ChargingStyle::setPercentageFont(const QString &fontName, UserDefaults &d)
{
    percentageFont = fontName;
    d.setObject(fontName, UD::fontPercentage);
}

void ChargingStyle::setIconImage(const QString &imageName, UserDefaults &d)
{
    iconImage = imageName;
    d.setObject(imageName, UD::imageIcon);
}
