// A state saved by a newer build of the plug-in, loaded into the built bundle through each
// door as hosts load one, brings up one "incompatible settings" alert for the load: the
// VST 3 processor's state with the controller's component state (and with the controller's
// own state after them, as hosts restoring a project do), and a VST 2 bank or program chunk
// (whose processor and controller shares both reach the instance). A second load of it
// brings up one again; a state of this build or of an older one brings up none. Every load is
// answered ok: the refused versioned blocks do not make it fail.
//
// The alerts are counted as the user sees them: the visible top-level message boxes of that
// title, each without a parent, once the plug-in's idle timer (which shows one queued alert a
// tick) has ticked more often than one load could queue alerts.
#include "editor_automation.h"

#include <QMessageBox>
#include <QTimer>

#include <climits>
#include <map>

namespace {

using namespace editorautomation;
using conformance::be32At;
using conformance::le32At;

const char* const kAlertTitle = "incompatible settings";
constexpr std::uint32_t kLeadingNumber = 104000000;
constexpr std::uint32_t kOlderLeadingNumber = 103000000;
constexpr int kIdleIntervalMs = 40;
// Ticks of the idle timer waited for after a load: twice the most alerts one load could
// queue (two versioned blocks in each of the processor's and the controller's shares).
constexpr int kIdleTicks = 8;

void setBe32(std::vector<char>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * (3 - i)));
}

// A state stream (processor's or controller's) whose two versioned blocks, the plug-in chunk
// and the MIDI block, carry another build's leading number and data version.
void markBuild(std::vector<char>& b, std::size_t begin, std::uint32_t leading, std::uint32_t version)
{
    std::size_t at = begin + 4 + 4 * std::size_t(le32At(b, begin));
    for (int block = 0; block < 2; ++block) {
        const std::size_t size = le32At(b, at);
        const std::size_t start = at + 4;
        ASSERT_GE(size, 12u) << "block " << block << " is not a versioned one";
        setBe32(b, start, leading);
        const std::uint32_t nameBytes = be32At(b, start + 4);
        setBe32(b, start + 8 + (nameBytes == 0xFFFFFFFFu ? 0 : nameBytes), version);
        at = start + size;
    }
}

enum class Build { Newer, This, Older };

const char* nameOf(Build b)
{
    switch (b) {
    case Build::Newer: return "newer build";
    case Build::This: return "this build";
    case Build::Older: return "older build";
    }
    return "";
}

void markBuild(std::vector<char>& b, std::size_t begin, Build build)
{
    if (build == Build::Newer)
        markBuild(b, begin, kLeadingNumber, kLeadingNumber + 1);
    else if (build == Build::Older)
        markBuild(b, begin, kOlderLeadingNumber, 0);
}

// Counts the ticks of every repeating 40 ms Qt timer (the plug-in's idle timer among them)
// through the application's event filter. Made, installed and deleted on the Qt thread.
class IdleTicks : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            if (auto* timer = qobject_cast<QTimer*>(receiver))
                if (timer->interval() == kIdleIntervalMs && !timer->isSingleShot()) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++ticks_[timer];
                }
        return false;
    }
    void restart()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ticks_.clear();
    }
    // The fewest ticks of any such timer since the restart (0 before one ticked).
    int fewest()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = ticks_.empty() ? 0 : INT_MAX;
        for (const auto& t : ticks_)
            n = std::min(n, t.second);
        return n;
    }

private:
    std::mutex mutex_;
    std::map<QObject*, int> ticks_;
};

// The alerts up, as the user sees them: visible top-level message boxes of the title. A box
// with a parent counts as a failure of its own. On the Qt thread.
int alertsUpHere()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible() || box->windowTitle() != QLatin1String(kAlertTitle))
            continue;
        EXPECT_EQ(box->parentWidget(), nullptr) << "an alert with a parent";
        ++n;
    }
    return n;
}

class AlertWatch {
public:
    AlertWatch()
    {
        onQtThread([this] {
            ticks_ = new IdleTicks;
            QCoreApplication::instance()->installEventFilter(ticks_);
        });
    }
    ~AlertWatch()
    {
        closeAll();
        onQtThread([this] {
            QCoreApplication::instance()->removeEventFilter(ticks_);
            delete ticks_;
        });
    }

    // The alerts up once the idle timer has ticked kIdleTicks times from now (waited for up
    // to a generous deadline); the user then closes every one.
    int alertsAfterIdle()
    {
        ticks_->restart();
        const auto start = Clock::now();
        while (ticks_->fewest() < kIdleTicks && secondsSince(start) < kGiveUpSeconds)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPumpMs));
        EXPECT_GE(ticks_->fewest(), kIdleTicks) << "the idle timer did not tick";
        int n = 0;
        onQtThread([&] { n = alertsUpHere(); });
        closeAll();
        return n;
    }

    void closeAll()
    {
        onQtThread([] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(w) && w->isVisible() && w->windowTitle() == QLatin1String(kAlertTitle))
                    w->close();
        });
    }

private:
    IdleTicks* ticks_ = nullptr;
};

enum class DoorKind { Vst3Component, Vst3Project, Vst2Bank, Vst2Program };

const char* nameOf(DoorKind d)
{
    switch (d) {
    case DoorKind::Vst3Component: return "VST 3: processor state, controller's component state";
    case DoorKind::Vst3Project: return "VST 3: processor state, controller's component state and own state";
    case DoorKind::Vst2Bank: return "VST 2: bank chunk";
    case DoorKind::Vst2Program: return "VST 2: program chunk";
    }
    return "";
}

// One instance behind one door: its state saved, marked as another build's and loaded back,
// as a host loads it. What the door answered is kept as text ("ok", or what refused).
class StateDoor {
public:
    virtual ~StateDoor() = default;
    virtual void save() = 0;
    virtual std::string load(Build build) = 0;
};

class Vst3StateDoor : public StateDoor {
public:
    Vst3StateDoor(IPluginFactory* factory, bool withControllerState) : withControllerState_(withControllerState)
    {
        plug_ = Plug::create(factory, context_->unknown());
        EXPECT_TRUE(plug_);
    }
    void save() override
    {
        IPtr<MemoryStream> component = plug_->componentState();
        ASSERT_TRUE(component);
        component_ = bytesOf(*component);
        IPtr<MemoryStream> controller(new MemoryStream, false);
        ASSERT_EQ(plug_->controller->getState(controller), kResultOk);
        controller_ = bytesOf(*controller);
    }
    std::string load(Build build) override
    {
        std::vector<char> component = component_;
        std::vector<char> controller = controller_;
        markBuild(component, 0, build);
        markBuild(controller, 0, build);
        std::string answer;
        if (plug_->component->setState(streamOf(component.data(), component.size())) != kResultOk)
            answer += " processor refused";
        if (plug_->controller->setComponentState(streamOf(component.data(), component.size())) != kResultOk)
            answer += " component state refused";
        if (withControllerState_ && plug_->controller->setState(streamOf(controller.data(), controller.size())) != kResultOk)
            answer += " controller refused";
        return answer.empty() ? "ok" : answer;
    }

private:
    IPtr<torvix::host::HostContext> context_{new torvix::host::HostContext, false};
    std::unique_ptr<Plug> plug_;
    bool withControllerState_;
    std::vector<char> component_;
    std::vector<char> controller_;
};

class Vst2StateDoor : public StateDoor {
public:
    explicit Vst2StateDoor(bool preset) : preset_(preset)
    {
        std::string error;
        plugin_ = Vst2Plugin::load(conformance::bundlePath(), host_, error);
        EXPECT_TRUE(plugin_) << error;
    }
    void save() override { ASSERT_TRUE(plugin_->getChunk(chunk_, preset_)); }
    std::string load(Build build) override
    {
        // The wrapper's chunk: id, header size, the processor's and the controller's sizes
        // (native byte order), then the two states.
        std::vector<char> chunk = chunk_;
        const std::size_t header = le32At(chunk, 4);
        markBuild(chunk, header, build);
        markBuild(chunk, header + le32At(chunk, 8), build);
        return plugin_->setChunk(chunk, preset_) ? "ok" : "refused";
    }

private:
    Vst2Host host_;
    std::unique_ptr<Vst2Plugin> plugin_;
    bool preset_;
    std::vector<char> chunk_;
};

class IncompatibleStateAlerts : public conformance::Fixture {
protected:
    std::unique_ptr<StateDoor> open(DoorKind kind)
    {
        switch (kind) {
        case DoorKind::Vst3Component: return std::make_unique<Vst3StateDoor>(factory(), false);
        case DoorKind::Vst3Project: return std::make_unique<Vst3StateDoor>(factory(), true);
        case DoorKind::Vst2Bank: return std::make_unique<Vst2StateDoor>(false);
        case DoorKind::Vst2Program: return std::make_unique<Vst2StateDoor>(true);
        }
        return nullptr;
    }
};

// Each door and build: the alerts up after a load, and after a second load of the same
// state; every load answered ok.
TEST_F(IncompatibleStateAlerts, OneLoadThroughEachDoorShowsOneAlertForANewerState)
{
    struct Row {
        DoorKind door;
        Build build;
        int alerts; // after each of the two loads
    };
    const Row rows[] = {
        {DoorKind::Vst3Component, Build::Newer, 1}, {DoorKind::Vst3Project, Build::Newer, 1},
        {DoorKind::Vst2Bank, Build::Newer, 1},      {DoorKind::Vst2Program, Build::Newer, 1},
        {DoorKind::Vst3Component, Build::This, 0},  {DoorKind::Vst3Project, Build::Older, 0},
        {DoorKind::Vst2Bank, Build::This, 0},       {DoorKind::Vst2Program, Build::Older, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(nameOf(row.door)) + ", " + nameOf(row.build));
        std::unique_ptr<StateDoor> door = open(row.door);
        ASSERT_TRUE(door);
        door->save();
        AlertWatch watch;
        for (int load = 1; load <= 2; ++load) {
            const std::string answer = door->load(row.build);
            const int alerts = watch.alertsAfterIdle();
            std::printf("figure alerts %s, %s, load %d: %d (%s)\n", nameOf(row.door), nameOf(row.build), load, alerts,
                        answer.c_str());
            std::fflush(stdout);
            EXPECT_EQ(answer, "ok") << "load " << load;
            EXPECT_EQ(alerts, row.alerts) << "load " << load;
        }
    }
}

} // namespace
