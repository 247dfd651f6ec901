#pragma once

#include <QByteArray>
#include <QByteArrayList>

namespace qvext {

// The local paths a drag from a file manager carries: the file URLs of its text/uri-list
// data, percent-decoded to the exact bytes of the names. Comments, other schemes and files
// on other hosts are passed over.
QByteArrayList droppedPaths(const QByteArray &uriList);

} // namespace qvext
