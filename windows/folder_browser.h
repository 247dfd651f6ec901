#pragma once

#include <QByteArray>
#include <QComboBox>
#include <QListWidget>
#include <QString>
#include <optional>

namespace qvext {

class Desktop;

// The drive chooser: the mounted volumes, with the volume of the working directory first.
// A drive picked from its list is chosen at once; one reached by the arrow keys, typing or
// the wheel while the list is closed is only shown, and chosen by Enter or on leaving the
// box, so passing over a drive does not leave the folder the user was in.
class DriveChooser final : public QComboBox {
    Q_OBJECT

public:
    explicit DriveChooser(QWidget *parent);
    QByteArray drive() const { return currentData().toByteArray(); }
    // Shows the drive that holds path, without a driveChosen().
    void showDriveOf(const QByteArray &path);

Q_SIGNALS:
    void driveChosen(); // the user chose another drive

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void onActivated();
    void choosePending();

    bool m_stepping = false; // inside a key or the wheel: a drive shown, not chosen
    bool m_pending = false;  // a drive shown that is not chosen yet
};

// The directory list: the folders from the root down to the current one, then the current
// folder's subfolders, each indented by its level. Typing a name's first letters
// highlights it. A double click, Enter, Space or Right opens the highlighted folder;
// Backspace or Left opens the parent. Enter stays here, so it never presses a dialog's
// default button while a folder is highlighted.
class DirectoryList final : public QListWidget {
    Q_OBJECT

public:
    explicit DirectoryList(QWidget *parent);
    QByteArray path() const { return m_path; } // the current folder
    // Opens a folder; when it cannot be read, stays where it was and returns why.
    std::optional<QString> setPath(const QByteArray &folder);

Q_SIGNALS:
    void pathChanged();                           // the path changed
    void openRequested(const QByteArray &folder); // the user asked for another folder

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void openHighlighted();
    // cameFrom: highlighted when listed, so going up keeps the user's place.
    void fill(const QByteArray &cameFrom);
    QByteArray m_path;
};

// The file name list: the names of the files in one folder that match the pattern
// (NamePattern), in the order they are shown.
class FileNameList final : public QListWidget {
    Q_OBJECT

public:
    explicit FileNameList(QWidget *parent);
    QByteArray path() const { return m_path; }
    void setPath(const QByteArray &folder);
    QString pattern() const { return m_pattern; }
    void setPattern(const QString &pattern);
    QByteArray fileName() const;      // the first selected name's bytes, or nothing
    QByteArrayList fileNames() const; // every selected name, in the order shown

Q_SIGNALS:
    void nameSelected();      // a name was selected
    void nameDoubleClicked(); // a name was double-clicked

private:
    void fill();
    QByteArray m_path;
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
    bool open(const QByteArray &folder, const char *kind);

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
