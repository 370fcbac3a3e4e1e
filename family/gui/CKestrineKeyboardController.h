#pragma once
// Joins the on-screen keyboards and the wheels of the current page to the DSP: what is
// played on them goes as MIDI messages (channel 1) into the DSP's asynchronous MIDI input,
// a lock-free ring the audio thread drains, and the notes the patch holds (from the host
// as well as from the keyboard) are lit on every connected keyboard at each editor idle.
//
//   noteOn(k, v)          90 k v 00
//   noteOff(k)            80 k 40 00
//   movePitchWheel(v)     E0 00 msb 00     msb = v x 127 rounded to nearest, so 0.5 gives 40,
//                                          the wheel's exact centre
//   releasePitchWheel()   E0 00 40 00      back to the centre
//   moveModWheel(v)       B0 01 (v x 127) 00
//
// A full ring drops the message. The editor root creates one while it is attached to a
// host window, re-binds the keyboards after every page switch and deletes it on detach.
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class QMouseEvent;
class QWidget;
namespace zelPlugin {
class IDSPAsyncMidiInterface;
}

class CKestrineKeyboardController : public QObject {
    Q_OBJECT
public:
    explicit CKestrineKeyboardController(zelPlugin::IDSPAsyncMidiInterface* midi);
    ~CKestrineKeyboardController() override;

    // A null or unchanged input changes nothing; another one is taken and reset.
    virtual void setDsp(zelPlugin::IDSPAsyncMidiInterface* midi);
    // Makes the next mirror redraw (unless the held notes never changed).
    virtual void reset();
    // Connects a keyboard's noteOn / noteOff (each keyboard once).
    virtual void addKeyboard(QObject* keyboard);
    virtual void removeAllKeyboards();
    // Connects every keyboard under root, clears their lit keys, mirrors the held notes,
    // and connects the wheels found under root by their names.
    virtual void attachKeyboards(QWidget* root);
    // Disconnects the keyboards (the wheels stay connected; they go with their page).
    virtual void detachKeyboards(QWidget* root);
    // Lights the keys the patch holds and darkens those it let go, when its held notes
    // changed since the last mirror.
    virtual void mirrorHeldNotes();
    virtual void setPitchWheelName(const QString& name);
    virtual void setModWheelName(const QString& name);

    const std::vector<QObject*>& keyboards() const { return keyboards_; }
    zelPlugin::IDSPAsyncMidiInterface* midiInput() const { return midi_; }
    std::int32_t mirroredCount() const { return mirroredCount_; }
    std::int32_t mirroredChangeCount() const { return mirroredChangeCount_; }
    const QString& pitchWheelName() const { return pitchWheelName_; }
    const QString& modWheelName() const { return modWheelName_; }

    // The pitch wheel's position (0..1) as the pitch-bend message's most significant
    // byte: 0 -> 0, 0.5 -> 64 (no bend), 1 -> 127.
    static std::uint8_t pitchWheelByte(double value);

public slots:
    void noteOn(int key, int velocity);
    void noteOff(int key);
    void movePitchWheel(double value);
    void releasePitchWheel(QMouseEvent* event);
    void moveModWheel(double value);

private:
    void push(int status, int data1, int data2);

    std::vector<QObject*> keyboards_;
    zelPlugin::IDSPAsyncMidiInterface* midi_;
    std::int32_t mirroredCount_ = 0;
    std::int32_t mirroredChangeCount_ = 0;
    std::int8_t mirroredKeys_[128];
    QString pitchWheelName_;
    QString modWheelName_;
};
