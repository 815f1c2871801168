#pragma once

#include <functional>

// The question "may Ampora show notifications?", asked over the app window.
namespace NotificationPermissionPrompt {
void present(std::function<void(bool accepted)> answer);
}
