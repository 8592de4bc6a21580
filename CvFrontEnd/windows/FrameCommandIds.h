// Command ids of the frame window's own commands (menus, shortcuts, tool bar, media keys).
#pragma once

namespace frame_cmd {
// File
constexpr int kAddFilesToLibrary = 40013;
// Ids in a group are not consecutive (42045 stands beside 40013 and 40036), so a group cannot be
// tested as a numeric range.
constexpr int kAddSoundEffects = 42045;
constexpr int kNewPlaylist = 40036;
constexpr int kOpenPlaylist = 40037;
constexpr int kAppendPlaylist = 42034;
constexpr int kSavePlaylist = 40039;
constexpr int kSavePlaylistAs = 40040;
constexpr int kExportToFile = 40035;
constexpr int kExportToDevice = 40109;
// An id of its own, distinct from both export commands above, so it needs its own handling.
constexpr int kExportButton = 40110;
constexpr int kBurnCd = 40033;
constexpr int kPrintLibrary = 41000;
constexpr int kPrintPlaylist = 40038;
constexpr int kExit = 40034;
// Edit
constexpr int kUndo = 57643;
// Undo and Redo lie far above the other ids here, which run from 40013 to 42046.
constexpr int kRedo = 57644;
// View
constexpr int kLibraryMode = 41150;
constexpr int kSoundEffectsMode = 41151;
constexpr int kZoomIn = 40043;
constexpr int kZoomOut = 40044;
// Library
constexpr int kFirstColumn = 41014;
// With both ends the column range has 86 values, 41014 to 41099. No other constant here falls
// inside it, and a new one must not.
constexpr int kLastColumn = 41099;
constexpr int kNewCategory = 41170;
constexpr int kDeleteCategory = 41171;
constexpr int kCleanUpLibrary = 41172;
constexpr int kImportLibrary = 41173;
constexpr int kExportLibrary = 41174;
constexpr int kImportFromITunes = 42044;
constexpr int kSmartPlaylist = 42046;
// Playback and transport
constexpr int kPlayPause = 40060;
// Differs from kPlayPause, so a handler for one does not catch the other.
constexpr int kPlayPauseKey = 40083;
constexpr int kPause = 40059;
constexpr int kStop = 40062;
constexpr int kMixNow = 41109;
constexpr int kPreviousTrack = 40061;
constexpr int kNextTrack = 40058;
constexpr int kJogBackward = 40046;
constexpr int kJogForward = 40047;
constexpr int kJogBackwardDown = 41164;
constexpr int kJogBackwardUp = 41165;
constexpr int kJogForwardDown = 41166;
constexpr int kJogForwardUp = 41167;
constexpr int kNudgeBack = 41123;
constexpr int kNudgeForward = 41124;
constexpr int kPerform = 41129;
constexpr int kPerformToggle = 41187;
constexpr int kPausePerformance = 41130;
constexpr int kMixNowPreview = 42012;
constexpr int kStopAndCueNext = 42014;
constexpr int kRewindPerformance = 41131;
constexpr int kShowPerformed = 42015;
constexpr int kPlayNext = 42025;
constexpr int kOverlay1 = 41145;
constexpr int kOverlay2 = 41146;
constexpr int kOverlay3 = 41147;
constexpr int kOverlay4 = 41148;
// Breaks the run of the first four: kOverlay1 + 4 is 41149, not 41183, so the fifth overlay cannot
// be reached by adding an index.
constexpr int kOverlay5 = 41183;
// Tools
constexpr int kFirstTransition = 41190;
constexpr int kSnapToBeat = 40081;
constexpr int kFirstSnapType = 42004;
// Eight values counting both ends. The range cannot grow upward, as 42012 is already
// kMixNowPreview.
constexpr int kLastSnapType = 42011;
constexpr int kOptions = 40103;
constexpr int kOutputConfig = 41106;
// Not adjacent to kOutputConfig, in spite of the numbered name.
constexpr int kOutputConfig2 = 40104;
constexpr int kRulerTime = 41112;
constexpr int kRulerMeasures = 41113;
constexpr int kBpmUp = 41136;
constexpr int kBpmDown = 41137;
constexpr int kClearSearch = 40098;
constexpr int kRecordClip = 41100;
// Extras and Help
constexpr int kGetMoreMusic = 41011;
constexpr int kGetMoreEffects = 42030;
constexpr int kListen = 41010;
constexpr int kMoreProducts = 41009;
constexpr int kPublishHelp = 41105;
constexpr int kHelp = 40042;
constexpr int kTutorials = 40099;
constexpr int kCheckForUpdates = 41013;
constexpr int kSupport = 41008;
constexpr int kAbout = 40101;
constexpr int kPublish = 41102;
}  // namespace frame_cmd
