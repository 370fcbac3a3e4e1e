/*
 * Gives a stereo signal the resonances of a moving vowel by running each channel through a lattice
 * filter. Setters convert the raw settings and publish them in atomics, which process and
 * controlStep read. Once per control interval controlStep combines vowel setting, LFO and envelope
 * into a place on the vowel circle, picks a table slot there and moves gain_ and coefficients_
 * towards it. Both filters are set up on that one set of values, so left and right always speak
 * the same vowel. prepare must run before process, as it sets the filters up and derives the
 * rate-dependent values.
 */
#include "engine/modules/modulation/TalkBox.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/LevelBound.h"
#include "engine/core/N4ParameterTypes.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

constexpr float kMixGlideSeconds = 0.015f;          // each stage
constexpr float kControlGlideSeconds = 0.03f;       // vowel, LFO depth and formant, each stage
constexpr float kCoefficientGlideSeconds = 0.032f;  // the lattice following its vowel

// The first and last label are both OO because the vowel setting is a closed circle.
const char* const kVowelLabels[13] = {"OO", "OU", "AU", "AH", "AA", "AE", "EA", "EE", "EH", "ER", "UH", "OH", "OO"};

zqParameterTypeVowel s_vowel;
// applySetting maps the raw 0..1 values with its own formulas and asks only the on/off and wave
// types for a step. Changing a range here changes what is shown, not what is heard.
zqParameterTypeFloat s_formant("%.2f", nullptr, -12.0f, 12.0f);
zqParameterTypeOnOff s_onOff;
// Sixteen names in the order of kNoteRates; the two lists must stay in step. Item 0, 8/4, is one
// cycle in eight beats, or 0.125 cycles per beat.
zqParameterTypeString s_notes("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16");
// The position of a name is the wave number controlStep switches on, so the order must match the
// wave constants.
zqParameterTypeString s_waves("Sine|Tri|Saw|Square|S&H|Random");
zqParameterTypeBiPercent s_bipercent("%+.0f");
zqParameterTypeFloat s_threshold("%.1f", "dB", -60.0f, 0.0f);
zqParameterTypeExp s_seconds("%.1f", "s", 0.1f, 10.0f);
zqParameterTypePercent s_percent("%.0f");

// Each row's place equals its number and its parameter index, since values and applySetting are
// addressed by that same index.
const zqParameterInfo s_params[TalkBox::kParamCount] = {
    {0, "Vowel", 0, 0.3f, "Vowel", &s_vowel, nullptr, 0, nullptr},
    {1, "Formant", 0, 0.5f, "Formant Shift", &s_formant, nullptr, 0, nullptr},
    {2, "LfoSync", 0, 0.0f, "LFO Sync", &s_onOff, nullptr, 0, nullptr},
    {3, "LfoRate", 0, 0.5f, "LFO Rate", &kLfoRate001To10Hz, nullptr, 0, nullptr},
    {4, "LfoWave", 0, 0.0f, "LFO Wave", &s_waves, nullptr, 0, nullptr},
    {5, "LfoDepth", 0, 0.5f, "LFO Depth", &s_bipercent, nullptr, 0, nullptr},
    {6, "EnvThresh", 0, 0.5f, "Env Thresh", &s_threshold, nullptr, 0, nullptr},
    {7, "EnvAttack", 0, 0.33f, "Env Attack", &s_seconds, nullptr, 0, nullptr},
    {8, "EnvRelease", 0, 0.33f, "Env Release", &s_seconds, nullptr, 0, nullptr},
    {9, "EnvDepth", 0, 0.5f, "Env Depth", &s_bipercent, nullptr, 0, nullptr},
    {10, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
};

// The LFO Rate row as it reads while LFO Sync is on.
const zqParameterInfo s_syncedRate = {3, "LfoRate", 0, 0.5f, "LFO Rate", &s_notes, nullptr, 0, nullptr};

// LFO cycles per beat for each entry of s_notes.
const double kNoteRates[16] = {0.125, 0.166667, 0.2, 0.25, 0.333333, 0.375, 0.5, 0.666667,
                               0.75, 1.0, 1.333333, 1.5, 2.0, 2.666667, 3.0, 4.0};

// The vowel circle: 42 slots of a gain and 20 reflection coefficients for a vocal tract
// sampled at a third of 44.1 kHz (the lattices step through three state rows). The
// slots sweep OO, OU, AU, AH, AA, AE, EA, EE, EH, ER, UH, OH and back to OO.
const float kVowels[TalkBox::kSlots][1 + TalkBox::kOrder] = {
    {0.101588f, -0.660043f, -0.906970f, 0.120793f, 0.410392f, 0.107691f, 0.335942f, 0.063782f, 0.014499f, -0.023409f, -0.045080f, -0.046373f, -0.026282f, 0.008857f, 0.045264f, 0.068962f, 0.074268f, 0.065223f, 0.050109f, -0.096822f, -0.058245f}, // 0
    {0.103691f, -0.887550f, -0.218258f, 0.095980f, 0.191372f, 0.180730f, 0.131998f, 0.074313f, 0.020599f, -0.021554f, -0.046245f, -0.048871f, -0.028784f, 0.006841f, 0.043501f, 0.067104f, 0.072440f, 0.064072f, 0.050263f, 0.036685f, 0.024628f}, // 1
    {0.105794f, -0.887222f, -0.193734f, 0.125801f, 0.215205f, 0.199501f, 0.147488f, 0.086434f, 0.028491f, -0.018046f, -0.046140f, -0.050677f, -0.031314f, 0.004119f, 0.040665f, 0.064267f, 0.070089f, 0.062940f, 0.050800f, 0.038606f, 0.026996f}, // 2
    {0.107897f, -0.885899f, -0.169666f, 0.153861f, 0.237809f, 0.218384f, 0.164361f, 0.100850f, 0.039087f, -0.011958f, -0.044035f, -0.051409f, -0.033875f, 0.000380f, 0.036312f, 0.060053f, 0.066958f, 0.061708f, 0.051693f, 0.041037f, 0.029850f}, // 3
    {0.110000f, -0.899750f, -0.074899f, 0.240420f, 0.281948f, 0.233191f, 0.163009f, 0.090918f, 0.024970f, -0.026199f, -0.053714f, -0.052190f, -0.023861f, 0.018614f, 0.056065f, 0.074219f, 0.072106f, 0.059143f, 0.045140f, 0.033397f, 0.021955f}, // 4
    {0.120000f, -0.894939f, -0.026827f, 0.277235f, 0.301100f, 0.244151f, 0.171687f, 0.098344f, 0.029914f, -0.023806f, -0.051719f, -0.047808f, -0.015943f, 0.028409f, 0.064286f, 0.078155f, 0.071595f, 0.056246f, 0.042085f, 0.030773f, 0.018908f}, // 5
    {0.130000f, -0.887989f, 0.015591f, 0.307874f, 0.318567f, 0.257392f, 0.185155f, 0.111529f, 0.040255f, -0.017219f, -0.047103f, -0.042626f, -0.009247f, 0.035251f, 0.068902f, 0.079239f, 0.069893f, 0.053765f, 0.040226f, 0.029221f, 0.016442f}, // 6
    {0.140000f, -0.895387f, 0.145174f, 0.378221f, 0.334503f, 0.247818f, 0.168373f, 0.093938f, 0.023017f, -0.030410f, -0.049456f, -0.028967f, 0.019050f, 0.068843f, 0.095115f, 0.089498f, 0.064153f, 0.039079f, 0.024357f, 0.015460f, 0.004430f}, // 7
    {0.150000f, -0.889516f, 0.231544f, 0.405688f, 0.320257f, 0.219773f, 0.146168f, 0.080834f, 0.015472f, -0.031545f, -0.039074f, -0.004242f, 0.053522f, 0.101605f, 0.114126f, 0.088873f, 0.047679f, 0.017382f, 0.006455f, 0.003592f, -0.003279f}, // 8
    {0.198554f, -0.899648f, 0.468261f, 0.444239f, 0.253275f, 0.149939f, 0.114908f, 0.065815f, -0.000897f, -0.036751f, -0.015871f, 0.046338f, 0.111525f, 0.141450f, 0.118529f, 0.058784f, 0.004548f, -0.013598f, -0.004693f, 0.002698f, -0.003355f}, // 9
    {0.247108f, -0.739325f, -0.421505f, 0.329038f, 0.116859f, 0.220011f, 0.392782f, 0.071055f, -0.008575f, -0.029268f, 0.015737f, 0.086663f, 0.141419f, 0.149216f, 0.101310f, 0.027464f, -0.019546f, -0.018692f, 0.001216f, 0.025572f, 0.091461f}, // 10
    {0.335331f, -0.898204f, 0.714082f, 0.303278f, 0.062149f, 0.138407f, 0.155716f, 0.040874f, -0.037987f, -0.013255f, 0.056069f, 0.120051f, 0.157371f, 0.143332f, 0.073638f, -0.003347f, -0.029321f, -0.007672f, 0.011298f, 0.003582f, -0.009374f}, // 11
    {0.423554f, -0.899970f, 0.842819f, -0.066003f, 0.061592f, 0.281375f, 0.088302f, -0.067019f, -0.008830f, 0.056136f, 0.086789f, 0.144825f, 0.173976f, 0.113217f, 0.014009f, -0.031269f, -0.010543f, 0.014102f, 0.005802f, -0.008963f, -0.004450f}, // 12
    {0.511777f, -0.893944f, 0.884347f, -0.496716f, 0.583271f, 0.014583f, -0.131693f, 0.127410f, 0.009292f, 0.016154f, 0.193663f, 0.185423f, 0.102674f, 0.045640f, -0.019433f, -0.019277f, 0.019450f, 0.003616f, -0.013941f, 0.004840f, 0.005804f}, // 13
    {0.600000f, -0.869822f, 0.855056f, -0.577157f, 0.612264f, -0.131696f, -0.053290f, 0.176284f, -0.033917f, 0.061794f, 0.220733f, 0.153931f, 0.101220f, 0.045473f, -0.034539f, -0.009572f, 0.025422f, -0.007778f, -0.010804f, 0.010977f, -0.000273f}, // 14
    {0.670000f, -0.833704f, 0.838372f, -0.647423f, 0.609800f, -0.256305f, 0.046032f, 0.186267f, -0.062229f, 0.122284f, 0.222587f, 0.127779f, 0.113130f, 0.034556f, -0.046039f, 0.006527f, 0.022756f, -0.017298f, -0.002318f, 0.011556f, -0.006316f}, // 15
    {0.740000f, -0.782715f, 0.843739f, -0.704339f, 0.584208f, -0.353728f, 0.135664f, 0.170630f, -0.067396f, 0.178072f, 0.208052f, 0.115819f, 0.126329f, 0.016527f, -0.048522f, 0.021038f, 0.013954f, -0.020639f, 0.005995f, 0.007645f, -0.008833f}, // 16
    {0.810000f, -0.750755f, 0.847582f, -0.722229f, 0.561402f, -0.385819f, 0.141358f, 0.167079f, -0.061190f, 0.192379f, 0.206850f, 0.115006f, 0.128325f, 0.012972f, -0.048204f, 0.023313f, 0.012039f, -0.020710f, 0.007326f, 0.006684f, -0.008965f}, // 17
    {0.755821f, -0.728486f, 0.846697f, -0.729658f, 0.550577f, -0.417801f, 0.148888f, 0.155067f, -0.057535f, 0.208461f, 0.203341f, 0.114479f, 0.130916f, 0.007737f, -0.047265f, 0.026240f, 0.009200f, -0.020478f, 0.009019f, 0.005236f, -0.008941f}, // 18
    {0.701643f, -0.704489f, 0.848283f, -0.735709f, 0.538371f, -0.447139f, 0.151438f, 0.144432f, -0.052786f, 0.222276f, 0.200765f, 0.114548f, 0.132787f, 0.003426f, -0.046187f, 0.028407f, 0.006828f, -0.020068f, 0.010264f, 0.004008f, -0.008785f}, // 19
    {0.647464f, -0.333061f, -0.034553f, 0.369645f, -0.288847f, -0.456269f, 0.072682f, 0.092436f, -0.043003f, 0.258349f, 0.183881f, 0.118677f, 0.137544f, -0.013075f, -0.039443f, 0.034234f, -0.002115f, -0.016759f, 0.013427f, -0.131024f, 0.109789f}, // 20
    {0.623732f, -0.625952f, 0.790846f, -0.787671f, 0.485597f, -0.626726f, 0.193917f, -0.007479f, -0.006425f, 0.304401f, 0.150721f, 0.138096f, 0.135512f, -0.039385f, -0.020550f, 0.035917f, -0.015406f, -0.006835f, 0.013623f, -0.006874f, -0.002033f}, // 21
    {0.600000f, -0.567192f, 0.759306f, -0.818505f, 0.453433f, -0.698625f, 0.199419f, -0.095237f, 0.043559f, 0.330349f, 0.127570f, 0.162113f, 0.122983f, -0.054941f, -0.001698f, 0.029666f, -0.021558f, 0.002415f, 0.009471f, -0.008869f, 0.002215f}, // 22
    {0.575000f, -0.530478f, 0.744035f, -0.835807f, 0.430736f, -0.723053f, 0.167528f, -0.108852f, 0.045480f, 0.340807f, 0.132810f, 0.161830f, 0.123233f, -0.055195f, -0.001522f, 0.029892f, -0.021785f, 0.002696f, 0.009502f, -0.009036f, 0.002361f}, // 23
    {0.550000f, -0.617013f, 0.751532f, -0.814018f, 0.464676f, -0.664352f, 0.188013f, -0.048567f, 0.010023f, 0.317224f, 0.141421f, 0.147115f, 0.131653f, -0.046542f, -0.013063f, 0.034188f, -0.018563f, -0.003010f, 0.012351f, -0.008106f, -0.000185f}, // 24
    {0.525000f, -0.682627f, 0.780383f, -0.789444f, 0.494636f, -0.588694f, 0.190022f, 0.024475f, -0.028970f, 0.284222f, 0.159602f, 0.129891f, 0.137714f, -0.030833f, -0.027873f, 0.036418f, -0.011229f, -0.010697f, 0.014220f, -0.004992f, -0.003984f}, // 25
    {0.500000f, -0.731106f, 0.820705f, -0.763375f, 0.518758f, -0.477060f, 0.151651f, 0.119442f, -0.060523f, 0.226545f, 0.192682f, 0.115240f, 0.134612f, -0.001708f, -0.044374f, 0.030419f, 0.004117f, -0.019231f, 0.011367f, 0.002638f, -0.008382f}, // 26
    {0.475000f, -0.808421f, 0.860770f, -0.795946f, 0.455096f, -0.252830f, 0.020582f, 0.213418f, -0.044594f, 0.080778f, 0.214769f, 0.138377f, 0.107446f, 0.041022f, -0.041162f, -0.001848f, 0.024994f, -0.012869f, -0.006902f, 0.011890f, -0.003409f}, // 27
    {0.450000f, -0.856059f, 0.894402f, -0.819026f, 0.321057f, 0.044805f, -0.038707f, 0.184403f, 0.036061f, -0.025883f, 0.143742f, 0.185819f, 0.114122f, 0.045684f, -0.016494f, -0.020101f, 0.015541f, 0.006711f, -0.012448f, 0.001878f, 0.006899f}, // 28
    {0.430000f, -0.885911f, 0.899309f, -0.518250f, -0.385559f, 0.081590f, 0.214202f, 0.142358f, 0.066320f, 0.007760f, 0.001395f, 0.075969f, 0.152964f, 0.141271f, 0.053758f, -0.019560f, -0.026048f, -0.000390f, 0.007845f, -0.000091f, -0.001080f}, // 29
    {0.410000f, -0.899001f, 0.843112f, -0.090702f, -0.371589f, -0.117040f, 0.133176f, 0.179498f, 0.113369f, 0.031425f, -0.003068f, 0.038590f, 0.115430f, 0.147406f, 0.101357f, 0.021029f, -0.025619f, -0.022418f, -0.003618f, 0.004311f, 0.004554f}, // 30
    {0.390000f, -0.897914f, 0.694588f, 0.237799f, -0.151127f, -0.126953f, 0.036268f, 0.115129f, 0.096695f, 0.045605f, 0.019016f, 0.046627f, 0.107946f, 0.143663f, 0.114470f, 0.040951f, -0.017849f, -0.029038f, -0.011239f, 0.003993f, 0.007365f}, // 31
    {0.370000f, -0.895997f, 0.616453f, 0.297156f, -0.019612f, -0.016750f, 0.070548f, 0.073009f, 0.029287f, 0.008298f, 0.028301f, 0.080495f, 0.135981f, 0.150401f, 0.101674f, 0.021925f, -0.027337f, -0.023741f, 0.000213f, 0.009271f, 0.002849f}, // 32
    {0.350000f, -0.893305f, 0.420884f, 0.367575f, 0.151173f, 0.078881f, 0.083815f, 0.050931f, -0.008200f, -0.031385f, 0.001919f, 0.068626f, 0.129699f, 0.149342f, 0.112875f, 0.043003f, -0.010591f, -0.019603f, -0.002861f, 0.006083f, -0.000968f}, // 33
    {0.300000f, -0.899141f, 0.196554f, 0.362320f, 0.266125f, 0.171627f, 0.112593f, 0.052287f, -0.014490f, -0.055431f, -0.045943f, 0.007889f, 0.075168f, 0.118937f, 0.118248f, 0.080314f, 0.035260f, 0.010499f, 0.006750f, 0.005623f, -0.004000f}, // 34
    {0.250000f, -0.893754f, -0.009382f, 0.279847f, 0.292775f, 0.239380f, 0.175901f, 0.102146f, 0.022389f, -0.040128f, -0.063270f, -0.043938f, 0.001708f, 0.047899f, 0.073894f, 0.075540f, 0.064087f, 0.052937f, 0.044818f, 0.033084f, 0.014024f}, // 35
    {0.200000f, -0.897812f, -0.103083f, 0.218178f, 0.279485f, 0.253253f, 0.201009f, 0.132436f, 0.054223f, -0.014540f, -0.053880f, -0.057350f, -0.033547f, 0.000666f, 0.029443f, 0.046028f, 0.053607f, 0.057792f, 0.058797f, 0.052144f, 0.036114f}, // 36
    {0.182978f, -0.885616f, -0.179724f, 0.141551f, 0.230755f, 0.220523f, 0.175481f, 0.114860f, 0.048037f, -0.011183f, -0.048059f, -0.054944f, -0.034867f, -0.000443f, 0.031939f, 0.051417f, 0.057855f, 0.057611f, 0.054994f, 0.048830f, 0.036520f}, // 37
    {0.165956f, -0.887389f, -0.209910f, 0.106045f, 0.200921f, 0.192342f, 0.146500f, 0.088472f, 0.029725f, -0.019436f, -0.049092f, -0.052883f, -0.031493f, 0.005159f, 0.040868f, 0.062338f, 0.066845f, 0.060722f, 0.051404f, 0.041626f, 0.030183f}, // 38
    {0.148934f, -0.887202f, -0.240013f, 0.068251f, 0.169074f, 0.164028f, 0.119344f, 0.065320f, 0.015421f, -0.023223f, -0.045432f, -0.046895f, -0.026678f, 0.008649f, 0.045099f, 0.068675f, 0.073865f, 0.064904f, 0.050095f, 0.035568f, 0.023117f}, // 39
    {0.131912f, -0.887133f, -0.242027f, 0.065619f, 0.166822f, 0.162058f, 0.117503f, 0.063782f, 0.014499f, -0.023409f, -0.045080f, -0.046373f, -0.026282f, 0.008857f, 0.045264f, 0.068962f, 0.074268f, 0.065223f, 0.050109f, 0.035236f, 0.022634f}, // 40
    {0.114890f, -0.520867f, -0.850168f, -0.226583f, 0.670311f, 0.297502f, -0.071330f, 0.063782f, 0.014499f, -0.023409f, -0.045080f, -0.046373f, -0.026282f, 0.008857f, 0.045264f, 0.068962f, 0.074268f, 0.065223f, 0.050109f, -0.097044f, -0.001137f}, // 41
};

} // namespace

zqParameterTypeVowel::zqParameterTypeVowel() : zqParameterType(nullptr, nullptr, 0, 0) {}

void zqParameterTypeVowel::toString(char* buffer, float x) const
{
    // The factor 12.9 stays just under 13, so a setting of 1 gives label 12 and not 13. A setting
    // of 0.3 gives 3.87, which is label 3, AH. The buffer needs room for two letters and the
    // terminator.
    int label = static_cast<int>(12.9f * sanitize(x));
    label = label < 0 ? 0 : (label > 12 ? 12 : label);
    std::strcpy(buffer, kVowelLabels[label]);
}

TalkBox::TalkBox(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    // Gives getData the default vowel to report before any control step has run.
    shownVowel_.store(values[kVowel], std::memory_order_relaxed);
}

zqDSP* TalkBox::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new TalkBox(parent, streamInfo);
}

const zqParameterInfo* TalkBox::parameterTable()
{
    return s_params;
}

// Returns a record of one gain followed by kOrder reflection coefficients. A slot outside the
// table falls back to slot 0.
const float* TalkBox::vowel(int slot)
{
    return kVowels[slot < 0 ? 0 : (slot >= kSlots ? 0 : slot)];
}

double TalkBox::noteRate(int item)
{
    return kNoteRates[item < 0 ? 0 : (item > 15 ? 15 : item)];
}

bool TalkBox::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    float rate = sampleRate;
    int halvings = 0;
    // Finds how far the sample rate lies above the base range and doubles the filter's state rows
    // for each halving, so the lattice keeps nearly the same effective rate. 96000 Hz halves once
    // to 48000 and gets 6 rows; 44100 Hz keeps 3.
    while (rate > 64000.0f) {
        rate *= 0.5f;
        ++halvings;
    }
    rows_ = 3 << halvings;
    // Judged on the halved rate, and set before the settings are re-applied because the Formant
    // mapping reads it.
    highRate_ = rate > 46000.0f;
    noise_ = 9999;
    // About 0.73 ms, at least one sample: 32 samples at 44100 Hz. The countdown of 1 makes the
    // very first sample run a control step.
    controlInterval_ = std::max(1, static_cast<int>(sampleRate * 0.00073f));
    controlCountdown_ = 1;
    // The coefficients' glide: a time constant of 32 ms, stepped once per control interval.
    glide_ = 1.0f - std::exp(-static_cast<float>(controlInterval_) / (kCoefficientGlideSeconds * sampleRate));
    peak_ = envelope_ = 0.0f;
    // The LFO increment and the envelope factors contain the sample rate, and the increment also
    // contains controlInterval_, so every setting is converted again after those are known.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    // A vowel setting of exactly 1 gives slot 42, which is slot 0 again on the circle.
    int slot = static_cast<int>(42.0f * baseVowel_.load(std::memory_order_relaxed));
    if (slot >= kSlots)
        slot = 0;
    // Gain and coefficients start on the chosen record instead of gliding in from old values. The
    // formant stretch is not in them yet; the control steps bring it in.
    gain_ = kVowels[slot][0];
    std::memcpy(coefficients_, kVowels[slot] + 1, sizeof(coefficients_));
    for (LatticeFilter* f : {&left_, &right_}) {
        f->setup(coefficients_, kOrder, &gain_, rows_);
        // Clears the whole delay memory, one row of kOrder + 1 values per state row, so nothing of
        // an earlier run rings on. A filter without state is left alone here and makes process
        // return early.
        if (f->state)
            std::memset(f->state, 0, sizeof(float) * static_cast<std::size_t>(rows_) * (kOrder + 1));
    }
    mix_.setTime(kMixGlideSeconds, sampleRate);
    mix_.settle(mixTarget_.load(std::memory_order_relaxed));
    // These three glides advance once per control step, so their time is set against the control
    // rate, about 1378 Hz at 44100 Hz. The mix glide advances per sample and uses the full rate.
    const float controlRate = sampleRate / static_cast<float>(controlInterval_);
    for (SmoothGlide* g : {&vowelNow_, &lfoDepthNow_, &stretchNow_})
        g->setTime(kControlGlideSeconds, controlRate);
    // Settling puts the glides on their settings at once, so playback does not begin with a sweep.
    vowelNow_.settle(baseVowel_.load(std::memory_order_relaxed));
    lfoDepthNow_.settle(lfoDepth_.load(std::memory_order_relaxed));
    stretchNow_.settle(stretch_.load(std::memory_order_relaxed));
    return true;
}

const zqParameterInfo* TalkBox::getParameterInfo(std::int32_t index)
{
    // The Rate row changes its text with Sync: note values while synced, Hz otherwise. The stored
    // value is the same 0..1 number in both.
    if (index == kLfoRate && sync_.load(std::memory_order_relaxed))
        return &s_syncedRate;
    return N4Effect::getParameterInfo(index);
}

void TalkBox::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    // The base stores the value first, because applySetting reads it back from values. Indices
    // outside the table are ignored.
    zqDSP::setParameter(index, value);
    applySetting(index);
}

// Converts one stored setting into the form the audio code uses. Sync and Wave both enter into the
// LFO increment, so after storing their own state they re-apply Rate; that nested call ends there,
// as Rate re-applies nothing.
void TalkBox::applySetting(std::int32_t index)
{
    const float x = zqParameterType::sanitize(values[index]);
    switch (index) {
    case kVowel:
        baseVowel_.store(x, std::memory_order_relaxed);
        // The display follows the knob at once. The next control step replaces this with the
        // modulated vowel.
        shownVowel_.store(x, std::memory_order_relaxed);
        break;
    case kFormant:
        // Step width through the table's coefficients: 0.67 at 0, 1 at 0.5 and 1.33 at 1. The
        // high-rate line is the same one times 44100 / 48000, which makes up for the table being
        // made for a third of 44.1 kHz.
        stretch_.store(highRate_ ? 0.606375f * x + 0.6155625f : 0.66f * x + 0.67f, std::memory_order_relaxed);
        break;
    case kLfoSync:
        sync_.store(s_onOff.toStep(x) != 0, std::memory_order_relaxed);
        setParameter(kLfoRate, values[kLfoRate]);
        break;
    case kLfoRate: {
        // Rounds to the nearest of 16 items. A setting of 0.5 gives 8, which is 0.75 cycles per
        // beat.
        const int note = std::min(static_cast<int>(15.0f * x + 0.5f), 15);
        noteRate_.store(static_cast<float>(noteRate(note)), std::memory_order_relaxed);
        float f;
        if (sync_.load(std::memory_order_relaxed)) {
            // Without stream information the tempo is taken as 2 beats per second at 44100 Hz.
            const double bps = streamInfo ? streamInfo->beatsPerSample : 2.0 / 44100.0;
            f = static_cast<float>(bps * noteRate(note));
        } else {
            // Free rate in Hz, 1 at the middle. The lower half is linear down to 0.01 Hz; the
            // upper half bends upwards to 1 + 18 * 0.5 = 10 Hz.
            const float a = x - 0.5f;
            const float c = a >= 0.0f ? 64.08f * a * a + 1.98f : 1.98f;
            f = (1.0f + c * a) / sampleRate;
        }
        float increment = f * static_cast<float>(controlInterval_);
        const int wave = wave_.load(std::memory_order_relaxed);
        // These two waves draw one new value per phase wrap, so doubling the increment gives two
        // values per cycle of the set rate.
        if (wave == kSampleHold || wave == kRandom)
            increment *= 2.0f;
        lfoIncrement_.store(increment, std::memory_order_relaxed);
        break;
    }
    case kLfoWave:
        wave_.store(s_waves.toStep(x), std::memory_order_relaxed);
        setParameter(kLfoRate, values[kLfoRate]);
        break;
    case kLfoDepth: {
        const float a = x - 0.5f;
        // A square that keeps its sign, for fine control near the middle: 0.75 gives 0.25. The
        // ends, -1 and 1, sweep the whole vowel circle once.
        lfoDepth_.store(4.0f * std::fabs(a) * a, std::memory_order_relaxed);
        break;
    }
    case kEnvThresh:
        // Runs from about 0.001 (-60 dB) at 0 to 1 (0 dB) at 1. It is compared with the peak of
        // left plus right, not with one channel.
        threshold_.store(std::exp(6.9f * (x - 1.0f)), std::memory_order_relaxed);
        break;
    case kEnvAttack:
        // The share of the remaining distance covered per step. At 44100 Hz it falls from about
        // 0.39 at setting 0 to about 0.00006 at 1, so a higher setting moves more slowly. Release
        // uses the same curve.
        attack_.store(1.0f - std::exp(-std::exp(10.0f - 9.0f * x) / sampleRate), std::memory_order_relaxed);
        break;
    case kEnvRelease:
        release_.store(1.0f - std::exp(-std::exp(10.0f - 9.0f * x) / sampleRate), std::memory_order_relaxed);
        break;
    case kEnvDepth: {
        const float d = x - 0.5f;
        // A depth within 1e-8 of zero is replaced by 1e-8, so the envelope's quiet target is never
        // exactly zero.
        depth_.store(std::fabs(d) < 1e-8f ? 1e-8f : d, std::memory_order_relaxed);
        break;
    }
    case kMix:
        // Rises quickly at first and flattens towards 1: half a turn of the knob already gives
        // 0.75 wet.
        mixTarget_.store(2.0f * x - x * x, std::memory_order_relaxed);
        break;
    default:
        break;
    }
}

void TalkBox::transport(std::uint32_t flags, double jump)
{
    N4Effect::transport(flags, jump);
    // A free LFO does not depend on the tempo, so there is nothing to update.
    if (!sync_.load(std::memory_order_relaxed))
        return;
    notifyObservers(1, kLfoRate, values[kLfoRate]);
    applySetting(kLfoRate); // the increment follows the new tempo
}

const void* TalkBox::getData(std::int32_t code, std::int32_t* size)
{
    if (code == 12) {
        // The atomic is copied into a plain member so that a stable address can be returned. The
        // next call with this code overwrites the value behind that pointer.
        shownAnswer_ = shownVowel_.load(std::memory_order_relaxed);
        if (size)
            *size = 4;
        return &shownAnswer_;
    }
    return N4Effect::getData(code, size);
}

// One control step: advances the setting glides, the envelope and the LFO, turns their sum into a
// table slot and moves the filter values a little towards it. process calls it once per
// controlInterval_ samples, and the glide times set in prepare rely on that spacing.
void TalkBox::controlStep()
{
    // The vowel glides the short way round its circle (1 is 0 again).
    const float vowelNow = vowelNow_.current;
    float vowel = baseVowel_.load(std::memory_order_relaxed);
    // Picks the copy of the setting within half a turn of the present place. From 0.95 to a
    // setting of 0.05 the target becomes 1.05, so the vowel moves 0.1 forwards and not 0.9 back.
    vowel = vowelNow + std::remainder(vowel - vowelNow, 1.0f);
    vowelNow_.begin(vowel);
    lfoDepthNow_.begin(lfoDepth_.load(std::memory_order_relaxed));
    stretchNow_.begin(stretch_.load(std::memory_order_relaxed));
    const float base = vowelNow_.advance();
    const float lfoDepth = lfoDepthNow_.advance();
    const float stretch = stretchNow_.advance();
    // Kept near the circle's range (a whole turn is the same vowel).
    if (!vowelNow_.moving)
        vowelNow_.settle(std::fmod(vowelNow_.current + 8.0f, 1.0f));
    // Envelope: falls toward 0 while the input is loud, moves toward the depth offset
    // in quiet passages.
    const float attack = attack_.load(std::memory_order_relaxed);
    if (peak_ > threshold_.load(std::memory_order_relaxed))
        envelope_ += std::min(4.0f * peak_ * attack, attack) * (1e-8f - envelope_);
    else
        envelope_ += (depth_.load(std::memory_order_relaxed) - envelope_) * release_.load(std::memory_order_relaxed);
    // The held peak fades by a tenth per step, to about half after seven steps, so the envelope
    // sees quiet soon after the input stops.
    peak_ *= 0.9f;

    phase_ += lfoIncrement_.load(std::memory_order_relaxed);
    // A wrap draws the next random value. randomStep_ is the old value minus the new one, which
    // lets the Random wave ramp from one to the other.
    if (phase_ > 1.0f) {
        phase_ -= 1.0f;
        const float next = static_cast<float>(plat::rand()) / 32767.0f;
        randomStep_ = held_ - next;
        held_ = next;
    }
    // Every wave below yields a value from 0 to 1; the direction of the sweep comes from the sign
    // of the depth.
    const float w = phase_;
    float v;
    switch (wave_.load(std::memory_order_relaxed)) {
    case kTriangle:
        v = w < 0.5f ? 2.0f * w : 2.0f - 2.0f * w;
        break;
    case kSaw:
        v = w;
        break;
    case kSquare:
        v = w < 0.5f ? 1.0f : 0.0f;
        break;
    case kSampleHold:
        v = held_;
        break;
    case kRandom:
        // Starts at the old value when w is 0 and reaches held_ when w is 1. From 0.2 to 0.8 the
        // step is -0.6, and halfway the result is 0.5.
        v = (1.0f - w) * randomStep_ + held_;
        break;
    default:
        // A sine made of two parabolas: 0.5 at w = 0, 1 at 0.25, 0.5 at 0.5 and 0 at 0.75.
        v = w < 0.5f ? 1.0f - 8.0f * (w - 0.25f) * (w - 0.25f) : 8.0f * (w - 0.75f) * (w - 0.75f);
        break;
    }
    // Adding 8 whole turns keeps the sum positive, since fmod keeps the sign of its argument. Base
    // 0.3 with a sweep of -0.5 gives 7.8 and so 0.8.
    const float P = std::fmod(v * lfoDepth + base + envelope_ + 8.0f, 1.0f);
    shownVowel_.store(P, std::memory_order_relaxed);
    // The slot, dithered toward the next by the fraction.
    int slot = static_cast<int>(42.0f * P);
    // A 16-bit pseudo-random sequence, scaled below to 0..1 by 1 / 65535.
    noise_ = (13709u * noise_ + 13849u) & 0xFFFFu;
    const float n = static_cast<float>(noise_) * 1.5259022e-5f;
    // For P = 0.3 the position is 12.6, so slot 13 is taken in roughly 60 % of the steps and slot
    // 12 in the rest. The coefficient glide averages this into a blend of the two.
    if (42.0f * P - static_cast<float>(slot) > n)
        ++slot;
    // Past the last slot comes the first one, which closes the circle.
    if (slot >= kSlots || slot < 0)
        slot = 0;
    const float* record = kVowels[slot];
    gain_ += (record[0] - gain_) * glide_;
    for (int k = 0; k < kOrder; ++k) {
        // Coefficient k is read at position k * stretch in the record, between two neighbours.
        // With stretch 1.33, k = 10 reads at 13.3: 70 % of entry 13 and 30 % of entry 14. Beyond
        // entry 18 the last one is used, so the read stays inside the record. The extra 1 in the
        // indices skips the gain.
        const float q = static_cast<float>(k) * stretch;
        const int a = static_cast<int>(q);
        const float target = a > 18 ? record[1 + 19] : record[1 + a] + (record[2 + a] - record[1 + a]) * (q - static_cast<float>(a));
        // A partial step towards a blend of table values cannot leave the table's own range, so
        // coefficients stay below 1 in magnitude while they move.
        coefficients_[k] += (target - coefficients_[k]) * glide_;
    }
}

// Handles a block in fixed order: silence rule, lock to the bar, then per sample the peak, a
// control step when due, both filters and the mix. It uses the first two channels of inputs and
// outputs, which must be present.
void TalkBox::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        // A free LFO moves on by the whole control intervals that fit into the skipped block. A
        // synced one is placed from the host position when sound returns.
        if (!sync_.load(std::memory_order_relaxed))
            phase_ = std::fmod(static_cast<float>(frames / controlInterval_) * lfoIncrement_.load(std::memory_order_relaxed) + phase_, 1.0f);
        peak_ = envelope_ = 0.0f;
        return;
    }
    // Without filter memory the output buffers are left as they are.
    if (!left_.state || !right_.state)
        return;
    const int wave = wave_.load(std::memory_order_relaxed);
    // Sets the phase from the distance to the bar start, so the LFO stays aligned after a jump of
    // the host. Random is left out and runs on its increment alone.
    if (sync_.load(std::memory_order_relaxed) && wave != kRandom && streamInfo) {
        float p = std::fmod(static_cast<float>((streamInfo->position - streamInfo->barOffset) * noteRate_.load(std::memory_order_relaxed)) + 1.0f, 1.0f);
        // The position has just passed a cycle's end. Keeping the phase above 1 lets the next
        // control step see the wrap and draw a new held value: from 0.98 to 0.03 it becomes 1.03.
        if (p < phase_ - 0.9f)
            p += 1.0f;
        phase_ = p;
    }
    mix_.begin(mixTarget_.load(std::memory_order_relaxed));
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (std::int32_t i = 0; i < frames; ++i) {
        // Both inputs are read before either output is written, so a channel may be processed in
        // place. The tiny offset keeps silent input from being exactly zero.
        const float l = inL[i] + 1e-8f;
        const float r = inR[i] + 1e-8f;
        peak_ = std::max(peak_, std::fabs(l + r));
        // The control step runs ahead of the filters, so this sample is already filtered with the
        // new coefficients.
        if (--controlCountdown_ <= 0) {
            controlCountdown_ = controlInterval_;
            controlStep();
        }
        const float yl = left_.processSample(l);
        const float yr = right_.processSample(r);
        // Advanced once per sample and used for both channels, so the glide keeps its speed and
        // the sides keep equal mix.
        const float mix = mix_.advance();
        // The vowel's resonances on a tone at a low rate: the level bound holds the output.
        outL[i] = boundLevel((yl - l) * mix + l, kLevelBoundHighKnee);
        // Dry plus a share of the difference: a mix of 0 leaves the input and 1 leaves only the
        // filter's output, before the bound.
        outR[i] = boundLevel((yr - r) * mix + r, kLevelBoundHighKnee);
    }
}

} // namespace N4
} // namespace Zel
