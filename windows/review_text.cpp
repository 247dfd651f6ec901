/*
 * Turns raw bytes into the text the Review window shows, and builds the before and after lines for
 * one occurrence from its excerpt. shownChange calls shownText twice per line: unmarked for the
 * context, so tabs widen to blanks, and marked for the changed text, so line breaks and tabs stay
 * visible as single marks. plainLine flattens either line into bracketed plain text.
 */
#include "review_text.h"

#include "preview_document.h"

namespace qvext {
namespace {

constexpr char16_t kLineBreakMark = 0x23ce; // ⏎
constexpr char16_t kControlPictures = 0x2400;
constexpr char16_t kDeletePicture = 0x2421;
const QString kCut = QStringLiteral("\u2026");

} // namespace

QString shownText(std::string_view bytes, bool marked)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t at = 0; at < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[at]);
        if (marked && (c == '\r' || c == '\n')) {
            text += QChar(kLineBreakMark);
            // A CR LF pair is consumed together and shows as one mark, the same as a lone CR or
            // LF.
            at += (c == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') ? 2 : 1;
        } else if (c == '\t' && !marked) {
            text += QStringLiteral("    ");
            ++at;
        } else if (c < 0x20) {
            text += QChar(static_cast<char16_t>(kControlPictures + c));
            ++at;
        } else if (c == 0x7f) {
            text += QChar(kDeletePicture);
            ++at;
        } else {
            // Any other byte starts a character whose code and length come from characterCode and
            // characterBytes, so at moves past the whole sequence.
            text += QChar::fromUcs4(characterCode(bytes, at));
            at += characterBytes(bytes, at);
        }
    }
    return text;
}

ShownChange shownChange(const Excerpt &excerpt, std::string_view replacement)
{
    const QString before =
        (excerpt.cutBefore ? kCut : QString()) + shownText(excerpt.before, false);
    const QString after = shownText(excerpt.after, false) + (excerpt.cutAfter ? kCut : QString());
    ShownChange change;
    change.before = {{ShownPiece::Context, before},
                     {ShownPiece::Removed, shownText(excerpt.found, true)},
                     {ShownPiece::Context, after}};
    // Both lines reuse the same context strings, so only the middle piece differs. An empty
    // replacement still gets a Deleted piece, so the place of the occurrence stays marked.
    change.after = {{ShownPiece::Context, before},
                    replacement.empty()
                        ? ShownPiece{ShownPiece::Deleted, QString()}
                        : ShownPiece{ShownPiece::Inserted, shownText(replacement, true)},
                    {ShownPiece::Context, after}};
    return change;
}

QString plainLine(const ShownLine &line)
{
    QString text;
    for (const ShownPiece &piece : line) {
        switch (piece.kind) {
        case ShownPiece::Context:
            text += piece.text;
            break;
        case ShownPiece::Removed:
            text += QStringLiteral("[-") + piece.text + QStringLiteral("-]");
            break;
        case ShownPiece::Inserted:
            text += QStringLiteral("{+") + piece.text + QStringLiteral("+}");
            break;
        case ShownPiece::Deleted:
            text += QStringLiteral("{++}");
            break;
        }
    }
    return text;
}

} // namespace qvext
