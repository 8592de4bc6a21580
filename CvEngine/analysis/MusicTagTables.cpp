/*
 * Holds the constant lookup data that turns tag identifiers found in music files into the numeric
 * tag ids of the library. The three-character table is a first step that leads into the frame
 * table: "TT2" becomes "TIT2", which then yields TAG_TITLE. The comment keys give tag ids
 * directly, and the genre list is indexed by number. The header fixes each array's size, so a row
 * added or removed here needs its count changed too; a count left too high would add zero-filled
 * rows.
 */
#include "MusicTagTables.h"

// Frames without a row, such as "TBPM", have no tag id here, even if the three-character table
// produces their name.
const ID3_FRAME_TAGID_ROW ID3_FRAME_TAGID[kId3FrameTagIdCount] = {
    {"TIT2", TAG_TITLE},     {"TALB", TAG_ALBUM},   {"TPE1", TAG_ARTIST},
    {"TYER", TAG_YEAR},      {"TCON", TAG_GENRE},   {"COMM", TAG_COMMENT},
    {"POPM", TAG_RATING},    {"TKEY", TAG_KEY},     {"TPUB", TAG_PUBLISHER},
    {"TRCK", TAG_TRACKNUMBER}, {"TCOM", TAG_COMPOSER},
};

// The '=' belongs to the key, so the value starts right after it: at offset 6 for "title=". Year,
// comment, composer, rating and musical key have no row.
const COMMENT_KEY_ROW COMMENT_KEY_TABLE[kCommentKeyCount] = {
    {TAG_TITLE, "title="},
    {TAG_ALBUM, "album="},
    {TAG_ARTIST, "artist="},
    {TAG_TRACKNUMBER, "tracknumber="},
    {TAG_PUBLISHER, "organization="},
    {TAG_GENRE, "genre="},
};

// The rows are not strictly sorted ("ETC" stands before "EQU"), so a binary search by the
// three-character id could miss entries.
const ID3V22_FRAME_MAP_ROW ID3V22_FRAME_MAP[kId3v22FrameMapCount] = {
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"CRM", "ENCR"},
    {"ETC", "ETCO"}, {"EQU", "EQUA"}, {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"LNK", "LINK"},
    {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"PIC", "APIC"}, {"POP", "POPM"}, {"REV", "RVRB"},
    {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"},
    {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCP", "TCMP"}, {"TCR", "TCOP"}, {"TDA", "TDAT"},
    {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"},
    {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"},
    {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"},
    {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"},
    {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TS2", "TSO2"}, {"TSA", "TSOA"}, {"TSC", "TSOC"},
    {"TSI", "TSIZ"}, {"TSP", "TSOP"}, {"TSS", "TSSE"}, {"TST", "TSOT"}, {"TT1", "TIT1"},
    {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"},
    {"UFI", "UFID"}, {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"},
    {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"}, {"WXX", "WXXX"},
};

// The position is the genre byte, so the order must not change: byte 0 is "Blues" and byte 17 is
// "Rock". A byte of 126 or more lies past the end and must be ruled out before indexing.
const char* const ID3V1_GENRES[kId3v1GenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk",
    "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer",
    "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll",
    "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin",
    "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock",
    "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening",
    "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony",
    "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A capella", "Euro-House", "Dance Hall",
};
