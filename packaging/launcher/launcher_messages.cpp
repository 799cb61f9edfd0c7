/*
 * Turns Windows error codes into kinds of trouble, and those into the sentences a person reads.
 * unpack_trouble() and start_trouble() sort a code; telling() and extract_telling() then word the
 * case around the folder or its drive and carry the technical detail along unchanged. The
 * resulting Telling joins the two parts only when box() or line() is called. Everything works on
 * its arguments alone, with no Windows call.
 */
#include "launcher_messages.h"

namespace kestrune::launcher {

namespace {

// Ends in a colon and a space: each case of telling() continues this sentence.
constexpr std::string_view CANNOT_START = "Velquist Compatibility Check cannot start: ";
// Follows "use" or "Use" and closes the message, hence the final full stop.
constexpr std::string_view ZIP = "the ZIP download of Velquist Compatibility Check instead.";

// "drive C:", a network share, or "the system drive" where the path is unknown.
std::string drive_phrase(std::string_view path)
{
    const std::string where = drive_of(path);
    // A result of two characters is taken for a letter and its colon and gets the word "drive"; a
    // share stands by itself.
    return path.empty() ? std::string("the system drive") : where.size() == 2 ? "drive " + where : where;
}

} // namespace

Trouble unpack_trouble(std::uint32_t windowsError)
{
    // ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL, ERROR_DISK_QUOTA_EXCEEDED
    return windowsError == 39 || windowsError == 112 || windowsError == 1295 ? Trouble::DiskFull : Trouble::Unpack;
}

Trouble start_trouble(std::uint32_t windowsError)
{
    // These codes mean that starting was refused, so the advice becomes to look at security
    // settings rather than just to start again. A code not listed falls back to the general Start.
    switch (windowsError) {
    case 5:    // ERROR_ACCESS_DENIED: execution denied by an access list or a rule
    case 225:  // ERROR_VIRUS_INFECTED
    case 226:  // ERROR_VIRUS_DELETED
    case 786:  // ERROR_ACCESS_DISABLED_NO_SAFER_UI_BY_POLICY
    case 1260: // ERROR_ACCESS_DISABLED_BY_POLICY (software restriction, AppLocker)
    case 4551: // ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION (application control)
        return Trouble::Blocked;
    default:
        return Trouble::Start;
    }
}

std::string drive_of(std::string_view path)
{
    // Clearing bit 0x20 makes an ASCII letter upper case: "c:\temp" gives "C:". The range test
    // before it ensures that only letters get there.
    if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return std::string(1, char(path[0] & ~0x20)) + ":";
    // Keeps everything before the backslash that follows the share: "\\server\share\x" gives
    // "\\server\share". With no such backslash, share is npos and the whole path is returned. Pass
    // the plain form: "\\?\C:\x" would give "\\?\C:".
    if (path.substr(0, 2) == "\\\\") {
        const std::size_t server = path.find('\\', 2);
        const std::size_t share = server == std::string_view::npos ? server : path.find('\\', server + 1);
        return std::string(path.substr(0, share));
    }
    return std::string(path);
}

std::string Telling::box() const
{
    // Without a detail, the blank line and the brackets are left out too.
    return detail.empty() ? message : message + "\n\n(" + detail + ")";
}

std::string Telling::line() const
{
    return detail.empty() ? message : message + " (" + detail + ")";
}

Telling telling(Trouble trouble, std::string_view temp, std::string_view detail)
{
    // With temp empty, the phrase stands without brackets, so the sentences below still read
    // properly.
    const std::string folder = temp.empty() ? std::string("Windows' folder for temporary files")
                                            : "Windows' folder for temporary files (" + std::string(temp) + ")";
    std::string message(CANNOT_START);
    // There is no default: a Trouble added without a case would leave only the opening words as
    // the message.
    switch (trouble) {
    case Trouble::Damaged:
        message += "this download is damaged or incomplete. Download it again.";
        break;
    case Trouble::NoTemp:
        message += folder + " is missing or cannot be used. Sign out of Windows and in again, or use " + std::string(ZIP);
        break;
    case Trouble::DiskFull: {
        // An empty temp gives "the system drive", which fits both places in the sentence.
        const std::string drive = drive_phrase(temp);
        message += "there is not enough free space on " + drive + " to unpack it. Free some space on " + drive
                   + " and start it again, or use " + std::string(ZIP);
        break;
    }
    case Trouble::Unpack:
        message += "it could not be unpacked into " + folder + ". Start it again, or use " + std::string(ZIP);
        break;
    case Trouble::PathTooLong:
        message += "the path of " + folder + " is too long for Windows to start a program from it. Use " + std::string(ZIP);
        break;
    case Trouble::Blocked:
        message += "Windows did not allow it to run from " + folder
                   + "; a security setting or antivirus software may block programs there. Use " + std::string(ZIP);
        break;
    case Trouble::Start:
        message += "Windows could not start it. Start it again, or use " + std::string(ZIP);
        break;
    }
    return {message, std::string(detail)};
}

Telling extract_telling(ExtractTrouble trouble, std::string_view folder, std::string_view detail)
{
    // Has no closing punctuation, so that a case can go on with a colon and the reason or end the
    // sentence. Usage does not use it, having no single folder to name.
    const std::string into = "Velquist Compatibility Check was not extracted into " + std::string(folder);
    std::string message;
    switch (trouble) {
    case ExtractTrouble::Usage:
        message = "Velquist Compatibility Check was not extracted: --extract needs one folder to extract into, as in "
                  "--extract \"C:\\Velquist Compatibility Check\".";
        break;
    case ExtractTrouble::Exists:
        message = into + ": it exists already. Name a folder that does not exist yet: it is created.";
        break;
    case ExtractTrouble::Damaged:
        message = into + ": this download is damaged or incomplete. Download it again.";
        break;
    case ExtractTrouble::DiskFull: {
        // Needs a full path: drive_of() returns a relative one whole, and it would be named as if
        // it were the drive.
        const std::string drive = drive_phrase(folder);
        message = into + ": there is not enough free space on " + drive + ". Free some space on " + drive + " and try again.";
        break;
    }
    case ExtractTrouble::Other:
        message = into + ". Try again, or use the ZIP download of Velquist Compatibility Check instead.";
        break;
    }
    return {message, std::string(detail)};
}

} // namespace kestrune::launcher
