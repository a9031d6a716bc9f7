#pragma once
// What a menu item does when an assistive technology clicks it through its
// accessible (a screen reader's or an assistive script's "click" action,
// through the desktop's accessibility bridge), most often with the item's
// menu closed. GTK 3's own click selects the item in its closed menu, which
// takes a grab for a menu window that was never made, then walks the
// item's accessible parents up past the application's own, and writes a
// warning and two criticals for every click. An item of a closed menu is
// activated instead, as its shortcut activates it; an item whose menu is
// open keeps GTK's click, which also closes the menu.
//
// Threads: main thread (GTK).

namespace zkfrontend {

// Gives every menu item, check item and radio item of the process this
// click; once is enough, a second call changes nothing.
void installAccessibleMenuClicks();

} // namespace zkfrontend
