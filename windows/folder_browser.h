#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QString>
#include <optional>

namespace qvext {

class Desktop;

// Whether a file name matches a ";"-separated list of patterns with "*" and "?" wildcards,
// without regard to case ("*.htm*" matches INDEX.HTM). A pattern with nothing in it
// matches every name.
bool matchesPattern(const QString &name, const QString &patterns);

// folder + separator + name, with no separator added when the folder already ends in one
// (a root such as "/" or "C:\").
QString joinPath(const QString &folder, const QString &name);

// Why a folder cannot be listed, or nothing when it can.
std::optional<QString> unreadableFolder(const QString &folder);

// The drive chooser: the mounted volumes (on Windows, the drive letters), with the volume
// of the working directory first.
class DriveChooser final : public QComboBox {
    Q_OBJECT

public:
    explicit DriveChooser(QWidget *parent);
    QString drive() const { return currentData().toString(); }
    // Shows the drive that holds path, without a driveChosen().
    void showDriveOf(const QString &path);

Q_SIGNALS:
    void driveChosen(); // the user chose another drive
};

// The directory list: the folders from the root down to the current one, then the current
// folder's subfolders. A double click opens a folder.
class DirectoryList final : public QListWidget {
    Q_OBJECT

public:
    explicit DirectoryList(QWidget *parent);
    QString path() const; // the current folder, in the system's notation
    // Opens a folder; when it cannot be read, stays where it was and returns why.
    std::optional<QString> setPath(const QString &folder);

Q_SIGNALS:
    void pathChanged();                        // the path changed
    void openRequested(const QString &folder); // the user double-clicked another folder

private:
    void fill();
    QString m_path;
};

// The file name list: the names of the files in one folder that match the pattern.
class FileNameList final : public QListWidget {
    Q_OBJECT

public:
    explicit FileNameList(QWidget *parent);
    QString path() const { return m_path; }
    void setPath(const QString &folder);
    QString pattern() const { return m_pattern; }
    void setPattern(const QString &pattern);
    QString fileName() const; // the selected name, or the empty text

Q_SIGNALS:
    void nameSelected();      // a name was selected
    void nameDoubleClicked(); // a name was double-clicked

private:
    void fill();
    QString m_path;
    QString m_pattern;
};

// A drive chooser, a directory list and a file name list, wired together:
// another drive moves the directory list there, another folder refills the file name list.
// Starts at the process's working directory. Folders and drives that cannot be read are
// reported. The owner places the three controls.
class FolderBrowser final : public QObject {
    Q_OBJECT

public:
    FolderBrowser(QWidget *parent, const QString &pattern, Desktop &desktop, QWidget *owner);

    DriveChooser *drives() const { return m_drives; }
    DirectoryList *folders() const { return m_folders; }
    FileNameList *files() const { return m_files; }

    // Moves the directory list to folder; a folder or drive that cannot be read is reported
    // and the browser stays where it was.
    bool open(const QString &folder, const char *kind);

private:
    void onDriveChosen();
    void onFolderChanged();

    DriveChooser *m_drives;
    DirectoryList *m_folders;
    FileNameList *m_files;
    Desktop &m_desktop;
    QWidget *m_owner;
};

} // namespace qvext
