#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

// Page indicator dots. The position it shows is its state: currentPage is
// that position rounded to the nearest page.
class PageControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int numberOfPages READ numberOfPages WRITE setNumberOfPages)
    Q_PROPERTY(QColor pageIndicatorTintColor READ pageIndicatorTintColor WRITE setPageIndicatorTintColor)
    Q_PROPERTY(
        QColor currentPageIndicatorTintColor READ currentPageIndicatorTintColor WRITE setCurrentPageIndicatorTintColor)
public:
    explicit PageControl(QWidget *parent = nullptr);

    int numberOfPages() const { return pages_; }
    void setNumberOfPages(int pages);

    int currentPage() const;
    double progress() const { return progress_; }
    // Pages below 0 or past the last one are ignored.
    void setCurrentPage(int page, bool animated = false);

    QColor pageIndicatorTintColor() const { return dot_; }
    void setPageIndicatorTintColor(const QColor &c)
    {
        dot_ = c;
        update();
    }
    QColor currentPageIndicatorTintColor() const { return current_; }
    void setCurrentPageIndicatorTintColor(const QColor &c)
    {
        current_ = c;
        update();
    }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int pages_ = 2;
    double progress_ = 0.0;
    QColor dot_ = QColor(255, 255, 255, 70);
    QColor current_ = Qt::white;
    QVariantAnimation anim_;
};
