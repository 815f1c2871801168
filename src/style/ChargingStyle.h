#pragma once

#include "style/StyleChange.h"

#include <QString>

class UserDefaults;

// How the overlay of the charging display looks: visibility, colour and
// font of the battery percentage; visibility, image and tint of the icon.
// One place reads these preferences and one place writes them: each edit
// is stored at once, under its own key, so the next display starts with it.
struct ChargingStyle {
    bool percentageVisible = false;
    QString percentageColor;
    QString percentageFont;
    bool iconVisible = false;
    QString iconImage;
    QString iconColor;

    // The stored style; absent keys read as their defaults.
    static ChargingStyle load(const UserDefaults &defaults);

    bool isVisible(StyleChange element) const;
    QString color(StyleChange element) const;

    void setVisible(StyleChange element, bool visible, UserDefaults &defaults);
    void setColor(StyleChange element, const QString &hex, UserDefaults &defaults);
    void setPercentageFont(const QString &fontName, UserDefaults &defaults);
    void setIconImage(const QString &imageName, UserDefaults &defaults);

    bool operator==(const ChargingStyle &) const = default;
};
