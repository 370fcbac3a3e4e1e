#include "engine/core/N4Synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/N4Patch.h"
#include "framework/zqParameterType.h"
#include "platform/crt_rand.h"
#include "platform/denormals.h"

namespace Zel {
namespace N4 {

const zqParameterType* n4SynthReversedPercentType();
const zqParameterType* n4SynthSignedPercentType();
const zqParameterType* n4SynthLfoSyncType();
const zqParameterType* n4SynthLfoRateType();

namespace {

constexpr float kSemitoneLog = 0.057762265f;   // ln 2 / 12
constexpr float kCutoffRange = 7.6f;           // the cutoff row's span in natural-log units
constexpr float kFilterVelRange = 7.6009f;
constexpr float kFilterEnvRange = 3.80045f;
constexpr float kPanLaw = 0.585786f;           // 2 - sqrt 2: a side gets a x 0.7071
constexpr float kRandomScale = 0.00006103702f; // 2 / 32767
constexpr float kTwoPiTwenty = 125.66371f;     // 2 pi x 20 Hz

float clampUnit(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

void copyText(char*& slot, const void* data, std::int32_t size)
{
    delete[] slot;
    slot = nullptr;
    if (!data || size < 2)
        return;
    slot = new char[static_cast<std::size_t>(size) + 1];
    std::memcpy(slot, data, static_cast<std::size_t>(size));
    slot[size] = '\0';
}

} // namespace

// ================================================================ voices

const float* N4SynthVoice::sourceValue(int source)
{
    N4Synth& m = *module;
    switch (source) {
    case kModSrcNone: return &zero;
    case kModSrcLfo1: return &lfoOut[0];
    case kModSrcLfo2: return &lfoOut[1];
    case kModSrcLfo3: return &lfoOut[2];
    case kModSrcLfo4: return &lfoOut[3];
    case kModSrcFiltEnv: return &filterEnvelopeOut;
    case kModSrcAmpEnv: return &ampEnvelopeOut;
    case kModSrcPitchBend: return &m.bendPosition;
    case kModSrcAftertouch: return &m.smoothPressure;
    case kModSrcPolyPress: return &polyPressure;
    case kModSrcModWheel: return &m.smoothModWheel;
    case kModSrcBreath: return &m.breath;
    case kModSrcWheel3: return &m.wheel3;
    case kModSrcFoot: return &m.foot;
    case kModSrcSustain: return &m.sustain;
    case kModSrcSoftPedal: return &m.soft;
    case kModSrcKnob1: case kModSrcKnob2: case kModSrcKnob3:
    case kModSrcKnob4: case kModSrcKnob5: case kModSrcKnob6:
        return &m.settings->knobs[source - kModSrcKnob1];
    case kModSrcBusA: return &busA;
    case kModSrcBusB: return &busB;
    case kModSrcGate: return &ampEnvelope.gate;
    case kModSrcLegato: return &legatoValue;
    case kModSrcVelocity: return &velocity;
    case kModSrcOffVelocity: return &offVelocity;
    case kModSrcKey: return &key;
    case kModSrcPitch: return &pitch;
    case kModSrcConstant: return &one;
    case kModSrcAlternate: return &alternate;
    case kModSrcRandom: return &random;
    default: return nullptr;
    }
}

float* N4SynthVoice::destinationValue(int destination)
{
    switch (destination) {
    case kModDstNone: return &sink;
    case kModDstDelay: return &delayValue;
    case kModDstPitch: return &pitch;
    case kModDstCutoff: return &cutoff;
    case kModDstReso: return &resonance;
    case kModDstAmp: return &amplitude;
    case kModDstPan: return &pan;
    case kModDstFiltAttack: return &filterEnvelope.timeOffsets[0];
    case kModDstFiltHold: return &filterEnvelope.timeOffsets[1];
    case kModDstFiltDecay: return &filterEnvelope.timeOffsets[2];
    case kModDstFiltRelease: return &filterEnvelope.timeOffsets[4];
    case kModDstAmpAttack: return &ampEnvelope.timeOffsets[0];
    case kModDstAmpHold: return &ampEnvelope.timeOffsets[1];
    case kModDstAmpDecay: return &ampEnvelope.timeOffsets[2];
    case kModDstAmpRelease: return &ampEnvelope.timeOffsets[4];
    case kModDstLfo3Rate: return &lfo3Rate;
    case kModDstLfo4Rate: return &lfo4Rate;
    case kModDstBusA: return &busA;
    case kModDstBusB: return &busB;
    default: {
        float* extra = module ? module->extraDestination(this, destination) : nullptr;
        return extra ? extra : &sink;
    }
    }
}

void N4SynthVoice::updateModulation()
{
    N4Synth& m = *module;
    moduleSnapshot = m.changeCounter;
    if (routeSnapshot != m.matrix.changeCounter) {
        routeSnapshot = m.matrix.changeCounter;
        const N4PatchSettings& s = *m.settings;
        const std::int32_t lfoSources[2][2] = {{s.lfo1Sources[0], s.lfo1Sources[1]},
                                               {s.lfo2Sources[0], s.lfo2Sources[1]}};
        const std::int32_t lfoDest[2] = {s.lfo1Dest, s.lfo2Dest};
        const std::int32_t lfoKind[2] = {s.lfo1AmpMode, s.lfo2AmpMode};
        const float lfoWeight[2] = {s.lfo1Weight, s.lfo2Weight};
        const float lfoDepth[2] = {s.lfo1Depth, s.lfo2Depth};
        for (int i = 0; i < 2; ++i) {
            const int modifierSource = lfoSources[i][1];
            routes[i].setup(sourceValue(lfoSources[i][0]), modifierSource > 0 ? sourceValue(modifierSource) : nullptr,
                            lfoWeight[i], destinationValue(lfoDest[i]), lfoDepth[i], lfoKind[i], m.rates);
        }
        const int used = std::clamp(m.matrix.usedRows, 0, ModMatrix::kRows);
        for (int i = 0; i < used; ++i) {
            const ModMatrixRow& row = m.matrix.rows[i];
            const float* modifier = (row.modifier > 0 && row.modifier < kModSourceCount) ? sourceValue(row.modifier)
                                                                                          : nullptr;
            routes[2 + i].setup(sourceValue(row.source), modifier, row.amount, destinationValue(row.destination),
                                row.depth, row.kind, m.rates);
        }
        routeCount = used + 2;
    }
    glideCoefficient = m.glideCoefficient;
    pitchBase = m.pitch;
    cutoffBase = m.smoothCutoff;
    resonanceBase = m.resonance;
    amplitudeBase = m.smoothLevelGain;
    panBase = m.smoothPan;
    filterKeytrack = m.filterKeytrack;
    filterEnvelopeDepth = m.smoothFilterEnvDepth;
    filterEnvelope.update();
    ampEnvelope.update();
    for (ModulatorState& l : lfo)
        if (l.settings && l.snapshot != l.settings->changeCounter)
            l.refresh();
}

void N4SynthVoice::tick()
{
    ampEnvelopeOut = ampEnvelope.advance();
    filterEnvelopeOut = filterEnvelope.advance();
    currentPitch += (targetPitch - currentPitch) * glideCoefficient;
    pitch = currentPitch + pitchBase;
    cutoff = cutoffBase + velocityCutoffOffset + filterEnvelopeOut * filterEnvelopeDepth;
    amplitude = amplitudeBase * eventGain;
    resonance = resonanceBase + resonanceOffset;
    pan = panBase + panCentre;
    for (int n : {0, 1, 2, 4}) {
        filterEnvelope.timeOffsets[n] = 0.0f;
        ampEnvelope.timeOffsets[n] = 0.0f;
    }
    busA = busB = lfo3Rate = lfo4Rate = 0.0f;
    for (int i = 0; i < routeCount; ++i)
        routes[i].apply();
    cutoff = std::exp(pitch * filterKeytrack + cutoff);
    pitch = std::exp(pitch + rootOffset);
    resonance = clampUnit(resonance);
    pan = clampUnit(pan);
    const float a = (1.0f - std::fabs(pan - 0.5f) * kPanLaw) * ampEnvelopeOut * amplitude;
    rightIncrement = (a * pan - rightGain) * blockSizeInverse;
    leftIncrement = (a - a * pan - leftGain) * blockSizeInverse;
    lfoOut[0] = lfo[0].tick();
    lfoOut[1] = lfo[1].tick();
    lfoOut[2] = lfo3Rate != 0.0f ? lfo[2].tickScaled(std::exp(lfo3Rate)) : lfo[2].tick();
    lfoOut[3] = lfo4Rate != 0.0f ? lfo[3].tickScaled(std::exp(lfo4Rate)) : lfo[3].tick();
}

void N4SynthVoice::legato(const N4Event& event, bool glide)
{
    state = kPlaying;
    const int d = static_cast<int>(event.data1) - note;
    note = event.data1;
    key += static_cast<float>(d) * kSemitoneLog;
    targetPitch += static_cast<float>(d) * kSemitoneLog * module->pitchKeytrack;
    if (!glide)
        currentPitch = targetPitch;
}

void N4SynthVoice::release(bool hard, int r)
{
    if (hard) {
        state = kReleasedHard;
    } else {
        state = kReleased;
        if (offVelocity >= 0.0f)
            offVelocity = r != 0 ? static_cast<float>(r - 1) / 126.0f : 0.0f;
    }
    if (!filterEnvelope.oneShot) {
        filterEnvelope.timeOffsets[5] = 0.0f;
        filterEnvelope.enterStage(N4Envelope::kRelease);
    }
    if (!ampEnvelope.oneShot || hard) {
        ampEnvelope.timeOffsets[5] = 0.0f;
        ampEnvelope.enterStage(hard ? N4Envelope::kFadeOut : N4Envelope::kRelease);
    }
    for (ModulatorState& l : lfo)
        if (l.settings)
            l.release();
}

// ================================================================ module

N4Synth::N4Synth(zqDSP* parent, zqStreamInfo* info) : zqDSP(parent, info)
{
    std::memset(&ownSettings_, 0, sizeof ownSettings_);
    ownSettings_.glideTime = 1.0f;
    ownSettings_.lfo1Weight = ownSettings_.lfo2Weight = 1.0f;
    settings = &ownSettings_;
    patchLfo1 = &ownPatchLfos_[0];
    patchLfo2 = &ownPatchLfos_[1];
    if (parent) {
        std::int32_t size = 0;
        const void* p = parent->getData('N4pp', &size);
        if (p && size == static_cast<std::int32_t>(sizeof(void*))) {
            patch = static_cast<N4Patch*>(const_cast<void*>(p));
            init(patch);
            settings = &patch->settings();
            patchLfo1 = &patch->lfo(0);
            patchLfo2 = &patch->lfo(1);
        }
    }
    for (ModulatorParams* l : {&lfo3, &lfo4}) {
        l->reset();
        l->sync = false;
        l->rateSetting = 0.5f;
        l->syncPhase = 0.0;
    }
    table_.assign(synthRows(), synthRows() + kRowCount);
    setParameterTable(table_.data(), kPublishedRows, kRowCount);
}

N4Synth::~N4Synth()
{
    delete[] lfo3Name;
    delete[] lfo4Name;
    delete[] filterEnvName;
    delete[] ampEnvName;
    freeAllVoices();
}

void N4Synth::useDerivedLayout(const zqParameterInfo* derived, int derivedRows)
{
    if (!derived || derivedRows < 3)
        return;
    std::vector<zqParameterInfo> rows;
    rows.reserve(static_cast<std::size_t>(kRowCount + derivedRows));
    rows.insert(rows.end(), derived, derived + 3);
    rows.insert(rows.end(), synthRows(), synthRows() + kRowCount);
    rows.insert(rows.end(), derived + 3, derived + derivedRows);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].index = static_cast<std::int32_t>(i);
    table_.swap(rows);
    firstRow = 3;
    setParameterTable(table_.data(), kDerivedPublished, static_cast<std::int32_t>(table_.size()));
}

void N4Synth::applyDefaults()
{
    for (std::int32_t i = 0; i < totalCount; ++i)
        setParameter(i, table_[static_cast<std::size_t>(i)].defaultValue);
}

float N4Synth::sampleRate() const
{
    const float rate = streamInfo ? streamInfo->sampleRate : 44100.0f;
    return rate > 0.0f ? rate : 44100.0f;
}

bool N4Synth::prepare(zqStreamInfo* info)
{
    freeAllVoices();
    heldNotes.clear();
    sostenutoSet[0] = sostenutoSet[1] = 0;
    sustainDown = sostenutoDown = false;
    sustain = 0.0f;
    if (info) {
        zqDSP::prepare(info);
        const float rate = sampleRate();
        sampleRateInverse = 1.0f / rate;
        cutoffConstant = std::log(kTwoPiTwenty / rate);
        const float c = rate / static_cast<float>(controlBlockSize);
        rates.g = std::log(100.0f / c);
        ampEnvelope.controlRate = c;
        filterEnvelope.controlRate = c;
        lfo3.prepare(info);
        lfo4.prepare(info);
        // Values derived from the sample rate follow a new rate.
        if (values && totalCount >= firstRow + kRowCount) {
            for (int k : {kGlideTime, kCutoff})
                reapplyRow(k);
            for (int k = kLfo3First; k < kMatrixFirst; ++k)
                reapplyRow(k);
        }
    }
    snapSmoothedValues();
    return true;
}

void N4Synth::snapSmoothedValues()
{
    smoothCutoff = cutoff;
    smoothFilterEnvDepth = filterEnvDepth;
    smoothLevelGain = levelGain;
    smoothPan = pan;
    smoothModWheel = modWheel;
    smoothPressure = channelPressure;
    smoothingPending = false;
}

void N4Synth::reapplyRow(int k)
{
    setParameter(firstRow + k, rowValue(k));
}

const zqParameterType* N4Synth::modRowType(int k) { return matrix.columnType(k); }

float* N4Synth::extraDestination(N4SynthVoice*, int) { return nullptr; }

void N4Synth::setParameter(std::int32_t index, float x)
{
    zqDSP::setParameter(index, x);
    if (index < 0 || index >= totalCount)
        return;
    const int k = index - firstRow;
    if (k < 0 || k >= kRowCount)
        return; // the derived instrument's own row
    int step = 0;
    if (k >= kMatrixFirst) {
        if (k < kMatrixFirst + ModMatrix::kRows * ModMatrix::kColumns) {
            const zqParameterType* type = modRowType(k - kMatrixFirst);
            step = type ? type->toStep(x) : 0;
        }
    } else if (const zqParameterType* type = synthRows()[k].type) {
        step = type->toStep(x);
    }
    applySynthRow(k, x, step);
    ++changeCounter;
}

void N4Synth::applyCutoff()
{
    cutoff = rootTerm * filterKeytrack + kCutoffRange * rowValue(kCutoff) + cutoffConstant;
    smoothingPending = true;
}

void N4Synth::applyFilterEnvDepth()
{
    const float d = rowValue(kFilterEnvDepth);
    const float amount = zqParameterType::isOn(rowValue(kFiltEnvOn)) ? d * d * d * d + d : 0.0f;
    filterEnvDepth = amount * (!zqParameterType::isOn(rowValue(kFilterEnvInvert)) ? kFilterEnvRange : -kFilterEnvRange);
    smoothingPending = true;
}

void N4Synth::applySynthRow(int k, float x, int step)
{
    switch (k) {
    case kMidiMute: midiMute = step != 0; break;
    case kKeyLow: keyZone.low = step; break;
    case kKeyLowFade: keyZone.fadeInStep = 1.0f / static_cast<float>(step + 1); break;
    case kKeyHigh: keyZone.high = step; break;
    case kKeyHighFade: keyZone.fadeOutStep = 1.0f / static_cast<float>(step + 1); break;
    case kVelLow: velocityZone.low = step; break;
    case kVelLowFade: velocityZone.fadeInStep = 1.0f / static_cast<float>(step + 1); break;
    case kVelHigh: velocityZone.high = step; break;
    case kVelHighFade: velocityZone.fadeOutStep = 1.0f / static_cast<float>(step + 1); break;
    case kMono: mono = settings->monoMode != 0 ? settings->monoMode != 1 : step != 0; break;
    case kMonoMode: heldNotes.mode = step; break;
    case kLegato: legato = step != 0; break;
    case kKeyPoly: keyPoly = step; break;
    case kMaxPoly: setMaxVoices(step); break;
    case kPriority: setStampOffset(step); break;
    case kDelaySync: delaySync = step != 0; break;
    case kDelay: delaySetting = x; break;
    case kOctave:
    case kSemitones:
        coarse = 12 * synthRows()[kOctave].type->toStep(rowValue(kOctave)) +
                 synthRows()[kSemitones].type->toStep(rowValue(kSemitones));
        updatePitch();
        break;
    case kCents:
        fineTune = synthRows()[kCents].type->toPlain(x) / 100.0f;
        updatePitch();
        break;
    case kPitchKeytrack:
        pitchKeytrack = std::floor(40000.0f * x + 1.0f) * 0.0001f - 1.0f;
        updatePitch();
        break;
    case kPitchBend:
        bendOn = step != 0;
        updatePitch();
        break;
    case kGlideMode: glideMode = settings->glideMode != 0 ? settings->glideMode - 1 : step; break;
    case kGlideTime: {
        const float c = sampleRate() / static_cast<float>(controlBlockSize);
        const float t = envelopeTimeSeconds(x) * settings->glideTime;
        glideCoefficient = t > 0.0f ? 1.0f - std::exp(-3.5f / (t * c)) : 1.0f;
        break;
    }
    case kCutoff: applyCutoff(); break;
    case kResonance: resonance = x; break;
    case kFilterKeytrack:
        filterKeytrack = 2.0f * x;
        applyCutoff();
        break;
    case kFilterRootKey:
        rootTerm = static_cast<float>(60 - step) * kSemitoneLog;
        applyCutoff();
        break;
    case kFilterVelSens: {
        const float y = 2.0f * x - 1.0f;
        filterVelSens = y * std::fabs(y) * kFilterVelRange;
        break;
    }
    case kFilterEnvDepth:
    case kFilterEnvInvert:
        applyFilterEnvDepth();
        break;
    case kFiltEnvOn:
        filterEnvOn = step != 0;
        applyFilterEnvDepth();
        break;
    case kLevel:
        levelSquared = x * x;
        levelGain = expression * expression * levelSquared;
        smoothingPending = true;
        break;
    case kPan:
        pan = x - 0.5f + settings->staticPan;
        smoothingPending = true;
        break;
    case kRedamper: ampEnvelope.setParameter(x, EnvelopeParams::kRedamper); break;
    case kOverlap: ampEnvelope.setParameter(x, EnvelopeParams::kFadeOut); break;
    case kOneShot:
    case kOneShotAbove:
        oneShotAbove = !zqParameterType::isOn(rowValue(kOneShot))
                           ? 999
                           : synthRows()[kOneShotAbove].type->toStep(rowValue(kOneShotAbove));
        break;
    default:
        if (k >= kFiltEnvFirst && k < kFiltEnvFirst + 22)
            filterEnvelope.setParameter(x, k - kFiltEnvFirst);
        else if (k >= kAmpEnvFirst && k < kAmpEnvFirst + 22)
            ampEnvelope.setParameter(x, k - kAmpEnvFirst);
        else if (k >= kLfo3First && k < kLfo3First + 10)
            lfo3.setParameter(k - kLfo3First, x);
        else if (k >= kLfo4First && k < kLfo4First + 10)
            lfo4.setParameter(k - kLfo4First, x);
        else if (k >= kMatrixFirst && k < kMatrixFirst + ModMatrix::kRows * ModMatrix::kColumns)
            matrix.setColumn(k - kMatrixFirst, x, step);
        break; // 15..17, 27 and the data rows are stored only
    }
}

void N4Synth::updatePitch()
{
    const float semis = static_cast<float>(coarse) + fineTune + pitchOffset * pitchKeytrack + (bendOn ? bend : 0.0f);
    pitch = semis * kSemitoneLog;
    ++changeCounter;
}

const zqParameterInfo* N4Synth::getParameterInfo(std::int32_t index)
{
    if (index < 0 || index >= static_cast<std::int32_t>(table_.size()))
        return nullptr;
    zqParameterInfo& row = table_[static_cast<std::size_t>(index)];
    const int k = index - firstRow;
    if (k < 0 || k >= kRowCount || !values || index >= valuesAllocated)
        return &row;
    auto timeType = [this](int syncRow) -> const zqParameterType* {
        if (zqParameterType::isOn(rowValue(syncRow)))
            return &envelopeTimeSyncType();
        return &envelopeTimeType();
    };
    switch (k) {
    case kDelay: row.type = timeType(kDelaySync); break;
    case 37: case 41: case 45: case 50: row.type = timeType(kFiltSync); break;
    case 61: case 65: case 69: case 74: row.type = timeType(kAmpSync); break;
    case 39: case 43: case 47: case 63: case 67: case 71: {
        // A falling stage (its end level below its start level) reads its curve reversed.
        const int first = k < kLevel ? kFiltEnvFirst : kAmpEnvFirst;
        const int stageStart = (k - first == 3) ? first : k - 3; // init, attack or hold level
        const bool falling = rowValue(k + 1) < rowValue(stageStart);
        row.type = falling ? n4SynthReversedPercentType() : n4SynthSignedPercentType();
        break;
    }
    // The rows below follow other rows' stored values (the audio thread's state is its own).
    case kLfo3First + 3:
        row.type = zqParameterType::isOn(rowValue(kLfo3First + ModulatorParams::kSync)) ? n4SynthLfoSyncType()
                                                                                  : n4SynthLfoRateType();
        break;
    case kLfo4First + 3:
        row.type = zqParameterType::isOn(rowValue(kLfo4First + ModulatorParams::kSync)) ? n4SynthLfoSyncType()
                                                                                  : n4SynthLfoRateType();
        break;
    default:
        if (k >= kMatrixFirst && k < kMatrixFirst + ModMatrix::kRows * ModMatrix::kColumns)
            row.type = modRowType(k - kMatrixFirst);
        break;
    }
    return &row;
}

bool N4Synth::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code == kPatchSettingsCode) {
        if (!data || size < static_cast<std::int32_t>(sizeof(N4PatchSettings)))
            return false;
        settings = static_cast<const N4PatchSettings*>(data);
        for (int k : {kMono, kGlideMode, kGlideTime, kPan})
            reapplyRow(k);
        ++matrix.changeCounter;
        return true;
    }
    switch (code - firstRow) {
    case kMod3Name: copyText(lfo3Name, data, size); return true;
    case kMod4Name: copyText(lfo4Name, data, size); return true;
    case kFiltEnvName: copyText(filterEnvName, data, size); return true;
    case kAmpEnvName: copyText(ampEnvName, data, size); return true;
    case kMod3Data: lfo3.setData(data, size); return true;
    case kMod4Data: lfo4.setData(data, size); return true;
    default: return false;
    }
}

const void* N4Synth::getData(std::int32_t code, std::int32_t* size)
{
    const char* text = nullptr;
    switch (code - firstRow) {
    case kMod3Name: text = lfo3Name; break;
    case kMod4Name: text = lfo4Name; break;
    case kFiltEnvName: text = filterEnvName; break;
    case kAmpEnvName: text = ampEnvName; break;
    case kMod3Data: {
        int n = 0;
        const void* block = lfo3.getData(&n);
        if (size)
            *size = n;
        return block;
    }
    case kMod4Data: {
        int n = 0;
        const void* block = lfo4.getData(&n);
        if (size)
            *size = n;
        return block;
    }
    default:
        if (size)
            *size = 0;
        return nullptr;
    }
    if (size)
        *size = text ? static_cast<std::int32_t>(std::strlen(text)) + 1 : 0;
    return text;
}

void N4Synth::transport(std::uint32_t flags, double jump)
{
    zqDSP::transport(flags, jump);
    if (!(flags & 0x20u) || !streamInfo)
        return;
    const float factor = static_cast<float>(2.0 * streamInfo->samplesPerBeat / sampleRate());
    ampEnvelope.syncFactor = factor;
    filterEnvelope.syncFactor = factor;
    if (lfo3.sync)
        lfo3.tempoChanged();
    if (lfo4.sync)
        lfo4.tempoChanged();
}

void N4Synth::process(float**, float**, std::int32_t frames, std::uint32_t*, std::int32_t)
{
    if (smoothingPending) {
        const float distance = std::fabs(cutoff - smoothCutoff) + std::fabs(filterEnvDepth - smoothFilterEnvDepth) +
                               std::fabs(levelGain - smoothLevelGain) + std::fabs(pan - smoothPan) +
                               std::fabs(modWheel - smoothModWheel) + std::fabs(channelPressure - smoothPressure);
        if (distance > 0.01f) {
            smoothCutoff += (cutoff - smoothCutoff) * 0.1f;
            smoothFilterEnvDepth += (filterEnvDepth - smoothFilterEnvDepth) * 0.1f;
            smoothLevelGain += (levelGain - smoothLevelGain) * 0.1f;
            smoothPan += (pan - smoothPan) * 0.1f;
            smoothModWheel += (modWheel - smoothModWheel) * 0.1f;
            smoothPressure += (channelPressure - smoothPressure) * 0.1f;
        } else {
            snapSmoothedValues();
        }
        ++changeCounter;
    }
    if (frames > 0) {
        lfo3.advanceBlock(frames);
        lfo4.advanceBlock(frames);
    }
}

// ---------------------------------------------------------------- voice start

void N4Synth::startVoice(N4SynthVoice* v, const N4Event& event, N4Synth* m, bool glide)
{
    if (!v || !m)
        return;
    const int keyNumber = event.data1;
    const int t = event.transpose;
    const int vel = event.data2;
    v->module = m;
    v->note = keyNumber;
    v->state = N4SynthVoice::kPlaying;
    v->controlCountdown = 1;
    v->blockSize = m->controlBlockSize;
    v->blockSizeInverse = m->controlBlockInverse;

    v->polyPressure = v->sink = v->zero = 0.0f;
    v->one = 1.0f;
    v->random = static_cast<float>(plat::rand()) * kRandomScale - 1.0f;
    int n;
    if (event.alternation != 0) {
        n = event.alternation - 1;
    } else {
        ++m->alternationCounter;
        n = m->alternationCounter;
    }
    v->alternate = (n & 1) ? 1.0f : 0.0f;

    const bool onlyNote = m->heldNotes.count == 1;
    v->legatoValue = onlyNote ? 0.0f : 1.0f;
    v->offVelocity = 0.5f;
    const float velocity = static_cast<float>(vel - 1) / 126.0f;
    v->velocity = velocity;
    v->key = static_cast<float>(keyNumber + t - 60) * kSemitoneLog;

    v->targetPitch = (static_cast<float>(keyNumber + t - 60) + event.pitchOffset) * kSemitoneLog * m->pitchKeytrack;
    v->currentPitch = glide ? m->lastPitch : v->targetPitch;
    m->lastPitch = v->targetPitch;

    v->resonanceOffset = 0.0f;
    v->velocityCutoffOffset = (velocity - 1.0f) * m->filterVelSens;
    v->eventGain = event.gain;
    v->panCentre = 0.5f;
    v->rootOffset = 0.0f;

    for (int s = 0; s < 3; ++s)
        v->filterEnvelope.timeOffsets[s] = v->ampEnvelope.timeOffsets[s] = 0.0f;
    v->filterEnvelopeOut = v->filterEnvelope.start(&m->filterEnvelope, velocity, v->key);
    v->ampEnvelopeOut = v->ampEnvelope.start(&m->ampEnvelope, velocity, v->key);
    const bool oneShot = event.voiceFlag != 0 || keyNumber + t > m->oneShotAbove;
    v->ampEnvelope.oneShot = oneShot;

    ModulatorParams* settingsOf[4] = {m->patchLfo1, m->patchLfo2, &m->lfo3, &m->lfo4};
    for (int i = 0; i < 4; ++i)
        v->lfoOut[i] = v->lfo[i].start(settingsOf[i], onlyNote);

    const int used = std::clamp(m->matrix.usedRows, 0, ModMatrix::kRows);
    for (int i = 0; i < used; ++i)
        v->routes[2 + i].clearOperation();
    v->routeSnapshot = m->matrix.changeCounter - 1; // rebuild the routes now
    v->updateModulation();

    v->busA = v->busB = 0.0f;
    v->amplitude = v->amplitudeBase * v->eventGain;
    v->pitch = m->pitch + v->currentPitch;
    v->pan = v->panBase + 0.5f;
    v->delayValue = m->delaySetting;
    for (int i = 0; i < v->routeCount; ++i)
        v->routes[i].apply();

    const float d = v->delayValue;
    if (d > 0.0f) {
        const double span = m->delaySync && m->streamInfo ? 2.0 * m->streamInfo->samplesPerBeat
                                                          : static_cast<double>(m->sampleRate());
        v->delay = static_cast<std::int32_t>(static_cast<double>(envelopeTimeSeconds(d)) * span);
    } else {
        v->delay = 0;
    }

    // An attack offset set by a route applies from the start. The restart keeps the
    // one-shot state the note asked for.
    if (v->filterEnvelope.timeOffsets[0] != 0.0f)
        v->filterEnvelopeOut = v->filterEnvelope.start(&m->filterEnvelope, velocity, v->key);
    if (v->ampEnvelope.timeOffsets[0] != 0.0f) {
        v->ampEnvelopeOut = v->ampEnvelope.start(&m->ampEnvelope, velocity, v->key);
        v->ampEnvelope.oneShot = oneShot;
    }

    v->pan = clampUnit(v->pan);
    v->moduleSnapshot = m->changeCounter - 1; // the first control block updates
    const float a = (1.0f - std::fabs(v->pan - 0.5f) * kPanLaw) * v->ampEnvelopeOut * v->amplitude;
    v->rightGain = a * v->pan;
    v->leftGain = a - a * v->pan;
    v->leftIncrement = v->rightIncrement = 0.0f;
}

void N4Synth::releaseVoice(N4Voice* voice, float* report)
{
    if (!voice)
        return;
    if (report) {
        report[0] = voice->firstReportValue();
        report[1] = voice->secondReportValue();
    }
    static_cast<N4SynthVoice*>(voice)->release(true, -1);
}

// ---------------------------------------------------------------- MIDI

bool N4Synth::inSostenuto(int key) const
{
    return key >= 0 && key < 128 && (sostenutoSet[key >> 6] >> (key & 63)) & 1u;
}

bool N4Synth::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    switch (event->type & 0xF0) {
    case kN4NoteOnGain: {
        if (midiMute)
            return false;
        const bool sounds = heldNotes.push(*event);
        if (!sounds && mono)
            return false;
        const float g = keyZone.value(static_cast<int>(event->data1) + event->transpose) *
                        velocityZone.value(event->data2) * event->gain;
        if (!(g >= 0.001f))
            return false;
        N4Event e = *event; // the voices start with the zone gain; the caller's event stays as it was
        e.gain = g;
        const bool glide = glideMode == kGlideOn || (glideMode == kGlideLegato && heldNotes.count != 1);
        if (mono) {
            if (legato && heldNotes.count != 1 && voiceList) {
                for (N4Voice* v = voiceList; v; v = v->nextOfOwner)
                    static_cast<N4SynthVoice*>(v)->legato(e, glide);
                return true;
            }
            for (N4Voice* v = voiceList; v; v = v->nextOfOwner)
                static_cast<N4SynthVoice*>(v)->release(true, -1);
        } else if (keyPoly > 0) {
            int found = 0;
            for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
                if (v->note == e.data1 && ++found == keyPoly) {
                    static_cast<N4SynthVoice*>(v)->release(true, -1);
                    break;
                }
            }
        }
        startNote(e, glide);
        return true;
    }
    case kN4NoteOnRaw:
        if (event->data2 > 0) {
            const N4Event e = N4Event::noteOn(event->data1, event->data2, 1.0f); // 0x10, gain 1
            return midiEvent(&e);
        }
        noteOff(*event);
        return true;
    case kN4NoteOff:
        noteOff(*event);
        return true;
    case kN4ControlChange:
        controlChange(event->data1, static_cast<float>(event->data2) / 127.0f);
        return true;
    case kN4PolyPressure:
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner)
            if (v->note == event->data1)
                static_cast<N4SynthVoice*>(v)->polyPressure = static_cast<float>(event->data2) / 127.0f;
        return true;
    case kN4ChannelPressure:
        channelPressure = static_cast<float>(event->data1) / 127.0f;
        smoothingPending = true;
        ++changeCounter;
        return true;
    case kN4PitchState: {
        const float position = std::isfinite(event->bendPosition) ? event->bendPosition : 0.0f;
        bendPosition = position;
        bend = position * static_cast<float>(position > 0.0f ? event->data1 : event->data2);
        pitchOffset = std::isfinite(event->pitchOffset) ? event->pitchOffset : 0.0f;
        updatePitch();
        return true;
    }
    default:
        return false;
    }
}

void N4Synth::noteOff(const N4Event& event)
{
    const int keyNumber = event.data1;
    const bool isOff = (event.type & 0xF0) == kN4NoteOff;
    const int r = isOff ? event.data2 : -1;
    const bool hard = isOff && event.data2 == 0x80;
    N4Event fallback;
    const N4Event* f = heldNotes.pop(keyNumber);
    const bool hasFallback = f != nullptr;
    if (f)
        fallback = *f;
    for (N4Voice* v = voiceList; v;) {
        N4Voice* next = v->nextOfOwner;
        auto* voice = static_cast<N4SynthVoice*>(v);
        if (voice->note == keyNumber && voice->state > N4SynthVoice::kReleased) {
            if (sostenutoDown && inSostenuto(keyNumber)) {
                voice->state = N4SynthVoice::kSostenuto;
            } else if (sustainDown) {
                voice->state = N4SynthVoice::kSustained;
            } else if (mono && hasFallback) {
                if (legato) {
                    voice->legato(fallback, glideMode != kGlideOff);
                    return;
                }
                startNote(fallback, glideMode != kGlideOff);
                voice->release(true, -1);
            } else {
                voice->release(hard, r);
            }
        }
        v = next;
    }
}

void N4Synth::controlChange(int controller, float v)
{
    switch (controller) {
    case 1:
        modWheel = v;
        smoothingPending = true;
        ++changeCounter;
        break;
    case 2: breath = v; ++changeCounter; break;
    case 3: wheel3 = v; ++changeCounter; break;
    case 4: foot = v; ++changeCounter; break;
    case 11:
        expression = v;
        levelGain = levelSquared * v * v;
        smoothingPending = true;
        ++changeCounter;
        break;
    case 64: {
        sustain = v;
        ++changeCounter;
        const bool down = v >= 0.5f;
        const bool lifted = sustainDown && !down;
        sustainDown = down;
        if (lifted)
            for (N4Voice* voice = voiceList; voice; voice = voice->nextOfOwner)
                if (voice->state == N4SynthVoice::kSustained)
                    static_cast<N4SynthVoice*>(voice)->release(false, -1);
        break;
    }
    case 66: {
        const bool down = v >= 0.5f;
        if (down == sostenutoDown)
            break;
        sostenutoDown = down;
        if (down) {
            for (N4Voice* voice = voiceList; voice; voice = voice->nextOfOwner)
                if (voice->state == N4SynthVoice::kPlaying && voice->note >= 0 && voice->note < 128)
                    sostenutoSet[voice->note >> 6] |= std::uint64_t(1) << (voice->note & 63);
        } else {
            sostenutoSet[0] = sostenutoSet[1] = 0;
            for (N4Voice* voice = voiceList; voice; voice = voice->nextOfOwner) {
                if (voice->state != N4SynthVoice::kSostenuto)
                    continue;
                if (sustainDown)
                    voice->state = N4SynthVoice::kSustained;
                else
                    static_cast<N4SynthVoice*>(voice)->release(false, -1);
            }
        }
        break;
    }
    case 67: soft = v; ++changeCounter; break;
    case 120:
    case 123:
        for (N4Voice* voice = voiceList; voice; voice = voice->nextOfOwner)
            static_cast<N4SynthVoice*>(voice)->release(controller == 120, -1);
        break;
    case 121: {
        levelGain = levelSquared;
        modWheel = channelPressure = bendPosition = bend = 0.0f;
        expression = 1.0f;
        const N4Event sustainUp = N4Event::message(kN4ControlChange, 64, 0);
        const N4Event sostenutoUp = N4Event::message(kN4ControlChange, 66, 0);
        midiEvent(&sustainUp);
        midiEvent(&sostenutoUp);
        soft = 0.0f;
        updatePitch();
        smoothingPending = true;
        break;
    }
    default:
        break;
    }
}

} // namespace N4
} // namespace Zel
