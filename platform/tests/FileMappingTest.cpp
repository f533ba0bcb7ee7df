/*
 * Tests a temporary byte store with two parts: an optional in-memory head, followed by bytes
 * appended to a file in a scratch folder. The store maps both parts as one contiguous region.
 * FileOf finds the file and offset behind mapped bytes, and MoveOut gives those bytes a name of
 * their own. The scratch folder is made fresh with mkdtemp and removed with all its contents
 * afterwards. The folder stays empty while a store lives, so the backing file has no visible name
 * there.
 */
#include "FileMapping.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Scratch {
    // mkdtemp replaces the X's in place; if it fails, path is left empty.
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-map-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~Scratch() {
        std::error_code ec;
        // Removal errors land in ec and are ignored, so the destructor never throws.
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

// The head shows just before the file's bytes; only bytes that begin the file can become a file of
// their own, cut to their length, under a free name of the same file system, once.
TEST(TempFileBytes, AHeadPrecedesTheFileWhoseBytesCanBecomeAFileOfTheirOwn) {
    Scratch folder;
    const std::string head(100, 'h');
    // Three 4096-byte pages plus 17 bytes, so the value spans page bounds and ends mid-page;
    // adding i / 4096 makes each page's byte pattern differ.
    std::string value(3 * 4096 + 17, '\0');
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = char(i * 13 + i / 4096);
    TTempFileBytes bytes(folder.path, head);
    bytes.Append(value.data(), value.size());
    bytes.Append("tail", 4);
    ASSERT_EQ(bytes.Size(), head.size() + value.size() + 4);
    const auto* data = bytes.Map();
    ASSERT_EQ(data, bytes.Data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), bytes.Size()), head + value + "tail");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path));

    const uint8_t* start = data + head.size();
    int fd = -1;
    int64_t offset = -1;
    // The offset counts from the file's start, not the mapping's: 5 bytes into the value is offset
    // 5, though it lies 105 bytes into the mapping.
    ASSERT_TRUE(TTempFileBytes::FileOf(start + 5, 10, fd, offset));
    EXPECT_EQ(offset, 5);
    EXPECT_FALSE(TTempFileBytes::FileOf(data, 10, fd, offset)) << "the head is no part of the file";

    const std::string target = folder.path + "/value.bin";
    EXPECT_FALSE(TTempFileBytes::MoveOut(data, value.size(), target, 0644)) << "the head first";
    EXPECT_FALSE(TTempFileBytes::MoveOut(start + 1, value.size(), target, 0644)) << "not the file's start";
    // The file holds the value and "tail", value.size() + 4 bytes, so asking for 5 more runs past
    // it.
    EXPECT_FALSE(TTempFileBytes::MoveOut(start, value.size() + 5, target, 0644)) << "past the file";
    {
        std::ofstream(folder.path + "/taken.bin") << "keep";
        // An existing target is never overwritten; it still reads "keep" afterwards.
        EXPECT_FALSE(TTempFileBytes::MoveOut(start, value.size(), folder.path + "/taken.bin", 0644));
        EXPECT_EQ(contentsOf(folder.path + "/taken.bin"), "keep");
    }
    std::error_code ec;
    const std::string shm = "/dev/shm";
    struct stat here {
    }, there{};
    // Runs only where /dev/shm is writable and lies on another device than the scratch folder.
    if (::stat(folder.path.c_str(), &here) == 0 && ::stat(shm.c_str(), &there) == 0 &&
        here.st_dev != there.st_dev && ::access(shm.c_str(), W_OK) == 0) {
        const std::string elsewhere = shm + "/corvane-map-" + std::to_string(::getpid());
        EXPECT_FALSE(TTempFileBytes::MoveOut(start, value.size(), elsewhere, 0644)) << "another file system";
        EXPECT_FALSE(std::filesystem::exists(elsewhere, ec));
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(start), value.size() + 4), value + "tail")
        << "unchanged after every refusal";

    // Moving the value's length cuts the file to it: the target holds the value without "tail",
    // with mode 0644 as asked.
    ASSERT_TRUE(TTempFileBytes::MoveOut(start, value.size(), target, 0644));
    EXPECT_EQ(contentsOf(target), value);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // After the move the mapped bytes belong to no file of the store, so FileOf and a second
    // MoveOut both fail.
    EXPECT_FALSE(TTempFileBytes::FileOf(start, 1, fd, offset)) << "its bytes are gone";
    EXPECT_FALSE(TTempFileBytes::MoveOut(start, value.size(), folder.path + "/again.bin", 0644));
}

// Without a head the mapping is the file's, and a head alone maps too.
TEST(TempFileBytes, NoHeadOrOnlyAHead) {
    Scratch folder;
    {
        TTempFileBytes bytes(folder.path);
        bytes.Append("abc", 3);
        const auto* data = bytes.Map();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 3), "abc");
        int fd = -1;
        int64_t offset = -1;
        // With no head the mapping begins at the file's first byte, offset 0.
        EXPECT_TRUE(TTempFileBytes::FileOf(data, 3, fd, offset));
        EXPECT_EQ(offset, 0);
    }
    {
        TTempFileBytes bytes(folder.path, "head");
        const auto* data = bytes.Map();
        ASSERT_EQ(bytes.Size(), 4u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 4), "head");
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path));
}
