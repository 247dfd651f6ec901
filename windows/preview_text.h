#pragma once

#include <string>
#include <vector>

#include <QList>
#include <QString>
#include <string_view>

namespace qvext {

// The working text as the Preview window shows it: decoded with the system's 8-bit
// encoding, each line break (CR LF, CR or LF) starting a new line, and the places of the
// replacements in the shown text.
struct ShownPreview {
    struct Range {
        int start;
        int length;
    };
    QString text;
    QList<Range> replacements;
};

// starts: where each replacement begins in bytes; length: how long each one is.
ShownPreview shownPreview(std::string_view bytes, const std::vector<std::size_t> &starts,
                          std::size_t length);

} // namespace qvext
