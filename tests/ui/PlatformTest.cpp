// Screen lifecycle, navigation, storyboard, notifications, page indicator,
// animation view, labels.
#include "Wait.h"

#include "core/NotificationCenter.h"
#include "ui/AnimationView.h"
#include "ui/Label.h"
#include "ui/NavigationBar.h"
#include "ui/NavigationController.h"
#include "ui/NavigationItem.h"
#include "ui/PageControl.h"
#include "ui/Storyboard.h"
#include "ui/Window.h"

#include <QLabel>
#include <QPointer>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include <thread>
#include <tuple>

using TestHelpers::waitUntil;

namespace {

// Writes each lifecycle call as "name.event" into a log shared by several screens, so their calls
// can be compared in one sequence. The log is not owned and must outlive the screens.
class RecordingViewController : public ViewController {
public:
    explicit RecordingViewController(QString name, QStringList *log)
        : name_(std::move(name))
        , log_(log)
    {
    }

protected:
    void viewDidLoad() override { log_->append(name_ + QStringLiteral(".didLoad")); }
    void viewWillAppear(bool) override { log_->append(name_ + QStringLiteral(".willAppear")); }
    void viewDidAppear(bool) override { log_->append(name_ + QStringLiteral(".didAppear")); }
    void viewWillDisappear(bool) override { log_->append(name_ + QStringLiteral(".willDisappear")); }
    void viewDidDisappear(bool) override { log_->append(name_ + QStringLiteral(".didDisappear")); }

private:
    QString name_;
    QStringList *log_;
};

// Puts a root screen into a navigation controller in a shown window. The tests wait for the root
// to appear before they check anything.
struct ShownStack {
    Window window;
    NavigationController *nav;
    explicit ShownStack(ViewController *root)
        : nav(new NavigationController(root))
    {
        window.setRootViewController(nav);
        window.show();
    }
};

// Empties the log as it reads it, so each comparison covers only the calls since the last one.
QStringList take(QStringList &log)
{
    QStringList out = log;
    log.clear();
    return out;
}

} // namespace

TEST(Lifecycle, FollowsTheScreenOrderThroughPushPopAndReplace)
{
    QStringList log;
    auto *a = new RecordingViewController(QStringLiteral("A"), &log);
    ShownStack stack(a);
    ASSERT_TRUE(waitUntil([&] { return a->isAppeared(); }));
    // The view loads before it is told that it will appear, and once only.
    EXPECT_EQ(
        take(log),
        (QStringList{QStringLiteral("A.didLoad"), QStringLiteral("A.willAppear"), QStringLiteral("A.didAppear")}));

    auto *b = new RecordingViewController(QStringLiteral("B"), &log);
    stack.nav->pushViewController(b, true);
    ASSERT_TRUE(waitUntil([&] { return b->isAppeared(); }));
    // The two screens interleave: the new one loads before the old one is told to leave, and the
    // old one has gone before the new one counts as shown.
    EXPECT_EQ(
        take(log),
        (QStringList{QStringLiteral("B.didLoad"), QStringLiteral("A.willDisappear"), QStringLiteral("B.willAppear"),
                     QStringLiteral("A.didDisappear"), QStringLiteral("B.didAppear")}));

    // Coming back: will-appear again, no second load.
    QPointer<ViewController> popped = b;
    stack.nav->popViewController(true);
    ASSERT_TRUE(waitUntil([&] { return a->isAppeared(); }));
    EXPECT_EQ(take(log),
              (QStringList{QStringLiteral("B.willDisappear"), QStringLiteral("A.willAppear"),
                           QStringLiteral("B.didDisappear"), QStringLiteral("A.didAppear")}));
    // QPointer turns null when the object is deleted. That may happen after the transition has
    // ended, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return popped.isNull(); })) << "a popped screen is released";

    // Replacing the stack releases every screen it drops.
    QPointer<ViewController> oldRoot = a;
    auto *c = new RecordingViewController(QStringLiteral("C"), &log);
    stack.nav->setViewControllers({c}, false);
    // Without animation the whole sequence is over when the call returns, so it is compared
    // without waiting.
    EXPECT_EQ(
        take(log),
        (QStringList{QStringLiteral("C.didLoad"), QStringLiteral("A.willDisappear"), QStringLiteral("C.willAppear"),
                     QStringLiteral("A.didDisappear"), QStringLiteral("C.didAppear")}));
    ASSERT_TRUE(waitUntil([&] { return oldRoot.isNull(); }));
    EXPECT_EQ(stack.nav->viewControllers(), QList<ViewController *>{c});
    EXPECT_EQ(c->navigationController(), stack.nav);
}

TEST(Lifecycle, ScreenThatReplacesTheStackWhileLoadingLeavesOnlyTheNewScreen)
{
    QStringList log;
    ViewController *replacement = nullptr;
    // Runs a handler from within its own loading, the moment when the stack is still busy with
    // this screen. The handler must be set before the view loads, since calling an empty
    // std::function throws.
    class Handover : public ViewController {
    public:
        std::function<void()> onLoad;

    protected:
        void viewDidLoad() override { onLoad(); }
    };
    auto *first = new Handover;
    first->onLoad = [&] {
        replacement = new RecordingViewController(QStringLiteral("R"), &log);
        first->navigationController()->setViewControllers({replacement}, false);
    };
    Window window;
    auto *nav = new NavigationController(first);
    window.setRootViewController(nav);
    window.show();
    // The replacement is null until the first screen has loaded, so the condition tests the
    // pointer first.
    ASSERT_TRUE(waitUntil([&] { return replacement && replacement->isAppeared(); }));
    EXPECT_EQ(nav->viewControllers(), QList<ViewController *>{replacement});
    // The log starts with the new screen's load and holds each of its calls once; the handover
    // must not show it twice.
    EXPECT_EQ(
        log, (QStringList{QStringLiteral("R.didLoad"), QStringLiteral("R.willAppear"), QStringLiteral("R.didAppear")}));
}

TEST(Navigation, BarShowsTitleBackAndBarButtonsOfTheTopScreen)
{
    auto *root = new ViewController;
    root->setTitle(QStringLiteral("Root"));
    int tapped = 0;
    root->navigationItem()->setRightBarButtonItem(
        new BarButtonItem(QStringLiteral("ic_settings"), BarButtonItem::Style::Plain, [&] { ++tapped; }));
    ShownStack stack(root);
    ASSERT_TRUE(waitUntil([&] { return root->isAppeared(); }));
    NavigationBar *bar = stack.nav->navigationBar();
    EXPECT_EQ(bar->titleLabel()->text(), QStringLiteral("Root"));
    EXPECT_FALSE(bar->backButton()->isVisible()) << "no back control on the root";
    ASSERT_TRUE(bar->rightButton()->isVisible());
    bar->rightButton()->click();
    // The click runs the button's action before it returns, so the count is already there.
    EXPECT_EQ(tapped, 1);

    auto *child = new ViewController;
    child->setTitle(QStringLiteral("Child"));
    stack.nav->pushViewController(child, false);
    EXPECT_EQ(bar->titleLabel()->text(), QStringLiteral("Child"));
    EXPECT_TRUE(bar->backButton()->isVisible());
    // The child sets no right button of its own, so the root's must not linger in the shared bar.
    EXPECT_FALSE(bar->rightButton()->isVisible());
    bar->backButton()->click();
    // Both are needed: the top screen may change before the transition back has finished.
    ASSERT_TRUE(waitUntil([&] { return stack.nav->topViewController() == root && root->isAppeared(); }));

    stack.nav->setNavigationBarHidden(true, false);
    EXPECT_FALSE(bar->isVisible());
}

TEST(Navigation, PresentedScreenCoversTheWindowAndDismissReleasesIt)
{
    QStringList log;
    auto *root = new RecordingViewController(QStringLiteral("Root"), &log);
    ShownStack stack(root);
    ASSERT_TRUE(waitUntil([&] { return root->isAppeared(); }));
    // Drops the calls from the first showing, so the checks below see only what presenting caused.
    log.clear();
    QPointer<ViewController> modal = new RecordingViewController(QStringLiteral("Modal"), &log);
    bool presented = false;
    root->presentViewController(modal, true, [&] { presented = true; });
    ASSERT_TRUE(waitUntil([&] { return presented; }));
    // The presented screen takes the window's full area, navigation bar included.
    EXPECT_EQ(modal->geometry(), stack.window.rect());
    EXPECT_TRUE(log.contains(QStringLiteral("Root.didDisappear")));
    EXPECT_TRUE(log.contains(QStringLiteral("Modal.didAppear")));
    modal->dismissViewController(true);
    ASSERT_TRUE(waitUntil([&] { return modal.isNull(); }));
    EXPECT_TRUE(root->isAppeared());
}

TEST(StoryboardDeathTest, UnknownIdentifierStopsWithItsName)
{
    // This style runs the test program anew for the dying statement instead of only forking, which
    // matters where threads may already be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at the start and ends with the newline, so the identifier must begin
    // the output and its line must hold nothing more.
    EXPECT_DEATH(
        Storyboard::named(QStringLiteral("Main")).instantiate<ViewController>(QStringLiteral("NoSuchViewController")),
        "^NoSuchViewController not found\n");
}

TEST(StoryboardDeathTest, IdentifierOfAnotherClassStopsWithItsName)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Storyboard &board = Storyboard::named(QStringLiteral("Test"));
    board.registerViewController(QStringLiteral("PlainScreen"), [] { return new ViewController; });
    // The identifier is known here but makes a plain ViewController. Asking for the wrong class
    // must end with the same message as an unknown name.
    EXPECT_DEATH(board.instantiate<NavigationController>(QStringLiteral("PlainScreen")), "^PlainScreen not found\n");
    // The death happened in a child process, so this one goes on and can show that the right class
    // still works.
    ViewController *ok = board.instantiate<ViewController>(QStringLiteral("PlainScreen"));
    EXPECT_NE(ok, nullptr);
    delete ok;
}

TEST(NotificationCenter, ObserversAreCalledOnTheMainThreadAndForgottenWhenDestroyed)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    const QString name = QStringLiteral("TestNotification");
    auto *observer = new QObject;
    QObject sender;
    QList<Qt::HANDLE> threads;
    int fromSender = 0;
    // The handlers capture local variables by reference, so the observer must be gone before the
    // test returns; it is deleted below.
    center.addObserver(observer, name, [&](const Notification &) { threads.append(QThread::currentThreadId()); });
    // The same observer registers twice under one name, this time for a single sender.
    center.addObserver(
        observer, name, [&](const Notification &) { ++fromSender; }, &sender);

    // The post is over once the thread is joined, but the handlers must run on this thread, hence
    // the wait that follows.
    std::thread([&] { center.post(name, &sender); }).join();
    ASSERT_TRUE(waitUntil([&] { return threads.size() == 1; }));
    EXPECT_EQ(threads.first(), QThread::currentThreadId()) << "delivered on the main thread";
    EXPECT_EQ(fromSender, 1);

    center.post(name, nullptr);
    // Posted from the main thread, the notification arrives before post returns, so nothing is
    // waited for.
    EXPECT_EQ(threads.size(), 2);
    EXPECT_EQ(fromSender, 1) << "an observer of one sender ignores others";

    // Registrations are counted, not observers: one object with two of them gives 2, and deleting
    // it removes both.
    EXPECT_EQ(center.observerCount(name), 2);
    delete observer;
    EXPECT_EQ(center.observerCount(name), 0);
    center.post(name, &sender); // must not call into the destroyed observer
    EXPECT_EQ(threads.size(), 2);
}

TEST(PageControl, MovesAnimatedAndIgnoresPagesOutOfRange)
{
    PageControl pc;
    pc.setNumberOfPages(2);
    EXPECT_EQ(pc.currentPage(), 0);
    // With two pages the valid ones are 0 and 1. The values cover one below, one past the end and
    // one far off; each must leave the page as it was rather than clamp it, so 2 and 7 do not lead
    // to page 1.
    for (int bad : {-1, 2, 7}) {
        pc.setCurrentPage(bad, false);
        EXPECT_EQ(pc.currentPage(), 0) << bad;
    }
    pc.setCurrentPage(1, true);
    EXPECT_LT(pc.progress(), 1.0) << "an animated move starts where it was";
    // The exact comparison with 1.0 means that the animation must finish on its end value, not
    // just near it.
    ASSERT_TRUE(waitUntil([&] { return pc.progress() == 1.0; }));
    EXPECT_EQ(pc.currentPage(), 1);
}

TEST(AnimationView, PlaysAtFileRateTimesSpeedOnlyWhileVisible)
{
    QWidget host;
    host.resize(200, 200);
    AnimationView *view = AnimationView::named(QStringLiteral("Home-animation"), &host);
    ASSERT_TRUE(view->isLoaded());
    view->setGeometry(host.rect());
    view->setLoopMode(AnimationView::LoopMode::Loop);
    view->setAnimationSpeed(0.5);
    // The interval is the frame time divided by the speed, rounded to whole milliseconds. A file
    // of 30 frames a second at speed 0.5 would give 1000 / 15 = 66.7, so 67.
    EXPECT_EQ(view->frameIntervalMs(), int(std::lround(1000.0 / (view->frameRate() * 0.5))));
    view->play();
    // Playing is remembered but no timer runs yet; showing the host starts it without a second
    // call to play.
    EXPECT_FALSE(view->isTicking()) << "not on screen yet";
    host.show();
    ASSERT_TRUE(view->isTicking());
    ASSERT_TRUE(waitUntil([&] { return view->renderedFrames() >= 3; }));
    // Content is drawn: some pixel of the frame is not transparent.
    const QImage frame = view->currentImage();
    bool drawn = false;
    // Every fourth pixel in both directions is enough to find a drawing, and both loops stop at
    // the first hit.
    for (int y = 0; y < frame.height() && !drawn; y += 4)
        for (int x = 0; x < frame.width() && !drawn; x += 4)
            drawn = qAlpha(frame.pixel(x, y)) > 0;
    EXPECT_TRUE(drawn);

    host.hide();
    EXPECT_FALSE(view->isTicking());
    const quint64 rendered = view->renderedFrames();
    // Here the wait is expected to run out: a frame rendered within that time would end it early
    // and fail the test.
    EXPECT_FALSE(TestHelpers::waitUntil([&] { return view->renderedFrames() != rendered; }, 150))
        << "no frames while hidden";

    // A missing animation still gives a view, one that reports itself as not loaded, so the
    // pointer can be used.
    AnimationView *missing = AnimationView::named(QStringLiteral("no-such-animation"), &host);
    EXPECT_FALSE(missing->isLoaded());
}

namespace {

// Pixels of two pictures of the same size that differ by more than a shade.
int differingPixels(const QImage &a, const QImage &b)
{
    // A pixel counts once when any channel is off by more than 8: 200 against 208 is the same,
    // against 209 it differs. The second picture is read at the first one's coordinates, so the
    // sizes must match.
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 8 || std::abs(qGreen(p) - qGreen(q)) > 8
                || std::abs(qBlue(p) - qBlue(q)) > 8)
                ++n;
        }
    return n;
}

} // namespace

TEST(Label, PaintsLikeQLabelAndRendersTheTextOnlyWhenItChanges)
{
    QWidget host;
    host.resize(320, 260);
    host.setStyleSheet(QStringLiteral("background: #203040;"));
    auto *label = new Label(QStringLiteral("10:42"), &host);
    auto *plain = new QLabel(QStringLiteral("10:42"), &host);
    // Both labels get identical settings through the base class, so any difference in the picture
    // comes from how Label paints.
    for (QLabel *l : {static_cast<QLabel *>(label), plain}) {
        QFont big = l->font();
        big.setPixelSize(110); // beyond Qt's glyph cache
        l->setFont(big);
        l->setAlignment(Qt::AlignCenter);
        l->setStyleSheet(QStringLiteral("color: #ffcc00; background: transparent;"));
        l->resize(320, 130);
    }
    plain->move(0, 130);
    host.show();
    // One grab holds both labels, the custom one above and the plain one below, each 320 by 130;
    // cutting it in two compares them from the same paint. The grab also makes the labels paint,
    // which is what the render counts below rely on.
    const auto same = [&] {
        const QImage shot = host.grab().toImage();
        const QImage a = shot.copy(0, 0, 320, 130);
        const QImage b = shot.copy(0, 130, 320, 130);
        return differingPixels(a, b);
    };
    EXPECT_EQ(same(), 0);
    const quint64 first = label->renders();
    EXPECT_GE(first, 1u);
    for (int i = 0; i < 5; ++i)
        label->repaint();
    EXPECT_EQ(label->renders(), first) << "repaints reuse the picture";

    // Each thing that changes the text's look renders it anew.
    const std::vector<std::function<void(QLabel *)>> changes{
        [](QLabel *l) { l->setText(QStringLiteral("10:43")); },
        [](QLabel *l) { l->setStyleSheet(QStringLiteral("color: #40e0a0; background: transparent;")); },
        [](QLabel *l) { l->setAlignment(Qt::AlignRight | Qt::AlignVCenter); },
        [](QLabel *l) {
            QFont f = l->font();
            f.setPixelSize(60);
            l->setFont(f);
        },
        [](QLabel *l) { l->resize(300, 130); },
        [](QLabel *l) {
            QFont f = l->font();
            f.setItalic(true); // glyphs reach past their advance
            f.setPixelSize(90);
            l->setFont(f);
            l->setText(QStringLiteral("fjord ff"));
        },
        [](QLabel *l) {
            l->setWordWrap(true);
            l->setText(QStringLiteral("wrapped over lines"));
        },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        // Taken before the change and compared after same(), because the new render is due at the
        // latest when the label is painted.
        const quint64 before = label->renders();
        changes[i](label);
        changes[i](plain);
        EXPECT_EQ(same(), 0);
        EXPECT_GT(label->renders(), before);
    }

    // Rich text is left to QLabel.
    label->setText(QStringLiteral("<b>10</b>:44"));
    plain->setText(label->text());
    const quint64 before = label->renders();
    EXPECT_EQ(same(), 0);
    // The picture matches although the count stands still, so the text was drawn without Label's
    // own rendering.
    EXPECT_EQ(label->renders(), before);
}

TEST(Label, TextTooWideIsDrawnSmallerOnlyWhenAskedAndFontStaysAsSet)
{
    QWidget host;
    host.resize(200, 120);
    host.setStyleSheet(QStringLiteral("background: black;"));
    auto *label = new Label(QStringLiteral("12:45 PM"), &host);
    QFont big = label->font();
    big.setPixelSize(110);
    label->setFont(big);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label->setGeometry(host.rect());
    host.show();
    // Columns holding text at the left and right edges of the label.
    const auto inkAtEdges = [&] {
        const QImage shot = host.grab().toImage();
        bool left = false, right = false, any = false;
        for (int y = 0; y < shot.height(); ++y) {
            left = left || qGray(shot.pixel(0, y)) > 128;
            right = right || qGray(shot.pixel(shot.width() - 1, y)) > 128;
            for (int x = 0; x < shot.width() && !any; ++x)
                any = qGray(shot.pixel(x, y)) > 128;
        }
        return std::tuple{any, left, right};
    };
    EXPECT_EQ(inkAtEdges(), std::make_tuple(true, true, true)) << "cut off at both sides";

    label->setAdjustsFontSizeToFitWidth(true);
    EXPECT_EQ(inkAtEdges(), std::make_tuple(true, false, false));
    // The font set by the caller is left alone; the smaller size shows only in fittedFont().
    EXPECT_EQ(label->font().pixelSize(), 110);
    EXPECT_LT(label->fittedFont().pixelSize(), 110);
    // The hint must be below the label's 200, or a layout could not make it narrow enough for the
    // fitting to matter.
    EXPECT_LT(label->minimumSizeHint().width(), 200);

    // Never below the minimum scale; text that fits keeps its size.
    label->setMinimumScaleFactor(0.9);
    // 0.9 * 110 = 99 is the floor, which holds even where the width would call for less.
    EXPECT_EQ(label->fittedFont().pixelSize(), 99);
    label->setText(QStringLiteral("1"));
    // The size is worked out anew for the new text, so the earlier shrinking does not stick.
    EXPECT_EQ(label->fittedFont().pixelSize(), 110);
}
