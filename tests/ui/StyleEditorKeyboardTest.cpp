// The style editor at the keyboard and for assistive technology: options
// chosen with Return and Space as with a click, the options in force
// marked, every option named, Esc closing the panel, and the font list
// keeping to faces that draw the battery figure themselves.
#include "Wait.h"

#include "charging/StyleCell.h"
#include "charging/StyleEditor.h"
#include "ui/Fonts.h"
#include "ui/Switch.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSet>

#include <gtest/gtest.h>

#include <iostream>

using TestHelpers::waitUntil;

namespace {

// The order counts, because the tests name colours by their place: 1 is #000000, 2 is #ee28a0, 3
// is #ffc0cb and 5 is #40e0d0.
const QStringList kColors
    = {QStringLiteral("#ffffff"), QStringLiteral("#000000"), QStringLiteral("#ee28a0"), QStringLiteral("#ffc0cb"),
       QStringLiteral("#ff7373"), QStringLiteral("#40e0d0"), QStringLiteral("#c6e2ff"), QStringLiteral("#d3ffce"),
       QStringLiteral("#b0e0e6"), QStringLiteral("#003366"), QStringLiteral("#fff68f")};
// Places run from 0 while the names run from 1, so item 3 is ic_charge4 and item 4 is ic_charge5.
const QStringList kIcons = {QStringLiteral("ic_charge1"), QStringLiteral("ic_charge2"), QStringLiteral("ic_charge3"),
                            QStringLiteral("ic_charge4"), QStringLiteral("ic_charge5"), QStringLiteral("ic_charge6")};

// Sends a key press to the widget with the focus and tells whether something took it. False can
// also mean that no widget had the focus, so a test that expects false must have set it first.
bool type(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget *focused = QApplication::focusWidget();
    if (!focused)
        return false;
    // A key event starts out accepted, and a widget that has no use for it ignores it.
    // QApplication then offers it to the parents up to the window, so true means the focused
    // widget or one above it took the key. Sent this way, the press passes by Qt's shortcut
    // handling.
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(focused, &press);
    return press.isAccepted();
}

// Collects what the editor reports, in the order of the signals, so a test can check both the
// values and how often they came.
struct Chosen {
    QStringList colors; // "percentage:#hex" or "icon:#hex"
    QStringList fonts;
    QStringList icons;
    int closes = 0;
};

// An editor in an active window of its own, with its signals recorded. The editor is a child of
// window and is deleted with it. The connected lambdas hold this, so a Panel must stay where it
// was built.
struct Panel {
    QWidget window;
    StyleEditor *editor = new StyleEditor(&window);
    Chosen chosen;

    explicit Panel(const QStringList &colors = kColors)
    {
        window.resize(414, 200);
        editor->setGeometry(0, 0, 414, 200);
        editor->setOptions(colors, Fonts::allFontNames(), kIcons);
        QObject::connect(editor, &StyleEditor::colorChosen, [this](StyleChange element, const QString &hex) {
            // Anything other than icon is written down as percentage.
            chosen.colors << (element == StyleChange::icon ? QStringLiteral("icon:") : QStringLiteral("percentage:"))
                    + hex;
        });
        QObject::connect(editor, &StyleEditor::fontChosen, [this](const QString &f) { chosen.fonts << f; });
        QObject::connect(editor, &StyleEditor::iconChosen, [this](const QString &i) { chosen.icons << i; });
        QObject::connect(editor, &StyleEditor::closeRequested, [this] { ++chosen.closes; });
        window.show();
        window.activateWindow();
        // Until the window is active QApplication has no focus widget, and type() would return
        // false for every key.
        EXPECT_TRUE(waitUntil([this] { return QApplication::activeWindow() == &window; }));
    }

    CollectionView *list() const { return editor->collectionView; }
    // The layout comes first so that pending changes have their cells. The result is null when the
    // item has no cell at the moment.
    StyleCell *cell(int item) const
    {
        list()->layoutIfNeeded();
        return qobject_cast<StyleCell *>(list()->cellForItem(IndexPath{0, item}));
    }
    // Looks at visible cells, so a marked option scrolled out of view is not in the list. Tests
    // that expect a mark far along must have it in view first.
    QList<int> marked() const
    {
        QList<int> out;
        for (CollectionViewCell *c : list()->visibleCells()) {
            if (c->isSelected())
                out << c->indexPath().item;
        }
        return out;
    }
};

} // namespace

TEST(StyleEditorKeyboard, ReturnAndSpaceChooseAsAClickDoes)
{
    Panel p;
    p.editor->edit(StyleChange::percentage, true);
    p.editor->showTab(StyleEditor::Tab::color);
    p.list()->setFocus(Qt::TabFocusReason);
    // No colour has been reported as in force, so the keyboard starts on the first option.
    ASSERT_EQ(p.list()->currentItem().item, 0);
    ASSERT_TRUE(type(Qt::Key_Right));
    EXPECT_TRUE(p.list()->showsFocusRing());
    // Right has moved from item 0 to item 1, so Return chooses #000000. The next Right goes to
    // item 2, and Space chooses #ee28a0.
    ASSERT_TRUE(type(Qt::Key_Return));
    ASSERT_TRUE(type(Qt::Key_Right));
    ASSERT_TRUE(type(Qt::Key_Space));
    p.list()->selectItem(IndexPath{0, 2}); // a click
    // The last two entries are equal: choosing the same option again, here by a click, is reported
    // again.
    EXPECT_EQ(p.chosen.colors,
              (QStringList{QStringLiteral("percentage:#000000"), QStringLiteral("percentage:#ee28a0"),
                           QStringLiteral("percentage:#ee28a0")}));

    p.editor->edit(StyleChange::icon, true);
    p.editor->showTab(StyleEditor::Tab::style);
    p.list()->setFocus(Qt::TabFocusReason);
    // End goes to item 5, the last of six icons, and Left to item 4, which is ic_charge5.
    ASSERT_TRUE(type(Qt::Key_End));
    ASSERT_TRUE(type(Qt::Key_Left));
    ASSERT_TRUE(type(Qt::Key_Return));
    EXPECT_EQ(p.chosen.icons, QStringList{QStringLiteral("ic_charge5")});

    // The style tab stays open across edit(). For the percentage it offers fonts where the icon
    // had pictures, so Right and Return choose the second font.
    p.editor->edit(StyleChange::percentage, true);
    p.list()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(type(Qt::Key_Right));
    ASSERT_TRUE(type(Qt::Key_Return));
    EXPECT_EQ(p.chosen.fonts, QStringList{p.editor->fonts().at(1)});
    EXPECT_FALSE(type(Qt::Key_Down)) << "one row of options: Down is not the list's";
}

TEST(StyleEditorKeyboard, TheOptionsInForceAreMarkedAndTheKeyboardStartsThere)
{
    Panel p;
    p.editor->edit(StyleChange::percentage, true);
    p.editor->showTab(StyleEditor::Tab::color);
    EXPECT_TRUE(p.marked().isEmpty()) << "nothing reported yet";

    // Taken before the mark is set, so that the comparison below shows a visible change and not
    // just a flag.
    const QImage plain = p.cell(3)->grab().toImage();
    // The option reads #ffc0cb in lower case and still has to match, at place 3.
    p.editor->setCurrentColor(StyleChange::percentage, QStringLiteral("#FFC0CB")); // as stored, any case
    EXPECT_EQ(p.marked(), QList<int>{3});
    EXPECT_NE(p.cell(3)->grab().toImage(), plain) << "the mark is drawn";
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(p.list());
    // The mark must also reach assistive technology, on the option in force and not on its
    // neighbour.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(p.cell(3))->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(p.cell(2))->state().selected);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Colours"));

    // A choice moves the mark at once.
    p.list()->setFocus(Qt::TabFocusReason);
    // The mark is on item 3, but setting a colour in an open list did not move the keyboard from
    // item 0. Right therefore leads to item 1, and Return chooses #000000.
    ASSERT_TRUE(type(Qt::Key_Right));
    ASSERT_TRUE(type(Qt::Key_Return));
    EXPECT_EQ(p.marked(), QList<int>{1});
    EXPECT_EQ(p.editor->currentColor(StyleChange::percentage), QStringLiteral("#000000"));

    // Each element has its own colour.
    p.editor->edit(StyleChange::icon, true);
    // The mark of the percentage's colour must not show here: no colour has been reported for the
    // icon yet.
    EXPECT_TRUE(p.marked().isEmpty());
    p.editor->setCurrentColor(StyleChange::icon, QStringLiteral("#40e0d0"));
    EXPECT_EQ(p.marked(), QList<int>{5});
    // edit() put the keyboard on the first option, as the icon had no colour in force at that
    // moment.
    EXPECT_EQ(p.list()->currentItem().item, 0) << "set while open: the keyboard stays";
    p.editor->showTab(StyleEditor::Tab::style);
    p.editor->setCurrentIcon(QStringLiteral("ic_charge4"));
    EXPECT_EQ(p.marked(), QList<int>{3});

    // Opening a list puts the keyboard on the option in force, in view.
    p.editor->showTab(StyleEditor::Tab::color);
    // This time the colour is known when the list opens, so the keyboard starts on it, at place 5.
    EXPECT_EQ(p.list()->currentItem().item, 5);
    ASSERT_GT(p.editor->fonts().size(), 20) << "enough fonts to scroll";
    // Third from the end, so that the list has to scroll to reach it; with 24 fonts this is item
    // 21.
    const int far = int(p.editor->fonts().size()) - 3;
    // Set while the icon is being edited, when the fonts are not on show. The editor has to
    // remember it until their list opens.
    p.editor->setCurrentFont(p.editor->fonts().at(far));
    p.editor->edit(StyleChange::percentage, true);
    p.editor->showTab(StyleEditor::Tab::style);
    EXPECT_EQ(p.list()->currentItem().item, far);
    // The cell is used below, so the test stops here if the list did not scroll to it.
    ASSERT_TRUE(p.cell(far));
    EXPECT_EQ(p.marked(), QList<int>{far});
    // Brings the cell's rectangle into the viewport's coordinates, so that the check below asks
    // for the whole cell in view and not just an edge of it.
    const QRect shown(p.cell(far)->mapTo(p.list()->viewport(), QPoint(0, 0)), p.cell(far)->size());
    EXPECT_TRUE(p.list()->viewport()->rect().contains(shown));
}

TEST(StyleEditorKeyboard, EveryOptionIsNamedAndHasATooltip)
{
    // Two colours with names and one without. The last shows that an unnamed colour is called by
    // its code, in the letter case it was given.
    Panel p({QStringLiteral("#ffffff"), QStringLiteral("#40e0d0"), QStringLiteral("#FF3B30")});
    p.editor->edit(StyleChange::icon, true);
    p.editor->showTab(StyleEditor::Tab::color);
    const QStringList colours
        = {QStringLiteral("White"), QStringLiteral("Turquoise"), QStringLiteral("Colour #FF3B30")};
    // Fetched once and used for all the lists below: the same collection view shows them in turn,
    // and its name and children must follow.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(p.list());
    ASSERT_EQ(list->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->child(i)->text(QAccessible::Name), colours[i]);
        EXPECT_EQ(p.cell(i)->toolTip(), colours[i]);
    }
    // Colours without a name start with "Colour", so this shows that the ones the tests use have
    // real names.
    for (const QString &hex : kColors)
        EXPECT_FALSE(StyleCell::colorName(hex).startsWith(QStringLiteral("Colour"))) << qPrintable(hex);

    p.editor->showTab(StyleEditor::Tab::style);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Icons"));
    for (int i = 0; i < list->childCount(); ++i) {
        // Spoken names count from 1, items from 0: item 0 is "Charging icon 1".
        EXPECT_EQ(list->child(i)->text(QAccessible::Name), QStringLiteral("Charging icon %1").arg(i + 1));
        EXPECT_EQ(p.cell(i)->toolTip(), QStringLiteral("Charging icon %1").arg(i + 1));
    }

    p.editor->edit(StyleChange::percentage, true);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Fonts"));
    // Without this an empty list would pass, as the loop below would check nothing.
    ASSERT_GT(list->childCount(), 0);
    for (int i = 0; i < list->childCount(); ++i) {
        // Taken from the accessible child itself, so that name, font and tooltip belong to the
        // same option.
        auto *cell = qobject_cast<StyleCell *>(list->child(i)->object());
        // QFontInfo gives the family really used for drawing, QFont the one asked for. If the face
        // were replaced by another, the name would not start with this family.
        const QString family = QFontInfo(cell->btnStyle->font()).family();
        EXPECT_TRUE(list->child(i)->text(QAccessible::Name).startsWith(family))
            << qPrintable(list->child(i)->text(QAccessible::Name)) << " / " << qPrintable(family);
        EXPECT_EQ(cell->toolTip(), list->child(i)->text(QAccessible::Name));
    }

    // The panel's own icon-only control and its switch.
    auto *close = p.editor->findChild<QPushButton *>(QStringLiteral("btnConfigClose"));
    ASSERT_TRUE(close);
    EXPECT_FALSE(close->toolTip().isEmpty());
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Close"));
    EXPECT_EQ(p.editor->swVisibility->accessibleName(), QStringLiteral("Show the percentage"));
    EXPECT_FALSE(p.editor->swVisibility->toolTip().isEmpty());
}

TEST(StyleEditorKeyboard, EscAnywhereInThePanelAsksToCloseIt)
{
    Panel p;
    p.editor->edit(StyleChange::percentage, true);
    p.list()->setFocus(Qt::TabFocusReason);

    // No window shortcut may take it first.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
    // Qt sends this event ahead of a key press to ask whether the focused widget wants the key for
    // itself. Accepting it keeps a shortcut on the same key from firing. It is sent by hand
    // because type() sends the press alone.
    QApplication::sendEvent(QApplication::focusWidget(), &override);
    EXPECT_TRUE(override.isAccepted());

    EXPECT_TRUE(type(Qt::Key_Escape));
    EXPECT_EQ(p.chosen.closes, 1);
    // The focus moves from the list to a tab button: Esc has to work from there as well.
    p.editor->configTab.at(1)->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(type(Qt::Key_Escape));
    EXPECT_EQ(p.chosen.closes, 2);
    // With Shift held the key is not the panel's: the press stays unaccepted and the count stays
    // at 2.
    EXPECT_FALSE(type(Qt::Key_Escape, Qt::ShiftModifier));
    EXPECT_EQ(p.chosen.closes, 2);
}

TEST(StyleEditorKeyboard, OpeningThePanelGivesItTheKeyboard)
{
    QWidget window;
    window.resize(414, 400);
    // A widget outside the panel that holds the focus first, so that a change of focus on opening
    // can be seen.
    auto *before = new QPushButton(QStringLiteral("Percentage"), &window);
    auto *editor = new StyleEditor(&window);
    editor->setGeometry(0, 100, 414, 200);
    editor->setOptions(kColors, {}, kIcons);
    // Hidden before the window is shown, so that show() further down really opens the panel.
    editor->hide();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }));

    // Opened from the keyboard: the ring shows where the keys go.
    before->setFocus(Qt::TabFocusReason);
    type(Qt::Key_F13); // any key: the keyboard is in use
    editor->edit(StyleChange::icon, true);
    editor->show();
    // The test itself did not focus the list: showing the panel moved the focus there.
    EXPECT_EQ(QApplication::focusWidget(), editor->collectionView);
    EXPECT_TRUE(editor->collectionView->showsFocusRing());

    // Opened with a click: the keys go there too, the ring waits for one.
    editor->hide();
    before->setFocus(Qt::TabFocusReason);
    // The press makes the mouse the latest input, although the button got its focus with a Tab
    // reason. The ring must go by the former.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), before->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(before, &press);
    editor->show();
    EXPECT_EQ(QApplication::focusWidget(), editor->collectionView);
    EXPECT_FALSE(editor->collectionView->showsFocusRing());
    // One key does both: it moves along the options and brings the ring out.
    ASSERT_TRUE(type(Qt::Key_Right));
    EXPECT_TRUE(editor->collectionView->showsFocusRing());
}

// Takes fontconfig as an independent judge of which fonts have the characters, then checks that
// the editor leaves those families out and keeps the order of the rest. It is skipped where
// fc-list is not available or no such font is installed.
TEST(StyleEditorKeyboard, FontsThatCannotDrawTheBatteryFigureAreLeftOut)
{
    // Which families lack a digit or "%", by fontconfig's own account.
    auto families = [](const QString &pattern) {
        QProcess fc;
        fc.start(QStringLiteral("fc-list"), {pattern, QStringLiteral("family")});
        // False when fc-list cannot be started or takes too long. The empty set then leads to the
        // skip below.
        if (!fc.waitForFinished(30000))
            return QSet<QString>();
        QSet<QString> out;
        for (const QByteArray &line : fc.readAllStandardOutput().split('\n')) {
            // A line may give several names of one family, separated by commas; the first is kept.
            // The output ends with a line break, which leaves an empty last piece to pass over.
            if (!line.isEmpty())
                out.insert(QString::fromUtf8(line).section(QLatin1Char(','), 0, 0));
        }
        return out;
    };
    const QSet<QString> all = families(QStringLiteral(":"));
    if (all.isEmpty())
        GTEST_SKIP() << "fc-list did not answer";
    // The character codes are hexadecimal: 30-39 are the digits 0 to 9 and 25 is "%".
    const QSet<QString> drawing = families(QStringLiteral(":charset=30-39 25"));
    const QStringList installed = QFontDatabase::families();
    QStringList lacking;
    // A family is in drawing as soon as one of its faces has the characters. The difference thus
    // holds families in which no face has them, and all their styles can be checked below.
    for (const QString &family : all - drawing) {
        // A family that Qt does not list has no styles to try.
        if (installed.contains(family))
            lacking << family;
    }
    if (lacking.isEmpty())
        GTEST_SKIP() << "no installed font lacks the digits or '%' (no symbol font to try)";
    std::cout << "faces of " << lacking.size() << " families without the figure, e.g. " << lacking.first().toStdString()
              << "\n";

    QWidget window;
    auto *editor = new StyleEditor(&window);
    const QStringList names = Fonts::allFontNames();
    // The times are printed for information; no limit is checked, as they depend on the machine
    // and its fonts.
    QElapsedTimer timer;
    timer.start();
    editor->setOptions(kColors, names, kIcons);
    const qint64 set = timer.elapsed();
    const QStringList offered = editor->fonts();
    std::cout << "over " << names.size() << " faces: setOptions " << set << " ms, fonts() " << timer.elapsed() - set
              << " ms\n";

    for (const QString &family : std::as_const(lacking)) {
        for (const QString &style : QFontDatabase::styles(family)) {
            // Faces are named family, hyphen, style, for example "DejaVu Sans-Bold".
            const QString face = family + QLatin1Char('-') + style;
            EXPECT_FALSE(offered.contains(face)) << qPrintable(face);
            // Asks the drawing test directly too, so a failure shows whether the rule or the
            // editor's use of it went wrong.
            EXPECT_FALSE(Fonts::drawsText(face, StyleEditor::kFontSampleCharacters)) << qPrintable(face);
        }
    }
    // A symbol font maps the digits to pictures: none of its faces either.
    // URW's dingbats (D050000L) come with Ghostscript's fonts.
    if (installed.contains(QStringLiteral("D050000L"))) {
        for (const QString &style : QFontDatabase::styles(QStringLiteral("D050000L")))
            EXPECT_FALSE(offered.contains(QStringLiteral("D050000L-") + style)) << qPrintable(style);
    }
    // Faces that draw it stay, in their order.
    for (const QString &style : QFontDatabase::styles(QStringLiteral("DejaVu Sans")))
        EXPECT_TRUE(offered.contains(QStringLiteral("DejaVu Sans-") + style)) << qPrintable(style);
    // Each search starts at the place of the last find. If names is A, B, C, then A, C is found at
    // 0 and 2, while C, A fails: A does not occur from 2 on and indexOf gives -1.
    qsizetype at = 0;
    for (const QString &face : offered) {
        at = names.indexOf(face, at);
        ASSERT_GE(at, 0) << qPrintable(face) << " out of order or made up";
    }
    // At least one family is lacking at this point, so the list must have become shorter.
    EXPECT_LT(offered.size(), names.size());
    // An unknown face must not pass because Qt would draw the text in a substitute font.
    EXPECT_FALSE(Fonts::drawsText(QStringLiteral("No Such Face-Regular"), QStringLiteral("1")));
}
