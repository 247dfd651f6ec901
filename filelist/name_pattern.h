#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

namespace qvext {

// A ";"-separated list of file name patterns with "*" and "?" wildcards, as in
// "*.htm*;*.txt", matched without regard to case against a name as it is shown
// (displayPath), so "*.htm*" matches INDEX.HTM. Made once and matched against many names.
class NamePattern {
public:
    explicit NamePattern(const QString &patterns);

    // Whether the list holds no pattern at all (empty parts between separators do not count).
    bool isEmpty() const { return m_patterns.isEmpty(); }
    // Whether the name matches one of the patterns; an empty list matches every name.
    bool matches(QByteArrayView name) const;
    // The same for a name already turned into the text that is shown.
    bool matchesShown(QStringView shown) const;

private:
    QList<QString> m_patterns; // each case-folded once
};

// The order a person reads names in: without regard to case, as they are shown, then by
// their bytes so that two names shown alike keep one order.
void sortAsShown(QByteArrayList &names);

} // namespace qvext
