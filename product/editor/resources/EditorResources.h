#pragma once
// The editor's image bundles: compiled Qt resource collections (format version 3, files
// stored uncompressed) that the build generates with tools/artgen and places inside the
// library. Registering a bundle puts its images into the resource tree ":/".
//
//   product bundle   ":/png/..." (the play and setup pages, the footer, keyboard, knobs,
//                    tubes, ...) and ":/prerendered_instrumentNameLogo.png" (+ "@2x")
//   section labels   ":/png/prerendered_qlabel/prerendered_<label name>.png" (+ "@2x")
//   family bundles   two collections of the family's dialog images: the dialog
//                    backgrounds, the setup-page buttons, a footer strip and two logos
//
// Usage:
//   torvix::registerEditorResources();   // at library load (idempotent)
//   ... QPixmap(":/png/TorvixBackground.png") ...
//   torvix::unregisterEditorResources(); // at library unload
// or one static object in the library's module code that does both:
//   const torvix::EditorResourcesForLibraryLifetime gEditorResources;
//
// The family bundles are registered at most once per process however many callers ask
// for them (the family init object calls registerFamilyEditorImages(), the library load
// calls registerEditorResources(); both are fine in any order).
// Fonts are separate: see EditorFonts.h.

namespace torvix {

// Registers the product bundle, the section labels and the family bundles (each once).
// Answers true when every bundle is registered.
bool registerEditorResources();

// Unregisters everything registerEditorResources() or registerFamilyEditorImages()
// registered; afterwards ":/png/TorvixBackground.png" no longer resolves.
void unregisterEditorResources();

// Registers only the two family bundles, once per process; later calls do nothing.
bool registerFamilyEditorImages();

// Whether the product bundle is registered now.
bool editorResourcesRegistered();

// Registers the bundles when built and unregisters them when destroyed: a static of the
// library registers them at load and removes them at unload, before the library's data
// (which holds the collections) goes away.
class EditorResourcesForLibraryLifetime {
public:
    EditorResourcesForLibraryLifetime() { registerEditorResources(); }
    ~EditorResourcesForLibraryLifetime() { unregisterEditorResources(); }
    EditorResourcesForLibraryLifetime(const EditorResourcesForLibraryLifetime&) = delete;
    EditorResourcesForLibraryLifetime& operator=(const EditorResourcesForLibraryLifetime&) = delete;
};

} // namespace torvix
