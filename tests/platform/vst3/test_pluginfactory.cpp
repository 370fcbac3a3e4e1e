/*
 * Tests the plug-in factory with a minimal reference-counted object in place of a real plug-in.
 * Classes are registered with a create function, read back as plain, extended and Unicode records,
 * and instantiated by class id. A global count of living objects shows whether a failed creation
 * or the factory's own destruction leaves an instance behind, so the tests that read it set it to
 * zero first.
 */
#include "platform/vst3/pluginfactory.h"

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Steinberg;

int gAlive = 0;

// A plain object answering only FUnknown, counting its lifetime.
class Counted : public FObject
{
public:
    Counted() { ++gAlive; }
    ~Counted() override { --gAlive; }
};

// The object is handed out with the single reference from new, so whoever receives it must release
// it.
FUnknown* createCounted(void*) { return static_cast<FObject*>(new Counted); }
FUnknown* createNothing(void*) { return nullptr; }
// The context is the pointer given at registration; here it is an int that counts how often the
// factory calls this function.
FUnknown* createWithContext(void* context)
{
    *static_cast<int*>(context) += 1;
    return static_cast<FObject*>(new Counted);
}

const FUID kFirst(0x11111111, 0x22222222, 0x33333333, 0x44444444);
const FUID kSecond(0x55555555, 0x66666666, 0x77777777, 0x88888888);
const FUID kUnknown(1, 2, 3, 4);

PFactoryInfo testInfo() { return PFactoryInfo("Maker", "https://maker.example", "support", PFactoryInfo::kUnicode); }

TEST(CPluginFactory, ClassRecordsAreKeptInOrderInAllThreeForms)
{
    IPtr<CPluginFactory> f(new CPluginFactory(testInfo()), false);
    // The name mixes a two-byte and a four-byte UTF-8 character. In the Unicode record they must
    // become one UTF-16 unit and a surrogate pair.
    const PClassInfo2 first(kFirst.toTUID(), PClassInfo::kManyInstances, "Audio Module Class", "T\xC3\xB8rvix \xF0\x9F\x8E\xB9",
                            1, "Instrument|Synth", "", "1.2.3.4 x", "VST 3.7.2");
    ASSERT_TRUE(f->registerClass(&first, createCounted));
    const PClassInfo plain(kSecond.toTUID(), PClassInfo::kManyInstances, "Component Controller Class", "Ctl");
    ASSERT_TRUE(f->registerClass(&plain, createCounted));
    // The cast selects one registerClass overload for the null record. Neither refused call may
    // add an entry, hence the count of 2 below.
    EXPECT_FALSE(f->registerClass(static_cast<const PClassInfo2*>(nullptr), createCounted));
    EXPECT_FALSE(f->registerClass(&first, nullptr));
    ASSERT_EQ(f->countClasses(), 2);

    PFactoryInfo info;
    ASSERT_EQ(f->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Maker");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);

    PClassInfo2 c2;
    ASSERT_EQ(f->getClassInfo2(0, &c2), kResultOk);
    EXPECT_TRUE(FUnknownPrivate::iidEqual(c2.cid, kFirst.toTUID()));
    EXPECT_STREQ(c2.subCategories, "Instrument|Synth");
    EXPECT_STREQ(c2.version, "1.2.3.4 x");
    EXPECT_EQ(c2.classFlags, 1u);

    PClassInfoW cw;
    ASSERT_EQ(f->getClassInfoUnicode(0, &cw), kResultOk);
    EXPECT_EQ(std::u16string(cw.name), u"T\u00F8rvix \U0001F3B9");
    EXPECT_EQ(std::u16string(cw.version), u"1.2.3.4 x");
    EXPECT_EQ(std::u16string(cw.sdkVersion), u"VST 3.7.2");
    EXPECT_STREQ(cw.category, "Audio Module Class");

    PClassInfo c1;
    ASSERT_EQ(f->getClassInfo(1, &c1), kResultOk);
    EXPECT_STREQ(c1.name, "Ctl");
    EXPECT_STREQ(c1.category, "Component Controller Class");
    // A class registered with the plain record can still be read in the extended form. Its
    // subcategories come back empty, and c2 held "Instrument|Synth" from class 0, so the field
    // must really be overwritten.
    ASSERT_EQ(f->getClassInfo2(1, &c2), kResultOk);
    EXPECT_STREQ(c2.subCategories, "");

    // With two classes the valid indexes are 0 and 1, so 2 and -1 are both refused.
    EXPECT_EQ(f->getClassInfo(2, &c1), kInvalidArgument);
    EXPECT_EQ(f->getClassInfoUnicode(-1, &cw), kInvalidArgument);
    EXPECT_TRUE(f->isRegistered(kSecond));
    EXPECT_FALSE(f->isRegistered(kUnknown));
    f->removeAllClasses();
    EXPECT_EQ(f->countClasses(), 0);
}

TEST(CPluginFactory, CreationAnswersEveryCaseWithoutLeaks)
{
    gAlive = 0;
    int contextCalls = 0;
    IPtr<CPluginFactory> f(new CPluginFactory(testInfo()), false);
    const PClassInfo a(kFirst.toTUID(), PClassInfo::kManyInstances, "A", "a");
    const PClassInfo b(kSecond.toTUID(), PClassInfo::kManyInstances, "B", "b");
    f->registerClass(&a, createWithContext, &contextCalls);
    f->registerClass(&b, createNothing);

    // Starts as a non-null dummy, so the first call has to store a real pointer for the release
    // below to work.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(f->createInstance(kFirst.toTUID(), FUnknown::iid.toTUID(), &obj), kResultOk);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(contextCalls, 1);
    EXPECT_EQ(gAlive, 1);
    static_cast<FUnknown*>(obj)->release();
    EXPECT_EQ(gAlive, 0);

    // Instance without the asked interface: refused and destroyed again.
    EXPECT_EQ(f->createInstance(kFirst.toTUID(), Vst::IComponent::iid.toTUID(), &obj), kNoInterface);
    // obj still held the address of the released first instance, so null here proves that a failed
    // creation clears the output.
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(gAlive, 0);

    // A create function that returns null is reported as kOutOfMemory, while an unregistered class
    // id gives the same kNoInterface as a missing interface.
    EXPECT_EQ(f->createInstance(kSecond.toTUID(), FUnknown::iid.toTUID(), &obj), kOutOfMemory);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(f->createInstance(kUnknown.toTUID(), FUnknown::iid.toTUID(), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(f->createInstance(kFirst.toTUID(), FUnknown::iid.toTUID(), nullptr), kInvalidArgument);
}

TEST(CPluginFactory, HoldsTheHostContextAndClearsTheGlobalWhenDestroyed)
{
    gAlive = 0;
    // Held as a raw pointer because the test itself makes the last release and then looks at what
    // the destructor did.
    auto* f = new CPluginFactory(testInfo());
    gPluginFactory = f;
    for (const FUID* iid : {&IPluginFactory::iid, &IPluginFactory2::iid, &IPluginFactory3::iid, &FUnknown::iid}) {
        void* obj = nullptr;
        ASSERT_EQ(f->queryInterface(iid->toTUID(), &obj), kResultOk);
        static_cast<FUnknown*>(obj)->release();
    }
    auto* context = new Counted;
    EXPECT_EQ(f->setHostContext(context), kResultOk);
    context->release();   // the factory keeps it alive
    EXPECT_EQ(gAlive, 1);
    // The cast goes through FObject, the same route the object takes when it is passed as
    // FUnknown, so the two addresses can be compared.
    EXPECT_EQ(f->getHostContext(), static_cast<FUnknown*>(static_cast<FObject*>(context)));
    // Destroying the factory releases the context, whose last reference it held, and resets the
    // global that pointed at it.
    f->release();
    EXPECT_EQ(gAlive, 0);
    EXPECT_EQ(gPluginFactory, nullptr);
}

} // namespace
