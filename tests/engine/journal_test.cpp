// The journal's records come back exactly as written; a journal cut anywhere, or damaged in
// its framing, ends at the last whole record before the damage; damaged old bytes are caught
// when they are put back; and the content hash is xxHash64.
#include "content_hash.h"
#include "engine_support.h"
#include "journal.h"
#include "put_back.h"
#include "run_journal.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvext {
namespace {

using test::TempDir;

using test::KiB;
using test::MiB;

// Fills a string of the given size with the low byte of successive draws, so a fixed seed always
// gives the same bytes and every test below repeats exactly.
std::string randomBytes(std::mt19937_64 &random, std::size_t size)
{
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Reads up to size bytes at offset at without moving the file offset. A short read shrinks the
// result, and a failed pread, which returns -1, is clamped to 0, giving an empty string instead of
// a negative resize.
std::string bytesAt(int fd, off_t at, std::size_t size)
{
    std::string bytes(size, '\0');
    const ssize_t n = ::pread(fd, bytes.data(), size, at);
    bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return bytes;
}

// A failing fstat is reported as a test failure, and the zero-initialised stat then gives a size
// of 0.
off_t sizeOf(int fd)
{
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    return info.st_size;
}

// A journal file of its own, read and damaged through fd().
class JournalFile {
public:
    // m_fd's initializer opens a path inside m_dir. That only works because m_dir is declared
    // before m_fd and members are built in declaration order; swapping the two fields would use
    // m_dir before it exists. O_TRUNC gives each instance an empty journal.
    JournalFile()
        : m_fd(::open(m_dir.file("journal").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
    {
    }
    // The writer gets a dup of m_fd, so it holds its own descriptor on the same open file while
    // the tests go on reading, truncating and damaging through fd().
    JournalWriter writer() const { return JournalWriter(Descriptor(::dup(m_fd.get())), 0); }
    int fd() const { return m_fd.get(); }
    // A journal that readJournal refuses fails the test, but empty contents are still returned, so
    // the caller's later checks fail plainly instead of dereferencing an empty optional.
    JournalContents read() const
    {
        std::optional<JournalContents> contents = readJournal(m_fd.get());
        EXPECT_TRUE(contents.has_value());
        return contents ? *contents : JournalContents{};
    }
    // The whole file image, as used to rebuild a journal cut at any length.
    std::string bytes() const { return bytesAt(fd(), 0, static_cast<std::size_t>(sizeOf(fd()))); }
    // XORs one byte in place with the mask. XOR undoes itself, so a second call with the same mask
    // restores the byte; the damage tests rely on this to damage one byte at a time.
    void flip(off_t at, unsigned char bits) const
    {
        std::string byte = bytesAt(fd(), at, 1);
        byte[0] = static_cast<char>(static_cast<unsigned char>(byte[0]) ^ bits);
        ASSERT_EQ(::pwrite(fd(), byte.data(), 1, at), 1);
    }

private:
    TempDir m_dir;
    Descriptor m_fd;
};

// A record as written, and where the writer says it lies.
struct Written {
    RecordType type;
    std::string meta;
    std::string data;
    // start, end, dataOffset and dataHash are taken from the writer, not from the test's own
    // arithmetic, and expectRecords then checks them against what readJournal finds.
    off_t start = 0;
    off_t end = 0;
    off_t dataOffset = 0;
    std::uint64_t dataHash = 0;
};

// Appends a record at once or in random pieces, as the run does with a file's old bytes.
Written put(JournalWriter &writer, std::mt19937_64 &random, RecordType type, std::string meta,
            std::string data)
{
    Written w{type, std::move(meta), std::move(data)};
    // start is read before appending, so it is the offset where this record's bytes begin; end,
    // read afterwards, is where the next record begins.
    w.start = writer.end();
    // About half the records go through append in one call and half through begin, data and
    // finish, so both paths are checked against the same reader.
    if (random() % 2 == 0) {
        EXPECT_EQ(writer.append(w.type, w.meta, w.data), 0);
    } else {
        EXPECT_EQ(writer.begin(w.type, w.meta, w.data.size()), 0);
        for (std::size_t at = 0; at < w.data.size();) {
            // Pieces from empty to over the writer's buffer.
            const std::size_t limit = random() % 4 == 0 ? 2 * MiB : 300;
            // random() % limit may be 0, so empty pieces are given too. With limit 300 a piece is
            // 0 to 299 bytes, with 2 MiB just under 2 MiB, and the last piece is clamped to what
            // is left.
            const std::size_t n = std::min<std::size_t>(w.data.size() - at, random() % limit);
            EXPECT_EQ(writer.data(std::string_view(w.data).substr(at, n)), 0);
            at += n;
        }
        EXPECT_EQ(writer.finish(), 0);
    }
    w.end = writer.end();
    // The last data offset and hash are read right after the record ends, before another append
    // can replace them.
    w.dataOffset = writer.lastDataOffset();
    w.dataHash = writer.lastDataHash();
    return w;
}

// Every record type that random records are drawn from.
const RecordType kTypes[] = {RecordType::RunStart, RecordType::FileBegin, RecordType::FileDone,
                             RecordType::RunEnd,   RecordType::UndoStart, RecordType::UndoFile,
                             RecordType::UndoEnd,  RecordType::FileLeft};

// Builds a record of a random type with 0 to 119 bytes of meta and 0 to mostData bytes of data,
// inclusive; mostData 0 always gives empty data.
Written putRandom(JournalWriter &writer, std::mt19937_64 &random, std::size_t mostData)
{
    const RecordType type = kTypes[random() % std::size(kTypes)];
    std::string meta = randomBytes(random, random() % 120);
    std::string data = randomBytes(random, mostData == 0 ? 0 : random() % (mostData + 1));
    return put(writer, random, type, std::move(meta), std::move(data));
}

// The journal holds exactly the first count records written, and ends after them.
void expectRecords(const JournalFile &file, const JournalContents &contents,
                   const std::vector<Written> &written, std::size_t count)
{
    // A count that differs stops the check here, before written or records are indexed by it.
    ASSERT_EQ(contents.records.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        const Record &r = contents.records[i];
        const Written &w = written[i];
        EXPECT_EQ(r.type, w.type) << "record " << i;
        EXPECT_TRUE(r.meta == w.meta) << "record " << i;
        EXPECT_EQ(r.dataSize, w.data.size()) << "record " << i;
        EXPECT_EQ(r.dataOffset, w.dataOffset) << "record " << i;
        // The stored hash must equal both a fresh hash of the bytes as written and the hash the
        // writer reported, so writer, reader and ContentHash all agree.
        EXPECT_EQ(r.dataHash, ContentHash::of(w.data)) << "record " << i;
        EXPECT_EQ(r.dataHash, w.dataHash) << "record " << i;
        // Reading the data back at the recorded offset shows that dataOffset points at the bytes
        // themselves, not only that their hash matches.
        EXPECT_TRUE(bytesAt(file.fd(), r.dataOffset, w.data.size()) == w.data) << "record " << i;
    }
    // validEnd is where the last whole record ends, or 0 when no record survives.
    EXPECT_EQ(contents.validEnd, count == 0 ? 0 : written[count - 1].end);
}

TEST(Journal, RecordsComeBackExactly)
{
    std::mt19937_64 random(1);
    JournalFile file;
    JournalWriter writer = file.writer();
    std::vector<Written> written;
    for (int i = 0; i < 60; ++i)
        written.push_back(putRandom(writer, random, i % 10 == 0 ? 0 : 5000));
    ASSERT_EQ(writer.sync(), 0);
    // After sync the file ends exactly at the last record, so the writer leaves nothing past it.
    EXPECT_EQ(sizeOf(file.fd()), written.back().end);
    expectRecords(file, file.read(), written, written.size());
}

// Data larger than the writer's buffer goes to the file around it, in order.
TEST(Journal, DataLargerThanTheWritersBufferComesBackExactly)
{
    std::mt19937_64 random(2);
    JournalFile file;
    JournalWriter writer = file.writer();
    std::vector<Written> written;
    // Sizes one byte short of, equal to and one past 1 MiB, then several MiB, then a small one.
    // Each follows a small random record, so the large data arrives behind bytes already buffered.
    for (const std::size_t size : {MiB - 1, MiB, MiB + 1, 3 * MiB + 17, std::size_t{10}}) {
        written.push_back(putRandom(writer, random, 100));
        written.push_back(
            put(writer, random, RecordType::FileBegin, "meta", randomBytes(random, size)));
    }
    ASSERT_EQ(writer.sync(), 0);
    expectRecords(file, file.read(), written, written.size());
}

TEST(Journal, MetaFieldsComeBackInOrder)
{
    std::mt19937_64 random(3);
    for (int round = 0; round < 200; ++round) {
        // Each round writes 0 to 7 fields, with numbers and byte strings mixed at random.
        MetaWriter writer;
        std::vector<std::pair<bool, std::string>> fields; // (is bytes, value or number)
        // numbers holds the number fields' values in order; fields holds, for each field, whether
        // it is bytes and, if so, its bytes.
        std::vector<std::uint64_t> numbers;
        for (int i = static_cast<int>(random() % 8); i > 0; --i) {
            if (random() % 2 == 0) {
                numbers.push_back(random());
                writer.u64(numbers.back());
                fields.emplace_back(false, std::string());
            } else {
                fields.emplace_back(true, randomBytes(random, random() % 40));
                writer.bytes(fields.back().second);
            }
        }
        // Reads the fields back in the order they were written; the caller chooses bytes() or
        // u64() for each one, so that order has to be known.
        MetaReader reader(writer.meta());
        std::size_t number = 0;
        for (const auto &[isBytes, value] : fields) {
            if (isBytes)
                EXPECT_TRUE(reader.bytes() == value);
            else
                EXPECT_EQ(reader.u64(), numbers[number++]);
        }
        // ok() stays true after exactly the fields written and turns false once a read runs past
        // the end.
        EXPECT_TRUE(reader.ok());
        reader.u64(); // past the end
        EXPECT_FALSE(reader.ok());
    }
    // A length that runs past the end is refused, not read out of bounds.
    const std::string tooShort = MetaWriter().u64(1000).meta() + "short";
    // u64(1000) is read back by bytes() as a length of 1000, but only the 5 bytes of "short"
    // follow, so bytes() gives an empty string and ok() turns false.
    MetaReader reader(tooShort);
    EXPECT_EQ(reader.bytes(), "");
    EXPECT_FALSE(reader.ok());
}

// A run's start keeps when it began as its last field; undo data written before that field
// was added still reads, without a time.
TEST(Journal, TheRunStartKeepsItsTimeAndOptionsAndOlderStartsStillRead)
{
    const SearchOptions how{false, true, true};
    // replace is built with an explicit length of 3 so its NUL byte is kept, and find holds a line
    // break; both must come back byte for byte.
    ExchangeTexts texts{"fi\nsh", std::string("c\0t", 3), how};
    texts.legacyEncoding = "ISO-8859-2";
    // For "ISO-8859-2" this is 8 + 10 = 18 bytes. Cutting that many off the end drops the
    // encoding, and cutting a further 8 drops the options as well.
    const std::size_t legacy = 8 + texts.legacyEncoding.size(); // its length, then its bytes
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Both encode calls lie between two clock reads, so a decoded start time must fall between
    // before and after.
    const std::int64_t before = now();
    const std::string meta = encodeRunStart(true, texts);
    const std::string withoutUndo = encodeRunStart(false, texts);
    const std::int64_t after = now();
    // A start with no time: a 1, then find and replace as length-prefixed bytes.
    const std::string older = MetaWriter().u64(1).bytes(texts.find).bytes(texts.replace).meta();
    // Each case gives the meta to decode, what decodeRunStart should return, whether a time is
    // read, and the options and encoding expected when it returns true.
    const struct {
        const char *what;
        std::string meta;
        bool undoKept;
        bool timed;
        SearchOptions options;
        std::string legacyEncoding;
    } cases[] = {
        {"as written now", meta, true, true, how, texts.legacyEncoding},
        {"without undo", withoutUndo, false, true, how, texts.legacyEncoding},
        {"written before the legacy encoding was kept", meta.substr(0, meta.size() - legacy), true,
         true, how, ""},
        {"written before the options were kept",
         meta.substr(0, meta.size() - legacy - 8),
         true,
         true,
         {},
         ""},
        {"written before the time was kept", older, true, false, {}, ""},
        {"its time cut off part way",
         meta.substr(0, meta.size() - legacy - 8 - 3),
         true,
         false,
         {},
         ""},
        {"its texts cut off", older.substr(0, older.size() - 1), false, false, {}, ""},
    };
    // In the part-way case, 3 bytes past the options are cut, leaving only 5 bytes of the time;
    // that reads as no time at all, while undo is still kept.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ExchangeTexts read;
        // startedAt starts at 7, so a decoder that left it untouched instead of clearing it would
        // fail the has_value check in the untimed cases.
        std::optional<std::int64_t> startedAt = 7;
        EXPECT_EQ(decodeRunStart(c.meta, read, startedAt), c.undoKept);
        EXPECT_EQ(startedAt.has_value(), c.timed);
        // Texts, options and encoding are compared only when decoding reports undo kept; the
        // cut-texts case returns false and its contents go unchecked.
        if (c.undoKept) {
            EXPECT_EQ(read.find, texts.find);
            EXPECT_EQ(read.replace, texts.replace);
            EXPECT_EQ(read.options, c.options);
            EXPECT_EQ(read.legacyEncoding, c.legacyEncoding);
        }
        if (c.timed) {
            EXPECT_LE(before, *startedAt);
            EXPECT_LE(*startedAt, after);
        }
    }
}

// --- A torn tail ---------------------------------------------------------------------------

TEST(JournalTornTail, ACutAtEveryByteOfTheLastRecordKeepsTheRecordsBefore)
{
    std::mt19937_64 random(4);
    JournalFile file;
    JournalWriter writer = file.writer();
    std::vector<Written> written;
    for (int i = 0; i < 4; ++i)
        written.push_back(putRandom(writer, random, 300));
    // The last record has fixed sizes, 50 bytes of meta and 400 of data, so the cuts below pass
    // through each of its parts.
    written.push_back(put(writer, random, RecordType::FileBegin, randomBytes(random, 50),
                          randomBytes(random, 400)));
    ASSERT_EQ(writer.sync(), 0);
    // All five records read back before any cut is made.
    expectRecords(file, file.read(), written, 5);
    // Each pass shrinks the file by one byte, from one short of the last record's end down to its
    // first byte. Every such length must read as the four earlier records, with validEnd at the
    // fourth record's end.
    for (off_t cut = written.back().end - 1; cut >= written.back().start; --cut) {
        ASSERT_EQ(::ftruncate(file.fd(), cut), 0);
        SCOPED_TRACE("cut at " + std::to_string(cut));
        expectRecords(file, file.read(), written, 4);
    }
}

TEST(JournalTornTail, ACutAnywhereKeepsTheWholeRecordsBeforeIt)
{
    std::mt19937_64 random(5);
    JournalFile file;
    JournalWriter writer = file.writer();
    std::vector<Written> written;
    for (int i = 0; i < 30; ++i)
        written.push_back(putRandom(writer, random, 700));
    ASSERT_EQ(writer.sync(), 0);
    // The whole synced image is kept, so each round can rebuild the journal from scratch at a new
    // length.
    const std::string whole = file.bytes();
    for (int round = 0; round < 300; ++round) {
        // cut ranges from 0 to the full size inclusive, so both an empty journal and an uncut one
        // are tried.
        const auto cut = static_cast<off_t>(random() % (whole.size() + 1));
        // Emptying the file and then writing the prefix leaves it exactly cut bytes long, whatever
        // the previous round left.
        ASSERT_EQ(::ftruncate(file.fd(), 0), 0);
        ASSERT_EQ(::pwrite(file.fd(), whole.data(), static_cast<std::size_t>(cut), 0), cut);
        std::size_t wholeRecords = 0;
        // Counts the records that end at or before the cut; a record ending exactly at cut is
        // whole.
        while (wholeRecords < written.size() && written[wholeRecords].end <= cut)
            ++wholeRecords;
        SCOPED_TRACE("cut at " + std::to_string(cut));
        expectRecords(file, file.read(), written, wholeRecords);
    }
}

// --- Damage ----------------------------------------------------------------------------------

// Three records; the middle one is damaged.
class JournalDamage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With seed 6, the middle record is FileBegin with 40 bytes of meta and 100 of data, and
        // its neighbours are random records with up to 100 bytes of data each.
        std::mt19937_64 random(6);
        JournalWriter writer = m_file.writer();
        m_written.push_back(putRandom(writer, random, 100));
        m_written.push_back(put(writer, random, RecordType::FileBegin, randomBytes(random, 40),
                                randomBytes(random, 100)));
        m_written.push_back(putRandom(writer, random, 100));
        ASSERT_EQ(writer.sync(), 0);
    }
    const Written &middle() const { return m_written[1]; }

    JournalFile m_file;
    std::vector<Written> m_written;
};

// Every byte of the middle record's header, meta and trailer (its hashes) is checked.
TEST_F(JournalDamage, AFlippedFramingByteEndsTheJournalBeforeItsRecord)
{
    // One past the middle record's last data byte. Data bytes are skipped here because damage to
    // them is caught only on restore.
    const off_t dataEnd = middle().dataOffset + static_cast<off_t>(middle().data.size());
    for (off_t at = middle().start; at < middle().end; ++at) {
        if (at >= middle().dataOffset && at < dataEnd)
            continue; // the data itself: see below
        // Masks for the low bit, the high bit and all bits.
        for (const unsigned char bits : {0x01, 0x80, 0xff}) {
            m_file.flip(at, bits);
            SCOPED_TRACE("byte " + std::to_string(at - middle().start) + " of the record");
            // Any framing damage in the middle record must end the journal after the first record,
            // dropping the undamaged third record as well.
            expectRecords(m_file, m_file.read(), m_written, 1);
            // Flipping again restores the byte before the next position or mask is tried.
            m_file.flip(at, bits);
        }
    }
    // All three records read again, which shows every flip was undone.
    expectRecords(m_file, m_file.read(), m_written, 3);
}

// The data is checked against its hash only when it is put back, so a flipped data byte
// reads as a whole record whose data restoreInPlace then refuses, leaving the file alone.
TEST_F(JournalDamage, AFlippedDataByteIsRefusedWhenTheOldBytesArePutBack)
{
    TempDir dir;
    const std::string kept = "prefix:";
    const std::string current = kept + "the file as the run left it";
    const std::string path = dir.write("file", current);
    const Descriptor target(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    FileEntry entry;
    // The 7 bytes of "prefix:" lie before start and must stay as they are. before.size is 7 + 100
    // = 107, the size the restored file must reach.
    entry.start = static_cast<std::int64_t>(kept.size());
    entry.before.size = entry.start + static_cast<std::int64_t>(middle().data.size());
    for (std::size_t i = 0; i < middle().data.size(); ++i) {
        const off_t at = middle().dataOffset + static_cast<off_t>(i);
        m_file.flip(at, 0x10);
        const JournalContents contents = m_file.read();
        // A flipped data byte leaves the framing whole, so all three records still read.
        ASSERT_EQ(contents.records.size(), 3u);
        // The stored hash is still the one that was written; only the bytes now differ from it.
        EXPECT_EQ(contents.records[1].dataHash, middle().dataHash);
        // restoreInPlace refuses the damaged bytes with -1, and the next check shows the target
        // was not touched at all.
        EXPECT_EQ(restoreInPlace(target.get(), m_file.fd(), contents.records[1], entry), -1)
            << "data byte " << i;
        EXPECT_EQ(test::readBytes(path), current);
        m_file.flip(at, 0x10);
    }
    // With every byte restored, the same call succeeds and the file becomes the kept prefix
    // followed by the middle record's data.
    ASSERT_EQ(restoreInPlace(target.get(), m_file.fd(), m_file.read().records[1], entry), 0);
    EXPECT_TRUE(test::readBytes(path) == kept + middle().data);
}

// Undo reads small files' old bytes through a window of the journal: each piece comes back as
// a plain read gives it, asked for from the end backwards as undo does, anywhere at random, of
// sizes either side of the window's, and one reaching past the journal's end is refused.
TEST(JournalWindow, GivesWhatAPlainReadGives)
{
    std::mt19937_64 random(7);
    TempDir dir;
    const std::string bytes = randomBytes(random, 3 * MiB + 123);
    const Descriptor fd(::open(dir.write("journal", bytes).c_str(), O_RDONLY | O_CLOEXEC));
    const auto size = static_cast<std::int64_t>(bytes.size());
    std::vector<std::pair<std::int64_t, std::size_t>> asked; // where, how many
    // Walks back from the end in pieces of 1 to 4096 bytes, skipping a gap of 0 to 299 bytes
    // before each next piece. A piece that would pass offset 0 is clamped to run from 0 up to end.
    for (std::int64_t end = size; end > 0;) {
        const auto n = static_cast<std::int64_t>(1 + random() % (4 * KiB));
        asked.emplace_back(std::max<std::int64_t>(end - n, 0), std::min(n, end));
        end -= n + static_cast<std::int64_t>(random() % 300); // the records' other parts
    }
    const std::size_t sizes[] = {1, 255 * KiB, 256 * KiB, 257 * KiB, 700 * KiB, 3 * KiB};
    for (int i = 0; i < 600; ++i) {
        // Odd rounds take sizes around 256 KiB, plus 1 byte, 3 KiB and 700 KiB; even rounds take 0
        // to 65535 bytes, so zero-length reads occur too.
        const std::size_t n = i % 2 ? sizes[random() % std::size(sizes)] : random() % (64 * KiB);
        // The start is drawn so that at + n never passes the file's end.
        asked.emplace_back(static_cast<std::int64_t>(random() % (bytes.size() - n + 1)), n);
    }
    // Last, the whole file in one read.
    asked.emplace_back(0, bytes.size());
    JournalWindow window(fd.get());
    for (const auto &[at, n] : asked) {
        std::string_view got;
        // Each asked piece must succeed and equal the same bytes of the original string; every got
        // is compared before the next read.
        ASSERT_TRUE(window.read(at, n, got)) << at << " " << n;
        ASSERT_TRUE(got == std::string_view(bytes).substr(static_cast<std::size_t>(at), n))
            << at << " " << n;
    }
    std::string_view got;
    // Starting ten bytes from the end, 20 bytes reach past it and are refused, while exactly the
    // 10 that end at the file's end are accepted.
    EXPECT_FALSE(window.read(size - 10, 20, got));
    ASSERT_TRUE(window.read(size - 10, 10, got));
    EXPECT_TRUE(got == std::string_view(bytes).substr(bytes.size() - 10));
}

// --- Putting old bytes back ------------------------------------------------------------------

struct Restore {
    const char *name;
    std::size_t oldSize;
    std::size_t start; // bytes before it were never written
    std::size_t newSize;
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const Restore &r, std::ostream *out)
{
    *out << r.name;
}

class RestoreInPlace : public ::testing::TestWithParam<Restore> {};

TEST_P(RestoreInPlace, PutsBackTheOldBytesOrRefusesDamagedOnes)
{
    const Restore &r = GetParam();
    // Seeding from the sizes gives each case its own bytes, still the same on every run.
    std::mt19937_64 random(r.oldSize ^ r.newSize);
    const std::string old = randomBytes(random, r.oldSize);
    // The current file shares its first start bytes with the old one and differs after them. For
    // example, GrownFromTheMiddle keeps 1234 bytes and adds 7766 new ones, 9000 in all.
    const std::string current = old.substr(0, r.start) + randomBytes(random, r.newSize - r.start);
    TempDir dir;
    const std::string path = dir.write("file", current);
    const Descriptor target(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    JournalFile file;
    JournalWriter writer = file.writer();
    // Record 1 holds only the old bytes from start on, for example 5000 - 1234 = 3766 bytes for
    // GrownFromTheMiddle.
    const std::vector<Written> written = {
        putRandom(writer, random, 10),
        put(writer, random, RecordType::FileBegin, "entry", old.substr(r.start))};
    ASSERT_EQ(writer.sync(), 0);
    // at() throws if fewer than two records read, instead of indexing out of bounds.
    const Record record = file.read().records.at(1);
    FileEntry entry;
    entry.start = static_cast<std::int64_t>(r.start);
    entry.before.size = static_cast<std::int64_t>(r.oldSize);

    // Old bytes that do not fit the file as it was.
    FileEntry wrongSize = entry;
    wrongSize.before.size += 1;
    // The wrong size is refused with -1, and the file is left exactly as it was.
    EXPECT_EQ(restoreInPlace(target.get(), file.fd(), record, wrongSize), -1);
    EXPECT_TRUE(test::readBytes(path) == current);
    // EmptyFromGrown has no data to damage, so the flip is skipped there.
    if (record.dataSize > 0) {
        // One random data byte is damaged with 0x04 and flipped back once the refusal is checked.
        const off_t at = record.dataOffset + static_cast<off_t>(random() % record.dataSize);
        file.flip(at, 0x04);
        EXPECT_EQ(restoreInPlace(target.get(), file.fd(), record, entry), -1);
        EXPECT_TRUE(test::readBytes(path) == current) << "damaged bytes were written";
        file.flip(at, 0x04);
    }

    ASSERT_EQ(restoreInPlace(target.get(), file.fd(), record, entry), 0);
    // The restored file equals old exactly, so restoreInPlace also sets the length to before.size,
    // for example 9000 bytes back to 5000.
    EXPECT_TRUE(test::readBytes(path) == old);
}

// The cases cover an empty old file, an empty new file, growth and shrinkage from a middle start,
// and old or new sizes of several MiB; each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Sizes, RestoreInPlace,
                         ::testing::Values(Restore{"EmptyFromGrown", 0, 0, 100},
                                           Restore{"ShrunkToNothing", 5000, 0, 0},
                                           Restore{"GrownFromTheMiddle", 5000, 1234, 9000},
                                           Restore{"ShrunkFromTheMiddle", 5000, 1234, 2000},
                                           Restore{"OverAWindow", 4 * MiB + 1001, 999, 1500},
                                           Restore{"UnderAWindow", 10, 3, 4 * MiB + 5},
                                           Restore{"SeveralWindows", 9 * MiB + 3, 7, 9 * MiB + 40}),
                         [](const auto &tested) { return std::string(tested.param.name); });

// --- Dropping records -----------------------------------------------------------------------

struct Dropped {
    const char *name;
    // Abandon calls abandon(), TooMuchData gives one byte past the announced size, and FinishEarly
    // calls finish() before that size is reached.
    enum Ending { Abandon, TooMuchData, FinishEarly } ending;
    std::size_t dataSize; // announced
    std::size_t given;    // before the ending
    std::size_t piece;    // largest piece given at once
    bool syncedBefore;    // the record before is on the disk already
};

void PrintTo(const Dropped &d, std::ostream *out)
{
    *out << d.name;
}

class DroppedRecord : public ::testing::TestWithParam<Dropped> {};

TEST_P(DroppedRecord, LeavesNoTraceAndLaterRecordsFollowTheOneBefore)
{
    const Dropped &d = GetParam();
    std::mt19937_64 random(8);
    JournalFile file;
    JournalWriter writer = file.writer();
    // One whole record comes before the dropped one and is synced first when syncedBefore is set.
    std::vector<Written> written = {putRandom(writer, random, 300)};
    if (d.syncedBefore) {
        ASSERT_EQ(writer.sync(), 0);
    }

    ASSERT_EQ(writer.begin(RecordType::FileBegin, "dropped", d.dataSize), 0);
    const std::string data = randomBytes(random, d.given);
    // The data goes in pieces of d.piece bytes, the last one shorter when given is not a multiple:
    // 100 in pieces of 7 is fourteen pieces of 7 and one of 2.
    for (std::size_t at = 0; at < data.size(); at += d.piece)
        ASSERT_EQ(writer.data(std::string_view(data).substr(at, d.piece)), 0);
    switch (d.ending) {
    case Dropped::Abandon:
        writer.abandon();
        break;
    case Dropped::TooMuchData:
        // In the TooMuchData cases given equals dataSize, so this byte is one too many and is
        // refused with EINVAL.
        EXPECT_EQ(writer.data("x"), EINVAL);
        break;
    case Dropped::FinishEarly:
        // given is below dataSize, so finish is refused with EINVAL.
        EXPECT_EQ(writer.finish(), EINVAL);
        break;
    }
    // Whatever the ending, the writer's end returns to where the dropped record began.
    EXPECT_EQ(writer.end(), written[0].end);
    written.push_back(putRandom(writer, random, 300));
    // The next record starts exactly there, with no gap.
    EXPECT_EQ(written[1].start, written[0].end);
    ASSERT_EQ(writer.sync(), 0);
    expectRecords(file, file.read(), written, 2);
    // The file size shows that bytes which had already reached the file were cut off, not merely
    // skipped by the reader.
    EXPECT_EQ(sizeOf(file.fd()), written[1].end) << "bytes of the dropped record remain";
}

// The endings come after nothing given, part of the data, or 1.5 MiB given in 256 KiB pieces or in
// one piece, with and without a sync of the record before.
INSTANTIATE_TEST_SUITE_P(
    Endings, DroppedRecord,
    ::testing::Values(Dropped{"AbandonedEmpty", Dropped::Abandon, 0, 0, 1, false},
                      Dropped{"AbandonedHalfway", Dropped::Abandon, 200, 100, 7, false},
                      Dropped{"AbandonedAfterTheBufferWasWritten", Dropped::Abandon, 2 * MiB,
                              MiB + MiB / 2, 256 * KiB, false},
                      Dropped{"AbandonedAfterALargePiece", Dropped::Abandon, 2 * MiB, MiB + MiB / 2,
                              2 * MiB, true},
                      Dropped{"AbandonedAfterSync", Dropped::Abandon, 200, 100, 100, true},
                      Dropped{"TooMuchData", Dropped::TooMuchData, 100, 100, 30, false},
                      Dropped{"TooMuchLargeData", Dropped::TooMuchData, MiB + 1, MiB + 1, MiB + 1,
                              true},
                      Dropped{"FinishedEarly", Dropped::FinishEarly, 100, 99, 99, false},
                      Dropped{"FinishedEarlyAfterTheBufferWasWritten", Dropped::FinishEarly,
                              3 * MiB, 2 * MiB, 512 * KiB, true}),
    [](const auto &tested) { return std::string(tested.param.name); });

struct Cut {
    const char *name;
    std::size_t cutDataSize; // of the records after the cut
    bool synced;             // before the cut
};

void PrintTo(const Cut &c, std::ostream *out)
{
    *out << c.name;
}

class TruncateTo : public ::testing::TestWithParam<Cut> {};

TEST_P(TruncateTo, CutsTheJournalBackToARecordBoundary)
{
    const Cut &c = GetParam();
    std::mt19937_64 random(9);
    JournalFile file;
    JournalWriter writer = file.writer();
    std::vector<Written> written = {putRandom(writer, random, 300), putRandom(writer, random, 300)};
    // boundary lies between the second and third records; the two records written after it are not
    // kept in written.
    const off_t boundary = writer.end();
    put(writer, random, RecordType::FileBegin, "cut", randomBytes(random, c.cutDataSize));
    putRandom(writer, random, 300);
    // Whether the records past the boundary were synced, and whether one of them is small or 2
    // MiB, changes how much of them is in the file when truncateTo runs.
    if (c.synced) {
        ASSERT_EQ(writer.sync(), 0);
    }
    // truncateTo must succeed and move end back to the boundary, so the next record follows the
    // second one directly.
    ASSERT_EQ(writer.truncateTo(boundary), 0);
    EXPECT_EQ(writer.end(), boundary);
    written.push_back(putRandom(writer, random, 300));
    ASSERT_EQ(writer.sync(), 0);
    expectRecords(file, file.read(), written, 3);
    // The file ends with the new record, so nothing of the cut records remains.
    EXPECT_EQ(sizeOf(file.fd()), written.back().end);
}

INSTANTIATE_TEST_SUITE_P(Cuts, TruncateTo,
                         ::testing::Values(Cut{"Buffered", 100, false}, Cut{"Written", 100, true},
                                           Cut{"LargePartlyWritten", 2 * MiB, false},
                                           Cut{"LargeWritten", 2 * MiB, true}),
                         [](const auto &tested) { return std::string(tested.param.name); });

// A record whose write fails is dropped; the records before it stay and later ones follow.
TEST(JournalFailure, AFailedWriteEndsTheJournalWhereTheRecordBegan)
{
    // Two passes, with 0 and then 1 write allowed before the injected failure, as the trace
    // states.
    for (const int after : {0, 1}) {
        SCOPED_TRACE("writes before the failure: " + std::to_string(after));
        std::mt19937_64 random(10);
        JournalFile file;
        JournalWriter writer = file.writer();
        std::vector<Written> written = {putRandom(writer, random, 300)};
        {
            // Within this block pwrite fails with EIO. The record carries 2 MiB of data, so it is
            // written out to the file and not only buffered.
            const test::FailingCall failing(test::FailingCall::Pwrite, EIO, after);
            EXPECT_EQ(writer.append(RecordType::FileBegin, "fails", randomBytes(random, 2 * MiB)),
                      EIO);
            // Exactly one failure was injected.
            EXPECT_EQ(failing.failures(), 1);
        }
        // The failed record is dropped: end is back at the first record's end, and the next record
        // follows from there.
        EXPECT_EQ(writer.end(), written[0].end);
        written.push_back(putRandom(writer, random, 300));
        ASSERT_EQ(writer.sync(), 0);
        expectRecords(file, file.read(), written, 2);
    }
}

// When the bytes of a dropped record cannot be cut off, the records after it must not be
// lost silently: either the writer reports the failure, or they are readable.
TEST(JournalFailure, AFailedCutDoesNotHideLaterRecords)
{
    std::mt19937_64 random(11);
    JournalFile file;
    JournalWriter writer = file.writer();
    std::vector<Written> written = {putRandom(writer, random, 300)};
    ASSERT_EQ(writer.begin(RecordType::FileBegin, "dropped", 2 * MiB), 0);
    ASSERT_EQ(writer.data(randomBytes(random, MiB + MiB / 2)), 0); // reaches the file
    {
        const test::FailingCall failing(test::FailingCall::Ftruncate, EIO);
        // abandon has to cut the 1.5 MiB already in the file, and the injected ftruncate failure
        // makes that cut fail.
        writer.abandon();
        ASSERT_EQ(failing.failures(), 1);
    }
    Written later{RecordType::FileDone, "later", "its data"};
    // The append is done by hand so its error can be kept, and the positions are taken the same
    // way put takes them.
    later.start = writer.end();
    int error = writer.append(later.type, later.meta, later.data);
    later.end = writer.end();
    later.dataOffset = writer.lastDataOffset();
    later.dataHash = writer.lastDataHash();
    // An error from append or sync is an accepted outcome; only a clean append and sync require
    // both records to read back.
    if (error == 0)
        error = writer.sync();
    if (error == 0) {
        SCOPED_TRACE("the later record was appended and synced without an error");
        written.push_back(later);
        expectRecords(file, file.read(), written, 2);
    }
}

// --- A file's record ------------------------------------------------------------------------

FileEntry sampleEntry()
{
    // Every field gets a distinct value, so a field decoded into another field's place shows up.
    FileEntry e;
    e.sequence = 42;
    e.kind = ChangeKind::InPlace;
    // Built with an explicit length so the NUL inside the path is kept and must survive encoding.
    e.path = std::string("/a/b\0c", 6);
    e.before.device = 7;
    e.before.inode = 8;
    e.before.size = 9;
    e.before.modifiedSec = 100;
    e.before.modifiedNsec = 101;
    e.before.changedSec = 200;
    e.before.changedNsec = 201;
    e.before.links = 2;
    e.before.owner = 1000;
    e.before.group = 1001;
    e.before.mode = 0100644;
    e.start = 3;
    e.newSize = 11;
    e.newHash = 12;
    e.temporary = ".qvext-x";
    e.stashed = true;
    e.prefixHash = 13;
    e.lineBreak = LineBreak::Cr;
    // Four bytes, two of them NUL, built with an explicit length.
    e.capabilities = std::string("\x01\0\0\x02", 4);
    return e;
}

// Change times are expected to be 0 when changeTimeKnown is false, as for records of the first
// format. Capabilities and encoding are left for the callers to check.
void expectSame(const FileEntry &read, const FileEntry &e, bool changeTimeKnown)
{
    EXPECT_EQ(read.sequence, e.sequence);
    EXPECT_EQ(read.kind, e.kind);
    EXPECT_EQ(read.path, e.path);
    EXPECT_EQ(read.before.device, e.before.device);
    EXPECT_EQ(read.before.inode, e.before.inode);
    EXPECT_EQ(read.before.size, e.before.size);
    EXPECT_EQ(read.before.modifiedSec, e.before.modifiedSec);
    EXPECT_EQ(read.before.modifiedNsec, e.before.modifiedNsec);
    EXPECT_EQ(read.before.changedSec, changeTimeKnown ? e.before.changedSec : 0);
    EXPECT_EQ(read.before.changedNsec, changeTimeKnown ? e.before.changedNsec : 0);
    EXPECT_EQ(read.before.links, e.before.links);
    EXPECT_EQ(read.before.owner, e.before.owner);
    EXPECT_EQ(read.before.group, e.before.group);
    EXPECT_EQ(read.before.mode, e.before.mode);
    EXPECT_EQ(read.start, e.start);
    EXPECT_EQ(read.newSize, e.newSize);
    EXPECT_EQ(read.newHash, e.newHash);
    EXPECT_EQ(read.temporary, e.temporary);
    EXPECT_EQ(read.stashed, e.stashed);
    EXPECT_EQ(read.prefixHash, e.prefixHash);
    EXPECT_EQ(read.lineBreak, e.lineBreak);
}

// A file's record keeps its identity whole, the change time too, and its capabilities.
TEST(JournalFileRecord, ComesBackWithItsChangeTimeAndCapabilities)
{
    const FileEntry e = sampleEntry();
    const std::optional<FileEntry> read = decodeFileEntry(encode(e));
    ASSERT_TRUE(read.has_value());
    expectSame(*read, e, true);
    EXPECT_EQ(read->capabilities, e.capabilities);
}

// The file's encoding comes back, an 8-bit set by its name, so that recovery and undo search
// the file as the run did.
TEST(JournalFileRecord, ComesBackWithTheFilesEncoding)
{
    FileEntry e = sampleEntry();
    std::string why;
    // Utf16Be first, then Legacy with a named charset; the loop leaves e as Legacy for the check
    // that follows it.
    for (const FileEncoding::Kind kind : {FileEncoding::Utf16Be, FileEncoding::Legacy}) {
        e.encoding.kind = kind;
        if (kind == FileEncoding::Legacy)
            e.encoding.charset = LegacyCharset::named("ISO-8859-7", why);
        const std::optional<FileEntry> read = decodeFileEntry(encode(e));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->encoding.kind, kind);
        EXPECT_EQ(read->encoding.name(), e.encoding.name());
    }
    // A set this machine's iconv does not know: not guessed at.
    std::string meta = encode(e);
    // The charset name appears in the encoded meta as plain text.
    const std::size_t at = meta.find("ISO-8859-7");
    ASSERT_NE(at, std::string::npos);
    // The replacement is also 10 bytes, so every length stays right and only the name is unknown;
    // decoding must fail instead of choosing another set.
    meta.replace(at, 10, "NOSUCH-SET");
    EXPECT_FALSE(decodeFileEntry(meta).has_value());
}

// The first format had no number: its records still read (the change time unknown, as it
// held the modification time twice). A record of a later format is not guessed at: the
// journal view says it holds one it cannot read, which undo reports as damaged undo data.
TEST(JournalFileRecord, AnOlderFormatStillReadsAndALaterOneIsNotGuessedAt)
{
    const FileEntry e = sampleEntry();
    // Builds a first-format record by hand, field by field, with no format number in front.
    MetaWriter first;
    first.u64(e.sequence).u64(static_cast<std::uint64_t>(e.kind)).bytes(e.path);
    first.u64(e.before.device).u64(e.before.inode).i64(e.before.size);
    // The change-time slot carries the modification time again, so it is written twice and decodes
    // as an unknown change time, expected as 0.
    for (int twice = 0; twice < 2; ++twice)
        first.i64(e.before.modifiedSec).i64(e.before.modifiedNsec);
    first.u64(e.before.links).u64(e.before.owner).u64(e.before.group).u64(e.before.mode);
    first.i64(e.start).i64(e.newSize).u64(e.newHash).bytes(e.temporary);
    // This 1 reads back as stashed, which sampleEntry sets to true and expectSame compares.
    first.u64(1).u64(e.prefixHash).u64(static_cast<std::uint64_t>(e.lineBreak));
    const std::optional<FileEntry> old = decodeFileEntry(first.meta());
    ASSERT_TRUE(old.has_value());
    expectSame(*old, e, false);
    // The first format carried no capabilities, so they come back empty.
    EXPECT_EQ(old->capabilities, "");

    std::string later = encode(e);
    // A current encoding starts with 3.
    ASSERT_EQ(later[0], '\x03'); // the format's number, in the record's first byte
    // Changing it to 4 makes decodeFileEntry refuse the record.
    later[0] = '\x04';
    EXPECT_FALSE(decodeFileEntry(later).has_value());
    JournalContents contents;
    // Each view starts with a run start whose texts are "a" and "b".
    contents.records.push_back({RecordType::RunStart, encodeRunStart(true, {"a", "b"})});
    contents.records.push_back({RecordType::FileBegin, later});
    // A FileBegin record that does not decode marks the whole view unreadable; the same entry in
    // the current format clears the flag.
    EXPECT_TRUE(viewJournal(contents).unreadable);
    contents.records.back().meta = encode(e);
    EXPECT_FALSE(viewJournal(contents).unreadable);
}

// What each record says of a file reaches the file it numbers, whether the journal numbers its
// files in order (as a run does), out of order, or one number twice (the later file takes it).
TEST(JournalFileRecord, LaterRecordsReachTheFileTheyNumberInAnyOrder)
{
    struct Case {
        const char *name;
        std::vector<std::uint64_t> numbers; // of the files, in the journal's order
        std::uint64_t done, left, undone;   // the numbers the later records name
        // Which file (by place in the view) each of those reaches; -1: none.
        int doneAt, leftAt, undoneAt;
    };
    // Traced: out of order, the files are {3,1,4,2}, so done 2 reaches place 3, left 3 place 0 and
    // undo 4 place 2. With a number twice, {1,2,1}, done 1 reaches place 2, the later file; left 2
    // reaches place 1; undo 9 reaches none.
    const Case cases[] = {
        {"in order", {1, 2, 3, 4}, 2, 4, 1, 1, 3, 0},
        {"out of order", {3, 1, 4, 2}, 2, 3, 4, 3, 0, 2},
        {"a number twice", {1, 2, 1}, 1, 2, 9, 2, 1, -1},
        {"out of order, then in order", {5, 6, 2, 7, 8}, 8, 2, 6, 4, 2, 1},
    };
    for (const Case &c : cases) {
        JournalContents contents;
        contents.records.push_back({RecordType::RunStart, encodeRunStart(true, {"a", "b"})});
        FileEntry e = sampleEntry();
        for (const std::uint64_t number : c.numbers) {
            e.sequence = number;
            contents.records.push_back({RecordType::FileBegin, encode(e)});
        }
        DoneEntry done;
        done.sequence = c.done;
        contents.records.push_back({RecordType::FileDone, encode(done)});
        contents.records.push_back({RecordType::FileLeft, encodeSequence(c.left)});
        // UndoStart, with empty meta, comes before the UndoFile record.
        contents.records.push_back({RecordType::UndoStart, std::string()});
        contents.records.push_back({RecordType::UndoFile, encodeSequence(c.undone)});
        const JournalView view = viewJournal(contents);
        // There is one view file per FileBegin record, in journal order, even when a number
        // repeats.
        ASSERT_EQ(view.files.size(), c.numbers.size()) << c.name;
        for (std::size_t i = 0; i < view.files.size(); ++i) {
            const JournalView::File &f = view.files[i];
            const int at = static_cast<int>(i);
            EXPECT_EQ(f.entry.sequence, c.numbers[i]) << c.name;
            // Each later record must mark its own file and no other.
            EXPECT_EQ(f.done.has_value(), at == c.doneAt) << c.name << " file " << i;
            EXPECT_EQ(f.left, at == c.leftAt) << c.name << " file " << i;
            EXPECT_EQ(f.undoBegun, at == c.undoneAt) << c.name << " file " << i;
        }
    }
}

// --- The content hash ------------------------------------------------------------------------

// xxHash64 with seed 0, written plainly from its published description.
std::uint64_t referenceXxHash64(std::string_view bytes)
{
    // The algorithm's constants, used as given.
    constexpr std::uint64_t p1 = 0x9E3779B185EBCA87ULL, p2 = 0xC2B2AE3D27D4EB4FULL,
                            p3 = 0x165667B19E3779F9ULL, p4 = 0x85EBCA77C2B2AE63ULL,
                            p5 = 0x27D4EB2F165667C5ULL;
    // Every r used below is between 1 and 31, so neither shift reaches 64.
    auto rotl = [](std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i]));
    };
    // Reads count bytes from i as a little-endian number: the loop runs from the highest byte
    // down, so byte i ends in the lowest 8 bits.
    auto little = [&](std::size_t i, int count) {
        std::uint64_t v = 0;
        for (int k = count - 1; k >= 0; --k)
            v = (v << 8) | byte(i + static_cast<std::size_t>(k));
        return v;
    };
    // One round: add input times p2, rotate by 31, multiply by p1. With acc 0 it also scrambles a
    // lane or an 8-byte word before that is merged.
    auto mix = [&](std::uint64_t acc, std::uint64_t input) {
        return rotl(acc + input * p2, 31) * p1;
    };
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    std::uint64_t h = p5;
    // Inputs of 32 bytes or more run four accumulators over each 32-byte stripe, 8 bytes per lane;
    // shorter inputs start from p5 alone.
    if (n >= 32) {
        // 0 - p1 wraps in unsigned arithmetic to p1's negation modulo 2^64.
        std::uint64_t v[4] = {p1 + p2, p2, 0, 0 - p1};
        for (; i + 32 <= n; i += 32) {
            for (std::size_t lane = 0; lane < 4; ++lane)
                v[lane] = mix(v[lane], little(i + 8 * lane, 8));
        }
        // The four lanes are joined with different rotations, then each lane is mixed in once
        // more.
        h = rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18);
        for (const std::uint64_t lane : v)
            h = (h ^ mix(0, lane)) * p1 + p4;
    }
    // The total length is added whether or not any stripes ran.
    h += n;
    // Leftover bytes go in 8 at a time, then one 4-byte step, then single bytes. For example, 47
    // bytes leave 15 after one stripe: one 8-byte word, one 4-byte word and 3 single bytes.
    for (; i + 8 <= n; i += 8)
        h = rotl(h ^ mix(0, little(i, 8)), 27) * p1 + p4;
    if (i + 4 <= n) {
        h = rotl(h ^ (little(i, 4) * p1), 23) * p2 + p3;
        i += 4;
    }
    for (; i < n; ++i)
        h = rotl(h ^ (byte(i) * p5), 11) * p1;
    // The final steps shift by 33, 29 and 32, with two multiplications, so each bit spreads across
    // the result.
    h ^= h >> 33;
    h *= p2;
    h ^= h >> 29;
    h *= p3;
    h ^= h >> 32;
    return h;
}

// Byte i holds the low 8 bits of i.
std::string counting(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i);
    return bytes;
}

// Values given by the xxhash library's own xxh64.
TEST(ContentHash, KnownValues)
{
    // The counting sizes sit around the 32-byte stripe. 32 is one stripe with no tail; 47 and 63
    // are one stripe with every tail step; 64 is two stripes; 65 is two stripes and one byte; 100
    // is three stripes and a 4-byte word.
    const std::pair<std::string, std::uint64_t> known[] = {
        {"", 0xEF46DB3751D8E999ULL},
        {"a", 0xD24EC4F1A98C6E5BULL},
        {"abc", 0x44BC2CF5AD770999ULL},
        {"The quick brown fox jumps over the lazy dog", 0x0B242D361FDA71BCULL},
        {counting(32), 0xCBF59C5116FF32B4ULL},
        {counting(47), 0x0D9883A03E7BFBB8ULL},
        {counting(63), 0xE26AA9E2A95F8E4FULL},
        {counting(64), 0xF7C67301DB6713F0ULL},
        {counting(65), 0xC31EB63B2AE4465BULL},
        {counting(100), 0x6AC1E58032166597ULL},
    };
    for (const auto &[bytes, value] : known) {
        // The reference is checked against the library's values here, before the streamed test
        // compares against it.
        EXPECT_EQ(ContentHash::of(bytes), value) << bytes.size() << " bytes";
        EXPECT_EQ(referenceXxHash64(bytes), value) << "the reference, " << bytes.size();
    }
}

TEST(ContentHash, MatchesThePlainReferenceStreamedInRandomPieces)
{
    std::mt19937_64 random(12);
    for (int round = 0; round < 2000; ++round) {
        // Every size up to a few blocks, then larger ones.
        const std::size_t size = round < 300 ? static_cast<std::size_t>(round)
                                             : random() % (round % 50 == 0 ? 200000 : 2000);
        const std::string bytes = randomBytes(random, size);
        const std::uint64_t expected = referenceXxHash64(bytes);
        ASSERT_EQ(ContentHash::of(bytes), expected) << size << " bytes";
        ContentHash streamed;
        for (std::size_t at = 0; at < size;) {
            // Pieces of 0 to 69 bytes, the last clamped to what is left.
            const std::size_t piece = std::min<std::size_t>(size - at, random() % 70);
            streamed.add(std::string_view(bytes).substr(at, piece));
            at += piece;
            // About one step in eight also adds an empty piece, which must leave the hash as it
            // was.
            if (random() % 8 == 0)
                streamed.add({}); // an empty piece changes nothing
        }
        ASSERT_EQ(streamed.value(), expected) << size << " bytes in pieces";
        // Calling value() a second time must give the same result, so reading the hash leaves its
        // state unchanged.
        ASSERT_EQ(streamed.value(), expected) << "value() changed the hash";
    }
}

} // namespace
} // namespace qvext
