#include "family/plugin/Router.h"

#include <algorithm>
#include <cstring>

#include "framework/IStreamInfoInterface.h"
#include "framework/N4ObserverChain.h"
#include "platform/audio_thread.h"
#include "platform/denormals.h"

IRouterDispatcher::~IRouterDispatcher() = default;

// --- RouterExtraParameter ---

RouterExtraParameter::RouterExtraParameter(const zqParameterInfo& info, zelPlugin::IDSPInterface* dsp,
                                           std::int32_t index, Converter converter)
    : info_(info), dsp_(dsp), index_(index), converter_(converter)
{
}

RouterExtraParameter::~RouterExtraParameter() = default;

float RouterExtraParameter::readValue()
{
    return dsp_ ? dsp_->getParameter(index_) : 0.0f;
}

void RouterExtraParameter::writeValue(float value)
{
    if (dsp_)
        dsp_->setParameter(index_, value);
}

// --- Router ---

Router::Router(zelPlugin::IDSPParentInterface* hostParent) : hostParent_(hostParent) {}

Router::~Router()
{
    // A control held mid-drag while the instance goes still closes its gesture at the host.
    if (dispatcher_)
        dispatcher_->endGestures();
    for (RouterExtraParameter* extra : extras_)
        delete extra;
    extras_.clear();
    zelPlugin::IDSPInterface* dsp = dsp_;
    dsp_ = nullptr;
    dspMidi_ = nullptr;
    if (dsp)
        dsp->release();
}

void Router::setDSP(zelPlugin::IDSPInterface* dsp)
{
    if (dsp == dsp_)
        return;
    zelPlugin::IDSPInterface* old = dsp_;
    dsp_ = dsp;
    dspMidi_ = dynamic_cast<zelPlugin::IMIDIInterface*>(dsp);
    if (old)
        old->release();
    sizePending();
}

void Router::addExtraParameter(RouterExtraParameter* extra)
{
    if (extra)
        extras_.push_back(extra);
    sizePending();
}

// --- hand-over of values set off the audio thread ---

void Router::sizePending()
{
    const int count = dspCount() + static_cast<int>(extras_.size());
    if (count == pendingCount_)
        return;
    applyPending(); // nothing processes while the parameters are built
    pending_ = count > 0 ? std::make_unique<PendingValue[]>(static_cast<std::size_t>(count)) : nullptr;
    pendingCount_ = count;
}

bool Router::postPending(std::int32_t index, float value)
{
    if (index < 0 || index >= pendingCount_)
        return false;
    PendingValue& slot = pending_[index];
    slot.value.store(value, std::memory_order_relaxed);
    slot.posted.fetch_add(1, std::memory_order_release);
    anyPending_.store(true, std::memory_order_release);
    return true;
}

void Router::applyPending()
{
    if (!anyPending_.exchange(false, std::memory_order_acq_rel))
        return;
    for (int i = 0; i < pendingCount_; ++i) {
        PendingValue& slot = pending_[i];
        const std::uint32_t posted = slot.posted.load(std::memory_order_acquire);
        if (posted == slot.applied.load(std::memory_order_relaxed))
            continue;
        // A value posted after this read bumps the count again and is applied next time.
        applyParameter(i, slot.value.load(std::memory_order_relaxed));
        slot.applied.store(posted, std::memory_order_release);
    }
}

void Router::announcePending(std::int32_t index, float value)
{
    // Told through the DSP's observer chain as the DSP tells it once it holds the value:
    // off the editor's thread the value waits in the chain for the editor's next idle.
    auto* node = index < dspCount() ? dynamic_cast<zqDSP*>(dsp_) : nullptr;
    if (Zel::N4::N4ObserverChain* chain = node ? node->getObserverChain() : nullptr)
        chain->notify(node, zqObserver::kParameterValue, index, value, nullptr, 0);
}

bool Router::pendingValue(std::int32_t index, float& value) const
{
    if (index < 0 || index >= pendingCount_)
        return false;
    const PendingValue& slot = pending_[index];
    if (slot.posted.load(std::memory_order_acquire) == slot.applied.load(std::memory_order_acquire))
        return false;
    value = slot.value.load(std::memory_order_relaxed);
    return true;
}

int Router::dspCount() const
{
    return dsp_ ? dsp_->getParameterCount(false) : 0;
}

RouterExtraParameter* Router::extraAt(int flatIndex) const
{
    const int k = flatIndex - dspCount();
    if (k < 0 || k >= static_cast<int>(extras_.size()))
        return nullptr;
    return extras_[static_cast<std::size_t>(k)];
}

int Router::flatIndex(zelPlugin::IDSPInterface* dsp, std::int32_t index) const
{
    const int n = dspCount();
    if (dsp && dsp == dsp_)
        return (index >= 0 && index < n) ? index : -1;
    for (std::size_t k = 0; k < extras_.size(); ++k) {
        if (extras_[k]->dsp() == dsp && extras_[k]->index() == index)
            return n + static_cast<int>(k);
    }
    return -1;
}

int Router::flatIndexOfParameter(const zqDSP::zqParameter& parameter) const
{
    return flatIndex(parameter.dsp, parameter.index);
}

bool Router::waitingValueOf(zelPlugin::IDSPInterface* dsp, std::int32_t index, float& value) const
{
    const int flat = flatIndex(dsp, index);
    float posted = 0.0f;
    if (flat < 0 || !pendingValue(flat, posted))
        return false;
    const RouterExtraParameter* extra = extraAt(flat);
    const auto toTarget = extra ? extra->converter().toTarget : nullptr;
    value = toTarget ? toTarget(posted) : posted;
    return true;
}

int Router::gestureIndex(zelPlugin::IDSPInterface* dsp, long index, RouterExtraParameter** extra) const
{
    *extra = nullptr;
    const int n = dspCount();
    if (dsp && dsp == dsp_ && index >= 0 && index < n)
        return static_cast<int>(index);
    if (dsp_) {
        const std::int32_t child = dsp_->childToFlatIndex(dsp, static_cast<std::int32_t>(index));
        if (child >= 0)
            return child;
    }
    for (std::size_t k = 0; k < extras_.size(); ++k) {
        if (extras_[k]->dsp() == dsp && extras_[k]->index() == index) {
            *extra = extras_[k];
            return n + static_cast<int>(k);
        }
    }
    return -1;
}

// --- automation states ---

void Router::reserveAutomationStates(int count)
{
    if (count > static_cast<int>(automationStates_.size()))
        automationStates_.resize(static_cast<std::size_t>(count), kNoAutomationState);
}

int Router::automationState(int flatIndex) const
{
    if (flatIndex < 0 || flatIndex >= static_cast<int>(automationStates_.size()))
        return kNoAutomationState;
    return automationStates_[static_cast<std::size_t>(flatIndex)];
}

void Router::setAutomationState(int flatIndex, int state)
{
    if (flatIndex < 0)
        return;
    reserveAutomationStates(flatIndex + 1);
    automationStates_[static_cast<std::size_t>(flatIndex)] = state;
    if (!dispatcher_ || !dsp_)
        return;
    if (flatIndex < dspCount()) {
        dispatcher_->pushAutomationState(dsp_, flatIndex, state);
    } else if (RouterExtraParameter* extra = extraAt(flatIndex)) {
        dispatcher_->pushAutomationState(extra->dsp(), extra->index(), state);
    }
}

void Router::resendAutomationState(zelPlugin::IDSPInterface* dsp, long index)
{
    const int f = flatIndex(dsp, static_cast<std::int32_t>(index));
    if (f < 0)
        return;
    setAutomationState(f, automationState(f));
}

void Router::resetAutomationLightsFromCache()
{
    // Copy first: pushing a state may not change the vector, but keep the walk safe.
    const std::vector<std::int32_t> states = automationStates_;
    for (std::size_t f = 0; f < states.size(); ++f)
        setAutomationState(static_cast<int>(f), states[f]);
}

// --- gestures ---

int Router::gestureTarget(zelPlugin::IDSPInterface* dsp, long index, RouterExtraParameter** extra) const
{
    *extra = nullptr;
    return automation_ ? gestureIndex(dsp, index, extra) : -1;
}

void Router::touchParameter(zelPlugin::IDSPInterface* dsp, long index)
{
    RouterExtraParameter* extra = nullptr;
    const int f = gestureTarget(dsp, index, &extra);
    if (f < 0)
        return;
    if (extra)
        extra->setTouched(true);
    automation_->beginEdit(f);
}

void Router::editParameter(zelPlugin::IDSPInterface* dsp, long index, float value)
{
    RouterExtraParameter* extra = nullptr;
    const int f = gestureTarget(dsp, index, &extra);
    if (f >= 0)
        automation_->performEdit(f, value);
}

void Router::releaseParameter(zelPlugin::IDSPInterface* dsp, long index)
{
    RouterExtraParameter* extra = nullptr;
    const int f = gestureTarget(dsp, index, &extra);
    if (f < 0)
        return;
    if (extra)
        extra->setTouched(false);
    automation_->endEdit(f);
}

void Router::reportCompareLight()
{
    if (hostParent_ && !preparing_)
        hostParent_->parameterChanged(nullptr, -1, 0.0f);
}

void Router::activateCompareLight()
{
    reportCompareLight();
}

void Router::onSomeValueChanged(zelPlugin::IDSPInterface*, long index)
{
    if (index < 0)
        reportCompareLight();
}

void Router::resendParameters()
{
    if (!hostParent_)
        return;
    const int n = dspCount();
    for (int i = 0; i < n; ++i)
        hostParent_->parameterChanged(this, i, getParameter(i));
    for (std::size_t k = 0; k < extras_.size(); ++k)
        hostParent_->parameterChanged(this, n + static_cast<int>(k), getParameter(n + static_cast<int>(k)));
}

// --- zqObserver ---

void Router::notify(zqDSP* source, int type, int index, float, void*, int)
{
    if (type != zqObserver::kParameterChanged || !hostParent_ || preparing_ || !source)
        return;
    const int f = flatIndex(source->asDSPInterface(), index);
    if (f != -1)
        hostParent_->childParameterEvent(this, f);
}

bool Router::acceptsAnyThread()
{
    return false;
}

// --- zelPlugin::IDSPParentInterface ---

bool Router::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code == zelPlugin::kDataAudioActive) {
        std::int32_t active = 0;
        if (data && size >= static_cast<std::int32_t>(sizeof active))
            std::memcpy(&active, data, sizeof active);
        handOver_.store(active != 0, std::memory_order_release);
        if (active == 0)
            applyPending(); // processing has stopped: what waits is applied here
        return true;
    }
    if (code == kEditorLockCode) {
        if (dispatcher_) {
            const bool lock = data && size > 0 && static_cast<const std::uint8_t*>(data)[0] == 1;
            if (lock)
                dispatcher_->disableNotify();
            else
                dispatcher_->enableNotify();
        }
        return false;
    }
    return dsp_ ? dsp_->setData(code, data, size) : false;
}

const void* Router::getData(std::int32_t code, std::int32_t* size)
{
    if (dsp_)
        return dsp_->getData(code, size);
    if (size)
        *size = 0;
    return nullptr;
}

std::int32_t Router::getDataCode(std::int32_t n)
{
    return dsp_ ? dsp_->getDataCode(n) : 0;
}

void Router::parameterChanged(zelPlugin::IDSPInterface* sender, std::int32_t index, float value)
{
    if (hostParent_)
        hostParent_->parameterChanged(sender, index, value);
}

void Router::childParameterEvent(zelPlugin::IDSPInterface* sender, std::int32_t index)
{
    if (hostParent_)
        hostParent_->childParameterEvent(sender, index);
}

// --- zelPlugin::IDSPInterface ---

void Router::release()
{
    delete this;
}

bool Router::setStreamInfo(zelPlugin::IStreamInfoInterface* info)
{
    streamInfo_ = info;
    preparing_ = true;
    const bool result = dsp_ ? dsp_->setStreamInfo(info) : false;
    preparing_ = false;
    return result;
}

void Router::transport(std::uint32_t flags, double jump)
{
    if (dsp_)
        dsp_->transport(flags, jump);
}

void Router::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                     std::int32_t offset)
{
    plat::ScopedNoDenormals noDenormals;
    plat::AudioThreadScope audioThread;
    applyPending();
    if (dsp_) {
        dsp_->process(inputs, outputs, frames, flags, offset);
        return;
    }
    // Without a DSP the block is silence.
    if (!flags || !(*flags & zelPlugin::kProcessClearOutputs) || !outputs || frames <= 0)
        return;
    const int channels = streamInfo_ ? std::min(streamInfo_->getNumOutputs(), 6) : 2;
    for (int c = 0; c < channels; ++c) {
        if (outputs[c])
            std::memset(outputs[c] + offset, 0, sizeof(float) * static_cast<std::size_t>(frames));
    }
    *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessClearOutputs);
}

std::int32_t Router::canDo(const char* text)
{
    return dsp_ ? dsp_->canDo(text) : 0;
}

std::intptr_t Router::vendorSpecific(std::int32_t opcode, std::intptr_t value, void* ptr, float opt)
{
    return dsp_ ? dsp_->vendorSpecific(opcode, value, ptr, opt) : 0;
}

std::int32_t Router::getParameterCount(bool all)
{
    return (dsp_ ? dsp_->getParameterCount(all) : 0) + static_cast<std::int32_t>(extras_.size());
}

void Router::setParameter(std::int32_t index, float value)
{
    // A host's value: non-finite refused, the rest limited to the normalised range.
    if (!zqLimitParameterValue(value))
        return;
    if (handOver_.load(std::memory_order_acquire) && !plat::onAudioThread()) {
        if (postPending(index, value))
            announcePending(index, value);
        return;
    }
    applyParameter(index, value);
}

void Router::applyParameter(std::int32_t index, float value)
{
    const int n = dspCount();
    if (index >= 0 && index < n) {
        dsp_->setParameter(index, value);
        return;
    }
    if (RouterExtraParameter* extra = extraAt(index)) {
        const auto toTarget = extra->converter().toTarget;
        extra->writeValue(toTarget ? toTarget(value) : value);
    }
}

float Router::getParameter(std::int32_t index)
{
    float posted = 0.0f;
    if (pendingValue(index, posted))
        return posted;
    const int n = dspCount();
    if (index >= 0 && index < n)
        return dsp_->getParameter(index);
    if (RouterExtraParameter* extra = extraAt(index)) {
        const float v = extra->readValue();
        const auto fromTarget = extra->converter().fromTarget;
        return fromTarget ? fromTarget(v) : v;
    }
    return 0.0f;
}

const zqParameterInfo* Router::getParameterInfo(std::int32_t index)
{
    const int n = dspCount();
    if (index >= 0 && index < n)
        return dsp_->getParameterInfo(index);
    if (RouterExtraParameter* extra = extraAt(index))
        return &extra->info();
    return nullptr;
}

float Router::getParameterModulation(std::int32_t index, std::int32_t* present)
{
    if (index >= 0 && index < dspCount())
        return dsp_->getParameterModulation(index, present);
    if (present)
        *present = 0;
    return 0.0f;
}

bool Router::isParameterAutomatable(std::int32_t index)
{
    if (index >= 0 && index < dspCount())
        return dsp_->isParameterAutomatable(index);
    return true;
}

std::int32_t Router::childToFlatIndex(zelPlugin::IDSPInterface*, std::int32_t)
{
    return -1;
}

// --- zelPlugin::IMIDIInterface ---

bool Router::midiIn(const std::uint8_t* message, std::int32_t bus, bool live)
{
    return dspMidi_ ? dspMidi_->midiIn(message, bus, live) : false;
}

bool Router::midiEvent(const Zel::N4::N4Event* event)
{
    return dspMidi_ ? dspMidi_->midiEvent(event) : false;
}

void Router::idle()
{
    if (dspMidi_)
        dspMidi_->idle();
}

const std::uint8_t* Router::getMidiOutput(std::int32_t, std::int32_t, std::int32_t* size, std::int32_t*)
{
    if (size)
        *size = 0;
    return nullptr;
}
