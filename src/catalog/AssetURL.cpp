#include "catalog/AssetURL.h"

#include "config/Constants.h"

std::optional<QUrl> assetURL(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;
    // Strict parsing: a name with spaces, bad percent escapes or other
    // characters an address cannot hold gives no address.
    const QUrl url(Constants::Links::designsBaseURL() + *name, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

QUrl defaultVideoURL()
{
    return QUrl(Constants::Links::designsBaseURL() + Constants::Defaults::defaultVideo, QUrl::StrictMode);
}
