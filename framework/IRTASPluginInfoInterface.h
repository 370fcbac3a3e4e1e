#pragma once
// Plug-in information, implemented by the init object (interface id 1004). Texts point
// into the init object's record and live as long as it does.
#include <cstdint>

namespace zelPlugin {

class IRTASPluginInfoInterface {
public:
    virtual ~IRTASPluginInfoInterface();
    virtual const char* getVendorNames() = 0;
    virtual std::int32_t getVendorID() = 0;
    virtual const char* getProductNames() = 0;
    virtual std::int32_t getProductID() = 0;
    virtual std::int32_t getProductVersion() = 0;
    virtual std::int32_t getProductCategory() = 0;
    virtual std::int32_t getInputStemFormat() = 0;
    virtual std::int32_t getOutputStemFormat() = 0;
    virtual std::int32_t getSidechainStemFormat() = 0;
    virtual const char* getAuxOutputNames() = 0;
    virtual std::int32_t getNumMidiChannels() = 0;
    // Reserved text (always empty in this product).
    virtual const char* getReservedText() = 0;
    // Reserved, answers 0.
    virtual std::int32_t getReservedValue() = 0;
    virtual std::int32_t getFeatures() = 0;
};

} // namespace zelPlugin
