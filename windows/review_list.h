#pragma once

#include <QTreeView>
#include <cstdint>
#include <optional>
#include <set>

namespace qvext {

class ReviewModel;

// The Review window's list of files and their occurrences. Keys: the arrows move, Space
// checks or unchecks the row, Left folds the file (from an occurrence, the file it is in),
// Right unfolds it and then goes to its first occurrence, Enter or a double click asks for
// the preview at the row. Files unfold by themselves while the list is short, and keep
// whether they are unfolded when the filter changes.
class ReviewList final : public QTreeView {
    Q_OBJECT

public:
    explicit ReviewList(ReviewModel *model, QWidget *parent = nullptr);

    // Files that arrive unfold while the list holds no more occurrences than this.
    static constexpr std::uint64_t kUnfoldUpTo = 500;

Q_SIGNALS:
    void previewAsked(const QModelIndex &index);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void toggleCheck(const QModelIndex &index);
    void onFilesArrived(const QModelIndex &parent, int first, int last);
    void onAboutToReset();
    void onReset();

    ReviewModel *m_model;
    std::set<std::size_t> m_unfolded; // by entry of the file list
    // The current row across a reset, by its entry and occurrence, and how far down the
    // view it stood.
    struct Kept {
        std::size_t entry = 0;
        std::optional<std::uint64_t> occurrence;
        int top = 0;
    };
    std::optional<Kept> m_kept;
};

} // namespace qvext
