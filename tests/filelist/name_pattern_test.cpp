#include "name_pattern.h"

#include "path_text.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace qvext {
namespace {

// The plain reading of a pattern: "*" any run of characters, "?" any one, anything else
// itself without regard to case; tried by recursion over the shown name.
bool plainMatch(const QString &name, qsizetype n, const QString &pattern, qsizetype p)
{
    if (p == pattern.size())
        return n == name.size();
    if (pattern[p] == QLatin1Char('*'))
        return plainMatch(name, n, pattern, p + 1) ||
               (n < name.size() && plainMatch(name, n + 1, pattern, p));
    if (n == name.size())
        return false;
    const bool same =
        pattern[p] == QLatin1Char('?') || pattern[p].toCaseFolded() == name[n].toCaseFolded();
    return same && plainMatch(name, n + 1, pattern, p + 1);
}

bool plainMatches(const QByteArray &name, const QString &patterns)
{
    const QString shown = displayPath(name);
    bool any = false;
    for (const QString &pattern : patterns.split(QLatin1Char(';'))) {
        if (pattern.isEmpty())
            continue;
        any = true;
        if (plainMatch(shown, 0, pattern, 0))
            return true;
    }
    return !any;
}

// Names of printable ASCII (matched byte by byte) and of other bytes (matched as shown),
// against patterns made of the same letters and wildcards.
TEST(NamePattern, AgreesWithThePlainReadingOnRandomNames)
{
    std::mt19937_64 random(5);
    const std::string letters = "aAbB.*?;x";
    const auto pick = [&](const std::string &from) { return from[random() % from.size()]; };
    for (int round = 0; round < 20000; ++round) {
        QByteArray name;
        const std::size_t length = random() % 9;
        const bool odd = random() % 3 == 0;
        for (std::size_t i = 0; i < length; ++i) {
            if (odd && random() % 3 == 0) {
                // A byte that is no printable ASCII: a control character, a lone high byte,
                // or a whole UTF-8 sequence whose case folds (É, é).
                const char *const others[] = {"\x01", "\x7f", "\xe9", "\xc3\x89", "\xc3\xa9"};
                name += others[random() % 5];
            } else {
                name += pick("aAbB.x*?");
            }
        }
        QString patterns;
        const std::size_t patternLength = random() % 7;
        for (std::size_t i = 0; i < patternLength; ++i)
            patterns +=
                random() % 8 == 0 ? QStringLiteral("\u00e9") : QChar::fromLatin1(pick(letters));
        const NamePattern compiled(patterns);
        ASSERT_EQ(compiled.matches(name), plainMatches(name, patterns))
            << name.toHex().toStdString() << " " << patterns.toStdString();
        ASSERT_EQ(compiled.matchesShown(displayPath(name)), plainMatches(name, patterns));
    }
}

TEST(NamePattern, EmptyPartsAreNoPatterns)
{
    EXPECT_TRUE(NamePattern(QString()).isEmpty());
    EXPECT_TRUE(NamePattern(QStringLiteral(";;")).isEmpty());
    EXPECT_TRUE(NamePattern(QStringLiteral(";;")).matches("anything"));
    EXPECT_FALSE(NamePattern(QStringLiteral(";*.txt;")).isEmpty());
    // A "*" in a name is matched by a "*" in the pattern like any other character.
    EXPECT_TRUE(NamePattern(QStringLiteral("*")).matches("*x"));
    EXPECT_TRUE(NamePattern(QStringLiteral("\u212a*")).matches("kelvin")); // folds to k
}

// Random names sorted against the plain order: case-folded shown text, then bytes.
TEST(SortAsShown, AgreesWithThePlainOrderOnRandomNames)
{
    std::mt19937_64 random(9);
    const char *const pieces[] = {"a",    "B",        "b",        "A",    ".", "1",
                                  "\xe9", "\xc3\xa9", "\xc3\x89", "\x01", "Z", "_"};
    for (int round = 0; round < 500; ++round) {
        QByteArrayList names;
        const std::size_t count = random() % 40;
        for (std::size_t i = 0; i < count; ++i) {
            QByteArray name;
            for (std::size_t n = random() % 5; n > 0; --n)
                name += pieces[random() % std::size(pieces)];
            names.append(name);
        }
        QByteArrayList expected = names;
        std::sort(expected.begin(), expected.end(), [](const QByteArray &a, const QByteArray &b) {
            const QString sa = displayPath(a).toCaseFolded();
            const QString sb = displayPath(b).toCaseFolded();
            return sa != sb ? sa < sb : a < b;
        });
        sortAsShown(names);
        ASSERT_EQ(names, expected);
    }
}

} // namespace
} // namespace qvext
