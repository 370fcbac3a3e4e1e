#include <gtest/gtest.h>

#include "framework/CPlugin.h"
#include "framework/IStreamInfoInterface.h"
#include "framework/zqStreamInfo.h"

using zel::CInterfaceComponent;
using zel::CMappedInterfaceCompound;

namespace {

struct Component : CInterfaceComponent {
    explicit Component(std::int32_t ownId) : CInterfaceComponent(ownId) {}
};

} // namespace

TEST(InterfaceMap, PlainComponentAnswersOnlyItsOwnId)
{
    Component c(7);
    EXPECT_EQ(c.getInterface(7), &c);
    EXPECT_EQ(c.getInterface(8), nullptr);
    Component other(8);
    EXPECT_EQ(c.addComponent(&other), nullptr);
    EXPECT_EQ(c.getInterface(8), nullptr);
    EXPECT_FALSE(c.removeInterface(7));
    EXPECT_FALSE(c.removeComponent(&other));
}

TEST(InterfaceMap, OwnIdAnswersBeforeTheMap)
{
    CMappedInterfaceCompound compound(1004);
    Component c(1004);
    EXPECT_EQ(compound.addInterface(&c, 1004), &c);
    EXPECT_EQ(compound.getInterface(zel::InterfaceId::PluginInfo), &compound);
}

TEST(InterfaceMap, AddInterfaceNeverOverwrites)
{
    CMappedInterfaceCompound compound;
    Component first(1), second(1);
    EXPECT_EQ(compound.addInterface(&first, 2), &first);
    EXPECT_EQ(compound.addInterface(&second, 2), nullptr);
    EXPECT_EQ(compound.getInterface(2), &first);
    // addComponent files under the component's own id, and also never overwrites.
    EXPECT_EQ(compound.addComponent(&first), &first);
    EXPECT_EQ(compound.addComponent(&second), nullptr);
    EXPECT_EQ(compound.getInterface(1), &first);
    EXPECT_EQ(compound.addComponent(nullptr), nullptr);
    EXPECT_EQ(compound.addInterface(nullptr, 9), nullptr);
    EXPECT_EQ(compound.getInterface(9), nullptr);
}

TEST(InterfaceMap, RemoveComponentErasesWhateverIsStoredUnderItsId)
{
    CMappedInterfaceCompound compound;
    Component stored(0), probe(3);
    compound.addInterface(&stored, 3);
    EXPECT_TRUE(compound.removeComponent(&probe));
    EXPECT_EQ(compound.getInterface(3), nullptr);
    EXPECT_FALSE(compound.removeComponent(&probe));
    EXPECT_FALSE(compound.removeComponent(nullptr));
    EXPECT_FALSE(compound.removeInterface(3));
}

TEST(InterfaceMap, ClearCountsEntries)
{
    CMappedInterfaceCompound compound(5);
    EXPECT_EQ(compound.clear(), 0);
    Component a(1), b(2), c(3);
    compound.addComponent(&a);
    compound.addComponent(&b);
    compound.addComponent(&c);
    EXPECT_EQ(compound.clear(), 3);
    EXPECT_EQ(compound.getInterface(1), nullptr);
    EXPECT_EQ(compound.getInterface(5), &compound);
}

TEST(InterfaceMap, OwnerAndStandalone)
{
    Component c(0), owner(0);
    EXPECT_TRUE(c.isStandalone());
    c.setOwner(&c);
    EXPECT_TRUE(c.isStandalone());
    c.setOwner(&owner);
    EXPECT_FALSE(c.isStandalone());
    c.setId(42);
    EXPECT_EQ(c.getId(), 42);
}

TEST(InterfaceMap, LookupThenCastToTheExpectedInterface)
{
    zelPlugin::CPlugin plugin;
    zqStreamInfo info;
    ASSERT_EQ(plugin.addComponent(&info), &info); // own id 1
    auto* found = dynamic_cast<zelPlugin::IStreamInfoInterface*>(plugin.getInterface(zel::InterfaceId::StreamInfo));
    EXPECT_EQ(found, static_cast<zelPlugin::IStreamInfoInterface*>(&info));
    // Nothing registered under 5001: null, and the wrong interface casts to null.
    EXPECT_EQ(plugin.getInterface(zel::InterfaceId::VendorSpecificInit), nullptr);
    Component notStream(1002);
    plugin.addComponent(&notStream);
    EXPECT_EQ(dynamic_cast<zelPlugin::IStreamInfoInterface*>(plugin.getInterface(1002)), nullptr);
    plugin.clear();
}
