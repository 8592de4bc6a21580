// Messages the sound libraries print on their own (ALSA's error lines, libjack's errors and
// notices) go to the engine's log file instead of the terminal: a device that goes away
// otherwise fills stderr with hundreds of lines a second.
#pragma once

// Installs the libraries' message handlers; the first call does it, later calls nothing. Any
// thread.
void RouteSoundLibraryMessagesToLog();
