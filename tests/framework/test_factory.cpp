#include <gtest/gtest.h>

#include "framework/CFactory.h"
#include "framework/CPlugin.h"

using zelPlugin::CExternalInterfaceAdapter;
using zelPlugin::CInitObject;
using zelPlugin::CPlugin;

namespace {

struct InitA : CInitObject {};
struct PluginA : CPlugin {
    explicit PluginA(CExternalInterfaceAdapter* a) : adapter(a) {}
    CExternalInterfaceAdapter* adapter;
    int variant = 1;
};

CInitObject* makeInit()
{
    return new InitA;
}
CPlugin* makePlugin1(CExternalInterfaceAdapter* a)
{
    return new PluginA(a);
}
CPlugin* makePlugin2(CExternalInterfaceAdapter* a)
{
    auto* p = new PluginA(a);
    p->variant = 2;
    return p;
}

struct Unregistered {};

using PluginFactory = zel::CFactory1<CPlugin, CExternalInterfaceAdapter*>;

} // namespace

TEST(Factory, LookupBeforeAnyRegistrationGivesNull)
{
    EXPECT_EQ(zel::CFactory<Unregistered>::create("Anything"), nullptr);
}

TEST(Factory, KindsHaveTheirOwnNames)
{
    zel::CFactory<CInitObject>::registerClass("ZELInitObject", &makeInit);
    PluginFactory::registerClass("ZELPluginInstance", &makePlugin1);

    CInitObject* init = zel::CFactory<CInitObject>::create("ZELInitObject");
    ASSERT_NE(init, nullptr);
    EXPECT_NE(dynamic_cast<InitA*>(init), nullptr);
    delete init;

    CExternalInterfaceAdapter adapter;
    EXPECT_EQ(PluginFactory::create("ZELInitObject", &adapter), nullptr);
    EXPECT_EQ(zel::CFactory<CInitObject>::create("ZELPluginInstance"), nullptr);
    EXPECT_EQ(zel::CFactory<CInitObject>::create("zelinitobject"), nullptr); // bytewise
    EXPECT_EQ(zel::CFactory<CInitObject>::create(""), nullptr);
}

TEST(Factory, SecondRegistrationReplacesAndArgumentIsPassed)
{
    PluginFactory::registerClass("ZELPluginInstance", &makePlugin1);
    PluginFactory::registerClass("ZELPluginInstance", &makePlugin2);
    CExternalInterfaceAdapter adapter;
    auto* p = dynamic_cast<PluginA*>(PluginFactory::create("ZELPluginInstance", &adapter));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->variant, 2);
    EXPECT_EQ(p->adapter, &adapter);
    p->release();
}
