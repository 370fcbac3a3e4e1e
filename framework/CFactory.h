#pragma once
// Creation by registered class name. Each factory kind (base class plus creator
// arguments) has its own table of names in one process-wide registry, keyed by the
// run-time type name of the factory class. Registration replaces an existing creator;
// an unknown name gives null.
//
//   static const bool reg = (zel::CFactory<zelPlugin::CInitObject>::registerClass(
//       "ZELInitObject", [] () -> zelPlugin::CInitObject* { return new MyInit; }), true);
//   auto* p = zel::CFactory1<zelPlugin::CPlugin, zelPlugin::CExternalInterfaceAdapter*>
//                 ::create("ZELPluginInstance", adapter);
#include <string>
#include <typeinfo>

namespace zel {
namespace detail {

using AnyCreator = void (*)();

// Makes sure the registry and the kind's table exist.
void ensureFactoryKind(const char* kind);
// Stores (replaces) the creator of a class name under a kind.
void registerCreator(const char* kind, const std::string& className, AnyCreator creator);
// The creator of a class name, or null.
AnyCreator findCreator(const char* kind, const std::string& className);

} // namespace detail

template <class Base>
class CFactory {
public:
    using Creator = Base* (*)();

    static void registerClass(const std::string& className, Creator creator)
    {
        ensureKind();
        detail::registerCreator(kind(), className, reinterpret_cast<detail::AnyCreator>(creator));
    }

    static Base* create(const std::string& className)
    {
        ensureKind();
        auto c = reinterpret_cast<Creator>(detail::findCreator(kind(), className));
        return c ? c() : nullptr;
    }

private:
    static const char* kind() { return typeid(CFactory).name(); }
    static void ensureKind()
    {
        static const bool once = (detail::ensureFactoryKind(kind()), true);
        (void)once;
    }
};

template <class Base, class Arg>
class CFactory1 {
public:
    using Creator = Base* (*)(Arg);

    static void registerClass(const std::string& className, Creator creator)
    {
        ensureKind();
        detail::registerCreator(kind(), className, reinterpret_cast<detail::AnyCreator>(creator));
    }

    static Base* create(const std::string& className, Arg argument)
    {
        ensureKind();
        auto c = reinterpret_cast<Creator>(detail::findCreator(kind(), className));
        return c ? c(argument) : nullptr;
    }

private:
    static const char* kind() { return typeid(CFactory1).name(); }
    static void ensureKind()
    {
        static const bool once = (detail::ensureFactoryKind(kind()), true);
        (void)once;
    }
};

} // namespace zel
