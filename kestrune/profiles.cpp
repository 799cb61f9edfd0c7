#include "kestrune/profiles.h"

#include <cmath>

namespace kestrune::profiles {

namespace {

// The double nearest to numerator / denominator (ties to even), for |numerator| < 2^63 and
// 0 < denominator < 2^32, found by exact integer long division so that no intermediate
// rounding can move it.
double nearest_double_quotient(std::uint64_t numerator, std::uint64_t denominator)
{
    constexpr std::uint64_t mantissaLimit = std::uint64_t(1) << 53;
    std::uint64_t quotient = numerator / denominator;
    std::uint64_t remainder = numerator % denominator;
    if (quotient >= mantissaLimit) {
        // Too many integer bits: drop the lowest `shift` of them, rounding on what is dropped
        // together with the fraction remainder / denominator.
        int shift = 0;
        while ((quotient >> shift) >= mantissaLimit)
            ++shift;
        std::uint64_t mantissa = quotient >> shift;
        const std::uint64_t dropped = quotient & ((std::uint64_t(1) << shift) - 1);
        const std::uint64_t half = std::uint64_t(1) << (shift - 1);
        // Compare dropped + remainder/denominator with half, scaled by the denominator (< 2^74
        // would overflow, but dropped < 2^10 and denominator < 2^32 keep it below 2^42).
        const std::uint64_t scaledDropped = dropped * denominator + remainder;
        const std::uint64_t scaledHalf = half * denominator;
        if (scaledDropped > scaledHalf || (scaledDropped == scaledHalf && (mantissa & 1)))
            ++mantissa;
        return std::ldexp(double(mantissa), shift);
    }
    // Extend the quotient with fraction bits until it holds 53 significant bits.
    std::uint64_t mantissa = quotient;
    int fractionBits = 0;
    while (mantissa < (mantissaLimit >> 1) && remainder != 0 && fractionBits < 1100) {
        remainder <<= 1;
        mantissa <<= 1;
        if (remainder >= denominator) {
            remainder -= denominator;
            mantissa |= 1;
        }
        ++fractionBits;
    }
    const std::uint64_t twiceRemainder = remainder << 1;
    if (twiceRemainder > denominator || (twiceRemainder == denominator && (mantissa & 1)))
        ++mantissa;
    return std::ldexp(double(mantissa), -fractionBits);
}

// value * factor / divisor, the product exact, the quotient the nearest double, then rounded
// to the nearest integer with ties to even.
std::int64_t scale(int value, int factor, int divisor)
{
    if (divisor == 0)
        throw ProfileDivisionByZeroError("division by zero: the profile has a zero side");
    const std::int64_t product = std::int64_t(value) * std::int64_t(factor);
    const bool negative = (product < 0) != (divisor < 0);
    const std::uint64_t magnitude = product < 0 ? std::uint64_t(0) - std::uint64_t(product) : std::uint64_t(product);
    const std::uint64_t divisorMagnitude = divisor < 0 ? std::uint64_t(-std::int64_t(divisor)) : std::uint64_t(divisor);
    const double quotient = nearest_double_quotient(magnitude, divisorMagnitude);
    const auto rounded = static_cast<std::int64_t>(std::nearbyint(quotient)); // ties to even
    return negative ? -rounded : rounded;
}

} // namespace

QString DeviceProfile::resolution() const
{
    return QString::number(m_width) + u'x' + QString::number(m_height);
}

QStringList DeviceProfile::validate(int width, int height, std::optional<int> dpi) const
{
    QStringList problems;
    if (width != m_width || height != m_height)
        problems << QStringLiteral("expected %1, got %2").arg(resolution(), QString::number(width) + u'x' + QString::number(height));
    if (dpi && *dpi != m_dpi)
        problems << QStringLiteral("expected %1 DPI, got %2 DPI").arg(QString::number(m_dpi), QString::number(*dpi));
    return problems;
}

std::pair<std::int64_t, std::int64_t> DeviceProfile::scale_point(int x, int y, int width, int height) const
{
    return {scale(x, width, m_width), scale(y, height, m_height)};
}

size_t qHash(const DeviceProfile &profile, size_t seed) noexcept
{
    return qHashMulti(seed, profile.name(), profile.width(), profile.height(), profile.dpi());
}

const QMap<QString, DeviceProfile> &PROFILES()
{
    static const QMap<QString, DeviceProfile> registry{
        {DEFAULT_PROFILE, DeviceProfile(DEFAULT_PROFILE, 960, 540, 160)},
    };
    return registry;
}

const DeviceProfile &get_profile(const QString &name)
{
    const QString key = name.isEmpty() ? DEFAULT_PROFILE : name;
    const auto found = PROFILES().constFind(key);
    if (found == PROFILES().constEnd())
        throw UnknownProfileError(QStringLiteral("unknown device profile '%1'").arg(key).toUtf8().toStdString());
    return found.value();
}

} // namespace kestrune::profiles
