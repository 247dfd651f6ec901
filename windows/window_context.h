#pragma once

#include "file_list.h"
#include "folder_tree.h"
#include "instructions_guide.h"
#include "undo_store.h"

#include <QLatin1String>
#include <QRect>
#include <QString>
#include <functional>
#include <string>

namespace qvext {

class Desktop;

// The file pattern the Edit File List dialog offers until the user applies another.
inline constexpr QLatin1String kDefaultFilePattern("*.htm*;*.txt");

// The state every window works on, for as long as the program runs. The main window owns
// it and hands it to each dialog it opens, so no dialog needs the main window itself.
struct WindowContext {
    // mainFrame: the main window's outer edges, beside which the guided walk shows itself.
    WindowContext(Desktop &seam, std::function<QRect()> mainFrame)
        : desktop(seam)
        , guide(std::move(mainFrame))
    {
    }

    Desktop &desktop;        // message boxes and program starts go through it
    FileList fileList;       // the list a Replace works on
    QString filePattern;     // the pattern last applied in the Edit File List dialog
    TreeOptions treeOptions; // what the last folder tree added left out
    InstructionsGuide guide; // the guided walk, moved on by the windows
    std::string undoFolder = defaultUndoFolder(); // where runs keep what undo needs
    std::function<void(const QString &)> showStatus;
};

} // namespace qvext
