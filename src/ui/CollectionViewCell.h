#pragma once

#include "ui/IndexPath.h"

#include <QAccessible>
#include <QString>
#include <QWidget>

class FlowListView;

// Base of list cells. Subclasses build their layout (setupUi) in their
// constructor; the list makes them from a registered factory and reuses them.
//
// For assistive technology a cell is an item of its list, named by its
// accessibleName(), else by the text of its first label.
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

    // Marks the cell as the choice in force (the style option in use, say);
    // a subclass shows it. Reported to assistive technology as selected.
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);

    // How the list's focus ring follows the cell's shape.
    virtual qreal focusRingRadius() const { return 0; }
    // What the cell is to assistive technology.
    virtual QAccessible::Role accessibleRole() const { return QAccessible::ListItem; }

private:
    friend class FlowListView;
    QString reuseIdentifier_;
    IndexPath indexPath_;
    bool selected_ = false;
};
