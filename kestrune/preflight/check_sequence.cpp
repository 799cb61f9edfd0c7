/*
 * Runs the whole scan and collects its findings in one ordered list that is passed from stage to
 * stage. Host checks come first, then the search for an adb client and its connected emulators,
 * then the checks of each emulator in listing order, and last a verdict over all of them. A
 * failure in the adb stage ends the scan there, while a failing emulator does not keep the next
 * from being checked. Command errors are caught where the command is run and turned into findings.
 */
#include "kestrune/preflight/check_sequence.h"

#include "kestrune/adb_locator.h"
#include "kestrune/preflight/adb_parsers.h"
#include "kestrune/preflight/command_runner.h"
#include "kestrune/preflight/host_checks.h"
#include "kestrune/profiles.h"

#include <optional>

namespace kestrune::preflight {

namespace {

// What the emulator stage needs from the adb stage; when one is returned, `connected` is not
// empty.
struct AdbStage {
    QString adb;
    QStringList connected;
};

// "ADB client", then "ADB response" on failure or the connected-emulator check.
// Returns the client and serials only when at least one emulator is connected.
std::optional<AdbStage> adb_stage(CheckList &results, const CommandTimeouts &timeouts)
{
    const QString adb = adb_locator::find_adb();
    // find_adb may hand back a bare name when it finds nothing, so the file is tested before any
    // command uses it.
    if (!adb_locator::is_regular_file(adb)) {
        results.append({FAIL, QStringLiteral("ADB client"),
                        QStringLiteral("Not found. Install LDPlayer or Android platform-tools, then run this check again.")});
        return std::nullopt;
    }
    results.append({PASS, QStringLiteral("ADB client"), QStringLiteral("Found")});

    const QString responseName = QStringLiteral("ADB response");
    CommandResult listing;
    try {
        listing = _run({adb, QStringLiteral("devices")}, timeouts.listing);
    } catch (const CommandError &error) {
        results.append({FAIL, responseName, QString::fromUtf8(error.what())});
        return std::nullopt;
    }
    // The command ran but reported failure. Its error text becomes the detail, with a fixed
    // message when that text is blank.
    if (listing.returncode != 0) {
        const QString message = trim_white_space(decode_utf8(listing.stderr_data));
        results.append({FAIL, responseName, message.isEmpty() ? QStringLiteral("ADB command failed") : message});
        return std::nullopt;
    }

    const AdbDevices devices = parse_adb_devices(decode_utf8(listing.stdout_data));
    if (devices.connected.isEmpty()) {
        // Unavailable devices matter only when none is connected: with one ready and one offline
        // emulator, the scan goes on and the offline one is not mentioned.
        const QString detail = devices.unavailable.isEmpty()
            ? QStringLiteral("No emulator is connected. Start an LDPlayer instance with local ADB enabled.")
            : QStringLiteral("ADB found an emulator but it is unauthorized or offline. Start LDPlayer, enable local ADB, and accept any authorization prompt.");
        results.append({FAIL, QStringLiteral("Connected emulator"), detail});
        return std::nullopt;
    }
    results.append({PASS, QStringLiteral("Connected emulators"), QString::number(devices.connected.size())});
    return AdbStage{adb, devices.connected};
}

// At most one flag is true. Both stay false when an emulator fails outright, including when its
// profile queries throw.
struct EmulatorOutcome {
    bool compatible = false;
    bool orientationRetry = false;
};

QString size_text(const auto &width, const auto &height)
{
    return width + u'x' + height;
}

// The three checks of one emulator (or the single failed profile check).
EmulatorOutcome check_emulator(CheckList &results, const QStringList &device, const QString &label,
                               const profiles::DeviceProfile &profile, const CommandTimeouts &timeouts)
{
    const QString profileName = label + QStringLiteral(" profile");
    std::optional<ScreenSize> size;
    std::optional<DecimalNumber> density;
    // One try covers both queries: an error in either leaves a single FAIL for this emulator and
    // skips its game and capture checks. Output that merely fails to parse leaves an optional
    // empty instead, which also fails the profile but lets the later checks run.
    try {
        size = parse_screen_size(decode_utf8(
            _run(device + QStringList{QStringLiteral("shell"), QStringLiteral("wm"), QStringLiteral("size")}, timeouts.query).stdout_data));
        density = parse_density(decode_utf8(
            _run(device + QStringList{QStringLiteral("shell"), QStringLiteral("wm"), QStringLiteral("density")}, timeouts.query).stdout_data));
    } catch (const CommandError &error) {
        results.append({FAIL, profileName, QString::fromUtf8(error.what())});
        return {};
    }
    // The optionals are tested first, so the comparisons are not reached with an absent size or
    // density. All three numbers must match the profile exactly.
    const bool profileOk = size && density && size->width.equals(profile.width())
        && size->height.equals(profile.height()) && density->equals(profile.dpi());
    const QString profileDetail = size && density
        ? size_text(size->width.digits(), size->height.digits()) + QStringLiteral(" at ") + density->digits() + QStringLiteral(" DPI")
        : QStringLiteral("Could not read resolution or density");
    results.append({profileOk ? PASS : FAIL, profileName, profileDetail});

    bool gameInstalled = false;
    try {
        const CommandResult game = _run(device + QStringList{QStringLiteral("shell"), QStringLiteral("pm"),
                                                             QStringLiteral("path"), GAME_PACKAGE},
                                        timeouts.query);
        // Both signs are required, since pm prints a "package:" line for an installed package. A
        // command error counts as not installed.
        gameInstalled = game.returncode == 0 && game.stdout_data.contains("package:");
    } catch (const CommandError &) {
        gameInstalled = false;
    }
    results.append(gameInstalled
                       ? Check{PASS, label + QStringLiteral(" game installation"), QStringLiteral("Doomsday: Last Survivors detected")}
                       : Check{FAIL, label + QStringLiteral(" game installation"),
                               QStringLiteral("Game package not detected; install the game in this LDPlayer instance")});

    std::optional<PngSize> dimensions;
    try {
        // exec-out delivers the raw bytes, and they go to the PNG reader undecoded; treating them
        // as text would damage the image header.
        const CommandResult capture = _run(device + QStringList{QStringLiteral("exec-out"), QStringLiteral("screencap"), QStringLiteral("-p")},
                                           timeouts.capture);
        if (capture.returncode == 0)
            dimensions = png_dimensions(capture.stdout_data);
    } catch (const CommandError &) {
        dimensions.reset();
    }
    // The unsigned dimensions are widened to 64 bits, so a value above 2147483647 stays positive
    // in the comparison.
    const bool captureOk = dimensions && std::int64_t(dimensions->width) == profile.width()
        && std::int64_t(dimensions->height) == profile.height();
    // Width and height swapped: for a profile of 1080x1920, a capture of 1920x1080 is rotated. If
    // a profile were square, both tests would hold and the PASS branch below would win, as it is
    // tried first.
    const bool rotatedCapture = dimensions && std::int64_t(dimensions->width) == profile.height()
        && std::int64_t(dimensions->height) == profile.width();
    const QString captureName = label + QStringLiteral(" screen capture");
    if (!dimensions) {
        results.append({FAIL, captureName, QStringLiteral("Could not capture a valid emulator screenshot")});
    } else {
        const QString captured = size_text(QString::number(dimensions->width), QString::number(dimensions->height));
        if (captureOk)
            results.append({PASS, captureName, captured + QStringLiteral(" PNG captured")});
        else if (rotatedCapture)
            results.append({WARNING, captureName, QStringLiteral("Captured ") + captured
                                + QStringLiteral("; open the game in LDPlayer and rerun to confirm its active orientation")});
        else
            results.append({FAIL, captureName, QStringLiteral("Captured ") + captured + QStringLiteral("; expected ")
                                + profile.resolution()});
    }

    EmulatorOutcome outcome;
    outcome.compatible = profileOk && gameInstalled && captureOk;
    // Orientation must be the one thing in the way: a rotated capture with a wrong density or a
    // missing game does not count as a retry.
    outcome.orientationRetry = !outcome.compatible && profileOk && gameInstalled && rotatedCapture;
    return outcome;
}

void emulator_stage(CheckList &results, const AdbStage &adb, const CommandTimeouts &timeouts)
{
    // The same profile is the yardstick for all emulators of the scan.
    const profiles::DeviceProfile &profile = profiles::get_profile();
    int compatible = 0;
    int orientationRetry = 0;
    for (qsizetype i = 0; i < adb.connected.size(); ++i) {
        const QString label = QStringLiteral("Emulator %1").arg(i + 1);
        // Start of each command line for this emulator. The -s option names the target, without
        // which adb refuses a command when several devices are connected.
        const QStringList device{adb.adb, QStringLiteral("-s"), adb.connected[i]};
        const EmulatorOutcome outcome = check_emulator(results, device, label, profile, timeouts);
        compatible += outcome.compatible ? 1 : 0;
        orientationRetry += outcome.orientationRetry ? 1 : 0;
    }

    const QString verdictName = QStringLiteral("Compatibility result");
    // One compatible emulator is enough for a PASS, whatever the others did. With one compatible,
    // one rotated and one failing, the verdict is PASS with a count of 1, and the findings of the
    // other two stay in the list.
    if (compatible >= 1)
        results.append({PASS, verdictName, QStringLiteral("%1 emulator instance(s) passed the preflight checks").arg(compatible)});
    else if (orientationRetry >= 1)
        results.append({WARNING, verdictName,
                         QStringLiteral("Emulator setup and game installation were detected, but screen orientation needs confirmation. Open the game and rerun the check.")});
    else
        results.append({FAIL, verdictName, QStringLiteral("No connected emulator passed all required checks")});
}

} // namespace

CheckList run_checks()
{
    return run_checks(CommandTimeouts{});
}

CheckList run_checks(const CommandTimeouts &timeouts)
{
    CheckList results = host_checks();
    // Runs whatever the host checks found. When it returns nothing, its own FAIL is the last entry
    // and no "Compatibility result" is added, so a reader of the list must not count on that
    // entry.
    const std::optional<AdbStage> adb = adb_stage(results, timeouts);
    if (adb)
        emulator_stage(results, *adb, timeouts);
    return results;
}

} // namespace kestrune::preflight
