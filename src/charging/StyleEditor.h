#pragma once

#include "style/StyleChange.h"
#include "ui/CollectionView.h"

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
//
// The options in force carry a mark: those the screen reports with the
// setCurrent... calls, then whatever the user chooses here. Opening an
// element or a tab puts the list's keyboard focus on the marked option.
// Esc anywhere in the panel asks to close it.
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
    // The fonts offered; the first call after setOptions may wait for the
    // faces to be checked.
    const QStringList &fonts() const;
    const QStringList &icons() const { return icons_; }

    // The tab a control stands for: the style tab, else the colour tab.
    Tab tabOf(const QAbstractButton *control) const;

    // List data source and layout.
    int collectionViewNumberOfItemsInSection(CollectionView *cv, int section) override;
    CollectionViewCell *collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip) override;
    void collectionViewDidSelectItemAt(CollectionView *cv, const IndexPath &ip) override;
    QSizeF collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &ip) override;
    QMargins collectionViewInsetForSection(CollectionView *cv, int section) override;

    // Characters every listed font must draw itself: the battery figure.
    static inline const QString kFontSampleCharacters = QStringLiteral("0123456789%");

    // The choices in force, as stored (a colour as its hex text).
    QString currentColor(StyleChange element) const;
    QString currentFont() const { return currentFont_; }
    QString currentIcon() const { return currentIcon_; }

public Q_SLOTS:
    // Fonts whose faces cannot draw the battery figure themselves (symbol
    // and other-script faces) are left out; they are checked when the
    // fonts are first asked for.
    void setOptions(const QStringList &colors, const QStringList &fonts, const QStringList &icons);
    // Starts checking the fonts on a pool thread, so that the font list
    // opens at once later. The panel does so when it first shows; a screen
    // that will likely open it may call this earlier.
    void prepareFonts();
    void setCurrentColor(StyleChange element, const QString &hex);
    void setCurrentFont(const QString &fontName);
    void setCurrentIcon(const QString &imageName);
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

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Whether the option at row of the list shown now is in force.
    bool isCurrent(int row) const;
    void markCurrent();
    // The list shows another set of options: reload, name it, and put the
    // keyboard on the option in force.
    void optionsChanged();

    std::unique_ptr<Ui::StyleEditor> ui_;
    std::optional<StyleChange> styleChange_;
    Tab selectedTab_ = Tab::style;
    QStringList colors_;
    // As given; filtered when first asked for.
    QStringList allFonts_;
    mutable QStringList fonts_;
    mutable bool fontsFiltered_ = true;
    QStringList icons_;
    QString currentPercentageColor_;
    QString currentIconColor_;
    QString currentFont_;
    QString currentIcon_;
};
