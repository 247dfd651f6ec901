/*
 * Matches file names against case-folded wildcard patterns and sorts names in the order they are
 * shown. The constructor folds each non-empty ";"-separated part once. matches folds printable
 * ASCII bytes directly and sends any other name through displayPath to matchesShown. Both paths
 * share one greedy matcher. sortAsShown builds each name's folded key once, before sorting, rather
 * than inside the comparator.
 */
#include "name_pattern.h"

#include "path_text.h"

#include <algorithm>
#include <vector>

namespace qvext {
namespace {

// Iterative matching with one saved place for the last "*"; foldedAt(i) is the name's i-th
// character, case-folded.
template<class FoldedAt>
bool wildcardMatch(qsizetype nameSize, FoldedAt foldedAt, QStringView pattern)
{
    // starAt is the last "*" seen and resumeAt is where the name stands after what it covers. On a
    // mismatch the star takes one more character and matching resumes there. Example: "*.txt"
    // against "a.txt": '.' fails against 'a', so resumeAt becomes 1 and ".txt" then matches.
    qsizetype n = 0, p = 0, starAt = -1, resumeAt = 0;
    while (n < nameSize) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == QLatin1Char('?') || pattern[p] == foldedAt(n))) {
            ++n;
            ++p;
        } else if (starAt >= 0) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    // Once the name is used up, only trailing stars may remain, each matching nothing, so "a*"
    // matches "a".
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

// Printable ASCII shows as itself, one character per byte, and folds as tolower does.
bool showsAsItself(QByteArrayView name)
{
    // Only bytes 0x20 to 0x7E pass; a UTF-8 sequence or a control byte needs displayPath to become
    // shown text.
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

QChar foldedAscii(char c)
{
    // Folds only A to Z, as toCaseFolded does for ASCII, so this path agrees with matchesShown.
    return QLatin1Char(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

} // namespace

NamePattern::NamePattern(const QString &patterns)
{
    // Empty parts, as in "*.txt;;", are skipped, so a text of only separators leaves the list
    // empty and matches every name.
    for (const QStringView pattern : QStringView(patterns).split(QLatin1Char(';'))) {
        if (pattern.isEmpty())
            continue;
        QString folded(pattern.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < pattern.size(); ++i)
            folded[i] = pattern[i].toCaseFolded();
        m_patterns.append(folded);
    }
}

bool NamePattern::matches(QByteArrayView name) const
{
    if (m_patterns.isEmpty())
        return true;
    // The pattern then meets the escapes displayPath writes, such as \xE9, rather than the raw
    // bytes.
    if (!showsAsItself(name))
        return matchesShown(displayPath(name.toByteArray()));
    const auto foldedAt = [&name](qsizetype i) { return foldedAscii(name[i]); };
    return std::any_of(m_patterns.begin(), m_patterns.end(), [&](const QString &pattern) {
        return wildcardMatch(name.size(), foldedAt, pattern);
    });
}

bool NamePattern::matchesShown(QStringView shown) const
{
    if (m_patterns.isEmpty())
        return true;
    const auto foldedAt = [shown](qsizetype i) { return shown[i].toCaseFolded(); };
    return std::any_of(m_patterns.begin(), m_patterns.end(), [&](const QString &pattern) {
        return wildcardMatch(shown.size(), foldedAt, pattern);
    });
}

void sortAsShown(QByteArrayList &names)
{
    struct Keyed {
        QString key;
        QByteArray name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<std::size_t>(names.size()));
    for (QByteArray &name : names) {
        QString key = showsAsItself(name) ? QString::fromLatin1(name) : displayPath(name);
        keyed.push_back({std::move(key).toCaseFolded(), std::move(name)});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        const int byText = QStringView(a.key).compare(QStringView(b.key));
        // Names whose folded keys are equal, such as "A.txt" and "a.txt", fall back to byte order,
        // so the result does not depend on the input order.
        return byText != 0 ? byText < 0 : a.name < b.name;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        names[static_cast<qsizetype>(i)] = std::move(keyed[i].name);
}

} // namespace qvext
