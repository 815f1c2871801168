#pragma once

#include <QString>

#include <functional>
#include <optional>

// One row of the settings list.
struct SettingsModel {
    std::optional<QString> icon;
    std::optional<QString> title;
    std::optional<QString> subtitle;
    std::function<void()> action;
};
