#include "charging/PreviewViewController.h"

#include "analytics/MixPanelHelper.h"
#include "catalog/AssetURL.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "prefs/Constants.h"

#include <QFileInfo>

PreviewViewController *PreviewViewController::instantiate(const std::optional<DesignModel> &design)
{
    auto *vc = Storyboard::named(QStringLiteral("Main"))
                   .instantiate<PreviewViewController>(QStringLiteral("PreviewViewController"));
    vc->design = design;
    return vc;
}

PreviewViewController::PreviewViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("PreviewViewController"));
}

PreviewViewController::~PreviewViewController()
{
    Application::shared().setIdleTimerDisabled(false);
}

QUrl PreviewViewController::selectedVideoURL()
{
    if (auto stored = UserDefaults::standard().urlForKey(Constants::UD::selectedVideo))
        return *stored;
    return defaultVideoURL();
}

void PreviewViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    Application::shared().setIdleTimerDisabled(true);
    // Another process sets this flag: write it through at once, so a pending
    // local write can never overwrite a newer request on disk.
    UserDefaults::standard().setBool(false, Constants::UD::charge);
    UserDefaults::standard().sync();
    if (!design) {
        const QUrl v = selectedVideoURL();
        MixPanelHelper::logEvent(QStringLiteral("Charge-View"), {{QStringLiteral("Video"), v.fileName()}});
        url = v;
        if (NavigationController *nav = navigationController())
            nav->setNavigationBarHidden(true, false);
    } else {
        url = assetURL(design->video);
        MixPanelHelper::logEvent(QStringLiteral("Preview-View"),
                                 {{QStringLiteral("Video"), url ? url->fileName() : QString()}});
    }
}
