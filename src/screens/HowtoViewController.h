#pragma once

#include "ui/CollectionView.h"
#include "ui/ViewController.h"

#include <QImage>
#include <QList>
#include <QString>

namespace Ui {
class HowtoViewController;
}
class NavigationController;
class PageControl;
class QPushButton;

// One step of the guide.
struct Slide {
    QImage image;
    QString description;
};

// The illustrated guide to running the charge action when a charger is
// connected: one slide per page, "Continue" to step on, closing itself
// after the last.
class HowtoViewController : public ViewController, public CollectionViewDataSource, public CollectionViewDelegate {
    Q_OBJECT
public:
    // The guide inside a navigation controller of its own, to present full
    // screen.
    static NavigationController *instantiate();

    explicit HowtoViewController(QWidget *parent = nullptr);
    ~HowtoViewController() override;

    // Outlets.
    CollectionView *slideCollectionView = nullptr;
    QPushButton *nextButton = nullptr;
    PageControl *pageControl = nullptr;

    QList<Slide> slide;
    int currentPage = 0;

    int collectionViewNumberOfItemsInSection(CollectionView *cv, int section) override;
    CollectionViewCell *collectionViewCellForItemAt(CollectionView *cv, const IndexPath &ip) override;
    QSizeF collectionViewSizeForItemAt(CollectionView *cv, const IndexPath &ip) override;
    QMargins collectionViewInsetForSection(CollectionView *cv, int section) override;
    // The swipe has come to rest: the page it rests on is the current one.
    void collectionViewDidEndDecelerating(CollectionView *cv) override;

public Q_SLOTS:
    void actionClose();
    void nextButtonTapped(QObject *sender);

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void setupSlides();

    std::unique_ptr<Ui::HowtoViewController> ui_;
};
