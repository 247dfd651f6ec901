#pragma once

#include "list_file_dialog.h"

namespace qvext {

// Replaces the main window's file list with the entries of a list file.
class OpenFileList final : public ListFileDialog {
    Q_OBJECT

public:
    OpenFileList(WindowContext &context, QWidget *owner);

protected:
    bool act(const QByteArray &path) override;
};

} // namespace qvext
