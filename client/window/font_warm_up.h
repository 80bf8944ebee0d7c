#pragma once

// Fontconfig reads its configuration and its font caches, some milliseconds of work, the first
// time the toolkit measures a text. The module that holds this unit (the window's) starts that
// work on a thread of its own as soon as it is loaded, which the launcher does while the
// toolkit starts, so that the window's first text does not wait for it. Fontconfig is safe to
// use from several threads; the toolkit then finds the configuration loaded.

namespace sqlclient {

// Waits for the start above to end (at once, as a rule: it is long done by the time the window
// is built). Called before the first text, so that the toolkit's own use of fontconfig never
// overlaps it. The toolkit's thread.
void awaitFontWarmUp();

}  // namespace sqlclient
