#pragma once
// The generic editor root: a frameless Qt top-level window that the host adapters drive
// through zelPlugin::IRTASGUIInterface. It becomes a child of the host's editor window on
// attach and leaves it on detach, reports its size in device pixels, does the small idle
// work (posted events, gathered repaints) and closes the windows that belong to it. Every
// other slot has a neutral default, so it can serve a plug-in on its own.
//
// A host may hide its window without taking the editor out of it (HostEmbedder::hostShows):
// from the next idle on, nothing of the editor paints and its idle work waits; the first
// idle after the host shows it again repaints it whole, with everything changed meanwhile.
// What the user held in the editor goes with the window: its presses end and its menus and
// popups close, as when the editor is closed.
#include <QWidget>

#include <cstdint>

#include "framework/IRTASGUIInterface.h"

// The interface face of the kit's editors; adds one slot that does nothing.
class zoDODIGUI : public zelPlugin::IRTASGUIInterface {
public:
    ~zoDODIGUI() override;
    virtual void reserved20() {}
};

namespace zel {

class QtGui : public QWidget, public zoDODIGUI {
    Q_OBJECT
public:
    explicit QtGui(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    // Closes the windows that belong to the editor.
    ~QtGui() override;

    // --- zelPlugin::IRTASGUIInterface ---
    void release() override;
    // Width and height in device pixels (times the widget's device-pixel ratio, which may be
    // fractional), as HostEmbedder::deviceSize gives them.
    void getSize(std::int32_t* width, std::int32_t* height) override;
    void setHostValue(std::int32_t value) override;
    // With a host window: embeds into it (HostEmbedder); without one: no parent. Shows.
    void attach(void* parentWindow, std::int32_t dx, std::int32_t dy) override;
    void detach() override;
    // Posted Qt events, then the kit's gathered repaints; nothing while the host hides it.
    void idle() override;
    void setParameter(std::int32_t index, float value) override;
    void setAutomationState(std::int32_t index, std::int32_t state) override;
    std::int32_t parameterAt(std::int32_t x, std::int32_t y) override;
    // Schedules an update of every visible widget meeting the rectangle (root coordinates).
    void invalidateRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override;
    // Stored in the process's application object.
    void setApplicationValue(std::intptr_t value) override;
    // false: the generic root keeps no state.
    bool restoreState(const char* data, std::int32_t size, bool isPreset) override;
    // Writes 0 and returns null.
    const char* saveState(std::int32_t* size) override;

    // Hides every top-level widget of this editor: those that have this root among their
    // ancestors or owners (itself included; HostEmbedder::ownerOf), and the menus opened from
    // such a menu (submenus have no parent). The windows and menus of the host's application
    // and of other editors stay as they are.
    void closeOwnedWindows();
    // The same for the editor's menus and popups only (a combo box's list): the editor itself
    // and its dialogs stay as they are.
    void closeOwnedPopups();
    // Whether the object belongs to this editor in that sense.
    bool owns(const QObject* object) const;

    std::int32_t attachX() const { return attachX_; }
    std::int32_t attachY() const { return attachY_; }
    std::int32_t hostValue() const { return hostValue_; }

protected:
    // At the start of each idle: notices whether the host hides the shown editor and stops
    // or resumes its painting; false while it is hidden (the idle work then waits).
    bool followHostVisibility();
    // The idle work of the generic root: posted events, then the kit's gathered repaints.
    void idleWork();
    // Brings every widget to the current value of its parameter, however the host set it
    // meanwhile: called when the editor is attached (before it first paints there) and when
    // the host shows it again after hiding it. Nothing in the generic root.
    virtual void refreshValues();

private:
    // Hides the top-level widgets of this editor, or its popups only.
    void hideOwned(bool popupsOnly);
    // Paints again (all of it), with current values, after the host hid the editor.
    void showAgain();
    // Takes up painting again after the host hid the editor.
    void resumeUpdates();

    void invalidateChildren(QWidget* parent, const QRect& area);

    std::int32_t attachX_ = 0;
    std::int32_t attachY_ = 0;
    std::int32_t hostValue_ = 0;
    bool hiddenByHost_ = false;
};

} // namespace zel
