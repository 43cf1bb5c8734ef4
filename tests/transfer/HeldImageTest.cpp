/*
 * Checks how a firmware image is held in sealed memory, using real files and memory files. One
 * path reads a file through readFrom() and then maps the resulting descriptor again with
 * mapSealed(), as a second holder would. The other cases probe the limits: files shorter or longer
 * than the size asked for, and descriptors that lack seals or exceed the size limit. Contents are
 * compared with generated bytes, so a shifted or missing part shows up.
 */
#include "transfer/HeldImage.h"

#include "platform/UniqueFd.h"
#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    // i * 13 repeats every 256 bytes, so without i / 4096 all pages would be alike. With it, byte
    // 0 is 0 and byte 4096 is 1.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 4096);
    return bytes;
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before a test opens it. Truncating keeps the same file, which matters for descriptors
    // already open on it.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool same(std::span<const uint8_t> a, const std::vector<uint8_t>& b)
{
    return std::ranges::equal(a, b);
}

// The image read from a file is the file as it was then: rewriting or truncating the file
// afterwards changes nothing, nobody can write, grow or shrink the memory it is held in,
// and another process that maps its descriptor sees the same bytes.
TEST(HeldImage, ReadFromAFileStaysWhatWasRead)
{
    testsupport::ScratchFolder dir("held-image");
    const auto path = dir.path() / "image.bin";
    // 12305 bytes, so the last page is partly filled.
    const auto bytes = pattern(3 * 4096 + 17);
    writeFile(path, bytes);
    const vlx::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.valid());
    const auto held = HeldImage::readFrom(file.get(), bytes.size());
    ASSERT_TRUE(held);
    ASSERT_GE(held->sealedFd(), 0);

    // The descriptor in `file` still refers to this file, now 10 bytes long; an image that read
    // from it lazily would change here.
    writeFile(path, pattern(10));
    EXPECT_TRUE(same(held->bytes(), bytes));

    // In turn: overwrite a byte, shrink, grow, and map for shared writing.
    EXPECT_LT(::pwrite(held->sealedFd(), "x", 1, 0), 0);
    EXPECT_NE(::ftruncate(held->sealedFd(), 1), 0);
    EXPECT_NE(::ftruncate(held->sealedFd(), 1 << 20), 0);
    EXPECT_EQ(::mmap(nullptr, 4096, PROT_WRITE, MAP_SHARED, held->sealedFd(), 0), MAP_FAILED);

    std::string error;
    // The limit of 1 GiB is far above the image, so size cannot be the reason for a refusal.
    const auto mapped = HeldImage::mapSealed(held->sealedFd(), int64_t{1} << 30, error);
    ASSERT_TRUE(mapped) << error;
    EXPECT_TRUE(same(mapped->bytes(), bytes));
    EXPECT_NE(mapped->sealedFd(), held->sealedFd());   // a descriptor of its own
}

TEST(HeldImage, ReadsWholeOrNothing)
{
    testsupport::ScratchFolder dir("held-image");
    const struct {
        const char* what;
        size_t onDisk;
        size_t asked;
        bool held;
    } cases[] = {
        {"an empty image", 0, 0, true},
        {"one byte", 1, 1, true},
        {"a file that ends before the size it had", 4096, 4097, false},
        {"an empty file that had bytes", 0, 100, false},
        {"only the size asked of a file that grew", 8192, 4096, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir.path() / "image.bin";
        const auto bytes = pattern(c.onDisk);
        writeFile(path, bytes);
        const vlx::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file.valid());
        const auto held = HeldImage::readFrom(file.get(), c.asked);
        ASSERT_EQ(held != nullptr, c.held);
        if (!held) continue;
        EXPECT_EQ(held->size(), c.asked);
        // The length compared is that of the held image, because the file may be longer: with 8192
        // bytes on disk and 4096 asked, the first 4096 must match.
        EXPECT_TRUE(std::equal(held->bytes().begin(), held->bytes().end(), bytes.begin()));
    }
}

// A worker maps only a memory file nobody can change any more, and no larger than an image.
TEST(HeldImage, MapsOnlyAFullySealedMemoryFileWithinItsSize)
{
    testsupport::ScratchFolder dir("held-image");
    const auto bytes = pattern(5000);
    std::string error;
    const vlx::UniqueFd sealed(HeldImage::sealedFileOf(bytes, error));
    ASSERT_TRUE(sealed.valid()) << error;

    // The unsealed files hold the same bytes as the sealed one, so their contents cannot explain a
    // refusal. MFD_ALLOW_SEALING is needed for F_ADD_SEALS to work later.
    const vlx::UniqueFd open(::memfd_create("open", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_EQ(::write(open.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const vlx::UniqueFd writeSealedOnly(::memfd_create("partly", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_EQ(::write(writeSealedOnly.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::fcntl(writeSealedOnly.get(), F_ADD_SEALS, F_SEAL_WRITE), 0);
    writeFile(dir.path() / "plain.bin", bytes);
    const vlx::UniqueFd plain(::open((dir.path() / "plain.bin").c_str(), O_RDONLY | O_CLOEXEC));

    const struct {
        const char* what;
        // Borrowed; the UniqueFd objects above own the descriptors and outlive the table.
        int fd;
        // Inclusive: 5000 bytes pass a limit of 5000 and fail one of 4999.
        int64_t maxSize;
        bool mapped;
    } cases[] = {
        {"sealed", sealed.get(), 5000, true},
        {"sealed, larger than an image", sealed.get(), 4999, false},
        {"a memory file without seals", open.get(), 1 << 20, false},
        {"sealed against writes only (it could still shrink)", writeSealedOnly.get(), 1 << 20, false},
        {"a plain file", plain.get(), 1 << 20, false},
        {"no descriptor", -1, 1 << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The string is shared by all cases, and an old message would break the check that an
        // error is given exactly when nothing is mapped.
        error.clear();
        const auto held = HeldImage::mapSealed(c.fd, c.maxSize, error);
        EXPECT_EQ(held != nullptr, c.mapped);
        EXPECT_EQ(error.empty(), c.mapped) << error;
        if (held) {
            EXPECT_TRUE(same(held->bytes(), bytes));
        }
    }
}

} // namespace
