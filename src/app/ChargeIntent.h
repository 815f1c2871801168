#pragma once

#include <QString>

// The "charger connected" action: records a charge request. Opening the app
// afterwards is the caller's part (see ChargeCommand).
struct ChargeIntent {
    static QString title(); // "Voltique"
    static constexpr bool openAppWhenRun = true;

    ChargeIntent() = default;

    // Stores charge = true and makes it durable before returning. Never
    // fails. Runs away from the main thread, like any other writer may.
    void perform() const;
};
