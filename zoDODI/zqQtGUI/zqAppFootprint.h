#pragma once
// What the plug-in leaves in the process's Qt application: event filters on the application
// object and its event dispatcher, application fonts and font-family substitutions, the
// kit's style. A Qt host shares its application object with us and keeps running after
// the last plug-in instance is gone, even after it has unloaded the library; nothing of
// ours may stay behind in it then. Each piece is recorded with the way to take it back
// when it is put in place, and takeBackAll (the product's init object runs it when the
// last instance of the process goes) takes everything back, newest first.
//
//   zqAppFootprint::add(&filter, [] { app->removeEventFilter(&filter); });
//
// GUI thread only.
#include <functional>

class zqAppFootprint {
public:
    // Records how to take one piece back; a key recorded already is not recorded again.
    static void add(const void* key, std::function<void()> takeBack);
    // Whether the piece is in place.
    static bool holds(const void* key);
    // Takes one piece back now (the owner is going), if it is in place.
    static void takeBack(const void* key);
    // Takes every piece back, newest first.
    static void takeBackAll();
};
