// The uninstaller's command line: four options, each a piece that starts with "-E" (engine
// name), "-A" (application key), "-T" (message box title) or "-Q" (question).
//
// The text is cut into pieces, each starting at a '-' outside double quotes (the text before
// the first such '-' is a piece too); every double quote is removed from a piece and trailing
// blanks are cut. A piece whose first two characters are exactly one of the four sets that
// option to the rest of the piece (a blank after the letter stays part of the value); other
// pieces are ignored; a later piece for the same option wins. A value holding '-' must be
// quoted.
#pragma once

#include <string>
#include <string_view>

struct UNINSTALL_OPTIONS {
    std::u16string engine = u"Corvantide Engine Sprint 7";
    std::u16string application = u"Corvantide Sprint 7";
    std::u16string title = u"Corvantide Sprint 7 Uninstall";
    std::u16string question =
        u"Would you like to remove your personalized settings?\n\nThese settings include the Library and Plot Files.";
};

UNINSTALL_OPTIONS ParseUninstallCommandLine(std::u16string_view text);

// The command line text of a program's arguments (argv[1] on), joined by single blanks.
std::u16string JoinArguments(int argc, char** argv);

// TRUE when name can be used as one folder or key name: not empty, not "." or "..", and
// without '/', '\' or NUL. The engine and application names must be such a name, or the
// uninstaller deletes nothing.
bool IsSingleFolderName(std::u16string_view name);
