#pragma once

#include "catalog/DesignModel.h"
#include "platform/ui/ViewController.h"

#include <QUrl>

#include <optional>

// The charging display. Without a design it is the full-screen charging
// mode; with one, a preview of that design.
class PreviewViewController : public ViewController {
    Q_OBJECT
public:
    static PreviewViewController *instantiate(const std::optional<DesignModel> &design);

    explicit PreviewViewController(QWidget *parent = nullptr);
    ~PreviewViewController() override;

    std::optional<DesignModel> design;
    std::optional<QUrl> url;

    bool prefersStatusBarHidden() const override { return true; }

    static QUrl selectedVideoURL();

protected:
    void viewDidLoad() override;
};
