// cornerRadius, borderWidth and borderColor: values, clipping, borders,
// and how ImageView paints them itself.
#include "ui/ViewProperties.h"
#include "ui/ImageView.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

namespace {

const QColor kBackground(0x11, 0x13, 0x16);

// The view is owned by its parent. Without autoFillBackground a plain child widget would not paint
// the Window colour, and the pixel checks would see the parent through it.
QWidget *filled(QWidget *parent, const QColor &color, QRect geometry)
{
    auto *w = new QWidget(parent);
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, color);
    w->setPalette(p);
    w->setGeometry(geometry);
    return w;
}

// A dark screen holding one 80x80 red view at (10,10).
struct Screen {
    QWidget root;
    QWidget *view = nullptr;
    Screen()
    {
        root.resize(100, 100);
        root.setAutoFillBackground(true);
        QPalette p = root.palette();
        p.setColor(QPalette::Window, kBackground);
        root.setPalette(p);
        // Made before root.show(), so it becomes visible together with the root; children added
        // later need their own show().
        view = filled(&root, Qt::red, QRect(10, 10, 80, 80));
        root.show();
    }
    // Grabs the root, not the view, so whatever clipping cuts away shows the dark background
    // behind it.
    QImage shot() { return root.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// Compares each colour channel on its own and ignores alpha, so tests that care about transparency
// check alpha separately. The default of 40 forgives blending at edges yet keeps the test colours
// apart: red 255 against the background's 17 is a difference of 238.
bool near(QColor a, QColor b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(ViewProperties, ValuesReadBackAndNoneMeansNone)
{
    QWidget w;
    EXPECT_EQ(ViewProperties::cornerRadius(&w), 0);
    EXPECT_EQ(ViewProperties::borderWidth(&w), 0);
    EXPECT_FALSE(ViewProperties::borderColor(&w).has_value());
    EXPECT_FALSE(ViewProperties::masksToBounds(&w));

    ViewProperties::setCornerRadius(&w, 8);
    // A fractional width, so a getter or setter that rounded to whole pixels would fail the
    // read-back.
    ViewProperties::setBorderWidth(&w, 1.5);
    ViewProperties::setBorderColor(&w, QColor(10, 20, 30));
    EXPECT_EQ(ViewProperties::cornerRadius(&w), 8);
    EXPECT_TRUE(ViewProperties::masksToBounds(&w));
    EXPECT_EQ(ViewProperties::borderWidth(&w), 1.5);
    EXPECT_EQ(ViewProperties::borderColor(&w), QColor(10, 20, 30));

    // Two ways to take the colour away, no value and an invalid QColor; both must read back as no
    // value rather than as an invalid colour.
    ViewProperties::setBorderColor(&w, std::nullopt);
    EXPECT_FALSE(ViewProperties::borderColor(&w).has_value());
    ViewProperties::setBorderColor(&w, QColor());
    EXPECT_FALSE(ViewProperties::borderColor(&w).has_value());
    // As a .ui file could leave it: a property holding an invalid colour.
    w.setProperty("borderColor", QColor());
    // The property was written past the setter, so the getter itself has to turn an invalid colour
    // into none.
    EXPECT_FALSE(ViewProperties::borderColor(&w).has_value());
}

TEST(ViewProperties, CornerRadiusClipsAndZeroStopsClipping)
{
    Screen s;
    ViewProperties::setCornerRadius(s.view, 20);
    EXPECT_TRUE(ViewProperties::masksToBounds(s.view));
    EXPECT_FALSE(s.view->mask().isEmpty());
    QImage shot = s.shot();
    // Root (11,11) is (1,1) in the view. With radius 20 the corner arc is centred on (20,20),
    // about 26 pixels from there, so the point lies outside the curve.
    EXPECT_TRUE(near(shot.pixelColor(11, 11), kBackground));
    EXPECT_TRUE(near(shot.pixelColor(50, 50), Qt::red));
    EXPECT_TRUE(near(shot.pixelColor(50, 11), Qt::red)); // straight edges stay

    // The mask follows the size.
    s.view->resize(60, 60);
    shot = s.shot();
    // The view now ends at 69, so (68,68) is just inside its new bottom right corner. A mask still
    // shaped for 80x80 would leave this point red.
    EXPECT_TRUE(near(shot.pixelColor(68, 68), kBackground));
    EXPECT_TRUE(near(shot.pixelColor(40, 40), Qt::red));

    ViewProperties::setCornerRadius(s.view, 0);
    EXPECT_FALSE(ViewProperties::masksToBounds(s.view));
    // An empty region from mask() means the widget has no mask at all, not that everything is
    // hidden.
    EXPECT_TRUE(s.view->mask().isEmpty());
    EXPECT_TRUE(near(s.shot().pixelColor(11, 11), Qt::red));
}

TEST(ViewProperties, ClearingTheRadiusKeepsAMaskOfTheWidgetsOwn)
{
    Screen s;
    const QRegion own(0, 0, 40, 40);
    s.view->setMask(own);
    s.view->setProperty("borderWidth", 2.0); // unrelated to clipping
    // The view carries one of the properties but no corner radius. Treating that as a radius of 0
    // and clearing the mask would destroy the region set above.
    ViewProperties::install(&s.root);
    EXPECT_EQ(s.view->mask(), own);
}

TEST(ViewProperties, BorderIsPaintedAboveChildrenAndRemovedWithItsColour)
{
    Screen s;
    ViewProperties::setBorderWidth(s.view, 3);
    ViewProperties::setBorderColor(s.view, QColor(Qt::green));
    // A child added afterwards, covering the view, stays under the border.
    QWidget *cover = filled(s.view, Qt::blue, QRect(0, 0, 80, 80));
    // The root is already on screen, and a child created under a visible parent stays hidden until
    // it is shown.
    cover->show();
    QImage shot = s.shot();
    // This is row 1 of the view, within the 3 pixel border. The cover fills the whole view, so
    // green can appear here only if the border is painted after the children.
    EXPECT_TRUE(near(shot.pixelColor(50, 11), Qt::green));
    EXPECT_TRUE(near(shot.pixelColor(11, 50), Qt::green));
    EXPECT_TRUE(near(shot.pixelColor(50, 50), Qt::blue));

    // Taps go through the border to what is under it.
    EXPECT_EQ(s.root.childAt(50, 11), cover);

    ViewProperties::setBorderColor(s.view, std::nullopt);
    // No event loop runs here, so objects waiting on deleteLater() would linger; this delivers
    // their deletion before the next picture is taken.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(near(s.shot().pixelColor(50, 11), Qt::blue));

    ViewProperties::setBorderColor(s.view, QColor(Qt::green));
    // The colour stays set, so this checks that a width of 0 alone is enough to remove the border.
    ViewProperties::setBorderWidth(s.view, 0);
    EXPECT_TRUE(near(s.shot().pixelColor(50, 11), Qt::blue));
}

TEST(ViewProperties, InstallHonoursPropertiesSetLikeALayoutFile)
{
    Screen s;
    // What uic generates for <property name="..." stdset="0">.
    s.view->setProperty("cornerRadius", QVariant(20.0));
    s.view->setProperty("borderWidth", QVariant(2.0));
    s.view->setProperty("borderColor", QVariant(QColor(Qt::green)));
    auto *label = new QLabel(&s.root);
    label->setProperty("cornerRadius", QVariant(4.0));
    label->setGeometry(0, 0, 10, 10);
    // One call on the root has to reach both the view and the label, whose properties were set
    // without the ViewProperties setters.
    ViewProperties::install(&s.root);

    const QImage shot = s.shot();
    EXPECT_TRUE(near(shot.pixelColor(11, 11), kBackground));
    EXPECT_TRUE(near(shot.pixelColor(50, 50), Qt::red));
    EXPECT_TRUE(near(shot.pixelColor(50, 10), Qt::green));
    // The view spans columns 10 to 89, so this is its last column: the border must lie inside the
    // view's edge on the far side as well.
    EXPECT_TRUE(near(shot.pixelColor(89, 50), Qt::green));
    EXPECT_FALSE(label->mask().isEmpty());

    // Later property changes apply too.
    s.view->setProperty("cornerRadius", QVariant(0.0));
    // The property is changed without a second install(), so the first call must leave something
    // behind that notices changes.
    EXPECT_TRUE(s.view->mask().isEmpty());
    EXPECT_TRUE(near(s.shot().pixelColor(10, 10), Qt::green));
}

// ---- ImageView --------------------------------------------------------------

namespace {

// 200x100: left half red, right half blue.
QImage halves()
{
    QImage img(200, 100, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, 100, 100, Qt::red);
    p.fillRect(100, 0, 100, 100, Qt::blue);
    return img;
}

QImage render(ImageView &view)
{
    // An alpha format cleared to transparent lets a test tell pixels the view left alone, alpha 0,
    // from those it painted.
    QImage out(view.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground keeps the widget's background out of the picture,
    // which would otherwise fill the bands and corners expected to be transparent.
    view.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
    return out;
}

} // namespace

TEST(ViewPropertiesImageView, ContentModesPlaceTheImage)
{
    using M = ImageView::ContentMode;
    // In the 100x100 view, fill scales by max(0.5, 1) = 1 and shows source columns 50 to 149, so x
    // 10 reads column 60, red, and x 90 reads column 140, blue. Fit scales by 0.5 to 100x50, which
    // leaves 25 empty rows above and below.
    const struct {
        M mode;
        QPoint at;
        QColor expected; // invalid: transparent
    } cases[] = {
        // Fill: the middle 100x100 of the image fills the view.
        {M::ScaleAspectFill, {10, 10}, Qt::red},
        {M::ScaleAspectFill, {90, 90}, Qt::blue},
        {M::ScaleAspectFill, {10, 2}, Qt::red},
        // Fit: the whole image, 100x50, bands above and below.
        {M::ScaleAspectFit, {10, 10}, QColor()},
        {M::ScaleAspectFit, {10, 50}, Qt::red},
        {M::ScaleAspectFit, {90, 50}, Qt::blue},
        {M::ScaleAspectFit, {90, 90}, QColor()},
        // Centre: unscaled, the middle 100 columns show.
        {M::Center, {10, 50}, Qt::red},
        {M::Center, {60, 50}, Qt::blue},
    };
    ImageView view;
    view.resize(100, 100);
    view.setImage(halves());
    for (const auto &c : cases) {
        view.setContentMode(c.mode);
        const QColor got = render(view).pixelColor(c.at);
        if (c.expected.isValid())
            EXPECT_TRUE(near(got, c.expected, 10) && got.alpha() == 255)
                << int(c.mode) << " at " << c.at.x() << "," << c.at.y() << " got " << got.name().toStdString();
        else
            EXPECT_EQ(got.alpha(), 0) << int(c.mode) << " at " << c.at.x() << "," << c.at.y();
    }
}

TEST(ViewPropertiesImageView, TintRecoloursTheShapeAndCornersAreClipped)
{
    // A white disc on transparent, as template icons are.
    QImage disc(80, 80, QImage::Format_ARGB32_Premultiplied);
    disc.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is handed to the view.
        QPainter p(&disc);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(10, 10, 60, 60));
    }
    ImageView view;
    view.resize(80, 80);
    view.setContentMode(ImageView::ContentMode::Center);
    view.setImage(disc);
    view.setTintColor(QColor(0, 255, 0));
    QImage out = render(view);
    EXPECT_TRUE(near(out.pixelColor(40, 40), QColor(0, 255, 0), 5));
    // The disc has radius 30 around (40,40) and this point is about 39 away: the tint must follow
    // the image's alpha, not fill its rectangle.
    EXPECT_EQ(out.pixelColor(12, 12).alpha(), 0);
    view.setTintColor(QColor());
    EXPECT_TRUE(near(render(view).pixelColor(40, 40), Qt::white, 5));

    // An opaque image with a corner radius: the corner is left out,
    // antialiased, and no mask is set (the view clips itself).
    QImage red(80, 80, QImage::Format_RGB32);
    red.fill(Qt::red);
    view.setContentMode(ImageView::ContentMode::ScaleAspectFill);
    view.setImage(red);
    view.setProperty("cornerRadius", QVariant(20.0));
    view.setProperty("borderWidth", QVariant(2.0));
    view.setProperty("borderColor", QVariant(QColor(Qt::blue)));
    ViewProperties::install(&view);
    out = render(view);
    EXPECT_EQ(out.pixelColor(1, 1).alpha(), 0);
    EXPECT_TRUE(near(out.pixelColor(40, 40), Qt::red, 5));
    EXPECT_TRUE(near(out.pixelColor(40, 0), Qt::blue));
    // The centre of pixel (5,5) is about 20.5 from the arc's centre at (20,20), just past the
    // radius of 20, so the curve crosses the pixel and covers part of it. A mask could only give 0
    // or 255 here.
    const int edgeAlpha = out.pixelColor(5, 5).alpha();
    EXPECT_GT(edgeAlpha, 0);
    EXPECT_LT(edgeAlpha, 255);
    EXPECT_TRUE(view.mask().isEmpty());

    ViewProperties::setCornerRadius(&view, 0);
    EXPECT_EQ(render(view).pixelColor(1, 1).alpha(), 255);
}

TEST(ViewPropertiesImageView, CrossDissolveOnlyWhenAsked)
{
    QImage red(10, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    ImageView view;
    view.resize(10, 10);
    view.setImage(red, 0);
    EXPECT_FALSE(view.isTransitioning());
    EXPECT_EQ(view.image(), red);
    // The duration is far longer than the test runs, so the dissolve is still under way at the
    // checks. image() must report the new, null image at once, not when the dissolve ends.
    view.setImage(QImage(), 60000);
    EXPECT_TRUE(view.isTransitioning());
    EXPECT_TRUE(view.image().isNull());
    // Without a duration the image changes immediately, and that also has to end the dissolve
    // still running.
    view.setImage(red);
    EXPECT_FALSE(view.isTransitioning());
}
