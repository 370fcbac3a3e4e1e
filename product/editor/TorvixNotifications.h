#pragma once
// The editor's notifications: actions that read one data block of a DSP by code and show
// it on one object (a tube's frame, an LED's glow, the pitch wheel's position, the preset
// name on the footer button, the preset path in the preset browser). The Dispatcher
// creates them through the factory when it binds a "/user:" or "/idle:" target and
// triggers them when the value may have changed; it owns and deletes them.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

#include "zoDODI/zqQtGUI/Action.h"
#include "zoDODI/zqQtGUI/Dispatcher.h"

namespace zelPlugin {
class IDSPInterface;
}

// A text of a data block read as UTF-8 up to its first NUL, never past size bytes (a
// block without a NUL gives its whole length); empty for a null block or size <= 0.
QString utf8BlockText(const void* data, std::int32_t size);

// Reads a data block of a DSP and shows it on a target. The name stays empty.
class Notification : public Action {
    Q_OBJECT
public:
    Notification(zelPlugin::IDSPInterface* dsp, std::int32_t code, QObject* target);

    zelPlugin::IDSPInterface* dsp() const { return dsp_; }
    std::int32_t code() const { return code_; }
    QObject* target() const { return target_.data(); }

protected:
    // The block of the code: true with the pointer and size when the DSP answers data.
    bool readBlock(const void** data, std::int32_t* size) const;
    // The block as one float; false unless it is exactly 4 bytes.
    bool readFloat(float* value) const;

    zelPlugin::IDSPInterface* dsp_;
    std::int32_t code_;
    // Guarded: a target destroyed before the Dispatcher drops the record is skipped.
    QPointer<QObject> target_;
};

// Marker base of the preset notifications.
class DSPNotification {
public:
    virtual ~DSPNotification();
};

class PresetBrowserNotificationFactory {
public:
    static constexpr std::int32_t kCodePresetName = 3000;
    static constexpr std::int32_t kCodePresetPath = 3001;

    // The preset-name notification for 3000, the preset-path one for 3001, else null.
    Notification* createNotification(QObject* target, QByteArray text, zelPlugin::IDSPInterface* dsp,
                                     std::int32_t code);

    // The preset name on a push button (both states' texts).
    class PartNameNotification : public DSPNotification, public Notification {
    public:
        using Notification::Notification;
        bool trigger() override;
    };

    // The preset path made the current item of a preset browser's list.
    class PathNotification : public DSPNotification, public Notification {
    public:
        PathNotification(zelPlugin::IDSPInterface* dsp, std::int32_t code, QObject* target)
            : Notification(dsp, code, target) {}
        std::int32_t listIndex() const { return listIndex_; }
        bool trigger() override;
    private:
        std::int32_t listIndex_ = 0;
    };
};

// (The notification classes are nested, without meta-objects of their own: the Action
// base's trigger slot dispatches to their overrides.)
class NotificationFactory : public PresetBrowserNotificationFactory, public UserNotificationFactory {
public:
    static constexpr std::int32_t kTubeFrames = 11;

    // Tubes for 'mtam', 'mthp', 'mtlp', 'mtmx', 'mto1', 'mto2'; LEDs for 'mtlf', 'stld'; the
    // pitch wheel for 'ptwl'; otherwise the preset factory's answer. The text is ignored.
    Action* createNotification(QObject* target, const QByteArray& text, zelPlugin::IDSPInterface* dsp,
                               int code) override;

    // The frame of a tube value: the integer part of value x 11.
    static int tubePosition(float value);
    // The LED intensity of a value: the integer part of value x 255.
    static int ledIntensity(float value);

    // A tube frame's position.
    class TubeNotification : public Notification {
    public:
        using Notification::Notification;
        bool trigger() override;
    };

    // The draw intensity of a frame's lit LED image (slot 7).
    class LEDNotification : public Notification {
    public:
        using Notification::Notification;
        bool trigger() override;
    };

    // The value of a knob (the pitch wheel).
    class PitchNotification : public Notification {
    public:
        using Notification::Notification;
        bool trigger() override;
    };
};
