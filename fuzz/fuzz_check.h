// fuzz_check.h: what every parser must hold on any input, checked by the fuzz targets.
// A broken property aborts with a message, which the fuzzer reports as a crash and the corpus
// replay reports as a failed test.
#pragma once
#include "kestrune/preflight/text.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void check(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// A number kept exactly: ASCII digits only, none leading unless the number is 0.
inline void check_number(const kestrune::preflight::DecimalNumber &number)
{
    const QString &digits = number.digits();
    check(!digits.isEmpty(), "a number has at least one digit");
    for (const QChar c : digits)
        check(c >= u'0' && c <= u'9', "a number holds ASCII digits only");
    check(digits == u"0" || digits.front() != u'0', "a number has no leading zero");
}

// Decodes as the checks do, and checks the decoder on the way.
inline QString decode(const QByteArray &bytes)
{
    const QString text = kestrune::preflight::decode_utf8(bytes);
    // Each byte yields at most one UTF-16 unit (four bytes make at most a surrogate pair).
    check(text.size() <= bytes.size(), "decoding never yields more UTF-16 units than bytes");
    // Text decoded without a replacement character was valid UTF-8 and must encode back to the
    // very same bytes (a byte-order mark included).
    if (!text.contains(QChar(QChar::ReplacementCharacter)))
        check(text.toUtf8() == bytes, "valid UTF-8 decodes losslessly");
    return text;
}

} // namespace fuzz
