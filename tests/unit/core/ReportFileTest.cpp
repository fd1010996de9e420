/*
 * Checks what becomes of a report file whose stream has failed. WarnIfUnwritten gets the stream
 * and the path, and the tests look at the file system, standard error and the list of unwritten
 * reports. That list and the stop request outlive a single test, so sizes are compared with an
 * earlier count and the request is reset.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/Information.h"
#include "core/Interrupt.h"
#include "core/OutText.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A report whose stream failed is removed when it is a plain file, and only then.
TEST(ReportFileTest, AFailedReportIsRemovedAndRecorded) {
  testsupport::TempDir dir;
  const std::string cut = dir.File("cut.log"), folder = dir.File("folder.log"), link = dir.File("link.log");
  dir.Write("cut.log", "half a rep");
  fs::create_directory(folder);
  fs::create_symlink(cut, link);
  std::ofstream failed;
  // The stream never opened a file; the bit alone marks it as failed.
  failed.setstate(std::ios::badbit);
  const size_t before = UnwrittenReports().size();
  testing::internal::CaptureStderr();
  WarnIfUnwritten(failed, link);
  WarnIfUnwritten(failed, folder);
  WarnIfUnwritten(failed, cut);
  std::ofstream fine(dir.File("fine.log"));
  WarnIfUnwritten(fine, dir.File("fine.log"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvra: cannot write '" + link + "'; the run goes on without it\nkelvra: cannot write '" + folder +
                "'; the run goes on without it\nkelvra: cannot write '" + cut + "'; the run goes on without it\n");
  // The link itself is tested, not its target, which is gone by now.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(cut));
  EXPECT_TRUE(fs::exists(dir.File("fine.log")));
  // All three failures are recorded, though only the plain file was removed; the good stream adds
  // nothing.
  ASSERT_EQ(UnwrittenReports().size(), before + 3);
  EXPECT_EQ(UnwrittenReports().back(), cut);
}

// A stop request ends a large report: the stream fails, and the cut file goes silently.
TEST(ReportFileTest, AStopRequestEndsALargeReport) {
  testsupport::TempDir dir;
  const std::string name = dir.File("network.log");
  std::ofstream out(name);
  {
    BlockText text(out, 64);
    text << std::string(100, 'a');
    // Raised between two writes that each exceed the 64-byte block.
    Interrupt::Request(2);
    text << std::string(100, 'b');
  }
  out.close();
  EXPECT_FALSE(out);
  const size_t before = UnwrittenReports().size();
  testing::internal::CaptureStderr();
  WarnIfUnwritten(out, name);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Otherwise the request would still stand for later tests in this process.
  Interrupt::Reset();
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(UnwrittenReports().size(), before);
}

}  // namespace
