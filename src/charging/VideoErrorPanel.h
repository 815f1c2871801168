#pragma once

#include <QWidget>

// A preview's line saying its video could not be had, with a way to try
// again. Placed centred, above a given height of its parent.
class VideoErrorPanel : public QWidget {
    Q_OBJECT
public:
    explicit VideoErrorPanel(QWidget *parent);

    // Centred, its bottom 40 pixels above `bottom` (parent coordinates).
    void placeAbove(int bottom);

Q_SIGNALS:
    void retryRequested();
};
