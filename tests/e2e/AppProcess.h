#pragma once

// The real `ampora` program in its own per-user folders, for tests that
// need real processes: the charge command, single instance, the run
// command's screenshots. Adds what needs the app's own preference store.

#include "AppSandbox.h"
#include "Wait.h"

#include "core/UserDefaults.h"

class AppProcess : public TestHelpers::AppSandbox {
public:
    void setBool(const QString &key, bool value)
    {
        UserDefaults d(preferencesFile());
        d.setBool(value, key);
        d.sync();
    }
    bool boolValue(const QString &key) const { return UserDefaults(preferencesFile()).boolForKey(key); }
};
