/*
 * Holds the events and parameter changes exchanged with a processor in storage sized by the
 * constructors. A counter marks how much of each array is in use, and an add beyond the capacity
 * is refused instead of growing the array. ParameterChanges hands out its preallocated queues one
 * per parameter, and callers then put points into the queue they received.
 */
#include "platform/vst3/processlists.h"

namespace Steinberg {
namespace Vst {

// Reference counting without ownership: these objects belong to the host.
#define TORVIX_NOMINAL_REFCOUNT(ClassName)                                  \
    uint32 PLUGIN_API ClassName::addRef() { return 1; }                     \
    uint32 PLUGIN_API ClassName::release() { return 1; }

TORVIX_NOMINAL_REFCOUNT(EventList)
TORVIX_NOMINAL_REFCOUNT(ParameterValueQueue)
TORVIX_NOMINAL_REFCOUNT(ParameterChanges)
IMPLEMENT_QUERYINTERFACE(EventList, IEventList, IEventList::iid)
IMPLEMENT_QUERYINTERFACE(ParameterValueQueue, IParamValueQueue, IParamValueQueue::iid)
IMPLEMENT_QUERYINTERFACE(ParameterChanges, IParameterChanges, IParameterChanges::iid)

#undef TORVIX_NOMINAL_REFCOUNT

EventList::EventList(int32 capacity)
: events(static_cast<size_t>(capacity > 0 ? capacity : 1))
{
}

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e)
{
    if (index < 0 || index >= count)
        return kInvalidArgument;
    e = events[static_cast<size_t>(index)];
    return kResultOk;
}

tresult PLUGIN_API EventList::addEvent(Event& e)
{
    // Events stay in the order they are added, without sorting by offset. A capacity of 0 or less
    // still gives one slot.
    if (count >= static_cast<int32>(events.size()))
        return kOutOfMemory;
    events[static_cast<size_t>(count++)] = e;
    return kResultOk;
}

ParameterValueQueue::ParameterValueQueue(ParamID id, int32 capacity)
: paramId(id)
, points(static_cast<size_t>(capacity > 0 ? capacity : 1))
{
}

tresult PLUGIN_API ParameterValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    if (index < 0 || index >= count)
        return kInvalidArgument;
    sampleOffset = points[static_cast<size_t>(index)].offset;
    value = points[static_cast<size_t>(index)].value;
    return kResultOk;
}

tresult PLUGIN_API ParameterValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    // Searches from the end for the first point at or after sampleOffset, which keeps offsets
    // ascending and unique. With 0, 64, 128 stored, adding 64 stops at index 1 and replaces its
    // value; adding 32 also stops at 1 and yields 0, 32, 64, 128.
    int32 at = count;
    while (at > 0 && points[static_cast<size_t>(at - 1)].offset >= sampleOffset)
        --at;
    if (at < count && points[static_cast<size_t>(at)].offset == sampleOffset) {
        points[static_cast<size_t>(at)].value = value;
        index = at;
        return kResultOk;
    }
    // Tested only after the replacement case, so a full queue still accepts a new value for an
    // offset it holds.
    if (count >= static_cast<int32>(points.size()))
        return kOutOfMemory;
    // Moves from the back, so no point is overwritten before it has been copied.
    for (int32 i = count; i > at; --i)
        points[static_cast<size_t>(i)] = points[static_cast<size_t>(i - 1)];
    points[static_cast<size_t>(at)] = Point{sampleOffset, value};
    ++count;
    index = at;
    return kResultOk;
}

ParameterChanges::ParameterChanges(int32 maxQueues, int32 pointsPerQueue)
{
    queues.reserve(static_cast<size_t>(maxQueues > 0 ? maxQueues : 1));
    // Every queue is built here with the placeholder ID 0, and only those below used count as
    // real. As addParameterData never extends the vector, queue pointers it returned stay valid.
    for (int32 i = 0; i < (maxQueues > 0 ? maxQueues : 1); ++i)
        queues.emplace_back(0, pointsPerQueue);
}

void ParameterChanges::clear()
{
    for (int32 i = 0; i < used; ++i)
        queues[static_cast<size_t>(i)].clear();
    used = 0;
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index)
{
    if (index < 0 || index >= used)
        return nullptr;
    return &queues[static_cast<size_t>(index)];
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index)
{
    // One parameter keeps one queue. With two queues, IDs 7 and 9 take indices 0 and 1, a second
    // request for 7 gets index 0 again, and a third ID gets null with index untouched.
    for (int32 i = 0; i < used; ++i) {
        if (queues[static_cast<size_t>(i)].getParameterId() == id) {
            index = i;
            return &queues[static_cast<size_t>(i)];
        }
    }
    if (used >= static_cast<int32>(queues.size()))
        return nullptr;
    ParameterValueQueue& q = queues[static_cast<size_t>(used)];
    q.clear();
    q.setParameterId(id);
    index = used++;
    return &q;
}

} // namespace Vst
} // namespace Steinberg
