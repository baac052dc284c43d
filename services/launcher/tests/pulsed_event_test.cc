/*
 * Checks that pulsing a named event sends a byte to a reader waiting on the FIFO of that name, and
 * fails without side effects otherwise.
 */
#include "services/launcher/pulsed_event.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "services/launcher/tests/temp_folder.h"

namespace qz::services {
namespace {

TEST(PulsedEvent, ReleasesAWaitingReader) {
  TempFolder run;
  const auto fifo = run.path() / "PBT_APMRESUMESUSPEND";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened non-blocking because a plain read-only open would wait for a writer, and this single
  // thread has yet to pulse.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(PulseNamedEvent(run.path(), "Global\\PBT_APMRESUMESUSPEND"));
  char byte = 0;
  EXPECT_EQ(::read(reader, &byte, 1), 1);
  ::close(reader);

  EXPECT_FALSE(PulseNamedEvent(run.path(), "PBT_APMRESUMESUSPEND"));  // nobody waits now
}

TEST(PulsedEvent, NeverCreatesOrWritesAnythingElse) {
  TempFolder run;
  const auto plain = run.WriteFile("dadedezovuzaZozozadEzaDozOvivEde", "", 0600);
  // A regular file, a missing name, an empty name after the prefix, and names that would leave the
  // folder.
  for (const char* name : {"dadedezovuzaZozozadEzaDozOvivEde", "missing", "../escape", "Global\\", "a/b", ".."}) {
    EXPECT_FALSE(PulseNamedEvent(run.path(), name)) << name;
  }
  EXPECT_EQ(std::filesystem::file_size(plain), 0u);
  EXPECT_FALSE(std::filesystem::exists(run.path() / "missing"));
}

}  // namespace
}  // namespace qz::services
