#pragma once

#include <QTimer>
#include <QWidget>

// A thin bar over a list's content while it moves, hidden again shortly
// after the content stops; not interactive.
class ScrollIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ScrollIndicator(QWidget *viewport);

    // Shows the bar for an offset of position into content of that length
    // along axis, in a viewport of that size; hides it when all fits.
    void flash(QSize viewport, qreal content, qreal position, Qt::Orientation axis);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer hide_;
};
