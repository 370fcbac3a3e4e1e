// The engine's patch header comes before any Qt header: it names a field "slots".
#include "engine/core/N4Patch.h"

#include "family/gui/CKestrineKeyboardController.h"

#include <QMetaMethod>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "family/plugin/CKestrineDSP.h"
#include "framework/IMIDIInterface.h"
#include "zoDODI/zqQtGUI/zqKeyboardDisplay.h"

CKestrineKeyboardController::CKestrineKeyboardController(zelPlugin::IDSPAsyncMidiInterface* midi) : midi_(midi)
{
    std::memset(mirroredKeys_, -1, sizeof mirroredKeys_);
}

CKestrineKeyboardController::~CKestrineKeyboardController()
{
    removeAllKeyboards();
}

void CKestrineKeyboardController::setDsp(zelPlugin::IDSPAsyncMidiInterface* midi)
{
    if (!midi || midi == midi_)
        return;
    midi_ = midi;
    reset();
}

void CKestrineKeyboardController::reset()
{
    mirroredChangeCount_ = 0;
}

void CKestrineKeyboardController::addKeyboard(QObject* keyboard)
{
    if (!keyboard || std::find(keyboards_.begin(), keyboards_.end(), keyboard) != keyboards_.end())
        return;
    keyboards_.push_back(keyboard);
    connect(keyboard, SIGNAL(noteOn(int,int)), this, SLOT(noteOn(int,int)));
    connect(keyboard, SIGNAL(noteOff(int)), this, SLOT(noteOff(int)));
    // A keyboard deleted with its page before the page was left is forgotten.
    connect(keyboard, &QObject::destroyed, this, [this](QObject* gone) {
        keyboards_.erase(std::remove(keyboards_.begin(), keyboards_.end(), gone), keyboards_.end());
    });
}

void CKestrineKeyboardController::removeAllKeyboards()
{
    for (QObject* keyboard : keyboards_)
        disconnect(keyboard, nullptr, this, nullptr);
    keyboards_.clear();
}

namespace {

// The keys a keyboard can show: below its key count and below 128.
constexpr int kKeyCount = 128;

void setLit(zqKeyboardDisplay* keyboard, int key, bool lit)
{
    keyboard->keyDown[key] = lit ? 1 : 0;
    keyboard->requestRepaint();
}

} // namespace

void CKestrineKeyboardController::attachKeyboards(QWidget* root)
{
    if (!root)
        return;
    for (zqKeyboardDisplay* keyboard : root->findChildren<zqKeyboardDisplay*>())
        addKeyboard(keyboard);
    reset();
    for (QObject* o : keyboards_) {
        auto* keyboard = qobject_cast<zqKeyboardDisplay*>(o);
        if (!keyboard)
            continue;
        for (int key = 0; key < kKeyCount; ++key) {
            if (keyboard->keyDown[key])
                setLit(keyboard, key, false);
        }
    }
    mirrorHeldNotes();

    if (!pitchWheelName_.isEmpty()) {
        if (auto* wheel = root->findChild<QWidget*>(pitchWheelName_)) {
            connect(wheel, SIGNAL(valueChanged(double)), this, SLOT(movePitchWheel(double)), Qt::UniqueConnection);
            // Only a wheel class that declares such a signal reports its release.
            const QMetaObject* meta = wheel->metaObject();
            const int release = meta->indexOfSignal("mouseReleaseEvent(QMouseEvent*)");
            if (release >= 0)
                connect(wheel, SIGNAL(mouseReleaseEvent(QMouseEvent*)), this, SLOT(releasePitchWheel(QMouseEvent*)),
                        Qt::UniqueConnection);
        }
    }
    if (!modWheelName_.isEmpty()) {
        if (auto* wheel = root->findChild<QWidget*>(modWheelName_))
            connect(wheel, SIGNAL(valueChanged(double)), this, SLOT(moveModWheel(double)), Qt::UniqueConnection);
    }
}

void CKestrineKeyboardController::detachKeyboards(QWidget*)
{
    removeAllKeyboards();
}

void CKestrineKeyboardController::mirrorHeldNotes()
{
    if (keyboards_.empty() || !midi_)
        return;
    auto* dsp = dynamic_cast<CKestrineDSP*>(midi_);
    if (!dsp)
        return;
    Zel::N4::N4Patch* patch = dsp->getPatch();
    if (!patch)
        return;
    // The held keys as the audio thread published them (read without a lock).
    Zel::N4::HeldNotes held;
    if (!patch->shownHeldNotes(held))
        return;
    const std::int32_t changeCount = held.changeCounter;
    if (changeCount == mirroredChangeCount_)
        return;
    std::int8_t keys[128];
    std::memcpy(keys, held.keys, sizeof keys);
    const std::int32_t count = std::clamp<std::int32_t>(held.count, 0, 128);

    for (QObject* o : keyboards_) {
        auto* keyboard = qobject_cast<zqKeyboardDisplay*>(o);
        if (!keyboard)
            continue;
        bool marked[128] = {};
        for (int i = 0; i < count; ++i) {
            const int key = keys[i];
            if (key < 0 || key >= kKeyCount)
                continue;
            marked[key] = true;
            if (!keyboard->keyDown[key])
                setLit(keyboard, key, true);
        }
        for (int i = 0; i < mirroredCount_ && i < 128; ++i) {
            const int key = mirroredKeys_[i];
            if (key < 0 || key >= kKeyCount || marked[key] || !keyboard->keyDown[key])
                continue;
            setLit(keyboard, key, false);
        }
    }
    std::memcpy(mirroredKeys_, keys, sizeof mirroredKeys_);
    mirroredCount_ = count;
    mirroredChangeCount_ = changeCount;
}

void CKestrineKeyboardController::setPitchWheelName(const QString& name)
{
    pitchWheelName_ = name;
}

void CKestrineKeyboardController::setModWheelName(const QString& name)
{
    modWheelName_ = name;
}

std::uint8_t CKestrineKeyboardController::pitchWheelByte(double value)
{
    const double v = std::clamp(value, 0.0, 1.0);
    return static_cast<std::uint8_t>(std::floor(v * 127.0 + 0.5));
}

void CKestrineKeyboardController::push(int status, int data1, int data2)
{
    if (!midi_)
        return;
    const std::uint8_t message[4] = {static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1),
                                     static_cast<std::uint8_t>(data2), 0};
    midi_->pushMidi(message); // a full ring drops the message
}

void CKestrineKeyboardController::noteOn(int key, int velocity)
{
    push(0x90, key, velocity);
}

void CKestrineKeyboardController::noteOff(int key)
{
    push(0x80, key, 0x40);
}

void CKestrineKeyboardController::movePitchWheel(double value)
{
    push(0xE0, 0, pitchWheelByte(value));
}

void CKestrineKeyboardController::releasePitchWheel(QMouseEvent*)
{
    push(0xE0, 0, 0x40);
}

void CKestrineKeyboardController::moveModWheel(double value)
{
    push(0xB0, 0x01, static_cast<int>(value * 127.0));
}
