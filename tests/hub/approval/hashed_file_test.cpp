/*
 * Checks how a path becomes a digest and an open file, and what that open file guarantees while it
 * is held. The tests write files into a fresh directory, pass their paths to `hash_executable`,
 * and compare the digest, the file and the refusal text built from the digest. The object it
 * returns owns the hold on the file, so its scope matters: the later tests use inner blocks to
 * compare behaviour before and after it is dropped. What a hold prevents differs by platform, and
 * the expectations take that from constants in `test`.
 */
#include "service/hub/approval/approval.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace tovra::hub {
namespace {

// The wording is spelled out here rather than taken from the service, so a change to the refusal
// text fails these tests.
constexpr std::string_view FIRST_PIECE = "The SHA256 hash of the program requesting execution is: ";
constexpr std::string_view SECOND_PIECE =
    ". The helper program only allows execution of applications with the SHA256 hash: ";

// Byte i is i modulo 256, so byte 255 is 255, byte 256 is 0 again and byte 300 is 44.
std::string counting_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i % 256);
    }
    return bytes;
}

struct DigestCase {
    std::size_t size;
    std::string_view digest;
};

// The sizes sit around the end of a read: one byte short of it, exactly on it, one byte over,
// which leaves a single byte for another read, and two full reads.
TEST(HashGate, DigestDoesNotDependOnHowTheFileIsCutIntoReads)
{
    // Bytes 0, 1, 2, ... 255, 0, 1, ... of each size; digests from an independent SHA-256.
    const DigestCase cases[] = {
        {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {HASH_READ_SIZE - 1, "5f1bf999bcba5e05d4c34a13710d2e4bff005877874dcce49ac87af61076231e"},
        {HASH_READ_SIZE, "7daca2095d0438260fa849183dfc67faa459fdf4936e1bc91eec6b281b27e4c2"},
        {HASH_READ_SIZE + 1, "2deb0bd2129a9d3aed91e3cff58b3993752be549642890a3e853ec1065f9b617"},
        {2 * HASH_READ_SIZE, "59f410ae5e17962412e2aed4f815918f634932f2abf084f00bb638c4db017850"},
    };
    const auto directory = test::fresh_directory("digests");
    for (const auto& [size, digest] : cases) {
        const auto path = directory / ("file-" + std::to_string(size));
        test::write_file(path, counting_bytes(size));
        const auto executable = hash_executable(path.string(), {});
        EXPECT_EQ(executable.digest_hex(), digest) << size << " bytes";
        // The empty file must be open too: its digest is that of zero bytes, not the empty digest
        // that stands for no file.
        EXPECT_TRUE(executable.file()) << size << " bytes";
        EXPECT_EQ(executable.path(), path.string());
    }
}

TEST(HashGate, EverySpellingOfALocalFileIsHashed)
{
    const auto path = test::fresh_directory("spellings") / "program";
    test::write_file(path, "bytes");
    const auto digest = hash_executable(path.string(), {}).digest_hex();
    // 64 hex digits are a whole SHA-256. Without this check, a path that failed to hash would give
    // an empty digest, and spellings that failed alike would match it.
    ASSERT_EQ(digest.size(), 64u);
    for (const auto& spelling : test::other_spellings_of_local_file(path)) {
        const auto executable = hash_executable(spelling, {});
        EXPECT_EQ(executable.digest_hex(), digest) << spelling;
        EXPECT_TRUE(executable.file()) << spelling;
    }
}

// None of these is read: a device or a FIFO would never end, a share would make the service
// authenticate to another machine.
TEST(HashGate, PathsThatNameNoLocalRegularFileHaveTheEmptyDigest)
{
    const auto directory = test::fresh_directory("unhashable");
    const auto existing = directory / "existing";
    test::write_file(existing, "bytes");
    std::vector<std::string> paths{
        (directory / "missing").string(),
        directory.string(),
        "",
        existing.string() + std::string(1, '\0') + "tail",
    };
    const auto others = test::paths_of_other_than_local_files(directory);
    paths.insert(paths.end(), others.begin(), others.end());
    for (const auto& path : paths) {
        const auto executable = hash_executable(path, {});
        EXPECT_EQ(executable.digest_hex(), "") << path;
        EXPECT_FALSE(executable.file()) << path;
        const auto refusal = refusal_text(executable.digest_hex());
        // With an empty digest the two pieces meet with nothing between them.
        EXPECT_EQ(refusal, std::string(FIRST_PIECE) + std::string(SECOND_PIECE) + std::string(ALLOWED_DIGEST) + ".");
    }
}

TEST(HashGate, RefusalQuotesBothDigestsAndEndsWithAFullStop)
{
    const auto directory = test::fresh_directory("refusal");
    const auto path = directory / "almost";
    auto bytes = counting_bytes(100);
    test::write_file(path, bytes);
    // Only the digest is kept: the temporary that holds the file dies with this statement, so the
    // rewrite below can open the file even where a hold refuses writers.
    const auto first = hash_executable(path.string(), {}).digest_hex();
    // Flips the lowest bit of one byte, 50 to 51, leaving the size at 100.
    bytes[50] ^= 1;
    test::write_file(path, bytes);
    const auto second = hash_executable(path.string(), {}).digest_hex();
    ASSERT_EQ(second.size(), 64u);
    EXPECT_NE(first, second);
    EXPECT_EQ(refusal_text(second),
              std::string(FIRST_PIECE) + second + std::string(SECOND_PIECE) + std::string(ALLOWED_DIGEST) + ".");
}

TEST(HashGate, LaunchPathNamesTheOpenFileItself)
{
    const auto directory = test::fresh_directory("launch-path");
    const auto path = directory / "program";
    test::write_file(path, "bytes");
    const auto executable = hash_executable(path.string(), {});
    const auto launched = launch_path(executable.file());
    ASSERT_TRUE(launched);
    EXPECT_TRUE(test::same_file(*launched, path)) << launched->string();
}

TEST(HashGate, HashedFileStaysClosedToWritersUntilDropped)
{
    const auto directory = test::fresh_directory("guarded");
    const auto path = directory / "guarded";
    test::write_file(path, "original");
    {
        const auto executable = hash_executable(path.string(), {});
        ASSERT_TRUE(executable.file());
        // Append mode opens the file without truncating it.
        std::ofstream writer(path, std::ios::binary | std::ios::app);
        EXPECT_EQ(!writer.is_open(), test::HASHED_FILE_REFUSES_WRITERS);
    }
    std::ofstream writer(path, std::ios::binary | std::ios::app);
    EXPECT_TRUE(writer.is_open());
    // Closed before the removal, since some systems refuse to delete a file that is still open.
    writer.close();
    std::error_code error;
    EXPECT_TRUE(std::filesystem::remove(path, error)) << error.message();
}

// Each rename that succeeds is undone at once, so that the next one finds its path.
TEST(HashGate, HashedFileAndItsFoldersStayWhereTheyAreUntilDropped)
{
    const auto outer = test::fresh_directory("staying");
    const auto inner = outer / "inner";
    std::filesystem::create_directory(inner);
    const auto path = inner / "program";
    test::write_file(path, "bytes");
    const std::pair<std::filesystem::path, std::filesystem::path> renames[] = {
        {path, inner / "moved"},
        {inner, outer / "inner-moved"},
        {outer, outer.string() + "-moved"},
    };
    const auto renamed = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::error_code error;
        std::filesystem::rename(from, to, error);
        if (!error) {
            // This overload throws, so a rename that cannot be undone ends the test here instead
            // of misleading the renames that follow.
            std::filesystem::rename(to, from);
        }
        return !error;
    };
    {
        const auto executable = hash_executable(path.string(), {});
        ASSERT_TRUE(executable.file());
        for (const auto& [from, to] : renames) {
            // Checked both ways: where the platform does not pin the file, each rename has to
            // succeed.
            EXPECT_EQ(renamed(from, to), !test::HASHED_FILE_STAYS_WHERE_IT_IS) << from;
        }
    }
    // The same renames now succeed everywhere, which shows that any refusal above came from the
    // hold and not from the paths.
    for (const auto& [from, to] : renames) {
        EXPECT_TRUE(renamed(from, to)) << from;
    }
}

}  // namespace
}  // namespace tovra::hub
