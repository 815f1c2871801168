#pragma once

#include "style/ChargingStyle.h"
#include "style/StyleChange.h"

#include <QObject>
#include <QString>

class ImageView;
class QLabel;
class StyleEditor;

// The overlay's look as the person chose it (the percentage's colour, font
// and visibility, the icon's image, colour and visibility): loaded from the
// preferences, shown on the percentage, the charge details under it and the
// icon, and changed and stored at once from the style editor.
class OverlayStyle : public QObject {
    Q_OBJECT
public:
    OverlayStyle(QLabel *percentage, QLabel *details, ImageView *icon, StyleEditor *editor, QObject *parent = nullptr);

    const ChargingStyle &style() const { return style_; }
    void setVisible(StyleChange element, bool visible);
    // Loads the editor's choices and marks the ones in force; `prepareFonts`
    // checks the faces for digits and "%" before the panel opens.
    void offerChoices(bool prepareFonts);

Q_SIGNALS:
    // The style was shown anew (the details line decides its own visibility
    // from it).
    void applied();

private:
    void apply();

    QLabel *percentage_;
    QLabel *details_;
    ImageView *icon_;
    StyleEditor *editor_;
    ChargingStyle style_;
    // What the label and icon were last given, so a colour change does not
    // reload the font or redraw the image.
    QString lastFont_;
    QString lastIcon_;
};
