// launcher_messages.h: what the one-file launcher tells a person when it cannot start the program,
// in one message box and on standard error, with status 126: what happened and what to do, in
// plain words, and the technical reason after it for whoever helps them; and what its one
// option, --extract FOLDER, tells when it cannot extract. Decided without Windows,
// so that it is tested on Linux too; win_common.* shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::launcher {

enum class Trouble {
    Damaged,     // the download's payload is missing, cut short or corrupt
    NoTemp,      // the user's temporary folder is missing or unusable
    DiskFull,    // its drive ran out of space while the program was unpacked
    Unpack,      // any other failure to unpack the program
    PathTooLong, // no path to the program short enough for Windows to start it by
    Blocked,     // Windows refused to start the program (a policy, antivirus software)
    Start,       // any other failure to start it
};

// The trouble that a Windows error code (GetLastError) means while unpacking, and while starting.
Trouble unpack_trouble(std::uint32_t windowsError);
Trouble start_trouble(std::uint32_t windowsError);

// The drive a full path is on, as a person names it ("C:"), or the share ("\\server\share") of a
// network path; the path itself otherwise.
std::string drive_of(std::string_view path);

struct Telling {
    std::string message; // sentences: what happened, then what to do
    std::string detail;   // the technical reason, as given
    // For a message box: the message, a blank line, the detail. For standard error: one line.
    std::string box() const;
    std::string line() const;
};
// temp: the temporary folder in its plain form, where known (empty otherwise).
Telling telling(Trouble trouble, std::string_view temp, std::string_view detail);

// What "--extract FOLDER" tells when it did not extract the program's folder: its arguments were
// not one folder (Usage), the folder exists already, the download is damaged, the drive is full,
// or anything else. folder: as given, made full.
enum class ExtractTrouble { Usage, Exists, Damaged, DiskFull, Other };
Telling extract_telling(ExtractTrouble trouble, std::string_view folder, std::string_view detail);

} // namespace kestrune::launcher
