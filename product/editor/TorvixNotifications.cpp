/*
 * Turns DSP data blocks into what the editor's widgets show. The factory picks a notification
 * class by code; its trigger() casts the guarded target to the widget type it expects, reads the
 * block through readBlock or readFloat, and updates the widget. Each trigger() here returns true
 * even when the target is gone, has another type or the block can't be used, so the result doesn't
 * tell whether anything was shown.
 */
#include "product/editor/TorvixNotifications.h"

#include <cmath>
#include <cstring>

#include "Libs/zelPresetBrowser/src/PresetBrowser.h"
#include "framework/IDSPInterface.h"
#include "zoDODI/zqQtGUI/zqButton.h"
#include "zoDODI/zqQtGUI/zqFrame.h"
#include "zoDODI/zqQtGUI/zqPoti.h"

namespace {

// Packs four characters with the first in the highest byte, so "mtam" gives 0x6D74616D. Being
// constexpr, it can form case labels. The uint8_t step keeps a character above 0x7F from
// sign-extending over the other bytes.
constexpr std::int32_t fourCC(const char (&c)[5])
{
    return (std::int32_t(std::uint8_t(c[0])) << 24) | (std::int32_t(std::uint8_t(c[1])) << 16) |
           (std::int32_t(std::uint8_t(c[2])) << 8) | std::int32_t(std::uint8_t(c[3]));
}

// Stores a text in a description's "text" field when it differs; true when it changed.
bool storeText(RenderData& rd, const QString& text)
{
    if (rd.text == text)
        return false;
    rd.text = text;
    return true;
}

} // namespace

QString utf8BlockText(const void* data, std::int32_t size)
{
    if (!data || size <= 0)
        return QString();
    const char* bytes = static_cast<const char*>(data);
    // The search is bounded by size because a block need not end in a NUL. Seven bytes holding
    // "Bass", a NUL and two leftovers give length 4.
    const void* nul = std::memchr(bytes, 0, static_cast<std::size_t>(size));
    const int length = nul ? static_cast<int>(static_cast<const char*>(nul) - bytes) : size;
    return QString::fromUtf8(bytes, length);
}

// ---------------------------------------------------------------------------------------

Notification::Notification(zelPlugin::IDSPInterface* dsp, std::int32_t code, QObject* target)
    : dsp_(dsp), code_(code), target_(target)
{
}

bool Notification::readBlock(const void** data, std::int32_t* size) const
{
    *data = nullptr;
    *size = 0;
    // Both outputs are already cleared here, so a caller sees null and 0 when there is no DSP. A
    // pointer with size 0 also counts as no data.
    if (!dsp_)
        return false;
    *data = dsp_->getData(code_, size);
    return *data && *size > 0;
}

bool Notification::readFloat(float* value) const
{
    const void* data = nullptr;
    std::int32_t size = 0;
    if (!readBlock(&data, &size) || size != 4)
        return false;
    // Copied rather than read through a float pointer, since the block's alignment is not known.
    // On failure the caller's value stays untouched.
    std::memcpy(value, data, sizeof(float));
    return true;
}

DSPNotification::~DSPNotification() = default;

Notification* PresetBrowserNotificationFactory::createNotification(QObject* target, QByteArray,
                                                                   zelPlugin::IDSPInterface* dsp, std::int32_t code)
{
    if (code == kCodePresetName)
        return new PartNameNotification(dsp, code, target);
    if (code == kCodePresetPath)
        return new PathNotification(dsp, code, target);
    // TorvixGUI::bindController relies on this null: it also asks for 3002 and skips the code when
    // no notification comes back.
    return nullptr;
}

bool PresetBrowserNotificationFactory::PartNameNotification::trigger()
{
    auto* button = qobject_cast<zqPushButton*>(target_.data());
    if (!button)
        return true;
    const void* data = nullptr;
    std::int32_t size = 0;
    // An unreadable block clears the name on the button, whereas PathNotification leaves its
    // browser unchanged.
    const QString text = readBlock(&data, &size) ? utf8BlockText(data, size) : QString();
    if (storeText(button->renderData(1), text))
        button->requestRepaint();
    if (storeText(button->renderOnData, text))
        button->requestRepaint();
    return true;
}

bool PresetBrowserNotificationFactory::PathNotification::trigger()
{
    auto* browser = qobject_cast<PresetBrowser*>(target_.data());
    const void* data = nullptr;
    std::int32_t size = 0;
    if (!browser || !readBlock(&data, &size))
        return true;
    browser->setCurrentPath(listIndex_, utf8BlockText(data, size));
    return true;
}

// ---------------------------------------------------------------------------------------

int NotificationFactory::tubePosition(float value)
{
    // The cast drops the fraction: 0.5 x 11 = 5.5 gives frame 5.
    return static_cast<int>(value * static_cast<float>(kTubeFrames));
}

int NotificationFactory::ledIntensity(float value)
{
    return static_cast<int>(value * 255.0f);
}

Action* NotificationFactory::createNotification(QObject* target, const QByteArray& text,
                                                zelPlugin::IDSPInterface* dsp, int code)
{
    switch (code) {
    case fourCC("mtam"):
    case fourCC("mthp"):
    case fourCC("mtlp"):
    case fourCC("mtmx"):
    case fourCC("mto1"):
    case fourCC("mto2"):
        return new TubeNotification(dsp, code, target);
    case fourCC("mtlf"):
    case fourCC("stld"):
        return new LEDNotification(dsp, code, target);
    case fourCC("ptwl"):
        return new PitchNotification(dsp, code, target);
    default:
        return PresetBrowserNotificationFactory::createNotification(target, text, dsp, code);
    }
}

bool NotificationFactory::TubeNotification::trigger()
{
    auto* frame = qobject_cast<zqFrame*>(target_.data());
    float v = 0.0f;
    // NaN and infinity must be stopped before tubePosition, because converting them to int is
    // undefined. The widget then keeps its last frame.
    if (!frame || !readFloat(&v) || !std::isfinite(v))
        return true;
    frame->setPosition(tubePosition(v));
    frame->requestRepaint();
    return true;
}

bool NotificationFactory::LEDNotification::trigger()
{
    auto* frame = qobject_cast<zqFrame*>(target_.data());
    float v = 0.0f;
    if (!frame || !readFloat(&v) || !std::isfinite(v))
        return true;
    const int a = ledIntensity(v);
    RenderData& lit = frame->renderData(7);
    // Comparing the truncated intensity skips the painter update for changes too small to show:
    // 0.500 and 0.501 both give 127.
    if (a != lit.drawIntensity) {
        lit.drawIntensity = a;
        frame->ChildPainter::update();
    }
    frame->requestRepaint();
    return true;
}

bool NotificationFactory::PitchNotification::trigger()
{
    auto* knob = qobject_cast<zqPoti*>(target_.data());
    float v = 0.0f;
    if (!knob || !readFloat(&v) || !std::isfinite(v))
        return true;
    knob->setValue(static_cast<double>(v));
    return true;
}
