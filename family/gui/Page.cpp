#include "family/gui/Page.h"

#include <map>
#include <mutex>

bool Page::restoreState(QDataStream&)
{
    return true;
}

bool Page::saveState(QDataStream&)
{
    return true;
}

void FullScreenPage::setBackground(QImage) {}

void FullScreenPage::setUnalteredBackground(QImage) {}

namespace {

// One table per base type, keyed by the base type's name; pages use the table of "Page".
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::map<std::string, PageFactory>> tables;
};

Registry& registry()
{
    // Initialised once, also when threads race for it; never destroyed (a host may make or
    // delete instances from its own exit code).
    static Registry* r = new Registry;
    return *r;
}

const char* const kPageTable = "Page";

} // namespace

void pageFactoryRegistry()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.tables[kPageTable];
}

void registerPageFactory(const std::string& className, PageFactory factory)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.tables[kPageTable][className] = std::move(factory);
}

void unregisterPageFactory(const std::string& className)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.tables[kPageTable].erase(className);
}

Page* createPage(const std::string& className, QWidget* parent)
{
    PageFactory factory;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto& table = r.tables[kPageTable];
        const auto it = table.lower_bound(className);
        if (it == table.end() || it->first != className)
            return nullptr;
        factory = it->second;
    }
    return factory ? factory(parent) : nullptr;
}

PageRegistration::PageRegistration(const char* className, PageFactory factory) : className_(className)
{
    pageFactoryRegistry();
    registerPageFactory(className_, std::move(factory));
}

PageRegistration::~PageRegistration()
{
    pageFactoryRegistry();
    unregisterPageFactory(className_);
}
