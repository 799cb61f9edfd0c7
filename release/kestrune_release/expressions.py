"""SPDX licence expressions: the alternatives an expression offers, and the one the downloads
are shipped under."""

from license_expression import ExpressionError, LicenseSymbol, LicenseWithExceptionSymbol, Licensing

from .common import fail

# The licence Qt's libraries are used under, of those their expressions offer; the GPL-3.0 text
# always comes along, since the LGPL-3.0 is a set of permissions added to it.
QT_ELECTED = "LGPL-3.0-only"
QT_COMMERCIAL = "LicenseRef-Qt-Commercial"
# Identifiers are kept as written: none is looked up in a list of known licences.
LICENSING = Licensing()


def parse_expression(expression):
    """An SPDX expression as the alternatives it offers, in its order: each a list of (licence,
    exception or None) that apply together. AND binds tighter than OR; a parenthesised choice
    inside an AND gives one alternative for each of its own ("(A OR B) AND C": A and C, B and C)."""
    try:
        tree = LICENSING.parse(expression)
    except ExpressionError as error:
        fail(f"cannot read the licence expression {expression!r} ({error})")
    if tree is None:
        fail(f"cannot read the licence expression {expression!r} (empty)")
    return _alternatives(tree)


def _alternatives(node):
    if isinstance(node, LicenseWithExceptionSymbol):
        return [[(node.license_symbol.key, node.exception_symbol.key)]]
    if isinstance(node, LicenseSymbol):
        return [[(node.key, None)]]
    children = [_alternatives(child) for child in node.args]
    if isinstance(node, LICENSING.OR):
        return [terms for alternatives in children for terms in alternatives]
    combined = [[]]  # AND: every choice of one alternative from each side
    for alternatives in children:
        combined = [terms + more for terms in combined for more in alternatives]
    return combined


def elected(expression):
    """The terms of the alternative the downloads use: the LGPL-3.0 where offered, else the first
    alternative that needs no commercial agreement."""
    alternatives = parse_expression(expression)
    for terms in alternatives:
        if any(licence == QT_ELECTED for licence, _ in terms):
            return terms
    for terms in alternatives:
        if not any(licence == QT_COMMERCIAL for licence, _ in terms):
            return terms
    fail(f"no alternative of {expression!r} can be shipped")
