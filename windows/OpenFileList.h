#pragma once

#include "list_file_dialog.h"

namespace qvext {

// Replaces the main window's file list with the entries of a list file.
class OpenFileList final : public ListFileDialog {
    Q_OBJECT

public:
    OpenFileList(WindowContext &context, QWidget *owner);

protected:
    std::optional<FileFailure> act(const QByteArray &path) override;
    QString failedWhat() const override { return QStringLiteral("opened from %1"); }
    QString doneWhat() const override { return QStringLiteral("Loaded the file list %1: %2."); }
};

} // namespace qvext
