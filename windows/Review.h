#pragma once

#include "background_work.h"
#include "review_scan.h"

#include <QByteArrayList>
#include <QDialog>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qvext {

class Desktop;
class ReviewList;
class ReviewModel;
class ReviewWorker;

// Shows every change a Replace would make in the file list, before anything is written, and
// lets the user choose which to make: each file that would change (and each that cannot be
// read, with why), each occurrence under it with its line before and after, a check box on
// every row (all checked at first) and the totals of what is checked. The scan runs beside
// the window and shows the files as it finds them; closing the window stops it. Replace
// Checked closes the window with the choice, for the main window to run.
//
// Built afresh each time: it keeps nothing once closed.
class Review final : public QDialog {
    Q_OBJECT

public:
    // entries: the file list as bytes; paths: the same as the engine takes them.
    Review(QByteArrayList entries, std::vector<std::string> paths, ExchangeTexts texts,
           Desktop &desktop, QWidget *owner);
    ~Review() override;

    // After Replace Checked: what the run is to make of each entry of the list.
    std::shared_ptr<const std::vector<std::optional<ReviewedChoice>>> choices() const
    {
        return m_choices;
    }
    // And why it left entries out.
    std::shared_ptr<const std::vector<std::optional<FileFailure>>> leftOut() const
    {
        return m_leftOut;
    }
    bool scanning() const { return m_scanning; }
    ReviewModel *model() const { return m_model; }

Q_SIGNALS:
    // The scan has gone through the list or was stopped.
    void scanEnded();
    // A preview opened from here has closed, or could not be made.
    void previewEnded();

private:
    void onFound(std::vector<ListingReview> found, std::size_t done);
    void onScanEnded(bool stopped);
    void onStopClicked();
    void onReplaceClicked();
    void openPreview(const QModelIndex &index);
    void showTotals();
    void updateButtons();

    Desktop &m_desktop;
    std::size_t m_count;
    bool m_scanning = true;
    bool m_previewing = false;
    std::size_t m_done = 0;
    std::shared_ptr<const std::vector<std::optional<ReviewedChoice>>> m_choices;
    std::shared_ptr<const std::vector<std::optional<FileFailure>>> m_leftOut;

    ReviewModel *m_model;
    QLineEdit *m_filter;
    ReviewList *m_list;
    QLabel *m_totals;
    QLabel *m_status;
    QProgressBar *m_progress;
    QPushButton *m_stopButton;
    QPushButton *m_previewButton;
    QPushButton *m_replaceButton;
    QPushButton *m_closeButton;
    SilentObserver m_quiet;
    // Last, so they stop before anything they report to goes.
    std::unique_ptr<BackgroundWork> m_previewWork;
    std::unique_ptr<ReviewWorker> m_worker;
};

} // namespace qvext
