/*
 * Exercises rotation on real files: a test puts files into its own temporary directory, writes
 * short lines through a FileRotator, then reads back the active file and its numbered siblings.
 * The limits are picked so that one of them decides: an age limit of a week leaves it to size, a
 * size limit of 1 << 20 leaves it to age. A core::Error is true when it holds a failure, so
 * EXPECT_FALSE around Write means the line was taken. Sizes are counted by hand in the short
 * texts, newline included, so changing a text can change which write rotates.
 */
#include "src/logger/filerotator.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace logger {
namespace {

namespace fs = std::filesystem;
using core::Duration;

// Far longer than a test runs, so a file made during the test never rotates by age.
constexpr Duration kWeek{168 * Duration::kHour};

class FileRotatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/rotator-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    base_ = dir_ + "/exporter.log";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    // A missing file also reads as "", so an expected empty text would not prove that the file
    // exists.
    s << f.rdbuf();
    return s.str();
  }
  // Replaces what was there; the temporary stream closes at the end of the statement, so the text
  // is on disk before the next line runs.
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // The numbered siblings that exist, as "1 3 4".
  std::string Siblings() const {
    std::string out;
    // Looks beyond 4, the highest number kept, so that a file shifted too far shows up.
    for (int n = 1; n <= 6; n++) {
      if (fs::exists(base_ + "." + std::to_string(n))) out += (out.empty() ? "" : " ") + std::to_string(n);
    }
    return out;
  }

  std::string dir_;
  std::string base_;
};

TEST_F(FileRotatorTest, CreatesTheDirectoryAtOnceAndTheFileAtTheFirstWrite) {
  std::string nested = dir_ + "/a/b/exporter.log";
  FileRotator r(nested, 100, kWeek);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/a/b").c_str(), &st), 0);
  // The mode is 0755 less the umask, for example 0750 under 027. The umask can be read only by
  // setting it, so the lambda sets 0 and puts the old one back.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  EXPECT_FALSE(fs::exists(nested));
  EXPECT_FALSE(r.Write("line\n"));
  EXPECT_EQ(Read(nested), "line\n");
}

TEST_F(FileRotatorTest, AppendsToAnExistingFileAndRotatesOnceItIsPastTheLimit) {
  {
    int fd = ::open(base_.c_str(), O_CREAT | O_WRONLY, 0644);
    // Gives the file its length without writing ten megabytes.
    ASSERT_EQ(::ftruncate(fd, 9999990), 0);
    ::close(fd);
  }
  FileRotator r(base_, 10000000, kWeek);
  std::string line(99, 'x');
  line += '\n';
  // The check sees 9999990, below the limit, so the 100 bytes still go in and leave the file 90
  // over; the next write rotates.
  EXPECT_FALSE(r.Write(line));
  EXPECT_EQ(fs::file_size(base_), 10000090u);
  EXPECT_EQ(Siblings(), "");
  EXPECT_FALSE(r.Write("next\n"));
  EXPECT_EQ(fs::file_size(base_ + ".1"), 10000090u);
  EXPECT_EQ(Read(base_), "next\n");
}

TEST_F(FileRotatorTest, AFileExactlyAtTheLimitTakesOneMoreLine) {
  Write(base_, "12345");
  FileRotator r(base_, 5, kWeek);
  // 5 is not greater than 5, so the line is appended; the next write sees 7 and rotates.
  EXPECT_FALSE(r.Write("6\n"));
  EXPECT_EQ(Read(base_), "123456\n");
  EXPECT_FALSE(r.Write("7\n"));
  EXPECT_EQ(Read(base_), "7\n");
  EXPECT_EQ(Read(base_ + ".1"), "123456\n");
}

TEST_F(FileRotatorTest, KeepsOneLinePerFileWithALimitOfZero) {
  FileRotator r(base_, 0, kWeek);
  // The first write finds size 0, which is not past 0, so it does not rotate; the six after it do.
  for (int i = 1; i <= 7; i++) EXPECT_FALSE(r.Write("line " + std::to_string(i) + "\n"));
  // Six rotations leave the active file and numbers 1 to 4.
  EXPECT_EQ(Siblings(), "1 2 3 4");
  EXPECT_EQ(Read(base_), "line 7\n");
  EXPECT_EQ(Read(base_ + ".1"), "line 6\n");
  EXPECT_EQ(Read(base_ + ".4"), "line 3\n");
}

TEST_F(FileRotatorTest, RotatesBeforeEveryWriteWithAnAgeLimitOfZero) {
  FileRotator r(base_, 1 << 20, Duration{0});
  EXPECT_FALSE(r.Write("a\n"));
  EXPECT_FALSE(r.Write("b\n"));
  EXPECT_FALSE(r.Write("c\n"));
  EXPECT_EQ(Read(base_), "c\n");
  EXPECT_EQ(Read(base_ + ".1"), "b\n");
  EXPECT_EQ(Read(base_ + ".2"), "a\n");
}

TEST_F(FileRotatorTest, RotatesAnOldFileAtTheFirstWrite) {
  const time_t now = ::time(nullptr);
  // A time ahead of now gives no age past 30 minutes. The last value is more than the roughly
  // 9223372036 seconds that a signed 64-bit count of nanoseconds can hold, and the file must still
  // count as young.
  struct Case {
    const char* what;
    time_t mtime;
    bool rotates;
  } cases[] = {
      {"an hour ago", now - 3600, true},
      {"in an hour", now + 3600, false},
      {"in the year 2400, past the clock's reach", 13'569'465'600, false},
  };
  for (const auto& c : cases) {
    // Clears the siblings of the case before, which Siblings() would count.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Write(base_, "old\n");
    // UTIME_OMIT leaves the access time alone, so the modification time by itself decides the
    // outcome.
    timespec times[2] = {{0, UTIME_OMIT}, {c.mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, base_.c_str(), times, 0), 0) << c.what;
    FileRotator r(base_, 1 << 20, Duration{30 * Duration::kMinute});
    EXPECT_FALSE(r.Write("new\n")) << c.what;
    EXPECT_EQ(Read(base_), c.rotates ? "new\n" : "old\nnew\n") << c.what;
    EXPECT_EQ(Siblings(), c.rotates ? "1" : "") << c.what;
  }
}

TEST_F(FileRotatorTest, GapsInTheNumberingStayGaps) {
  Write(base_, "active\n");
  Write(base_ + ".1", "one\n");
  Write(base_ + ".3", "three\n");
  FileRotator r(base_, 0, kWeek);
  // The active file already holds 7 bytes, so even the first write rotates: 3 goes to 4, 1 to 2,
  // the active file to 1, and with no old 2 there is no new 3.
  EXPECT_FALSE(r.Write("new\n"));
  EXPECT_EQ(Siblings(), "1 2 4");
  EXPECT_EQ(Read(base_ + ".2"), "one\n");
  EXPECT_EQ(Read(base_ + ".4"), "three\n");
}

TEST_F(FileRotatorTest, RemovesAnEmptyDirectoryInTheLastPlaceLikeAFile) {
  Write(base_, "active\n");
  // Contrast with a folder that has something in it, which makes the rotation fail.
  fs::create_directory(base_ + ".4");
  FileRotator r(base_, 0, kWeek);
  EXPECT_FALSE(r.Write("new\n"));
  EXPECT_EQ(Siblings(), "1");
  EXPECT_EQ(Read(base_ + ".1"), "active\n");
}

TEST_F(FileRotatorTest, NamesTheOperationAndPathOfEachFailure) {
  {
    FileRotator empty("", 100, kWeek);
    EXPECT_EQ(empty.Write("x\n").message(), "open : no such file or directory");
    // The same error again: a failed open leaves no handle, so the next write tries the path anew.
    EXPECT_EQ(empty.Write("y\n").message(), "open : no such file or directory");
  }
  {
    fs::create_directory(base_);
    FileRotator directory(base_, 100, kWeek);
    EXPECT_EQ(directory.Write("x\n").message(), "open " + base_ + ": is a directory");
  }
  {
    Write(dir_ + "/plain", "");
    // No directory can be made below a plain file, yet the constructor stays silent and the first
    // write reports it.
    FileRotator under_a_file(dir_ + "/plain/exporter.log", 100, kWeek);
    EXPECT_EQ(under_a_file.Write("x\n").message(), "stat " + dir_ + "/plain/exporter.log: not a directory");
  }
}

TEST_F(FileRotatorTest, StartsAFreshFileWhenTheActiveOneWasDeletedFromOutside) {
  Write(base_ + ".1", "older\n");
  FileRotator r(base_, 4, kWeek);
  EXPECT_FALSE(r.Write("one\n"));
  ASSERT_EQ(::unlink(base_.c_str()), 0);
  EXPECT_FALSE(r.Write("two\n"));  // size 4 is not past the limit: into the unlinked file
  // The count is now 8, past 4. With no file at the path to rename, a new one is started, and
  // "one" and "two" are gone with the unlinked file.
  EXPECT_FALSE(r.Write("three\n"));
  EXPECT_EQ(Read(base_), "three\n");
  EXPECT_EQ(Siblings(), "1");  // nothing was there to shift
  EXPECT_EQ(Read(base_ + ".1"), "older\n");
  // and the next rotation is an ordinary one
  EXPECT_FALSE(r.Write("four\n"));
  EXPECT_EQ(Read(base_), "four\n");
  EXPECT_EQ(Read(base_ + ".1"), "three\n");
  EXPECT_EQ(Read(base_ + ".2"), "older\n");
}

TEST_F(FileRotatorTest, KeepsTheLineInTheActiveFileWhileTheRotationFails) {
  Write(base_, "active\n");
  fs::create_directories(base_ + ".4/inside");  // a full folder cannot be removed
  FileRotator r(base_, 10, kWeek);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(r.Write("kept\n"));      // 7 bytes, not past the limit
  EXPECT_FALSE(r.Write("kept too\n"));  // 12: the rotation fails, and the size counts anew
  EXPECT_FALSE(r.Write("and\n"));       // 9: no second attempt yet
  // One report for three writes that all succeeded: the failed rotation does not become an error
  // of Write.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to rotate log, remove " + base_ + ".4: directory not empty\n");
  EXPECT_EQ(Read(base_), "active\nkept\nkept too\nand\n");
  // No 1 beside the folder shows that the active file was not renamed.
  EXPECT_EQ(Siblings(), "4");
  fs::remove_all(base_ + ".4");
  EXPECT_FALSE(r.Write("back\n"));  // 13: tried again, and done
  EXPECT_EQ(Read(base_), "back\n");
  EXPECT_EQ(Read(base_ + ".1"), "active\nkept\nkept too\nand\n");
}

TEST_F(FileRotatorTest, LeavesNoTornLineWhenOnlyPartOfALineFits) {
  // A file size limit stands in for a full disk: the write takes what fits.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing the size limit raises SIGXFSZ, which ends the process by default; when it is ignored,
  // write fails with an error instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  for (bool exists : {false, true}) {  // a file it creates, or one it appends to
    fs::remove(base_);
    if (exists) Write(base_, "");
    FileRotator r(base_, 100, kWeek);
    rlimit small = old;
    // The first line takes 11 bytes, so 5 bytes of the second fit and have to be cut off again.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_FALSE(r.Write("0123456789\n")) << exists;
    core::Error err = r.Write("abcdefghij\n");
    // The limit holds for the whole process, so it is lifted before the checks that may print or
    // write.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(err.message(), "write " + base_ + ": file too large") << exists;
    EXPECT_EQ(Read(base_), "0123456789\n") << exists;
    // Shows that the next line starts right where the cut ended.
    EXPECT_FALSE(r.Write("next\n")) << exists;
    EXPECT_EQ(Read(base_), "0123456789\nnext\n") << exists;
  }
  ::signal(SIGXFSZ, old_handler);
}

TEST_F(FileRotatorTest, WritesNothingMoreAfterClose) {
  // With 100 no rotation is due and the write itself meets the closed handle; with 0 the 4 bytes
  // written make one due, and it fails at closing.
  struct Case {
    int64_t max_size;
    std::string message;
  } cases[] = {
      {100, "write " + base_ + ": file already closed"},
      {0, "close " + base_ + ": file already closed"},  // a rotation is due
  };
  for (const Case& c : cases) {
    fs::remove(base_);
    FileRotator r(base_, c.max_size, kWeek);
    EXPECT_FALSE(r.Write("one\n"));
    EXPECT_FALSE(r.Close());
    // Two tries, since a closed handle must stay closed and not be opened again.
    for (const char* line : {"two\n", "three\n"}) EXPECT_EQ(r.Write(line).message(), c.message) << c.max_size;
    EXPECT_EQ(Read(base_), "one\n") << c.max_size;
  }
}

TEST_F(FileRotatorTest, NeverRotatesWhatIsNotARegularFile) {
  // Limits of 0 would rotate a regular file before every write.
  {
    // Through a link, a mistaken rename would move only the link in the temporary directory, not
    // the real device.
    ASSERT_EQ(::symlink("/dev/null", base_.c_str()), 0);
    FileRotator r(base_, 0, Duration{0});
    for (const char* line : {"a\n", "b\n", "c\n"}) EXPECT_FALSE(r.Write(line));
    EXPECT_EQ(Siblings(), "");
    ASSERT_TRUE(fs::is_symlink(base_));
    EXPECT_EQ(fs::read_symlink(base_), "/dev/null");
    ASSERT_EQ(::unlink(base_.c_str()), 0);
  }
  {
    ASSERT_EQ(::mkfifo(base_.c_str(), 0600), 0);
    int reader = ::open(base_.c_str(), O_RDONLY | O_NONBLOCK);  // so that the writer's open does not wait
    ASSERT_GE(reader, 0);
    FileRotator r(base_, 0, Duration{0});
    for (const char* line : {"a\n", "b\n", "c\n"}) EXPECT_FALSE(r.Write(line));
    // The zeros end the text for EXPECT_STREQ, as read adds no terminator.
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 6);
    EXPECT_STREQ(got, "a\nb\nc\n");
    EXPECT_TRUE(fs::is_fifo(base_));
    EXPECT_EQ(Siblings(), "");
    ::close(reader);
  }
}

}  // namespace
}  // namespace logger
