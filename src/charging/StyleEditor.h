#pragma once

#include "charging/StyleChange.h"
#include "platform/ui/CollectionView.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

namespace Ui {
class StyleEditor;
}
class QAbstractButton;
class QLabel;
class QPushButton;
class Switch;

// The charging screen's configuration panel: which overlay element it
// edits, a visibility switch, a style tab (fonts or icons) and a colour tab
// over one list of options. It stores nothing itself: every choice goes out
// as a signal, and the screen applies and keeps it.
class StyleEditor : public QWidget, public CollectionViewDataSource, public CollectionViewDelegate {
    Q_OBJECT
public:
    enum class Tab { style, color };

    explicit StyleEditor(QWidget *parent = nullptr);
    ~StyleEditor() override;

    // Outlets the screen names as its own.
    QLabel *lbConfigTitle = nullptr;
    Switch *swVisibility = nullptr;
    QList<QPushButton *> configTab;
    CollectionView *collectionView = nullptr;

    std::optional<StyleChange> styleChange() const { return styleChange_; }
    Tab selectedTab() const { return selectedTab_; }
    const QStringList &colors() const { return colors_; }
    const QStringList &fonts() const { return fonts_; }
    const QStringList &icons() const { return icons_; }

    // The tab a control stands for: the style tab, else the colour tab.
    Tab tabOf(const QAbstractButton *control) const;

    // List data source and layout.
    int collectionViewNumberOfItemsInSection(CollectionView *cv, int section) override;
    CollectionViewCell *collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip) override;
    void collectionViewDidSelectItemAt(CollectionView *cv, const IndexPath &ip) override;
    QSizeF collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &ip) override;
    QMargins collectionViewInsetForSection(CollectionView *cv, int section) override;

public Q_SLOTS:
    void setOptions(const QStringList &colors, const QStringList &fonts, const QStringList &icons);
    // Edits element from now on: its title and its visibility, shown
    // without reporting a change.
    void edit(StyleChange element, bool visible);
    void showTab(StyleEditor::Tab tab);

Q_SIGNALS:
    void visibilityChanged(StyleChange element, bool visible);
    void colorChosen(StyleChange element, const QString &hex);
    void fontChosen(const QString &fontName);
    void iconChosen(const QString &imageName);
    void closeRequested();

private:
    std::unique_ptr<Ui::StyleEditor> ui_;
    std::optional<StyleChange> styleChange_;
    Tab selectedTab_ = Tab::style;
    QStringList colors_;
    QStringList fonts_;
    QStringList icons_;
};
