/*
 * Tests for droppedPaths, which turns a text/uri-list payload into local file paths as raw bytes.
 * A random test builds each URI with plainEncoded and expects the exact bytes back, in order.
 * Fixed cases cover comments, blank lines, lone LF breaks, hosts, other schemes, the scheme in
 * capitals, queries and fragments. A final case reads the list that Qt's own QMimeData writes for
 * a drag.
 */
#include "dropped_paths.h"

#include <QList>
#include <QMimeData>
#include <QSysInfo>
#include <QUrl>
#include <gtest/gtest.h>
#include <random>

namespace qvext {
namespace {

// Percent-encodes every byte but the unreserved ones and "/", as RFC 3986 allows.
QByteArray plainEncoded(const QByteArray &path)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // Unreserved characters and '/' stay as they are, and every other byte is escaped.
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            encoded += c;
        } else {
            encoded += '%';
            // The high nibble comes first, so byte 0xE9 becomes "%E9" and a space becomes "%20".
            encoded += hex[byte >> 4];
            encoded += hex[byte & 15];
        }
    }
    return encoded;
}

// Paths of any bytes but NUL, encoded plainly, come back byte for byte, in order.
TEST(DroppedPaths, AgreesWithPlainEncodingOnRandomPaths)
{
    std::mt19937_64 random(17);
    for (int round = 0; round < 2000; ++round) {
        QByteArrayList paths;
        QByteArray uriList;
        // From zero to four paths per round, so an empty list is also tried.
        for (std::size_t n = random() % 5; n > 0; --n) {
            QByteArray path("/");
            for (std::size_t i = random() % 30; i > 0; --i)
                path += static_cast<char>(1 + random() % 255);
            paths.append(path);
            // CR LF ends each URI, as text/uri-list requires.
            uriList += "file://" + plainEncoded(path) + "\r\n";
        }
        ASSERT_EQ(droppedPaths(uriList), paths) << uriList.toStdString();
    }
}

TEST(DroppedPaths, TakesLocalFilesOnly)
{
    // The machine's own host name counts as local, just like "localhost".
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const struct {
        const char *name;
        QByteArray uriList;
        QByteArrayList paths;
    } cases[] = {
        {"comments and blank lines", "# from a file manager\r\n\r\nfile:///a%20b\r\n", {"/a b"}},
        {"a lone LF and blanks around", "  file:///one \nfile:///two", {"/one", "/two"}},
        {"localhost and this host",
         "file://localhost/x\r\nfile://" + host + "/y\r\n",
         {"/x", "/y"}},
        {"another host", "file://elsewhere.example/z\r\n", {}},
        {"other schemes", "http://example.org/a.html\r\nsmb://server/share\r\n", {}},
        {"the scheme in capitals", "FILE:///up", {"/up"}},
        {"a query and a fragment are no part of the name", "file:///q%3F.html?x#y", {"/q?.html"}},
        {"no absolute path", "file:relative\r\nfile://", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(droppedPaths(c.uriList), c.paths) << c.name;
}

// What a drag made by Qt itself carries.
TEST(DroppedPaths, ReadsWhatQtPutsInADrag)
{
    // setUrls writes the text/uri-list form that droppedPaths reads back.
    QMimeData drag;
    drag.setUrls({QUrl::fromLocalFile(QStringLiteral("/home/u/caf\u00e9 & co.html")),
                  QUrl::fromLocalFile(QStringLiteral("/home/u/100%.txt")),
                  QUrl(QStringLiteral("https://example.org/"))});
    // The https URL is dropped. The é comes back as its UTF-8 bytes, and the '%' in the name as a
    // literal '%', since fromLocalFile escaped it.
    EXPECT_EQ(droppedPaths(drag.data(QStringLiteral("text/uri-list"))),
              (QByteArrayList{QByteArray("/home/u/caf\xc3\xa9 & co.html"),
                              QByteArray("/home/u/100%.txt")}));
}

} // namespace
} // namespace qvext
