#pragma once
// What a patch hears about the documents it reads (engine/core/N4Patch.h).

namespace Zel {
namespace N4 {

// Told of what a patch or part document names and the patch could not take, as the
// patch reads it; the same things the patch state report names ("  ignored: %s = %s",
// "  failed to create %s", ...), on the thread that reads the document.
class N4DocumentListener {
public:
    enum Kind {
        kPartNotBuilt,      // an "N4Part" whose type could not be built (name: the type)
        kRowNotKnown,       // an element that names no row of its part (or of the patch)
        kValueNotRead,      // a row whose text fits no value of it: the row kept its value
        kAttributeNotKnown, // an attribute of an "N4Part" it does not read
        kAssignmentNotMade, // an "N4Assign" whose source or destination was not found
        kAttributeNotRead,  // an attribute of an "N4Part" whose text fits no value of it: it is ignored
        kPatchAttributeNotKnown,  // an attribute of the "N4Patch" root it does not read
        kAssignAttributeNotKnown, // an attribute of an "N4Assign" it does not read
        kAssignAttributeNotRead,  // an attribute of an "N4Assign" whose text fits no value of it: it is ignored
        kSystemEntryNotKnown,     // a child of "N4System" it does not read
        kSystemEntryNotRead,      // a child of "N4System" whose text fits no value of it: it is ignored
        kValueOutOfRange,   // a row's plain number past what the row takes: read as the end it passes
                            // (text: the number; a continuous row takes 0..1, a stepped one its steps)
        kChildrenNotMatched, // an "N4Part" whose "Children" covers more parts than follow it in its
                             // group: it takes those that do (text: the count written)
        kChildrenNotTaken,   // "Children" on a part whose kind takes no children (text: the count)
        kPartsBeyondLimit,   // "N4Part" elements past N4Patch::kMaxParts, left out (name: "N4Part",
                             // text: how many)
        kPartMemoryBeyondLimit, // parts whose buffers would take the patch's parts past
                                // N4Patch::kMaxPartBufferBytes, left out (name: "N4Part",
                                // text: how many)
    };
    virtual ~N4DocumentListener() = default;
    // part: the type of the part the element belongs to, null for the patch's own rows.
    // name and text: the element's (or attribute's) name and text; for an assignment its
    // source and destination texts.
    virtual void notTaken(Kind kind, const char* part, const char* name, const char* text) = 0;
};

} // namespace N4
} // namespace Zel
