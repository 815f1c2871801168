#pragma once

#include <QString>

// The "charger connected" action: records a charge request. Opening the app
// afterwards is the caller's part (see ChargeCommand).
struct ChargeIntent {
    static QString title(); // "Voltique"
    static constexpr bool openAppWhenRun = true;

    ChargeIntent() = default;

    // Stores charge = true and makes it durable before returning; false
    // when it did not reach the disk (the store has said why on stderr).
    // Runs away from the main thread, like any other writer may.
    bool perform() const;
};
