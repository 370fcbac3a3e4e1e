#pragma once
#include <cstdint>
// The product's process-wide init object (created by class name "ZELInitObject" when the
// first processor of the process is made). On top of the family init object it registers
// the tube synth with the engine's module registry, sets the engine's voice size, and
// creates the kit's Qt application object (zqApplication) when the host process has none.
//
// Qt platform: a host that set QT_QPA_PLATFORM keeps its choice; otherwise Qt's own
// default is used where an X server takes this process as a client, and the
// "offscreen" platform where none does (no display, one that cannot be reached, or one
// that refuses the client), so that such a host is never aborted by Qt; the editor then
// reports that it cannot open. The audio path never touches the display.
#include <QByteArray>

#include <memory>

#include "family/plugin/CKestrineInitObject.h"

class QApplication;
namespace plat {
class X11Connection;
} // namespace plat

class TorvixInitObject : public CKestrineInitObject {
public:
    static constexpr const char* kApplicationArgument = "Example";

    // Registers "TorvixTubeSynth" (an instrument) with the engine and makes every engine
    // voice large enough for the tube synth's voice record.
    TorvixInitObject();
    // Deletes the Qt application object if this object made it.
    ~TorvixInitObject() override;

    // The Qt application object this init object made, or null (the host had one).
    QApplication* ownApplication() const { return application_; }

    // The platform to force before the application object is made: "offscreen" when the
    // host set none and no display can be reached, else empty (leave Qt's choice).
    static QByteArray fallbackPlatform(const QByteArray& configuredPlatform, bool displayReachable);
    // Whether the X server named by DISPLAY can be reached and takes this process as a
    // client (a Wayland display alone does not count). The connection made to find out is
    // handed to keep, when given, to be held open until Qt has its own.
    static bool displayReachable(std::unique_ptr<plat::X11Connection>* keep = nullptr);
    // The GUI kit's host-query hook this object installs: answers 0 to every query.
    static long hostQuery(std::int32_t code, long arg1, long arg2);

private:
    QApplication* application_ = nullptr;
};
