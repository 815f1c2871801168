#pragma once

#include <QString>

struct RunOptions {
    QString screenshotFile; // empty: run normally
    int screenshotDelayMs = 4000;
    bool launchedByCharge = false;
};

// Starts the app: launch set-up, scene, window with the "Main" layout's
// initial screen, the instance channel; runs until the last window closes.
int applicationMain(int &argc, char **argv, const RunOptions &options);
