#include "preview_text.h"

#include <QStringDecoder>

namespace qvext {
namespace {

// Shows the text piece by piece and tells where each piece ends in the shown text. The
// decoder keeps a character split between pieces whole; a CR is judged by the byte after
// it in the whole text, so a CR LF split between pieces still shows as one break.
class Shower {
public:
    explicit Shower(std::string_view all)
        : m_all(all)
    {
    }

    int showUpTo(std::size_t end)
    {
        std::string lines;
        lines.reserve(end - m_done);
        for (std::size_t i = m_done; i < end; ++i) {
            const char c = m_all[i];
            if (c != '\r')
                lines += c;
            else if (i + 1 == m_all.size() || m_all[i + 1] != '\n')
                lines += '\n';
        }
        m_done = end;
        m_text += m_decoder.decode(QByteArrayView(lines.data(), qsizetype(lines.size())));
        return static_cast<int>(m_text.size());
    }

    QString finish()
    {
        showUpTo(m_all.size());
        m_text += m_decoder.decode(QByteArrayView());
        return m_text;
    }

private:
    std::string_view m_all;
    std::size_t m_done = 0;
    QStringDecoder m_decoder{QStringDecoder::System};
    QString m_text;
};

} // namespace

ShownPreview shownPreview(std::string_view bytes, const std::vector<std::size_t> &starts,
                          std::size_t length)
{
    ShownPreview shown;
    Shower shower(bytes);
    for (const std::size_t start : starts) {
        const int before = shower.showUpTo(start);
        const int after = shower.showUpTo(start + length);
        shown.replacements.append({before, after - before});
    }
    shown.text = shower.finish();
    return shown;
}

} // namespace qvext
