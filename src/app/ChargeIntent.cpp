#include "app/ChargeIntent.h"

#include "core/UserDefaults.h"
#include "config/Constants.h"

#include <future>

QString ChargeIntent::title()
{
    static const QString t = QStringLiteral("Voltique");
    return t;
}

bool ChargeIntent::perform() const
{
    auto done = std::async(std::launch::async, [] {
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setBool(true, Constants::UD::charge);
        // The process may exit right after; the flag must be on disk by then.
        return defaults.sync();
    });
    return done.get();
}
