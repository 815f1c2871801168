#pragma once

// Registers the screens of the layout "Main" and its initial screen: a
// navigation stack rooted at the home screen. Safe to call more than once.
void registerMainStoryboard();
