#pragma once
// What the editor side registers at library load: the page factories "PlayPage" and
// "SetupPage", and the plug-in object's factories for the product controller and the
// editor. Each call may be repeated; tests call them since a static library's load-time
// objects run only where the library is linked whole (as in the plug-in bundle).
void registerTorvixPages();
void unregisterTorvixPages();
void installTorvixEditorFactories();
