#pragma once

#include "list_file_dialog.h"

namespace qvext {

// Writes the main window's file list to a list file, replacing any file of that name.
class SaveFileListAs final : public ListFileDialog {
    Q_OBJECT

public:
    SaveFileListAs(WindowContext &context, QWidget *owner);

protected:
    std::optional<FileFailure> act(const QString &path) override;
    QString failedWhat() const override { return QStringLiteral("saved as %1"); }
};

} // namespace qvext
