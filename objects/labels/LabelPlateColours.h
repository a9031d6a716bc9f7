#pragma once
// The colours of the plate under a label block over the avatars: the plates
// draw them, and the names' judge reads a label against the fill, as it
// shows.
//
// Threads: any (constants).

namespace zkobjects {

struct LabelPlateColours {
    // Red, green, blue, alpha.
    static constexpr unsigned char kFill[4] = {20, 20, 28, 255};
    static constexpr unsigned char kRim[4] = {150, 150, 165, 255};
};

} // namespace zkobjects
