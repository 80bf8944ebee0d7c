#pragma once

// Fontconfig reads its configuration and its font caches, some milliseconds of work, the first
// time the toolkit measures a text. The window has that work done on a thread of its own while
// it starts, and waits for it before its first text: started by the Client main class as soon
// as this module is loaded, while the toolkit starts, or else by the window's start before it
// builds what needs no text yet (the style, the frame, the menu bar). Fontconfig is safe to
// use from several threads; the toolkit then finds the configuration loaded. The thread reads
// the environment: it must start when nothing changes the environment any more.

namespace sqlclient {

// Starts the work on its own thread, once per process (later calls do nothing); nothing when
// no thread can be made. Any thread.
void startFontWarmUp();

// Waits for the work started to end; returns at once when none was started or it has ended.
// Called before the first text, so that the toolkit's own use of fontconfig does not overlap
// it. The toolkit's thread.
void awaitFontWarmUp();

}  // namespace sqlclient
