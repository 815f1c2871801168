/*
 * Fills one horizontal list with colours, fonts or icons, picked from the element under edit and
 * the selected tab. New options, another element or another tab all end in optionsChanged(), which
 * reloads the list and moves its current item to the option in force. A tap on an option stores it
 * as current, moves the mark and then emits the matching signal. Until edit() is first called no
 * element is set, so the list is empty and the switch reports nothing.
 */
#include "charging/StyleEditor.h"

#include "ui_StyleEditor.h"

#include "style/ColorFromHex.h"
#include "charging/StyleCell.h"
#include "ui/Fonts.h"
#include "ui/Images.h"
#include "ui/Switch.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace {
const QColor kCellBackground(QStringLiteral("#1B2029"));
const QColor kSelectedTabTitle(QStringLiteral("#111316"));
constexpr int kSampleFontSize = 15;

// Replaces the tab's whole style sheet, so selecting and deselecting are the same call with other
// colours. QColor::name() gives #rrggbb, which drops any alpha.
void styleTab(QPushButton *tab, const QColor &background, const QColor &title)
{
    tab->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 15px; "
                                      "padding: 0 16px; font-weight: 600; }")
                           .arg(background.name(), title.name()));
}

// Compares the parsed values rather than the texts, so two spellings of one colour match. An empty
// text matches nothing, not even another empty one.
bool sameColor(const QString &a, const QString &b)
{
    return !a.isEmpty() && !b.isEmpty() && colorFromHex(a).rgba() == colorFromHex(b).rgba();
}

// "DejaVu Sans-Bold" reads "DejaVu Sans Bold".
QString fontDisplayName(const QString &fontName)
{
    const QStringList families = QFontDatabase::families();
    for (const QString &family : families) {
        // The size test keeps the index in range. For "DejaVu Sans-Bold" the family "DejaVu"
        // fails, as a space stands at index 6, while "DejaVu Sans" has the hyphen at index 11 and
        // leaves "Bold".
        if (fontName.size() > family.size() && fontName.startsWith(family) && fontName[family.size()] == u'-')
            return family + QLatin1Char(' ') + fontName.mid(family.size() + 1);
    }
    // Without an installed family that fits, the name is shown as given.
    return fontName;
}

// "ic_charge3" is "Charging icon 3".
QString iconDisplayName(const QString &imageName)
{
    qsizetype digits = imageName.size();
    // Steps back over the trailing digits: "ic_charge12" has 11 characters, the loop stops at 9,
    // and "12" is left. A name without them leaves an empty number.
    while (digits > 0 && imageName[digits - 1].isDigit())
        --digits;
    const QString number = imageName.mid(digits);
    return number.isEmpty() ? QStringLiteral("Charging icon") : QStringLiteral("Charging icon %1").arg(number);
}
} // namespace

StyleEditor::StyleEditor(QWidget *parent)
    : QWidget(parent)
    , ui_(std::make_unique<Ui::StyleEditor>())
{
    ui_->setupUi(this);
    // A QWidget subclass paints its style-sheet background only when asked.
    setAttribute(Qt::WA_StyledBackground);
    // The outlets point at widgets that setupUi() has just made, so they are filled before the
    // code below uses them.
    lbConfigTitle = ui_->lbConfigTitle;
    swVisibility = ui_->swVisibility;
    configTab = {ui_->tabStyle, ui_->tabColor};
    collectionView = ui_->collectionView;

    // The style tab is the one in force until another is tapped.
    for (QPushButton *tab : configTab)
        styleTab(tab, kCellBackground, Qt::white);
    styleTab(ui_->tabStyle, Qt::white, kSelectedTabTitle);

    for (QPushButton *tab : configTab) {
        // The keyboard reaches them; a click does not leave a ring behind.
        tab->setFocusPolicy(Qt::TabFocus);
        connect(tab, &QPushButton::clicked, this, [this, tab] { showTab(tabOf(tab)); });
    }
    ui_->btnConfigClose->setFocusPolicy(Qt::TabFocus);
    ui_->btnConfigClose->setAccessibleName(QStringLiteral("Close"));
    // The signal needs an element to name, so a toggle before the first edit() is dropped.
    connect(swVisibility, &Switch::toggled, this, [this] {
        if (styleChange_)
            Q_EMIT visibilityChanged(*styleChange_, swVisibility->isOn());
    });
    connect(ui_->btnConfigClose, &QPushButton::clicked, this, &StyleEditor::closeRequested);

    collectionView->setScrollDirection(CollectionView::ScrollDirection::Horizontal);
    collectionView->setMinimumInteritemSpacing(10);
    collectionView->setMinimumLineSpacing(10);
    // Registered before the data source is set, so the list can already make cells when it first
    // asks for them.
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
    // A face without digits would show the battery figure in another face,
    // or as boxes: not a choice worth offering. Checking every face takes a
    // third of a second the first time, so it waits until the list is
    // asked for or about to be: the charging display never shows it.
    allFonts_ = fonts;
    // The old result and its flag go together; fonts() fills both again. If the font list is on
    // show, optionsChanged() below asks for it at once.
    fonts_.clear();
    fontsFiltered_ = false;
    icons_ = icons;
    optionsChanged();
}

void StyleEditor::prepareFonts()
{
    if (!fontsFiltered_)
        Fonts::prepareNamesDrawing(allFonts_, kFontSampleCharacters);
}

const QStringList &StyleEditor::fonts() const
{
    // The flag starts out true, so before setOptions() this returns the empty list without any
    // check. Afterwards the result is kept until the next setOptions(), which matters because
    // isCurrent() calls this for row after row.
    if (!fontsFiltered_) {
        fonts_ = Fonts::namesDrawing(allFonts_, kFontSampleCharacters);
        fontsFiltered_ = true;
    }
    return fonts_;
}

QString StyleEditor::currentColor(StyleChange element) const
{
    return element == StyleChange::icon ? currentIconColor_ : currentPercentageColor_;
}

// Stores and marks but emits nothing, so the screen can report its stored choice without getting
// it back as a new one.
void StyleEditor::setCurrentColor(StyleChange element, const QString &hex)
{
    (element == StyleChange::icon ? currentIconColor_ : currentPercentageColor_) = hex;
    markCurrent();
}

void StyleEditor::setCurrentFont(const QString &fontName)
{
    currentFont_ = fontName;
    markCurrent();
}

void StyleEditor::setCurrentIcon(const QString &imageName)
{
    currentIcon_ = imageName;
    markCurrent();
}

// Colours match by value, fonts and icons by exact text. An option listed twice is marked twice.
bool StyleEditor::isCurrent(int row) const
{
    if (!styleChange_ || row < 0)
        return false;
    if (selectedTab_ == Tab::color)
        return row < colors_.size() && sameColor(colors_[row], currentColor(*styleChange_));
    if (*styleChange_ == StyleChange::percentage)
        return row < fonts().size() && fonts()[row] == currentFont_;
    return row < icons_.size() && icons_[row] == currentIcon_;
}

void StyleEditor::markCurrent()
{
    // Cells that scroll in later get their mark in collectionViewCellForItemAt().
    const QList<CollectionViewCell *> cells = collectionView->visibleCells();
    for (CollectionViewCell *cell : cells)
        cell->setSelected(isCurrent(cell->indexPath().row()));
}

void StyleEditor::optionsChanged()
{
    collectionView->reloadData();
    QString listName;
    if (styleChange_) {
        listName = selectedTab_ == Tab::color          ? QStringLiteral("Colours")
            : *styleChange_ == StyleChange::percentage ? QStringLiteral("Fonts")
                                                       : QStringLiteral("Icons");
    }
    collectionView->setAccessibleName(listName);
    const int count = collectionViewNumberOfItemsInSection(collectionView, 0);
    int chosen = 0;
    // With five options and the third in force this stops at 2. With none in force it ends at 5,
    // and the keyboard starts on the first option, which stays unmarked.
    while (chosen < count && !isCurrent(chosen))
        ++chosen;
    if (chosen == count)
        chosen = 0;
    collectionView->layoutIfNeeded();
    // An empty list has no current item, which row -1 stands for.
    collectionView->setCurrentItem(IndexPath{0, count > 0 ? chosen : -1});
    if (count > 0)
        collectionView->scrollToItem(IndexPath{0, chosen}, false, CollectionView::ScrollPosition::Nearest);
}

void StyleEditor::edit(StyleChange element, bool visible)
{
    // Set first, because optionsChanged() chooses the list by it. The selected tab is left as it
    // was for the previous element.
    styleChange_ = element;
    lbConfigTitle->setText(element == StyleChange::icon ? QStringLiteral("Icon") : QStringLiteral("Percentage"));
    swVisibility->setOn(visible, false);
    swVisibility->setAccessibleName(element == StyleChange::icon ? QStringLiteral("Show the charging icon")
                                                                 : QStringLiteral("Show the percentage"));
    optionsChanged();
}

void StyleEditor::showTab(Tab tab)
{
    for (QPushButton *button : configTab)
        styleTab(button, kCellBackground, Qt::white);
    styleTab(tab == Tab::style ? ui_->tabStyle : ui_->tabColor, Qt::white, kSelectedTabTitle);
    // Must change before optionsChanged(), which reads it for the list, its name and the option in
    // force.
    selectedTab_ = tab;
    optionsChanged();
}

bool StyleEditor::event(QEvent *event)
{
    // Esc closes the panel before any window shortcut can take it.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            // Accepting the override makes Qt deliver Esc as an ordinary key press, which
            // keyPressEvent() turns into closeRequested(). The two key tests have to stay alike.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void StyleEditor::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        Q_EMIT closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

void StyleEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    prepareFonts();
    // An opened panel takes the keyboard, on the option in force.
    const QWidget *focused = QApplication::focusWidget();
    // Focus already on a child of the panel is left where it is.
    if (!focused || !isAncestorOf(focused))
        collectionView->setFocus(Qt::OtherFocusReason);
}

int StyleEditor::collectionViewNumberOfItemsInSection(CollectionView *, int)
{
    if (!styleChange_)
        return 0;
    if (selectedTab_ == Tab::color)
        return int(colors_.size());
    return int(*styleChange_ == StyleChange::percentage ? fonts().size() : icons_.size());
}

CollectionViewCell *StyleEditor::collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip)
{
    CollectionViewCell *dequeued = cv->dequeueReusableCell(StyleCell::kReuseIdentifier, ip);
    auto *cell = qobject_cast<StyleCell *>(dequeued);
    // Never returns null: a cell of another type is passed on as it is, and a missing one is
    // replaced by a plain cell.
    if (!cell)
        return dequeued ? dequeued : new CollectionViewCell;
    if (!styleChange_)
        return cell;
    const int row = ip.row();
    if (selectedTab_ == Tab::color) {
        if (row < colors_.size())
            cell->configureColor(colors_[row]);
    } else if (*styleChange_ == StyleChange::percentage) {
        // A font that cannot be resolved is sampled in the application's default font, still under
        // its own name.
        if (row < fonts().size())
            cell->configureFont(Fonts::fontWithName(fonts()[row], kSampleFontSize).value_or(QFont()),
                                fontDisplayName(fonts()[row]));
    } else if (row < icons_.size()) {
        cell->configureIcon(Images::image(icons_[row], QSize(96, 96)), iconDisplayName(icons_[row]));
    }
    // Set both ways, since a reused cell may still carry the mark of the option it showed before.
    cell->setSelected(isCurrent(row));
    return cell;
}

void StyleEditor::collectionViewDidSelectItemAt(CollectionView *, const IndexPath &ip)
{
    if (!styleChange_)
        return;
    const int row = ip.row();
    const StyleChange element = *styleChange_;
    if (selectedTab_ == Tab::color) {
        if (row < colors_.size()) {
            // A copy, because a slot on the signal may call setOptions() and replace the list. The
            // choice is stored before the signal goes out, so a slot that reads currentColor()
            // sees the new value.
            const QString hex = colors_[row];
            setCurrentColor(element, hex);
            Q_EMIT colorChosen(element, hex);
        }
    } else if (element == StyleChange::percentage) {
        if (row < fonts().size()) {
            const QString name = fonts()[row];
            setCurrentFont(name);
            Q_EMIT fontChosen(name);
        }
    } else if (row < icons_.size()) {
        const QString name = icons_[row];
        setCurrentIcon(name);
        Q_EMIT iconChosen(name);
    }
}

QSizeF StyleEditor::collectionViewSizeForItemAt(CollectionView *, const IndexPath &)
{
    return QSizeF(60, 60);
}

QMargins StyleEditor::collectionViewInsetForSection(CollectionView *, int)
{
    // With cells 60 wide and the minimum spacing of 10, options start at 15, 85 and 155.
    return QMargins(15, 0, 0, 0);
}
