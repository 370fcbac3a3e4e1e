#pragma once

namespace zelPlugin {

class IPostInitInterface {
public:
    virtual ~IPostInitInterface();
    virtual bool postInit() = 0;
};

} // namespace zelPlugin
