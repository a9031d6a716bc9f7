#pragma once
// What a screen reader reads of a list's cell drawn by several renderers (a
// shown name and its number beside it, an icon beside a text). GTK 3 makes
// such a cell's accessible a container of one accessible per renderer and
// gives the container no name of its own, so that a reader moving along a
// row hears nothing there. Such a cell reads as its parts read, in order,
// joined by blanks, a part that reads nothing left out ("alice (#12)"), and
// says so when a row shown anew changes it; a name set on the cell itself
// still comes first.
//
// Threads: main thread (GTK).

namespace zkfrontend {

// Gives every such cell of the process its name; once is enough, a second
// call changes nothing.
void installAccessibleCellNames();

} // namespace zkfrontend
