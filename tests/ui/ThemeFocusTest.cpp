// Focus shows on every control: a halo beside buttons and switches however
// their screens style them, a frame on text fields from the style sheet.
#include "Wait.h"

#include "platform/ui/CollectionView.h"
#include "platform/ui/Switch.h"
#include "platform/ui/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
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

TEST(ThemeFocus, AHaloFollowsTheKeyboardFocusFromControlToControl)
{
    Theme::showFocusHalos(*qApp);
    Theme::showFocusHalos(*qApp);
    Controls c;

    for (QWidget *control : std::initializer_list<QWidget *>{c.button, c.toggle, c.plain}) {
        SCOPED_TRACE(control->metaObject()->className());
        control->setFocus(Qt::TabFocusReason);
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
    EXPECT_EQ(c.window.findChildren<QWidget *>(QStringLiteral("focusHalo")).size(), 1)
        << "one keeper, however often asked";

    // It follows the control's size.
    c.plain->setFixedWidth(c.plain->width() + 30);
    ASSERT_TRUE(waitUntil([&] { return c.halo()->geometry().contains(c.plain->geometry()); }));

    // Not on what shows focus itself.
    c.ownFocus->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(c.halo()->isVisible());
    c.list->setFocus(Qt::TabFocusReason);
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
