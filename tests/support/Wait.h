#pragma once

#include <functional>

namespace TestHelpers {

// Spins the event loop until pred holds. The deadline only keeps a broken
// build from hanging; nothing asserts how long it took.
bool waitUntil(const std::function<bool()> &pred, int safetyMs = 20000);

// Lets the event loop run for a while (for "nothing happens" checks).
void spin(int ms);

// Runs the event loop for a few turns, so anything already due is delivered.
void drainEvents(int turns = 20);

// Checks done every few milliseconds without running the event loop, for
// code that has none or must not add its own work to what it measures.
bool pollUntil(const std::function<bool()> &done, int timeoutMs);

} // namespace TestHelpers
