#pragma once

#include "list_file_dialog.h"

namespace qvext {

// Writes the main window's file list to a list file; an existing file is replaced only when
// the user says so.
class SaveFileListAs final : public ListFileDialog {
    Q_OBJECT

public:
    SaveFileListAs(WindowContext &context, QWidget *owner);

protected:
    bool mayAct(const QByteArray &path) override;
    bool act(const QByteArray &path) override;
};

} // namespace qvext
