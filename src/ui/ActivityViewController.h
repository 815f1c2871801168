#pragma once

#include "ui/ViewController.h"

#include <QList>
#include <QUrl>

class QLabel;

// The share sheet: shows the items it was given (links) and offers to copy
// the first, open it, or send it by email. It carries those items and
// nothing else.
class ActivityViewController : public ViewController {
    Q_OBJECT
public:
    explicit ActivityViewController(const QList<QUrl> &activityItems, QWidget *parent = nullptr);
    ~ActivityViewController() override;

    QList<QUrl> activityItems() const { return items_; }
    // Extra actions an app may add; this one adds none.
    QList<QString> applicationActivities() const { return {}; }

public Q_SLOTS:
    void copyLink();
    void openLink();
    void sendByEmail();

protected:
    void loadView() override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QUrl link() const { return items_.value(0); }

    QList<QUrl> items_;
    QWidget *card_ = nullptr;
    QLabel *feedback_ = nullptr;
};
