#pragma once

#include <QStringList>
#include <QStringView>

// Host patterns as OpenSSH reads them in ssh_config Host lines and known_hosts entries: '*' is
// any run of characters, '?' one character, and nothing else is special ('[' and ']' are plain
// characters, unlike in shell globs, so "[host]:2222" is a name, not a set). Letter case is
// ignored.
namespace sshPatterns {

bool matches(QStringView pattern, QStringView name);

// A list of patterns (a Host line's words, a known_hosts entry's comma-separated names) names a
// host when one of its patterns matches and none of its negated ones ("!pattern") does.
bool listMatches(const QStringList &patterns, QStringView name);

// Whether the pattern names one host only: no wildcard and no negation.
bool isConcrete(QStringView pattern);

} // namespace sshPatterns
