#pragma once

// `ampora charge`: records the charge request, then brings the running app
// to the front, or starts it when none runs.
int runChargeCommand(int &argc, char **argv);
