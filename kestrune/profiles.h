// profiles.h: the target emulator screens (resolution and density) and operations on them.
// The registry is fixed and profiles are immutable: any thread may read them. get_profile
// throws UnknownProfileError; scale_point throws ProfileDivisionByZeroError on a zero side.
#pragma once
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kestrune::profiles {

class UnknownProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ProfileDivisionByZeroError : public std::domain_error {
public:
    using std::domain_error::domain_error;
};

class DeviceProfile {
public:
    DeviceProfile(QString name, int width, int height, int dpi)
        : m_name(std::move(name)), m_width(width), m_height(height), m_dpi(dpi) {}

    const QString &name() const { return m_name; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int dpi() const { return m_dpi; }

    // "{width}x{height}".
    QString resolution() const;

    // The differences between a measured screen and this profile, resolution first;
    // an absent dpi is not compared.
    QStringList validate(int width, int height, std::optional<int> dpi = std::nullopt) const;

    // A point of this profile's space carried to a screen of the given size: each product
    // formed exactly, the quotient taken as the double nearest to the exact value, then rounded
    // to the nearest integer with ties to even. Throws ProfileDivisionByZeroError on a zero side.
    std::pair<std::int64_t, std::int64_t> scale_point(int x, int y, int width, int height) const;

    friend bool operator==(const DeviceProfile &, const DeviceProfile &) = default;

private:
    QString m_name;
    int m_width;
    int m_height;
    int m_dpi;
};

size_t qHash(const DeviceProfile &profile, size_t seed = 0) noexcept;

inline const QString DEFAULT_PROFILE = QStringLiteral("ldplayer_960x540");

// The registry: profile name to profile.
const QMap<QString, DeviceProfile> &PROFILES();

// The registered profile of that name; no name or an empty one gives the default.
const DeviceProfile &get_profile(const QString &name = QString());

} // namespace kestrune::profiles

template <>
struct std::hash<kestrune::profiles::DeviceProfile> {
    size_t operator()(const kestrune::profiles::DeviceProfile &profile) const noexcept
    {
        return kestrune::profiles::qHash(profile);
    }
};
