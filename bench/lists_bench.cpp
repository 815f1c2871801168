// What scrolling a list costs: moving the content one step (cells moved,
// recycled and configured), the same plus painting the frame, and a full
// reload. A grid of 1000 covers like the all-designs screen: rounded image
// views with a border, three a line.

#include "BenchSupport.h"

#include "ui/CollectionView.h"
#include "ui/ImageView.h"
#include "ui/ViewProperties.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

namespace {

class CoverCell : public CollectionViewCell {
public:
    CoverCell()
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        cover = new ImageView(this);
        layout->addWidget(cover);
        ViewProperties::setCornerRadius(cover, 14);
        ViewProperties::setBorderWidth(cover, 1);
        ViewProperties::setBorderColor(cover, QColor(255, 255, 255, 36));
    }
    ImageView *cover = nullptr;
};

class Grid : public CollectionViewDataSource, public CollectionViewDelegate {
public:
    Grid()
    {
        for (int i = 0; i < 8; ++i) {
            QImage img(540, 960, QImage::Format_RGB32);
            img.fill(QColor::fromHsv(i * 40, 200, 220));
            QPainter(&img).fillRect(100, 200, 300, 400, Qt::white);
            covers.append(img);
        }
    }
    int collectionViewNumberOfItemsInSection(CollectionView *, int) override { return 1000; }
    CollectionViewCell *collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip) override
    {
        auto *cell = static_cast<CoverCell *>(cv->dequeueReusableCell(QStringLiteral("Cover"), ip));
        cell->cover->setImage(covers.at(ip.item % covers.size()));
        return cell;
    }
    QSizeF collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &) override
    {
        return QSizeF(cv->width() / 3.0 - 20, 200);
    }
    QMargins collectionViewInsetForSection(CollectionView *, int) override { return QMargins(15, 0, 15, 0); }

    // Makes this grid the source of a view's cells and their sizes.
    void attach(CollectionView &cv)
    {
        cv.registerCell(QStringLiteral("Cover"), [] { return new CoverCell; });
        cv.setDataSource(this);
        cv.setDelegate(this);
    }

    QList<QImage> covers;
};

// A phone-sized grid on screen, laid out.
struct Fixture {
    Grid grid;
    CollectionView cv;
    Fixture()
    {
        grid.attach(cv);
        cv.resize(414, 800);
        cv.show();
        cv.layoutIfNeeded();
    }
    // One frame's worth of movement at a brisk fling, wrapping at the end.
    void step(qreal &y)
    {
        y += 23;
        if (y > cv.contentSize().height() - cv.height())
            y = 0;
        cv.setContentOffset(QPointF(0, y));
    }
};

void BM_ScrollStep(benchmark::State &state)
{
    Fixture f;
    qreal y = 0;
    for (auto _ : state)
        f.step(y);
    state.counters["cell widgets"] = double(f.cv.viewport()->findChildren<CollectionViewCell *>().size());
}
BENCHMARK(BM_ScrollStep);

void BM_ScrollStepAndPaint(benchmark::State &state)
{
    Fixture f;
    QImage frame(f.cv.size(), QImage::Format_ARGB32_Premultiplied);
    qreal y = 0;
    for (auto _ : state) {
        f.step(y);
        f.cv.render(&frame);
    }
}
BENCHMARK(BM_ScrollStepAndPaint);

void BM_Reload1000(benchmark::State &state)
{
    Fixture f;
    for (auto _ : state) {
        f.cv.reloadData();
        f.cv.layoutIfNeeded();
    }
}
BENCHMARK(BM_Reload1000);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::runGoogleBenchmarks(argc, argv);
}
