// The built bundle's VST 2 door writes into the host's records only the fields it fills:
// hosts built on shorter definitions of the pin and parameter property records (without
// their reserved tails, as in widely installed clean-room VST 2 headers) hand buffers of
// that size, and a write of the whole record overran them (a JUCE host crashed on it).
#include "tools/Vst2Host.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

using namespace torvix::host;

template <typename Record>
void expectTailUntouched(Vst2Plugin& plugin, VstInt32 opcode, VstInt32 index, std::size_t dataEnd, bool expectAnswer)
{
    SCOPED_TRACE(testing::Message() << "opcode " << opcode << " index " << index);
    unsigned char buffer[sizeof(Record)];
    std::memset(buffer, 0xA5, sizeof(buffer));
    const VstIntPtr answer = plugin.dispatch(opcode, index, 0, buffer);
    EXPECT_EQ(answer != 0, expectAnswer);
    for (std::size_t i = dataEnd; i < sizeof(Record); ++i)
        ASSERT_EQ(buffer[i], 0xA5) << "byte " << i << " of the reserved tail was written";
    if (expectAnswer) {
        EXPECT_NE(buffer[0], 0xA5); // the label was written
    }
}

TEST(TorvixVst2Records, PinAndParameterPropertiesStayInsideTheirDataFields)
{
    Vst2Host host;
    std::string error;
    std::unique_ptr<Vst2Plugin> plugin = Vst2Plugin::load(TORVIX_BUNDLE, host, error);
    ASSERT_TRUE(plugin) << error;
    AEffect* e = plugin->effect();
    for (VstInt32 pin = 0; pin <= e->numInputs; ++pin)
        expectTailUntouched<VstPinProperties>(*plugin, effGetInputProperties, pin, offsetof(VstPinProperties, future),
                                              pin < e->numInputs);
    for (VstInt32 pin = 0; pin <= e->numOutputs; ++pin)
        expectTailUntouched<VstPinProperties>(*plugin, effGetOutputProperties, pin,
                                              offsetof(VstPinProperties, future), pin < e->numOutputs);
    for (VstInt32 p = 0; p < e->numParams; ++p) {
        unsigned char buffer[sizeof(VstParameterProperties)];
        std::memset(buffer, 0xA5, sizeof(buffer));
        plugin->dispatch(effGetParameterProperties, p, 0, buffer);
        for (std::size_t i = offsetof(VstParameterProperties, future); i < sizeof(buffer); ++i)
            ASSERT_EQ(buffer[i], 0xA5) << "parameter " << p << " byte " << i;
    }
}

} // namespace
