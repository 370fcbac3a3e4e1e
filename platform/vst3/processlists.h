#pragma once
// Host-side event and parameter-change lists for ProcessData: fixed capacity chosen at
// construction, so filling and clearing them on the audio thread allocates nothing.
// The host owns these objects (as members or on the stack); their reference counting
// is nominal and never deletes them.
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <vector>

namespace Steinberg {
namespace Vst {

class EventList : public IEventList
{
public:
    explicit EventList(int32 capacity = 1024);
    virtual ~EventList() = default;

    void clear() { count = 0; }
    int32 capacity() const { return static_cast<int32>(events.size()); }

    int32 PLUGIN_API getEventCount() SMTG_OVERRIDE { return count; }
    // kInvalidArgument for an index out of range.
    tresult PLUGIN_API getEvent(int32 index, Event& e) SMTG_OVERRIDE;
    // kOutOfMemory when the list is full; the event is then dropped.
    tresult PLUGIN_API addEvent(Event& e) SMTG_OVERRIDE;

    DECLARE_FUNKNOWN_METHODS

private:
    std::vector<Event> events;
    int32 count = 0;
};

class ParameterValueQueue : public IParamValueQueue
{
public:
    explicit ParameterValueQueue(ParamID id = 0, int32 capacity = 64);
    virtual ~ParameterValueQueue() = default;

    void setParameterId(ParamID id) { paramId = id; }
    void clear() { count = 0; }

    ParamID PLUGIN_API getParameterId() SMTG_OVERRIDE { return paramId; }
    int32 PLUGIN_API getPointCount() SMTG_OVERRIDE { return count; }
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) SMTG_OVERRIDE;
    // Points stay sorted by offset; a point at an offset already present replaces that
    // point's value. kOutOfMemory when full.
    tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32& index) SMTG_OVERRIDE;

    DECLARE_FUNKNOWN_METHODS

private:
    struct Point
    {
        int32 offset;
        ParamValue value;
    };
    ParamID paramId;
    std::vector<Point> points;
    int32 count = 0;
};

class ParameterChanges : public IParameterChanges
{
public:
    explicit ParameterChanges(int32 maxQueues = 64, int32 pointsPerQueue = 64);
    virtual ~ParameterChanges() = default;

    void clear();

    int32 PLUGIN_API getParameterCount() SMTG_OVERRIDE { return used; }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) SMTG_OVERRIDE;
    // The queue of id (found or newly taken from the pool) and its index; null when
    // every queue is in use.
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) SMTG_OVERRIDE;

    DECLARE_FUNKNOWN_METHODS

private:
    std::vector<ParameterValueQueue> queues;
    int32 used = 0;
};

} // namespace Vst
} // namespace Steinberg
