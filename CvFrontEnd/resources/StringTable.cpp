/*
 * Looks up the front end's texts by number and fills in those that hold printf conversions. Both
 * public functions read one constant map, which is built on the first lookup and shared by later
 * ones. A format call fetches its text through the plain lookup, hands it with the caller's
 * arguments to CCVString and copies the result into a QString. An id outside the map gives an
 * empty string on either path and raises no error, so a caller that cares has to test for it.
 */
#include "StringTable.h"

#include <cstdarg>
#include <map>

#include "CCVString.h"

namespace {

// The order of the entries is free, because the map sorts them by id, but an id may appear only
// once: a repeated key still compiles, and one of the two texts is silently dropped. Neighbouring
// literals within an entry join with nothing added between them, so a blank or \n at the seam must
// be written out, as at the end of the first piece of 2248. Equal texts under separate ids, such
// as 2063 and 2083, can be changed independently.
const std::map<int, const char16_t*>& Table()
{
    // A local static is built when control first passes here, so a lookup made while other globals
    // are still being constructed also finds a filled map, and the language guards that first
    // build against concurrent callers. The map holds pointers only; they stay valid because
    // string literals live as long as the program.
    static const std::map<int, const char16_t*> table = {
        // application object and engine manager
        {2074, u"We're sorry. Corvantide encountered a configuration error and cannot continue.\n"
               u"Please make sure that the software is installed correctly. Error 100."},
        {2080, u"%.1f (%.1f%%)"},
        {2081, u"%.1f   (%.1f%%)"},
        {2097, u"Corvantide Technology"},
        {2105, u"unknown"},
        {2151, u"Version: %d.%d.%d"},
        {2152, u"Version %d.%d.%d.%d"},
        {2168, u"Corvantide Sprint 7"},
        {2170, u"%d - \"%s\" by %s"},
        {2171, u"Scanning..."},
        {2245, u"%d%s - \"%s\" by %s"},
        {2246, u"abcedfghijklmnopqrztuvwxyz"},
        {2248, u"Corvantide did not shut down correctly the last time you ran it. "
               u"Would you like to recover your last playlist?"},
        {2249, u"Pause"},
        {2250, u"Beatmix Custom"},
        {2251, u"Simple Custom"},
        {2276, u"You have just opened a playlist created with an earlier version of Corvantide.\n"
               u"The playlist may not sound the way the author intended because of differences in the software.\n\n"
               u"Would you like to save a copy now to avoid overwriting the original?"},
        {2277, u"This playlist uses effects that are not currently available to Corvantide.\n"
               u"Please make sure that your effects are installed correctly\n"
               u"and that the VST folder is set correctly in the options window.\n\n"
               u"The playlist may sound differently than the author intended."},
        {2291, u"https://www.corvantide.com/support/video-performance"},
        {2295, u"Corvantide is unable to find the graphics hardware required for playing video.\n\n"
               u"Please make sure your machine meets the minimum hardware requirements\n"
               u"and the software is installed correctly. Error 301"},
        {2296, u"none"},
        {2302, u"Corvantide was unable to save your playlist.\n"
               u"Please try saving again to a different location."},

        // export commands
        {2062, u"Corvantide is unable to proceed because the estimated file size is too large. Wave files can support only up to 4GB of data."},
        {2063, u"Export Playlist to File(s)"},
        {2064, u"Corvantide is still profiling one or more tracks in the playlist. Exporting to a at this time may result in jumps or volume changes in the audio. Would you like to proceed anyway?"},
        {2066, u"Corvantide was unable to create the mixed file(s). Possible causes include insufficient disk space or disk errors."},
        {2067, u"Corvantide has successfully completed the Export to File."},
        {2068, u"Corvantide has successfully completed the Export to File(s).\nIf you are creating a CD-R, don't forget to use \"Disc-At-Once\" mode to eliminate gaps between tracks."},
        {2083, u"Export Playlist to File(s)"},
        {2176, u"We're sorry. There are no devices available for exporting."},
        {2177, u"We're sorry. There is not enough disk space for the temporary export files.\nPlease free up some hard disk space and try again."},
        {2178, u"We're sorry. Your mix file will not fit on the device.\nPlease try a shorter playlist or a lower bitrate."},
        {2179, u"Your device does not have enough free space.\nWould you like to delete all of the existing files to make room for your mix?"},
        {2180, u"deviceexport"},
        {2181, u"Corvantide has successfully exported the playlist to your device."},
        {2195, u"We're sorry. There is not enough available disk space to export your file.\nPlease free up some hard disk space and try again."},

        // podcast publishing
        {2210, u"We're sorry. Corvantide was unable to publish your podcast. Error Code: %x\nPlease make sure you are connected to the Internet and that your FTP settings are correct."},
        {2211, u"Corvantide has successfully published your Podcast. Would you like to visit the show web page now?"},
        {2212, u"Publishing Your Podcast"},

        // frame window and commands
        {2004, u"Add Folder and Sub folders to the Library"},
        {2007, u"Add Music Files to the Library"},
        {2008, u"Music and Video Files|*.mp3;*.wav;*.wma;*.ogg;*.flac;*.mpg;*.mpeg;*.vob;*.avi;*.mov;*.wmv;*.asf;*.bmp;*.jpg||"},
        {2009, u"Music Files|*.mp3;*.wav;*.wma||"},
        {2011, u"Cleaning up the Library"},
        {2050, u"demo\\Sample Playlist.cvp"},
        {2060, u"Unable to load the CD-R engine. Please make sure that the software is installed correctly."},
        {2069, u"Adding Files To The Library"},
        {2073, u"cvhelp.chm"},
        {2085, u"Open Playlist"},
        {2086, u"Playlist files (.m3u; .cvp)|*.m3u;*.cvp||"},
        {2087, u"Save Playlist As"},
        {2088, u"Corvantide Playlist - includes mix info (.cvp)|*.cvp|Simple Playlist - mix info is lost (.m3u)|*.m3u|"
               u"Text File - track labels only (.txt)|*.txt||"},
        {2142, u"Untitled"},
        {2146, u"There are no updates available at this time."},
        {2159, u"splash.wav"},
        {2183, u"Would you like to save your changes to the %s playlist?"},
        {2186, u"Append Playlist File to Exising Playlist"},
        {2202, u"https://www.corvantide.com/help/publishing"},
        {2269, u"Export Library"},
        {2270, u"Corvantide Library (.txt)|*.txt||"},
        {2271, u"Import Library"},
        {2272, u"Library Files (.txt)|*.txt||"},
        {2311, u"Corvantide Sprint - %s"},
        {2312, u"Corvantide Sprint - %s *"},
        {2313, u"Add Sound Effects Files to the Library"},
        {2314, u"tutorial.htm"},
        // small dialogs, tutorial, licence and record dialog
        {2660, u"Please enter an integer between %d and %d."},
        {2661, u"license.txt"},
        {2662, u"Corvantide Sprint Version: %d.%d.%d.%d"},
        {2663, u"The file %s could not be read."},
        {2664, u"You are about to add more than 100 items to the playlist, which may take a while.\nDo you want to continue?"},
        {2665, u"Record a new clip"},
        {2666, u"Please enter a file name for the recording."},
        {2667, u"%s already exists.\nDo you want to replace it?"},
        {2668, u"Corvantide was unable to save the recording.\nPlease try a different file name or location."},
        {2669, u"Nothing was recorded. The file was saved but not added to the library."},
        {2670, u"The recording was saved, but the volume and noise filter could not be applied to it."},
        {2671, u"Corvantide could not start recording from this device."},
        {2672, u"Wave Files (.wav)|*.wav||"},
        {2673, u"Save Recording As"},
        // timeline pane
        {2115, u"Bass: %+.2f dB"},
        {2117, u"Track Volume: %+.2f dB"},
        {2119, u"Intro Anchor "},
        {2122, u"Outro Anchor "},
        {2135, u"Treble: %+.2f dB"},
        {2162, u"CURRENT %s (%d)     "},
        {2163, u"TOTAL %s (%d)"},
        {2164, u"%.2d:%.2d:%.2d"},
        {2165, u"Adjust Zoom"},
        {2224, u"Master BPM"},
        {2225, u"Volume"},
        {2226, u"Treble"},
        {2227, u"Midrange"},
        {2228, u"Bass"},
        {2229, u"Midrange: %+.2f dB"},
        {2237, u"Loop Start Marker"},
        {2238, u"Loop End Marker"},
        {2239, u"Effect Parameter: %.2f"},
        {2243, u"REMAINING: %s (%d)     "},
        {2244, u"Master Volume"},
        {2265, u"Adjust Segment Position"},
        {2266, u"Crop or Extend Segment"},
        {2267, u"Adjust Segment Length"},
        {2301, u"Cue Volume"},
        // playlist pane
        {2031, u"ARTIST"},
        {2033, u"BPM"},
        {2043, u"TITLE"},
        {2076, u"TITLE / TRANSITION"},
        {2112, u"Quick Save"},
        {2160, u"(%d%%)"},
        {2172, u"Scanning... %d%%"},
        {2175, u"Playlist"},
        {2182, u"Add Sound Effect..."},
        {2185, u"No Sound Effect"},
        {41008, u"https://www.corvantide.com/support"},
        {41009, u"https://www.corvantide.com/products"},
        {41010, u"https://www.corvantide.com/listen"},
        {41011, u"https://www.corvantide.com/music"},
        {42030, u"https://www.corvantide.com/effects"},

        // track settings and tweaks dialogs
        {2010, u"\"%s\" by %s"},
        {2111, u"Beat Slicer"},
        {2218, u"%.3f"},
        {2256, u"Turntable Style"},
        {2257, u"Thirty-second Note"},
        {2258, u"Sixteenth Note"},
        {2259, u"Eighth Note"},
        {2260, u"Quarter Note"},
        {2261, u"Half Note"},
        {2262, u"Whole Note"},
        {2263, u"Automatic"},
        {2264, u"(Default)"},

        // headers of the library columns
        {2400, u"TITLE"},
        {2401, u"ARTIST"},
        {2402, u"BPM"},
        {2403, u"ALBUM"},
        {2404, u"TIME"},
        {2405, u"YEAR"},
        {2406, u"GENRE"},
        {2407, u"FILENAME"},
        {2408, u"DATE ADDED"},
        {2409, u"RATING"},
        {2410, u"COMMENTS"},
        {2411, u"TRACK"},
        {2412, u"BITRATE"},
        {2413, u"LABEL"},
        {2414, u"USER 1"},
        {2415, u"USER 2"},
    };
    return table;
}

}  // namespace

// Returns the stored text as it stands: conversions are not interpreted and blanks are not
// trimmed. 2160 comes back as "(%d%%)" with both percent signs, and 2119 keeps its trailing blank.
QString FrontEndString(int id)
{
    const auto& table = Table();
    // find turns a missing id into a result that can be tested, where at() would throw.
    auto it = table.find(id);
    if (it == table.end())
        return {};
    // No length is given, so the copy runs up to the literal's terminating zero; a zero inside a
    // text would cut it short there.
    return QString::fromUtf16(it->second);
}

// The compiler cannot check the arguments, since the text is found only at run time. Their number,
// order and types must match the conversions in the table entry, so changing a conversion there
// means changing the callers of that id too; a mismatch is undefined behaviour. For example, 2160
// with 45 gives "(45%)", and 2164 with 1, 2 and 3 gives "01:02:03", because %.2d pads to two
// digits.
QString FrontEndFormat(int id, ...)
{
    // Kept in a named local because utf16() below points into this string's own buffer, which has
    // to live until FormatV has returned.
    const QString format = FrontEndString(id);
    // Leaves before va_start, so this path owes no va_end; the arguments are ignored.
    if (format.isEmpty())
        return {};
    CCVString text;
    va_list args;
    // va_start needs the last named parameter, and its type must be one that argument promotion
    // leaves alone: int qualifies, a short or a reference would not.
    va_start(args, id);
    // The cast changes only the pointer's type, so it relies on WCHAR being a 16-bit unit like
    // those of QString.
    text.FormatV(reinterpret_cast<const WCHAR*>(format.utf16()), args);
    va_end(args);
    // The QString takes its own copy before text is destroyed on return.
    return QString::fromUtf16(text.GetText(), text.GetLength());
}
