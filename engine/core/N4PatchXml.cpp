// The patch's state as patch XML (root "N4Patch") and one part's state as part XML
// (root "N4Part"): writing, and lenient reading that keeps what is valid.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/DelayBuffer.h"
#include "engine/core/N4DebugPrint.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Patch.h"
#include "engine/core/TextBuffer.h"
#include "engine/core/XmlNode.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const char* orEmpty(const char* text)
{
    return text ? text : "";
}

// Element children of a node, in order (attributes come first and are skipped).
template <typename F> void forEachElement(XmlNode* node, F f)
{
    for (XmlNode* c = node ? node->firstChild : nullptr; c; c = c->nextSibling)
        if (!c->isAttribute && c->name)
            f(c);
}

template <typename F> void forEachAttribute(XmlNode* node, F f)
{
    for (XmlNode* c = node ? node->firstChild : nullptr; c; c = c->nextSibling)
        if (c->isAttribute && c->name)
            f(c);
}

std::string hexOf(const void* data, int size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(static_cast<std::size_t>(size) * 2);
    const auto* b = static_cast<const std::uint8_t*>(data);
    for (int i = 0; i < size; ++i) {
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 15]);
    }
    return out;
}

std::vector<std::uint8_t> bytesOfHex(const char* text)
{
    std::vector<std::uint8_t> out;
    if (!text)
        return out;
    const std::size_t length = std::strlen(text);
    out.reserve(length / 2);
    // Each digit is its character less '0' below ':', else less 'A' plus 10, taken on
    // unsigned characters so that text outside ASCII never shifts a negative value;
    // the sum keeps its low eight bits.
    auto digit = [](char c) {
        const unsigned u = static_cast<unsigned char>(c);
        return u < ':' ? u - '0' : u - 'A' + 10;
    };
    for (std::size_t i = 0; i + 1 < length; i += 2)
        out.push_back(static_cast<std::uint8_t>((digit(text[i]) << 4) + digit(text[i + 1])));
    return out;
}

// A value read from patch XML: a non-finite one (also a number past the float range)
// is refused and the row keeps its default; any other is limited to the row's range.
bool sanitiseValue(float& v, float fallback)
{
    if (!zqLimitParameterValue(v)) {
        v = fallback;
        return false;
    }
    return true;
}

// How a row reads the text of its element, one rule for every typed row: a text that
// fits no value of the row answers false, the row keeps its value and the element is
// reported as not read.
// - An item list reads the item the text names (zqParameterTypeString::itemOfText): the
//   item it equals, or the one item it begins.
// - Another stepped row reads a number as the step the row shows for that number (a
//   number past either end reads that end: "1e9" is the top step; a number halfway
//   between two steps reads the upper one, as the row shows it: an On/Off row reads 0.5
//   as On), and any other text as the step that shows it, by the same matching as items
//   ("On", "off", "C3").
// - A continuous row reads a number (its normalised value, limited to the row's range).
// A number is the whole text ("0.5", "0,5", "1e9"; not "2 dB"), finite; a blank text
// is no value.
constexpr int kMostShownSteps = 4096; // steps whose texts a row is read by

bool readSteppedValue(const zqParameterType& type, const char* text, float& value)
{
    const int low = type.getOffset();
    const int steps = type.getSteps();
    char shown[kParameterTextSize];
    char stepText[kParameterTextSize];
    double number = 0.0;
    if (parseXmlNumberText(text, &number)) {
        if (!std::isfinite(number))
            return false;
        const double p = std::min(std::max(number, static_cast<double>(low)), static_cast<double>(low) + steps);
        const float x = static_cast<float>((p - low) / steps);
        int step = type.toStep(x);
        // The neighbouring step when the row shows x as that one.
        type.toString(shown, x);
        type.toString(stepText, type.fromStep(step));
        for (const int near : {step - 1, step + 1}) {
            if (std::strcmp(shown, stepText) == 0 || near < low || near > low + steps)
                continue;
            type.toString(stepText, type.fromStep(near));
            if (std::strcmp(shown, stepText) == 0)
                step = near;
        }
        value = type.fromStep(step);
        return true;
    }
    if (steps > kMostShownSteps)
        return false;
    std::vector<std::string> texts(static_cast<std::size_t>(steps) + 1);
    std::vector<const char*> items(texts.size());
    for (int i = 0; i <= steps; ++i) {
        type.toString(shown, type.fromStep(low + i));
        texts[static_cast<std::size_t>(i)] = shown;
        items[static_cast<std::size_t>(i)] = texts[static_cast<std::size_t>(i)].c_str();
    }
    const int i = zqParameterTypeString::bestItem(text, items.data(), steps + 1);
    if (i < 0)
        return false;
    value = type.fromStep(low + i);
    return true;
}

bool readTypedValue(const zqParameterType& type, const char* text, float& value)
{
    const char* t = orEmpty(text);
    if (type.getSteps() > 0) {
        int itemCount = 0;
        if (type.getItems(&itemCount) && itemCount > 0) {
            const auto* list = dynamic_cast<const zqParameterTypeString*>(&type);
            const int item = list ? list->itemOfText(t) : -1;
            if (item < 0)
                return false;
            value = type.fromStep(type.getOffset() + item);
            return true;
        }
        return readSteppedValue(type, t, value);
    }
    double number = 0.0;
    if (!parseXmlNumberText(t, &number) || !std::isfinite(number))
        return false;
    value = static_cast<float>(std::min(std::max(number, -1e30), 1e30));
    return true;
}

// Whether a row's text is a plain number past what the row takes: 0..1 for a continuous
// row (its normalised value), its first to last step for a stepped row that reads
// numbers as steps. Such a number is read as the end it passes, and told.
bool numberOutsideRow(const zqParameterType& type, const char* text)
{
    double number = 0.0;
    if (!parseXmlNumberText(text, &number) || !std::isfinite(number))
        return false;
    if (type.getSteps() <= 0)
        return number < 0.0 || number > 1.0;
    int itemCount = 0;
    if (type.getItems(&itemCount) && itemCount > 0)
        return false; // a list reads its items' texts
    return number < type.getOffset() || number > static_cast<double>(type.getOffset()) + type.getSteps();
}

// A number that is the whole text and rounds to a finite float (an assignment's "Min",
// "Max" and "SourceValue"): every float the writer writes, up to the limits, reads back.
bool readAttributeNumber(const char* text, float& out)
{
    // Half a step of the largest float above it: up to there a number rounds to it.
    constexpr double kFloatEnd = 3.4028235677973366e38;
    double number = 0.0;
    if (!parseXmlNumberText(text, &number) || !(std::fabs(number) < kFloatEnd))
        return false;
    out = static_cast<float>(number);
    return true;
}

// A count written as a whole number of 0 or more, alone ("Children"); one past the int
// range is read as its end (it covers every part after it).
bool readAttributeCount(const char* text, int& out)
{
    double number = 0.0;
    if (!parseXmlNumberText(text, &number) || !(number >= 0.0) || number != std::floor(number))
        return false;
    out = static_cast<int>(std::min(number, 2147483647.0));
    return true;
}

// Name of a parameter id of a part for "Dest".
std::string destinationName(N4PartRecord* target, std::uint32_t id)
{
    if (id == kPseudoMute)
        return "Mute";
    if (id == kPseudoSolo)
        return "Solo";
    if (!target || !target->object)
        return std::string();
    zelPlugin::IDSPInterface* dsp = target->object->asDSPInterface();
    if (id >= static_cast<std::uint32_t>(dsp->getParameterCount(true)))
        return std::string();
    const zqParameterInfo* info = dsp->getParameterInfo(static_cast<std::int32_t>(id));
    return (info && info->key) ? info->key : std::string();
}

// The version a document states ("1.0" is 100), or the current one when it states none
// that reads as a version.
int documentVersion(XmlNode* root)
{
    const char* text = root ? root->attributeValue("Version") : nullptr;
    int major = 0;
    int minor = 0;
    if (!text || std::sscanf(text, "%3d.%3d", &major, &minor) != 2 || major < 0 || minor < 0)
        return N4Patch::kDocumentVersion;
    return major * 100 + minor;
}

// The version the patch reads a document as, for as long as it is being read.
class ReadingVersion {
public:
    ReadingVersion(int& slot, XmlNode* root) : slot_(slot), saved_(slot) { slot = documentVersion(root); }
    ~ReadingVersion() { slot_ = saved_; }
    ReadingVersion(const ReadingVersion&) = delete;
    ReadingVersion& operator=(const ReadingVersion&) = delete;

private:
    int& slot_;
    int saved_;
};

constexpr const char* kDocumentVersionText = "1.1";

} // namespace

void N4Patch::applyFormerDefaults(N4PartRecord* record)
{
    // Version 1.1 is the first written after the changed defaults.
    if (readingVersion_ >= 101 || !record || !record->object)
        return;
    int count = 0;
    const N4FormerDefault* rows = N4ModuleRegistry::formerDefaults(record->typeName, &count);
    for (int i = 0; i < count; ++i) {
        const int index = record->object->indexOfParameter(rows[i].key, 0);
        if (index >= 0)
            setPartParameter(record, static_cast<std::uint32_t>(index), rows[i].value);
    }
}

// ---------------------------------------------------------------- reading

XmlNode* N4Patch::parseXml(const char* xml, int length)
{
    // Bounded by the length the caller states; a document without one is refused.
    if (!xml || length <= 0)
        return nullptr;
    // The patch takes what the reader could read; where it stopped is told with the
    // patch state prints (a caller that must refuse such a text checks it first).
    XmlParseReport read;
    XmlNode* root = XmlNode::parse(xml, length, &read);
    if (!read.whole)
        N4DebugPrint(kN4DebugPatchState, "  XML not read whole: line %d, column %d: %s", read.line, read.column,
                     read.problem.c_str());
    return root;
}

XmlNode* N4Patch::parsePartXml(const char* xml, int length, const N4PartRecord* sameTypeAs)
{
    if (sameTypeAs && (!sameTypeAs->object || !sameTypeAs->typeName))
        return nullptr;
    XmlNode* root = parseXml(xml, length);
    const char* type = root ? root->attributeValue("Type") : nullptr;
    if (!root || !root->nameIs("N4Part") || !type || (sameTypeAs && std::strcmp(type, sameTypeAs->typeName) != 0)) {
        delete root;
        return nullptr;
    }
    return root;
}

bool N4Patch::readSwitch(const char* text, bool& on) const
{
    // The switch's words whole, in any case ("On", "off", "TRUE", "false"), and "1" and
    // "0": what this writer and earlier ones wrote. Any other text ("0.7", "2", "T",
    // "Of") is none of the two.
    static const char* const kWords[][2] = {{"0", "1"}, {"Off", "On"}, {"False", "True"}};
    if (!text)
        return false;
    for (const auto& pair : kWords)
        for (int i = 0; i < 2; ++i)
            if (strcasecmp(text, pair[i]) == 0) {
                on = i == 1;
                return true;
            }
    return false;
}

bool N4Patch::readParameter(N4PartRecord* record, XmlNode* element, int& lastIndex, zqDSP* part,
                            const zqParameterType** readBy)
{
    if (!part || !element->name)
        return false;
    const ReadingPartValues reading(*this);
    const int index = part->indexOfParameter(element->name, lastIndex + 1);
    if (index < 0)
        return false;
    lastIndex = index;
    zelPlugin::IDSPInterface* dsp = part->asDSPInterface();
    const zqParameterInfo* info = dsp->getParameterInfo(index);
    if (!info)
        return false;
    // A typed row's text is read first: a text that the row cannot read leaves it as it
    // is, and the caller reports the element as ignored.
    const char* text = element->value;
    float v = info->defaultValue;
    if (info->type && !readTypedValue(*info->type, text, v))
        return false;
    if (readBy)
        *readBy = info->type;
    // The part's reports while this element is applied reach its other rows; the row
    // counts as named by the document afterwards.
    DocumentRows* rows = documentRows_ && documentRows_->record == record && record->object == part ? documentRows_
                                                                                                   : nullptr;
    struct Applying {
        DocumentRows* rows;
        std::size_t row;
        explicit Applying(DocumentRows* r, int i) : rows(r), row(static_cast<std::size_t>(i))
        {
            if (rows)
                rows->applying = true;
        }
        ~Applying()
        {
            if (!rows)
                return;
            rows->applying = false;
            if (rows->named.size() <= row)
                rows->named.resize(row + 1, false);
            rows->named[row] = true;
        }
    } applying(rows, index);
    if (info->type) {
        sanitiseValue(v, info->defaultValue);
        if (record->slots && index < record->slotCount)
            record->slots[index].base = v;
        setPartParameter(record, static_cast<std::uint32_t>(index), v);
        N4DebugPrint(kN4DebugPatchState, "  %s = %s (%.4f)", element->name, orEmpty(text), static_cast<double>(v));
        return true;
    }
    bool accepted;
    if (info->kind == kParameterKindText) {
        const char* t = orEmpty(text);
        accepted = dsp->setData(index, t, static_cast<std::int32_t>(std::strlen(t)) + 1);
    } else {
        const std::vector<std::uint8_t> bytes = bytesOfHex(text);
        accepted = bytes.empty() ? dsp->setData(index, nullptr, 0)
                                 : dsp->setData(index, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    if (!accepted)
        return false;
    N4DebugPrint(kN4DebugPatchState, "  %s = %s", element->name, orEmpty(text));
    return true;
}

struct N4Patch::RowRead {
    XmlNode* element;
    int hint;                     // the last index before the element, where its row is looked for
    int index;                    // the row read, -1 when none was
    const zqParameterType* readBy; // the type it was read by
};

void N4Patch::readRow(std::vector<RowRead>& reads, N4PartRecord* record, XmlNode* element, int& lastIndex,
                      zqDSP* part)
{
    const int hint = lastIndex;
    const zqParameterType* readBy = nullptr;
    const bool read = readParameter(record, element, lastIndex, part, &readBy);
    if (read && !readBy)
        return; // a typeless row's text is its value whatever the other rows hold
    reads.push_back(RowRead{element, hint, read ? lastIndex : -1, readBy});
}

void N4Patch::readRowsAgain(const std::vector<RowRead>& reads, N4PartRecord* record, zqDSP* part)
{
    for (const RowRead& r : reads) {
        const zqParameterType* type = r.readBy;
        if (r.index >= 0) {
            const zqParameterInfo* info = part->asDSPInterface()->getParameterInfo(r.index);
            if (!info)
                continue;
            type = info->type;
        }
        if (r.index < 0 || type != r.readBy) {
            int hint = r.hint;
            type = nullptr;
            if (!readParameter(record, r.element, hint, part, &type)) {
                reportIgnored(record, r.element, part);
                continue;
            }
        }
        // A plain number past the row's ends, by the type the row was read by at last
        // (another row may have shaped it meanwhile), is told.
        if (type && numberOutsideRow(*type, r.element->value))
            tellNotTaken(N4DocumentListener::kValueOutOfRange, record, r.element->name, r.element->value);
    }
}

void N4Patch::reportIgnored(N4PartRecord* record, XmlNode* element, zqDSP* part)
{
    N4DebugPrint(kN4DebugPatchState, "  ignored: %s = %s", element->name, orEmpty(element->value));
    const bool known = part && element->name && part->indexOfParameter(element->name, 0) >= 0;
    tellNotTaken(known ? N4DocumentListener::kValueNotRead : N4DocumentListener::kRowNotKnown, record, element->name,
                 element->value);
}

void N4Patch::tellNotTaken(N4DocumentListener::Kind kind, N4PartRecord* record, const char* name, const char* text)
{
    if (documentListener_)
        documentListener_->notTaken(kind, record && record != &ownRecord_ ? orEmpty(record->typeName) : nullptr,
                                    orEmpty(name), orEmpty(text));
}

void N4Patch::reportDuringRead(zqDSP* child, std::int32_t index, float value)
{
    if (documentThread_.load() != plat::currentThreadId())
        return;
    DocumentRows* rows = documentRows_;
    if (!rows || !rows->applying || !rows->record || rows->record->object != child)
        return;
    N4PartRecord* record = rows->record;
    const auto row = static_cast<std::size_t>(index);
    if (row < rows->named.size() && rows->named[row]) {
        const int slot = record->slotOf(static_cast<std::uint32_t>(index));
        value = slot >= 0 && slot < record->slotCount && record->slots ? static_cast<float>(record->slots[slot].base)
                                                                        : child->getParameter(index);
    }
    rows->applying = false;
    setPartParameter(record, static_cast<std::uint32_t>(index), value);
    rows->applying = true;
}

void N4Patch::readAssignment(XmlNode* element, N4PartRecord* record, bool deactivate)
{
    auto* a = new (std::nothrow) N4Assignment;
    if (!a)
        return;
    a->destination = 0xFFFFFFFFu;
    a->target = record;
    int source = -1;
    const char* sourceText = nullptr;
    const char* destText = nullptr;
    const char* name = nullptr;
    float sourceValue = 0.5f;
    bool sourceValueGiven = false;

    forEachAttribute(element, [&](XmlNode* at) {
        const char* v = at->value;
        if (at->nameIs("Source")) {
            sourceText = v;
            source = parseAssignSource(v);
        } else if (at->nameIs("Dest")) {
            destText = v;
            if (!v)
                return;
            if (record != &ownRecord_ && std::strcmp(v, "Mute") == 0) {
                a->destination = kPseudoMute;
                return;
            }
            zelPlugin::IDSPInterface* dsp = record->object ? record->object->asDSPInterface() : nullptr;
            const int total = dsp ? dsp->getParameterCount(true) : 0;
            for (int i = 0; i < total; ++i) {
                const zqParameterInfo* info = dsp->getParameterInfo(i);
                if (info && info->key && std::strcmp(info->key, v) == 0) {
                    a->destination = static_cast<std::uint32_t>(i);
                    return;
                }
            }
            if (std::strcmp(v, "Mute") == 0)
                a->destination = kPseudoMute;
            else if (std::strcmp(v, "Solo") == 0)
                a->destination = kPseudoSolo;
            else
                a->destination = 0xFFFFFFFFu;
        } else if (at->nameIs("Name")) {
            name = v;
        } else if (at->nameIs("Mode")) {
            // The mode a name names, as a list row reads its items; any other text leaves
            // the plain mode and is reported.
            const int mode = parseAssignMode(v);
            if (mode >= 0)
                a->mode = mode;
            else
                tellNotTaken(N4DocumentListener::kAssignAttributeNotRead, record, at->name, v);
        } else if (at->nameIs("Min") || at->nameIs("Max") || at->nameIs("SourceValue")) {
            float number = 0.0f;
            if (!readAttributeNumber(v, number))
                tellNotTaken(N4DocumentListener::kAssignAttributeNotRead, record, at->name, v);
            else if (at->nameIs("Min"))
                a->min = number;
            else if (at->nameIs("Max"))
                a->max = number;
            else {
                sourceValue = number;
                sourceValueGiven = true;
            }
        } else if (at->nameIs("Active")) {
            bool on = true;
            if (readSwitch(v, on))
                a->active = on ? 1 : 0;
            else
                tellNotTaken(N4DocumentListener::kAssignAttributeNotRead, record, at->name, v);
        } else {
            N4DebugPrint(kN4DebugPatchState, "  ignored attribute: %s = %s", at->name, orEmpty(v));
            tellNotTaken(N4DocumentListener::kAssignAttributeNotKnown, record, at->name, v);
        }
    });
    const bool autoLane = source >= 0 && sourceGroupOf(source) == N4SourceGroup::AutoLane;
    if (sourceValueGiven && !autoLane)
        a->sourceValue = sourceValue;
    if (source >= 0 && sourceGroupOf(source) == N4SourceGroup::DrumPad) {
        a->mode = static_cast<int>(N4AssignMode::DrumPad);
        a->destination = 0;
    }
    const char* indent = record == &ownRecord_ ? "" : "  ";
    if (source >= 0 && a->destination != 0xFFFFFFFFu) {
        if (deactivate && !(sourceGroupOf(source) == N4SourceGroup::Controller && !sources_[source]))
            a->active = 0;
        addToSource(source, a);
        N4DebugPrint(kN4DebugPatchState, "%s  Assign %s to %s%s", indent, orEmpty(sourceText), orEmpty(destText), "");
        return;
    }
    if (source >= 0 && source < kNameSlotCount && name) {
        N4Assignment* head = sources_[source];
        if (head && head->isDefault) {
            sources_[source] = nullptr;
            tails_[source] = nullptr;
            retireAssignments(head);
        }
        assignHeapString(source, name, 0);
        N4DebugPrint(kN4DebugPatchState, "  %s name = %s", orEmpty(sourceText), name);
        delete a;
        return;
    }
    delete a;
    N4DebugPrint(kN4DebugAlways, "%s  Assign %s to %s%s", indent, orEmpty(sourceText), orEmpty(destText), " - failed!");
    tellNotTaken(N4DocumentListener::kAssignmentNotMade, record, sourceText, destText);
}

bool N4Patch::readPartState(XmlNode* element, N4PartRecord* record, bool deactivate, bool setNodeName,
                            bool readAssignments)
{
    zqDSP* part = record ? record->object : nullptr;
    if (!part)
        return false;
    const ReadingPartValues reading(*this);
    const ReadingVersion version(readingVersion_, element); // a part document states its own
    part->resetToDefaults();
    zelPlugin::IDSPInterface* dsp = part->asDSPInterface();
    const int total = dsp->getParameterCount(true);
    for (int i = 0; i < total; ++i) {
        const zqParameterInfo* info = dsp->getParameterInfo(i);
        if (info && info->type)
            setPartParameter(record, static_cast<std::uint32_t>(i), dsp->getParameter(i));
    }
    applyFormerDefaults(record);
    int lastIndex = -1;
    DeferredReapply deferred(*this);
    DocumentRows rows(*this, record);
    std::vector<RowRead> reads;
    for (XmlNode* c = element->firstChild; c; c = c->nextSibling) {
        if (!c->name)
            continue;
        if (c->isAttribute) {
            if (setNodeName && c->nameIs("id") && c->value)
                part->setName(c->value);
            N4DebugPrint(kN4DebugPatchState, "  %s = %s", c->name, orEmpty(c->value));
        } else if (c->nameIs("N4Assign")) {
            if (readAssignments)
                readAssignment(c, record, deactivate);
        } else {
            readRow(reads, record, c, lastIndex, part);
        }
    }
    readRowsAgain(reads, record, part);
    return true;
}

void N4Patch::readSystem(XmlNode* element)
{
    forEachElement(element, [this](XmlNode* c) {
        if (c->nameIs("Debug")) {
            setN4DebugLevelFromText(c->value);
        } else if (c->nameIs("FactoryPatch")) {
            int kind = 0;
            if (readAttributeCount(c->value, kind) && (kind == 1 || kind == 2)) {
                const int note = instanceNote(kind == 2);
                const zqParameterType* type = table_[kKeyswitchStartNote].type;
                setParameter(kKeyswitchStartNote, type->fromStep(note));
            } else {
                tellNotTaken(N4DocumentListener::kSystemEntryNotRead, &ownRecord_, c->name, c->value);
            }
        } else {
            N4DebugPrint(kN4DebugPatchState, "  ignored: %s = %s", c->name, orEmpty(c->value));
            tellNotTaken(N4DocumentListener::kSystemEntryNotKnown, &ownRecord_, c->name, c->value);
        }
    });
}

bool N4Patch::setState(const char* xml, int length, bool paramsOnly, bool skipAssignments)
{
    N4DebugPrint(kN4DebugPatchState, "patch setState:");
    if (!xml)
        return false;
    if (!paramsOnly && latest_) {
        N4DebugPrint(kN4DebugAlways, "N4Patch::setState should not be called if parts already exist!");
        return false;
    }
    XmlNode* root = parseXml(xml, length);
    if (!root)
        return false;
    if (!root->nameIs("N4Patch")) {
        delete root;
        return false;
    }
    const ReadingVersion version(readingVersion_, root);

    static const int kKept[8] = {kMute, kSolo, kLevel, kPan, kOutputBus, kMidiChannel, kMidiBus, kAutomationChannel};
    float kept[8] = {};
    N4PartList* list = nullptr;
    std::vector<int> order;    // position of each filled element among the document's parts
    std::vector<int> declared; // its "Children"
    int filled = 0;
    if (paramsOnly) {
        for (int k = 0; k < 8; ++k)
            kept[k] = getParameter(kKept[k]);
        for (int p = 0; p <= 81; ++p)
            if (std::find(std::begin(kKept), std::end(kKept), p) == std::end(kKept))
                setParameter(p, table_[p].defaultValue);
    } else {
        int parts = 0;
        forEachElement(root, [&](XmlNode* c) { parts += c->nameIs("N4Part") ? 1 : 0; });
        parts = std::min(parts, kMaxParts);
        list = N4PartList::create(parts);
        if (!list) {
            delete root;
            return false;
        }
        order.reserve(static_cast<std::size_t>(parts));
        declared.reserve(static_cast<std::size_t>(parts));
    }

    int seen = 0;
    int beyondLimit = 0; // "N4Part" elements past kMaxParts
    partsOverBudget_ = 0;
    typesOverBudget_.clear();
    int lastPatchIndex = -1;
    std::vector<RowRead> patchReads;
    DeferredReapply deferred(*this);
    for (XmlNode* c = root->firstChild; c; c = c->nextSibling) {
        if (!c->name)
            continue;
        if (c->isAttribute) {
            if (std::strcmp(c->name, "id") == 0)
                setName(orEmpty(c->value));
            else if (!c->nameIs("Version"))
                tellNotTaken(N4DocumentListener::kPatchAttributeNotKnown, &ownRecord_, c->name, c->value);
            continue;
        }
        if (c->nameIs("N4Part")) {
            if (paramsOnly)
                continue;
            const char* type = c->attributeValue("Type");
            const bool overBudget = type && std::find(typesOverBudget_.begin(), typesOverBudget_.end(),
                                                      std::string(type)) != typesOverBudget_.end();
            if (seen >= kMaxParts) {
                // Not built: nothing of it is read, whatever it holds.
                ++seen;
                ++beyondLimit;
            } else if (overBudget) {
                ++seen;
                ++partsOverBudget_;
            } else {
                readPartElement(c, list, filled, seen, order, declared, skipAssignments);
            }
        } else if (std::strcmp(c->name, "id") == 0) {
            setName(orEmpty(c->value));
        } else if (c->nameIs("N4Assign")) {
            if (!skipAssignments)
                readAssignment(c, &ownRecord_, false);
        } else if (c->nameIs("N4System")) {
            readSystem(c);
        } else if (std::strncmp(c->name, "CCName", 6) == 0) {
            readNameEntry(c, 6, 0, 131, 0);
        } else if (std::strncmp(c->name, "KnobName", 8) == 0) {
            readNameEntry(c, 8, 1, 6, kSourceGroupBase[1] - 1);
        } else if (std::strncmp(c->name, "KeyName", 7) == 0) {
            readNameEntry(c, 7, 1, 32, kSourceGroupBase[2] - 1);
        } else {
            readRow(patchReads, &ownRecord_, c, lastPatchIndex, this);
        }
    }
    readRowsAgain(patchReads, &ownRecord_, this);

    if (paramsOnly) {
        for (int k = 0; k < 8; ++k)
            setParameter(kKept[k], kept[k]);
    } else {
        // Parts that could not be created leave no gap: the child counts are recounted
        // over the parts that exist, then the list is installed whole.
        // order rises strictly, so the parts a declared span covers are found by search;
        // the span's end is reckoned in 64 bits, so no declared count overflows it.
        for (int k = 0; k < filled; ++k) {
            const long long end = static_cast<long long>(order[static_cast<std::size_t>(k)]) +
                                  std::max(declared[static_cast<std::size_t>(k)], 0);
            const auto from = order.begin() + k + 1;
            const auto past = std::upper_bound(from, order.begin() + filled, end,
                                               [](long long e, int position) { return e < position; });
            (*list)[k].childCount = static_cast<int>(past - from);
        }
        std::vector<int> recounted(static_cast<std::size_t>(filled));
        for (int k = 0; k < filled; ++k)
            recounted[static_cast<std::size_t>(k)] = (*list)[k].childCount;
        fixChildCounts(list, filled);
        // A count that covers more parts than follow the part in its group is told: the
        // part takes those that do.
        for (int k = 0; k < filled; ++k) {
            const auto K = static_cast<std::size_t>(k);
            const long long end = static_cast<long long>(order[K]) + std::max(declared[K], 0);
            if (end > seen - 1 || (*list)[k].childCount < recounted[K])
                tellNotTaken(N4DocumentListener::kChildrenNotMatched, (*list)[k].record, "Children",
                             std::to_string(declared[K]).c_str());
        }
        if (partsOverBudget_ > 0)
            tellNotTaken(N4DocumentListener::kPartMemoryBeyondLimit, &ownRecord_, "N4Part",
                         std::to_string(partsOverBudget_).c_str());
        if (beyondLimit > 0)
            tellNotTaken(N4DocumentListener::kPartsBeyondLimit, &ownRecord_, "N4Part",
                         std::to_string(beyondLimit).c_str());
        partCount_ = filled;
        installPending(list);
    }
    delete root;
    return true;
}

void N4Patch::readNameEntry(XmlNode* element, int wordLength, int low, int high, int slotBase)
{
    const char* text = element->value;
    int n = -1;
    if (!parseXmlInt(element->name + wordLength, &n) || n < low || n > high) {
        N4DebugPrint(kN4DebugPatchState, "  ignored: %s = %s", element->name, orEmpty(text));
        tellNotTaken(N4DocumentListener::kRowNotKnown, &ownRecord_, element->name, text);
        return;
    }
    const int slot = slotBase + n;
    if (text && text[0]) {
        assignHeapString(slot, text, 0);
        return;
    }
    std::free(names_[slot]);
    names_[slot] = nullptr;
    const int keyswitch = slot - kSourceGroupBase[2];
    if (keyswitch >= 0 && keyswitch < kKeyswitchSources && !sources_[slot] &&
        settings_.currentKeyswitch == keyswitch)
        setParameter(kCurrentKeyswitch, 0.0f);
}

void N4Patch::readPartElement(XmlNode* c, N4PartList* list, int& filled, int& seen, std::vector<int>& order,
                              std::vector<int>& declared, bool skipAssignments)
{
    const int position = seen++;
    auto* record = new (std::nothrow) N4PartRecord;
    if (!record)
        return;
    const DelayBufferMeter meter; // what the part's buffers take, built and read
    bool created = false;
    const char* pendingId = nullptr;
    const char* type = nullptr;
    int children = 0;
    // Attributes that are not read, told once the part's type is known.
    std::vector<std::pair<N4DocumentListener::Kind, XmlNode*>> notRead;
    forEachAttribute(c, [&](XmlNode* at) {
        const char* v = at->value;
        if (at->nameIs("Name")) {
            record->setName(orEmpty(v));
        } else if (at->nameIs("Type")) {
            if (created || !v)
                return;
            type = v;
            N4ModuleRegistry::create(*record, v, this, streamInfo);
            if (!record->object)
                return;
            created = true;
            if (pendingId)
                record->object->setName(pendingId);
            record->buildSlots();
            N4PartElement& element = (*list)[filled];
            element.record = record;
            record->object->setData('N4pc', &element, static_cast<std::int32_t>(sizeof(N4PartElement)));
            sendSettingsTo(record->object);
        } else if (at->nameIs("id")) {
            if (created)
                record->object->setName(orEmpty(v));
            else
                pendingId = v;
        } else if (at->nameIs("Mute") || at->nameIs("Solo")) {
            bool on = false;
            if (!readSwitch(v, on))
                notRead.emplace_back(N4DocumentListener::kAttributeNotRead, at);
            else if (created)
                setPartParameter(record, at->nameIs("Mute") ? kPseudoMute : kPseudoSolo, on ? 1.0f : 0.0f);
        } else if (at->nameIs("Children")) {
            if (!readAttributeCount(v, children)) {
                children = 0;
                notRead.emplace_back(N4DocumentListener::kAttributeNotRead, at);
            }
        } else {
            N4DebugPrint(kN4DebugPatchState, "  ignored attribute: %s = %s", at->name, orEmpty(v));
            notRead.emplace_back(N4DocumentListener::kAttributeNotKnown, at);
        }
    });
    if (!created) {
        // A part that cannot be built (unknown type, no "Type", creation failed) is
        // skipped: it takes no element of the list, its parameters and assignments are
        // not read, and the parts after it move up. Its position still counts in
        // "seen", so that the declared child counts of the parts before it are
        // recounted over the parts that were built (see setState).
        const char* named = type ? type : c->attributeValue("Type");
        N4DebugPrint(kN4DebugAlways, "  failed to create %s \"%s\"", orEmpty(named), orEmpty(record->name));
        N4DebugPrint(kN4DebugAlways, " ");
        tellNotTaken(N4DocumentListener::kPartNotBuilt, nullptr, orEmpty(named), record->name);
        (*list)[filled].record = nullptr;
        delete record;
        return;
    }
    N4DebugPrint(kN4DebugPatchState, "  created %s \"%s\"", orEmpty(record->typeName), orEmpty(record->name));
    for (const auto& attribute : notRead)
        tellNotTaken(attribute.first, record, attribute.second->name, attribute.second->value);
    if (children > 0 && record->kind != MidiGroup && record->kind != MidiProcessor) {
        // Only MIDI groups and processors run parts of their own.
        tellNotTaken(N4DocumentListener::kChildrenNotTaken, record, "Children", c->attributeValue("Children"));
    }
    (*list)[filled] = N4PartElement{record, 1, 0};
    order.push_back(position);
    declared.push_back(children);
    ++filled;
    applyFormerDefaults(record);
    {
        int lastIndex = -1;
        DocumentRows rows(*this, record);
        std::vector<RowRead> reads;
        forEachElement(c, [&](XmlNode* e) {
            if (e->nameIs("N4Assign")) {
                if (!skipAssignments)
                    readAssignment(e, record, false);
            } else {
                readRow(reads, record, e, lastIndex, record->object);
            }
        });
        readRowsAgain(reads, record, record->object);
    }
    N4DebugPrint(kN4DebugPatchState, " ");
    // Prepared now, as a part inserted later is, so that its buffers are weighed before
    // the next part is built (the patch's own prepare finds them at their size).
    record->object->prepare(streamInfo);
    record->bufferBytes = meter.bytes();
    if (partBufferBytes(list, filled) > kMaxPartBufferBytes) {
        // Left out as a part that could not be built, before it ever runs.
        N4DebugPrint(kN4DebugAlways, "  %s \"%s\" left out: its buffers take %lld bytes", orEmpty(record->typeName),
                     orEmpty(record->name), record->bufferBytes);
        ++partsOverBudget_;
        typesOverBudget_.emplace_back(orEmpty(record->typeName));
        removeAssignmentsOfRecord(record);
        --filled;
        order.pop_back();
        declared.pop_back();
        (*list)[filled] = N4PartElement{nullptr, 1, 0};
        delete record;
    }
}

// ---------------------------------------------------------------- part XML in

bool N4Patch::setPartState(int index, const char* xml, int length, bool rename, bool setNodeName,
                           bool readAssignments)
{
    N4PartRecord* record = recordAt(index);
    XmlNode* root = record ? parsePartXml(xml, length, record) : nullptr;
    if (!root)
        return false;
    if (rename)
        if (const char* name = root->attributeValue("Name"))
            setPartName(index, name);
    readPartState(root, record, false, setNodeName, readAssignments);
    delete root;
    return true;
}

bool N4Patch::setPartParameters(int index, const char* xml, int length, bool setNodeName)
{
    if (index >= partCount_)
        return false;
    N4PartRecord* record = recordAt(index);
    XmlNode* root = record ? parsePartXml(xml, length, record) : nullptr;
    if (!root)
        return false;
    if (const char* name = root->attributeValue("Name"))
        setPartName(index, name);
    int lastIndex = -1;
    DocumentRows rows(*this, record);
    std::vector<RowRead> reads;
    for (XmlNode* c = root->firstChild; c; c = c->nextSibling) {
        if (!c->name)
            continue;
        if (c->isAttribute) {
            if (setNodeName && c->nameIs("id") && c->value)
                record->object->setName(c->value);
        } else if (!c->nameIs("N4Assign")) {
            readRow(reads, record, c, lastIndex, record->object);
        }
    }
    readRowsAgain(reads, record, record->object);
    delete root;
    return true;
}

// ---------------------------------------------------------------- writing

void N4Patch::writeParameters(XmlNode* parent, N4PartRecord* record, bool all)
{
    zqDSP* part = record->object;
    if (!part)
        return;
    zelPlugin::IDSPInterface* dsp = part->asDSPInterface();
    const int total = dsp->getParameterCount(true);
    const int published = dsp->getParameterCount(false);
    char text[kParameterTextSize];
    for (int i = 0; i < total; ++i) {
        const zqParameterInfo* info = dsp->getParameterInfo(i);
        if (!info || !info->key)
            continue;
        if (!info->type) {
            std::int32_t size = 0;
            const void* data = dsp->getData(i, &size);
            if (!data || size <= 0) {
                if (all)
                    parent->add(XmlNode::kAsLastChild, info->key, nullptr);
                continue;
            }
            if (info->kind == kParameterKindText) {
                std::string value(static_cast<const char*>(data), static_cast<std::size_t>(size));
                value.resize(std::strlen(value.c_str())); // up to the terminator
                parent->add(XmlNode::kAsLastChild, info->key, value.c_str());
            } else {
                parent->add(XmlNode::kAsLastChild, info->key, hexOf(data, size).c_str());
            }
            continue;
        }
        const bool chained = record->slots && i < record->slotCount && record->slots[i].relativeChain;
        const bool listed = record->slots && i < record->slotCount;
        const float value = chained ? record->slots[i].base.load()
                                    : (listed ? record->slots[i].partValue(dsp->getParameter(i)) : dsp->getParameter(i));
        if (!all && i < published && !chained && value == info->defaultValue)
            continue;
        const zqParameterType* type = info->type;
        int itemCount = 0;
        text[0] = 0;
        if (type->getSteps() > 0 && type->getItems(&itemCount) && itemCount > 0)
            type->toString(text, value);
        else if (type->getSteps() > 0)
            std::snprintf(text, sizeof text, "%d", type->toStep(value));
        else
            formatXmlFloat(text, sizeof text, value);
        parent->add(XmlNode::kAsLastChild, info->key, text);
    }
    writeAssignments(parent, record);
}

void N4Patch::writeAssignments(XmlNode* parent, N4PartRecord* record)
{
    char text[64];
    for (int s = 0; s < kSourceCount; ++s) {
        for (N4Assignment* a = sources_[s]; a; a = a->nextBySource) {
            if (a->target != record || a->isDefault)
                continue;
            XmlNode* e = parent->add(XmlNode::kAsLastChild, "N4Assign", nullptr);
            if (!e)
                continue;
            const int attr = XmlNode::kAttribute | XmlNode::kAsLastChild;
            formatAssignSource(s, text, sizeof text);
            e->add(attr, "Source", text);
            if (sourceGroupOf(s) != N4SourceGroup::DrumPad)
                e->add(attr, "Dest", destinationName(record, a->destination).c_str());
            if (a->min != 0.0f) {
                formatXmlFloat(text, sizeof text, a->min);
                e->add(attr, "Min", text);
            }
            if (a->max != 1.0f) {
                formatXmlFloat(text, sizeof text, a->max);
                e->add(attr, "Max", text);
            }
            if (!a->active)
                e->add(attr, "Active", "0");
            if (a->mode != 0)
                e->add(attr, "Mode", assignModeName(a->mode));
            if (a->mode == static_cast<int>(N4AssignMode::Relative) || a->mode >= static_cast<int>(N4AssignMode::Current)) {
                formatXmlFloat(text, sizeof text, a->sourceValue);
                e->add(attr, "SourceValue", text);
            }
        }
    }
}

XmlNode* N4Patch::writePartElement(XmlNode* parent, N4PartElement* element)
{
    N4PartRecord* r = element->record;
    XmlNode* e = parent->add(XmlNode::kAsLastChild, "N4Part", nullptr);
    if (!e)
        return nullptr;
    const int attr = XmlNode::kAttribute | XmlNode::kAsLastChild;
    e->add(attr, "Type", orEmpty(r->typeName));
    if (r->name)
        e->add(attr, "Name", r->name);
    if (r->slots && r->slots[r->slotCount].base >= 0.5f)
        e->add(attr, "Mute", "On");
    if (r->slots && r->slots[r->slotCount + 1].base >= 0.5f)
        e->add(attr, "Solo", "On");
    if (element->childCount != 0)
        e->addFormatted(attr, "Children", "%d", element->childCount);
    const std::string id = r->object->getName();
    if (!id.empty())
        e->add(attr, "id", id.c_str());
    writeParameters(e, r, false);
    return e;
}

const char* N4Patch::getState(int* outLength)
{
    int dummy = 0;
    if (!outLength)
        outLength = &dummy;
    *outLength = 0;
    XmlNode root;
    root.init("N4Patch", nullptr, false);
    const int attr = XmlNode::kAttribute | XmlNode::kAsLastChild;
    root.add(attr, "Version", kDocumentVersionText);
    const std::string id = getName();
    if (!id.empty())
        root.add(attr, "id", id.c_str());
    if (N4PartList* list = editList())
        for (int i = 0; i < partCount_ && i < list->count(); ++i) {
            N4PartElement& e = (*list)[i];
            if (!e.record || !e.record->object)
                break;
            writePartElement(&root, &e);
        }
    writeParameters(&root, &ownRecord_, false);
    char text[32];
    for (int s = 0; s < kNameSlotCount; ++s) {
        if (!names_[s])
            continue;
        XmlNode* e = root.add(XmlNode::kAsLastChild, "N4Assign", nullptr);
        if (!e)
            continue;
        formatAssignSource(s, text, sizeof text);
        e->add(attr, "Source", text);
        e->add(attr, "Name", names_[s]);
    }
    int length = 0;
    char* written = XmlNode::write(&root, &length, "UTF-8");
    if (!written)
        return nullptr;
    std::free(xmlText_);
    xmlText_ = written;
    *outLength = length;
    return xmlText_;
}

char* N4Patch::getPartState(int index, int* outLength, bool all)
{
    int dummy = 0;
    if (!outLength)
        outLength = &dummy;
    *outLength = 0;
    N4PartRecord* r = recordAt(index);
    if (!r || !r->object)
        return nullptr;
    XmlNode root;
    root.init("N4Part", nullptr, false);
    const int attr = XmlNode::kAttribute | XmlNode::kAsLastChild;
    root.add(attr, "Version", kDocumentVersionText);
    root.add(attr, "Type", orEmpty(r->typeName));
    root.add(attr, "Name", r->name); // without a name this comes out as an empty element
    const std::string id = r->object->getName();
    if (!id.empty())
        root.add(attr, "id", id.c_str());
    writeParameters(&root, r, all);
    return XmlNode::write(&root, outLength, "UTF-8");
}

} // namespace N4
} // namespace Zel
