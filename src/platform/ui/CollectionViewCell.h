#pragma once

#include "platform/ui/IndexPath.h"

#include <QString>
#include <QWidget>

class FlowListView;

// Base of list cells. Subclasses build their layout (setupUi) in their
// constructor; the list makes them from a registered factory and reuses them.
class CollectionViewCell : public QWidget {
    Q_OBJECT
public:
    explicit CollectionViewCell(QWidget *parent = nullptr);
    ~CollectionViewCell() override;

    // The identifier it was registered under; set by the list when made.
    QString reuseIdentifier() const { return reuseIdentifier_; }
    // The item it shows now (meaningful while it is visible).
    IndexPath indexPath() const { return indexPath_; }

    // Called before the list hands the cell out again for another item.
    virtual void prepareForReuse() { }

private:
    friend class FlowListView;
    QString reuseIdentifier_;
    IndexPath indexPath_;
};
