#include "charging/StyleEditor.h"

#include "ui_StyleEditor.h"

#include "charging/StyleCell.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Images.h"
#include "platform/ui/Switch.h"

#include <QLabel>
#include <QPushButton>

namespace {
const QColor kCellBackground(QStringLiteral("#1B2029"));
const QColor kSelectedTabTitle(QStringLiteral("#111316"));
constexpr int kSampleFontSize = 15;

void styleTab(QPushButton *tab, const QColor &background, const QColor &title)
{
    tab->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 15px; "
                                      "padding: 0 16px; font-weight: 600; }")
                           .arg(background.name(), title.name()));
}
} // namespace

StyleEditor::StyleEditor(QWidget *parent)
    : QWidget(parent)
    , ui_(std::make_unique<Ui::StyleEditor>())
{
    ui_->setupUi(this);
    // A QWidget subclass paints its style-sheet background only when asked.
    setAttribute(Qt::WA_StyledBackground);
    lbConfigTitle = ui_->lbConfigTitle;
    swVisibility = ui_->swVisibility;
    configTab = {ui_->tabStyle, ui_->tabColor};
    collectionView = ui_->collectionView;

    // The style tab is the one in force until another is tapped.
    for (QPushButton *tab : configTab)
        styleTab(tab, kCellBackground, Qt::white);
    styleTab(ui_->tabStyle, Qt::white, kSelectedTabTitle);

    for (QPushButton *tab : configTab)
        connect(tab, &QPushButton::clicked, this, [this, tab] { showTab(tabOf(tab)); });
    connect(swVisibility, &Switch::toggled, this, [this] {
        if (styleChange_)
            Q_EMIT visibilityChanged(*styleChange_, swVisibility->isOn());
    });
    connect(ui_->btnConfigClose, &QPushButton::clicked, this, &StyleEditor::closeRequested);

    collectionView->setScrollDirection(CollectionView::ScrollDirection::Horizontal);
    collectionView->setMinimumInteritemSpacing(10);
    collectionView->setMinimumLineSpacing(10);
    collectionView->registerCell(StyleCell::kReuseIdentifier, [] { return new StyleCell; });
    collectionView->setDataSource(this);
    collectionView->setDelegate(this);
}

StyleEditor::~StyleEditor() = default;

StyleEditor::Tab StyleEditor::tabOf(const QAbstractButton *control) const
{
    return control == ui_->tabStyle ? Tab::style : Tab::color;
}

void StyleEditor::setOptions(const QStringList &colors, const QStringList &fonts, const QStringList &icons)
{
    colors_ = colors;
    fonts_ = fonts;
    icons_ = icons;
    collectionView->reloadData();
}

void StyleEditor::edit(StyleChange element, bool visible)
{
    styleChange_ = element;
    lbConfigTitle->setText(element == StyleChange::icon ? QStringLiteral("Icon") : QStringLiteral("Percentage"));
    swVisibility->setOn(visible, false);
    collectionView->reloadData();
}

void StyleEditor::showTab(Tab tab)
{
    for (QPushButton *button : configTab)
        styleTab(button, kCellBackground, Qt::white);
    styleTab(tab == Tab::style ? ui_->tabStyle : ui_->tabColor, Qt::white, kSelectedTabTitle);
    selectedTab_ = tab;
    collectionView->reloadData();
}

int StyleEditor::collectionViewNumberOfItemsInSection(CollectionView *, int)
{
    if (!styleChange_)
        return 0;
    if (selectedTab_ == Tab::color)
        return int(colors_.size());
    return int(*styleChange_ == StyleChange::percentage ? fonts_.size() : icons_.size());
}

CollectionViewCell *StyleEditor::collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip)
{
    CollectionViewCell *dequeued = cv->dequeueReusableCell(StyleCell::kReuseIdentifier, ip);
    auto *cell = qobject_cast<StyleCell *>(dequeued);
    if (!cell)
        return dequeued ? dequeued : new CollectionViewCell;
    if (!styleChange_)
        return cell;
    const int row = ip.row();
    if (selectedTab_ == Tab::color) {
        if (row < colors_.size())
            cell->configureColor(colors_[row]);
    } else if (*styleChange_ == StyleChange::percentage) {
        if (row < fonts_.size())
            cell->configureFont(Fonts::fontWithName(fonts_[row], kSampleFontSize).value_or(QFont()));
    } else if (row < icons_.size()) {
        cell->configureIcon(Images::image(icons_[row], QSize(96, 96)));
    }
    return cell;
}

void StyleEditor::collectionViewDidSelectItemAt(CollectionView *, const IndexPath &ip)
{
    if (!styleChange_)
        return;
    const int row = ip.row();
    if (selectedTab_ == Tab::color) {
        if (row < colors_.size())
            Q_EMIT colorChosen(*styleChange_, colors_[row]);
    } else if (*styleChange_ == StyleChange::percentage) {
        if (row < fonts_.size())
            Q_EMIT fontChosen(fonts_[row]);
    } else if (row < icons_.size()) {
        Q_EMIT iconChosen(icons_[row]);
    }
}

QSizeF StyleEditor::collectionViewSizeForItemAt(CollectionView *, const IndexPath &)
{
    return QSizeF(60, 60);
}

QMargins StyleEditor::collectionViewInsetForSection(CollectionView *, int)
{
    return QMargins(15, 0, 0, 0);
}
