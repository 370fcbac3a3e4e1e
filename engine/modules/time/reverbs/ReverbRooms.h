#pragma once
// The reflection tables and tank constants of the two algorithmic reverbs.
//
// Stereo: fifteen room types of two rows (left, right), gains times the type's scale.
// Surround: fifteen room types of five rows in the network's channel order (left,
// right, centre, left surround, right surround), stored gains times the channel factor
// times the type scale. Only "Room" is a measured pattern; the other types are built
// from it by a fixed rule (see ReverbRooms.cpp), inside each type's time range.
#include "engine/modules/time/reverbs/ReverbNetwork.h"

namespace Zel {
namespace N4 {

constexpr int kStereoReverbChannels = 2;
constexpr int kSurroundReverbChannels = 5;

// 15 x 2 rows (type 1 first).
const ReverbRoomRow* stereoRoomRows();
// 15 x 5 rows (type 1 first).
const ReverbRoomRow* surroundRoomRows();

// Times (seconds) of the surround types: the earliest and latest reflection of each
// type, and its scale per channel; index 0 is type 1.
struct SurroundRoomShape {
    float earliest;
    float latest;
    float frontScale;    // left, right, centre
    float surroundScale; // left and right surround
};
const SurroundRoomShape* surroundRoomShapes();
// Stored gains before the factors, 15 x 5 rows (for inspection).
const ReverbRoomRow* surroundStoredRows();
// Channel factor of the stored surround gains.
float surroundChannelFactor(int type, int channel);

extern const ReverbTankConstants kStereoTankConstants[4];
extern const ReverbTankConstants kSurroundTankConstants[5];

} // namespace N4
} // namespace Zel
