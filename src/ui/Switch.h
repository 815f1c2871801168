#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

// An on/off switch.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget *parent = nullptr);

    bool isOn() const { return isChecked(); }
    // Sets the state without reporting a change, as a program (not the user) does.
    void setOn(bool on, bool animated = false);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override;

private:
    double knob_ = 0.0;
    QVariantAnimation anim_;
};
