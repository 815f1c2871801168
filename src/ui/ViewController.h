#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>

class NavigationController;
class NavigationItem;

// Where a screen presented as a popover points: a view and a rectangle in
// that view's coordinates. Without a source view the popover takes the
// whole window, as on a phone.
class PopoverPresentationController {
public:
    QWidget *sourceView() const { return sourceView_; }
    void setSourceView(QWidget *view) { sourceView_ = view; }
    QRectF sourceRect() const { return sourceRect_; }
    void setSourceRect(const QRectF &rect) { sourceRect_ = rect; }

private:
    QPointer<QWidget> sourceView_;
    QRectF sourceRect_;
};

// A screen. Its layout is loaded once (loadView), then viewDidLoad runs;
// the container that shows it drives the appearance callbacks:
// viewWillAppear before every appearance, viewDidAppear once on display,
// viewWillDisappear before it is covered or removed, viewDidDisappear after.
class ViewController;

// What screens are presented in: the app's window. Screens ask it through
// this face so that they need not know the window itself.
class PresentationHost {
public:
    // The host a widget is in; nullptr outside one.
    static PresentationHost *of(const QWidget *widget);

    virtual QWidget *hostWidget() = 0;
    virtual ViewController *rootViewController() const = 0;
    virtual void pushModal(ViewController *vc) = 0;
    virtual void popModal(ViewController *vc) = 0;

protected:
    ~PresentationHost() = default;
};

class ViewController : public QWidget {
    Q_OBJECT
public:
    // How long a screen takes to slide in or out.
    static constexpr int kTransitionMs = 280;

    enum class ModalPresentationStyle { FullScreen, Popover };
    enum class ModalTransitionStyle { CoverVertical };

    explicit ViewController(QWidget *parent = nullptr);
    ~ViewController() override;

    void loadViewIfNeeded();
    bool isViewLoaded() const { return viewLoaded_; }

    NavigationController *navigationController() const;
    NavigationItem *navigationItem();

    QString title() const;
    void setTitle(const QString &title);

    virtual bool prefersStatusBarHidden() const { return false; }

    ModalPresentationStyle modalPresentationStyle() const { return modalStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { modalStyle_ = style; }
    ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(ModalTransitionStyle style) { transitionStyle_ = style; }
    // Only while the presentation style is popover; null otherwise.
    PopoverPresentationController *popoverPresentationController();

    // Where this screen sits when presented over a window of hostRect:
    // all of it, or an anchored panel for a popover with a source.
    QRect presentationFrame(const QRect &hostRect) const;

    // Shows another screen over this one's window; it is owned from then on
    // until dismissed.
    void presentViewController(ViewController *vc, bool animated, std::function<void()> completion = {});
    // Dismisses what this screen presented, or this screen if it was presented.
    void dismissViewController(bool animated, std::function<void()> completion = {});
    ViewController *presentedViewController() const { return presented_; }
    ViewController *presentingViewController() const { return presenting_; }

    // Appearance, called by containers only.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();
    bool isAppeared() const { return appearance_ == Appearance::Appeared; }

    // Set by the navigation controller that holds this screen.
    void setNavigationControllerInternal(NavigationController *nav);

Q_SIGNALS:
    void titleChanged(const QString &title);

protected:
    virtual void loadView() { }
    virtual void viewDidLoad() { }
    virtual void viewWillAppear(bool animated) { Q_UNUSED(animated); }
    virtual void viewDidAppear(bool animated) { Q_UNUSED(animated); }
    virtual void viewWillDisappear(bool animated) { Q_UNUSED(animated); }
    virtual void viewDidDisappear(bool animated) { Q_UNUSED(animated); }

    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

    bool viewLoaded_ = false;
    bool transitionAnimated_ = false;
    Appearance appearance_ = Appearance::Disappeared;
    // The navigation controller holding this screen, seen as the screen it
    // is (navigationController() casts it where its class is known).
    QPointer<ViewController> navigationController_;
    NavigationItem *navigationItem_ = nullptr;
    ModalPresentationStyle modalStyle_ = ModalPresentationStyle::FullScreen;
    ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
    PopoverPresentationController popover_;
    QPointer<ViewController> presented_;
    QPointer<ViewController> presenting_;
};
