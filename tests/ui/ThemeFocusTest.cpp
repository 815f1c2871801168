// Focus shows on every control: a halo beside buttons and switches however
// their screens style them, a frame on text fields from the style sheet.
#include "Wait.h"

#include "ui/CollectionView.h"
#include "ui/Switch.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

using TestHelpers::waitUntil;

namespace {

int accentPixels(const QImage &image)
{
    int n = 0;
    const QColor a = Theme::accent;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            if (std::abs(c.red() - a.red()) < 12 && std::abs(c.green() - a.green()) < 12
                && std::abs(c.blue() - a.blue()) < 12)
                ++n;
        }
    }
    return n;
}

// Input as the user gives it, through the application's event filters.
void type(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(QApplication::focusWidget(), &press);
}

void click(QWidget *w)
{
    const QPointF at(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

struct Controls {
    QWidget window;
    // Styled as the screens style theirs: no border of its own.
    QPushButton *button = new QPushButton(QStringLiteral("Select"));
    Switch *toggle = new Switch;
    QPushButton *plain = new QPushButton(QStringLiteral("Plain"));
    QPushButton *ownFocus = new QPushButton(QStringLiteral("Own"));
    CollectionView *list = new CollectionView;
    QLineEdit *field = new QLineEdit(QStringLiteral("text"));

    Controls()
    {
        window.setObjectName(QStringLiteral("window"));
        window.setStyleSheet(Theme::styleSheet()
                             + QStringLiteral(" #window { background: #111316; }"
                                              " QPushButton { color: white; background: #1B2029; border: none;"
                                              " border-radius: 15px; padding: 6px 16px; }"));
        ownFocus->setProperty("focusHalo", false);
        list->setFixedSize(120, 60);
        auto *layout = new QHBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(20);
        for (QWidget *w : std::initializer_list<QWidget *>{button, toggle, plain, ownFocus, list, field})
            layout->addWidget(w);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(waitUntil([this] { return QApplication::activeWindow() == &window; }));
    }
    QWidget *halo() const { return window.findChild<QWidget *>(QStringLiteral("focusHalo")); }
    int ringAround(QWidget *w) { return accentPixels(window.grab(w->geometry().adjusted(-6, -6, 6, 6)).toImage()); }
};

} // namespace

TEST(ThemeFocus, AHaloFollowsTheFocusWhileTheKeyboardIsInUse)
{
    Theme::showFocusHalos(*qApp);
    Theme::showFocusHalos(*qApp);
    Controls c;
    click(&c.window);
    ASSERT_TRUE(c.button->hasFocus()) << "the window's first control";
    EXPECT_FALSE(Theme::keyboardInUse());
    ASSERT_TRUE(!c.halo() || !c.halo()->isVisible()) << "no halo after a click";

    // Tab walks the controls; the halo goes along.
    const QList<QWidget *> controls = {c.toggle, c.plain};
    for (QWidget *control : controls) {
        SCOPED_TRACE(control->metaObject()->className());
        type(Qt::Key_Tab);
        ASSERT_TRUE(control->hasFocus());
        ASSERT_TRUE(c.halo());
        EXPECT_TRUE(c.halo()->isVisible());
        EXPECT_TRUE(c.halo()->geometry().contains(control->geometry()));
        // A line at least along both long sides.
        EXPECT_GE(c.ringAround(control), 2 * control->width());
        for (QWidget *other : std::initializer_list<QWidget *>{c.button, c.toggle, c.plain}) {
            if (other != control) {
                EXPECT_EQ(c.ringAround(other), 0) << other->metaObject()->className();
            }
        }
    }
    type(Qt::Key_Backtab, Qt::ShiftModifier);
    type(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(c.button->hasFocus());
    EXPECT_GE(c.ringAround(c.button), 2 * c.button->width());
    EXPECT_EQ(c.window.findChildren<QWidget *>(QStringLiteral("focusHalo")).size(), 1)
        << "one keeper, however often asked";

    // It follows the control's size.
    c.button->setFixedWidth(c.button->width() + 30);
    ASSERT_TRUE(waitUntil([&] { return c.halo()->geometry().contains(c.button->geometry()); }));

    // A click hides it. Focus handed on without a key (a screen going away
    // passes it on as if by Tab) shows none; the next key shows it.
    click(&c.window);
    EXPECT_FALSE(c.halo()->isVisible());
    c.plain->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(c.halo()->isVisible());
    type(Qt::Key_F13);
    EXPECT_TRUE(c.halo()->isVisible());
    EXPECT_TRUE(c.halo()->geometry().contains(c.plain->geometry()));

    // Another window takes the keyboard, and gives it back.
    {
        QWidget other;
        other.show();
        other.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &other; }));
        EXPECT_FALSE(c.halo()->isVisible());
    }
    c.window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &c.window; }));
    EXPECT_TRUE(c.plain->hasFocus());
    EXPECT_TRUE(c.halo()->isVisible());

    // Not on what shows focus itself.
    type(Qt::Key_Tab);
    ASSERT_TRUE(c.ownFocus->hasFocus());
    EXPECT_FALSE(c.halo()->isVisible());
    type(Qt::Key_Tab);
    ASSERT_TRUE(c.list->hasFocus());
    EXPECT_FALSE(c.halo()->isVisible());
    EXPECT_EQ(c.ringAround(c.plain), 0);
}

TEST(ThemeFocus, TheStyleSheetFramesTheFocusedTextField)
{
    Controls c;
    c.button->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(accentPixels(c.field->grab().toImage()), 0);
    c.field->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(c.field->hasFocus());
    EXPECT_GE(accentPixels(c.field->grab().toImage()), 2 * (c.field->width() - 12));
}
