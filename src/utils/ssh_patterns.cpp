/*
 * Matches host names against OpenSSH patterns, ignoring letter case. A list rejects a name as soon
 * as any negated pattern matches it, whatever its position in the list.
 */
#include "utils/ssh_patterns.h"

namespace sshPatterns {

namespace {

// Exact equality is checked first, and case folding only when the characters differ.
bool same(QChar a, QChar b) { return a == b || a.toCaseFolded() == b.toCaseFolded(); }

} // namespace

bool matches(QStringView pattern, QStringView name)
{
    // Greedy with one step back to the last '*': linear for patterns with a single '*', and
    // never exponential.
    qsizetype p = 0;
    qsizetype n = 0;
    qsizetype star = -1;
    qsizetype resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || same(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (star >= 0) {
            // On a mismatch, the last '*' takes one more character. For example, "a*c" on "abxc"
            // retries 'c' at 'x', then at the final 'c', where it matches.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the name.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

bool listMatches(const QStringList &patterns, QStringView name)
{
    bool matched = false;
    for (const QString &pattern : patterns) {
        if (pattern.startsWith(u'!')) {
            if (matches(QStringView(pattern).mid(1), name))
                return false;
        } else if (!matched && matches(pattern, name)) {
            matched = true;
        }
    }
    return matched;
}

bool isConcrete(QStringView pattern)
{
    return !pattern.startsWith(u'!') && !pattern.contains(u'*') && !pattern.contains(u'?');
}

} // namespace sshPatterns
