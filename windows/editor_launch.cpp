/*
 * Works out how to open a list entry in an editor. The entry becomes one absolute argument, then
 * findProgram is asked for each known editor in order and the first one found wins; failing all,
 * the desktop opener is used, but only when there is a file to open. The text overload encodes the
 * path to bytes and reuses the byte one.
 */
#include "editor_launch.h"

#include "folder_paths.h"

#include <QFile>
#include <QStringList>

namespace qvext {
namespace {

const QStringList &knownEditors()
{
    static const QStringList editors = {
        QStringLiteral("gnome-text-editor"),
        QStringLiteral("gedit"),
        QStringLiteral("kate"),
        QStringLiteral("kwrite"),
        QStringLiteral("mousepad"),
        QStringLiteral("pluma"),
        QStringLiteral("xed"),
        QStringLiteral("featherpad"),
        QStringLiteral("leafpad"),
        QStringLiteral("geany"),
        QStringLiteral("xedit"),
    };
    return editors;
}

} // namespace

std::optional<Launch> editorLaunch(const QByteArray &entry,
                                   const std::function<QString(const QString &)> &findProgram)
{
    QByteArrayList arguments;
    if (!entry.isEmpty())
        arguments << (entry.startsWith('/') ? entry : joinPath(currentFolder(), entry));
    for (const QString &editor : knownEditors()) {
        const QString found = findProgram(editor);
        if (!found.isEmpty())
            return Launch{found, arguments};
    }
    const QString opener = findProgram(QStringLiteral("xdg-open"));
    // The opener with no argument would have nothing to open, so an empty entry with no editor
    // found gives no value.
    if (!opener.isEmpty() && !arguments.isEmpty())
        return Launch{opener, arguments};
    return std::nullopt;
}

std::optional<Launch> editorLaunch(const QString &entry,
                                   const std::function<QString(const QString &)> &findProgram)
{
    return editorLaunch(QFile::encodeName(entry), findProgram);
}

} // namespace qvext
